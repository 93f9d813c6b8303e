#include "ovanti-zelmor/beat/link/signals.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zelmor::link {

using ovanti_osc::types::Message;

std::array<Message, 4> Sample::messages() const {
  auto at = [](std::string_view last) { return std::string(kClockPrefix) + std::string(last); };
  // A phase within half a float step of 1 would round to 1, or it is 1
  // already for a beat a hair below a whole one: destinations are promised
  // a phase below 1, so it stays at the largest float below it.
  const float below_one = std::nextafter(1.0f, 0.0f);
  const float in_beat = std::min(static_cast<float>(phase), below_one);
  return {Message(at("bpm")).arg(static_cast<float>(bpm)), Message(at("beat")).arg(static_cast<float>(beat)),
          Message(at("phase")).arg(in_beat), Message(at("running")).arg(running ? 1.0f : 0.0f)};
}

Message onbeat(std::int32_t beat) { return Message(std::string(kClockPrefix) + "onbeat").arg(beat); }

ovanti_time::HostTime host_time(const ovanti_link::clock::HostClock& clock, std::int64_t micros) {
  return ovanti_time::HostTime::from_instant(clock.instant(micros));
}

std::uint64_t hub_us(const ovanti_link::clock::HostClock& clock, std::int64_t micros) {
  return ovanti_time::micros_since_epoch(host_time(clock, micros));
}

}  // namespace zelmor::link
