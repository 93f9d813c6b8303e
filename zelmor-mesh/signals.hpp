// Control signals (OSC messages) between hubs. A sender keeps one `Outbox`
// per stream and peer: the latest message of every state signal and a queue
// of events, packed by `flush` into units of one datagram each and paced by
// a byte budget, spacing a state's changes wider while the budget runs
// short. A receiver keeps one `Inbox` per peer stream: it drops repeats and
// stale or over-budget entries and hands on every fresh signal. The wants
// list tells a peer which of its signals this hub wants.
//
// Nothing here reports an error: every refusal or drop is a counter the
// mesh service reads for its status. All of it runs on the mesh thread.
//
// Control-signal streams. `Outbox` (one per stream and peer: events queued for
// three flushes, the latest message of up to 4096 state addresses, a 4000
// bytes/s budget capped at 1000, spacing levels 0 to 5 raised every 50 ms over
// budget and lowered every 250 ms full, a refresh of every state each 500 ms)
// packs units through `Units` (26-byte head, 15-byte entries, at most 255 a
// unit, one datagram each); `Inbox` (one per peer stream) takes a unit: sender
// restarts, a 1024-bit event window, the newest state number per address,
// state and event budgets, and counters for every drop, including an entry
// whose beat is not a finite number. `wants`/`decode_wants` are the kind 9
// message that `read_control` and the session use. The fuzz target
// `mesh-signals` replays units through an inbox twice and wants lists through
// their writer; `bench-signals` times a flush of 256 and 1000 changed states
// and an inbox's receive, and runs states and events at rising rates across
// one link of two wires on the in-memory transport (clean and 5% lost;
// `wire_pair.hpp` of the mesh service's tests links the two): delivered a
// second, sent past the budget, events missing; `bench-opus` the sender's
// 128-frame blocks and 5 ms units encoded, decoded and concealed as shares of
// the audio's own time, the codec's added latency, and a reorder window's push
// and flush. Running hubs use the session over their transports; the memory
// transport is for tests.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-mesh/session_wire.hpp"

namespace zelmor_mesh::signals {

// Bit 0 event, bit 1 state, bit 2 refresh.
enum Kind : std::uint8_t {
  kEvent = 1,
  kState = 2,
  kEventState = 3,
  kRefresh = 6,
};

inline constexpr std::size_t kMaxMessage = 65'535;
inline constexpr std::size_t kMaxStates = 4096;
inline constexpr std::size_t kUnitHead = 26;
inline constexpr std::size_t kEntryHead = 15;
inline constexpr std::size_t kWindowBits = 1024;
inline constexpr std::uint8_t kTries = 3;
inline constexpr std::uint8_t kTopLevel = 5;
inline constexpr std::uint8_t kRefreshFlag = 8;
inline constexpr double kBudgetRate = 4000;
inline constexpr double kBudgetCap = 1000;
inline constexpr std::uint64_t kRefreshNs = 500'000'000;
inline constexpr std::uint64_t kRaiseNs = 50'000'000;
inline constexpr std::uint64_t kLowerNs = 250'000'000;

// The address of an OSC message: the bytes before its first zero byte, when
// they are valid UTF-8, not empty and begin with "/"; none otherwise (a
// message with no zero byte has no address).
std::optional<std::string_view> address_of(std::span<const std::uint8_t> message);

// The least time between two sends of one state's changes at a level below
// the top one.
std::uint64_t spacing(std::uint8_t level);

using UnitSink = std::function<void(std::span<const std::uint8_t> unit)>;

// The unit builder of one flush: entries go into the buffer back to back and
// each unit that would overflow the capacity, or has 255 entries, is
// finished and handed to the sink first.
class Units {
 public:
  Units(std::vector<std::uint8_t>& buffer, std::uint16_t stream, std::uint32_t& unit_number,
        std::int64_t mesh, std::size_t capacity, const UnitSink& sink);
  // The sink is held by reference: it must outlive the builder.
  Units(std::vector<std::uint8_t>&, std::uint16_t, std::uint32_t&, std::int64_t, std::size_t,
        UnitSink&&) = delete;
  // False when the message could never fit a unit of this capacity.
  bool add(std::uint32_t sequence, std::uint8_t kind, std::span<const std::uint8_t> message, double beat);
  void finish();
  std::size_t units() const { return units_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t>& buffer_;
  std::uint32_t& unit_number_;
  const UnitSink& sink_;
  std::int64_t mesh_;
  std::size_t capacity_;
  std::size_t units_ = 0;
  std::size_t bytes_ = 0;
  double beat_ = 0;
  std::uint16_t stream_;
  std::uint8_t entries_ = 0;
  bool refresh_ = false;
};

// One entry for `Outbox::set`: a view of the message, valid for the call.
struct Entry {
  std::span<const std::uint8_t> message;
  double beat = 0;
  std::uint32_t sequence = 0;
  std::uint8_t kind = kState;
};

struct OutboxCounters {
  std::uint64_t units = 0;
  std::uint64_t bytes = 0;
  std::uint64_t events = 0;
  std::uint64_t updates = 0;
  // State updates that replaced one still pending.
  std::uint64_t replaced = 0;
  std::uint64_t over_budget = 0;
  // Bad messages, messages too big for a unit, and states past a full map.
  std::uint64_t refused = 0;
  bool operator==(const OutboxCounters&) const = default;
};

struct Flushed {
  std::size_t units = 0;
  double budget = 0;
  bool operator==(const Flushed&) const = default;
};

class Outbox {
 public:
  struct Event {
    std::vector<std::uint8_t> message;
    double beat = 0;
    std::uint32_t sequence = 0;
    std::uint8_t kind = kEvent;
    std::uint8_t tries = kTries;
  };
  struct State {
    // Host time of the last send; none while never sent.
    std::optional<std::uint64_t> sent;
    std::vector<std::uint8_t> message;
    double beat = 0;
    std::uint32_t sequence = 0;
    std::uint8_t kind = kState;
    bool pending = false;
  };

  explicit Outbox(std::uint16_t stream) : stream_(stream) {}

  // The latest message of a state signal, to be sent as a change. True when
  // taken.
  bool state(std::span<const std::uint8_t> message, double beat);
  // An event, sent in three flushes in a row; with `also_state` the
  // address's state becomes the event's message too. True when queued.
  bool event(std::span<const std::uint8_t> message, bool also_state, double beat);
  // Puts a message into the state map; the address must be well formed.
  // False when the map is full.
  bool set(const Entry& entry, bool pending);
  // Packs what is due into units of at most `capacity` bytes, each handed to
  // the sink; the units sent and the budget left.
  Flushed flush(std::uint64_t now, std::int64_t mesh, std::size_t capacity, const UnitSink& sink,
                double beat);

  const OutboxCounters& counters() const { return counters_; }
  std::uint8_t level() const { return level_; }
  double budget() const { return budget_; }
  std::uint16_t stream() const { return stream_; }
  std::size_t queued() const { return events_.size(); }
  const std::map<std::string, State, std::less<>>& states() const { return states_; }

 private:
  std::uint32_t next_sequence() { return ++sequence_; }

  std::optional<std::uint64_t> last_refresh_;
  std::optional<std::uint64_t> last_flush_;
  std::deque<Event> events_;
  std::vector<std::uint8_t> buffer_;
  std::map<std::string, State, std::less<>> states_;
  double budget_ = kBudgetCap;
  std::uint8_t level_ = 0;
  std::uint64_t last_level_change_ = 0;
  OutboxCounters counters_;
  std::uint32_t sequence_ = 0;
  std::uint32_t unit_number_ = 0;
  std::uint16_t stream_;
};

struct InboxCounters {
  std::uint64_t units = 0;
  // Unit lengths with their 24 header bytes.
  std::uint64_t bytes = 0;
  std::uint64_t delivered = 0;
  std::uint64_t repeated = 0;
  std::uint64_t stale = 0;
  std::uint64_t too_old = 0;
  std::uint64_t state_budget = 0;
  std::uint64_t event_budget = 0;
  std::uint64_t malformed = 0;
  std::uint64_t restarts = 0;
  bool operator==(const InboxCounters&) const = default;
};

// One delivered signal; the views are valid only during the sink's call.
struct Signal {
  std::string_view address;
  std::span<const std::uint8_t> message;
  double beat = 0;
  std::uint32_t sequence = 0;
  std::uint8_t kind = 0;
};

using SignalSink = std::function<void(const Signal& signal)>;

inline constexpr double kStateBudgetCap = 4000;
inline constexpr double kEventBudgetCap = 16'000;

// One peer's signal stream as received.
class Inbox {
 public:
  // Takes one unit: the header as the session read it and the bytes from
  // byte 24 on. The sink is called once for every signal delivered.
  void receive(std::uint64_t now, const session::UnitHeader& header, std::span<const std::uint8_t> body,
               const SignalSink& sink);

  const InboxCounters& counters() const { return counters_; }
  std::optional<std::uint32_t> newest_unit() const { return newest_unit_; }
  std::size_t state_addresses() const { return state_sequence_.size(); }

 private:
  // Whether the event is new to the window; counts it when not.
  bool window_takes(std::uint32_t sequence);
  void record_state(std::string_view address, std::uint32_t sequence);

  std::optional<std::uint64_t> last_unit_time_;
  std::optional<std::uint32_t> newest_unit_;
  std::optional<std::uint32_t> window_base_;
  std::bitset<kWindowBits> window_;
  std::map<std::string, std::uint32_t, std::less<>> state_sequence_;
  double state_budget_ = kStateBudgetCap;
  double event_budget_ = kEventBudgetCap;
  InboxCounters counters_;
};

// The wants control message (version 1, kind 9). Rules over 65535 bytes are
// left out; 256 rules or more go as the one rule "/zelmor/mesh/".
std::vector<std::uint8_t> wants(std::span<const std::string> rules);
// The rules of a wants message from its byte 2 on; none when it does not
// fit or a rule is not UTF-8. Bytes after the last rule are ignored.
std::optional<std::vector<std::string>> decode_wants(std::span<const std::uint8_t> bytes);

}  // namespace zelmor_mesh::signals
