/*
 * Turns the text typed into the routing sheet into values, and values into the short words it
 * shows. Port text goes through `read_port` into `Fields::target`; `problem` puts the name checks
 * before that and the target's own check after it, and gives back the first complaint only. Filter
 * text is split into lines by `rules_of` to get the rules and by `filter_words` to count them or
 * name the first bad one. The rest are small rules for placing and drawing.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/sheets/routing/routing.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"

namespace zelmor::gui::routing {

namespace {

using ovanti_base::text::trim_white_space;

std::string_view send_words(state::Sends send) {
  switch (send) {
    case state::Sends::osc: return "osc";
    case state::Sends::audio: return "audio";
    case state::Sends::both: return "osc + audio";
  }
  // Reached only by a value outside the named enumerators.
  return "osc";
}

}  // namespace

// Filled by position, so the order here has to match what `Colours` expects.
Colours Colours::of(const kit::Palette& p) { return {p.ground_raised, p.surface, p.hairline, p.ink, p.ink_muted}; }

// Has three outcomes: blank text is a success holding no port, a good number is a success holding
// it, and anything else is an error quoting the trimmed text between `label` and `tail`.
std::expected<std::optional<std::uint16_t>, std::string> read_port(std::string_view text, std::string_view label,
                                                                   std::string_view tail) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::optional<std::uint16_t>{};
  const auto refused = [&] {
    return std::unexpected(fmt::format("{} {} is not a port{}", label, ovanti_base::text::quoted(trimmed), tail));
  };
  std::string_view digits = trimmed;
  // Only one plus is dropped: "+80" reads as 80, while "++80" keeps a plus that the digit check
  // refuses.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Leading zeros aside, more than five digits is past any port: refused
  // before it is read, so that no length of digits can overflow the reading.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return refused();
  // At most five digits are left, so the value is 99999 at worst. That fits 32 bits but not 16,
  // hence the range check before narrowing.
  std::uint32_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value < 1 || value > 65535) return refused();
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

std::expected<state::Target, std::string> Fields::target(std::optional<std::string> device) const {
  state::Target t;
  t.host = std::string(trim_white_space(host));
  auto osc = read_port(port, "port");
  if (!osc) return std::unexpected(osc.error());
  auto rtp_port = read_port(rtp, "rtp");
  if (!rtp_port) return std::unexpected(rtp_port.error());
  t.port = *osc;
  t.rtp_port = *rtp_port;
  t.audio_out = std::move(device);
  return t;
}

std::vector<std::string> rules_of(std::string_view text) {
  std::vector<std::string> rules;
  std::size_t start = 0;
  // `<=` lets the empty piece after a final newline through as a line of its own, which is then
  // skipped. The last `end` is the text's size, so `start` passes it and the loop stops.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim_white_space(text.substr(start, end - start));
    if (!line.empty()) rules.emplace_back(line);
    start = end + 1;
  }
  return rules;
}

FilterWords filter_words(std::string_view text) {
  std::size_t count = 0, inclusions = 0, number = 0, start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    ++number;
    const std::string_view rule = trim_white_space(text.substr(start, end - start));
    start = end + 1;
    if (rule.empty()) continue;
    // Parsed one rule at a time, so that a refusal can be tied to its line number.
    if (auto parsed = filter::Filter::parse({rule}); !parsed)
      return {true, fmt::format("line {}: {}", number, parsed.error().message())};
    ++count;
    if (!rule.starts_with('-')) ++inclusions;
  }
  // Checked before the count: exclusions alone, however many, take nothing.
  if (inclusions == 0) return {false, "takes nothing"};
  if (count == 1) return {false, "1 rule"};
  return {false, fmt::format("{} rules", count)};
}

Point place(Rect region) {
  // The small allowance keeps a length of 28 * 36 - 0.005 at 28 cells instead of 27.
  const auto cells = [](float length) { return std::floor((length + 0.01f) / 36); };
  // An odd spare cell goes to the far side: 29 columns leave 3, and floor(1.5) shifts by 1.
  // Regions under 26 by 12 shift by nothing.
  const float cols = cells(region.width()), rows = cells(region.height());
  return {region.min.x + 36 * std::floor((std::max(cols, 26.0f) - 26) / 2),
          region.min.y + 36 * std::floor((std::max(rows, 12.0f) - 12) / 2)};
}

bool Current::selects(std::uint32_t item) const {
  if (!value) return false;
  if (item == *value) return true;
  // With 5 chosen, head 1 and members 2 and 5, items 5 and 1 are selected but 2 is not.
  return head && item == *head && std::find(under.begin(), under.end(), *value) != under.end();
}

float pill_radius(float height) { return std::clamp(std::round(height / 2), 0.0f, 255.0f); }

std::string preset_summary(state::DestPreset preset) {
  // Filled from a blank target with no overrides, so the words describe the preset's own defaults.
  const auto filled = state::NewDest::fill(state::Target{}, preset, std::nullopt, std::nullopt, std::nullopt);
  const std::string rules = filled.filter.empty() ? std::string("no OSC") : fmt::format("{}", fmt::join(filled.filter, " "));
  return fmt::format("{} · {} · {}", send_words(filled.send),
                     filled.timing.mode == state::TimingMode::raw ? "raw" : "aligned", rules);
}

std::optional<std::string> problem(const Fields& fields, state::DestPreset preset, const view::View& view) {
  const std::string name(trim_white_space(fields.name));
  // Compared after trimming, so " vis " clashes with "vis". An empty name that matches a row still
  // asks for a name.
  if (std::any_of(view.dests.begin(), view.dests.end(), [&](const view::DestRow& d) { return d.name == name; }))
    return name.empty() ? std::string("give it a name") : fmt::format("{} exists already", name);
  if (name.empty()) return "give it a name";
  auto target = fields.target(std::nullopt);
  if (!target) return target.error();
  const auto filled = state::NewDest::fill(*target, preset, std::nullopt, std::nullopt, std::nullopt);
  // Needs the preset's `send`, since what a target must have depends on what is sent to it.
  return target->check(name, filled.send);
}

}  // namespace zelmor::gui::routing
