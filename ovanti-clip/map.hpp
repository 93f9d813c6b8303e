// A clip (video or audio file) laid on the hub's beat as a loop: it starts
// at a beat, lasts a whole number of bars or its own length, and plays at
// the speed its own tempo and the hub's imply. `BeatMap` turns a clock
// reading into a frame; `LiveMap` lets the control side change the map
// while a real-time thread plays it; `Follow` freezes the picture while the
// transport stands.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace ovanti_clip {

// A reading of the hub's clock taken for clips.
struct ClipClock {
  double beat = 0;
  double bpm = 120;
  double quantum = 4;  // beats per bar; not above 0 counts as 4
  bool playing = false;
};

// What a video decoder reports of its clip.
struct ClipInfo {
  double fps = 0;
  std::uint64_t frames = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct BeatMap {
  std::optional<std::uint32_t> bars;  // absent or 0: the clip's own length
  double bpm = 120;                   // not above 0 counts as 120
  double start_beat = 0;

  double tempo() const { return bpm > 0 ? bpm : 120.0; }
  // The loop's length in beats, for a clip of `seconds` (its own length).
  double loop_beats(double seconds, double quantum) const;
  double loop_beats(const ClipInfo& info, double quantum) const;
  // The position in the loop, in [0, loop).
  double position(double beat, double seconds, double quantum) const;
  double position(double beat, const ClipInfo& info, double quantum) const;
  // The loop's length in frames, 1 ..= max(frames, 1).
  std::uint64_t loop_frames(const ClipInfo& info, double quantum) const;
  // Seconds until the next frame begins; none when stopped or without a rate.
  std::optional<double> until_next(const ClipClock& clock, const ClipInfo& info) const;
  bool operator==(const BeatMap&) const = default;
};

// The frame at a loop position, before the hold of a stopped transport.
std::uint64_t frame_at(const BeatMap& map, const ClipClock& clock, const ClipInfo& info);

class Follow {
 public:
  explicit Follow(BeatMap map = {}) : map(map) {}
  // The stopped transport shows the last frame again.
  std::uint64_t frame(const ClipClock& clock, const ClipInfo& info);

  BeatMap map;

 private:
  std::optional<std::uint64_t> last_;
};

// Lock-free: every field is its own atomic word, so a reader may see a mix
// of two maps while `set` runs; the next change of `gen` corrects it.
class LiveMap {
 public:
  explicit LiveMap(const BeatMap& map = {});
  BeatMap get() const;
  // False (and `gen` unchanged) when nothing differs; NaN always differs.
  bool set(const BeatMap& map);
  std::uint64_t gen() const { return gen_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> bpm_, bars_, start_beat_, gen_{0};
};

}  // namespace ovanti_clip
