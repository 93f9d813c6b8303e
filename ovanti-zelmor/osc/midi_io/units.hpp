// MIDI 1.0 bytes cut into the units a port sends: every complete message,
// system real-time bytes included, each on its own. Stray data bytes,
// interrupted messages and SysEx are not sent on this path.
// (To be replaced by the splitter of the MIDI message library when it lands.)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zelmor::midi_io {

class Units {
 public:
  // The complete messages that `bytes` finish, in order.
  std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes);

 private:
  std::vector<std::uint8_t> message_;
  std::uint8_t running_ = 0;
  std::size_t wanted_ = 0;
  bool sysex_ = false;
};

}  // namespace zelmor::midi_io
