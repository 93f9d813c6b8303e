// App-tap inputs: the hub's handle on every tap of other programs' sound.
// `AppTaps` opens mixed taps (the apps of one input as one stream) and split
// taps (each app that plays on a channel of its own), keeps a process-wide
// registry of them from which each input's status is read, lists the apps
// that can be tapped, tells when the taps hear only silence where apps play
// (a missing permission), and releases every tap when the process quits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-base/held.hpp"
#include "ovanti-rt/sync.hpp"
#include "ovanti-zelmor/audio/apps/identity.hpp"
#include "ovanti-zelmor/audio/apps/split.hpp"
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "ovanti-zelmor/audio/sources/health.hpp"
#include "platform/audio/audio.hpp"
#include "zelmor-api/state/pickers.hpp"

namespace zelmor::sources {

// An input's app selection: its apps, whether it takes everything except
// them, and how the tapped apps are muted.
struct Selection {
  inputs::Tap tap;
  inputs::TapMute mute = inputs::TapMute::muted;
};
// The capture library's tap for a selection ("this" stands for the
// program's own identities).
apps::AppTap app_tap(const Selection& selection);

// One app as the app list gives it, with the "app:" text that asks for it again.
using ListedApp = zelmor_api::state::AppInfo;
ListedApp info(const apps::AppInfo& app);

// A running tap.
class AppRun {
 public:
  virtual ~AppRun() = default;
  virtual std::string status() = 0;
  // A split tap's channels: (process id, sentence).
  virtual std::vector<std::pair<std::int32_t, std::string>> channels() { return {}; }
};

class SplitSinks;
class AppBackend {
 public:
  virtual ~AppBackend() = default;
  virtual std::vector<ListedApp> list() = 0;
  virtual std::expected<std::unique_ptr<AppRun>, Failure> start(const Selection& selection,
                                                                std::uint32_t rate, std::uint16_t channels,
                                                                audio_dev::Sink sink) = 0;
  virtual std::expected<std::unique_ptr<AppRun>, Failure> split(const Selection& selection,
                                                                std::uint32_t rate, std::uint16_t channels,
                                                                std::shared_ptr<SplitSinks> sinks) = 0;
  virtual bool splits() = 0;
};

// The backend over a sound system. `ask_switch`: refuse without real
// devices (the process's own system), as a hub must.
std::shared_ptr<AppBackend> system_backend(std::shared_ptr<ovanti_platform::audio::System> system,
                                           bool ask_switch);

// What every tap of one `AppTaps` heard.
struct Heard {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> quiet;
  std::atomic<float> peak{0.0f};
  std::atomic<bool> heard{false};
  std::atomic<bool> logged{false};
};

// The feed of one app's channel: the app's blocks go to the sink the mix
// attached, if any; the audio thread only tries its lock.
struct ChannelFeed {
  ovanti_rt::sync::Mutex<audio_dev::Sink> sink;
  std::atomic<std::uint64_t> offered{0};
  std::atomic<std::uint64_t> dropped{0};
  void write(std::span<const float> samples, std::uint64_t time);
};

// One app seen in a split (never removed while the split lives).
struct Chan {
  std::string key;   // "<bundle>|<name>", "#<pid>" added for a second copy
  std::string name;  // the channel's name
  std::shared_ptr<ChannelFeed> feed;
  std::int32_t pid = 0;
  bool live = false;
};
struct ChanList {
  std::mutex mutex;
  std::vector<Chan> chans;
};

// One app's channel as the plane sees it.
struct AppChannel {
  std::string key, name;
  std::string status;  // the capture's words, "playing" or "gone"
  std::uint64_t offered = 0, dropped = 0;
  std::int32_t pid = 0;
  bool playing = false;
  bool operator==(const AppChannel&) const = default;
};

// The hub's side of a split: names a channel for every app that starts
// playing and hands the capture library the sink of its feed.
class SplitSinks final : public apps::channels::AppSinks {
 public:
  SplitSinks(std::string input, std::shared_ptr<ChanList> chans,
             std::shared_ptr<std::atomic<std::uint64_t>> changes, std::shared_ptr<Heard> heard,
             std::uint64_t hub)
      : input_(std::move(input)),
        chans_(std::move(chans)),
        changes_(std::move(changes)),
        heard_(std::move(heard)),
        hub_(hub) {}
  audio_dev::Sink start(std::int32_t pid, const std::optional<std::string>& bundle,
                        const std::string& name) override;
  void stopped(const apps::AppInfo& app) override;

 private:
  std::string input_;
  std::shared_ptr<ChanList> chans_;
  std::shared_ptr<std::atomic<std::uint64_t>> changes_;
  std::shared_ptr<Heard> heard_;
  std::uint64_t hub_;
};

// "app" when nothing is left of a name once "/" and "·" became "-", it was
// cut to 24 characters and trimmed.
std::string channel_name(std::string_view app_name);

class AppTaps {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // A null backend: the process's sound system.
  explicit AppTaps(std::shared_ptr<AppBackend> backend = nullptr);

  struct CloseTap {
    void operator()(std::uint64_t id) const;
  };
  // An open tap, by its registry id; letting it go closes the tap.
  using OpenTap = ovanti_base::Held<std::uint64_t, CloseTap>;
  struct DetachSink {
    void operator()(std::shared_ptr<ChannelFeed> feed) const;
  };
  // A sink attached to a channel's feed; letting it go detaches it.
  using AttachedSink = ovanti_base::Held<std::shared_ptr<ChannelFeed>, DetachSink>;

  std::vector<ListedApp> list();
  std::expected<OpenTap, Failure> open(const std::string& name, const Selection& selection, std::uint32_t rate,
                                    std::uint16_t channels, audio_dev::Sink sink);
  std::optional<std::string> status(const std::string& name);
  bool heard_nothing(const std::string& key, const std::string& channel, const Selection& selection,
                     Time now);

  bool may_split();
  void set_split_ok(bool ok) { split_ok_->store(ok); }
  std::expected<OpenTap, Failure> split(const std::string& name, const Selection& selection, std::uint32_t rate,
                                     std::uint16_t channels);
  std::optional<std::string> split_status(const std::string& name) const;
  std::vector<AppChannel> apps(const std::string& name);
  // Attaches `sink` to the feed of the app of that key (`AppChannel::key`)
  // in the split of `input`; the feed is made when the app was not seen yet.
  AttachedSink open_channel(const std::string& input, const std::string& app, audio_dev::Sink sink);

  // Raised when a split opens or fails and when one of its apps starts or stops.
  std::uint64_t changes() const { return changes_->load(); }
  std::uint64_t hub() const { return hub_; }

 private:
  std::shared_ptr<AppBackend> backend();
  std::shared_ptr<std::atomic<std::uint64_t>> changes_;
  std::shared_ptr<std::atomic<bool>> split_ok_;
  std::shared_ptr<Heard> heard_;
  struct Cache {
    std::mutex mutex;
    std::optional<std::pair<std::vector<ListedApp>, Time>> apps;
  };
  std::shared_ptr<Cache> cache_;
  std::shared_ptr<AppBackend> backend_;
  std::uint64_t hub_;
};

// The hub's app taps, over the process's sound system; they may split.
AppTaps& hub_app_taps();

// Closes every tap of every hub in the process (quit).
void release_app_taps();

// What the level probes list and open of other programs: the source texts
// of the apps there are, this hub left out, and a tap of one source text
// under the input name "probe <text>". A probe never mutes what it hears.
std::vector<std::string> probe_apps(AppTaps& taps);
ovanti_base::Result<std::shared_ptr<void>> open_probe(AppTaps& taps, const std::string& text,
                                                      std::uint32_t rate, std::uint16_t channels,
                                                      audio_dev::Sink sink);

// The buffer size every app tap asks of the sound system (none withdraws the
// wish); taps running are opened again at the new size. Only with real
// devices: without them nothing is tapped.
void set_tap_buffer_frames(std::optional<std::uint32_t> frames);

}  // namespace zelmor::sources
