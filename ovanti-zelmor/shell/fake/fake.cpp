/*
 * Produces the message stream of a pretend device, so that a receiver has something to react to
 * without hardware. Each tick advances a clock, works out a pose from the pattern, fills a table
 * of signals and sends the whole table under /zelmor/<name>/. The clock, the tick count and the
 * next press time carry over between calls, so the output depends on the steps taken so far.
 */
#include "ovanti-zelmor/shell/fake/fake.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor::fake {

using ovanti_osc::types::Message;

// Matches lower case exactly. The capitalised words from name() are for display and are not
// accepted back.
std::expected<Pattern, std::string> parse_pattern(std::string_view text) {
  if (text == "sweep") return Pattern::Sweep;
  if (text == "circle") return Pattern::Circle;
  if (text == "still") return Pattern::Still;
  return std::unexpected(fmt::format("unknown pattern {} (sweep|circle|still)", ovanti_base::text::quoted(text)));
}

std::string_view name(Pattern pattern) {
  switch (pattern) {
    case Pattern::Sweep: return "Sweep";
    case Pattern::Circle: return "Circle";
    case Pattern::Still: return "Still";
  }
  // Reached only by a value outside the enumerators.
  return "Sweep";
}

namespace {

// Each entry must also be in the table built by tick(), which looks it up by this exact text. The
// length must match the 16 in sweep_index().
constexpr std::array<std::string_view, 16> sweep_order{
    "head/n/yaw",         "head/n/pitch",      "head/n/roll",       "head/n/height",
    "head/n/x",           "head/n/z",          "head/n/speed",      "head/n/turn",
    "controller/trigger", "controller/grip",   "controller/n/side", "controller/n/height",
    "controller/n/reach", "controller/n/speed", "controller/n/roll", "controller/n/pitch"};

// A signal holds for 2 units of time: t = 5 gives 2.5, so index 2, head/n/roll. The order repeats
// after 32. Negative times map to 0 because converting them to unsigned would be undefined.
std::size_t sweep_index(double t) {
  double half = t * 0.5;
  auto k = half <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(half);
  return static_cast<std::size_t>(k % 16);
}

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

}  // namespace

FakeDevice::FakeDevice(std::string_view name, Pattern pattern)
    : prefix_(fmt::format("/zelmor/{}/", name)), pattern_(pattern) {}

// Depends on the clock alone, so it names a signal under the other patterns too.
std::string_view FakeDevice::swept() const { return sweep_order[sweep_index(t_)]; }

std::vector<Message> FakeDevice::tick(double step) {
  t_ += step;
  ticks_ += 1;
  const double pi = std::numbers::pi;
  float s = 0, c = 0, yaw = 0, omega = 0, turn_rate = 0, wobble = 0;
  if (pattern_ == Pattern::Circle) {
    // An eighth of a turn per unit of time, hence the 45 degrees and pi / 4 below.
    double a = 2 * pi * t_ * 0.125;
    s = static_cast<float>(std::sin(a));
    c = static_cast<float>(std::cos(a));
    float degrees = static_cast<float>(a * 57.29577951308232);
    yaw = std::fmod(degrees, 360.0f);
    // Wraps yaw into the range above -180 up to 180: 225 becomes -135.
    if (yaw > 180.0f) yaw -= 360.0f;
    if (!(yaw > -180.0f)) yaw += 360.0f;
    omega = static_cast<float>(pi / 4);
    turn_rate = 45.0f;
    wobble = static_cast<float>(0.2 * std::sin(2 * pi * t_ * 0.5));
  }
  // A turn about the y axis has the quaternion (0, sin(half), 0, cos(half)).
  float half = yaw * static_cast<float>(pi) / 180.0f * 0.5f;
  float qs = std::sin(half), qc = std::cos(half);
  std::vector<std::pair<std::string_view, float>> table{
      {"head/pos/x", s},
      {"head/pos/y", 1.6f},
      {"head/pos/z", c},
      {"head/quat/x", 0},
      {"head/quat/y", qs},
      {"head/quat/z", 0},
      {"head/quat/w", qc},
      {"head/yaw", yaw},
      {"head/pitch", 0},
      {"head/roll", 0},
      {"head/n/yaw", clamp01((yaw + 90) / 180)},
      {"head/n/pitch", 0.5f},
      {"head/n/roll", 0.5f},
      {"head/n/height", 0.5f},
      {"head/n/x", clamp01((1.5f + s) / 3)},
      {"head/n/z", clamp01((1.5f + c) / 3)},
      {"head/n/speed", std::min(1.0f, omega / 1.5f)},
      {"head/n/turn", std::min(1.0f, turn_rate / 180)},
      {"controller/active", 1},
      {"controller/pos/x", s + 0.3f},
      {"controller/pos/y", 1},
      {"controller/pos/z", c + wobble},
      {"controller/quat/x", 0},
      {"controller/quat/y", qs},
      {"controller/quat/z", 0},
      {"controller/quat/w", qc},
      {"controller/trigger", 0},
      {"controller/grip", 0},
      {"controller/stick/x", 0},
      {"controller/stick/y", 0},
      {"controller/stick/click", 0},
      {"controller/n/side", 0.6875f},
      {"controller/n/height", 0.249999955f},
      {"controller/n/reach", 0.285714328f},
      {"controller/n/speed", std::min(1.0f, (std::abs(wobble) * 3) / 3)},
      {"controller/n/roll", 0.5f},
      {"controller/n/pitch", 0.5f},
      {"controller/a", 0},
      {"controller/b", 0},
  };
  if (pattern_ == Pattern::Sweep) {
    std::string_view target = sweep_order[sweep_index(t_)];
    auto entry = std::ranges::find(table, target, &std::pair<std::string_view, float>::first);
    // A triangle wave: 0 at t = 0, 0.5 at 0.5, 1 at 1 and back to 0 at 2, just as the next signal
    // takes over.
    entry->second = static_cast<float>(1 - std::abs(std::fmod(t_, 2.0) - 1));
  }
  std::vector<Message> out;
  out.reserve(table.size() + 2);
  for (const auto& [signal, value] : table) out.push_back(Message(prefix_ + std::string(signal), {value}));
  out.push_back(Message(prefix_ + "seq", {static_cast<std::int32_t>(ticks_)}));
  if (t_ >= next_press_) {
    out.push_back(Message(prefix_ + "controller/a/press", {1.0f}));
    // Adding to the due time, not to the clock, keeps presses from drifting. At most one is sent
    // per tick.
    next_press_ += 2.0;
  }
  return out;
}

}  // namespace zelmor::fake
