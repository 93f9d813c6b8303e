// The processing at each point of the audio path (a channel, `main`, a slot
// mix, an output device): its plug-in inserts in order, then its safety
// limiter, then its delay compensation.
//
// Everything that allocates happens in `Prepared::make`, on the thread that
// builds the chains; the worker only swaps a prepared set in with `follow`,
// which keeps every insert, delay line and limiter that continues, and leaves
// what it displaces in lists for another thread to free.
//
// An insert that comes, goes, is bypassed or is brought back crossfades
// between what it is given and what it makes over 10 ms, from the block the
// change takes effect in: an insert that goes keeps running, fading out,
// before it is retired, and one replaced by a new instance of its tag is
// heard beside it as the new one fades in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ovanti-mix/limiter.hpp"

namespace ovanti_mix {

struct InsertAt {
  enum class Kind : std::int32_t { channel = 0, main = 1, mix = 2, output = 3 };
  Kind kind = Kind::main;
  std::uint64_t key = 0;  // channel slot (as signed), mix slot or output id; unused for main

  static InsertAt channel(std::int32_t slot) {
    return {Kind::channel, static_cast<std::uint64_t>(static_cast<std::int64_t>(slot))};
  }
  static InsertAt main() { return {Kind::main, 0}; }
  static InsertAt mix(std::uint64_t slot) { return {Kind::mix, slot}; }
  static InsertAt output(std::uint64_t id) { return {Kind::output, id}; }

  bool operator==(const InsertAt& o) const { return kind == o.kind && (kind == Kind::main || key == o.key); }
};

// One plug-in instance as the worker runs it.
class Insert {
 public:
  virtual ~Insert() = default;
  // The interleaved block of the point, in place.
  virtual void process(std::span<float> block) = 0;
  // The instance's identity, by which chain changes keep or replace it.
  virtual std::uint64_t tag() const = 0;
};

using InsertBox = std::unique_ptr<Insert>;
using NewInserts = std::vector<std::pair<std::uint64_t, InsertBox>>;

// What the plane wants at each point.
struct ChainLayout {
  struct Step {
    std::uint64_t tag = 0;
    bool bypass = false;
    bool operator==(const Step&) const = default;
  };
  struct Line {
    InsertAt at;
    std::vector<Step> steps;
    bool operator==(const Line&) const = default;
  };
  struct DelayAt {
    InsertAt at;
    std::uint32_t frames = 0;
    bool operator==(const DelayAt&) const = default;
  };
  struct LimiterAt {
    InsertAt at;
    bool on = false;
    float ceiling = 1.0f;  // linear amplitude
    bool operator==(const LimiterAt&) const = default;
  };

  std::vector<Line> lines;
  std::vector<DelayAt> delays;
  std::vector<LimiterAt> limiters;

  void push(InsertAt at, std::uint64_t tag, bool bypass);
  bool operator==(const ChainLayout&) const = default;
};

// How much of an insert's output is heard, against what went into it
// (0: only its input, 1: only its output), fading linearly. Both sides carry
// the same sound, so the two weights sum to 1 (not equal power).
struct Wet {
  float value = 1.0f;  // before the next frame
  float target = 1.0f;
  std::uint32_t left = 0;  // frames still to fade

  // Frame i of the next run (0-based), the fade's last frame at its target.
  float at(std::uint32_t i) const {
    if (i >= left) return target;
    return value + (target - value) * static_cast<float>(i + 1) / static_cast<float>(left);
  }
  // Fades from where it stands to `to` over `frames` (at once when 0).
  void fade_to(float to, std::uint32_t frames);
  void advance(std::uint32_t frames);
  bool silent() const { return left == 0 && value == 0.0f; }
  bool full() const { return left == 0 && value == 1.0f; }
};

struct Entry {
  InsertBox insert;
  std::uint64_t tag = 0;
  bool bypass = false;
  Wet wet;
  // The instance a new one of the same tag replaced, still heard (run on
  // the same input, beside it) as it fades out.
  InsertBox outgoing;
  Wet outgoing_wet{0.0f, 0.0f, 0};
};
struct ChainLine {
  InsertAt at;
  std::vector<Entry> entries;
};
struct PointDelay {
  InsertAt at;
  Delay delay;
};
struct PointLimiter {
  InsertAt at;
  Limiter limiter;
};

// The structures one `follow` displaced; freed off the worker.
struct Spent {
  ChainLayout layout;
  std::vector<ChainLine> lines;
  std::vector<PointDelay> delays;
  std::vector<PointLimiter> limiters;
  std::vector<InsertBox> retired_list;  // emptied, kept for its memory
  NewInserts inserts_list;              // emptied likewise
};

// A chain set made ready off the block path.
struct Prepared {
  // Room left in the retired list beyond the current and new inserts, for
  // inserts still waiting to be handed back when the set goes in force.
  static constexpr std::size_t kRetiredRoom = 64;

  ChainLayout layout;
  std::vector<ChainLine> lines;
  std::vector<PointDelay> delays;
  std::vector<PointLimiter> limiters;
  std::vector<InsertBox> retired;

  static Prepared make(ChainLayout layout, std::uint32_t rate, std::uint32_t channels,
                       std::size_t current_entries, std::size_t new_inserts);
};

struct ArmedChains {
  Prepared prepared;
  NewInserts inserts;
  std::uint64_t at = 0;  // host ns at which the set takes effect
};

class Chains {
 public:
  // Inserts that went and still fade out, at most; past that one goes at once.
  static constexpr std::size_t kLeavingRoom = 64;

  // `block`: the frames of the blocks it mostly runs on; a crossfade of a
  // longer buffer goes through its inserts in pieces of that many.
  Chains(std::uint32_t rate, std::uint32_t channels, std::uint32_t block = 1024);

  // Off the block path: prepare, follow and free the displaced structures at
  // once. Nothing crossfades: it comes before the first block.
  void apply(ChainLayout layout, NewInserts inserts);
  // Swaps a prepared set in at a block boundary; allocates nothing. What
  // comes, goes or changes its bypass crossfades from the next run on.
  void follow(Prepared&& prepared, NewInserts&& inserts);
  // Once a block, after every point has run: inserts that have faded out,
  // or whose point has not run for a few blocks, are retired.
  void end_block();

  // Runs the point's inserts, limiter and delay on the buffer; true when any
  // of them changed or may have changed the audio.
  bool run(InsertAt at, std::span<float> buffer);
  bool active(InsertAt at) const;
  // Some insert that is not bypassed, or some limiter or delay engaged, anywhere.
  bool busy() const;

  std::size_t entry_count() const;
  const Limiter* limiter(InsertAt at) const;
  const Delay* delay(InsertAt at) const;
  const std::vector<ChainLine>& lines() const { return lines_; }
  std::uint32_t rate() const { return rate_; }
  std::uint32_t channels() const { return channels_; }

  // What waits to be handed off the worker.
  std::vector<InsertBox>& retired() { return retired_; }
  std::optional<Spent>& spent() { return spent_; }

 private:
  // An insert that left the layout, fading out where it ran: before entry
  // `index` of its point's line (or after the last). One moved to another
  // point goes there once silent, into the place its line keeps for it.
  struct Leaving {
    InsertAt at;
    std::size_t index = 0;
    Entry entry;
    std::uint32_t idle = 0;  // blocks ended since its point last ran
    std::optional<InsertAt> to;
  };
  // Once it has faded out, a moved insert takes its place at its new point
  // and fades in there; false when the place is gone.
  bool arrive(Leaving& l);

  void follow(Prepared&& prepared, NewInserts&& inserts, bool fade);
  // Runs one entry on the buffer; true when an insert ran.
  bool run_entry(Entry& e, std::span<float> buffer);
  void retire(InsertBox& box);

  ChainLayout layout_;
  std::vector<ChainLine> lines_;
  std::vector<PointDelay> delays_;
  std::vector<PointLimiter> limiters_;
  std::vector<InsertBox> retired_;
  std::vector<Leaving> leaving_;  // room for `kLeavingRoom`, made once
  std::optional<Spent> spent_;
  std::uint32_t channels_;
  std::uint32_t rate_;
  std::uint32_t fade_;  // frames of a crossfade: 10 ms
  // What an entry was given, and what an outgoing instance made of it.
  std::vector<float> input_, outgoing_out_;
};

// A stand-in insert until plug-ins are hosted: a fixed gain with a running
// count of the frames it has processed, so that tests can see whether an
// instance (and its state) survived a chain change.
class FixtureInsert final : public Insert {
 public:
  FixtureInsert(std::uint64_t tag, float gain) : tag_(tag), gain_(gain) {}
  void process(std::span<float> block) override {
    for (float& s : block) s *= gain_;
    processed_ += block.size();
  }
  std::uint64_t tag() const override { return tag_; }
  std::uint64_t processed() const { return processed_; }

 private:
  std::uint64_t tag_;
  float gain_;
  std::uint64_t processed_ = 0;
};

}  // namespace ovanti_mix
