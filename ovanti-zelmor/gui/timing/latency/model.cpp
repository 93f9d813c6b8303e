/*
 * Turns the view's destinations into rows of latency figures and words, reads offsets typed or
 * stepped by hand, and follows click pings to their answers. by_bus runs each destination through
 * of_dest, and summary then reduces the finished groups to one line by way of heard. Typed text
 * passes through parse_ms and then changed, which clamps it and drops edits that alter nothing;
 * stepping shares that last stage. A ping stays Measuring until poll_pings, called again and
 * again, finds its answer and replaces the state with Done or Failed. No state is kept here: it
 * lives in the Table and Pings the caller holds.
 */
#include "ovanti-zelmor/gui/timing/latency/model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor::gui::latency {

namespace {

// The true minus sign, three bytes in UTF-8. offset_words writes it, and parse_ms turns it back
// into a hyphen, so a shown offset can be typed in again.
constexpr std::string_view minus = "\u2212";

// The device's own figure from the listing: the entry named so, or the
// default entry for the default output.
std::optional<float> listed_figure(std::string_view name, std::span<const monitor::OutputDevice> devices) {
  // An empty name matches the default entry and not an entry whose name is empty. The first match
  // ends the search.
  for (const auto& d : devices)
    if (name.empty() ? d.default_ : d.name == name) return d.latency_ms;
  return std::nullopt;
}

// The order sets which reason wins: a destination that is turned off says so even when its output
// has also failed.
std::string status_words(const view::DestRow& dest, const monitor::MonitorOutput& out) {
  if (dest.disabled) return "turned off";
  if (dest.unplugged) return "not plugged in";
  if (dest.paused || out.paused) return "paused";
  switch (out.status) {
    case monitor::OutputStatus::preparing: return "preparing";
    case monitor::OutputStatus::failed: return out.error.value_or("failed");
    case monitor::OutputStatus::off: return "not playing";
    default: return "plays " + dest.mix.str();
  }
}

// The largest of the values that are numbers.
void raise(std::optional<float>& most, std::optional<float> value) {
  // NaN has to be turned away here: taken first, it would stay, because no comparison with it is
  // true.
  if (!value || std::isnan(*value)) return;
  if (!most || *value > *most) most = value;
}

}  // namespace

std::string_view label(Bus bus) { return bus == Bus::Room ? "Room" : "Live"; }

// The prefix keeps a destination apart from a device of the same name: "booth" gives "dest:booth".
std::string OutLatency::key() const { return dest ? "dest:" + *dest : device; }

op::Op OutLatency::ping(std::string_view input) const {
  return op::MeasureOutputLatency{dest.value_or(device), std::string(input), key()};
}

std::optional<float> OutLatency::heard() const {
  if (!reports) return std::nullopt;
  // The clamp comes before the wait is added, so a large negative offset cannot eat into the wait:
  // reports 11.6, offset −20 and waits 5 give 0 + 5 = 5, not −3.4.
  return std::max(*reports + offset, 0.0F) + waits.value_or(0.0F);
}

std::optional<OutLatency> of_dest(const view::DestRow& dest, std::span<const monitor::OutputDevice> devices) {
  if (!dest.output) return std::nullopt;
  const monitor::MonitorOutput& out = *dest.output;
  OutLatency row;
  row.device = out.device;
  row.name = dest.name;
  row.dest = dest.name;
  row.mix = dest.mix;
  row.offset = out.offset_ms.value_or(0.0F);
  row.bus = dest.live ? Bus::Live : Bus::Room;
  row.playing = out.status == monitor::OutputStatus::playing && !dest.paused && !out.paused;
  // The name the output resolved to wins over the configured one. If both are empty the row reads
  // "default output", and the still empty string makes listed_figure look for the default entry.
  const std::string& resolved = out.name ? *out.name : out.device;
  const std::string device_label = !resolved.empty() ? resolved : "default output";
  row.line = fmt::format("destination · {} · {}", device_label, dest.mix.str());
  // A playing output supplies its own latency and wait. Otherwise the figure comes from the device
  // listing and there is no wait, and lined_up keeps such a row out of the summary's figures.
  if (row.playing) {
    row.reports = out.latency_ms;
    row.waits = out.delay_ms;
  } else {
    row.reports = listed_figure(resolved, devices);
    row.status = status_words(dest, out);
  }
  return row;
}

Groups by_bus(const view::View& view, std::span<const monitor::OutputDevice> devices) {
  Groups groups;
  // The order of this list is the order of the groups. Each row has one bus, so the two passes
  // never place a destination twice.
  for (const Bus bus : {Bus::Room, Bus::Live}) {
    std::vector<OutLatency> rows;
    for (const auto& dest : view.dests)
      if (auto row = of_dest(dest, devices); row && row->bus == bus) rows.push_back(std::move(*row));
    if (!rows.empty()) groups.emplace_back(bus, std::move(rows));
  }
  return groups;
}

// "−3.5 ms" loses its unit, then the space before it, becomes "-3.5" and rounds to −4.
std::optional<std::int32_t> parse_ms(std::string_view text) {
  text = ovanti_base::text::trim_white_space(text);
  while (text.size() >= 2 && text.substr(text.size() - 2) == "ms") text.remove_suffix(2);
  // The second trim removes the space that stood before the unit. The copy is needed because the
  // minus sign is replaced in place and strtof wants a terminated string.
  std::string plain(ovanti_base::text::trim_white_space(text));
  for (std::size_t at = plain.find(minus); at != std::string::npos; at = plain.find(minus, at))
    plain.replace(at, minus.size(), "-");
  if (plain.empty()) return std::nullopt;
  // strtof reads the decimal and exponent forms; anything left over, or a
  // hexadecimal or non-finite form, is not a number of milliseconds.
  if (plain.find_first_of("xXiInN") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const float value = std::strtof(plain.c_str(), &end);
  // The first test catches text with no number at all, the second a leftover such as the "abc" of
  // "12abc".
  if (end == plain.c_str() || *end != '\0') return std::nullopt;
  if (std::isnan(value)) return std::nullopt;
  constexpr auto low = std::numeric_limits<std::int32_t>::min();
  constexpr auto high = std::numeric_limits<std::int32_t>::max();
  // An overflowing form reads as infinity: it saturates like any value past
  // the range.
  const double rounded = std::round(static_cast<double>(value));
  // Both limits are tested before the cast, since converting a value outside the integer's range
  // is undefined. The comparison is in double, which holds both limits exactly; a float would
  // round the upper one to 2147483648.
  if (rounded >= static_cast<double>(high)) return high;
  if (rounded <= static_cast<double>(low)) return low;
  return static_cast<std::int32_t>(rounded);
}

std::string Ping::words() const {
  if (std::holds_alternative<Measuring>(state)) return "measuring…";
  if (const auto* failed = std::get_if<Failed>(&state)) return failed->error;
  // Measuring and Failed have returned by now, so Done is the only state left and get cannot
  // throw.
  const auto& ping = std::get<Done>(state).ping;
  if (ping.round_trip_ms) return fmt::format("round trip {:.1f} ms", *ping.round_trip_ms);
  return "not heard on " + ping.input;
}

std::optional<std::string> Ping::detail() const {
  const auto* done = std::get_if<Done>(&state);
  if (!done) return std::nullopt;
  const auto& ping = done->ping;
  std::string text = fmt::format("{} of {} heard", ping.heard_ms.size(), ping.clicks);
  std::optional<float> low, high;
  for (const float t : ping.heard_ms) {
    // A NaN time is left out of the spread but still counts as heard.
    if (std::isnan(t)) continue;
    low = low ? std::min(*low, t) : t;
    high = high ? std::max(*high, t) : t;
  }
  // low and high are set together, so testing one is enough. Times of 41.0, 41.8 and 41.3 out of 4
  // clicks read "3 of 4 heard, 0.8 ms apart".
  if (ping.heard_ms.size() >= 2 && low) text += fmt::format(", {:.1f} ms apart", *high - *low);
  if (ping.reported_ms) text += fmt::format(" · reports {:.1f} ms", *ping.reported_ms);
  text += " · on " + ping.input;
  return text;
}

bool poll_pings(Pings& pings) {
  bool waiting = false;
  for (auto& [key, ping] : pings) {
    auto* measuring = std::get_if<Ping::Measuring>(&ping.state);
    if (!measuring) continue;
    // The answer is taken into a local first: assigning the new state below destroys the Measuring
    // and its slot, and what is moved from must outlive them.
    auto answer = measuring->slot.take();
    if (!answer) {
      waiting = true;
      continue;
    }
    if (auto* heard = std::get_if<monitor::LatencyPing>(&*answer))
      ping.state = Ping::Done{std::move(*heard)};
    else
      ping.state = Ping::Failed{std::move(std::get<std::string>(*answer))};
  }
  return waiting;
}

std::vector<std::string> Table::candidates() const {
  std::vector<std::string> names;
  for (const auto& d : input_devices)
    if (d.inputs) names.push_back(d.name);
  return names;
}

std::optional<std::string> Table::current_input() const {
  const auto names = candidates();
  if (names.empty()) return std::nullopt;
  // A chosen input that is no longer listed is passed over but not forgotten, so it counts again
  // once the listing has it.
  if (ping_input && std::ranges::find(names, *ping_input) != names.end()) return ping_input;
  return names.front();
}

void Table::next_input() {
  const auto names = candidates();
  if (names.empty()) {
    ping_input.reset();
    return;
  }
  const auto found = ping_input ? std::ranges::find(names, *ping_input) : names.end();
  // With no listed choice, current_input stands at index 0, so the next one is index 1. The modulo
  // wraps the end: of three names the last gives 3 % 3 = 0, and a single name gives itself.
  const std::size_t at = found == names.end() ? 1 : static_cast<std::size_t>(found - names.begin()) + 1;
  ping_input = names[at % names.size()];
}

std::string offset_words(float offset) {
  // Rounding before the sign is chosen makes −0.4 read "0 ms" and not a negative zero; −3.5
  // becomes "−4 ms".
  const long shown = std::lround(offset);
  if (shown == 0) return "0 ms";
  if (shown > 0) return fmt::format("+{} ms", shown);
  return fmt::format("{}{} ms", minus, -shown);
}

std::string summary(const Groups& groups) {
  std::size_t rows = 0;
  // The count takes in every row, while the figures per bus use only the rows that are lined up. A
  // bus with none of those adds no figure.
  for (const auto& [bus, list] : groups) rows += list.size();
  std::string text = fmt::format("{} output{}", rows, rows == 1 ? "" : "s");
  for (const auto& [bus, list] : groups) {
    std::optional<float> slowest;
    for (const auto& row : list)
      if (row.lined_up()) raise(slowest, row.heard());
    if (slowest)
      text += fmt::format(" · {} heard at {:.1f} ms", bus == Bus::Room ? "room" : "live", *slowest);
  }
  return text;
}

namespace {
std::optional<float> changed(float value, float offset) {
  // Clamping first makes a step at the limit come out as no change: 1000 + 1 goes back to 1000 and
  // differs from the offset by 0. Infinities end at the limits, while NaN passes through the clamp
  // and is caught by isfinite.
  value = std::clamp(value, -1000.0F, 1000.0F);
  if (!std::isfinite(value) || std::fabs(value - offset) < 0.01F) return std::nullopt;
  return value;
}
}  // namespace

std::optional<float> stepped(float offset, int step) {
  // Rounding after the step brings a fractional offset onto whole milliseconds: 3.4 and +1 give
  // 4.4, so 4.
  return changed(std::round(offset + static_cast<float>(step)), offset);
}

std::optional<float> typed(std::string_view text, float offset) {
  const auto ms = parse_ms(text);
  if (!ms) return std::nullopt;
  // The limit as typed again changes nothing: "2000" at an offset of 1000 gives none, though
  // typed_words still explains the clamp.
  return changed(static_cast<float>(std::clamp<std::int32_t>(*ms, -1000, 1000)), offset);
}

std::optional<std::string> typed_words(std::string_view text) {
  const std::string_view typed = ovanti_base::text::trim_white_space(text);
  if (typed.empty()) return std::nullopt;
  const auto ms = parse_ms(typed);
  if (!ms) return fmt::format("\u201c{}\u201d is no offset: type whole milliseconds, -1000 to 1000", typed);
  const std::int32_t kept = std::clamp<std::int32_t>(*ms, -1000, 1000);
  // Rounding goes unmentioned: "2.5" is taken as 3 without a word, while "1500" is said to be set
  // to 1000.
  if (kept == *ms) return std::nullopt;
  return fmt::format("{} ms is past the {} ms an offset by ear takes: set to {} ms", *ms, kept, kept);
}

op::Op offset_edit(const std::string& dest, float offset_ms) {
  // Only the offset is filled in; the edit's other fields keep their defaults.
  op::DestEdit edit;
  edit.offset_ms = offset_ms;
  return op::UpdateDestination{dest, std::move(edit)};
}

}  // namespace zelmor::gui::latency
