// What the mix worker sends over RTP: its identity, RTP L16 packets, and the
// program history that every delayed target reads at its own delay.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "ovanti-tape/read.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::worker {

std::uint64_t splitmix64(std::uint64_t& state);
// The first SplitMix64 output seeded with the nanoseconds since the Unix
// epoch (24301 before it).
std::uint64_t draw_identity();

// RTP L16: version 2, payload type 96, big-endian samples clamped to −1..1
// and scaled by 32767.
class Packetizer {
 public:
  static constexpr std::size_t kHeader = 12;
  static constexpr std::uint8_t kPayloadType = 96;

  // SSRC from bits 0..31 of the identity, the first timestamp from bits
  // 16..47, the first sequence number from bits 32..47.
  explicit Packetizer(std::uint64_t identity);

  // Writes one packet of the interleaved samples into `out` (resized within
  // its capacity only: reserve kHeader + 2 × samples ahead) and moves the
  // sequence and timestamp on.
  void packet_into(std::span<const float> samples, std::uint32_t channels, std::vector<std::uint8_t>& out);
  // The same into `out`, which holds kHeader + 2 × samples bytes.
  void packet_into(std::span<const float> samples, std::uint32_t channels, std::uint8_t* out);
  // Moves the sequence and timestamp on as a packet of `samples` would.
  void skip(std::size_t samples, std::uint32_t channels);

  // The packet `stored` again with other samples: same header (sequence,
  // timestamp, SSRC), so that a target whose output runs a chain stays the
  // same stream as the one it was cut from. Resized within capacity only.
  static void repacket(std::span<const std::uint8_t> stored, std::span<const float> samples,
                       std::vector<std::uint8_t>& out);

  std::uint32_t ssrc() const { return ssrc_; }
  void set_ssrc(std::uint32_t ssrc) { ssrc_ = ssrc; }
  std::uint32_t timestamp() const { return timestamp_; }
  std::uint16_t sequence() const { return sequence_; }

 private:
  std::uint32_t ssrc_, timestamp_;
  std::uint16_t sequence_;
};

// About five seconds of mixed `main` blocks, packetized, with their mix times.
class History {
 public:
  // ceil(5.05 s / max(block duration, 0.1 ms)) + 32 entries.
  static std::size_t entries_for(std::uint32_t block, std::uint32_t rate);
  History(std::uint32_t block, std::uint32_t rate, std::uint32_t channels);

  struct Entry {
    std::uint64_t time = 0;
    std::span<const std::uint8_t> packet;  // in the history's one block of packets
    std::size_t samples = 0;               // in the block the packet carries
  };
  // Records a mixed block; with `packetize` false (nobody reads the history)
  // only moves the packetizer on and keeps the samples as the newest, so that
  // a target added later starts at the sequence and timestamp it would have.
  void record(std::uint64_t time, std::span<const float> samples, std::uint32_t channels,
              Packetizer& packetizer, bool packetize = true);
  const Entry& at(std::uint64_t index) const { return ring_[index % ring_.size()]; }
  std::uint64_t written() const { return written_; }
  std::size_t size() const { return ring_.size(); }
  // The samples of the entry recorded last: an output's chain runs on a
  // block when it is mixed, so older entries keep only their packets (five
  // seconds of blocks would be lines the worker writes and never reads).
  std::span<const float> newest() const { return newest_; }

 private:
  std::vector<Entry> ring_;
  // Every entry's packet room in one allocation, left untouched (and so
  // unbacked by memory) until an entry is first written.
  std::unique_ptr<std::uint8_t[]> packets_;
  std::size_t stride_ = 0;
  std::vector<float> newest_;
  std::uint64_t written_ = 0;
};

// Runs an output's chain, by the output's key, on a block in place. A
// plug-in keeps state from block to block, so the worker runs each output's
// chain once a block, at the block's mix, whatever plays the output.
class OutputChains {
 public:
  // Whether it did anything: false while the output's chain is off.
  virtual bool run(std::uint64_t output, std::span<float> block) = 0;

 protected:
  ~OutputChains() = default;
};

// One RTP target as the worker reads it: its address, its delay, and the
// next history entry it sends (−1 until the worker takes it).
// What the worker has handed the system for one target of the program's
// shared socket, for the hub's status of it: written by the worker, read
// without locks. The socket is not connected, so refusals never come back.
struct SendTally {
  std::atomic<std::uint64_t> sent{0};
  // Packets it was never sent: due more than 50 ms before the worker got to
  // them (a worker held back), or gone from the history before then.
  std::atomic<std::uint64_t> dropped{0};
  // The steady clock's count at the last packet taken; 0: none yet.
  std::atomic<std::int64_t> last{0};
  // The steady clock's count when `dropped` last rose; 0: never.
  std::atomic<std::int64_t> dropped_at{0};
};

struct Target {
  ovanti_platform::host::SockAddr addr;
  std::shared_ptr<SendTally> tally;
  ovanti_tape::Read read;
  mutable std::int64_t cursor = -1;
  // Its destination's output chain point, and room for one packet that
  // chain made (reserved where the value is built).
  std::optional<std::uint64_t> output;
  mutable std::vector<std::uint8_t> packet;
  // With an output: the chain's result for each entry still to be sent, made
  // when the entry was mixed (`keep_chained`): a ring of `chained_of.size()`
  // blocks, each slot with the history index it holds + 1 (0: none). Room
  // is made where the value is built (`make_chained_room`).
  mutable std::vector<float> chained;
  mutable std::vector<std::uint64_t> chained_of;
};
using Readers = std::vector<Target>;

// Off the worker: room for a target's chained blocks, its delay in blocks
// and 64 more for a late worker (a send 50 ms late is dropped anyway), at
// most `entries`, the history's length.
void make_chained_room(Target& target, std::size_t entries, std::uint32_t block, std::uint32_t rate,
                       std::uint32_t channels);

// On the worker, once a block: the output's chain on the newest history
// entry, kept for the target to send at its delay.
void keep_chained(const Target& target, const History& history, OutputChains& chains);

// The chained block of `index` a target holds, or none (the entry was mixed
// before the target or its chain, or its slot was taken since).
std::optional<std::span<const float>> chained_block(const Target& target, std::uint64_t index);

// A new value's targets continue where the old value's target of the same
// address was; a target without one starts at `write_index`.
void carry_cursors(const Readers& old, const Readers& fresh, std::uint64_t write_index);

// The entries a target sends now, in order: calls `send(entry)`, or
// `send(entry, index)`, for each due one, skips those more than 50 ms late
// (counted in the target's tally as dropped, as are those the history no
// longer holds), and stops at the first not yet due.
template <typename Send>
void send_due(const History& history, const Target& target, std::uint64_t now, Send&& send) {
  constexpr std::uint64_t kTooLate = 50'000'000;
  const std::uint64_t written = history.written();
  const std::uint64_t oldest = written > history.size() ? written - history.size() : 0;
  std::uint64_t cursor = target.cursor < 0 ? written : static_cast<std::uint64_t>(target.cursor);
  std::uint64_t dropped = oldest > cursor ? oldest - cursor : 0;
  cursor = std::max(cursor, oldest);
  for (; cursor < written; ++cursor) {
    const History::Entry& entry = history.at(cursor);
    const std::uint64_t due = target.read.due(entry.time, {});
    if (now < due) break;
    if (now - due > kTooLate) {
      ++dropped;
      continue;
    }
    if constexpr (std::is_invocable_v<Send, const History::Entry&, std::uint64_t>) {
      send(entry, cursor);
    } else {
      send(entry);
    }
  }
  target.cursor = static_cast<std::int64_t>(cursor);
  if (dropped != 0 && target.tally) {
    target.tally->dropped.fetch_add(dropped, std::memory_order_relaxed);
    target.tally->dropped_at.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                   std::memory_order_relaxed);
  }
}

// The host time at which the next entry `target` sends falls due; none
// while it has sent every entry written.
inline std::optional<std::uint64_t> next_due(const History& history, const Target& target) {
  const std::uint64_t written = history.written();
  const std::uint64_t oldest = written > history.size() ? written - history.size() : 0;
  std::uint64_t cursor = target.cursor < 0 ? written : static_cast<std::uint64_t>(target.cursor);
  cursor = std::max(cursor, oldest);
  if (cursor >= written) return std::nullopt;
  return target.read.due(history.at(cursor).time, {});
}

}  // namespace zelmor::worker
