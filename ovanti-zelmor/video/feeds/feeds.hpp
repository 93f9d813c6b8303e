// What the engine reads while it renders, once a frame on its render
// thread: the beat, tempo and quantum, and the levels of the audio mixes
// that drive shader parameters. The control plane fills the feeds cell; the
// clock callback only ever tries its lock, and reads the last published
// tempo and quantum without one when the plane holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ovanti-rt/latest.hpp"
#include "video-live/live.hpp"
#include "video/audio_in.hpp"
#include "video/engine.hpp"
#include "zelmor-api-rings/frames.hpp"

namespace zelmor::video_mixes {

namespace engine = zelmor_video::engine;

// One channel that plays into an audio mix, with its gain there.
struct FeedMeter {
  std::uint32_t meter = 0;  // the channel's key
  float weight = 1.0F;
  bool operator==(const FeedMeter&) const = default;
};

// One shader parameter that an audio mix's level drives.
struct LevelFeed {
  // 1: the mix has its own meter slot, `index`.
  std::uint32_t kind = 0;
  // 0 for "main", 1 + the slot for a user audio mix.
  std::uint64_t index = 0;
  // The audio mix's name: the level's route.
  std::string key;
  std::vector<FeedMeter> meters;
  bool operator==(const LevelFeed&) const = default;
};

struct TempoQuantum {
  double tempo = 0;
  double quantum = 0;
};

struct Feeds {
  std::mutex lock;
  std::vector<LevelFeed> feeds;
  double tempo = 0;
  double quantum = 0;
  // The last tempo and quantum, for a reader that finds the lock busy.
  ovanti_rt::latest::Latest<TempoQuantum> latest;

  void set(std::vector<LevelFeed> list, double tempo, double quantum);
};

// The level meters as the clock reads them, from any thread without a lock.
class LevelMeters {
 public:
  virtual ~LevelMeters() = default;
  // The meter of a channel key.
  virtual zelmor_api::frames::MeterReading channel(std::uint32_t key) const = 0;
  // Slot 0 "main", 1 + n the user audio mix in slot n; 17 in all.
  virtual zelmor_api::frames::MeterReading mix(std::size_t slot) const = 0;
};

// The meters every engine's clock reads, handed over whole while engines
// run: the mix worker's arrive after the first engine may have started.
class HandedMeters final : public LevelMeters {
 public:
  explicit HandedMeters(std::shared_ptr<const LevelMeters> first) : inner_(std::move(first)) {}
  void hand(std::shared_ptr<const LevelMeters> meters) { inner_.store(std::move(meters)); }
  std::shared_ptr<const LevelMeters> now() const { return inner_.load(); }
  zelmor_api::frames::MeterReading channel(std::uint32_t key) const override { return inner_.load()->channel(key); }
  zelmor_api::frames::MeterReading mix(std::size_t slot) const override { return inner_.load()->mix(slot); }

 private:
  std::atomic<std::shared_ptr<const LevelMeters>> inner_;
};

// The hub's Link timeline at two host times (a frame's and its aligned
// one), while a Link clock is published.
struct LinkBeats {
  double beat = 0;
  double tempo = 0;
  double aligned = 0;
};
using LinkClock = std::function<std::optional<LinkBeats>(std::uint64_t now_ns, std::uint64_t aligned_ns)>;

// The per-frame clock of one engine: the feeds, the live routes, the
// meters, the Link clock and the host time the engine started at.
engine::ClockFn clock_of(std::shared_ptr<Feeds> feeds, std::shared_ptr<zelmor_video::live::Live> live,
                         std::shared_ptr<const LevelMeters> meters, LinkClock link, engine::HostTime start);

// An audio input that never has sound.
class Silence final : public zelmor_video::audio::AudioIn {
 public:
  bool newest(std::span<float>) override { return false; }
};

}  // namespace zelmor::video_mixes
