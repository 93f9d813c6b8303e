// The blocks every inspector is built from, laid out top-down at the
// current area's cursor: header, cards, chips, captions and lines, the
// "More" fold, hints, the remove line, and the value controls (slider,
// pills, segments, the On/Off switch, retry and rebind). Each block marks
// its interactive rectangle in the frame's marks and keeps nothing between
// frames beyond the toolkit's own widget state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/rename/renaming.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

struct ImDrawList;

namespace zelmor::gui::inspector::parts {

using kit::Palette;
using kit::Rect;

// What a claimed rectangle did on this frame.
struct Sensed {
  Rect rect;
  bool clicked = false;
  bool hovered = false;
  bool active = false;
  bool double_clicked = false;
};

// Moves the cursor down `points`.
void advance(float points);
// The area's width from the cursor to its right edge.
float room();
// `w` × `h` at the cursor: under `id` taking clicks when `click`, else only
// noting the hover.
Sensed claim(std::string_view id, float w, float h, bool click);

Rect cut(ImDrawList* painter, kit::Anchor anchor, kit::Type type, std::string_view text, kit::Point at, float width,
         kit::Rgba colour);
// A paragraph in the small role wrapped to the area's width between words.
void hint(std::string_view text, kit::Rgba colour);
std::vector<std::string> words_wrapped(std::string_view text, float width);
Rect caption(std::string_view text, std::optional<std::pair<std::string, kit::Rgba>> trailing, const Palette& p);
void label(std::string_view caption, std::optional<std::string_view> value, const Palette& p);
// A label and its value; clicked only when it `opens` something.
bool line(std::string_view label, std::string_view value, bool opens, const Palette& p);
// The "More" fold: a click flips `open` before it is drawn.
void more(bool& open, std::string_view summary, const Palette& p);
Sensed card(bool trouble, const Palette& p, float height);
bool chip(std::string_view label, bool dashed, const Palette& p);
void dashed(ImDrawList* painter, Rect rect, kit::Rgba colour);
bool quiet_if(std::string_view text, bool active, const Palette& p);
// The line that removes the item, marked "remove": ignores clicks while
// `reason` says why it cannot go. `at` gets its rectangle.
bool remove(std::string_view label, std::optional<std::string_view> reason, const Palette& p, Rect* at = nullptr);

// What the header may rename: the page's one rename, its edits, the item.
struct Rename {
  std::optional<rename::Renaming>& renaming;
  std::vector<op::Op>& ops;
  rename::Target target;
  std::optional<std::string> name;
};
// The head of every inspector: icon with its live dot, name and detail, and
// the close button ("close"); a double click on the name renames it.
// Whether close was clicked; `close` gets the button's rectangle.
bool named_header(kind::Kind kind, std::uint8_t live, std::string_view name, std::string_view detail, Rename rename,
                  const Palette& p, Rect* close = nullptr);

// The value controls.
struct Slid {
  bool changed = false;
  float value = 0;
  Sensed response;
  std::optional<Rect> marker;
};
// The new value jumps to the pointer on a click as on a drag; `pointer` is
// the pointer's x this frame, when the toolkit knows it.
float slide_to(float x0, float x1, float pointer);
Slid slider_live(bool live, std::string_view id, kit::Rgba fill, const Palette& p, float width, float set,
                 float live_value);

template <class T>
struct Item {
  T value;
  std::string label;
};
// A wrapped row of pills; the value clicked when it differs from `current`.
std::optional<std::uint32_t> pills(const std::vector<Item<std::uint32_t>>& items, std::string_view prefix,
                                   std::optional<std::uint32_t> current, const Palette& p);
// One row of segments; the value clicked when it differs from `current`.
std::optional<std::uint32_t> segmented(const std::vector<Item<std::uint32_t>>& items, std::string_view prefix,
                                       std::uint32_t current, const Palette& p);
// The On/Off line, its switch marked "enabled": the new value when the
// switch changed this frame.
std::optional<bool> enabled(bool on, const Palette& p);
// "Paused after failing for 10 min" with its "Retry" link.
void retry(op::RetryKind kind, std::string_view name, const Palette& p, std::vector<op::Op>& ops);
struct Candidate {
  std::string name;
  std::string label;
};
void missing(std::string_view name, std::string_view kind_word, const std::vector<Candidate>& candidates,
             const Palette& p, std::vector<op::Op>& ops);
void rebind(std::string_view name, std::string_view kind_word, const std::vector<Candidate>& candidates,
            const Palette& p, std::vector<op::Op>& ops);

}  // namespace zelmor::gui::inspector::parts
