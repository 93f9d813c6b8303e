// The kinds of input that feed the hub (MIDI, control surfaces, game pads,
// audio, the beat clock) each run as a generator that start-up starts once:
// a generator that cannot start is said and left out, and the hub runs
// without that kind of input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-osc/types.hpp"

namespace zelmor::shared_io {

// One control signal a generator made, with the host time it was stamped at.
struct Stamped {
  std::uint64_t host_ns = 0;
  ovanti_osc::types::Message message;
};
// The hub loop's input; each generator keeps its own copy.
using Sender = std::function<void(Stamped)>;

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
