// MIDI 1.0 and MIDI 2.0, both ways, and the hub's 0..1 values in MIDI
// values of every width. Scaling up follows MIDI 2.0's Min-Center-Max rule
// and scaling down is a plain shift, so a 7- or 14-bit value that goes up and
// back down comes out unchanged; the centre is exactly 0.5 and the maximum
// exactly 1.0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-zelmor/midi/ump/ump.hpp"

namespace zelmor::ump {

// `v` of `n` bits widened to `m` bits (n < m ≤ 32).
std::uint32_t scale_up(std::uint32_t v, unsigned n, unsigned m);

// A 32- or 16-bit MIDI value as 0..1 (centre 0.5, maximum 1.0), and a
// 32-bit one as -1..1.
float unit32(std::uint32_t u);
float unit16(std::uint16_t u);
float bipolar(std::uint32_t u);

// 0..1 (clamped, NaN as 0) as an unsigned value of `bits` bits, and back.
std::uint32_t from_unit(unsigned bits, float x);
double to_unit(unsigned bits, std::uint64_t v);
// A hub value for a wide field: the upscaled narrow value when `x` came from
// one, else the full resolution of the wide field.
std::uint32_t wide_of(unsigned narrow, unsigned wide, float x);
std::uint32_t wide_of_bipolar(unsigned narrow, unsigned wide, float x);

// MIDI 1.0 messages of one stream up to MIDI 2.0 channel voice, keeping each
// channel's bank, parameter selection and data entry.
class Up {
 public:
  explicit Up(std::uint8_t group = 0) : group_(group & 0x0F) {}

  // One complete message as the splitter gives it; `sink(UmpMessage)` is
  // called once or not at all.
  template <typename Sink>
  void message(std::span<const std::uint8_t> bytes, Sink&& sink) {
    if (auto m = translate(bytes)) sink(*m);
  }
  std::optional<UmpMessage> translate(std::span<const std::uint8_t> bytes);
  // The control-change step alone.
  std::optional<Voice2> cc(std::uint8_t channel, std::uint8_t controller, std::uint8_t value);

 private:
  enum class Selected : std::uint8_t { none, rpn, nrpn };
  struct ChannelState {
    std::optional<std::uint8_t> data_msb, bank_msb, bank_lsb;
    Selected selected = Selected::none;
    std::uint8_t number_msb = 0, number_lsb = 0;
    std::array<std::uint8_t, 2> rpn{}, nrpn{};
  };
  std::uint8_t group_;
  std::array<ChannelState, 16> channels_{};
};

// The MIDI 1.0 bytes of a decoded packet (0 to 12), appended.
void down(const UmpMessage& message, std::vector<std::uint8_t>& out);

}  // namespace zelmor::ump
