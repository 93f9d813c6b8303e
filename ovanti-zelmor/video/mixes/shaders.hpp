// The hub's video-mix service: the one owner of the GPU video engine. It
// turns the running video mixes, the video outputs and the open video
// channels into the engine's setup, keeps one frame ring per mix name so
// that readers stay attached, runs the engine only while something shows a
// picture and starts it again when it stops, runs the NDI outputs, tells
// who reads which channel at what size and rate, and reports it all. Used on
// the control plane's thread only.
//
// The video-mix service (`mixes`, library `zelmor-video-mixes`, named apart
// from the setup wing's `zelmor-mixes`): `Shaders`, the one owner of the GPU
// engine, held by the store (`store_shaders`). `apply` turns the running video
// mixes, the outputs as they run and the open channels into a `Setup` (one
// ring per mix name kept across applies; its own "·black·", "·in·<channel>"
// previews with the window's device, and "·take·"/"·replay·" for replayed
// outputs), starts the engine only while `picture` is set ("video: engine on
// {}", "video: no engine: {}" kept in `engine_error` until `share`) on one
// device for the hub's life (the window's once shared, else start-up's
// (`adopt`), else one it opens for the first engine, "video: GPU {}"; opened
// again only after the poll found it lost), and brings the NDI outputs in line
// (removed, pointed, tuned, started); `poll` releases an engine that stopped
// (back-off 1 s to 60 s, never paused, forgotten after a minute of running)
// and retries NDI outputs; `readers` says which channels are read at what size
// and rate; `status` fills `list_shaders`, the engine's `fps` measured by a
// `RateMeter` over its submitted turns (windows of a second).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/audio/worker/meters.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "ovanti-zelmor/video/mixes/engine_seam.hpp"
#include "ovanti-zelmor/video/feeds/feeds.hpp"
#include "ovanti-zelmor/video/mixes/outs.hpp"
#include "video-in/source.hpp"
#include "video/audio.hpp"
#include "zelmor-api-rings/channel_key.hpp"
#include "zelmor-api/shaders/library.hpp"
#include "zelmor-api/shaders/mixes.hpp"
#include "zelmor-api/shaders/outputs.hpp"

namespace zelmor::video_mixes {

namespace sh = zelmor_api::shaders;

// The service's own mix and source names begin with a middle dot, which no
// user's name may hold.
inline constexpr std::string_view BLACK = "\u00b7black\u00b7";
inline constexpr std::string_view IN = "\u00b7in\u00b7";
inline constexpr std::string_view TAKE = "\u00b7take\u00b7";
inline constexpr std::string_view REPLAY = "\u00b7replay\u00b7";

// One open video channel.
struct Channel {
  std::string name;
  zelmor_api::frames::ChannelKey key;
  FrameRing ring;
};

// Per channel: the ring its window preview reads (only with a shared device).
struct Preview {
  zelmor_api::frames::ChannelKey key;
  std::optional<FrameRing> ring;
};

// Who reads what: the channels read, what each is wanted at, and whether
// anything shows a picture.
struct Readers {
  std::set<std::string> read;
  std::map<std::string, zelmor_video_in::source::Used> used;
  bool picture = false;
  bool operator==(const Readers&) const = default;
};

// Per (mix, input slot): the channels the running mapping set's swaps can
// cut or fade that slot to.
using SwapLists = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

// A user audio mix the engine can hear: the factory makes a new reader of
// its program tape each call.
using AudioSource = zelmor_video::audio::AudioSetup;

// The mix worker's meters as the clock reads them.
std::shared_ptr<const LevelMeters> meters_of(std::shared_ptr<const worker::Meters> meters);
// The hub's published Link clock.
LinkClock hub_link();

// The depth model's state as `list_shaders` shows it.
sh::DepthModelStatus depth_status(const zelmor_video_depth::State& state);

// A rate counted from a running total looked at now and then: the count
// over the time since the window began, which opens anew once it spans a
// second; a look within a quarter second of its start keeps the last figure.
class RateMeter {
 public:
  // Counting from `count` at `at`; the figure is 0 until the first window.
  void start(Instant at, std::uint64_t count);
  // The figure with the total at `at`.
  float at(Instant at, std::uint64_t count);

 private:
  Instant from_{};
  std::uint64_t count_ = 0;
  float rate_ = 0;
};

class Shaders {
 public:
  // On the hub's GPU engine; with `validation` (tests) under Vulkan's
  // validation layer where it is installed.
  Shaders(std::shared_ptr<zelmor_video::live::Live> live, Outs outs, DepthModel depth, bool validation = false);
  // On the given engines (tests).
  Shaders(std::shared_ptr<zelmor_video::live::Live> live, Outs outs, DepthModel depth,
          std::shared_ptr<Engines> engines);
  ~Shaders();
  Shaders(const Shaders&) = delete;
  Shaders& operator=(const Shaders&) = delete;

  // ---- what the caller maintains ----
  // Set while something shows a picture: only then does an engine run.
  bool picture = false;
  // Since when nothing has shown a picture.
  std::optional<Instant> idle_since;
  // Why the last device could not be made; no engine is made while set
  // (`share` clears it).
  std::optional<std::string> engine_error;
  // The hub's output frame rate; 0: none.
  std::uint32_t fps = 30;
  // Per video output: the ring of the take replaying in its place.
  std::map<std::string, FrameRing> replayed;
  // The user audio mixes by name, rebuilt before each `apply`.
  std::map<std::string, AudioSource> hear;
  // The slot mixes' program tapes, from which `hear` is made.
  std::shared_ptr<ovanti_mix::SumTapes> mix_tapes;
  // Told of receiver counts by every engine that starts.
  std::optional<std::function<void()>> on_receivers;
  // An install of the depth model was asked: the status shows the model.
  bool depth_wanted = false;

  // ---- operations, plane thread only ----
  // The new setup handed to the engine (started or stopped by `picture`),
  // the NDI outputs brought in line; per channel its preview ring.
  std::vector<Preview> apply(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                             const std::vector<Channel>& channels, const std::optional<std::filesystem::path>& folder);
  // One look's setting carried to the running engine on its own, its
  // places those of the mixes and looks handed to `apply` last (a mix's
  // place among them, a look's on its chain, a setting's among the look's):
  // nothing is planned again. Without an engine the next `apply` hands it.
  void set_value(const engine::ValueEdit& edit) {
    if (driver_) driver_->set_value(edit);
  }
  // Notices an engine or an NDI output that stopped by itself; true when
  // the engine was released and the caller should apply again at once.
  bool poll(Instant now, const retry::Asks& asks);
  // The answer of `list_shaders`; `files` and `libraries` are the caller's.
  sh::ShaderList status(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                        const std::optional<std::filesystem::path>& folder, const std::optional<std::string>& mix);
  // Who reads which channel, with the engine's current slot inputs.
  Readers readers(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                  const SwapLists& swaps);
  // The computation, given the driver's output rows and the slot inputs.
  Readers readers_routed(const std::vector<sh::VideoMix>& mixes, const std::vector<sh::VideoOutput>& outputs,
                         const std::vector<driver::SinkStatus>& sinks,
                         const std::map<std::string, std::map<std::string, std::string>>& inputs,
                         const SwapLists& swaps) const;
  // Takes the window's device: an engine on another one stops (the caller
  // applies again right after).
  void share(Device device);
  // The device start-up opened for the engines, or why it could not (no
  // engine is then made until `share`).
  void adopt(std::expected<Device, std::string> opened);
  // Moves a look's live routes to its new name.
  void rename_cells(std::string_view mix_name, const sh::VideoMix* mix, std::string_view old_name,
                    std::string_view new_name);
  // The level feeds, tempo and quantum the clock reads.
  void set_feeds(std::vector<LevelFeed> feeds, double tempo, double quantum);
  // Makes readers that never have sound.
  static std::function<std::shared_ptr<zelmor_video::audio::AudioIn>()> sound();

  // ---- looked at by the store and tests ----
  bool running() const { return driver_ != nullptr; }
  // The window has handed over its device: mixes and outputs have pictures
  // a window can show.
  bool shared() const { return device_.has_value(); }
  // See `Running::status_waiter`; none without an engine.
  std::function<void()> status_waiter() const { return driver_ ? driver_->status_waiter() : std::function<void()>{}; }
  const std::map<std::string, FrameRing>& rings() const { return rings_; }
  const std::map<std::string, NdiOut>& ndi_outs() const { return ndi_outs_; }
  const std::map<std::string, std::string>& shows() const { return shows_; }
  const std::shared_ptr<zelmor_video::live::Live>& live() const { return live_; }
  std::shared_ptr<const LevelMeters> meters() const { return meters_->now(); }
  // The meters the clocks read, a running engine's too.
  void set_meters(std::shared_ptr<const LevelMeters> meters) { meters_->hand(std::move(meters)); }
  // The program every engine hears, a running engine's too: the mix worker
  // starts after the first engine may have.
  void hear_program(const ovanti_mix::ProgramTape& tape) { program_->hand(zelmor_video::audio::program_in(tape)); }
  // The Link clock the next engine reads; the hub's published one at first.
  void set_link(LinkClock link) { link_ = std::move(link); }
  const std::shared_ptr<Feeds>& feeds() const { return feeds_; }
  const DepthModel& depth() const { return depth_; }
  const retry::Backoff& backoff() const { return backoff_; }
  // Whether a device is held for the engines (the window's or the hub's).
  bool has_device() const { return device_.has_value() || own_.has_value(); }

 private:
  void stop_engine();
  void start_engine();
  FrameRing ring_for(std::map<std::string, FrameRing>& old, const std::string& name);
  FrameRing source_ring(const std::string& output) const;

  std::shared_ptr<Engines> engines_;
  retry::Backoff backoff_{std::chrono::seconds(1), false};
  Outs outs_;
  std::shared_ptr<zelmor_video::live::Live> live_;
  std::shared_ptr<HandedMeters> meters_;
  std::shared_ptr<zelmor_video::audio::HandedAudio> program_ = std::make_shared<zelmor_video::audio::HandedAudio>();
  LinkClock link_;
  std::shared_ptr<Feeds> feeds_;
  FrameRing spare_ring_;
  DepthModel depth_;
  std::optional<Device> device_;
  // The device the engines render on while the window has handed none.
  std::optional<Device> own_;
  // The device the running engine renders on.
  std::optional<Device> engine_device_;
  std::map<std::string, FrameRing> rings_;
  std::map<std::string, NdiOut> ndi_outs_;
  std::map<std::string, std::string> shows_;
  // The running engine's frames a second: render turns that drew.
  RateMeter drawn_;
  // Declared last: released first, its threads stop before the rest goes.
  std::unique_ptr<Running> driver_;
};

}  // namespace zelmor::video_mixes
