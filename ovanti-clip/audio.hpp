// An audio clip on the hub's beat: `Track` keeps the part of the file around
// the play position decoded in blocks on a thread of its own; `Sound` renders
// it on a real-time thread at a beat-following position and speed, low-pass
// filtered when it plays faster, with 5 ms crossfades at jumps and loop ends
// and a fade-out at the file's end. The renderer never blocks: audio not yet
// decoded becomes a short fade to silence.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-clip/decode_state.hpp"
#include "ovanti-clip/map.hpp"
#include "ovanti-rt/sync.hpp"

namespace ovanti_clip::audio {

inline constexpr std::int64_t kBlockFrames = 4096;
inline constexpr std::size_t kSlots = 32;
inline constexpr std::size_t kWanted = 26;
inline constexpr std::size_t kChunk = 256;

struct AudioInfo {
  std::uint64_t frames = 0;
  double duration = 0;  // seconds
  std::uint32_t rate = 48000;
  std::uint16_t channels = 1;  // 0 counts as 1
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
  virtual AudioInfo info() = 0;
  virtual ovanti_base::Result<void> seek(std::uint64_t frame) = 0;
  // Fills `samples` (interleaved, the file's channels) and gives the index
  // of their first frame; none at the end or on a failure.
  virtual std::optional<std::uint64_t> next(std::vector<float>& samples) = 0;
};

// The blocks the renderer and the decode thread share.
struct Shared : DecodeState {
  struct Slot {
    std::atomic<std::int64_t> index{-1};  // -1 while empty or being replaced
    ovanti_rt::sync::Mutex<std::vector<float>> samples{std::vector<float>(2 * kBlockFrames, 0.0f)};
  };
  std::array<Slot, kSlots> slots;
  std::atomic<std::int64_t> current{0}, previous{-1}, end{0};
  std::int64_t blocks = 0;
  std::uint64_t frames = 0;

  bool holds(std::int64_t block) const;
  // The blocks wanted, in priority order: from the current block to the end
  // block, then the loop's start; at most 26.
  struct Order {
    std::array<std::int64_t, kWanted> blocks{};
    std::size_t count = 0;
    bool has(std::int64_t b) const;
  };
  Order order(std::int64_t current_block, std::int64_t end_block) const;
  // Takes the buffer into a slot (handing the slot's old one back) when the
  // block is wanted and a slot is free for it.
  void store(std::int64_t block, std::vector<float>& buffer);
};

class Track {
 public:
  // Starts the decode thread "zelmor-clip-audio-decode", which owns the decoder.
  static ovanti_base::Result<Track> start(std::unique_ptr<AudioDecoder> decoder);
  Track(Track&&) noexcept = default;
  Track& operator=(Track&& other) noexcept;
  // Stops and wakes the thread, and waits for it to end (at most the decode
  // call it is in): a track gone leaves no thread inside its decoder, also
  // when the process is ending. Never dropped on a real-time thread.
  ~Track();

  // Stereo frames from `start` on; false when some were not decoded (or
  // their slot was busy) and became silence. The file's last 64 frames fade out,
  // unless the file is `looped`: then it is its own loop, the frames past its
  // end are its start again and those before its start its end.
  bool gather(std::int64_t start, std::span<float> out, bool looped = false) const;

  const AudioInfo& info() const { return info_; }
  Shared& shared() const { return *shared_; }
  // The decode thread's shared state, for a reader that may outlive the track.
  std::shared_ptr<const Shared> state() const { return shared_; }
  std::optional<std::string> problem() const;

 private:
  Track(std::shared_ptr<Shared> shared, AudioInfo info, std::thread thread)
      : shared_(std::move(shared)), info_(info), thread_(std::move(thread)) {}
  void end();
  std::shared_ptr<Shared> shared_;
  AudioInfo info_;
  std::thread thread_;
};

// The decode thread's body (for the thread and for tests).
void decode(Shared& shared, AudioDecoder& decoder, const AudioInfo& info);

class Sound {
 public:
  struct Voice {
    double position = 0;  // source frames
    double speed = 1;     // source frames per output frame
    float gain = 0;
    bool active = false;
  };

  Sound(Track track, BeatMap map, std::uint32_t output_rate);

  // One output block between the clock at its first frame and at the frame
  // after its last.
  void render(const ClipClock& start, const ClipClock& end, std::span<float> out, std::uint32_t channels);

  BeatMap map;
  const Voice& current() const { return voices_[0]; }
  const Voice& previous() const { return voices_[1]; }
  const Track& track() const { return track_; }

 private:
  void reads(std::span<float> out, std::size_t m, std::uint32_t channels, bool playing);
  void read_voice(Voice& v, bool is_current, std::span<float> out, std::size_t m, std::uint32_t channels,
                  bool playing);

  Track track_;
  std::array<Voice, 2> voices_{};
  double seconds_ = 0;
  bool looped_ = false;  // the loop ends where the file does
  float gain_step_ = 1;
  std::vector<float> scratch_;
  std::vector<float> resampled_;
};

}  // namespace ovanti_clip::audio
