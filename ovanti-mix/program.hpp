// What the worker writes the program into, and the common delay it puts on
// the mixes.
//
// Program tapes are stereo tapes stamped with host time, one for `main` and
// one per slot mix, read lock-free by anyone (the video engine's audio
// input among them); the worker holds a tape's writer while it runs and
// parks it again when it ends. `Program` holds the delay lines for `main`
// and the slot mixes, crossfading along an equal-power seam when the delay
// changes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-mix/seam.hpp"
#include "ovanti-rt/sync.hpp"
#include "ovanti-tape/ring.hpp"
#include "ovanti-tape/tape.hpp"

namespace ovanti_mix {

class ProgramWriter;

class ProgramTape {
 public:
  static constexpr std::uint32_t kRate = 48000;
  static constexpr std::size_t kFrames = 12000;  // 250 ms

  // A tape whose parked writer has room × 2 floats of scratch.
  static ProgramTape with_room(std::size_t room);
  ProgramTape() : ProgramTape(with_room(0)) {}

  // The writer, or none when the lock is busy (and `block` is false) or the
  // writer is out already. The scratch grows to at least max(room, 1) × 2 floats.
  std::optional<ProgramWriter> taken(std::size_t room, bool block);
  // Parks the writer again (waits for the lock), dropping one parked before.
  void give_back(ProgramWriter writer);
  // Reads the tape from any thread.
  ovanti_tape::audio::TapeReader reader() const;

 private:
  struct Parked;
  struct Inner;
  explicit ProgramTape(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
  friend class ProgramWriter;
};

class ProgramWriter {
 public:
  // Writes interleaved samples of `channels` channels as stereo: channels 1
  // and 2 of each frame, or a mono channel to both, straight into the tape.
  // Chunks beyond the scratch go without a stamp.
  void write(std::span<const float> samples, std::uint32_t channels, std::uint64_t stamp);
  const ovanti_tape::audio::AudioTape& tape() const { return *tape_; }

 private:
  friend class ProgramTape;
  friend class SumWriters;
  ProgramWriter(ProgramTape handle, std::unique_ptr<ovanti_tape::audio::AudioTape> tape,
                std::vector<float> scratch)
      : handle_(std::move(handle)), tape_(std::move(tape)), scratch_(std::move(scratch)) {}

  ProgramTape handle_;
  std::unique_ptr<ovanti_tape::audio::AudioTape> tape_;
  std::vector<float> scratch_;
};

// One program tape per slot mix, each made the first time someone asks for it.
class SumTapes {
 public:
  static constexpr std::size_t kRoom = 2048;

  // Makes the tape on first use; any thread but the worker.
  ProgramTape tape(std::size_t slot);
  // The tape if it exists; never waits (none when the lock is busy).
  std::optional<ProgramTape> existing(std::size_t slot);
  // Whether slot's tape has been made: one load, so that the worker asks for
  // a tape under the lock only once someone has made it, not every block.
  bool made(std::size_t slot) const {
    return slot < 16 && (made_.load(std::memory_order_acquire) >> slot & 1u) != 0;
  }

 private:
  ovanti_rt::sync::Mutex<std::array<std::optional<ProgramTape>, 16>> tapes_;
  // Bit j: slot j's tape exists. Set under the lock once the tape is in place.
  std::atomic<std::uint32_t> made_{0};
};

// The worker's writers of the sum tapes, taken as their tapes appear.
class SumWriters {
 public:
  explicit SumWriters(std::shared_ptr<SumTapes> tapes) : tapes_(std::move(tapes)) {}
  // Writes slot's block when its tape exists and its writer could be taken.
  void write(std::size_t slot, std::span<const float> samples, std::uint32_t channels, std::uint64_t stamp,
             std::size_t room);
  // Hands every writer back to its tape.
  void give_back();

 private:
  std::shared_ptr<SumTapes> tapes_;
  std::array<std::optional<ProgramWriter>, 16> writers_;
};

// The newest frames of a program tape, for a reader that polls (the video
// engine's audio input).
class ProgramAudio {
 public:
  explicit ProgramAudio(ovanti_tape::audio::TapeReader reader) : reader_(std::move(reader)) {}
  // The newest out.size() / 2 stereo frames; false once the tape has shown
  // nothing new for 8 calls in a row, or before it holds enough.
  bool newest(std::span<float> out);

 private:
  ovanti_tape::audio::TapeReader reader_;
  std::uint64_t seen_ = 0;
  std::int32_t stale_ = -1;
};

// The program delay lines: line 0 for `main`, lines 1..16 for slot mixes 0..15.
class Program {
 public:
  Program(std::uint32_t longest, std::uint32_t block, std::uint32_t channels);

  // Makes a slot mix's line; line 0 exists from the start. `ring`, when it
  // holds `line_samples` zeroed samples, becomes the line: made ahead, it
  // spares the block path the allocation.
  void make_line(std::size_t slot, std::vector<float>* ring = nullptr);
  // The samples of one line of a program delay made with these arguments.
  static std::size_t line_samples(std::uint32_t longest, std::uint32_t block, std::uint32_t channels);
  // Which slot mixes have a line (bit j: slot mix j).
  std::uint32_t line_mask() const;
  bool has_line(std::optional<std::size_t> slot) const;
  // Delays one block in place: none is `main`, else a slot mix.
  void delay(std::optional<std::size_t> slot, std::span<float> buffer);
  // A new delay in frames (cut to the line): crossfaded over `fade` frames
  // when `continuous`, else a jump. Not taken (false), so that the caller
  // asks again later: a continuous change while a crossfade runs (a seam
  // started over from either of its two reads would step from the blend
  // heard now), and a longer delay than `main`'s line holds sound for (just
  // made, it would play silence and then start with a step where its sound
  // begins).
  bool set_delay(std::uint32_t frames, bool continuous, std::uint32_t fade);
  // After each block: the seam moves on and the lines' written marks roll over.
  void advance(std::uint32_t frames);

  std::uint32_t delay() const { return delay_; }
  std::uint32_t capacity() const { return length_ - block_; }
  bool switching() const { return switching_; }

 private:
  struct Line {
    std::vector<float> ring;
    std::size_t write = 0;  // frames
    std::size_t held = 0;   // frames written since it was cleared, up to its length
    bool keep = false;
    bool written = false;
  };
  void read_at(const Line& line, std::size_t start, std::uint32_t delay, std::span<float> out) const;

  bool switching_ = false;
  std::uint32_t old_delay_ = 0;
  Switch seam_;
  std::vector<float> a_, b_;
  std::array<std::optional<Line>, 17> lines_;
  std::uint32_t channels_;
  std::uint32_t block_;
  std::uint32_t length_;
  std::uint32_t delay_ = 0;
};

}  // namespace ovanti_mix
