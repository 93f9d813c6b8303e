// Static RTP streams: fixed targets from the setup, each fed by a named mix
// through its own crossfade and delay line, sent with its own identity and
// its own connected socket right after each block. The deciding side builds a whole `StaticPlan`; on the
// worker a new plan takes over the running state of the streams it replaces.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovanti-mix/chain.hpp"
#include "ovanti-mix/limiter.hpp"
#include "ovanti-mix/seam.hpp"
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "ovanti-zelmor/audio/worker/rtp_out.hpp"

namespace zelmor::worker {

using router::StaticTarget;

// The SplitMix64 finaliser of the epoch nanoseconds plus the golden ratio.
std::uint64_t static_identity(std::uint64_t epoch_ns);

// The worker's blocks a stream may play.
struct MixBlocks {
  std::span<const float> main;
  std::span<const std::span<const float>> slots;  // 16, empty when the slot is not summed
};

// The mix a stream plays, crossfading (equal power) to the mix of a stream
// that replaces it and back from the present point when the old one is
// asked for again. Its names are copied where it is made, off the worker;
// the worker only compares and swaps them, so what a switch displaces stays
// in the plan it leaves and is freed with that plan.
class Plays {
 public:
  Plays(std::uint32_t fade_frames, const StaticTarget& plays)
      : fade_(fade_frames), current_(Source{plays.mix, plays.slot}) {}
  // On the worker, when this stream replaces `old`: goes on from what `old`
  // played and how far its fade had come.
  void take_over(Plays& old);
  std::span<const float> block(const MixBlocks& blocks, std::span<const float> fallback,
                               std::span<float> scratch, std::uint32_t channels);
  bool fading() const { return previous_ && seam_.ramping(); }

 private:
  struct Source {
    std::string mix;
    std::optional<std::size_t> slot;
    bool same(const Source& other) const;
  };
  static std::span<const float> resolve(const Source& s, const MixBlocks& blocks,
                                        std::span<const float> fallback);

  std::uint32_t fade_;
  // What it plays and, while `seam_` ramps, what it fades from; once the
  // fade is over `previous_` stays (unheard) until a new plan takes it away.
  std::optional<Source> current_, previous_;
  ovanti_mix::Switch seam_;
};

struct StaticStream {
  StaticStream(StaticTarget target, std::uint32_t rate, std::uint32_t channels, std::uint32_t block,
               std::uint64_t identity);

  StaticTarget target;
  Plays plays;
  ovanti_mix::Delay delay;
  std::uint32_t delay_frames;
  Packetizer packetizer;
  bool fresh = true;
  // Its sender, shared with the deciding side, which reads its counts and
  // errors for the destination's status; none sends nothing.
  std::shared_ptr<reach::Live> live;
  std::vector<float> scratch, fallback, work;
  std::vector<std::uint8_t> packet;
};
using StaticPlan = std::vector<std::unique_ptr<StaticStream>>;

// The senders of the static streams, by address.
using Senders = std::map<ovanti_platform::host::SockAddr, std::shared_ptr<reach::Live>>;

// Builds the plan off the worker (identities from the wall clock), each
// stream with the sender of its address.
StaticPlan build_statics(const std::vector<StaticTarget>& targets, const Senders& senders, std::uint32_t rate,
                         std::uint32_t channels, std::uint32_t block);

// On the worker: each new stream takes over the one of the same address
// (its mix and crossfade, identity and counters, and its delay line when
// the lines are alike); fresh streams then get SSRCs unlike `excluded` and
// every other stream's.
void hand_over(StaticPlan& fresh, StaticPlan& old, std::uint32_t excluded);

// Runs one stream for one block: its mix, its output's chain (when
// `chains` is given), then its delay line; the samples to send.
std::span<const float> run_stream(StaticStream& stream, const MixBlocks& blocks, std::uint32_t channels,
                                  OutputChains* chains = nullptr);

}  // namespace zelmor::worker
