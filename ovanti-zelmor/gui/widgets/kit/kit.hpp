// What a toolkit context needs before the kit draws on it, and the per-frame
// record of where the kit drew (for tests that click by id).
//
// The widget kit (`gui/widgets/kit`, `zelmor::gui::kit`, the one gui module on the
// toolkit besides the shell; its headers keep ImGui's out). `typeface`: the
// nine `Type` roles over six faces embedded whole at build time (`faces.cpp`,
// `.incbin` of Debian's fonts-inter and fonts-jetbrains-mono static weights,
// and `faces/` Fraunces Italic 400 latin WOFF2 with its OFL text), DejaVu Sans
// merged into each for what it lacks, every glyph range the texts use in the
// atlas; the kit's own layout over the faces' advances (letter spacing,
// anchors, cutting with "…", wrapping) and `upper`, ICU's full case mapping,
// for every page. `tokens`: the 32-colour `Palette` (premultiplied), `install`
// dressing ImGui's style and keeping the palette per context, the hover tint
// and the selection fill. `widgets`: the ten `ButtonKind`s, the switch, the
// fader with `meter::gain_control` over the shared taper (the drag's `Held`
// in the window's storage under the fader's id for one drag; its mark is the
// track), the dB and rate words, level bars, meters,
// live and beat dots; `button::open_settings` ("Open {} settings", placed by
// an anchor, a click handing the address to `platform/desktop`'s
// `open_address`; an empty address opens nothing). `gain_row`
// (`meter::gain_row`): the inspector's fader marked "gain" and mute button "M"
// appending to the page's edits: `GestureBegin` "gain {input}" on a drag's
// first frame, `SetGain` on each frame it moves, `GestureEnd` on its last (the
// fader's `Response` says when its held state began and ended), and
// `UpdateInput` flipping `mute`. `paint`: the two-line `row`, `paint::fit` and
// `Tips` (cut texts and their tooltips), `paint::fit_away` (`view::fit_away`
// measured in `Type::Small`), chevrons, check boxes, gradients, the scrim, and
// the `ask` (only its buttons answer; its backdrop swallows clicks). `wave`:
// the waveform lane (`fold` into one column per physical pixel, one mesh of
// envelopes then bodies, the marker). `icons`: the twenty `Kind` pictures as
// SVG, rasterised by librsvg into cairo at their pixel size and kept as GL
// textures per context. `rename_field`: `gui::rename::field`, the inline
// rename on ImGui's text edit (`Renaming` and `follow` are toolkit-free in
// `gui/model/rename`). `kit`: `install(fonts, palette)`, `layers` (a card
// over the page under the menus and tooltips open over it; Escape closing the
// menu on top) and `marks`: with `ZELMOR_UI_MARKS` naming a file, each drawn
// window frame appends one JSON line (`frame`, `inspector-marks` with ids,
// `rects` the pages record, `texts` the kit laid out; rectangles in window
// pixels). Headers keep the toolkit and windowing headers out.
#pragma once

#include <string>
#include <string_view>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

struct ImGuiContext;

namespace zelmor::gui::kit {

// Installs the font set and the palette on the current context: the fonts
// only once, before the context's first frame; the palette each call.
void install(const typeface::Definitions& fonts, const Palette& palette);
// Between frames: looks up, through the system's font configuration, faces
// for the characters drawn that the font set lacks, and builds the fonts
// again with them; whether it did (the caller then uploads them anew). A
// character no face of the system has stays the missing-glyph box.
bool lend_faces();
// Drops what the kit keeps for `context` (before the context is destroyed).
void forget(ImGuiContext* context);

namespace marks {
// An interface mark: an id and the rectangle a control took, clipped to the
// visible region (nothing when that is empty).
void mark(std::string_view id, Rect rect);
// A rectangle a page records under a name.
void record(std::string_view name, Rect rect);
// Ends the frame's record: with `write`, one JSON line to the file that
// ZELMOR_UI_MARKS names (when it names one); the lists start empty again.
void end_frame(bool write);
// The frame's line as it would be written.
std::string line();
}  // namespace marks

// Whether the item just drawn, held, went on to drag on this frame: once a
// press, however long the drag lasts, so that a drag let go of while the
// button stays down does not start again.
bool drag_began();

namespace layers {
// Brings the window being drawn above the page, and then every menu and
// tooltip open over the window above it: a card drawn over the page each
// frame would otherwise cover the menus opened from it, and take their clicks.
void front();
// Escape closes the menu open on top, and nothing else sees that press; a
// field that has the keyboard takes its Escape first. Whether it closed one.
bool escape_closes_menu();
// Begins the popup `id` 4 below the control at `under`, from its left edge,
// or further left as far as the popup's width needs to stay inside the
// window, and marks where it is drawn under its id. Whether it is open, as
// the toolkit's popups answer.
bool popup_below(const char* id, Rect under);
}  // namespace layers

}  // namespace zelmor::gui::kit
