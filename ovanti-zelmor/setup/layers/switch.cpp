/*
 * Turns the last Link report into the time and beat of the next musical line, or into a sentence
 * saying why the switch happens at once.
 */
#include "ovanti-zelmor/setup/layers/switch.hpp"

#include <cmath>

namespace zelmor::layers::switching {

std::variant<Landing, std::string> line_on(const std::optional<LinkReport>& report, Step step,
                                           std::uint64_t now_us, std::uint64_t lead_us) {
  if (!report) return std::string("Link has not reported: switched at once");
  if (!report->playing) return std::string("Link is not playing: switched at once");
  if (!std::isfinite(report->tempo) || !(report->tempo > 0))
    return std::string("Link has no tempo: switched at once");
  // A report stamped later than `now_us` counts as age 0 instead of wrapping.
  const std::uint64_t age = now_us > report->heard_us ? now_us - report->heard_us : 0;
  if (age > 2'000'000) return std::string("Link has not reported for over 2 s: switched at once");

  const double quantum = report->quantum > 0 ? report->quantum : 4.0;
  double unit = 1.0;
  switch (step.unit) {
    case Step::Unit::beat:
      unit = 1.0;
      break;
    case Step::Unit::bar:
      unit = quantum;
      break;
    case Step::Unit::bars:
      unit = quantum * (step.count == 0 ? 1.0 : step.count);
      break;
    case Step::Unit::beats:
      // The lower bound keeps the division by `unit` below away from zero.
      unit = step.count < 0.000001 ? 0.000001 : step.count;
      break;
  }
  const double heard_ns = static_cast<double>(report->heard_us) * 1000.0;
  double reference = static_cast<double>(now_us) * 1000.0;
  // Looks back by the lead, so a line just missed is still taken; the extra nanosecond includes
  // one exactly `lead_us` ago.
  if (lead_us != 0) reference -= static_cast<double>(lead_us) * 1000.0 + 1.0;
  if (reference < 0) reference = 0;
  const double b = report->beat + (reference - heard_ns) * report->tempo / 60'000'000'000.0;
  // Strictly after the reference: with a unit of 4, beat 3.9 gives 4 and beat 4 gives 8.
  const double line = (std::floor(b / unit) + 1.0) * unit;
  double line_ns = std::round(heard_ns + (line - report->beat) * 60'000'000'000.0 / report->tempo);
  if (line_ns < 0) line_ns = 0;
  const auto at_us = static_cast<std::uint64_t>((static_cast<std::uint64_t>(line_ns) + 500) / 1000);
  // A line already passed within the lead lands now.
  return Landing{at_us > now_us ? at_us : now_us, line};
}

}  // namespace zelmor::layers::switching
