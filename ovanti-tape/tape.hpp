// An audio tape: the recent frames drained from an audio ring, plus a
// delay-locked clock that maps tape frames to host time, so that readers can
// ask for audio by host time whatever jitter the writer's blocks had.
//
// The owning thread pumps the tape once per cycle and reads the clock from
// it. Other threads see the frames through a `TapeReader` and the clock
// through a copy published under a sequence counter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "ovanti-base/duration.hpp"
#include "ovanti-base/saturate.hpp"
#include "ovanti-tape/read.hpp"
#include "ovanti-tape/ring.hpp"

namespace ovanti_tape::audio {

// The delay-locked loop: host time of frame f = t + (f − last) × period.
struct Dll {
  double rate = 1;          // frames per second, at least 1
  double bandwidth = 0.25;  // Hz; 4 Hz for the first two seconds after locking
  double t = 0;             // host ns of frame `last`
  double period = 1e9;      // ns per frame, within ±0.1 % of nominal
  std::uint64_t last = 0;   // frame of the last stamp used
  std::uint64_t since = 0;  // frames since the loop last locked
  std::uint64_t jumps = 0;  // stamps rejected as jumps (over 10 ms off)
  bool locked = false;

  static Dll at_rate(std::uint32_t rate);

  void update(std::uint64_t frame, double host);
  // Restarts the clock at a stamp without steering (a moved stamp).
  void restart(std::uint64_t frame, double host);

  double time_of(double frame) const { return t + (frame - static_cast<double>(last)) * period; }
  double frame_at(double host) const { return static_cast<double>(last) + (host - t) / period; }
};

// A published copy of the clock.
struct TapeClock {
  double t = 0;
  double period = 0;
  std::uint64_t last = 0;
  bool operator==(const TapeClock&) const = default;
  double frame_at(double host) const { return static_cast<double>(last) + (host - t) / period; }
};

// The part of a tape that readers on other threads share; lives while any holds it.
class Shared {
 public:
  // `slots` frames of buffer (at least `frames`) for a tape that keeps
  // `frames`: a writer that writes into the buffer itself goes up to
  // `slots` − `frames` frames ahead of them.
  Shared(std::uint32_t channels, std::size_t frames, std::size_t slots = 0);

  std::uint32_t channels() const { return channels_; }
  std::size_t frames() const { return frames_; }
  std::uint64_t written() const { return written_.load(std::memory_order_acquire); }
  std::uint64_t moves() const { return moves_.load(std::memory_order_relaxed); }
  Upstream& upstream() { return upstream_; }
  const Upstream& upstream() const { return upstream_; }
  // The published clock, or nothing while the loop has never locked (or
  // while a publish keeps racing the copy).
  std::optional<TapeClock> clock() const;

 private:
  friend class AudioTape;
  friend class AudioWriter;
  friend class TapeReader;

  void publish(const TapeClock& c);
  // `owner`: called on the thread that pumps, which may copy plainly.
  std::size_t copy_out(std::uint64_t from, std::uint64_t to, float* dst, bool owner) const;

  std::uint32_t channels_;
  std::size_t frames_;
  // Frame n lives at slot n mod `slots_`. A tape filled by its pump has as
  // many slots as frames; one its writer fills directly has room for the
  // frames written ahead of the pump besides.
  std::size_t slots_;
  // Relaxed atomic samples: a reader may copy frames the owner is
  // overwriting; `writing`/`written` tell it which, and the atomics keep that
  // race defined.
  std::unique_ptr<std::atomic<float>[]> buffer_;
  // Set (relaxed, then a release fence) before a copy into the buffer, by
  // whoever copies (the pump, or the writer that writes the buffer itself):
  // a reader that saw any sample of that copy sees this bound after its own
  // acquire fence.
  alignas(64) std::atomic<std::uint64_t> writing_{0};
  // A writer that writes the buffer itself: the frames it has copied in,
  // released after each copy for the pump to take.
  std::atomic<std::uint64_t> produced_{0};
  // Released after a copy (or a pump, for a writer of the buffer itself): a
  // reader that acquires it sees the frames whole; that writer acquires it
  // to learn which slots the tape has let go of.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  // The clock under a sequence counter (odd while being written).
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<double> clock_t_{0};
  std::atomic<double> clock_period_{0};
  std::atomic<std::uint64_t> clock_last_{0};
  // Counted on the owner, read anywhere; relaxed since it carries no data.
  std::atomic<std::uint64_t> moves_{0};
  Upstream upstream_;
};

// What both the tape (on its thread) and a reader (anywhere) offer.
class Frames {
 public:
  virtual ~Frames() = default;
  // Copies frames from `pos` into `out` (whole frames); frames not held read
  // as silence. Returns the frames copied.
  virtual std::size_t read(std::uint64_t pos, std::span<float> out) const = 0;
  virtual std::uint64_t moves() const = 0;
  virtual std::uint64_t written() const = 0;
};

// Per-channel clipping marks for a tape's drained blocks: three consecutive
// samples at full scale start (or extend) a span.
struct ClipWatch {
  struct Span {
    std::uint64_t first = 0, last = 0;
    bool operator==(const Span&) const = default;
  };
  static constexpr std::size_t kMaxSpans = 16;
  static constexpr std::size_t kCounters = 32;

  std::array<std::uint16_t, kCounters> run{};
  std::array<Span, kMaxSpans> spans{};
  std::size_t count = 0;

  // `samples` are whole frames starting at tape frame `first_frame`.
  void see(std::span<const float> samples, std::uint32_t channels, std::uint64_t first_frame);
  std::span<const Span> seen() const { return {spans.data(), count}; }
};

class AudioTape final : public Frames {
 public:
  // channels, rate and capacity 0 count as 1. Also builds the resampler's table.
  AudioTape(AudioRing ring, std::uint32_t channels, std::uint32_t rate, std::size_t capacity);
  // Capacity = rate × length, rounded down.
  static AudioTape of(AudioRing ring, std::uint32_t channels, std::uint32_t rate,
                      ovanti_base::Duration length);
  // A tape and a writer that writes straight into the tape's buffer, so
  // that the pump copies nothing: it takes what the writer published. The
  // writer takes what a ring of `room` frames (0 counts as 1) would take:
  // at most `room` frames ahead of the frames the pump has taken.
  static std::pair<AudioWriter, AudioTape> with_writer(std::size_t room, std::uint32_t channels,
                                                       std::uint32_t rate, std::size_t capacity);

  // Drains stamps and frames, steers the clock and publishes it when it changed.
  void pump() { pump_impl(nullptr, nullptr); }
  // What a pump of `samples` pushed with `stamp` (0: none) would keep, for
  // the owner that writes its own tape: the frames go straight in, without
  // the copy into the ring and out again. Its ring stays unused. Not for a
  // tape made `with_writer`, whose writer alone writes its buffer.
  void write(std::span<const float> samples, std::uint64_t stamp);
  // Asks the caches for the frames waiting in the ring, which another core
  // wrote: a caller pumping many tapes asks for the next one's while it
  // pumps this one, so that their transfers overlap.
  void prefetch_ring();
  // Likewise for the frames a read of `frames` frames from `pos` at `step`
  // touches, with the interpolator's margins around them.
  void prefetch(double pos, double step, std::size_t frames) const;
  // Asks for the rings' counts and next stamp without waiting for them: a
  // caller pumping many tapes asks for all of theirs before the first pump.
  void prefetch_counts() const {
    stamps_.prefetch();
    if (samples_) {
      samples_->prefetch_count();
    } else {
      __builtin_prefetch(&shared_->produced_, 0, 3);
    }
  }
  // As `pump`; `visit(std::span<const float> run, std::uint64_t first_frame)`
  // sees each drained run of whole frames (at most two per pump), in order.
  template <typename Visit>
  void pump_with(Visit&& visit) {
    pump_impl([](void* ctx, std::span<const float> run,
                 std::uint64_t first) { (*static_cast<std::remove_reference_t<Visit>*>(ctx))(run, first); },
              &visit);
  }

  // Whether `n` frames read from `pos` stepping `step` (with the
  // interpolator's 16 frames of look-ahead) have all been written.
  bool holds(std::size_t n, double pos, double step) const;
  void set_upstream(ovanti_base::Duration d) { shared_->upstream().set(d); }

  std::size_t read(std::uint64_t pos, std::span<float> out) const override;
  // `frames` frames from `pos` in place, when the tape holds them all in one
  // stretch of its buffer; valid until the next pump. Only the owning thread
  // writes the buffer, so it may read it without copying.
  std::optional<std::span<const float>> view(std::uint64_t pos, std::size_t frames) const;
  std::uint64_t moves() const override { return shared_->moves(); }
  std::uint64_t written() const override { return total_; }
  // The frames the last pump brought that the tape kept, in place: the
  // first of them and at most two runs (the second where the buffer wraps).
  // Valid until the next pump; the owning thread's alone.
  std::uint64_t pumped_from() const { return pumped_from_; }
  std::pair<std::span<const float>, std::span<const float>> pumped() const;

  const Dll& clock() const { return dll_; }
  Dll& clock() { return dll_; }
  std::uint64_t total() const { return total_; }
  std::uint32_t channels() const { return shared_->channels(); }
  std::size_t frames() const { return shared_->frames(); }
  std::uint32_t rate() const { return ovanti_base::saturate_cast<std::uint32_t>(dll_.rate); }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  using VisitFn = void (*)(void*, std::span<const float>, std::uint64_t);
  AudioTape(ovanti_rt::Consumer<Stamp> stamps, std::shared_ptr<Shared> shared, std::uint32_t rate);
  void pump_impl(VisitFn visit, void* ctx);
  // The frames [from, from + n) where they lie in the buffer: at most two runs.
  std::pair<std::span<const float>, std::span<const float>> runs(std::uint64_t from, std::size_t n) const;
  // Keeps `n` frames given as two runs (the newest of them when they
  // outnumber the buffer) and asks for the lines the next ones go to.
  void keep(std::span<const float> r1, std::span<const float> r2, std::size_t n);
  void publish_clock();

  // No samples ring for a tape its writer writes directly.
  std::optional<ovanti_rt::RunConsumer<float>> samples_;
  ovanti_rt::Consumer<Stamp> stamps_;
  Dll dll_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t total_ = 0;
  std::uint64_t pumped_from_ = 0;
  std::optional<TapeClock> published_;
};

// Frames of a tape by position, from any thread, concurrently with the pump.
class TapeReader final : public Frames {
 public:
  explicit TapeReader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  explicit TapeReader(const AudioTape& tape) : shared_(tape.shared()) {}

  // Frames that may have been overwritten during the copy read as silence and
  // are not counted.
  std::size_t read(std::uint64_t pos, std::span<float> out) const override;
  std::uint64_t moves() const override { return shared_->moves(); }
  std::uint64_t written() const override { return shared_->written(); }
  std::optional<TapeClock> clock() const { return shared_->clock(); }
  Duration upstream() const { return shared_->upstream().get(); }
  std::uint32_t channels() const { return shared_->channels(); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace ovanti_tape::audio
