// The machine's MIDI ports as the hub sees them: ports with names and ids
// that a replugged device does not keep, inputs whose callback gets the host
// time and the bytes on the layer's own thread, outputs to other programs'
// ports, sources of the hub's own that other programs read, and news when
// the ports change.
//
// Two layers stand behind this interface: `SimulatedMidi` (a port table that
// tests drive) and PipeWire's MIDI (`pipewire_midi`). The rest of the hub
// sees only this.
//
// Ports with names and ids a replugged device does not keep, inputs whose
// callback gets the host time and the bytes on the layer's thread, outputs,
// sources of the hub's own, port news; a simulated port table for tests
// (`SimulatedMidi`) and PipeWire's MIDI for real (`pipewire_midi`: the graph's
// raw-MIDI ports, read and written through ports of one filter node of the
// hub's own, "ovanti-zelmor", which are never offered back to the hub; on the
// `platform/pipewire` connection; the node's cycle takes no lock a sender
// holds and allocates nothing: packets cross it in pieces through wait-free
// rings, and an input's bytes reach its callback on the loop thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovanti_platform::midi {

using Bytes = std::span<const std::uint8_t>;

// Why an operation failed: `NoClient` when the layer itself could not be
// reached, `Refused` when it was and said no.
struct Failure {
  enum class Kind { NoClient, Refused };
  Kind kind = Kind::Refused;
  std::string text;
  bool operator==(const Failure&) const = default;
};
// A refusal, as the value of a failed Result.
inline std::unexpected<Failure> refused(std::string text) {
  return std::unexpected(Failure{Failure::Kind::Refused, std::move(text)});
}
template <typename T>
using Result = std::expected<T, Failure>;

struct Port {
  // None when the layer cannot read it.
  std::optional<std::string> name;
  // Unique while the port lives; a port that goes and comes back has a new one.
  std::string id;
  bool operator==(const Port&) const = default;
};

// Called on the layer's thread with the host time (nanoseconds of the
// monotonic clock) at which the bytes arrived. It must never block.
using Receive = std::function<void(std::uint64_t host_ns, Bytes bytes)>;

// An open input; releasing it closes the connection.
class Input {
 public:
  virtual ~Input() = default;
};

// An open output: a connection to another program's port, or a source of the
// hub's own; releasing it closes the connection or removes the source.
class Output {
 public:
  virtual ~Output() = default;
  // Sends one packet as it is.
  virtual Result<void> send(Bytes packet) = 0;
  // Waits at most `within` for what was sent to leave the process; whether
  // it has. A layer that sends at once has nothing to wait for.
  virtual bool flush(std::chrono::milliseconds within) {
    (void)within;
    return true;
  }
  // How many times the connection has been made: an output that follows
  // another program's port by name counts each time that port comes back.
  virtual std::uint64_t connections() const { return 1; }
};

// A subscription to the port news; releasing it ends it.
class Watch {
 public:
  virtual ~Watch() = default;
};

class System {
 public:
  virtual ~System() = default;
  virtual std::string_view kind() const = 0;
  // The ports other programs send from (what the hub reads), in the layer's order.
  virtual Result<std::vector<Port>> sources() = 0;
  // The ports other programs read (what the hub writes to), in the layer's order.
  virtual Result<std::vector<Port>> destinations() = 0;
  // Reads the source `port` under the connection name `name`.
  virtual Result<std::unique_ptr<Input>> open_input(const Port& port, std::string_view name, Receive receive) = 0;
  virtual Result<std::unique_ptr<Output>> open_output(const Port& port, std::string_view name) = 0;
  // A source of the hub's own named `name`, which other programs see and read.
  virtual Result<std::unique_ptr<Output>> create_virtual(std::string_view name) = 0;
  // Calls `changed` on the layer's thread each time a port comes, goes or is
  // renamed; a failure when the layer tells nothing.
  virtual Result<std::unique_ptr<Watch>> watch(std::function<void()> changed) = 0;
};

// PipeWire's MIDI ports (the graph's ports whose format is raw MIDI), through
// a connection of this process made on first use and again after a failure.
std::shared_ptr<System> pipewire_midi();

}  // namespace ovanti_platform::midi
