// MIDI input devices as the hub's signals: the table of device slots (one per
// input port, or per device a take recorded) with their address names and
// options, and per channel the state that publishes a value only when it
// changed and again at every refresh, under /zelmor/local/midi/<device>/….
// One thread owns a table: the MIDI input thread, or a replay's derivation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ovanti-midi/message.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/midi/ump/translate.hpp"
#include "ovanti-zelmor/osc/addr/addr.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::midi {

using ovanti_midi::message::MidiMessage;
using ovanti_osc::types::Message;
using Out = std::vector<Message>;

// Whether a device entry applies to a device a take recorded without its port.
bool applies_to_device(const config::DeviceOptions& options, std::string_view device);

// The MIDI 1.0 state of one channel.
class Engine {
 public:
  explicit Engine(std::string prefix) : prefix_(std::move(prefix)) {}
  void apply(const MidiMessage& message, Out& out);
  // Publishes a named value unless it holds exactly that value already.
  void set(std::string_view name, float value, Out& out);
  // Forgets the state behind one suffix, so it is neither refreshed nor
  // suppressed as a repeat.
  void forget(std::string_view suffix);
  void refresh(Out& out) const;

 private:
  std::string prefix_;
  std::map<std::uint8_t, std::uint8_t> ccs_, notes_, poly_;
  std::map<std::string, float, std::less<>> values_;
  std::optional<std::uint16_t> bend_;
  std::optional<std::uint8_t> pressure_, program_;
};

// The MIDI 2.0 state of one channel.
class Hi {
 public:
  explicit Hi(std::string prefix) : prefix_(std::move(prefix)) {}
  void apply(const ump::Voice2& message, Out& out);
  void forget(std::string_view suffix);
  // Every held value again, by name.
  void refresh(Out& out) const;

 private:
  void state(const std::string& name, bool keep, float value, Out& out);
  void drop_note(std::uint8_t note, bool held, bool last);
  std::string prefix_;
  std::map<std::string, std::uint32_t, std::less<>> last_;
  std::map<std::string, float, std::less<>> held_;
  std::set<std::uint8_t> notes_;
  std::optional<std::tuple<std::uint8_t, bool, std::uint8_t, std::uint8_t>> program_;
};

// NRPN/RPN data entry and relative encoders on one channel.
class Interp {
 public:
  // Handles a control change the options give a meaning beyond a plain
  // controller; false: it is a plain one.
  bool take(const config::DeviceOptions& options, std::uint8_t controller, std::uint8_t value, Engine& engine,
            const std::string& prefix, Out& out);

 private:
  enum class Kind : std::uint8_t { none, nrpn, rpn };
  std::map<std::pair<Kind, std::uint16_t>, std::uint16_t> current_;
  std::uint8_t nrpn_[2]{}, rpn_[2]{};
  Kind kind_ = Kind::none;
  std::uint16_t parameter_ = 0;
};

struct Chan {
  explicit Chan(std::string p) : prefix(p), engine(p), hi(p) {}
  std::string prefix;
  Engine engine;
  Hi hi;
  Interp interp;
};

// One device slot.
struct Port {
  std::string key;   // "<port>#<n>" or "<device>#take"
  std::string name;  // the address segment
  config::DeviceOptions options;
  std::map<std::uint8_t, std::unique_ptr<Chan>> channels;
  bool open = false;
  std::optional<ump::Up> up;  // only with the `ump` option
};

class Devices {
 public:
  Devices(std::vector<config::DeviceOptions> options, std::uint64_t interval_us);

  // The slot of the n-th port of that name, made closed on first sight.
  std::size_t port(std::string_view name, std::size_t ordinal);
  // The slot of a device a take recorded, made open on first sight.
  std::size_t recorded(std::string_view device, const std::optional<std::string>& port);
  // Marks open exactly the given slots; each slot that changed says so.
  void set_open(std::span<const std::size_t> open, Out& out);
  // Empties a slot's channel state and gives it a fresh translator.
  void forget(std::size_t slot);
  Message active(std::size_t slot) const;
  // One MIDI 1.0 message on channel key 0..255.
  void apply_at(std::size_t slot, std::uint8_t key, const MidiMessage& message, Out& out);
  // One MIDI 2.0 channel voice message.
  void apply2(std::size_t slot, const ump::Voice2& message, Out& out);
  // The refresh, when it is due at `now_us`.
  void poll(std::uint64_t now_us, Out& out);

  std::uint64_t next() const { return next_; }
  std::uint64_t interval() const { return interval_; }
  std::size_t size() const { return slots_.size(); }
  Port& at(std::size_t slot) { return slots_.at(slot); }
  const Port& at(std::size_t slot) const { return slots_.at(slot); }

 private:
  Chan& chan(Port& port, std::uint8_t key);
  std::vector<config::DeviceOptions> options_;
  addr::Names names_;
  std::vector<Port> slots_;
  std::uint64_t interval_;
  std::uint64_t next_;
};

// "/zelmor/local/midi/<device>/raw" and "…/ump".
std::string raw_address(std::string_view device);
std::string ump_address(std::string_view device);
// The "ump" message: one blob of the packet's words, each big-endian.
Message ump_message(std::string address, const ump::Ump& packet);

}  // namespace zelmor::midi
