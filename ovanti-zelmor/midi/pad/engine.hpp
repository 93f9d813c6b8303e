// What one read game pad sends: its sticks, triggers and buttons as
// `/zelmor/local/pad/<pad>/…` signals, only when they change, with a press
// for each button pressed and each trigger pulled past its press level, and
// the whole state again every `refresh_ms`. `FakePad` plays the deterministic
// pad of `--fake-pad`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/midi/devices/draws.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::pad {

using ovanti_osc::types::Message;

// The controls by name, in the order a refresh sends them.
inline constexpr std::array<std::string_view, 4> kSticks{"lx", "ly", "rx", "ry"};
inline constexpr std::array<std::string_view, 2> kTriggers{"l2", "r2"};
inline constexpr std::array<std::string_view, 14> kButtons{"south", "east", "west", "north", "l1",   "r1",    "l3",
                                                           "r3",    "up",   "down", "left",  "right", "start", "select"};

// What happens to a pad: it starts or stops being read, a stick or trigger
// moves, a button is held or let go.
struct Reading {
  bool operator==(const Reading&) const = default;
};
struct Stopped {
  bool operator==(const Stopped&) const = default;
};
struct Stick {
  std::size_t index = 0;
  float value = 0;
  bool operator==(const Stick&) const = default;
};
struct Trigger {
  std::size_t index = 0;
  float value = 0;
  bool operator==(const Trigger&) const = default;
};
struct ButtonHeld {
  std::size_t index = 0;
  bool held = false;
  bool operator==(const ButtonHeld&) const = default;
};
using Notice = std::variant<Reading, Stopped, Stick, Trigger, ButtonHeld>;

class Engine {
 public:
  // The engine of the pad `name`, made at `clock_ms` of the thread's clock.
  Engine(std::string_view name, const config::PadConfig& config, std::uint64_t clock_ms);

  // The messages a notice makes, appended to `out`.
  void apply(const Notice& notice, std::vector<Message>& out);
  // At a refresh, the whole state (or "active" 0 once no longer read).
  void tick(std::uint64_t clock_ms, std::vector<Message>& out);
  std::uint32_t active() const { return active_; }

 private:
  Message message(std::string_view control, float value) const;

  std::string prefix_;
  std::array<float, 4> sticks_{};
  std::array<float, 2> triggers_{};
  std::uint64_t refresh_;
  std::uint64_t next_refresh_;
  std::uint32_t active_ = 0;
  float press_on_;
  float press_off_;
  std::array<bool, 14> buttons_{};
  std::array<bool, 2> armed_{true, true};
};

// The engines of the pads read, by the library's id.
class Pads {
 public:
  explicit Pads(config::PadConfig config) : config_(std::move(config)) {}

  // Hands a notice to the pad's engine (a reading notice makes the engine
  // first) and sends what it makes, stamped `host_ns` and with the pad's
  // name as their source. Failed sends are dropped.
  void apply(std::uint64_t id, std::string_view name, const Notice& notice, std::optional<std::uint64_t> host_ns,
             std::uint64_t clock_ms, const shared_io::Sender& sender);
  // Ticks every engine and sends what they make; false once the router is gone
  // (found by a send, or with nothing to send, by the channel itself).
  bool tick(std::uint64_t clock_ms, const shared_io::Sender& sender);

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<const std::string> name;
    Engine engine;
  };
  config::PadConfig config_;
  std::vector<Entry> engines_;
  std::vector<Message> out_;
};

// The pad `--fake-pad` plays: sticks that wander, the left trigger sweeping
// up and down, buttons pressed and let go, the same from the same seed.
class FakePad {
 public:
  explicit FakePad(std::uint64_t seed) : draws_(seed) {}
  // One step's notices (the first step's begins with a reading notice).
  std::vector<Notice> tick();

 private:
  midi::Draws draws_;
  bool first_ = true;
  std::array<float, 4> sticks_{};
  float l2_ = 0;
  float direction_ = 1;
  std::vector<std::size_t> held_;
};

}  // namespace zelmor::pad
