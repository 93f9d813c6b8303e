// A vibe tried offline against a recorded take: the take's audio through a
// private mixer on a virtual clock, `main` and `replays` captured and
// measured, and the take's control events counted against the
// destinations' filters. Nothing is opened, sent or changed, and the same
// inputs give the same answer to the bit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-mix/plan.hpp"
#include "zelmor-api/layers/tries.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::trial {

// The one channel a take holds.
inline const std::string kTakeChannel =
    zelmor_api::state::channel_id(zelmor_api::state::LOCAL_HUB, "audio");
// The virtual clock's start: host time 1000 s.
inline constexpr std::uint64_t kStartNs = 1'000'000'000'000;

// One control event of a take, as it replays, on the take's clock.
struct TakeEvent {
  std::uint64_t t_us = 0;
  std::string address;
};

// What the trial needs of a recorded take.
class Take {
 public:
  virtual ~Take() = default;
  virtual std::filesystem::path folder() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::uint16_t channels() const = 0;
  // 256 when the take gives none.
  virtual std::optional<std::uint32_t> packet_frames() const = 0;
  virtual std::uint64_t frames() const = 0;
  // 16-bit interleaved samples, or the decoder's error.
  virtual ovanti_base::Result<std::vector<std::int16_t>> audio() const = 0;
  // The recorded events as they replay.
  virtual std::vector<TakeEvent> events() const = 0;
};

// One destination, for counting what it would be sent.
struct TrialDest {
  std::string name;
  // Its filter's lines; a destination whose filter does not parse is left
  // out of the count.
  std::vector<std::string> filter;
};

struct Trial {
  std::string vibe;
  std::string routing;
  // The mix plan and monitor plan the routing's sync settings make; input
  // labels are the channel ids.
  ovanti_mix::MixPlan mix;
  ovanti_mix::MonitorPlan monitor;
  std::vector<TrialDest> dests;
  std::vector<std::string> plugin_slots;

  struct Planned {
    ovanti_mix::MixPlan mix;
    std::vector<std::string> notes;
  };
  // The plan the trial runs: `local·audio` alone, reading the take.
  Planned plan() const;
  // How many seconds to render: all of the take when none.
  ovanti_base::Result<zelmor_api::layers::VibeTry> run(const Take& take, std::optional<double> seconds) const;
};

}  // namespace zelmor::trial
