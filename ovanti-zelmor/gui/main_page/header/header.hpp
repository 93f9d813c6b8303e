// The header bar: the 48-point band that names the program, holds the tabs
// and the gear, and gathers on one line what a performer watches: the
// recorder, the layers in force, the Link session with its tempo and beat,
// the mesh switch, the beat heard in the music and the first problem. It is
// drawn right to left from the gear, so the most important controls keep
// their place as the window narrows. Gestures push edits; nothing here calls
// the hub.
//
// The header bar (`gui/main_page/header`, `zelmor::gui::header`) is the page's top 48
// points: `header::bar` draws it right to left from the gear (tabs marked
// "tab:{Label}", "gear", "rec", the Link mark or group with "tempo" and
// "tempo-field", "mesh", "beat", "problem" and "more") and keeps its state in
// `HeaderState` (its rects, the `TempoEdit`, what it has `Seen`: the Link
// session and the layers whose libraries held two documents, which stay
// shown). Its words (`record_label`, `typed_tempo`, `beat_words`,
// `peer_lines`, `mesh_words`, `problems`, …) read the view alone. The layer
// bar (`gui/show/layer_bar`) is its chips ("layer-pill:{layer}",
// "layer-cancel:{layer}", "layers-folded"), their widths and fold forms, and
// each layer's library menu (rows "layer-row:{layer}:{name}", tools
// "layer-tool:{layer}:{label}", the naming field); the hub's refusal of a
// typed name comes back through `line_of` into the menu, which stays open.
// While a library menu is open the application object lists the libraries
// again when its layer changes and asks for the previews of an inputs or
// outputs library every frame. The stand-in page draws the header and then its
// tab below it (`frame.body()`); the gear flips the Settings record's `open`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/show/layer_bar/layer_bar.hpp"
#include "ovanti-zelmor/gui/video/video_tab/video_tab.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

struct ImDrawList;

namespace zelmor::gui::header {

using frame::Tab;
using Layer = layer_bar::Layer;

// The tempo being typed.
struct TempoEdit {
  std::string text;
  // Why the last Enter was refused.
  std::optional<std::string> why;
  bool started = false;
};

// Where the header drew its controls this frame; an undrawn one is empty.
struct HeaderRects {
  std::vector<std::pair<Tab, kit::Rect>> tabs;
  std::vector<std::pair<std::string, op::Op>> beat_items;
  kit::Rect problem, more, link, start_link, link_peers, tempo, set_tempo, beat, mesh;
  kit::Rect gear, rec, reload_problem;
  bool peers_open = false;
  bool problems_open = false;
};

// What the header has seen and keeps: the Link session and which layers
// held more than one document.
struct Seen {
  bool link = false;
  bool vibes = false;
  std::array<bool, 5> layers{};
};

struct HeaderState {
  HeaderRects rects;
  std::optional<TempoEdit> tempo;
  layer_bar::BarRects bar;
  Seen seen;
  // Why the last reload of the files changed on disk was refused (the file,
  // its line and column); cleared by one that goes through.
  std::optional<std::string> not_reloaded;
};

// "Rec", "0:07", "1:02 · 3 MB".
std::string record_label(const view::View& view, std::uint64_t size_bytes, std::uint64_t now_us);
// "1000 kB", "2 kB", "1 MB", "1.5 GB".
std::string size_words(std::uint64_t bytes);

// A typed tempo in BPM, or the sentence that refuses it.
std::expected<double, std::string> typed_tempo(std::string_view text);
// "128.5", or "120.0" without a session tempo.
std::string tempo_text(const view::View& view);

// What the beat indicator is given: whether it runs and the beat in the bar.
struct BeatAt {
  bool playing = false;
  std::int64_t in_bar = 0;
  bool operator==(const BeatAt&) const = default;
};
BeatAt beat_at(const view::View& view, std::uint64_t now_us);

// The beat pill's tooltip.
std::string beat_words(const view::View& view);
// The followed source's label, its own name when not offered, or "off".
using view::follow_words;

// "1 peer", "3 peers".
std::string peer_count(std::uint64_t n);
std::string transport_peers(const view::View& view, bool full);
std::string peer_words(const zelmor_api::state::LinkPeer& peer);
std::vector<std::string> peer_lines(const view::View& view);

std::string mesh_words(const view::View& view);
// On, not running, and failing for a reason other than being off.
bool mesh_fails(const view::View& view);
std::string mesh_pill_words(const view::View& view);
float mesh_pill_width(const view::View& view, bool full);

struct Problem {
  std::string text;
  std::optional<op::Op> op;
  bool operator==(const Problem&) const = default;
};
std::vector<Problem> problems(const view::View& view, std::span<const reading::ChannelLive> readings);
// The problem list popup's label of a problem.
std::string problem_label(const Problem& problem);

// The points of the sure ring's arc (none at 0 confidence).
std::vector<kit::Point> sure_arc(kit::Point centre, float radius, float confidence);
void sure_ring(ImDrawList* painter, kit::Rgba arc, kit::Rgba track, kit::Point centre, float radius, float confidence);
void dashed_box(ImDrawList* painter, kit::Rect rect, kit::Rgba colour);
void gear(ImDrawList* painter, kit::Rgba colour, kit::Point centre);

// The tempo field while an edit is on; the tempo it sets on an accepted Enter.
std::optional<op::Op> tempo_field(kit::Rect rect, std::optional<TempoEdit>& edit, bool steering,
                                  const kit::Palette& palette);

// The layers the bar shows, in bar order, from what the header has seen.
std::vector<Layer> shown_layers(const Seen& seen);

// Draws the header in the top 48 points of the frame's rect. `tab` is the
// page's tab, `offered` the tabs the page offers, `settings_asked` set by a
// click on the gear; on the Video tab `video`'s pickers follow the tabs.
void bar(HeaderState& state, const frame::Frame& frame, Tab& tab, std::span<const Tab> offered, bool& settings_asked,
         video_tab::VideoTab* video = nullptr);

}  // namespace zelmor::gui::header
