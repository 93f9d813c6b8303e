/*
 * Plays each static target as its own stream: picks the block of the target's mix, crossfades when
 * the mix changes, then applies the output's chain and the delay. A new target list becomes a
 * whole new plan through `build_statics`; `hand_over` then moves the running state of streams with
 * the same address across from the old plan, and `run_stream` produces each block from there. The
 * hand-over swaps state out of the old plan, so that plan is not to be run again.
 */
#include "ovanti-zelmor/audio/worker/statics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zelmor::worker {

// The first SplitMix64 output for this seed, taken by value so that the caller's number stays as
// it was.
std::uint64_t static_identity(std::uint64_t epoch_ns) {
  std::uint64_t z = epoch_ns + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

namespace {

std::uint64_t wall_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 24301
                           : static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace

// Returns a view, not a copy, so it is good only while `blocks` and `fallback` are. A slot out of
// range or empty falls through to `fallback`.
std::span<const float> Plays::resolve(const Source& s, const MixBlocks& blocks,
                                      std::span<const float> fallback) {
  if (s.mix == "main") return blocks.main;
  if (s.slot && *s.slot < blocks.slots.size() && !blocks.slots[*s.slot].empty()) return blocks.slots[*s.slot];
  return fallback;
}

bool Plays::Source::same(const Source& other) const {
  // A renamed mix keeps its slot: the block is the one played until now,
  // and a crossfade of a block with itself would swell it by 3 dB.
  return mix == other.mix || (slot && slot == other.slot);
}

// Called on the new state, whose `current_` must be set. It takes sources out of `old` by
// swapping.
void Plays::take_over(Plays& old) {
  if (!old.current_) return;
  if (old.current_->same(*current_)) {
    // The same mix: a fade still running runs on.
    std::swap(previous_, old.previous_);
    seam_ = old.seam_;
    return;
  }
  // With no fade length the new mix simply cuts in, and no previous source is kept.
  if (fade_ == 0) return;
  float from = 0;
  if (old.previous_ && old.previous_->same(*current_)) {
    // A switch back: the fade reverses from where it stands.
    const float g = old.seam_.ramping() ? old.seam_.current() : old.seam_.target;
    // The mix returned to was fading out, at the gain whose square makes up 1 with the other's: if
    // the other stood at 0.6, this one resumes from 0.8. The `max` keeps a gain slightly above 1
    // from giving a NaN.
    from = std::sqrt(std::max(0.0f, 1.0f - g * g));
  }
  // What was playing now fades out; a third mix still fading from an earlier switch is dropped.
  std::swap(previous_, old.current_);
  seam_ = {};
  seam_.from = from;
  seam_.target = 1;
  // Starting at full gain leaves nothing to ramp, so the length is zero.
  seam_.length = seam_.remaining = from == 1.0f ? 0 : fade_;
}

std::span<const float> Plays::block(const MixBlocks& blocks, std::span<const float> fallback,
                                    std::span<float> scratch, std::uint32_t channels) {
  const std::span<const float> now = resolve(*current_, blocks, fallback);
  if (!fading()) return now;
  const std::span<const float> before = resolve(*previous_, blocks, fallback);
  const std::size_t n = std::min({now.size(), before.size(), scratch.size()});
  std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
  seam_.blend(scratch.first(n), before.first(n), now.first(n), channels);
  // Advances by frames, after the blend has used the seam's position for this block: 960 stereo
  // samples move it by 480.
  seam_.advance(static_cast<std::uint32_t>(n / std::max<std::uint32_t>(channels, 1)));
  return scratch.first(n);
}

// `t` is moved from first, so the later initialisers read `target`, which must therefore be
// declared ahead of those members. The delay is computed in 64 bits and capped at five seconds:
// 8000 ms at 48000 gives 240000 frames, within a ring of 244096.
StaticStream::StaticStream(StaticTarget t, std::uint32_t rate, std::uint32_t channels, std::uint32_t block,
                           std::uint64_t identity)
    : target(std::move(t)),
      plays(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rate * 10 / 1000.0))), target),
      delay(channels, static_cast<std::size_t>(rate) * 5 + 4096,
            static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{target.delay_ms} * rate / 1000, 5ull * rate))),
      delay_frames(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{target.delay_ms} * rate / 1000, 5ull * rate))),
      packetizer(identity),
      scratch(static_cast<std::size_t>(block) * channels),
      fallback(static_cast<std::size_t>(block) * channels),
      work(static_cast<std::size_t>(block) * channels) {
  // Room for a full block's packet, so that `packet_into` can resize without allocating.
  packet.reserve(Packetizer::kHeader + 2 * work.size());
}

StaticPlan build_statics(const std::vector<StaticTarget>& targets, const Senders& senders, std::uint32_t rate,
                         std::uint32_t channels, std::uint32_t block) {
  StaticPlan plan;
  for (const StaticTarget& t : targets) {
    plan.push_back(std::make_unique<StaticStream>(t, rate, channels, block, static_identity(wall_ns())));
    if (auto sender = senders.find(t.addr); sender != senders.end()) plan.back()->live = sender->second;
  }
  return plan;
}

void hand_over(StaticPlan& fresh, StaticPlan& old, std::uint32_t excluded) {
  for (auto& s : fresh) {
    auto same =
        std::find_if(old.begin(), old.end(), [&](const auto& o) { return o->target.addr == s->target.addr; });
    if (same == old.end()) continue;
    StaticStream& o = **same;
    s->plays.take_over(o.plays);
    // The sequence, timestamp and SSRC go on from the old stream, so the receiver sees one
    // unbroken stream.
    std::swap(s->packetizer, o.packetizer);
    s->fresh = false;
    // Both rings are made for the same rate: alike when their frames are.
    if (s->delay.channels() == o.delay.channels()) {
      // Read before the swap, since the state taken over may be set to the old target's delay.
      const std::uint32_t own = s->delay_frames;
      s->delay.swap_state(o.delay);
      if (s->delay.frames() != own) s->delay.change(own, true);
    }
  }
  // A second pass, so that the carried SSRCs are all in place before a new stream's is compared
  // with them. Identities come from the clock, and two drawn at the same reading would be equal.
  for (auto& s : fresh) {
    if (!s->fresh) continue;
    std::uint32_t ssrc = s->packetizer.ssrc();
    auto taken = [&](std::uint32_t v) {
      if (v == excluded) return true;
      return std::any_of(fresh.begin(), fresh.end(),
                         [&](const auto& other) { return other != s && other->packetizer.ssrc() == v; });
    };
    while (taken(ssrc)) ssrc += 0x9E3779B9u;
    s->packetizer.set_ssrc(ssrc);
    s->fresh = false;
  }
}

std::span<const float> run_stream(StaticStream& stream, const MixBlocks& blocks, std::uint32_t channels,
                                  OutputChains* chains) {
  const std::span<const float> played = stream.plays.block(blocks, stream.fallback, stream.scratch, channels);
  const std::size_t n = std::min(played.size(), stream.work.size());
  // The played block may be a view of a mix that other streams read too, so the in-place chain and
  // delay work on a copy.
  std::copy_n(played.begin(), n, stream.work.begin());
  const std::span<float> out(stream.work.data(), n);
  if (chains && stream.target.output) (void)chains->run(*stream.target.output, out);
  // The delay comes after the chain, so it is handed samples already processed.
  if (stream.delay.engaged() && stream.delay.channels() == channels) {
    stream.delay.run(out);
  } else {
    stream.delay.record(out);
  }
  // Points into `stream.work`, which the stream's next run overwrites.
  return out;
}

}  // namespace zelmor::worker
