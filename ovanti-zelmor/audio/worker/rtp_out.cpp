/*
 * Turns mixed float blocks into RTP packets and keeps them for targets that send late.
 * `History::record` has a `Packetizer` write each block into a fixed slot of one byte store and
 * counts it in `written_`, the index that target cursors are measured against. For a target with
 * an output chain, `keep_chained` then processes the newest block into the target's own ring under
 * the same index, and `chained_block` finds it again when its packet is due. So `record` has to
 * come before `keep_chained` for a block. The rings are sized up front, off the running path.
 */
#include "ovanti-zelmor/audio/worker/rtp_out.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zelmor::worker {

// Advances the caller's `state`, so repeated calls walk one sequence; the unsigned sums and
// products wrap by design.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t draw_identity() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t seed =
      since.count() < 0
          ? 24301
          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  return splitmix64(seed);
}

// The three fields overlap in the identity: for 0x0000AAAABBBBCCCC the SSRC is 0xBBBBCCCC, the
// timestamp 0xAAAABBBB and the sequence 0xAAAA.
Packetizer::Packetizer(std::uint64_t identity)
    : ssrc_(static_cast<std::uint32_t>(identity)),
      timestamp_(static_cast<std::uint32_t>(identity >> 16)),
      sequence_(static_cast<std::uint16_t>(identity >> 32)) {}

namespace {

void encode_l16(std::span<const float> samples, std::uint8_t* p) {
  // Rounded half away from zero, as lround does, without a library call per
  // sample: the fraction left by truncating is exact, so comparing it with
  // one half decides the rounding, and the loop vectorises.
  const float* x = samples.data();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float s = x[i];
    // NaN becomes silence here, because `clamp` would let it through and converting it to an
    // integer is undefined. After scaling, the value lies within ±32767, so rounding cannot leave
    // the 16-bit range.
    const float v = (s != s ? 0.0f : std::clamp(s, -1.0f, 1.0f)) * 32767.0f;
    const auto t = static_cast<std::int32_t>(v);
    const float fraction = v - static_cast<float>(t);
    // For 0.5, `v` is 16383.5, `t` 16383 and the fraction 0.5, giving 16384; −0.5 gives −16384.
    // The cast keeps the two's complement bits, which go out high byte first.
    const auto q = static_cast<std::uint16_t>(t + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0));
    p[2 * i] = static_cast<std::uint8_t>(q >> 8);
    p[2 * i + 1] = static_cast<std::uint8_t>(q);
  }
}

}  // namespace

void Packetizer::packet_into(std::span<const float> samples, std::uint32_t channels,
                             std::vector<std::uint8_t>& out) {
  out.resize(kHeader + 2 * samples.size());
  packet_into(samples, channels, out.data());
}

// The timestamp counts frames, not samples: 960 stereo samples move it by 480. Both counters wrap
// at their width, as RTP expects, and zero channels count as one.
void Packetizer::skip(std::size_t samples, std::uint32_t channels) {
  ++sequence_;
  timestamp_ += static_cast<std::uint32_t>(samples / std::max<std::uint32_t>(channels, 1));
}

void Packetizer::packet_into(std::span<const float> samples, std::uint32_t channels, std::uint8_t* p) {
  // Version 2 with no padding, extension or contributing sources, so the header stays at its fixed
  // 12 bytes.
  p[0] = 0x80;
  p[1] = kPayloadType;
  p[2] = static_cast<std::uint8_t>(sequence_ >> 8);
  p[3] = static_cast<std::uint8_t>(sequence_);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(timestamp_ >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<std::uint8_t>(ssrc_ >> (24 - 8 * i));
  encode_l16(samples, p + kHeader);
  // Moves on only after the header is written, so the packet carries the values from before the
  // step.
  skip(samples.size(), channels);
}

void Packetizer::repacket(std::span<const std::uint8_t> stored, std::span<const float> samples,
                          std::vector<std::uint8_t>& out) {
  out.resize(kHeader + 2 * samples.size());
  std::copy_n(stored.begin(), std::min(stored.size(), kHeader), out.begin());
  encode_l16(samples, out.data() + kHeader);
}

std::size_t History::entries_for(std::uint32_t block, std::uint32_t rate) {
  // 512 frames at 48000 last 10.67 ms, so 5.05 s needs 474 blocks and the ring gets 506 entries.
  // The 0.1 ms floor bounds the ring for tiny blocks.
  const double duration =
      static_cast<double>(std::max<std::uint32_t>(block, 1)) / std::max<std::uint32_t>(rate, 1);
  return static_cast<std::size_t>(std::ceil(5.05 / std::max(duration, 0.0001))) + 32;
}

History::History(std::uint32_t block, std::uint32_t rate, std::uint32_t channels)
    : ring_(entries_for(block, rate)) {
  const std::size_t samples =
      static_cast<std::size_t>(std::max<std::uint32_t>(block, 1)) * std::max<std::uint32_t>(channels, 1);
  stride_ = Packetizer::kHeader + 2 * samples;
  packets_.reset(new std::uint8_t[ring_.size() * stride_]);  // default-initialised: not written
  newest_.reserve(samples);
}

void History::record(std::uint64_t time, std::span<const float> samples, std::uint32_t channels,
                     Packetizer& packetizer, bool packetize) {
  // Kept on both paths; up to the block size reserved in the constructor this does not allocate.
  newest_.assign(samples.begin(), samples.end());
  if (!packetize) {
    packetizer.skip(samples.size(), channels);
    return;
  }
  // Only packetized blocks take an index, so the entries in the ring are consecutive.
  const std::size_t slot = written_ % ring_.size();
  // A block larger than the history was made for is cut to its slot, so the write cannot run into
  // the next packet.
  const std::span<const float> carried = samples.first(std::min(samples.size(), (stride_ - Packetizer::kHeader) / 2));
  std::uint8_t* room = packets_.get() + slot * stride_;
  packetizer.packet_into(carried, channels, room);
  // The span points into the slot itself, so it holds this packet only until the ring comes round
  // and overwrites it.
  ring_[slot] = Entry{time, std::span<const std::uint8_t>(room, Packetizer::kHeader + 2 * carried.size()),
                      carried.size()};
  ++written_;
}

// Writes through `mutable` members of both lists: the old targets may lose their chained rooms to
// the new ones, so they should not be sent from afterwards.
void carry_cursors(const Readers& old, const Readers& fresh, std::uint64_t write_index) {
  for (const Target& t : fresh) {
    auto same = std::find_if(old.begin(), old.end(), [&](const Target& o) { return o.addr == t.addr; });
    t.cursor = same != old.end() && same->cursor >= 0 ? same->cursor : static_cast<std::int64_t>(write_index);
    // The chained blocks still to be sent go on with it, room for room.
    if (same != old.end() && same->output == t.output && same->chained.size() == t.chained.size() &&
        same->chained_of.size() == t.chained_of.size()) {
      // Swapped rather than copied, which allocates nothing. The slot counts must match because a
      // block's slot is its index modulo that count.
      t.chained.swap(same->chained);
      t.chained_of.swap(same->chained_of);
    }
  }
}

void make_chained_room(Target& target, std::size_t entries, std::uint32_t block, std::uint32_t rate,
                       std::uint32_t channels) {
  const double block_ns =
      1e9 * static_cast<double>(std::max<std::uint32_t>(block, 1)) / std::max<std::uint32_t>(rate, 1);
  // A 100 ms delay with 480-frame blocks at 48000 (10 ms each) is 10 blocks, hence 74 slots unless
  // `entries` is smaller.
  const auto delay_blocks =
      static_cast<std::size_t>(std::ceil(static_cast<double>(target.read.delay.as_nanos()) / block_ns));
  const std::size_t slots = std::min(entries, delay_blocks + 64);
  target.chained.assign(slots * std::max<std::uint32_t>(block, 1) * std::max<std::uint32_t>(channels, 1), 0.0f);
  target.chained_of.assign(slots, 0);
}

void keep_chained(const Target& target, const History& history, OutputChains& chains) {
  if (!target.output || target.chained_of.empty() || history.written() == 0) return;
  const std::uint64_t index = history.written() - 1;
  const std::span<const float> newest = history.newest();
  const std::size_t slots = target.chained_of.size(), room = target.chained.size() / slots;
  const std::size_t slot = index % slots, n = std::min(room, newest.size());
  const std::span<float> block(target.chained.data() + slot * room, n);
  // The chain works in place, so it gets a copy; `newest` stays unprocessed for other targets.
  std::copy_n(newest.begin(), n, block.begin());
  // When the chain did nothing the slot is marked empty, which also retires the older block it
  // held.
  target.chained_of[slot] = chains.run(*target.output, block) ? index + 1 : 0;
}

std::optional<std::span<const float>> chained_block(const Target& target, std::uint64_t index) {
  if (target.chained_of.empty()) return std::nullopt;
  const std::size_t slots = target.chained_of.size(), slot = index % slots;
  // With 74 slots, entries 6 and 80 share slot 6. Once 80 is kept the mark is 81, so asking for 6
  // (mark 7) finds none.
  if (target.chained_of[slot] != index + 1) return std::nullopt;
  const std::size_t room = target.chained.size() / slots;
  return std::span<const float>(target.chained.data() + slot * room, room);
}

}  // namespace zelmor::worker
