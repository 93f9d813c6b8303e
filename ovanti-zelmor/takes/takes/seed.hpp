// The controller state a take starts with: per MIDI device the latest
// message of every piece of state (controllers, held notes, programs,
// pressure, bend, RPN and NRPN parameters), handed out when a take starts so
// that its replay begins from the state in force when recording began.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/takes/takes/recorder.hpp"

namespace zelmor::takes::seed {

// What seeds need of the MIDI layer: a MIDI 1.0 byte-stream splitter
// (running status, real-time bytes, SysEx) that keeps its state between
// calls, and the decoding of one Universal MIDI Packet.
class Splitter {
 public:
  virtual ~Splitter() = default;
  // Appends each complete message, status byte first.
  virtual void feed(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& out) = 0;
};

// A MIDI 1.0 channel voice packet (message type 2).
struct Midi1 {
  std::uint8_t group = 0;
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
};
// A MIDI 2.0 channel voice packet (message type 4).
struct Midi2 {
  enum class Op : std::uint8_t {
    note_off,
    note_on,
    poly_pressure,
    registered_per_note,
    assignable_per_note,
    registered_controller,
    assignable_controller,
    relative_registered,
    relative_assignable,
    per_note_bend,
    control_change,
    program_change,
    channel_pressure,
    pitch_bend,
    per_note_management,
  };
  std::uint8_t group = 0;
  std::uint8_t channel = 0;
  Op op = Op::note_on;
  std::uint8_t note = 0;   // note, or controller index for a controller message
  std::uint8_t index = 0;  // per-note controller index
  std::uint8_t bank = 0;
};
using Packet = std::variant<std::monostate, Midi1, Midi2>;

class Wire {
 public:
  virtual ~Wire() = default;
  virtual std::unique_ptr<Splitter> splitter() const = 0;
  // One packet of whole words; anything but channel voice gives nothing.
  virtual Packet decode(std::span<const std::uint32_t> words) const = 0;
};

// The number of words a packet of message type `type` (0..15) takes.
std::size_t packet_words(std::uint8_t type);

}  // namespace zelmor::takes::seed

namespace zelmor::takes {

class Seeds {
 public:
  explicit Seeds(std::shared_ptr<const seed::Wire> wire);

  // Follows one MIDI unit ("/zelmor/local/midi/<device>/raw" or "/ump" with a
  // blob); whether the hub records it in the current take.
  bool unit(std::string_view device, bool ump, const ovanti_osc::types::Message& message, const Origin& origin);
  // The messages that re-create the kept state, parameters first, each after
  // its selection; then all other state in the order it was last set.
  std::vector<std::pair<Origin, ovanti_osc::types::Message>> seed() const;

 private:
  // kind, group, channel, index, extra
  using Key = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t>;
  struct Kept {
    std::uint64_t sequence = 0;
    bool ump = false;
    std::vector<std::uint8_t> bytes;
  };
  struct Selection {
    bool ump = false;
    std::vector<std::uint8_t> bytes;
  };
  struct Device {
    Origin origin;
    std::unique_ptr<seed::Splitter> splitter;
    std::map<Key, Kept> latest;
    std::map<Key, std::vector<Selection>> selections;
    bool has_midi1 = false;

    void set(const Key& key, std::uint64_t sequence, bool ump, std::span<const std::uint8_t> bytes);
    void midi1(std::span<const std::uint8_t> message, std::uint8_t group, std::uint64_t sequence, bool ump,
               std::span<const std::uint8_t> keep);
    void data(std::uint8_t group, std::uint8_t channel, std::uint8_t extra, std::uint64_t sequence, bool ump,
              std::span<const std::uint8_t> keep);
    void forget_note(std::uint8_t first_kind, std::uint8_t last_kind, std::uint8_t group, std::uint8_t channel,
                     std::uint8_t note);
  };

  std::shared_ptr<const seed::Wire> wire_;
  std::map<std::string, Device, std::less<>> devices_;
  std::uint64_t sequence_ = 0;
};

}  // namespace zelmor::takes
