/*
 * Carries mixed sound in two ways: as stereo tapes that other code reads, and through delay lines
 * that hold a mix back by a set number of frames. A tape's writing end is parked behind a mutex,
 * moves out whole into a `ProgramWriter` and comes back through `give_back`, while readers go by
 * the shared part alone. The delay lines share one delay and one crossfade, so the lines of a
 * block go through `delay` first and a single `advance` then closes the block.
 */
#include "ovanti-mix/program.hpp"

#include <algorithm>
#include <limits>

namespace ovanti_mix {

using ovanti_tape::audio::AudioTape;

struct ProgramTape::Parked {
  std::unique_ptr<AudioTape> tape;
  std::vector<float> scratch;
};

struct ProgramTape::Inner {
  std::shared_ptr<ovanti_tape::audio::Shared> shared;
  // Empty while a writer is out, which is what limits a tape to one writer at a time.
  ovanti_rt::sync::Mutex<std::optional<Parked>> parked;
};

ProgramTape ProgramTape::with_room(std::size_t room) {
  // The writer writes the tape itself: its ring carries nothing.
  auto tape = std::make_unique<AudioTape>(ovanti_tape::audio::ring(1, 2).second, 2, kRate, kFrames);
  auto inner = std::make_shared<Inner>();
  // Fetched before the tape is moved away, and kept outside the mutex so that `reader` works while
  // a writer is out.
  inner->shared = tape->shared();
  **inner->parked.grab(true) = Parked{std::move(tape), std::vector<float>(room * 2, 0.0f)};
  return ProgramTape(std::move(inner));
}

// Gives nothing when a writer is already out or, with `block` false, when the lock is not free at
// once. It allocates only if the parked scratch is smaller than `room` stereo frames; grown
// scratch returns with the writer, so the next taker finds it.
std::optional<ProgramWriter> ProgramTape::taken(std::size_t room, bool block) {
  auto guard = inner_->parked.grab(block);
  if (!guard || !**guard) return std::nullopt;
  Parked p = std::move(***guard);
  guard->operator*().reset();
  const std::size_t want = std::max<std::size_t>(room, 1) * 2;
  if (p.scratch.size() < want) p.scratch.resize(want, 0.0f);
  return ProgramWriter(*this, std::move(p.tape), std::move(p.scratch));
}

void ProgramTape::give_back(ProgramWriter writer) {
  auto guard = inner_->parked.grab(true);
  **guard = Parked{std::move(writer.tape_), std::move(writer.scratch_)};
}

ovanti_tape::audio::TapeReader ProgramTape::reader() const {
  return ovanti_tape::audio::TapeReader(inner_->shared);
}

// Cuts the input into pieces of at most the scratch's frames: with room for 512, 1200 frames go as
// 512, 512 and 176. Mono is doubled to both sides, and past two channels only the first two are
// kept.
void ProgramWriter::write(std::span<const float> samples, std::uint32_t channels, std::uint64_t stamp) {
  if (channels == 0) channels = 1;
  const std::size_t frames = samples.size() / channels;
  const std::size_t room = scratch_.size() / 2;
  bool first = true;
  for (std::size_t done = 0; done < frames && room > 0;) {
    const std::size_t n = std::min(room, frames - done);
    std::span<const float> stereo;
    if (channels == 2) {
      stereo = samples.subspan(done * 2, n * 2);  // stereo goes as it is
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const float* f = samples.data() + (done + i) * channels;
        scratch_[2 * i] = f[0];
        scratch_[2 * i + 1] = channels >= 2 ? f[1] : f[0];
      }
      stereo = std::span<const float>(scratch_.data(), n * 2);
    }
    // The stamp belongs to the first frame of the call, so later pieces pass 0.
    tape_->write(stereo, first ? stamp : 0);
    first = false;
    done += n;
  }
}

ProgramTape SumTapes::tape(std::size_t slot) {
  auto guard = tapes_.grab(true);
  auto& t = (**guard)[slot];
  if (!t) {
    t = ProgramTape::with_room(kRoom);
    // Set once the tape is in place, so a writer that sees the bit does not look for a tape still
    // to be made.
    made_.fetch_or(1u << slot, std::memory_order_release);
  }
  return *t;
}

std::optional<ProgramTape> SumTapes::existing(std::size_t slot) {
  auto guard = tapes_.grab(false);
  if (!guard) return std::nullopt;
  return (**guard)[slot];
}

// Claims the slot's writer on first use and keeps it until `give_back`. The locks are only tried,
// so a busy one costs this block and the next call tries again.
void SumWriters::write(std::size_t slot, std::span<const float> samples, std::uint32_t channels,
                       std::uint64_t stamp, std::size_t room) {
  if (slot >= writers_.size()) return;
  auto& w = writers_[slot];
  if (!w) {
    if (!tapes_->made(slot)) return;  // nobody reads this mix yet
    std::optional<ProgramTape> tape = tapes_->existing(slot);
    if (!tape) return;
    w = tape->taken(room, false);
    if (!w) return;
  }
  w->write(samples, channels, stamp);
}

void SumWriters::give_back() {
  for (auto& w : writers_) {
    if (!w) continue;
    // Copied first, because the writer, its own handle included, is moved from in the next call.
    ProgramTape handle = w->handle_;
    handle.give_back(std::move(*w));
    w.reset();
  }
}

bool ProgramAudio::newest(std::span<float> out) {
  const std::uint64_t written = reader_.written();
  if (written == seen_) {
    if (stale_ >= 0 && stale_ < std::numeric_limits<std::int32_t>::max()) ++stale_;
  } else {
    stale_ = 0;
  }
  seen_ = written;
  const std::size_t frames = out.size() / 2;
  // A negative `stale_` becomes a huge unsigned value, so it counts as stale until the written
  // count first moves. After that, seven calls without new frames still read, and the eighth gives
  // false.
  if (static_cast<std::uint32_t>(stale_) >= 8 || written < frames) return false;
  reader_.read(written - frames, out.first(frames * 2));
  return true;
}

Program::Program(std::uint32_t longest, std::uint32_t block, std::uint32_t channels)
    : a_(std::size_t{block} * (channels == 0 ? 1 : channels), 0.0f),
      b_(a_.size(), 0.0f),
      channels_(channels == 0 ? 1 : channels),
      block_(block == 0 ? 1 : block),
      length_(longest + 2 * (block == 0 ? 1 : block)) {
  // The main line exists from the start, since `set_delay` reads its `held` unchecked; slot lines
  // come from `make_line`.
  lines_[0] = Line{std::vector<float>(std::size_t{length_} * channels_, 0.0f)};
}

void Program::make_line(std::size_t slot, std::vector<float>* ring) {
  const std::size_t index = slot + 1;
  if (index >= lines_.size() || lines_[index]) return;
  // A ring made elsewhere is adopted only at the exact size, which `line_samples` gives: longest
  // 1000, block 128 and 2 channels make (1000 + 256) * 2 = 2512 samples.
  if (ring != nullptr && ring->size() == std::size_t{length_} * channels_) {
    lines_[index] = Line{std::move(*ring)};
  } else {
    lines_[index] = Line{std::vector<float>(std::size_t{length_} * channels_, 0.0f)};
  }
}

std::size_t Program::line_samples(std::uint32_t longest, std::uint32_t block, std::uint32_t channels) {
  return (std::size_t{longest} + 2 * std::size_t{block == 0 ? 1 : block}) * (channels == 0 ? 1 : channels);
}

std::uint32_t Program::line_mask() const {
  std::uint32_t mask = 0;
  for (std::size_t j = 1; j < lines_.size(); ++j) {
    if (lines_[j]) mask |= 1u << (j - 1);
  }
  return mask;
}

bool Program::has_line(std::optional<std::size_t> slot) const {
  const std::size_t index = slot ? *slot + 1 : 0;
  return index < lines_.size() && lines_[index].has_value();
}

void Program::read_at(const Line& line, std::size_t start, std::uint32_t delay, std::span<float> out) const {
  const std::size_t frames = out.size() / channels_;
  // Adding `length_` first keeps the unsigned subtraction from wrapping: length 100, start 10 and
  // delay 30 give 80, so 40 frames come from 80–99, then 0–19.
  std::size_t from = (start + length_ - delay % length_) % length_;
  // In stretches up to the ring's end, then on from its start.
  for (std::size_t f = 0; f < frames;) {
    const std::size_t n = std::min(frames - f, length_ - from);
    std::copy_n(line.ring.data() + from * channels_, n * channels_, out.data() + f * channels_);
    f += n;
    from += n;
    if (from == length_) from = 0;
  }
}

void Program::delay(std::optional<std::size_t> slot, std::span<float> buffer) {
  const std::size_t index = slot ? *slot + 1 : 0;
  if (index >= lines_.size() || !lines_[index]) return;
  Line& line = *lines_[index];
  // A line that missed a block has a gap in its history, so it restarts from silence rather than
  // play old sound.
  if (!line.keep) {
    std::fill(line.ring.begin(), line.ring.end(), 0.0f);
    line.write = 0;
    line.held = 0;
    line.keep = true;
  }
  // The block is stored before anything is read, even at delay 0: a delay shorter than a block
  // needs frames of this very block, and a later, longer delay needs the history.
  line.written = true;
  const std::size_t frames = std::min<std::size_t>(buffer.size() / channels_, block_);
  const std::size_t start = line.write;
  std::size_t to = start;
  for (std::size_t f = 0; f < frames;) {
    const std::size_t n = std::min(frames - f, length_ - to);
    std::copy_n(buffer.data() + f * channels_, n * channels_, line.ring.data() + to * channels_);
    f += n;
    to += n;
    if (to == length_) to = 0;
  }
  line.write = to;
  line.held = std::min<std::size_t>(line.held + frames, length_);
  const std::span<float> block = buffer.first(frames * channels_);
  if (switching_) {
    read_at(line, start, old_delay_, std::span<float>(a_).first(block.size()));
    read_at(line, start, delay_, std::span<float>(b_).first(block.size()));
    seam_.blend(block, std::span<const float>(a_).first(block.size()),
                std::span<const float>(b_).first(block.size()), channels_);
  } else if (delay_ != 0) {
    read_at(line, start, delay_, block);
  }
}

// False means the delay is unchanged and the caller may ask again later.
bool Program::set_delay(std::uint32_t frames, bool continuous, std::uint32_t fade) {
  frames = std::min(frames, capacity());
  if (frames == delay_) return true;
  // Going from 480 to 960 frames with 700 held is refused, as the read would reach past what the
  // main line has stored.
  if (frames > delay_ && frames > lines_[0]->held) return false;
  if (!continuous || fade == 0) {
    delay_ = frames;
    switching_ = false;
    return true;
  }
  // One crossfade runs at a time, as there is room for only one old delay.
  if (switching_) return false;
  old_delay_ = delay_;
  delay_ = frames;
  seam_ = Switch{};
  seam_.set(1.0f, fade, 0);
  switching_ = true;
  return true;
}

void Program::advance(std::uint32_t frames) {
  // The fade moves here and not in `delay`, so every line delayed in a block blends at the same
  // point of it.
  if (switching_) {
    seam_.advance(frames);
    if (!seam_.ramping()) switching_ = false;
  }
  for (auto& line : lines_) {
    if (!line) continue;
    line->keep = line->written;
    line->written = false;
  }
}

}  // namespace ovanti_mix
