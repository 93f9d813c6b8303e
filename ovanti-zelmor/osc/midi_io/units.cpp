/*
 * Builds messages byte by byte and returns each once its last data byte is in. The unfinished
 * message, running status and SysEx state outlive a call, so a message may be split over several.
 */
#include "ovanti-zelmor/osc/midi_io/units.hpp"

namespace zelmor::midi_io {

namespace {
// Data bytes after a status byte; none for a status the hub does not send.
std::size_t data_after(std::uint8_t status) {
  // 0xC0 to 0xDF carry one data byte, other channel messages two.
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;
  if (status == 0xF1 || status == 0xF3) return 1;
  if (status == 0xF2) return 2;
  return 0;
}
}  // namespace

std::vector<std::vector<std::uint8_t>> Units::feed(std::span<const std::uint8_t> bytes) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const std::uint8_t b : bytes) {
    // Real-time bytes may fall inside another message, so its state stays untouched.
    if (b >= 0xF8) {
      out.push_back({b});
      continue;
    }
    if (b == 0xF0) {
      sysex_ = true;
      running_ = 0;
      message_.clear();
      continue;
    }
    if (b == 0xF7) {
      sysex_ = false;
      message_.clear();
      continue;
    }
    if (b & 0x80) {
      sysex_ = false;
      message_.assign(1, b);
      wanted_ = data_after(b);
      running_ = b < 0xF0 ? b : 0;
      if (b == 0xF6) out.push_back(message_);
      if (wanted_ == 0) message_.clear();
      continue;
    }
    if (sysex_) continue;
    if (message_.empty()) {
      if (running_ == 0) continue;  // a stray data byte
      // Running status: 90 3C 40 3E 40 gives 90 3C 40, then 90 3E 40.
      message_.assign(1, running_);
      wanted_ = data_after(running_);
    }
    message_.push_back(b);
    if (message_.size() == wanted_ + 1) {
      out.push_back(message_);
      message_.clear();
    }
  }
  return out;
}

}  // namespace zelmor::midi_io
