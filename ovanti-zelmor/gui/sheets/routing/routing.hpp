// The Routing sheet: a panel of fixed size over the window that lists every
// destination, edits one at a time and adds one from a preset; and the pills
// it draws its choices with, which other pages share. What the sheet reads
// is cut into plain functions first (`Fields::target`, `filter_words`,
// `place`, `problem`), so it can be checked without a toolkit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "zelmor-api/state/destinations.hpp"

struct ImDrawList;

namespace zelmor::gui::routing {

namespace state = zelmor_api::state;
using kit::Point;
using kit::Rect;

// The sheet's colours: its paper, the wash of fields and the selected row,
// the hairline, the ink and the dim words, taken from the window's palette.
struct Colours {
  kit::Rgba paper, wash, hairline, ink, dim;
  static Colours of(const kit::Palette& palette);
};

// A port typed under `label`: none when empty, else a whole number 1 to
// 65535 with an optional leading "+", or the refusal
// `port "abc" is not a port (1–65535)` (`tail` ends it).
std::expected<std::optional<std::uint16_t>, std::string> read_port(std::string_view text, std::string_view label,
                                                                   std::string_view tail = " (1–65535)");

// The texts being typed, each as typed.
struct Fields {
  std::string name, host, port, rtp, filter;
  // The target they say, on `device` when given; an empty host stays empty.
  std::expected<state::Target, std::string> target(std::optional<std::string> device) const;
  bool operator==(const Fields&) const = default;
};

// The filter text's rules: its lines trimmed, the empty ones dropped.
std::vector<std::string> rules_of(std::string_view text);
// "takes nothing", "1 rule", "3 rules", or with the warning flag set
// "line 3: …" naming the first rule the hub would refuse.
struct FilterWords {
  bool warning = false;
  std::string words;
  bool operator==(const FilterWords&) const = default;
};
FilterWords filter_words(std::string_view text);

// The sheet's size, and its top-left corner in `region`: centred on the
// region's grid of 36-point cells, or at its corner when the region is smaller.
inline constexpr float kSheetWidth = 936, kSheetHeight = 432;
Point place(Rect region);

// A pill's corner radius: half its height, halves up, within 0..255.
float pill_radius(float height);
// What a preset fills in: "osc · aligned · /zelmor/ /ext/ …".
std::string preset_summary(state::DestPreset preset);
// Why the new-destination form cannot add yet, the first reason found.
std::optional<std::string> problem(const Fields& fields, state::DestPreset preset, const view::View& view);

// One pill: solid when selected; whether it was clicked.
bool pill(ImDrawList* painter, Rect rect, std::string_view label, bool selected, std::string_view id,
          const Colours& colours);
// Which items of a row are drawn solid: the one whose value is `value`, and
// `head` as well while `value` is one of `under` (the Settings page row's
// "Advanced" while one of Advanced's sections shows).
struct Current {
  // A plain value converts, as the row's current value.
  Current() = default;
  Current(std::uint32_t value) : value(value) {}                                 // NOLINT(google-explicit-constructor)
  Current(std::uint32_t value, std::uint32_t head, std::vector<std::uint32_t> under)
      : value(value), head(head), under(std::move(under)) {}
  std::optional<std::uint32_t> value;
  std::optional<std::uint32_t> head;
  std::vector<std::uint32_t> under;
  bool selects(std::uint32_t item) const;
};

// A row of pills `w` wide, 22 high and 6 apart, centred on `y`: the value
// clicked, if any (the row never changes `current`). `marks` gets each
// item's rectangle.
std::optional<std::uint32_t> pills(ImDrawList* painter, float x, float y, float w,
                                   const std::vector<std::pair<std::uint32_t, std::string>>& items,
                                   const Current& current, std::string_view id,
                                   std::vector<std::pair<std::uint32_t, Rect>>& marks, const Colours& colours);
// The status word as a mark: "!" badge for trouble, a dot for "ok", a ring else.
void status_mark(ImDrawList* painter, Point centre, std::string_view word, const Colours& colours);

// The sheet, one per window, kept between frames.
struct Routing {
  bool open = false;
  bool adding = false;
  state::DestPreset preset = state::DestPreset::visuals;
  std::optional<std::string> selected;
  std::optional<view::DestRow> editing;
  Fields fields;
  // The footer's notice: the last error reading a destination's target.
  std::optional<std::string> message;
  // What the hub refused of the sheet's edits (the application object's).
  std::optional<std::string> error;
  std::vector<std::pair<std::string, Rect>> row_marks;
  std::vector<std::pair<state::DestPreset, Rect>> preset_marks;
  std::vector<std::pair<state::Sends, Rect>> send_marks;
  std::vector<std::pair<state::Timing, Rect>> timing_marks;
  Rect sheet, plus_rect, minus_rect, add_rect, apply_rect, done_rect;
  Rect name_rect, host_rect, port_rect, rtp_rect, filter_rect;

  void show(std::optional<std::string> name);
  void start_adding();
  // One frame: draws the open sheet over `region`, answers its edits.
  std::vector<op::Op> ui(Rect region, const view::View& view);
  void body(Rect sheet, const view::View& view, std::vector<op::Op>& ops);
  // The host, port and RTP port fields; whether one committed.
  bool target_fields(float x, float y, float w, const Colours& colours);
  bool field(Rect rect, std::string_view name, std::string& text, bool multi_line, const Colours& colours);
  // Whether one of the five fields had the keyboard when last drawn.
  bool typing() const { return keyboard; }
  bool keyboard = false;
};

}  // namespace zelmor::gui::routing
