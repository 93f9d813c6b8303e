// The kinds of input that feed the hub (MIDI, control surfaces, game pads,
// audio, the beat clock) each run as a generator that start-up starts once:
// a generator that cannot start is said and left out, and the hub runs
// without that kind of input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-rt/locked_queue.hpp"

namespace zelmor::shared_io {

// One control signal a generator made: when it happened (none: the router
// stamps it as it takes it), the message, and where it came from (a MIDI
// device's address name, a pad's name; none for refreshes).
struct Stamped {
  std::optional<std::uint64_t> host_ns;
  ovanti_osc::types::Message message;
  std::shared_ptr<const std::string> source;
};
// The hub loop's input, one channel from every generator; each generator
// keeps its own copy of the sender. A send to a full channel is dropped; a
// send after the router is gone says `closed`.
using Sender = ovanti_rt::Sender<Stamped>;
using Receiver = ovanti_rt::Receiver<Stamped>;
inline constexpr std::size_t kSignalCapacity = 4096;
// The channel, waking the router's `wake` with every signal.
std::pair<Sender, Receiver> signal_channel(std::shared_ptr<ovanti_rt::Parker> wake);

class Generator {
 public:
  virtual ~Generator() = default;
  // The kind's short name: "midi", "surface", "pad", "audio", "link".
  virtual std::string_view name() const = 0;
  virtual ovanti_base::Result<void> start(Sender sender) = 0;
};

// Starts each generator in order with its own copy of `sender`, saying
// which started; a failure is logged and the next one starts all the same.
void start_all(const std::vector<std::shared_ptr<Generator>>& generators, const Sender& sender);

}  // namespace zelmor::shared_io
