// The MIDI clock's timing on the real host clock: the clock loop, as a
// destination's clock thread runs it, follows a joined, playing 120 BPM
// timeline for 10 s into a tick queue that stamps every
// Timing Clock with the host time it was pushed. Prints how far the stamps
// fall from the ideal grid of 24 pulses a beat (median, 99th percentile and
// worst, in µs; target: 99th percentile under 1 ms).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "ovanti-link-midi/clock.hpp"
#include "ovanti-rt/realtime.hpp"

using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

// Keeps the push instant of every Timing Clock; never allocates while the
// clock runs.
class Stamps : public ovanti_link_midi::Sink {
 public:
  explicit Stamps(std::size_t room) { at_.reserve(room); }
  bool push(const ovanti_link_midi::Tick& tick) override {
    if (tick.status == 0xF8 && at_.size() < at_.capacity()) at_.push_back(Steady::now());
    return true;
  }
  void flush() override {}
  const std::vector<Steady::time_point>& at() const { return at_; }

 private:
  std::vector<Steady::time_point> at_;
};

double percentile(const std::vector<double>& sorted, double p) {
  const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
  return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

int main() {
  constexpr int seconds = 10;

  // Beat 0, a bar line, 200 ms from now; session time is host time.
  const ovanti_link::clock::HostClock clock;
  const std::int64_t first_bar = clock.now() + 200'000;
  const ovanti_link_midi::Snapshot state{clock, ovanti_link::timeline::Timeline::at(120.0, 0.0, first_bar), 0,
                                         true, true};
  const ovanti_link_midi::Source source = [state] { return std::optional(state); };
  const double micros_per_beat = static_cast<double>(state.timeline.micros_per_beat);

  Stamps stamps(static_cast<std::size_t>(seconds) * 64 + 64);
  std::atomic<bool> stop{false};
  std::atomic<bool> granted{false};
  std::thread thread([&] {
    granted = ovanti_rt::realtime();
    ovanti_link_midi::State clock_state;
    ovanti_link_midi::run(source, ovanti_link_midi::real_time(clock), clock_state, stamps, stop);
  });
  std::this_thread::sleep_until(clock.instant(first_bar) + std::chrono::seconds(seconds));
  stop = true;
  thread.join();

  // The k-th pulse belongs at beat k/24 after the first bar.
  std::vector<double> error;
  for (std::size_t k = 0; k < stamps.at().size(); ++k) {
    const double at = std::chrono::duration<double, std::micro>(stamps.at()[k] - clock.anchor()).count();
    const double ideal = static_cast<double>(first_bar) + static_cast<double>(k) / 24.0 * micros_per_beat;
    error.push_back(std::abs(at - ideal));
  }
  if (error.empty()) {
    std::fprintf(stderr, "bench-midi_clock: no Timing Clock was sent\n");
    return 1;
  }
  std::sort(error.begin(), error.end());
  const double p99 = percentile(error, 0.99);
  std::printf(
      "midi clock at 120 BPM over %d s, %zu Timing Clocks (real-time priority %s): error against the ideal "
      "grid "
      "median %.1f µs, p99 %.1f µs, worst %.1f µs\n",
      seconds, error.size(), granted ? "granted" : "refused", percentile(error, 0.5), p99, error.back());
  std::printf("target: p99 under 1000 µs: %s (ratio of p99 to target %.3f)\n",
              p99 < 1000.0 ? "met" : "MISSED", p99 / 1000.0);
  return 0;
}
