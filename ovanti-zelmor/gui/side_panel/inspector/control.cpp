/*
 * Draws the inspector of a channel that carries control messages instead of sound. `show` takes
 * the message rate from the readings and lets it decide between moving and silent, then reuses the
 * header, offset card and nudges of the audio inspector. A MIDI channel in a wide enough panel
 * gets `midi_view`, a picture of its controller or else a roll of its notes; other cases get the
 * activity card. Edits go to `frame.pending`, and requests to open something else go to `outcome`.
 */
#include "ovanti-zelmor/gui/side_panel/inspector/control.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/control/picture/draw.hpp"
#include "ovanti-zelmor/gui/control/roll/roll.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/audio.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::inspector::control {

namespace {

using kit::Type;
using K = RowState::Kind;
namespace tf = kit::typeface;

using ovanti_base::text::lower_ascii;

// Microseconds between two requests for the same list: a quarter of a second for controllers, two
// seconds for actions.
constexpr std::uint64_t kControllersUs = 250'000, kActionsUs = 2'000'000;

bool trouble(const RowState& s) { return s.kind == K::NeedsAccess || s.kind == K::Failed; }

const midi::History& history_of(const frame::Frame& frame, const view::ChannelRow& row) {
  // Static because a reference is returned: a channel without a history needs an empty one that
  // outlives the call.
  static const midi::History empty;
  const midi::History* h = frame.live.histories.find(row.key);
  return h ? *h : empty;
}

// Chooses a layout first, then where its positions come from. The layout known from the source is
// only a start: a matched controller replaces it by its model or, for other models, by a layout
// made from its own description if there is one.
void midi_view(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, Lent lent,
               Outcome& outcome) {
  const midi::History& history = history_of(frame, row);
  // An input whose port is not there names no device in its source: its own name may.
  std::string source = row.source;
  if (!picture::known(source) && !controller_of(source, lent.controllers)) source = channel_name(row);
  const auto known = picture::known(source);
  const ControllerInfo* controller = controller_of(source, lent.controllers);
  std::optional<picture::Layout> layout = known;
  if (controller) {
    if (controller->model == "launch-control-xl") layout = picture::lcxl();
    else if (controller->model == "midi-fighter-twister") layout = picture::twister();
    else if (auto own = picture::of_controller(*controller)) layout = std::move(own);
  }
  // Without a layout there is nothing to picture, so the roll is drawn and the lists below are not
  // requested.
  if (!layout) {
    const auto strip = parts::claim("", parts::room(), 480, false);
    const roll::Device device{frame.now, history, roll::clock_of(frame.view.link)};
    roll::embedded(strip.rect, device, inspector.roll_colour);
    return;
  }
  // A picture reads the controllers' live positions, which come with their list.
  const auto due = [&](std::optional<std::uint64_t>& asked, std::uint64_t every) {
    if (asked && frame.now >= *asked && frame.now - *asked < every) return false;
    asked = frame.now;
    return true;
  };
  if (due(inspector.controllers_asked, kControllersUs)) frame.pending.emplace_back(op::ListControllers{});
  if (due(inspector.actions_asked, kActionsUs)) frame.pending.emplace_back(op::ListActions{});
  const auto strip = parts::claim("", parts::room(), 470, false);
  picture::Embedded drawn;
  // A controller that lists its controls supplies live positions. Otherwise the positions are
  // worked out from the message history, with no mappings.
  if (controller && !controller->controls.empty()) {
    const auto plane = picture::FromPlane::of(*controller, lent.actions, frame.now);
    drawn = picture::embedded(strip.rect, *layout, plane, frame.now);
  } else {
    static const std::map<std::string, picture::Mapping, std::less<>> none;
    drawn = picture::embedded(strip.rect, *layout, picture::FromHistory(history, none), frame.now);
  }
  if (drawn.edit) {
    outcome.open_mappings = true;
    // Without a matched controller the mappings still open, but with none chosen.
    outcome.mapping_controller = controller ? std::optional(controller->name) : std::nullopt;
  }
}

}  // namespace

// Reduces a port name to its device by dropping whole words that only describe the port: "desk
// midi in" gives "desk". Nothing is returned when no word was dropped ("desk") or none is left
// ("midi in"). The comparison is case-sensitive, so callers pass lower case.
std::optional<std::string> device_of(std::string_view name) {
  static constexpr std::string_view kDropped[] = {"in", "out", "daw", "midi", "port"};
  std::vector<std::string_view> kept;
  bool dropped = false;
  std::size_t at = 0;
  while (at < name.size()) {
    while (at < name.size() && std::isspace(static_cast<unsigned char>(name[at]))) ++at;
    std::size_t end = at;
    while (end < name.size() && !std::isspace(static_cast<unsigned char>(name[end]))) ++end;
    // Reached when only spaces were left, where there is no further word to take.
    if (end == at) break;
    const std::string_view word = name.substr(at, end - at);
    if (std::find(std::begin(kDropped), std::end(kDropped), word) != std::end(kDropped)) dropped = true;
    else kept.push_back(word);
    at = end;
  }
  if (!dropped || kept.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(kept, " "));
}

// Tries port names first, then the model. The result points into `controllers`, so it is valid
// only as long as that list.
const ControllerInfo* controller_of(std::string_view source, std::span<const ControllerInfo> controllers) {
  const std::string s = lower_ascii(source);
  const auto words = device_of(s);
  for (const auto& c : controllers)
    for (const auto& port : c.ports) {
      const std::string name = lower_ascii(port);
      if (name.find(s) != std::string::npos || s.find(name) != std::string::npos) return &c;
      // Joins the two directions of one device: "desk midi in" and "desk midi out" don't contain
      // each other, but both reduce to "desk". The test of `words` matters, since two empty
      // results would compare equal.
      if (words && device_of(name) == words) return &c;
    }
  const auto known = picture::known(source);
  if (!known) return nullptr;
  const ControllerInfo* only = nullptr;
  for (const auto& c : controllers)
    if (c.model == known->model) {
      // Two controllers of the same model can't be told apart by the model alone, so neither is
      // chosen.
      if (only) return nullptr;
      only = &c;
    }
  return only;
}

// The row's state can be Live while no messages arrive; here that is shown as Silent. Other states
// pass unchanged, so trouble and waiting stay visible.
RowState shown_state(const RowState& state, bool moving) {
  if (state.kind == K::Live && !moving) return RowState{K::Silent, 0, {}, {}};
  return state;
}

// Movement wins over every state, even a failed one. `activity` chooses the same numbers for its
// own dot, so the two have to change together or the header and the card would disagree.
std::uint8_t dot_of(const RowState& state, bool moving) {
  if (moving) return 4;
  switch (state.kind) {
    case K::Live:
    case K::Muted:
    case K::Recording: return 0;
    case K::NeedsAccess:
    case K::Failed: return 3;
    case K::Waiting: return 2;
    default: return 1;
  }
}

void activity(const RowState& state, bool moving, const kit::Palette& p, float rate) {
  const auto card = parts::card(trouble(state), p, 48);
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float x0 = card.rect.min.x, x1 = card.rect.max.x, cy = card.rect.centre().y;
  // Stays in place for states without words of their own here, such as Silent or Muted.
  std::string words = "Nothing yet";
  kit::Rgba colour = p.ink;
  std::uint8_t dot = state.kind == K::Live || state.kind == K::Muted || state.kind == K::Recording ? 0 : 1;
  if (moving) {
    words = "Moving", colour = p.ink_bright, dot = 4;
  } else if (state.kind == K::Waiting) {
    words = state.text, dot = 2;
  } else if (trouble(state)) {
    words = state.words().value_or(""), colour = p.danger, dot = 3;
  }
  kit::live::dot(d, dot, std::nullopt, p, {x0 + 20, cy}, 5);
  // The words are cut 130 short of the card's width to leave room for the dot and the rate.
  parts::cut(d, {0, 1}, Type::Body, words, {x0 + 41, cy}, card.rect.width() - 130, colour);
  std::string rate_words = kit::meter::rate_words(rate);
  // The search resumes 6 further on, the length of " msg/s", because the replacement itself
  // contains "/s" and would be found again without end. "12/s" becomes "12 msg/s".
  for (auto at = rate_words.find("/s"); at != std::string::npos; at = rate_words.find("/s", at + 6))
    rate_words.replace(at, 2, " msg/s");
  tf::text(d, {2, 1}, Type::Mono, rate_words, {x1 - 16, cy}, moving ? p.gold : p.ink_muted);
}

void show(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, Lent lent, Outcome& outcome) {
  const kit::Palette p = kit::Palette::installed();
  float rate = 0, level = 0;
  for (const auto& r : frame.readings)
    if (r.key == row.key) {
      rate = r.rate;
      // The second meter figure, which is passed to `of_channel` as the peak.
      level = r.meter.second;
      break;
    }
  const bool moving = rate >= kMoving;
  const auto heard = inspector.heard.find(row.key.value);
  const double since = heard == inspector.heard.end() || heard->second > frame.now
                           ? 0.0
                           : static_cast<double>(frame.now - heard->second) / 1e6;
  // The state is corrected for movement once, so that the header's dot and the card start from the
  // same one.
  const RowState state = shown_state(
      states::of_channel(row, heard != inspector.heard.end(), frame.view.recording.on, level, since), moving);
  const bool is_midi = kind_of(row) == kind::Kind::Midi;
  // The area is the panel inset by 18 on each side.
  const float panel_width = frame.rect.width() + 36;
  auto& ops = frame.pending;

  const auto body = [&](kit::Rect) {
    ImGui::PushID(row.id.c_str());
    if (!audio::head(frame, row, dot_of(state, moving), inspector, lent, outcome)) {
      ImGui::PopID();
      return;
    }
    // The wide view takes the place of both the activity card and the small roll, as it shows the
    // messages itself.
    if (is_midi && panel_width >= kMidiViewWidth) {
      midi_view(frame, row, inspector, lent, outcome);
    } else {
      activity(state, moving, p, rate);
      if (is_midi) {
        parts::advance(8);
        const auto strip = parts::claim("", parts::room(), 56, false);
        const roll::Device device{frame.now, history_of(frame, row), roll::clock_of(frame.view.link)};
        roll::mini(ImGui::GetWindowDrawList(), strip.rect, device, inspector.roll_colour, p);
      }
    }
    parts::advance(14);
    if (audio::offset_applies(row)) {
      audio::offset_card(row, p, outcome);
      parts::advance(14);
    }
    parts::more(inspector.more_open, "name, source, offset", p);
    if (inspector.more_open) {
      parts::advance(6);
      parts::line("Name", channel_name(row), false, p);
      parts::line("Source", channel_detail(row), false, p);
      if (row.status) parts::line("Now", *row.status, false, p);
      if (audio::offset_applies(row)) {
        parts::advance(6);
        audio::nudges(row, p, ops);
      }
    }
    ImGui::PopID();
  };
  const auto foot = [&](kit::Rect) { return input_foot(row, p, &inspector.remove); };
  if (auto op = panel(frame.rect, body, foot)) ops.push_back(std::move(*op));
}

}  // namespace zelmor::gui::inspector::control
