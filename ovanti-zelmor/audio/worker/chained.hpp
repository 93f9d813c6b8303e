// The device outputs that hear their output's chain. A device reads tapes,
// so an output whose chain is active gets a program tape of its own: the
// worker sums the output's mixes at their gains, runs the chain on the sum
// and writes it there, stamped as the mixes' own tapes are, and the
// output's device readers read that one tape in place of the mixes' tapes.
// An RTP send of the same output takes that block rather than running the
// chain a second time.
//
// The outputs register every device output (`tape`), so that the worker can
// tell them whether its chain is active (`active`); the worker writes an
// output's tape while its chain is active or while it is kept written
// (`reading`). Tapes are made and freed here, off the worker; the worker
// only tries the lock.
//
// An output's plug-in chain runs on its RTP sends packet by packet and on its
// device outputs through a tape of its own (`worker::ChainedTapes`): the
// monitor registers every device destination with its mixes and gains, the mix
// worker (`ChainedWriters`, writers taken by try-lock, tapes made and freed
// off it) tells it whether the output's chain is active and, while it is or
// while it is kept written, writes the mixes' sum run through the chain,
// stamped as the program tapes are; the monitor's look every second hands
// the destination over to readers of that tape, or back to its mixes',
// crossfading, when the chain comes or goes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ovanti-mix/chain.hpp"
#include "ovanti-mix/core.hpp"
#include "ovanti-mix/program.hpp"
#include "ovanti-mix/seam.hpp"
#include "ovanti-zelmor/audio/worker/rtp_out.hpp"

namespace zelmor::worker {

class ChainedTapes {
 public:
  // More device outputs than this play their mixes without their chain.
  static constexpr std::size_t kOutputs = 16;
  static constexpr std::size_t kMixes = 8;
  struct Mix {
    std::optional<std::size_t> slot;  // none: `main`
    float gain = 1.0f;
    bool operator==(const Mix&) const = default;
  };

  // `room`: the worker's block, in frames.
  explicit ChainedTapes(std::size_t room) : room_(room) {}

  // Any thread but the worker: registers the output (by destination name)
  // with the mixes it plays, and gives its tape; none when every place is
  // taken. Mixes past `kMixes` are left out.
  std::optional<ovanti_mix::ProgramTape> tape(std::string_view output, std::span<const Mix> mixes);
  void forget(std::string_view output);
  // Whether the worker found the output's chain active at its latest block.
  bool active(std::string_view output) const;
  // Whether the worker writes the output's tape whether its chain is active
  // or not: device readers read it, or may be handed over to it.
  void reading(std::string_view output, bool on);

 private:
  friend class ChainedWriters;
  struct Entry {
    std::uint64_t key = 0;  // 0: free
    std::array<Mix, kMixes> mixes{};
    std::size_t count = 0;
    std::optional<ovanti_mix::ProgramTape> tape;
  };
  struct Flags {
    std::atomic<bool> active{false}, reading{false}, held{false};
  };
  std::optional<std::size_t> find(std::uint64_t key) const;
  // With the lock held: frees the tapes of forgotten outputs the worker let go.
  void collect();

  std::size_t room_;
  mutable std::mutex mutex_;
  std::array<Entry, kOutputs> entries_;
  std::array<Flags, kOutputs> flags_;
  std::atomic<std::uint64_t> generation_{1};
};

// The worker's side: a writer per registered output, taken as outputs
// appear; and the one place the worker runs outputs' chains. An output given
// another list of mixes goes on writing its tape: a mix it keeps ramps to
// its new gain, one it gains fades in and one it loses fades out, each over
// 10 ms along the equal-power curve, and its chain runs on undisturbed.
class ChainedWriters final : public OutputChains {
 public:
  ChainedWriters(std::shared_ptr<ChainedTapes> tapes, std::uint32_t block, std::uint32_t channels,
                 std::uint32_t rate);
  // After each block: every output whose chain is active, or whose tape is
  // read, gets its mixes' sum run through its chain, stamped `stamp`.
  void write(ovanti_mix::Mixer& mixer, std::uint64_t stamp);
  // After `write`, for the same block: the output's chain on `block`; an
  // output whose device tape ran it this block gets that result instead.
  bool run(std::uint64_t output, std::span<float> block) override;
  // Hands every writer back to its tape (when the worker ends).
  void give_back();

 private:
  // A mix summed into an output's tape, at a level that ramps.
  struct Summed {
    std::optional<std::size_t> slot;  // none: `main`
    ovanti_mix::Level level;
  };
  // The mixes registered, and as many again on their way out.
  static constexpr std::size_t kMostSummed = 2 * ChainedTapes::kMixes;
  struct Held {
    std::uint64_t key = 0;
    std::array<Summed, kMostSummed> summed{};
    std::size_t count = 0;
    std::optional<ovanti_mix::ProgramTape> tape;
    std::optional<ovanti_mix::ProgramWriter> writer;
    // This block's sum, and whether the chain ran on it.
    std::vector<float> out;
    bool ran = false;
  };
  void sync();
  void let_go(std::size_t i);
  // What the output sums for the mixes now registered: from where they stand
  // when `ramp`, else at their gains at once (a tape just taken).
  void follow(Held& h, std::span<const ChainedTapes::Mix> mixes, bool ramp);

  std::shared_ptr<ChainedTapes> tapes_;
  std::array<Held, ChainedTapes::kOutputs> held_;
  std::uint64_t seen_ = 0;
  std::uint32_t block_, channels_, ramp_;
  ovanti_mix::Chains* chains_ = nullptr;
};

}  // namespace zelmor::worker
