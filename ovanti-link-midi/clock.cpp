#include "ovanti-link-midi/clock.hpp"

namespace ovanti_midi_clock {

std::optional<std::chrono::nanoseconds> pace(std::chrono::nanoseconds wait) {
  (void)wait;
  return std::nullopt;
}

}  // namespace ovanti_midi_clock

namespace ovanti_link_midi {

Time real_time(const ovanti_link::clock::HostClock& clock) {
  return Time{[clock] { return clock.now(); }, [](std::chrono::nanoseconds) {}, [] {}};
}

void run(const Source& source, const Time& time, State& state, Sink& sink, const std::atomic<bool>& stop) {
  (void)source, (void)time, (void)state, (void)sink, (void)stop;
}

}  // namespace ovanti_link_midi
