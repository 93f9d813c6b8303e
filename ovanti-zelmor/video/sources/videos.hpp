// The hub's video inputs kept open: one `Open` per video channel of the input
// tables, each with a frame ring that outlives its source. A source opens
// only while something reads its channel, closes when nothing has for 2 s,
// and is retried with back-off across failures, disappearance and sleep; the
// openings run on one-off workers and their results come back to the plane
// thread, where a superseded one is dropped. Driven only on the plane thread.
//
// The hub's video-source manager (`video`, library `zelmor-video-sources`,
// named apart from the engine's `zelmor-video`): `Videos` holds one `Open` per
// enabled video channel with a ring key, each with a frame ring that outlives
// its source and stands on the `Wall`; a source opens only while something
// reads the channel (for now: the wall says it is watched), on a one-off
// worker "ovanti-zelmor video open" whose answer lands at a later plane turn
// unless a newer opening superseded it; `poll` closes gone, failed and
// camera-refused sources for a retry (back-off 1 s to 60 s, paused after 10
// min until a retry ask names the channel), gives up openings that hang 10 s
// (at most two abandoned workers a channel), reopens sources that stay silent
// after a sleep, and closes channels unread for 2 s. `Open::live` gives the
// state's rows, `status` the `video_status` rows. `providers`: the platform's
// providers (cameras through V4L2 and screens, each through `real`/`Refusing`
// when real devices are off; clips through `clip_provider`, on the hub's clip
// clock (`clips::clock`), never refused since they are files; NDI is
// `zelmor_video_ndi::Ndi` from the settings in force) and `list`, which the
// API's `list_video_sources` and `ovanti-zelmor list` print. Until the engine
// reads channels, the plane (`store_video.cpp`) counts a clip channel as read
// when it is in a video mix that a routing `[[video]]` output shows, so that
// it plays from the start; cameras and screens still wait for a watcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/setup/inputs/channel.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "ovanti-zelmor/video/sources/providers.hpp"
#include "video-in/health.hpp"
#include "zelmor-api-sources/sources.hpp"
#include "zelmor-api-rings/wall.hpp"

namespace zelmor::video {

using Clock = retry::Clock;
using Time = Clock::time_point;
using zelmor_video_in::health::FrameWriter;
using zelmor_video_in::health::Health;
using zelmor_video_in::health::State;
using zelmor_video_in::ring::FrameRing;
using Key = zelmor_api::frames::ChannelKey;

inline constexpr auto kUnread = std::chrono::seconds(2);
inline constexpr auto kHang = std::chrono::seconds(10);

// What a worker needs to open one channel's source; shares nothing mutable
// with the channel.
struct Opened {
  std::string name;
  std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> result;
  std::uint64_t generation = 0;
};
struct Opening {
  std::string name;
  std::string source;
  std::optional<Providers> providers;
  src::OpenRequest request;
  FrameWriter writer;
  std::shared_ptr<std::atomic<bool>> token;
  std::uint64_t generation = 0;
  // Tries the providers of the reference's kind in order; blocks as long
  // as a provider does.
  Opened run() const;
};

// One channel's row for the window and the state.
struct VideoLive {
  bool clip = false;
  double clip_seconds = 0;
  std::string line;
  std::optional<zelmor_api::video::VideoPermission> permission;
  std::optional<std::string> name;
  bool sized = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  bool paused = false;
  bool unplugged = false;
  bool ours = false;
  zelmor_api::video::VideoState state = zelmor_api::video::VideoState::idle;
  bool operator==(const VideoLive&) const = default;
};

inline constexpr const char* kNotShown = "not shown: turn on a video out or open Video tab";

class Open {
 public:
  Open(std::string name, std::string source, Key key, FrameRing ring);

  const std::string& name() const { return name_; }
  const std::string& source() const { return source_; }
  Key key() const { return key_; }
  bool active() const;
  bool has_source() const { return source_handle_ != nullptr; }
  VideoLive live() const;
  Health health() const;
  zelmor_api::video::VideoStatus status(const std::function<std::uint64_t(std::uint64_t)>& us_at) const;

 private:
  friend class Videos;
  struct Never {};
  using RetryAt = std::variant<std::monostate, Time, Never>;

  Opening open(std::uint64_t& counter, const std::optional<Providers>& providers, Time now);
  void opened(std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> result, Time now);
  void close_for_retry(State state, RetryAt at);
  void close_unread_after(Time now, Clock::duration after);
  bool waits_for_change() const { return std::holds_alternative<Never>(retry_at_); }
  bool paused() const;
  void reset_backoff(Time now);

  retry::Backoff backoff_{std::chrono::seconds(1), true};
  std::optional<ovanti_clip::BeatMap> beat_;
  std::string name_;
  std::string source_;
  std::vector<std::shared_ptr<std::atomic<bool>>> abandoned_;
  std::optional<std::string> title_;
  src::Want want_;
  std::optional<std::pair<Time, std::shared_ptr<std::atomic<bool>>>> opening_;
  std::optional<std::pair<Time, std::uint64_t>> woke_;
  std::optional<Time> opened_at_;
  std::uint64_t frames_at_open_ = 0;  // the writer's frame count when the source opened
  std::optional<Time> unread_since_;
  RetryAt retry_at_;
  std::optional<src::OpenError> last_error_;
  std::optional<State> status_;
  FrameWriter writer_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<src::VideoSource> source_handle_;
  src::Used used_;
  Key key_;
  std::uint32_t upstream_ms_ = 0;
  bool ours_ = false;
  bool after_sleep_ = false;
  bool read_ = false;
};

class Videos {
 public:
  // With a provider list of its own, or none for the platform's.
  explicit Videos(std::optional<Providers> providers = std::nullopt);

  // Follows the enabled video channels of the input tables.
  void apply(const std::vector<inputs::InputChannel>& channels, Time now);
  // The channels that a mix, an output or a window reads.
  void read_by(const std::set<std::string>& readers, Time now);
  void used_by(const std::map<std::string, src::Used>& uses);
  // A picture the mixes provide in place of the channel's own ring, or none
  // to put the channel's own back on the wall.
  void show(Key key, std::optional<FrameRing> ring);
  // Every plane turn: gone, failed and refused sources closed for a retry,
  // hung openings given up, silent sources after a sleep reopened, due
  // channels opened.
  void poll(Time now, const retry::Asks* asks);
  // The machine slept: silent sources are watched, failing channels are due.
  void woke(Time now);
  // A worker's answer; a superseded one is dropped, closing its source.
  void opened(Opened opened, Time now);
  // The openings queued since the last call, for the workers.
  std::vector<Opening> take_openings() { return std::exchange(openings_, {}); }

  const std::vector<Open>& opens() const { return opens_; }
  // The frame ring the channel's capture writes into; none for a key no
  // channel has.
  std::optional<FrameRing> ring(Key key) const {
    auto at = rings_.find(key);
    if (at == rings_.end()) return std::nullopt;
    return at->second;
  }
  std::vector<std::pair<std::string, VideoLive>> live() const;
  std::vector<zelmor_api::video::VideoStatus> status(
      const std::function<std::uint64_t(std::uint64_t)>& us_at) const;
  // (source text, channel id) of every channel.
  std::vector<std::pair<std::string, std::string>> in_use() const;
  const std::optional<Providers>& providers() const { return providers_.list; }
  zelmor_api::video::Wall& wall() { return wall_; }
  const zelmor_api::video::Wall& wall() const { return wall_; }

 private:
  void start(Open& open, Time now);
  bool watched(Key key) const { return wall_.watched(key); }
  src::Used default_use(Key key) const;

  std::vector<Open> opens_;
  std::vector<Opening> openings_;
  Own providers_;
  zelmor_api::video::Wall wall_;
  std::map<Key, FrameRing> rings_;
  std::map<Key, FrameRing> shown_;
  std::uint64_t generation_ = 0;
  std::set<std::string> readers_;
  std::map<std::string, src::Used> uses_;
};

}  // namespace zelmor::video
