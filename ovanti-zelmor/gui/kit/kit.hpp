// What a toolkit context needs before the kit draws on it, and the per-frame
// record of where the kit drew (for tests that click by id).
#pragma once

#include <string>
#include <string_view>

#include "ovanti-zelmor/gui/kit/geometry.hpp"
#include "ovanti-zelmor/gui/kit/tokens.hpp"
#include "ovanti-zelmor/gui/kit/typeface.hpp"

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

}  // namespace zelmor::gui::kit
