#include "ovanti-tape/tape.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ovanti-base/saturate.hpp"
#include "ovanti-tape/resample.hpp"

namespace ovanti_tape::audio {
namespace {

constexpr double kJumpNanos = 10'000'000.0;  // a stamp further off than 10 ms relocks
constexpr double kStartBandwidth = 4.0;      // Hz, while settling after a lock
constexpr double kMaxOmega = 0.7;
constexpr double kPeriodSwing = 0.001;  // ±0.1 % of the nominal period

// The owner's samples go into the shared buffer as runs of bytes. A reader
// on another thread may copy frames the owner is overwriting; it learns from
// `writing`/`written` which frames those were and drops them, so a torn
// sample is never used. Stored as `std::atomic<float>`, a run goes one
// sample at a time, and stores to lines untouched for seconds queue up
// behind each other; the machine's string move takes them a line at a time.
// Its stores are ordered before the later store that publishes them.
void copy_in(std::atomic<float>* dst, const float* src, std::size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  static_assert(sizeof(std::atomic<float>) == sizeof(float));
  std::size_t bytes = n * sizeof(float);
  asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(bytes) : : "memory");
#else
  for (std::size_t k = 0; k < n; ++k) dst[k].store(src[k], std::memory_order_relaxed);
#endif
}

// One request per cache line of `bytes` bytes from `p`.
void prefetch_lines(const void* p, std::size_t bytes) {
  constexpr std::size_t kLine = 64;
  const auto* first = static_cast<const char*>(p);
  for (std::size_t off = 0; off < bytes; off += kLine) __builtin_prefetch(first + off, 0, 3);
  if (bytes > 0) __builtin_prefetch(first + bytes - 1, 0, 3);
}

// Likewise, for lines about to be written: they come in owned, so the
// stores into them need not wait for them.
void prefetch_lines_for_write(const void* p, std::size_t bytes) {
  constexpr std::size_t kLine = 64;
  const auto* first = static_cast<const char*>(p);
  for (std::size_t off = 0; off < bytes; off += kLine) __builtin_prefetch(first + off, 1, 3);
  if (bytes > 0) __builtin_prefetch(first + bytes - 1, 1, 3);
}

}  // namespace

// ---- Dll

Dll Dll::at_rate(std::uint32_t rate) {
  Dll d;
  d.rate = rate == 0 ? 1.0 : static_cast<double>(rate);
  d.period = 1e9 / d.rate;
  return d;
}

void Dll::update(std::uint64_t frame, double host) {
  auto lock_here = [&] {
    locked = true;
    t = host;
    last = frame;
    since = 0;
  };
  if (!locked || frame < last) return lock_here();
  if (frame == last) return;
  const std::uint64_t n = frame - last;
  const double nf = static_cast<double>(n);
  const double expected = t + period * nf;
  const double err = host - expected;
  if (std::abs(err) > kJumpNanos) {
    ++jumps;
    return lock_here();
  }
  double b = bandwidth;
  if (static_cast<double>(since) < 2.0 * rate) b = std::max(b, kStartBandwidth);
  const double omega = std::min(2.0 * std::numbers::pi * b * nf / rate, kMaxOmega);
  t = expected + std::numbers::sqrt2 * omega * err;
  const double nominal = 1e9 / rate;
  period = std::clamp(period + err * omega * omega / nf, nominal - nominal * kPeriodSwing,
                      nominal + nominal * kPeriodSwing);
  last = frame;
  since += n;
}

void Dll::restart(std::uint64_t frame, double host) {
  if (locked && frame >= last) {
    since += frame - last;
  } else {
    locked = true;
    since = 0;
  }
  t = host;
  last = frame;
}

// ---- Shared

Shared::Shared(std::uint32_t channels, std::size_t frames, std::size_t slots)
    : channels_(channels),
      frames_(frames),
      slots_(std::max(slots, frames)),
      buffer_(std::make_unique<std::atomic<float>[]>(slots_ * channels)) {
  for (std::size_t i = 0; i < slots_ * channels; ++i) buffer_[i].store(0.0f, std::memory_order_relaxed);
}

void Shared::publish(const TapeClock& c) {
  const std::uint64_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  // The odd count is ordered before the fields: a reader that sees a new
  // field sees the counter moved.
  std::atomic_thread_fence(std::memory_order_release);
  clock_t_.store(c.t, std::memory_order_relaxed);
  clock_period_.store(c.period, std::memory_order_relaxed);
  clock_last_.store(c.last, std::memory_order_relaxed);
  // Release: the fields are complete before the count turns even.
  seq_.store(s + 2, std::memory_order_release);
}

std::optional<TapeClock> Shared::clock() const {
  // A publish takes three stores; a reader that keeps losing to them gives up
  // rather than spin on a real-time thread.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint64_t before = seq_.load(std::memory_order_acquire);
    if (before == 0) return std::nullopt;
    if (before & 1) continue;
    TapeClock c{clock_t_.load(std::memory_order_relaxed), clock_period_.load(std::memory_order_relaxed),
                clock_last_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) == before) return c;
  }
  return std::nullopt;
}

std::size_t Shared::copy_out(std::uint64_t from, std::uint64_t to, float* dst, bool owner) const {
  // One division per read, not per frame: the frames run on from `from`'s
  // place and wrap once at the buffer's end.
  std::size_t at = static_cast<std::size_t>(from % slots_) * channels_;
  const std::size_t end = slots_ * channels_;
  const std::atomic<float>* const buffer = buffer_.get();
  for (std::size_t left = static_cast<std::size_t>(to - from) * channels_; left > 0;) {
    const std::size_t n = std::min(left, end - at);
    if (owner) {
      // Nothing stores to the buffer while its owner reads it.
      std::memcpy(dst, reinterpret_cast<const float*>(buffer + at), n * sizeof(float));
    } else {
      for (std::size_t k = 0; k < n; ++k) dst[k] = buffer[at + k].load(std::memory_order_relaxed);
    }
    dst += n;
    left -= n;
    at += n;
    if (at == end) at = 0;
  }
  return static_cast<std::size_t>(to - from);
}

// ---- ClipWatch

void ClipWatch::see(std::span<const float> samples, std::uint32_t channels, std::uint64_t first_frame) {
  if (channels == 0) return;
  const std::size_t frames = samples.size() / channels;
  if (frames == 0) return;
  // Nearly every run holds no loud sample: one pass that vectorises finds
  // that out, and every counter the run touches starts again. A NaN counts
  // as loud, as in the frame loop.
  const std::size_t n = frames * channels;
  const float* x = samples.data();
  std::uint32_t loud = 0;
  for (std::size_t i = 0; i < n; ++i) loud |= static_cast<std::uint32_t>(!(std::abs(x[i]) < 0.9999f));
  if (loud == 0) {
    std::fill_n(run.begin(), std::min<std::size_t>(channels, kCounters), std::uint16_t{0});
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      std::uint16_t& r = run[c % kCounters];
      if (std::abs(samples[i * channels + c]) < 0.9999f) {
        r = 0;
        continue;
      }
      if (r < 65535) ++r;
      if (r < 3) continue;
      const std::uint64_t frame = first_frame + i;
      if (count > 0 && (count == kMaxSpans || frame <= spans[count - 1].last + 1024)) {
        spans[count - 1].last = std::max(spans[count - 1].last, frame);
      } else {
        spans[count++] = {frame, frame};
      }
    }
  }
}

// ---- AudioTape

AudioTape::AudioTape(AudioRing ring, std::uint32_t channels, std::uint32_t rate, std::size_t capacity)
    : samples_(std::move(ring.samples)),
      stamps_(std::move(ring.stamps)),
      dll_(Dll::at_rate(rate)),
      shared_(std::make_shared<Shared>(channels == 0 ? 1 : channels, capacity == 0 ? 1 : capacity)) {
  resample::table();
}

AudioTape::AudioTape(ovanti_rt::Consumer<Stamp> stamps, std::shared_ptr<Shared> shared, std::uint32_t rate)
    : stamps_(std::move(stamps)), dll_(Dll::at_rate(rate)), shared_(std::move(shared)) {
  resample::table();
}

std::pair<AudioWriter, AudioTape> AudioTape::with_writer(std::size_t room, std::uint32_t channels,
                                                         std::uint32_t rate, std::size_t capacity) {
  if (channels == 0) channels = 1;
  if (room == 0) room = 1;
  if (capacity == 0) capacity = 1;
  // Beside the frames the tape keeps, room for those written ahead of its
  // pump: the writer never reaches a slot whose frame the tape still holds.
  auto shared = std::make_shared<Shared>(channels, capacity, ovanti_base::saturating_add(capacity, room));
  auto [tp, tc] = ovanti_rt::spsc<Stamp>(kStampCapacity);
  return {AudioWriter(shared, room, std::move(tp), channels),
          AudioTape(std::move(tc), std::move(shared), rate)};
}

AudioWriter::AudioWriter(std::shared_ptr<Shared> tape, std::size_t room, ovanti_rt::Producer<Stamp> stamps,
                         std::uint32_t channels)
    : tape_(std::move(tape)), room_(room), stamps_(std::move(stamps)), channels_(channels) {}

std::size_t AudioWriter::write_through(std::span<const float> samples) {
  Shared& s = *tape_;
  // Acquire pairs with the pump's release of `written`: the slots of frames
  // the tape has let go of are no longer being read there.
  const std::uint64_t taken = s.written_.load(std::memory_order_acquire);
  const std::size_t room = room_ - static_cast<std::size_t>(frames_written_ - taken);
  const std::size_t n = std::min(room, samples.size() / channels_);
  if (n == 0) return 0;
  // Frame f overwrites frame f − slots, long gone from the tape; a reader
  // on another thread that copies it meanwhile learns so from `writing`.
  s.writing_.store(frames_written_ + n, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const std::size_t end = s.slots_ * channels_;
  std::size_t at = static_cast<std::size_t>(frames_written_ % s.slots_) * channels_;
  const std::size_t first = std::min(n * channels_, end - at);
  copy_in(s.buffer_.get() + at, samples.data(), first);
  copy_in(s.buffer_.get(), samples.data() + first, n * channels_ - first);
  // Release: the samples are in before the count that hands them to the pump.
  s.produced_.store(frames_written_ + n, std::memory_order_release);
  return n;
}

AudioTape AudioTape::of(AudioRing ring, std::uint32_t channels, std::uint32_t rate,
                        ovanti_base::Duration length) {
  const unsigned __int128 frames = static_cast<unsigned __int128>(rate) * length.secs +
                                   static_cast<std::uint64_t>(rate) * length.nanos / 1'000'000'000u;
  const auto top = static_cast<unsigned __int128>(std::numeric_limits<std::size_t>::max());
  return AudioTape(std::move(ring), channels, rate, static_cast<std::size_t>(frames > top ? top : frames));
}

void AudioTape::pump_impl(VisitFn visit, void* ctx) {
  while (auto stamp = stamps_.pop()) {
    if (stamp->kind == StampKind::moved) {
      dll_.restart(stamp->frame, static_cast<double>(stamp->time));
      shared_->moves_.fetch_add(1, std::memory_order_relaxed);
    } else {
      dll_.update(stamp->frame, static_cast<double>(stamp->time));
    }
  }

  Shared& s = *shared_;
  const std::uint32_t ch = s.channels_;
  if (!samples_) {
    // The writer copied the frames in already: they are taken where they lie.
    // Acquire pairs with its release of the count: the frames are whole.
    const std::uint64_t produced = s.produced_.load(std::memory_order_acquire);
    const auto n = static_cast<std::size_t>(produced > total_ ? produced - total_ : 0);
    pumped_from_ = total_ + (n > s.frames_ ? n - s.frames_ : 0);
    if (n > 0) {
      if (visit != nullptr) {
        const auto [r1, r2] = runs(total_, n);
        if (!r1.empty()) visit(ctx, r1, total_);
        if (!r2.empty()) visit(ctx, r2, total_ + r1.size() / ch);
      }
      total_ += n;
      // Release: the reads above (and every earlier one) are done before
      // the writer may reuse the slots this lets go of.
      s.written_.store(total_, std::memory_order_release);
    }
    publish_clock();
    return;
  }
  const std::size_t n = samples_->available() / ch;
  pumped_from_ = total_ + (n > s.frames_ ? n - s.frames_ : 0);
  if (n > 0) {
    const std::uint64_t first = total_;
    auto [r1, r2] = samples_->runs(n * ch);
    keep(r1, r2, n);
    if (visit != nullptr) {
      if (!r1.empty()) visit(ctx, r1, first);
      if (!r2.empty()) visit(ctx, r2, first + r1.size() / ch);
    }
    samples_->advance(n * ch);
  }
  publish_clock();
}

void AudioTape::write(std::span<const float> samples, std::uint64_t stamp) {
  if (stamp != 0) dll_.update(total_, static_cast<double>(stamp));
  const std::size_t n = samples.size() / shared_->channels_;
  pumped_from_ = total_ + (n > shared_->frames_ ? n - shared_->frames_ : 0);
  if (n > 0) keep(samples.first(n * shared_->channels_), {}, n);
  publish_clock();
}

void AudioTape::keep(std::span<const float> r1, std::span<const float> r2, std::size_t n) {
  Shared& s = *shared_;
  const std::uint32_t ch = s.channels_;
  s.writing_.store(total_ + n, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  // Only the newest `frames` of a burst can stay on the tape.
  const std::size_t skip = n > s.frames_ ? n - s.frames_ : 0;
  // The kept frames run on from their place and wrap once at the buffer's
  // end: one division per pump, not one per frame.
  std::size_t skipped = skip * ch;
  std::size_t at = static_cast<std::size_t>((total_ + skip) % s.slots_) * ch;
  const std::size_t end = s.slots_ * ch;
  std::atomic<float>* const buffer = s.buffer_.get();
  for (std::span<const float> run : {r1, r2}) {
    const std::size_t dropped = std::min(skipped, run.size());
    skipped -= dropped;
    // Straight stretches up to the buffer's end, then on from its start.
    for (std::size_t i = dropped; i < run.size();) {
      const std::size_t k = std::min(run.size() - i, end - at);
      copy_in(buffer + at, run.data() + i, k);
      i += k;
      at += k;
      if (at == end) at = 0;
    }
  }
  total_ += n;
  s.written_.store(total_, std::memory_order_release);
  // The next pump's frames go to lines untouched since the buffer last
  // came round, seconds ago, which are no longer in any cache: they are
  // asked for now, as many as came this time, so that they are there by
  // then instead of each store waiting for its line from memory.
  const std::size_t next = std::min(n, s.frames_);
  const std::size_t straight = std::min(next * ch, end - at);
  prefetch_lines_for_write(buffer + at, straight * sizeof(float));
  prefetch_lines_for_write(buffer, (next * ch - straight) * sizeof(float));
}

void AudioTape::publish_clock() {
  if (!dll_.locked) return;
  const TapeClock c{dll_.t, dll_.period, dll_.last};
  if (published_ != c) {
    shared_->publish(c);
    published_ = c;
  }
}

void AudioTape::prefetch_ring() {
  Shared& s = *shared_;
  if (!samples_) {
    // The frames the writer published, which the pump shows its visitor.
    const std::uint64_t produced = s.produced_.load(std::memory_order_acquire);
    const auto [r1, r2] = runs(total_, static_cast<std::size_t>(produced > total_ ? produced - total_ : 0));
    prefetch_lines(r1.data(), r1.size_bytes());
    prefetch_lines(r2.data(), r2.size_bytes());
    return;
  }
  const std::size_t waiting = samples_->available();
  const auto [r1, r2] = samples_->runs(waiting);
  prefetch_lines(r1.data(), r1.size_bytes());
  prefetch_lines(r2.data(), r2.size_bytes());
  // And the lines the pump copies them to, for writing.
  const std::size_t n = std::min(waiting / s.channels_, s.frames_);
  const std::size_t at = static_cast<std::size_t>(total_ % s.slots_);
  const std::size_t straight = std::min(n, s.slots_ - at);
  prefetch_lines_for_write(s.buffer_.get() + at * s.channels_, straight * s.channels_ * sizeof(float));
  prefetch_lines_for_write(s.buffer_.get(), (n - straight) * s.channels_ * sizeof(float));
}

void AudioTape::prefetch(double pos, double step, std::size_t frames) const {
  const Shared& s = *shared_;
  const double first = std::floor(pos) - resample::kBefore;
  const double last = std::floor(pos + step * static_cast<double>(frames)) + resample::kAfter + 1;
  if (!(first >= 0) || !(last > first) || !(last <= static_cast<double>(total_))) return;
  const auto from = static_cast<std::uint64_t>(first);
  const auto count = std::min(static_cast<std::size_t>(last - first), s.frames_);
  const std::size_t at = static_cast<std::size_t>(from % s.slots_);
  const std::size_t straight = std::min(count, s.slots_ - at);
  const std::atomic<float>* buffer = s.buffer_.get();
  prefetch_lines(buffer + at * s.channels_, straight * s.channels_ * sizeof(float));
  prefetch_lines(buffer, (count - straight) * s.channels_ * sizeof(float));
}

bool AudioTape::holds(std::size_t n, double pos, double step) const {
  if (n == 0) return true;
  const std::int64_t last =
      ovanti_base::saturate_floor<std::int64_t>(pos + step * static_cast<double>(n - 1));
  const std::int64_t need = last > std::numeric_limits<std::int64_t>::max() - 17 ? last : last + 17;
  return need <= 0 || total_ >= static_cast<std::uint64_t>(need);
}

namespace {
// The held range of a read of `n` frames from `pos`, given the newest frame count.
struct Range {
  std::uint64_t lo, hi;
};
Range held_range(std::uint64_t pos, std::size_t n, std::uint64_t newest, std::size_t frames) {
  const std::uint64_t oldest = newest > frames ? newest - frames : 0;
  const std::uint64_t end = ovanti_base::saturating_add(pos, n);
  const std::uint64_t lo = std::min(std::max(pos, oldest), end);
  const std::uint64_t hi = std::min(newest, end);
  return {lo, std::max(lo, hi)};
}
void zero_outside(std::span<float> out, std::uint64_t pos, Range r, std::uint32_t ch) {
  const std::size_t n = out.size() / ch;
  const auto a = static_cast<std::size_t>(std::min<std::uint64_t>(r.lo - pos, n));
  const auto b = static_cast<std::size_t>(std::min<std::uint64_t>(r.hi - pos, n));
  std::fill(out.begin(), out.begin() + a * ch, 0.0f);
  std::fill(out.begin() + b * ch, out.begin() + n * ch, 0.0f);
}
}  // namespace

std::size_t AudioTape::read(std::uint64_t pos, std::span<float> out) const {
  const std::uint32_t ch = shared_->channels_;
  const Range r = held_range(pos, out.size() / ch, total_, shared_->frames_);
  zero_outside(out, pos, r, ch);
  return shared_->copy_out(r.lo, r.hi, out.data() + (r.lo - pos) * ch, true);
}

std::pair<std::span<const float>, std::span<const float>> AudioTape::pumped() const {
  return runs(pumped_from_, static_cast<std::size_t>(total_ - pumped_from_));
}

std::pair<std::span<const float>, std::span<const float>> AudioTape::runs(std::uint64_t from,
                                                                          std::size_t n) const {
  const Shared& s = *shared_;
  const std::size_t at = static_cast<std::size_t>(from % s.slots_);
  const std::size_t first = std::min(n, s.slots_ - at);
  // The buffer's atomics hold plain floats; no other thread stores to them.
  const auto* buffer = reinterpret_cast<const float*>(s.buffer_.get());
  return {std::span<const float>(buffer + at * s.channels_, first * s.channels_),
          std::span<const float>(buffer, (n - first) * s.channels_)};
}

std::optional<std::span<const float>> AudioTape::view(std::uint64_t pos, std::size_t frames) const {
  const Shared& s = *shared_;
  const std::uint64_t oldest = total_ > s.frames_ ? total_ - s.frames_ : 0;
  if (pos < oldest || pos > total_ || frames > total_ - pos) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(pos % s.slots_);
  if (frames > s.slots_ - at) return std::nullopt;  // it wraps at the buffer's end
  // The buffer's atomics hold plain floats; no other thread stores to them.
  const auto* first = reinterpret_cast<const float*>(s.buffer_.get() + at * s.channels_);
  return std::span<const float>(first, frames * s.channels_);
}

std::size_t TapeReader::read(std::uint64_t pos, std::span<float> out) const {
  const Shared& s = *shared_;
  const std::uint32_t ch = s.channels_;
  const Range r = held_range(pos, out.size() / ch, s.written_.load(std::memory_order_acquire), s.frames_);
  zero_outside(out, pos, r, ch);
  s.copy_out(r.lo, r.hi, out.data() + (r.lo - pos) * ch, false);
  // Pairs with the pump's release fence: if the copy saw any sample of a
  // copy in progress, this load sees that copy's `writing`.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint64_t writing = s.writing_.load(std::memory_order_relaxed);
  // A copy in progress up to frame `writing` overwrites the frames one
  // buffer's length before it.
  const std::uint64_t unsafe = std::clamp(writing > s.slots_ ? writing - s.slots_ : 0, r.lo, r.hi);
  std::fill(out.begin() + (r.lo - pos) * ch, out.begin() + (unsafe - pos) * ch, 0.0f);
  return static_cast<std::size_t>(r.hi - unsafe);
}

}  // namespace ovanti_tape::audio
