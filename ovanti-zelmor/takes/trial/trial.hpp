// A vibe tried offline against a recorded take: the take's audio through a
// private mixer on a virtual clock, `main` and `replays` captured and
// measured, and the take's control events counted against the
// destinations' filters. Nothing is opened, sent or changed, and the same
// inputs give the same answer to the bit.
//
// The offline vibe trial on a take (`trial`: the take read a second at a time
// through a mixer of its own on a virtual clock, each output measured as it
// renders; the plans, destinations and plug-in slots come from the plane,
// which makes them from the routing tried).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-mix/plan.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"
#include "zelmor-api/layers/tries.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::trial {

// The one channel a take holds.
inline const std::string kTakeChannel =
    zelmor_api::state::channel_id(zelmor_api::state::LOCAL_HUB, "audio");
// The virtual clock's start: host time 1000 s.
inline constexpr std::uint64_t kStartNs = 1'000'000'000'000;

struct Trial {
  // Reported back as given.
  std::string vibe;
  std::string routing;
  // The plans the routing's sync settings make (input labels are the
  // channel ids): the mix plan as it runs, and the monitor plan of a copy
  // whose only monitor mix is `replays`, with no replays playing.
  ovanti_mix::MixPlan mix;
  ovanti_mix::MonitorPlan monitor;
  // The destinations as the routing sets them, for counting what each would
  // be sent; one whose filter does not parse is left out of the count.
  std::vector<config::DestConfig> dests;
  // The routing's plug-in slots by name: noted, never run.
  std::vector<std::string> plugin_slots;
  // What the take's recorded MIDI is derived again with.
  config::MidiConfig midi;

  struct Planned {
    ovanti_mix::MixPlan mix;
    std::vector<std::string> notes;
  };
  // The plan the trial runs: `local·audio` alone, reading the take.
  Planned plan() const;
  // How many seconds to render: all of the take when none.
  ovanti_base::Result<zelmor_api::layers::VibeTry> run(const takes::Take& take,
                                                       std::optional<double> seconds) const;
};

// Seconds to render, when given, are a finite number above 0.
ovanti_base::Result<void> check_seconds(std::optional<double> seconds);

// The take's format as the trial renders it: its record's rate (the WAV's
// when the record has none) and its audio's channel layout, each at least
// 1; its length in frames (the audio's, or its duration's without audio);
// the block it was recorded in (256 when none).
struct TakeFormat {
  std::uint32_t sample_rate = 1;
  std::uint16_t channels = 1;
  std::uint32_t block = 256;
  std::uint64_t frames = 0;
  static TakeFormat of(const takes::Take& take);
};

}  // namespace zelmor::trial
