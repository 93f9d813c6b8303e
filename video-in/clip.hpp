// Video clips as picture sources that play on the hub's beat. A clip source
// runs the beat-following clip player on the clip's decoder and a presenter
// thread, "zelmor-clip", that asks the player every 0.5 to 10 ms which frame
// the beat wants now and writes each new one into the source's frame writer.
// While the beat stands, or a frame lasts longer than a second, the frame on
// show is written again once a second; the beat mapping can change while the
// clip plays (`retime`).
//
// Video clips as sources on the beat: `Clips` (provider "ffmpeg", kind clip:
// "<ref> is not a clip", "<ref> is not there now" before any decoder is made)
// opens a `ClipSource`, which runs the clip player (`ovanti_clip::Player` over
// `ClipImage`s) and the presenter thread "zelmor-clip": `Presenter::step`
// writes the frame the beat asks for, writes the shown one again once a second
// while the beat stands, and sleeps until the next frame is due (0.5 to 10 ms;
// 1 ms while the player has it not ready); `retime` hands a new beat map over
// through a `LiveMap`, the file kept open.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "ovanti-clip/map.hpp"
#include "ovanti-clip/player.hpp"
#include "video-in/source.hpp"

namespace zelmor_video_in::clip {

// A decoded clip picture with its colour description.
struct ClipImage {
  ring::Image image;
  std::uint32_t color = color::kBlank;
  // The picture's size when the decoder scaled it (0 × 0: the clip's own).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using Decoder = ovanti_clip::Decoder<ClipImage>;
using Player = ovanti_clip::Player<ClipImage>;
using Opener =
    std::function<std::variant<std::unique_ptr<Decoder>, source::OpenError>(const std::string& path)>;
// The beat at a host time (nanoseconds).
using BeatClock = std::function<ovanti_clip::ClipClock(std::uint64_t host)>;

// The path of a "clip:<file>" reference; none for another kind or a
// reference that does not parse.
std::optional<std::string> path_of(std::string_view reference);

// One presenter turn's worth of state, owned by the presenter thread.
class Presenter {
 public:
  Presenter(Player player, ovanti_clip::BeatMap map, ovanti_clip::ClipInfo info, health::FrameWriter writer)
      : player_(std::move(player)), map_(map), info_(info), writer_(std::move(writer)) {}
  // One turn at host time `now` with the beat then; answers how long to sleep.
  std::chrono::nanoseconds step(std::uint64_t now, const ovanti_clip::ClipClock& beat);
  void remap(const ovanti_clip::BeatMap& map) {
    map_ = map;
    player_.remap(map);
  }
  void draw_within(std::uint32_t width, std::uint32_t height) { player_.draw_within(width, height); }

 private:
  void write(std::uint64_t now, const ClipImage& image);

  Player player_;
  ovanti_clip::BeatMap map_;
  ovanti_clip::ClipInfo info_;
  std::optional<ClipImage> last_;
  std::uint64_t last_write_ = 0;
  // Since when the frame the beat asks for has not been there to show.
  std::optional<std::uint64_t> missing_since_;
  bool failed_ = false;  // said that the clip gives no frame
  health::FrameWriter writer_;
};

class ClipSource final : public source::VideoSource {
 public:
  ~ClipSource() override;
  source::SourceDesc desc() const override { return {reference_, name_, format_}; }
  const std::shared_ptr<health::Edge>& edge() const override { return edge_; }
  std::optional<source::ClipInfo> clip() const override {
    return source::ClipInfo{info_.fps, info_.frames, info_.width, info_.height};
  }
  // Takes effect at the presenter's next turn; the file stays open.
  bool retime(const ovanti_clip::BeatMap& map) override {
    live_->set(map);
    return true;
  }
  const ovanti_clip::LiveMap& live() const { return *live_; }
  // The clip is decoded at the size its readers draw where that is smaller
  // than its own: a 4000 × 3000 clip in a 1920 × 1080 mix costs pictures of
  // 1440 × 1080. Taken at the presenter's next turn.
  void used(const source::Used& use) override;

 private:
  friend std::unique_ptr<ClipSource> play(std::unique_ptr<Decoder>, ovanti_clip::BeatMap, BeatClock,
                                          health::FrameWriter, std::string, std::string,
                                          const source::OpenRequest&);
  ClipSource() = default;

  std::string reference_;
  std::string name_;
  std::optional<source::Format> format_;
  std::shared_ptr<health::Edge> edge_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ovanti_clip::LiveMap> live_;
  // The size to decode at, width << 32 | height.
  std::shared_ptr<std::atomic<std::uint64_t>> box_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  ovanti_clip::ClipInfo info_;
  std::thread presenter_;
};

// Starts the player on the decoder and the presenter thread.
std::unique_ptr<ClipSource> play(std::unique_ptr<Decoder> decoder, ovanti_clip::BeatMap map, BeatClock clock,
                                 health::FrameWriter writer, std::string reference, std::string name,
                                 const source::OpenRequest& request);

class Clips final : public source::VideoProvider {
 public:
  Clips(Opener opener, BeatClock clock) : opener_(std::move(opener)), clock_(std::move(clock)) {}
  std::string_view id() const override { return "ffmpeg"; }
  std::span<const source::SourceKind> kinds() const override;
  std::vector<source::SourceInfo> list() const override { return {}; }
  std::variant<std::unique_ptr<source::VideoSource>, source::OpenError> open(
      std::string_view reference, const source::OpenRequest& request,
      health::FrameWriter writer) const override;

 private:
  Opener opener_;
  BeatClock clock_;
};

}  // namespace zelmor_video_in::clip
