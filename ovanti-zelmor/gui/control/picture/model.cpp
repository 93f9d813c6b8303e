/*
 * Builds the pictures of controllers and answers for the state of their controls. A Layout comes
 * from a fixed table chosen by device name, or from a record's control paths, which are parsed,
 * filtered and given dense row indices. The two surfaces then look up the same Control by
 * different keys. FromPlane uses its path, in maps filled from the record; FromHistory uses its
 * MIDI number for position and time, and its label for the mapping. A changed path, label or
 * number therefore makes a control read as unknown or unmapped, with no error.
 */
#include "ovanti-zelmor/gui/control/picture/model.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/control/mapping/model.hpp"

namespace zelmor::gui::picture {

namespace {

// The most columns or rows a generic picture places.
constexpr std::uint64_t kMostPlaced = 64;

using ovanti_base::text::lower_ascii;

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The parts between slashes, empty ones kept: "fader/" gives "fader" and "", and an empty string
// gives one empty part. The views point into the text behind s, which must outlive them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const auto slash = s.find('/', at);
    out.push_back(s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

// A decimal with at most one leading "+", 1..64.
std::optional<std::uint32_t> number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // n is at most 64 before each digit, so it reaches 649 at most before the check below ends the
    // loop; no length of digits can overflow it.
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > kMostPlaced) return std::nullopt;
  }
  if (n < 1) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

Control make(std::optional<std::uint32_t> column, std::string label, std::string path, std::uint32_t row, Midi midi,
             Shape shape, bool flag = false, std::uint32_t bank = 0) {
  return Control{column, std::move(label), std::move(path), row, bank, midi, shape, flag};
}

}  // namespace

std::optional<Layout> known(std::string_view device) {
  const std::string s = lower_ascii(device);
  // "Launch Control XL3" also contains "launch control xl", hence the two exclusions; "lcxl3" is
  // caught by the first of them.
  if ((has(s, "launch control xl") || has(s, "launchcontrol xl") || has(s, "lcxl")) && !has(s, "xl3") &&
      !has(s, "xl 3"))
    return lcxl();
  if (has(s, "twister") && (has(s, "fighter") || has(s, "mft"))) return twister();
  return std::nullopt;
}

// Controls are appended in blocks: 24 knobs row by row, 8 faders, 8 mutes, 8 solos, 2 arrows. The
// order breaks ties between controls moved at the same moment, and it fixes the indices: F1 is at
// 24, Mute 1 at 32.
Layout lcxl() {
  Layout l;
  l.name = "Launch Control XL";
  l.model = "launch-control-xl";
  l.knob_rows = {"Send A", "Send B", "Pan"};
  l.button_rows = {"Mute", "Solo"};
  l.columns = 8;
  using MK = Midi::Kind;
  // The notes come in two runs of four, so they are listed, not computed: Mute 4 is 44 but Mute 5
  // is 57.
  const std::uint8_t mutes[] = {41, 42, 43, 44, 57, 58, 59, 60};
  const std::uint8_t solos[] = {73, 74, 75, 76, 89, 90, 91, 92};
  const struct {
    const char* word;
    std::uint32_t row;
    std::uint8_t cc;
  } knobs[] = {{"Send A", 0, 12}, {"Send B", 1, 28}, {"Pan", 2, 48}};
  // i starts at 1 and is added to the base, so Send A sends 13 to 20, Send B 29 to 36 and Pan 49
  // to 56. Paths count rows from 1, the row field from 0.
  for (const auto& k : knobs)
    for (std::uint32_t i = 1; i <= 8; ++i)
      l.controls.push_back(make(i - 1, fmt::format("{} {}", k.word, i), fmt::format("knob/{}/{}", k.row + 1, i), k.row,
                                {MK::cc, static_cast<std::uint8_t>(k.cc + i)}, Shape::knob));
  for (std::uint32_t i = 1; i <= 8; ++i)
    l.controls.push_back(make(i - 1, fmt::format("F{}", i), fmt::format("fader/{}", i), 0,
                              {MK::cc, static_cast<std::uint8_t>(76 + i)}, Shape::fader));
  for (std::uint32_t i = 1; i <= 8; ++i)
    l.controls.push_back(make(i - 1, fmt::format("Mute {}", i), fmt::format("button/focus/{}", i), 0,
                              {MK::note, mutes[i - 1]}, Shape::button));
  for (std::uint32_t i = 1; i <= 8; ++i)
    l.controls.push_back(make(i - 1, fmt::format("Solo {}", i), fmt::format("button/control/{}", i), 1,
                              {MK::note, solos[i - 1]}, Shape::button));
  l.controls.push_back(make(std::nullopt, "Up", "button/up", 0, {MK::cc, 104}, Shape::arrow, true));
  l.controls.push_back(make(std::nullopt, "Down", "button/down", 1, {MK::cc, 105}, Shape::arrow, false));
  return l;
}

Layout twister() {
  Layout l;
  l.banked = Layout::Banked{4, 4, 4};
  l.name = "Midi Fighter Twister";
  l.model = "midi-fighter-twister";
  l.columns = 4;
  // Encoder numbers restart at 1 in each bank, so the suffix keeps labels distinct, which a lookup
  // by label depends on.
  const auto suffix = [](std::uint32_t bank) { return bank == 0 ? std::string() : fmt::format(" · bank {}", bank + 1); };
  for (const bool push : {false, true})
    for (std::uint32_t e = 0; e < 64; ++e) {
      // For e = 17: bank 1, row 0, column 1, so the encoder is "Encoder 2 · bank 2" at
      // "encoder/2/1/2", sending cc 17. A push carries no message, so FromHistory has neither
      // position nor time for it.
      const std::uint32_t bank = e / 16, row = (e % 16) / 4, column = e % 4;
      l.controls.push_back(make(column, fmt::format("{} {}{}", push ? "Push" : "Encoder", e % 16 + 1, suffix(bank)),
                                fmt::format("{}/{}/{}/{}", push ? "push" : "encoder", bank + 1, row + 1, column + 1),
                                row, push ? Midi{} : Midi{Midi::Kind::cc, static_cast<std::uint8_t>(e)},
                                push ? Shape::push : Shape::encoder, false, bank));
    }
  for (const bool right : {false, true})
    for (std::uint32_t k = 1; k <= 3; ++k)
      l.controls.push_back(make(std::nullopt, fmt::format("{} {}", right ? "Right" : "Left", k),
                                fmt::format("button/{}/{}", right ? "right" : "left", k), k - 1, {}, Shape::side,
                                right));
  return l;
}

// Works in two passes, since a row's index is known only after every path has been read: the first
// places controls and collects row numbers, the second turns those into indices. A path that does
// not fit is skipped and the rest go on.
std::optional<Layout> of_controller(const ControllerInfo& controller) {
  Layout l;
  // No more columns than there are controls to stand in them.
  const std::uint64_t most_columns = std::min<std::uint64_t>(kMostPlaced, controller.controls.size());
  std::set<std::uint32_t> knob_rows, button_rows;
  // Each placed control with its row number as the path gave it.
  std::vector<std::pair<Control, std::uint32_t>> placed;
  std::uint32_t columns = 0;
  // Also widens the picture when it accepts n, so call it only for a control that is then placed.
  const auto column = [&](std::uint32_t n) -> bool {
    if (n > most_columns) return false;
    columns = std::max(columns, n);
    return true;
  };
  for (const auto& c : controller.controls) {
    const auto seg = split(c.control);
    // A path names no MIDI message, so every control here gets cc 0. FromPlane looks up by path
    // and does not read it.
    const Midi cc0{Midi::Kind::cc, 0};
    bool two = seg.size() == 2;
    if (c.kind == "fader" && two && seg[0] == "fader") {
      if (const auto n = number(seg[1]); n && column(*n))
        placed.push_back({make(*n - 1, fmt::format("F{}", *n), c.control, 0, cc0, Shape::fader), 0});
      // Leaves even when the number was refused, so "fader/up" is dropped and does not become an
      // arrow below.
      continue;
    }
    if (c.kind == "fader" && !two) continue;
    // Kind and first part do not matter for an arrow: "x/down" of kind "fader" is one. Arrows do
    // not widen the picture.
    if (two) {
      if (seg[1] == "up" || seg[1] == "page-up")
        placed.push_back({make(std::nullopt, "Up", c.control, 0, cc0, Shape::arrow, true), 0});
      else if (seg[1] == "down" || seg[1] == "page-down")
        placed.push_back({make(std::nullopt, "Down", c.control, 1, cc0, Shape::arrow, false), 0});
      continue;
    }
    if (seg.size() != 3) continue;
    const auto r = number(seg[1]), col = number(seg[2]);
    if (!r || !col) continue;
    // Kind and first part need only be of the same family: "pad/5/8" of kind "button" is placed,
    // of kind "knob" it is not.
    const bool knob = (c.kind == "knob" || c.kind == "encoder") && (seg[0] == "knob" || seg[0] == "encoder");
    const bool button = (c.kind == "pad" || c.kind == "button") && (seg[0] == "pad" || seg[0] == "button");
    if (!knob && !button) continue;
    // Comes before the row is recorded, so a control refused for its column leaves no empty row
    // behind.
    if (!column(*col)) continue;
    if (knob) {
      knob_rows.insert(*r);
      placed.push_back({make(*col - 1, fmt::format("Knob {}\u00b7{}", *r, *col), c.control, 0, cc0, Shape::knob), *r});
    } else {
      button_rows.insert(*r);
      placed.push_back(
          {make(*col - 1, fmt::format("Button {}\u00b7{}", *r, *col), c.control, 0, cc0, Shape::button), *r});
    }
  }
  // Still 0 when only arrows were placed, or nothing at all.
  if (columns == 0) return std::nullopt;
  // The sets are sorted and free of duplicates, so rows 2 and 5 become indices 0 and 1. Each r was
  // inserted in the first pass, so find succeeds.
  const auto index = [](const std::set<std::uint32_t>& rows, std::uint32_t r) {
    return static_cast<std::uint32_t>(std::distance(rows.begin(), rows.find(r)));
  };
  for (auto& [control, r] : placed) {
    if (control.shape == Shape::knob) control.row = index(knob_rows, r);
    if (control.shape == Shape::button) control.row = index(button_rows, r);
    l.controls.push_back(std::move(control));
  }
  // Same ascending order as the indices, so a knob's row selects its own name in knob_rows; the
  // name keeps the path's number.
  for (const auto r : knob_rows) l.knob_rows.push_back(fmt::format("Row {}", r));
  for (const auto r : button_rows) l.button_rows.push_back(fmt::format("Row {}", r));
  l.columns = columns;
  l.name = mapping::model_name(controller.model);
  l.model = controller.model;
  return l;
}

Mapping mapping_of(const std::vector<std::string>& actions, std::span<const ActionInfo> catalogue) {
  Mapping m;
  if (actions.empty()) return m;
  const std::string& a = actions.front();
  const auto info = std::find_if(catalogue.begin(), catalogue.end(), [&](const ActionInfo& i) { return i.action == a; });
  // An action missing from the catalogue is shown as its own path.
  m.label = info == catalogue.end() ? a : info->what;
  constexpr std::string_view kChannel = "mix/main/channel/";
  if (a.starts_with(kChannel)) {
    const std::string_view rest = std::string_view(a).substr(kChannel.size());
    // Up to the next slash, or the whole rest without one: both ".../channel/keys/gain" and
    // ".../channel/keys" give "keys".
    m.channel = std::string(rest.substr(0, rest.find('/')));
  }
  if (actions.size() > 1) m.label = fmt::format("{} +{}", m.label, actions.size() - 1);
  if (a.starts_with("osc/")) {
    m.word = "Send";
  } else {
    // The last part of the path, or all of it without a slash. A path ending in a slash leaves it
    // empty, and word stays unset.
    std::string last = a.substr(a.rfind('/') == std::string::npos ? 0 : a.rfind('/') + 1);
    if (!last.empty()) {
      // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
      // hence the cast.
      last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(last[0])));
      m.word = std::move(last);
    }
  }
  return m;
}

FromPlane FromPlane::of(const ControllerInfo& controller, std::span<const ActionInfo> actions,
                        std::uint64_t now_us) {
  FromPlane out;
  out.now_us = now_us;
  for (const auto& c : controller.controls) {
    out.values[c.control] = {c.value, c.moving};
    // When a path occurs twice the later entry wins for both maps; the erase keeps an earlier
    // entry's mapping from surviving beside the later value.
    if (!c.actions.empty()) out.mappings[c.control] = mapping_of(c.actions, actions);
    else out.mappings.erase(c.control);
  }
  return out;
}

std::optional<float> FromPlane::value(const Control& c) const {
  const auto it = values.find(c.path);
  // None both for an unknown path and for a known control without a value yet.
  return it == values.end() ? std::nullopt : it->second.value;
}

std::optional<std::uint64_t> FromPlane::changed_us(const Control& c) const {
  const auto it = values.find(c.path);
  if (it == values.end() || !it->second.moving) return std::nullopt;
  // The time given to of(), so the control counts as changed at that very moment; once it stops
  // moving it has no change time at all.
  return now_us;
}

// Points into this object's own map, so the surface must outlive the pointer.
const Mapping* FromPlane::mapping(const Control& c) const {
  const auto it = mappings.find(c.path);
  return it == mappings.end() ? nullptr : &it->second;
}

std::optional<float> FromHistory::value(const Control& c) const {
  switch (c.midi.kind) {
    case Midi::Kind::cc: {
      const auto it = history_.ccs.find(c.midi.number);
      if (it == history_.ccs.end() || it->second.empty()) return std::nullopt;
      return it->second.back().value;
    }
    case Midi::Kind::note: {
      bool seen = false;
      // Searches from the back for a note still open, going past ended ones, so a held note counts
      // even if a later entry with its number has ended.
      for (auto it = history_.notes.rbegin(); it != history_.notes.rend(); ++it) {
        if (it->note != c.midi.number) continue;
        seen = true;
        if (!it->end_us) return it->velocity;
      }
      // Played before and now released: a known position of 0, unlike a note not in the history,
      // which has none.
      if (seen) return 0.0f;
      return std::nullopt;
    }
    case Midi::Kind::none: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> FromHistory::changed_us(const Control& c) const {
  switch (c.midi.kind) {
    case Midi::Kind::cc: {
      const auto it = history_.ccs.find(c.midi.number);
      if (it == history_.ccs.end() || it->second.empty()) return std::nullopt;
      return it->second.back().t_us;
    }
    case Midi::Kind::note:
      for (auto it = history_.notes.rbegin(); it != history_.notes.rend(); ++it)
        if (it->note == c.midi.number) return it->end_us.value_or(it->start_us);
      return std::nullopt;
    case Midi::Kind::none: return std::nullopt;
  }
  return std::nullopt;
}

// Points into the map given to the constructor, which is held by reference, as is the history;
// both must outlive this surface.
const Mapping* FromHistory::mapping(const Control& c) const {
  const auto it = mappings_.find(c.label);
  return it == mappings_.end() ? nullptr : &it->second;
}

}  // namespace zelmor::gui::picture
