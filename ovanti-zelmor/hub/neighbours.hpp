// What the router turn asks of subsystems that run beside it: the live
// control engine, the mix worker, the recorder and the mesh. Each is a small
// interface with the least behaviour (nothing bound, nothing armed, nothing
// recorded) until its subsystem is built and plugs its own in.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <cstdint>
#include <string>

#include "ovanti-osc/types.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::hub {

// The live control engine: actions by OSC, timed actions, action states.
class LiveEngine {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  struct ActionState {
    std::string name;
    std::uint8_t active = 0;
    std::uint8_t armed = 0;
    bool operator==(const ActionState&) const = default;
  };
  virtual ~LiveEngine() = default;
  // Runs a named action with a value; false when the name is no action.
  virtual bool osc(std::string_view action, float value, Instant at) {
    (void)action, (void)value, (void)at;
    return false;
  }
  // The earliest pending timed action.
  virtual std::optional<Instant> next_due() const { return std::nullopt; }
  virtual void tick(Instant now) { (void)now; }
  virtual void set_armed(std::optional<std::string> name, Instant now) { (void)name, (void)now; }
  virtual void set_solo(std::string_view name, bool on) { (void)name, (void)on; }
  virtual void rename_shader(std::string_view mix, std::string_view from, std::string_view to) {
    (void)mix, (void)from, (void)to;
  }
  // The bound actions' states, ordered by name.
  virtual std::vector<ActionState> states() const { return {}; }
};

// The mix worker's link: RTP targets and the counts the report reads.
// Absent while the hub runs no audio engine.
class AudioLink {
 public:
  virtual ~AudioLink() = default;
  // Hands over the RTP targets; false when its lock was busy.
  virtual bool try_targets(const std::vector<ovanti_platform::host::SockAddr>& targets) = 0;
  virtual std::uint64_t packets() const = 0;
  virtual std::uint64_t overflows() const = 0;
};

}  // namespace zelmor::hub
