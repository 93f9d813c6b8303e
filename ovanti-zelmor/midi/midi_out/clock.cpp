#include "ovanti-zelmor/midi/midi_out/clock.hpp"

#include <string_view>
#include <thread>

#include "ovanti-rt/realtime.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::midi_out {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view clock_target = "zelmor_hub::midi_out";
constexpr std::chrono::nanoseconds kPoll = 50ms;

}  // namespace

ovanti_link_midi::Source link_timeline() {
  return []() -> std::optional<ovanti_link_midi::Snapshot> {
    const std::optional<link::Now> now = link::now_cell().read();
    if (!now) return std::nullopt;
    return ovanti_link_midi::Snapshot{
        ovanti_link::clock::HostClock(now->origin),
        now->record.timeline,
        now->record.offset,
        link::playing(now->record),
        now->record.status == ovanti_link::session::Status::Joined,
    };
  };
}

void run_clock(ovanti_link_midi::Sink& port, ovanti_link_midi::Source source, double quantum,
               const std::atomic<bool>& stop) {
  run_clock(port, source, quantum, stop,
            ClockTime{[](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
                      &ovanti_link_midi::real_time});
}

void run_clock(ovanti_link_midi::Sink& port, const ovanti_link_midi::Source& source, double quantum,
               const std::atomic<bool>& stop, const ClockTime& time) {
  if (!ovanti_rt::realtime()) logger::debug(clock_target, "midi clock: no real-time priority");
  std::optional<ovanti_link_midi::Snapshot> first;
  while (!stop.load(std::memory_order_acquire) && !(first = source())) time.poll_wait(kPoll);
  if (!first) return;
  ovanti_link_midi::State state;
  state.quantum = quantum;
  ovanti_link_midi::run(source, time.loop(first->clock), state, port, stop);
}

}  // namespace zelmor::midi_out
