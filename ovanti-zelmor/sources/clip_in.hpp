// Clip inputs: the sound of an audio or video file played into the mix,
// locked to the hub's beat. A decode thread reads the file into pages; a
// real-time pusher renders 256-frame blocks 20 ms ahead, stamped with the
// host time at which they sound, into the input's sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/sources/clip_decode.hpp"

namespace zelmor::sources::clip {

// One reading of the beat clock.
struct Beat {
  double beat = 0;
  double tempo = 120;
  double quantum = 4;
  bool playing = false;
};
// From a host time in nanoseconds to the beat at that time.
using BeatClock = std::shared_ptr<const std::function<Beat(std::uint64_t)>>;

// The beat map a clip follows: its tempo, bar count and the beat at which
// it starts; the generation rises whenever anything differs.
struct MapValue {
  double tempo = 120;
  std::optional<std::uint32_t> bars;
  double start = 0;
  bool operator==(const MapValue&) const = default;
};
class LiveMap {
 public:
  explicit LiveMap(MapValue value = {}) : value_(value) {}
  void set(MapValue value);
  MapValue get() const;
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  MapValue value_;
  std::atomic<std::uint64_t> generation_{0};
};

class ClipBackend {
 public:
  virtual ~ClipBackend() = default;
  // The decoder; none when the file has no audio track.
  virtual ovanti_base::Result<std::unique_ptr<AudioDecoder>> open(const std::string& path) = 0;
  virtual BeatClock clock() = 0;
};

// The files through libsndfile and FFmpeg; a clock that stands at beat 0,
// 120 bpm, not playing, until the beat clock is given one.
class RealBackend final : public ClipBackend {
 public:
  explicit RealBackend(BeatClock clock = nullptr);
  ovanti_base::Result<std::unique_ptr<AudioDecoder>> open(const std::string& path) override;
  BeatClock clock() override { return clock_; }

 private:
  BeatClock clock_;
};

using Sink = std::function<void(std::span<const float>, std::uint64_t)>;

// An open clip input; releasing it stops the pusher and the decoder.
class Held {
 public:
  Held(Held&&) noexcept;
  Held& operator=(Held&&) noexcept;
  ~Held();
  struct Running;

 private:
  friend class ClipAudio;
  explicit Held(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

class ClipAudio {
 public:
  explicit ClipAudio(std::shared_ptr<ClipBackend> backend = nullptr);

  ovanti_base::Result<Held> open(const std::string& name, const std::string& path, std::uint32_t rate,
                                 std::uint16_t channels, Sink sink);
  // The hub loop's live beat maps by input name.
  void follow(const std::vector<std::pair<std::string, MapValue>>& maps);
  bool has_sound(const std::string& path);

 private:
  std::shared_ptr<LiveMap> map_of(const std::string& name);
  std::shared_ptr<ClipBackend> backend_;
  std::mutex maps_mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<LiveMap>>> maps_;
};

// The status of a clip input by name; none when there is no entry.
std::optional<std::string> status(const std::string& name);

}  // namespace zelmor::sources::clip
