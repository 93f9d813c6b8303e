/*
 * Plays a clip's audio in step with a beat clock. A decode thread fills fixed-size stereo blocks
 * and stores them in shared slots, choosing them by the block numbers that the renderer publishes
 * in `current`, `previous` and `end`. The renderer gathers frames from those slots without
 * waiting, low-passes them when reading fast, resamples them and mixes up to two voices: the one
 * that follows the clock and the one fading out after a jump or a loop seam. A block that is not
 * there yet is heard as silence, and the voice fades back in once it arrives. The track owns the
 * thread and stops it before letting go.
 */
#include "ovanti-clip/audio.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-tape/resample.hpp"

namespace ovanti_clip::audio {

namespace {

constexpr std::size_t kDecodeSamples = 16384;
constexpr std::size_t kSettle = 96;  // frames read before a filtered span
// The Q of each second-order section, 1 / (2·cos((2k+1)π/16)) for k from 0 to 3: run one after
// another they form an eighth-order Butterworth low-pass.
constexpr std::array<double, 4> kQ{0.5097956, 0.6013449, 0.8999762, 2.5629154};

// The division rounds towards zero, so frame -1 would land in block 0: callers rule out negative
// frames first.
std::int64_t block_of(std::int64_t frame) {
  return frame / kBlockFrames;
}

struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

  // `normalised` is the cutoff divided by the sample rate and must stay below 0.5. All
  // coefficients are divided by `norm`, and the gain at frequency 0 is exactly 1.
  static Biquad low_pass(double normalised, double q) {
    const double w = 2.0 * std::numbers::pi * normalised;
    const double alpha = std::sin(w) / (2.0 * q);
    const double norm = 1.0 + alpha;
    Biquad f;
    f.b0 = (1.0 - std::cos(w)) / 2.0 / norm;
    f.b2 = f.b0;
    f.b1 = 2.0 * f.b0;
    f.a1 = -2.0 * std::cos(w) / norm;
    f.a2 = (1.0 - alpha) / norm;
    return f;
  }
  // The group delay at frequency 0, in frames.
  double delay() const { return 1.0 - (a1 + 2.0 * a2) / (1.0 + a1 + a2); }
};

}  // namespace

// ---- shared blocks ----

bool Shared::holds(std::int64_t block) const {
  // An empty slot carries index -1, so ask only for blocks from 0 up. The acquire pairs with the
  // release in `store`.
  return std::any_of(slots.begin(), slots.end(),
                     [&](const Slot& s) { return s.index.load(std::memory_order_acquire) == block; });
}

bool Shared::Order::has(std::int64_t b) const {
  return std::find(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(count), b) !=
         blocks.begin() + static_cast<std::ptrdiff_t>(count);
}

// The blocks to decode, most urgent first: from the current one to the loop's end, then from the
// clip's start, ready for the next time round. With c = 5, e = 7 and 20 blocks the order is 5, 6,
// 7, 0, 1 and so on, cut off at `kWanted`.
Shared::Order Shared::order(std::int64_t c, std::int64_t e) const {
  Order o;
  if (c < 0) c = 0;
  if (c < blocks) {
    const std::int64_t last = std::min(std::max(c, e), blocks - 1);
    for (std::int64_t b = c; b <= last && o.count < kWanted; ++b) o.blocks[o.count++] = b;
  }
  // Stops short of `c`, so no block is listed twice.
  for (std::int64_t b = 0; b < std::min(c, blocks) && o.count < kWanted; ++b) o.blocks[o.count++] = b;
  return o;
}

// Hands a filled block over by swapping buffers, so afterwards `buffer` may hold another block's
// old samples and must be cleared before reuse. Nothing is stored when the block is already held,
// is no longer wanted or finds no slot to take.
void Shared::store(std::int64_t b, std::vector<float>& buffer) {
  if (holds(b)) return;
  const std::int64_t c = current.load(std::memory_order_acquire);
  const std::int64_t p = previous.load(std::memory_order_acquire);
  const Order wanted_order = order(c, end.load(std::memory_order_acquire));
  const auto wanted = [&](std::int64_t x) {
    // Besides the ordered blocks, keeps the one before the current position, since interpolation
    // and filter read backwards, and those around the voice that is fading out. A negative `p`
    // means there is no such voice.
    return x == c - 1 || (p >= 0 && x >= p - 1 && x <= p + 1) || wanted_order.has(x);
  };
  if (!wanted(b)) return;
  Slot* slot = nullptr;
  for (Slot& s : slots)
    if (s.index.load(std::memory_order_acquire) < 0) {
      slot = &s;
      break;
    }
  // With no empty slot left, only a block nobody wants any more gives way, so sound still being
  // read is not evicted.
  if (slot == nullptr) {
    for (Slot& s : slots)
      if (!wanted(s.index.load(std::memory_order_acquire))) {
        slot = &s;
        break;
      }
  }
  if (slot == nullptr) return;
  auto held = slot->samples.lock();
  // The slot names no block while its samples change, and takes the new number only once they are
  // in place.
  slot->index.store(-1, std::memory_order_release);
  std::swap(*held, buffer);
  slot->index.store(b, std::memory_order_release);
}

// ---- the decode thread ----

void decode(Shared& shared, AudioDecoder& decoder, const AudioInfo& info) {
  const std::uint32_t channels = std::max<std::uint16_t>(info.channels, 1);
  const auto frames = static_cast<std::int64_t>(shared.frames);
  std::vector<float> filling(2 * kBlockFrames, 0.0f);
  std::vector<float> got;
  got.reserve(kDecodeSamples);
  std::int64_t filling_block = -1;
  // Empty means the decoder's position is unknown, which forces a seek.
  std::optional<std::int64_t> next;  // the decoder's next frame
  int empty = 0;
  const auto begin_block = [&](std::int64_t b) {
    // Zeroes the buffer too, so frames the decoder never delivers are silent rather than left over
    // from a swapped block.
    filling.assign(2 * kBlockFrames, 0.0f);
    filling_block = b;
  };
  while (!shared.stop.load(std::memory_order_acquire)) {
    // Read afresh on each pass, so a jump of the playing position redirects decoding after at most
    // one decoder chunk.
    const Shared::Order wanted = shared.order(shared.current.load(std::memory_order_acquire),
                                              shared.end.load(std::memory_order_acquire));
    std::optional<std::int64_t> i;
    for (std::size_t k = 0; k < wanted.count && !i; ++k)
      if (!shared.holds(wanted.blocks[k])) i = wanted.blocks[k];
    if (!i) {
      shared.sleep(std::chrono::milliseconds(5));
      continue;
    }
    // Decoding straight on needs no seek: one is made only when the decoder does not already stand
    // at the first frame of the block wanted.
    if (!(*i == filling_block && next)) {
      if (next != *i * kBlockFrames) {
        shared.seeks.fetch_add(1, std::memory_order_relaxed);
        if (auto sought = decoder.seek(static_cast<std::uint64_t>(*i * kBlockFrames)); !sought) {
          shared.say(sought.error().to_string());
          next.reset();
          shared.sleep(std::chrono::milliseconds(50));
          continue;
        }
        next = *i * kBlockFrames;
      }
      begin_block(*i);
    }
    got.clear();
    const std::optional<std::uint64_t> first = decoder.next(got);
    if (!first) {
      // The decoder has run out: the part filled so far is stored, with silence for the rest.
      if (filling_block >= 0) shared.store(filling_block, filling);
      filling_block = -1;
      next.reset();
      // Counts empty reads in a row; from the third on the problem is reported and the loop slows
      // down instead of spinning.
      if (++empty >= 3) {
        shared.say("the clip's audio gave no frames");
        shared.sleep(std::chrono::milliseconds(50));
      }
      continue;
    }
    empty = 0;
    const std::size_t count = got.size() / channels;
    shared.decoded.fetch_add(count, std::memory_order_relaxed);
    const auto s = static_cast<std::int64_t>(*first);
    for (std::size_t k = 0; k < count && filling_block >= 0; ++k) {
      const std::int64_t f = s + static_cast<std::int64_t>(k);
      // Skips frames ahead of the block, as when a seek lands early, and those past the clip's
      // stated length.
      if (f < filling_block * kBlockFrames || f >= frames) continue;
      // Reached when the decoder leaps over the rest of a block, since a block filled in order is
      // closed below at its last frame.
      if (block_of(f) != filling_block) {
        shared.store(filling_block, filling);
        begin_block(block_of(f));
      }
      const std::size_t at = static_cast<std::size_t>(f - filling_block * kBlockFrames) * 2;
      filling[at] = got[k * channels];
      // Mono goes to both sides; channels after the second are dropped.
      filling[at + 1] = got[k * channels + (channels > 1 ? 1 : 0)];
      if (f % kBlockFrames == kBlockFrames - 1 || f == frames - 1) {
        shared.store(filling_block, filling);
        if ((filling_block + 1) * kBlockFrames >= frames) {
          filling_block = -1;
        } else {
          begin_block(filling_block + 1);
        }
      }
    }
    next = s + static_cast<std::int64_t>(count);
  }
}

// ---- the track ----

ovanti_base::Result<Track> Track::start(std::unique_ptr<AudioDecoder> decoder) {
  // Must be read before the decoder moves into the thread.
  AudioInfo info = decoder->info();
  info.channels = std::max<std::uint16_t>(info.channels, 1);
  auto shared = std::make_shared<Shared>();
  shared->frames = info.frames;
  // Rounds up, so a partly filled last block counts.
  shared->blocks = static_cast<std::int64_t>((info.frames + kBlockFrames - 1) / kBlockFrames);
  std::thread thread;
  try {
    thread = std::thread([shared, decoder = std::move(decoder), info]() mutable {
      ovanti_base::threads::set_name("zelmor-clip-audio-decode");
      decode(*shared, *decoder, info);
    });
  } catch (const std::system_error&) {
    return ovanti_base::fail("a decode thread");
  }
  return Track(std::move(shared), info, std::move(thread));
}

void Track::end() {
  // The stop must come before the join, which would otherwise wait for a loop that never ends. A
  // moved-from track has neither state nor thread and passes through both checks.
  if (shared_) shared_->stop_and_wake();
  if (thread_.joinable()) thread_.join();
}

Track& Track::operator=(Track&& other) noexcept {
  if (this != &other) {
    // Assigning over a thread that is still joinable would terminate the program, so the old one
    // is ended first.
    end();
    shared_ = std::move(other.shared_);
    info_ = other.info_;
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Track::~Track() { end(); }

std::optional<std::string> Track::problem() const {
  return shared_->problem();
}

// Fills `out` with stereo frames from `start` on and returns false when a frame inside the clip
// was not available. Frames outside an unlooped clip are silent but do not count as missing.
bool Track::gather(std::int64_t start, std::span<float> out, bool looped) const {
  const std::size_t n = out.size() / 2;
  const auto frames = static_cast<std::int64_t>(shared_->frames);
  looped = looped && frames > 0;
  bool all = true;
  std::size_t k = 0;
  while (k < n) {
    std::int64_t f = start + static_cast<std::int64_t>(k);
    // The second modulo brings negative frames into range: in a clip of 100 frames, -3 becomes 97.
    if (looped) f = (f % frames + frames) % frames;
    if (f < 0 || f >= frames) {
      out[2 * k] = out[2 * k + 1] = 0.0f;
      ++k;
      continue;
    }
    const std::int64_t b = block_of(f);
    // Copies as far as one block, the clip's end or the output allows, so a looped read wraps at
    // the right frame.
    const std::size_t run = std::min<std::size_t>(
        n - k, static_cast<std::size_t>(std::min<std::int64_t>((b + 1) * kBlockFrames, frames) - f));
    bool copied = false;
    for (Shared::Slot& slot : shared_->slots) {
      if (slot.index.load(std::memory_order_acquire) != b) continue;
      // Never waits for the decode thread: a slot being replaced counts as missing this time.
      auto held = slot.samples.try_lock();
      // Compared again under the lock: the slot may have been replaced.
      if (held && slot.index.load(std::memory_order_acquire) == b) {
        const std::size_t from = static_cast<std::size_t>(f - b * kBlockFrames) * 2;
        std::copy_n((**held).begin() + static_cast<std::ptrdiff_t>(from), run * 2,
                    out.begin() + static_cast<std::ptrdiff_t>(2 * k));
        copied = true;
      }
      break;
    }
    if (!copied) {
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(2 * k), run * 2, 0.0f);
      all = false;
    }
    k += run;
  }
  // Ramps the last 64 frames of an unlooped clip down, from factor 1 to 1/64, so that it does not
  // end in a click.
  for (std::size_t j = 0; j < n && !looped; ++j) {
    const std::int64_t f = start + static_cast<std::int64_t>(j);
    if (f >= frames - 64 && f < frames) {
      const auto g = static_cast<float>(frames - f) / 64.0f;
      out[2 * j] *= g;
      out[2 * j + 1] *= g;
    }
  }
  return all;
}

// ---- the renderer ----

Sound::Sound(Track track, BeatMap m, std::uint32_t output_rate) : map(m), track_(std::move(track)) {
  const AudioInfo& info = track_.info();
  seconds_ = info.duration > 0 ? info.duration
                               : static_cast<double>(info.frames) / std::max<std::uint32_t>(info.rate, 1);
  // A full fade takes 5 ms of output, 240 frames at 48000 Hz, and at least one frame.
  gain_step_ = static_cast<float>(1.0 / std::max(0.005 * output_rate, 1.0));
  // At the top speed a chunk reads 8 × 255 frames, with the interpolation's
  // margins and the filter's settling frames around them.
  scratch_.assign(2 * (8 * kChunk + kSettle + 64), 0.0f);
  resampled_.assign(2 * kChunk, 0.0f);
}

void Sound::render(const ClipClock& s, const ClipClock& e, std::span<float> out, std::uint32_t channels) {
  std::fill(out.begin(), out.end(), 0.0f);
  const std::uint32_t ch = std::max<std::uint32_t>(channels, 1);
  const std::size_t total = out.size() / ch;
  const double rate = track_.info().rate;
  const double beat_seconds = map.bpm > 0 ? 60.0 / map.bpm : 0.5;
  const double loop_beats = map.loop_beats(seconds_, s.quantum);
  // The loop's length in file frames: 4 beats at 120 bpm and 48000 Hz make 96000.
  const double loop_end = loop_beats * beat_seconds * rate;
  // A file that is its own loop plays on across the seam: the voice leaving
  // reads the loop's start, the same sound the new voice comes in with. A
  // loop whose length is no whole number of the file's frames ends between
  // two of them: a file that ends on either is its loop, the voices then
  // less than a frame apart.
  looped_ = std::abs(loop_end - static_cast<double>(track_.info().frames)) < 1.0;
  Shared& shared = track_.shared();
  for (std::size_t j = 0; j < total; j += kChunk) {
    const std::size_t m = std::min(kChunk, total - j);
    std::span<float> chunk = out.subspan(j * ch, m * ch);
    if (!s.playing) {
      // Voices fade out when playback stops instead of being cut off.
      reads(chunk, m, ch, false);
      continue;
    }
    const double b0 = s.beat + static_cast<double>(j) * (e.beat - s.beat) / static_cast<double>(total);
    const double b1 = s.beat + static_cast<double>(j + m) * (e.beat - s.beat) / static_cast<double>(total);
    const double p = map.position(b0, seconds_, s.quantum);
    const double target = p * beat_seconds * rate;
    // File frames per output frame. A 120 bpm clip played at 126 bpm, with equal sample rates,
    // gives 1.05. The upper limit of 8 is what the scratch buffer is sized for.
    const double speed = std::clamp((b1 - b0) * beat_seconds * rate / static_cast<double>(m), 0.0, 8.0);

    Voice& cur = voices_[0];
    if (cur.active) {
      // More than 10 ms off counts as a jump: the old voice moves aside to fade out and a new one
      // starts silent at the target.
      if (std::abs(target - cur.position) > 0.01 * rate) {
        if (cur.gain > 0) voices_[1] = cur;
        cur = Voice{target, speed, 0.0f, true};
      } else {
        // Smaller drift is worked off by bending the speed by at most 2 %: one frame behind over a
        // chunk of 100 adds 0.01.
        const double nudge =
            std::clamp((target - cur.position) / static_cast<double>(m), -0.02 * speed, 0.02 * speed);
        cur.speed = std::clamp(speed + nudge, 0.0, 8.0);
      }
    } else {
      cur = Voice{target, speed, 0.0f, true};
    }

    if (cur.speed > 0 && cur.position < loop_end &&
        cur.position + cur.speed * static_cast<double>(m) > loop_end) {
      // Splits the chunk at the seam: from position 95990 at speed 1 with the loop ending at
      // 96000, the first part is 10 frames.
      const auto k = std::min<std::size_t>(
          m, static_cast<std::size_t>(std::ceil((loop_end - cur.position) / cur.speed)));
      reads(chunk.subspan(0, k * ch), k, ch, true);
      // Copied before the position wraps, so the leaving voice reads on past the seam while the
      // current one fades in from the loop's start.
      if (cur.gain > 0) voices_[1] = cur;
      // Subtracting, not setting to 0, keeps the fraction of a frame by which the seam was
      // overshot.
      cur.position -= loop_end;
      cur.gain = 0;
      if (k < m) reads(chunk.subspan(k * ch), m - k, ch, true);
    } else {
      reads(chunk, m, ch, true);
    }

    const std::int64_t current =
        static_cast<std::int64_t>(std::floor(std::max(cur.position, 0.0) / kBlockFrames));
    const std::int64_t previous =
        voices_[1].active
            ? static_cast<std::int64_t>(std::floor(std::max(voices_[1].position, 0.0) / kBlockFrames))
            : -1;
    // Reaches 50 ms past the loop's end because the leaving voice still reads there: with equal
    // sample rates, its 5 ms fade at speed 8 takes 40 ms of the file.
    const auto end = static_cast<std::int64_t>(std::floor((loop_end + 0.05 * rate) / kBlockFrames));
    // `|`, not `||`: all three are stored whichever of them changed.
    const bool changed = (shared.current.exchange(current, std::memory_order_acq_rel) != current) |
                         (shared.previous.exchange(previous, std::memory_order_acq_rel) != previous) |
                         (shared.end.exchange(end, std::memory_order_acq_rel) != end);
    if (changed) shared.ring();
  }
}

void Sound::reads(std::span<float> out, std::size_t m, std::uint32_t ch, bool playing) {
  if (voices_[0].active) read_voice(voices_[0], true, out, m, ch, playing);
  if (voices_[1].active) read_voice(voices_[1], false, out, m, ch, playing);
}

void Sound::read_voice(Voice& v, bool is_current, std::span<float> out, std::size_t m, std::uint32_t ch,
                       bool playing) {
  namespace rs = ovanti_tape::audio::resample;
  // Reading faster than the file's own pace would fold high frequencies back into the audible
  // range, so they are removed first.
  const bool filtering = v.speed > 1.001;
  std::array<Biquad, 4> sections{};
  double read_pos = v.position;
  std::size_t extra = 0;
  if (filtering) {
    const double cutoff = std::min(0.42 / v.speed, 0.49);
    double delay = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      sections[i] = Biquad::low_pass(cutoff, kQ[i]);
      delay += sections[i].delay();
    }
    // Reads later by the filter's delay, which keeps filtered sound in time with unfiltered sound.
    read_pos += delay;
    extra = kSettle;
  }
  const auto base = static_cast<std::int64_t>(std::floor(read_pos));
  const std::int64_t first = base - rs::kBefore - static_cast<std::int64_t>(extra);
  const auto last =
      static_cast<std::int64_t>(std::floor(read_pos + v.speed * static_cast<double>(m - 1))) + rs::kAfter;
  const std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(last - first + 1), scratch_.size() / 2);
  std::span<float> gathered(scratch_.data(), count * 2);
  const bool all = track_.gather(first, gathered, looped_);
  if (filtering) {
    for (std::size_t c = 0; c < 2; ++c) {
      for (const Biquad& f : sections) {
        // The filter starts from rest for each chunk; the `kSettle` frames in front absorb the
        // transient and are left out of the resampling.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (std::size_t k = 0; k < count; ++k) {
          const double x = gathered[2 * k + c];
          const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
          x2 = x1, x1 = x, y2 = y1, y1 = y;
          gathered[2 * k + c] = static_cast<float>(y);
        }
      }
    }
  }
  std::span<float> resampled(resampled_.data(), m * 2);
  rs::read(gathered.subspan(extra * 2), 2, resampled, read_pos - static_cast<double>(base - rs::kBefore),
           v.speed);
  // A missing block turns the fade downwards, and the voice rises again once all its frames are
  // there.
  const float target = is_current && all && playing ? 1.0f : 0.0f;
  for (std::size_t k = 0; k < m; ++k) {
    v.gain = v.gain < target ? std::min(target, v.gain + gain_step_) : std::max(target, v.gain - gain_step_);
    if (v.gain <= 0) continue;
    // Even output channels get the left side and odd ones the right; a mono output hears only the
    // left.
    for (std::uint32_t c = 0; c < ch; ++c) out[k * ch + c] += resampled[2 * k + c % 2] * v.gain;
  }
  // Advances even while silent, so the voice is still on the clock when it becomes audible.
  v.position += v.speed * static_cast<double>(m);
  // The current voice stays alive at gain 0 while playing, as it may be waiting for blocks; a
  // leaving one ends when its fade does.
  v.active = is_current ? (v.gain != 0 || playing) : v.gain != 0;
}

}  // namespace ovanti_clip::audio
