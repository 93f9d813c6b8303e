// Reading a tape by fractional position: a resampled (or direct) block read,
// and a read head that follows a moving target block after block, steering
// its step within ±1 % to absorb clock drift and crossfading over 480 frames
// when the target jumps.
//
// The caller derives the target from the tape's clock: target = last +
// (read time − t) ÷ period, where the read time is the block's play time minus
// the reader's wait; step = (target at the block's end − target) ÷ frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ovanti-tape/read.hpp"
#include "ovanti-tape/tape.hpp"

namespace ovanti_tape::audio {

struct ReadResult {
  bool complete = false;  // every frame the block needs was on the tape
  bool sounding = false;  // the block holds tape audio, not only silence
  bool operator==(const ReadResult&) const = default;
};

// A block of `count` frames (the whole frames of `out`) from `pos` at `step`.
// `direct` copies from ⌊pos⌋ without interpolating; otherwise the frames
// around the block are fetched into `scratch` and resampled. Frames the tape
// does not hold read as silence. A scratch too small for the block gives
// silence and an incomplete result.
ReadResult read(const AudioTape& tape, bool direct, std::size_t count, std::span<float> scratch,
                std::span<float> out, double pos, double step);

enum class PlaceKind : std::uint8_t { steady, jump, none };

struct Placement {
  PlaceKind kind = PlaceKind::none;
  double from_pos = 0, from_step = 0;  // where a splice starts from (jump only)
  double pos = 0, step = 0;            // where and how fast to read this block
  bool operator==(const Placement&) const = default;
};

// Whole frames read at unity step are plain copies; a placement within a
// thousandth of a frame of that (20 ns at 48 kHz), which is what a tape on
// the hub's own clock gives, is made one. True when it is one.
bool snap_whole(Placement& place, double nominal);

struct PlaceLimits {
  double jump = 0;      // frames: a target further than this from the head is a jump
  double settle = 1;    // frames: this far off asks for a correction of one nominal step
  double max_step = 0;  // the largest correction per placement, as a fraction of nominal
  bool operator==(const PlaceLimits&) const = default;
};

// Where the next block goes. The step always stays within 0.99–1.01 × nominal.
Placement place(bool has_position, bool force_steady, const PlaceLimits& limits, double current,
                double target, double step, double nominal);

// A crossfade from an old read position to a new one.
struct Splice {
  static constexpr std::uint32_t kLength = 480;

  double pos = 0, step = 0;  // the old read position and step
  std::uint32_t wait = 0;    // frames before the crossfade starts
  std::uint32_t len = kLength;
  std::uint32_t remaining = kLength;

  // Overwrites `fresh` with old + (fresh − old) × weight, frame by frame.
  void blend(std::span<float> fresh, std::span<const float> old, std::uint32_t channels) const;
  // Moves on by `frames`; false once the crossfade is over.
  bool advance(std::uint32_t frames);
  bool operator==(const Splice&) const = default;
};

class AudioHead {
 public:
  // Buffers for blocks of up to `block` frames at up to `max_ratio` × the nominal step (plus 1 %).
  AudioHead(Read spec, std::size_t block, std::uint32_t channels, double max_ratio);

  Duration wait(Duration upstream) const { return spec_.wait(upstream); }
  // `restart` when the tape's clock restarted (its moves count differs from
  // `moves_seen`): the head is placed afresh, and a playing head splices;
  // during a splice the head is only steered, and the restart is taken
  // (a fresh splice) once that one has ended.
  Placement place(const PlaceLimits& limits, bool restart, double target, double step, double nominal) const;
  ReadResult read_into(const AudioTape& tape, const Placement& placement, bool direct, bool splice_allowed,
                       std::uint32_t splice_wait, std::span<float> out);

  const Read& spec() const { return spec_; }
  void set_spec(const Read& spec) { spec_ = spec; }
  // Loses its placement and any splice, keeping its buffers: the next read places afresh.
  void unplace() {
    playing_ = false;
    splicing_ = false;
  }
  bool playing() const { return playing_; }
  bool splicing() const { return splicing_; }
  double next() const { return next_; }
  std::uint64_t moves_seen() const { return moves_seen_; }
  const Splice& splice() const { return splice_; }

 private:
  Read spec_;
  std::uint32_t channels_;
  std::size_t block_;
  std::unique_ptr<float[]> scratch_;
  std::size_t scratch_len_;
  std::unique_ptr<float[]> old_;
  bool playing_ = false;
  double next_ = 0;
  bool splicing_ = false;
  Splice splice_;
  std::uint64_t moves_seen_ = 0;
};

}  // namespace ovanti_tape::audio
