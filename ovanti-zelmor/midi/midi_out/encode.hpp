// Turning the OSC a MIDI destination receives back into MIDI: which
// addresses are MIDI at all and what they stand for, which of the forms a
// source device publishes is forwarded (one form per source, so nothing is
// played twice), the memory of the last value sent per channel and control,
// and the two encoders: MIDI 1.0 bytes and MIDI 2.0 packets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-midi/wire.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/midi/ump/translate.hpp"

namespace zelmor::midi_out {

// What a MIDI address stands for. `source` is the address after "/zelmor/"
// up to the end of the device segment (local/midi/keys,
// mesh/<hub>/midi/keys).
struct Parsed {
  enum class Kind : std::uint8_t { raw, ump, channel, none };
  Kind kind = Kind::none;
  std::string_view source;
  std::uint8_t channel = 0;    // the index, 0 to 255 (channel 1 is 0)
  std::string_view remainder;  // after the channel number and its "/"
};
Parsed parse(std::string_view address);

// A channel remainder cut in three: "note/60/pressure" → ("note", 60, "pressure").
struct Split {
  std::string_view first;
  std::optional<std::uint16_t> number;
  std::optional<std::string_view> rest;
};
Split split(std::string_view remainder);

// Which form of each source is forwarded: its raw bytes once it sent raw,
// else its packets once it sent ump, else its channel forms.
class Sources {
 public:
  bool admit(const Parsed& parsed);

 private:
  std::set<std::string, std::less<>> raw_;
  std::set<std::string, std::less<>> ump_;
};

// What a sent value belongs to.
struct Key {
  enum class Kind : std::uint8_t {
    controller,
    note,
    note_pressure,
    channel_pressure,
    pitch_bend,
    program,
    nrpn,
    rpn,
    registered_per_note,
    assignable_per_note,
    per_note_bend
  };
  Kind kind = Kind::controller;
  std::uint16_t a = 0;  // controller, note or parameter
  std::uint8_t b = 0;   // per-note controller index
  auto operator<=>(const Key&) const = default;
};

// The last value sent per (channel index, key).
class Sent {
 public:
  // True when there was no entry or a different value; stores it either way.
  bool changed(std::uint8_t channel, Key key, std::uint32_t value);
  // Whether the note sounds: its entry exists and is not 0.
  bool holds(std::uint8_t channel, std::uint8_t note) const;
  // Forgets the note's pressure, per-note controllers and per-note bend.
  void release(std::uint8_t channel, std::uint8_t note);
  // Forgets the note's per-note controllers and per-note bend.
  void reset(std::uint8_t channel, std::uint8_t note);

 private:
  // Every entry of that kind for the note, whatever its index.
  void forget(std::uint8_t channel, Key::Kind kind, std::uint8_t note);
  std::map<std::pair<std::uint8_t, Key>, std::uint32_t> values_;
};

// One channel form as the encoders read it from an address and its arguments.
struct Form;

// MIDI 1.0 bytes, one per output. `clock`: clock, start, continue, stop and
// song position pass (the output's clock is `thru`).
class Encoder {
 public:
  explicit Encoder(bool clock = false) : clock_(clock) {}
  // Appends the message's bytes; whether anything was appended.
  bool message(const ovanti_osc::types::Message& message, std::vector<std::uint8_t>& out);

 private:
  void raw(std::string_view source, const ovanti_osc::types::Message& message,
           std::vector<std::uint8_t>& out);
  void channel(const Form& form, std::vector<std::uint8_t>& out);

  bool clock_;
  Sources sources_;
  Sent sent_;
  std::map<std::string, std::uint8_t, std::less<>> running_;  // per source
  std::uint8_t port_running_ = 0;
};

// MIDI 2.0 packets, one per output.
class Encoder2 {
 public:
  explicit Encoder2(bool clock = false) : clock_(clock) {}
  // Appends the message's 32-bit words; whether anything was appended.
  bool message(const ovanti_osc::types::Message& message, std::vector<std::uint32_t>& out);

 private:
  struct Translator {
    ovanti_midi::wire::Splitter splitter;
    ump::Up up;
  };
  using Step = std::optional<std::pair<std::uint8_t, Key>>;
  void raw(std::string_view source, const ovanti_osc::types::Message& message,
           std::vector<std::uint32_t>& out);
  // `step`: the step the message before this one made, if it was one.
  void channel(const Form& form, const Step& step, std::vector<std::uint32_t>& out);

  bool clock_;
  Sources sources_;
  Sent sent_;
  std::map<std::string, Translator, std::less<>> translators_;
  Step last_step_;
};

// MIDI 1.0 bytes (never SysEx) as packets for a port that speaks MIDI 2.0:
// channel voice messages through a translator made fresh for the call,
// system messages as system packets.
void to_packets(std::span<const std::uint8_t> bytes, std::vector<std::uint32_t>& out);

}  // namespace zelmor::midi_out
