// Clip inputs: the sound of an audio or video file played into the mix,
// locked to the hub's beat. The clip library's track decodes the file around
// the play position and its sound renders it on the beat; a real-time pusher
// turns that into 256-frame blocks 20 ms ahead, stamped with the host time
// at which they sound, into the input's sink.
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
#include "ovanti-base/held.hpp"
#include "ovanti-clip/map.hpp"
#include "ovanti-zelmor/audio/sources/clip_decode.hpp"

namespace zelmor::inputs {
struct InputChannel;
}

namespace zelmor::sources::clip {

// From a host time in nanoseconds to the beat clock's reading then.
using BeatClock = std::shared_ptr<const std::function<ovanti_clip::ClipClock(std::uint64_t)>>;
// The beat map a clip follows; the hub loop changes it while the clip plays.
using BeatMap = ovanti_clip::BeatMap;
using LiveMap = ovanti_clip::LiveMap;

class ClipBackend {
 public:
  virtual ~ClipBackend() = default;
  // The decoder; none when the file has no audio track.
  virtual ovanti_base::Result<std::unique_ptr<AudioDecoder>> open(const std::string& path) = 0;
  virtual BeatClock clock() = 0;
};

// The files through libsndfile and FFmpeg; the hub's beat clock unless
// another is given.
class RealBackend final : public ClipBackend {
 public:
  explicit RealBackend(BeatClock clock = nullptr);
  ovanti_base::Result<std::unique_ptr<AudioDecoder>> open(const std::string& path) override;
  BeatClock clock() override { return clock_; }

 private:
  BeatClock clock_;
};

using Sink = std::function<void(std::span<const float>, std::uint64_t)>;

// A clip input's pusher thread and registry entry.
struct ClipRun;
struct CloseClip {
  void operator()(std::shared_ptr<ClipRun> run) const;
};
// An open clip input; letting it go stops the pusher and the decoder.
using OpenClip = ovanti_base::Held<std::shared_ptr<ClipRun>, CloseClip>;

class ClipAudio {
 public:
  explicit ClipAudio(std::shared_ptr<ClipBackend> backend = nullptr);

  ovanti_base::Result<OpenClip> open(const std::string& name, const std::string& path, std::uint32_t rate,
                                 std::uint16_t channels, Sink sink);
  // The hub loop's live beat maps by input name.
  void follow(const std::vector<std::pair<std::string, BeatMap>>& maps);
  bool has_sound(const std::string& path);

 private:
  std::shared_ptr<LiveMap> map_of(const std::string& name);
  std::shared_ptr<ClipBackend> backend_;
  std::mutex maps_mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<LiveMap>>> maps_;
};

// The hub's one clip audio: its mix captures open clip inputs through it,
// and the control plane hands it the beat maps of the inputs in force.
std::shared_ptr<ClipAudio> for_hub();

// The beat map of every clip audio channel among `channels`, by its capture
// key (the name its input is opened under): the channel's own tempo, loop
// and start beat, so its sound keeps time with its picture.
std::vector<std::pair<std::string, BeatMap>> beat_maps(const std::vector<inputs::InputChannel>& channels);

// The status of a clip input by name; none when there is no entry.
std::optional<std::string> status(const std::string& name);

}  // namespace zelmor::sources::clip
