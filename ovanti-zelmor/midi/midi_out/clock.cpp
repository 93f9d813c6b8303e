#include "ovanti-zelmor/midi/midi_out/clock.hpp"

namespace zelmor::midi_out {

ovanti_link_midi::Source link_timeline() {
  return [] { return std::optional<ovanti_link_midi::Snapshot>(); };
}

void run_clock(ovanti_link_midi::Sink& port, ovanti_link_midi::Source source, double quantum,
               const std::atomic<bool>& stop) {
  (void)port, (void)source, (void)quantum, (void)stop;
}

}  // namespace zelmor::midi_out
