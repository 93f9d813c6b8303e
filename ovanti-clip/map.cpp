/*
 * Maps hub beats to loop positions and frames. Positions are kept in beats: the map's own tempo
 * turns them into clip seconds and frames, while the clock's bpm serves only to tell how long a
 * wait lasts in real time. The frame functions rest on `position`, which in turn rests on
 * `loop_beats` for a length above zero. The live map passes its fields between threads as 64-bit
 * words, with a counter raised last.
 */
#include "ovanti-clip/map.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ovanti_clip {

namespace {
double quantum_of(double q) {
  return q > 0 ? q : 4.0;
}
}  // namespace

double BeatMap::loop_beats(double seconds, double quantum) const {
  const double q = quantum_of(quantum);
  const double l = bars && *bars != 0 ? *bars * q : seconds * tempo() / 60.0;
  // A zero or NaN length becomes one bar, so `position` never divides by zero.
  return l > 0 ? l : q;
}

double BeatMap::loop_beats(const ClipInfo& info, double quantum) const {
  return loop_beats(info.fps > 0 ? static_cast<double>(info.frames) / info.fps : 0.0, quantum);
}

double BeatMap::position(double beat, const ClipInfo& info, double quantum) const {
  return position(beat, info.fps > 0 ? static_cast<double>(info.frames) / info.fps : 0.0, quantum);
}

double BeatMap::position(double beat, double seconds, double quantum) const {
  const double l = loop_beats(seconds, quantum);
  // `fmod` keeps the sign of its dividend: beat 1 with start 3 and loop 8 gives -2, which wraps to
  // 6.
  double p = std::fmod(beat - start_beat, l);
  if (p < 0) p += l;
  return p;
}

std::uint64_t BeatMap::loop_frames(const ClipInfo& info, double quantum) const {
  // The small subtraction keeps rounding noise just above a whole number from adding a frame.
  const double n = std::ceil(info.fps * loop_beats(info, quantum) * 60.0 / tempo() - 0.000001);
  if (!std::isfinite(n) || n <= 1) return 1;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::min(n, 1.8e19)),
                                 std::max<std::uint64_t>(info.frames, 1));
}

std::uint64_t frame_at(const BeatMap& map, const ClipClock& clock, const ClipInfo& info) {
  const double p = map.position(clock.beat, info, clock.quantum);
  const double f = std::floor(info.fps * p * 60.0 / map.tempo() + 0.000001);
  if (!std::isnormal(f) || f < 0) return 0;
  if (info.frames == 0) return 0;
  // A loop longer than the clip holds the last frame: at 30 fps and 120 bpm, beat 3 asks for frame
  // 45, and a 45-frame clip gives 44.
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::min(f, 1.8e19)), info.frames - 1);
}

std::optional<double> BeatMap::until_next(const ClipClock& clock, const ClipInfo& info) const {
  if (!clock.playing || !(clock.bpm > 0) || !(info.fps > 0)) return std::nullopt;
  const double p = position(clock.beat, info, clock.quantum);
  const double f = std::floor(info.fps * p * 60.0 / tempo() + 0.000001);
  double next = 0;
  if (!std::isfinite(f) || f <= 0) {
    next = 1.0 / info.fps * tempo() / 60.0;
  } else {
    const double last = info.frames > 0 ? static_cast<double>(info.frames - 1) : 0.0;
    // Still in beats: at 25 fps and 120 bpm, position 1 lies in frame 12, so the next begins at 13
    // / 25 * 2 = 1.04.
    next = (std::min(f, last) + 1) / info.fps * tempo() / 60.0;
  }
  return std::max(next - p, 0.0) * 60.0 / clock.bpm;
}

std::uint64_t Follow::frame(const ClipClock& clock, const ClipInfo& info) {
  // With nothing shown yet, even a stopped clock computes a frame.
  if (!clock.playing && last_) return *last_;
  last_ = frame_at(map, clock, info);
  return *last_;
}

LiveMap::LiveMap(const BeatMap& map)
    : bpm_(std::bit_cast<std::uint64_t>(map.bpm)),
      bars_(map.bars ? static_cast<std::uint64_t>(*map.bars) + 1 : 0),
      start_beat_(std::bit_cast<std::uint64_t>(map.start_beat)) {}

BeatMap LiveMap::get() const {
  BeatMap m;
  m.bpm = std::bit_cast<double>(bpm_.load(std::memory_order_acquire));
  const std::uint64_t bars = bars_.load(std::memory_order_acquire);
  if (bars != 0) m.bars = static_cast<std::uint32_t>(bars - 1);
  m.start_beat = std::bit_cast<double>(start_beat_.load(std::memory_order_acquire));
  return m;
}

bool LiveMap::set(const BeatMap& map) {
  const BeatMap now = get();
  // Compared as numbers: NaN never equals, so it always counts as a change.
  if (map.bpm == now.bpm && map.start_beat == now.start_beat && map.bars == now.bars) return false;
  bpm_.store(std::bit_cast<std::uint64_t>(map.bpm), std::memory_order_release);
  bars_.store(map.bars ? static_cast<std::uint64_t>(*map.bars) + 1 : 0, std::memory_order_release);
  start_beat_.store(std::bit_cast<std::uint64_t>(map.start_beat), std::memory_order_release);
  // Raised after the stores, so a reader that sees the new count also sees these values.
  gen_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

}  // namespace ovanti_clip
