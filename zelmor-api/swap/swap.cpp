/*
 * Reads a swap action from its slash-separated text, prints it back and works out which list entry
 * a press picks. `Swap::of` cuts the text at the slashes and hands what follows `swap` to
 * `Swap::parse`, which finds the target from the front and the step and time from the back; the
 * entries are what lies between. Refusals come back as text in the `expected`. `pick` keeps no
 * position: the caller passes the index in force and gets the new one.
 */
#include "zelmor-api/swap/swap.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor_api::swap {
namespace {

// Returned when the parts fit no form; a new form in `parse` or a new word in `parse_quantum` has
// to be added here as well.
constexpr std::string_view usage =
    "a swap is `swap/video/<mix>/shader/<shader>/<shader>…/<step>/<when>`, "
    "`swap/video/<mix>/input/<slot>/<channel>/<channel>…/<step>/<when>`, "
    "`swap/video/<mix>/fade/<slot>/<beats>/<channel>…/<step>/<when>` or "
    "`swap/mix/main/<channel>/<channel>…/<step>/<when>` (step: next, prev or a name of the list; when: now, "
    "16th, 8th, beat or bar)";

std::string fail_usage() {
  return std::string(usage);
}

std::string quote(std::string_view part) {
  return ovanti_base::text::quoted(part);
}

// A decimal number with optional sign, fraction and exponent, and nothing else.
std::optional<double> read_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  // `from_chars` takes a leading minus but no plus, so a plus is cut off first.
  if (digits.front() == '+') digits.remove_prefix(1);
  // from_chars takes "inf" and "nan"; only decimal numbers are lengths here,
  // and those that are not finite are refused after.
  double v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // A decimal too large for a double reads as infinity, still a number.
    return std::numeric_limits<double>::infinity();
  }
  // Stopping before the end means trailing characters, so `4x` is no number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// "#n" with n a decimal of at least 1 that fits 64 bits ("+" allowed).
bool is_input_number(std::string_view entry) {
  // `parse` has already seen the leading `#`, so `substr(1)` is in range; a bare `#` leaves
  // nothing and is refused, as is `#0`.
  std::string_view n = entry.substr(1);
  if (!n.empty() && n.front() == '+') n.remove_prefix(1);
  if (n.empty()) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  return ec == std::errc() && end == n.data() + n.size() && v >= 1;
}

}  // namespace

std::optional<Quantum> parse_quantum(std::string_view text) {
  if (text == "now") return Quantum::now;
  if (text == "16th") return Quantum::sixteenth;
  if (text == "8th") return Quantum::eighth;
  if (text == "beat") return Quantum::beat;
  if (text == "bar") return Quantum::bar;
  return std::nullopt;
}

std::string_view text(Quantum when) {
  switch (when) {
    case Quantum::now:
      return "now";
    case Quantum::sixteenth:
      return "16th";
    case Quantum::eighth:
      return "8th";
    case Quantum::beat:
      return "beat";
    case Quantum::bar:
      return "bar";
  }
  // Reached only by a value outside the enumerators, which a cast can make.
  return "now";
}

std::expected<Swap, std::string> Swap::of(std::string_view action) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto slash = action.find('/', start);
    parts.push_back(
        action.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    // The part is stored before this test, so the last one is kept and `parts` is never empty,
    // even for an empty action. Two slashes in a row give an empty part, which is left for `parse`
    // to judge.
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.front() != "swap") return std::unexpected(fmt::format("{}: not a swap", action));
  return parse(std::vector<std::string_view>(parts.begin() + 1, parts.end()));
}

std::expected<Swap, std::string> Swap::parse(const std::vector<std::string_view>& p) {
  const std::size_t n = p.size();
  Swap swap;
  // The index of the first list entry. In `video/a/shader/x/y/next/bar` n is 7 and `rest` becomes
  // 3, so `count` is 4: entries at 3 and 4, step at 5, time at 6.
  std::size_t rest = 0;
  if (n >= 3 && p[0] == "video" && p[2] == "shader" && !p[1].empty()) {
    swap.on = Shader{std::string(p[1])};
    rest = 3;
  } else if (n >= 4 && p[0] == "video" && p[2] == "input" && !p[1].empty() && !p[3].empty()) {
    swap.on = InputSlot{std::string(p[1]), std::string(p[3])};
    rest = 4;
  } else if (n >= 5 && p[0] == "video" && p[2] == "fade" && !p[1].empty() && !p[3].empty()) {
    const auto beats = read_double(p[4]);
    // `read_double` may hand over infinity or NaN, hence the finite test; the last condition turns
    // away 0 and negatives.
    if (!beats || !std::isfinite(*beats) || !(*beats > 0))
      return std::unexpected(fmt::format("{} is no length to fade over (beats, more than 0)", quote(p[4])));
    swap.on = Fade{std::string(p[1]), std::string(p[3]), *beats};
    rest = 5;
  } else if (n >= 2 && p[0] == "mix" && p[1] == "main") {
    swap.on = MainMix{};
    rest = 2;
  } else {
    return std::unexpected(fail_usage());
  }
  const std::size_t count = n - rest;
  // With fewer than two parts left, the step or time would be read from the target's own parts.
  // The check for two entries waits until the time is read, so a bad time is reported first.
  if (count < 2) return std::unexpected(fail_usage());
  const auto when = parse_quantum(p[n - 1]);
  if (!when)
    return std::unexpected(
        fmt::format("{} is no time to swap on (now, 16th, 8th, beat or bar)", quote(p[n - 1])));
  swap.when = *when;
  if (count < 4) return std::unexpected("a swap names two or more to swap between");
  const bool main_mix = std::holds_alternative<MainMix>(swap.on);
  for (std::size_t i = rest; i < n - 2; ++i) {
    const std::string_view entry = p[i];
    if (entry.empty()) return std::unexpected(fail_usage());
    if (main_mix && entry.front() == '#' && !is_input_number(entry))
      return std::unexpected(fmt::format("{}: `#n` counts from 1", quote(entry)));
    // A step by name must lead to one index in `pick`, so an entry equal to an earlier one is
    // refused.
    for (std::size_t j = rest; j < i; ++j)
      if (p[j] == entry) return std::unexpected(fmt::format("{} is in the list twice", quote(entry)));
    swap.list.emplace_back(entry);
  }
  const std::string_view step = p[n - 2];
  // The two words win over the list: an entry called `next` cannot be chosen by name.
  if (step == "next") {
    swap.step = Next{};
  } else if (step == "prev") {
    swap.step = Prev{};
  } else if (std::find(swap.list.begin(), swap.list.end(), step) != swap.list.end()) {
    swap.step = std::string(step);
  } else {
    return std::unexpected(fmt::format("{} is not next, prev or one of the list", quote(step)));
  }
  return swap;
}

std::string Swap::text() const {
  using ovanti_base::text::number;
  std::string out = std::visit(
      [](const auto& on) -> std::string {
        using T = std::decay_t<decltype(on)>;
        if constexpr (std::is_same_v<T, Shader>)
          return fmt::format("video/{}/shader", on.mix);
        else if constexpr (std::is_same_v<T, InputSlot>)
          return fmt::format("video/{}/input/{}", on.mix, on.slot);
        else if constexpr (std::is_same_v<T, Fade>)
          return fmt::format("video/{}/fade/{}/{}", on.mix, on.slot, number(on.beats));
        else
          return "mix/main";
      },
      on);
  for (const auto& entry : list) out += "/" + entry;
  const std::string step_text = std::holds_alternative<Next>(step)   ? "next"
                                : std::holds_alternative<Prev>(step) ? "prev"
                                                                     : std::get<std::string>(step);
  // `swap::` is needed because the member `text` hides the free function of that name here.
  return out + "/" + step_text + "/" + std::string(swap::text(when));
}

std::string Swap::action() const {
  return "swap/" + text();
}

std::uint64_t Swap::pick(std::optional<std::uint64_t> now) const {
  const std::uint64_t size = list.size();
  // A `Swap` built without `parse` may have an empty list, and `% size` below would then divide by
  // zero.
  if (size == 0) return 0;
  // With three entries, presses go 0, 1, 2 and back to 0.
  if (std::holds_alternative<Next>(step)) return now ? (*now + 1) % size : 0;
  // The last entry is the answer when nothing is in force, from 0, and from an index past the
  // list: of three entries, 1 gives 0, while 0 and 7 give 2.
  if (std::holds_alternative<Prev>(step)) return now && *now > 0 && *now <= size ? *now - 1 : size - 1;
  const auto& name = std::get<std::string>(step);
  for (std::uint64_t i = 0; i < size; ++i)
    if (list[i] == name) return i;
  return 0;
}

}  // namespace zelmor_api::swap
