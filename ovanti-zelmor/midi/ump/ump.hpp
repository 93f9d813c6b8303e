// Universal MIDI Packets: the packet of one to four 32-bit words and the
// messages the hub carries in them (utility, system, MIDI 1.0 and MIDI 2.0
// channel voice); SysEx, Data 128, Flex Data and stream packets decode to
// nothing.
//
// Universal MIDI Packets, their decoding and encoding, and the translation
// between MIDI 1.0 and MIDI 2.0 with the Min-Center-Max scaling of values
// (`ump`).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace zelmor::ump {

// The words a packet of message type `type` (the top nibble of word 0) takes.
std::uint8_t words_of(std::uint8_t type);

struct Ump {
  std::array<std::uint32_t, 4> words{};
  std::uint8_t count = 1;  // 1..4
  bool operator==(const Ump&) const = default;

  // The words, each most significant byte first.
  void append_bytes(std::vector<std::uint8_t>& out) const;
  // The words as they are.
  void append_words(std::vector<std::uint32_t>& out) const;
};

// The `i`-th 32-bit word of packet bytes written most significant byte
// first; `bytes` holds at least 4 (i + 1) bytes.
std::uint32_t word_at(std::span<const std::uint8_t> bytes, std::size_t i);

// Gathers a stream of words into packets, each as long as the message type
// of its first word says.
class Gather {
 public:
  // Takes the next word; the packet it completes, if any.
  std::optional<Ump> take(std::uint32_t word);

 private:
  Ump partial_;
  std::uint8_t have_ = 0;
};

struct Utility {
  enum class Kind : std::uint8_t { noop, jr_clock, jr_timestamp, delta_clock_ticks, delta_clock };
  Kind kind = Kind::noop;
  std::uint16_t value16 = 0;
  std::uint32_t value20 = 0;
  bool operator==(const Utility&) const = default;
};
struct System {
  std::uint8_t group = 0, status = 0, data1 = 0, data2 = 0;
  bool operator==(const System&) const = default;
};
struct Voice1 {
  std::uint8_t group = 0, status = 0, data1 = 0, data2 = 0;
  bool operator==(const Voice1&) const = default;
};

// MIDI 2.0 channel voice: the kind and the fields it uses. `note` is the note
// or, for the controller kinds, the controller or bank; `index` the per-note
// controller index, the attribute type or the parameter index.
struct Voice2 {
  enum class Kind : std::uint8_t {
    note_off,
    note_on,
    poly_pressure,
    registered_per_note,
    assignable_per_note,
    per_note_management,
    control_change,
    registered,
    assignable,
    relative_registered,
    relative_assignable,
    program_change,
    channel_pressure,
    pitch_bend,
    per_note_pitch_bend,
  };
  std::uint8_t group = 0;
  std::uint8_t channel = 0;
  Kind kind = Kind::note_on;
  std::uint8_t note = 0;    // byte 3: note, controller (control change), bank
  std::uint8_t index = 0;   // byte 4: attribute type, per-note index, parameter index
  std::uint32_t data = 0;   // word 1
  bool detach = false, reset = false;  // per-note management
  bool bank_valid = false;             // program change
  std::uint8_t program = 0, bank_msb = 0, bank_lsb = 0;

  // Note on/off: velocity and attribute data.
  std::uint16_t velocity() const { return static_cast<std::uint16_t>(data >> 16); }
  std::uint16_t attribute() const { return static_cast<std::uint16_t>(data & 0xFFFF); }
  bool operator==(const Voice2&) const = default;
};

using UmpMessage = std::variant<Utility, System, Voice1, Voice2>;

// Reads word 0 and, for MIDI 2.0 voice, word 1; none for what the hub does
// not carry.
std::optional<UmpMessage> decode(const Ump& packet);
std::optional<UmpMessage> decode(std::span<const std::uint32_t> words);
// One word for utility, system and MIDI 1.0 voice; two for MIDI 2.0 voice.
Ump encode(const UmpMessage& message);

}  // namespace zelmor::ump
