// The audio and note ports of a CLAP plug-in, read at activation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "halvo-host/clap/plugin.hpp"

namespace halvo_host::clap::ports {

struct IoLayout {
  std::vector<std::uint16_t> inputs;       // channel count of each audio input port
  std::vector<std::uint16_t> outputs;      // and of each output port
  std::optional<std::uint16_t> note_port;  // first input note port speaking CLAP or MIDI
  bool note_port_midi_only = false;

  static IoLayout query(const ClapPlugin& plugin);
  bool operator==(const IoLayout&) const = default;
};

}  // namespace halvo_host::clap::ports
