/*
 * Keeps the learn and compare state of a plug-in slot and turns it into ops. Each update polls the
 * controller list when due, notes touches in the plug-in's editor, then watches for a moved
 * control. While armed, a new touch stores a snapshot of all readings, and the first control that
 * differs enough from it becomes a mapping. The functions in the bar namespace hold no state; the
 * ones for words and actions are also what the drawing uses to name mapped controls.
 */
#include "ovanti-zelmor/gui/side_panel/plugins/bar.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/control/mapping/model.hpp"

namespace zelmor::gui::plugins {

namespace {

using zelmor_api::control::Response;

// Digits alone, after at most one "+", as an unsigned whole number.
template <class T>
std::optional<T> whole(std::string_view text) {
  // from_chars takes no plus sign, so one is dropped here; a second one fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T out{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A number too large for T is refused, not wrapped: 4294967296 gives nothing as a 32-bit value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// Keeps empty pieces: "a//b" gives three and an empty text gives one. The pieces are views into
// the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto slash = text.find('/', start);
    out.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// How often the controller list is asked for, µs: more often while a move is awaited.
constexpr std::uint64_t kPoll = 1'000'000, kPollWaiting = 100'000;
constexpr float kMove = 0.03f - 1e-6f;

}  // namespace

namespace bar {

Snapshot snapshot(std::span<const ControllerInfo> controllers) {
  Snapshot out;
  for (const auto& c : controllers)
    for (const auto& control : c.controls) out.push_back({c.name, control.control, control.value});
  return out;
}

// Compares each connected controller with the snapshot and stops at the first control that moved.
// A control that had no reading before counts as moved once it has one; one that lost its reading
// does not.
std::optional<Moved> moved(const Snapshot& before, std::span<const ControllerInfo> controllers,
                           std::string_view action) {
  for (const auto& c : controllers) {
    if (!c.connected) continue;
    for (const auto& control : c.controls) {
      const auto was = std::find_if(before.begin(), before.end(), [&](const Seen& s) {
        return s.controller == c.name && s.control == control.control;
      });
      bool moved_now = false;
      if (was == before.end() || !was->value) {
        moved_now = control.value.has_value();
      } else if (control.value) {
        // A NaN difference compares false and never counts; the threshold
        // allows for readings such as 0.13 that a float holds a hair short.
        moved_now = std::fabs(*control.value - *was->value) >= kMove;
      }
      if (!moved_now) continue;
      MappingRow row;
      row.control = control.control;
      row.action = std::string(action);
      // Pads and buttons get the jump response; other kinds keep the row's default.
      if (control.kind == "pad" || control.kind == "button") row.response = Response::jump;
      return Moved{c.name, control.control, std::move(row)};
    }
  }
  return std::nullopt;
}

std::vector<MappingRow> learned_rows(std::span<const MappingRow> rows, const MappingRow& row) {
  std::vector<MappingRow> out;
  for (const auto& r : rows)
    if (r.control != row.control) out.push_back(r);
  out.push_back(row);
  return out;
}

std::vector<Mapped> mapped(std::string_view slot, std::span<const ControllerInfo> controllers) {
  // The closing slash keeps slots apart: the prefix for "eq" doesn't match an action of "eq2".
  const std::string prefix = fmt::format("plugin/{}/", slot);
  std::vector<Mapped> out;
  for (const auto& c : controllers)
    for (const auto& control : c.controls)
      for (const auto& a : control.actions) {
        if (!a.starts_with(prefix)) continue;
        // What follows the prefix must be a whole number, so "plugin/eq/7/x" is passed over.
        if (const auto id = whole<std::uint32_t>(std::string_view(a).substr(prefix.size())))
          out.push_back({c.name, *id, control.control});
      }
  return out;
}

std::string action(std::string_view slot, std::uint32_t param) { return fmt::format("plugin/{}/{}", slot, param); }

std::string controller_word(const ControllerInfo& controller) {
  if (controller.model == "osc" || controller.model == "local") return controller.name;
  if (controller.model == "launch-control-xl") return "LCXL";
  return mapping::model_name(controller.model);
}

// Gives knobs one running number, eight to a row: "knob/2/5" becomes 5 + 8 = K13. Control names
// that don't fit the pattern, and other models, fall back to the mapping's own name.
std::string control_word(const ControllerInfo& controller, std::string_view control) {
  std::optional<std::string> words;
  if (controller.model == "launch-control-xl") {
    const auto parts = split(control);
    if (parts.size() == 2 && parts[0] == "fader") {
      if (const auto n = whole<std::uint64_t>(parts[1])) words = fmt::format("F{}", *n);
    } else if (parts.size() == 3 && parts[0] == "knob") {
      const auto r = whole<std::uint64_t>(parts[1]);
      const auto c = whole<std::uint64_t>(parts[2]);
      // A row of 0 would wrap below the first knob; it is no knob of this model.
      if (r && c && *r >= 1) words = fmt::format("K{}", *c + 8 * (*r - 1));
    }
  }
  return fmt::format("{} {}", controller_word(controller), words ? *words : mapping::control_name(controller, control));
}

}  // namespace bar

void PluginBar::update(const PluginSlot& s, const Controllers& controllers, std::uint64_t now,
                       std::vector<op::Op>& ops) {
  // A clock behind the last poll counts as no time passed, since the unsigned difference would
  // wrap to a huge one.
  const std::uint64_t since = polled_at && now >= *polled_at ? now - *polled_at : 0;
  if (!polled_at || since >= (waiting ? kPollWaiting : kPoll)) {
    ops.emplace_back(op::ListControllers{});
    polled_at = now;
  }
  // Touches come before the watch, so a wait begun now is first compared with the very list its
  // snapshot was taken from.
  editor_touch(s, controllers);
  if (auto learn = watch(controllers)) ops.push_back(std::move(*learn));
}

void PluginBar::editor_touch(const PluginSlot& s, const Controllers& controllers) {
  const Seen before = touch_seen;
  const std::uint64_t count_before = touch_count;
  touch_seen = s.touched ? Seen::some : Seen::none;
  touch_count = s.touched ? s.touched->n : 0;
  // A touch already there at the first look is not new. After that, a first touch or a changed
  // count is: 4 on the first update is ignored, 5 on the next one counts.
  const bool fresh = s.touched && (before == Seen::none || (before == Seen::some && count_before != s.touched->n));
  if (fresh && armed) wait_on(s.touched->param, controllers);
}

void PluginBar::wait_on(std::uint32_t param, const Controllers& controllers) {
  waiting = true;
  touched_param = param;
  snapshot = bar::snapshot(controllers);
}

std::optional<op::Op> PluginBar::watch(const Controllers& controllers) {
  if (!waiting) return std::nullopt;
  auto m = bar::moved(snapshot, controllers, bar::action(slot, touched_param));
  if (!m) return std::nullopt;
  waiting = false;
  // The names are copied here before the next line moves the controller's name into the op.
  learned = std::pair{m->controller, m->control};
  return op::LearnMapping{std::move(m->controller), std::move(m->row)};
}

// Swaps the current values with the stored ones and flips the side. The first switch has nothing
// stored, so it yields no edits and just remembers A. If a value then goes from 0.2 to 0.8, the
// next switch stores 0.8 and sends 0.2.
std::vector<op::Op> PluginBar::switch_side(const PluginSlot& s) {
  std::vector<std::pair<std::uint32_t, double>> current;
  for (const auto& p : s.params) current.emplace_back(p.id, p.value);
  const auto other = stored ? *stored : current;
  stored = current;
  on_b = !on_b;
  std::vector<op::Op> edits;
  for (const auto& [id, value] : other) {
    const auto now = std::find_if(current.begin(), current.end(), [&](const auto& c) { return c.first == id; });
    // Parameters the slot no longer has, and values that are already the same, need no edit.
    if (now == current.end() || !(std::fabs(now->second - value) > 1e-9)) continue;
    edits.emplace_back(op::PluginSetParam{s.name, id, value});
  }
  if (edits.empty()) return {};
  std::vector<op::Op> out;
  out.emplace_back(op::GestureBegin{fmt::format("{} {}", s.name, on_b ? "B" : "A")});
  for (auto& e : edits) out.push_back(std::move(e));
  out.emplace_back(op::GestureEnd{true});
  return out;
}

}  // namespace zelmor::gui::plugins
