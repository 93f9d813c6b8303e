#include "ovanti-zelmor/midi/midi_out/encode.hpp"

namespace zelmor::midi_out {

Parsed parse(std::string_view address) {
  (void)address;
  return {};
}

Split split(std::string_view remainder) {
  (void)remainder;
  return {};
}

bool Sources::admit(const Parsed& parsed) {
  (void)parsed;
  return false;
}

bool Sent::changed(std::uint8_t channel, Key key, std::uint32_t value) {
  auto [it, fresh] = values_.try_emplace({channel, key}, value);
  if (fresh) return true;
  const bool differs = it->second != value;
  it->second = value;
  return differs;
}

bool Sent::holds(std::uint8_t channel, std::uint8_t note) const {
  auto it = values_.find({channel, Key{Key::Kind::note, note, 0}});
  return it != values_.end() && it->second != 0;
}

void Sent::release(std::uint8_t channel, std::uint8_t note) { (void)channel, (void)note; }
void Sent::reset(std::uint8_t channel, std::uint8_t note) { (void)channel, (void)note; }

bool Encoder::message(const ovanti_osc::types::Message& message, std::vector<std::uint8_t>& out) {
  (void)message, (void)out;
  return false;
}

bool Encoder2::message(const ovanti_osc::types::Message& message, std::vector<std::uint32_t>& out) {
  (void)message, (void)out;
  return false;
}

void to_packets(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out) { (void)bytes, (void)out; }

}  // namespace zelmor::midi_out
