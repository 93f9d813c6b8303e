// App taps over the process's sound system: the backend that opens a tap
// stream of the hub's own for the programs a look chose, the listeners that
// wake a watcher when programs change, and the two following taps, each
// run by a watcher thread of its own: `Following` (the apps mixed into one
// stream) and `Channels` (each app on a channel of its own).
//
// An app tap that mutes its apps (`TapConfig::mute`) has PipeWire's session
// manager play each tapped program into the tap alone (its `target.node` in
// the "default" metadata) while the tap lives, and cleared when it goes, so
// the program leaves its device without leaving the tap.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ovanti-zelmor/audio/apps/follow.hpp"
#include "ovanti-zelmor/audio/apps/listened.hpp"
#include "ovanti-zelmor/audio/apps/split.hpp"
#include "ovanti-zelmor/audio/apps/watch.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor::apps {

namespace pa = ovanti_platform::audio;

// What every refusal of the capture permission tells the user to do.
inline constexpr std::string_view kPermissionHint = zelmor_api::video::kSoundServerRemedy;

// The programs that play or can play sound, playing ones first.
std::vector<AppInfo> list_apps(pa::System& system);
// Checks a tap before anything is opened.
audio_dev::Result<void> may_tap_apps(pa::System& system, const AppTap& tap);

// The output device whose clock drives new app taps (none: the default
// output); a tap opened before a change reports it and is opened again.
void set_app_clock(std::optional<std::string> name);
std::pair<std::optional<std::string>, std::uint64_t> app_clock();
// The buffer size wished for every tap (none withdraws it); taps opened
// before a change are opened again with the new size.
void set_tap_buffer_frames(std::optional<std::uint32_t> frames);

// Opens one tap stream per opening, at the sound system's rate, each block
// brought to `rate` and stamped by the capture front's `audio_dev::CaptureFeed`.
class SystemBackend final : public Backend {
 public:
  SystemBackend(std::shared_ptr<pa::System> system, std::uint32_t rate, std::uint16_t channels);
  std::vector<Proc> processes() override;
  std::optional<std::uint32_t> translate(std::int32_t pid) override;
  std::expected<OpenedTap, Refused> open(const std::vector<Target>& targets, Mute mute, Sink sink) override;
  Sink close(std::unique_ptr<Tap> tap) override;
  std::optional<std::string> health(Tap& tap, bool playing) override;
  std::vector<std::uint32_t> objects() override;
  std::optional<Proc> process(std::uint32_t object) override;
  // Everything the device of that id plays, on its own clock.
  std::expected<OpenedTap, Refused> open_device(const std::string& id, Sink sink);

 private:
  std::expected<OpenedTap, Refused> open_on(const std::vector<Target>& targets, const pa::DeviceInfo& device,
                                            Sink sink, bool mute = false);
  std::shared_ptr<pa::System> system_;
  std::uint32_t rate_;
  std::uint16_t channels_;
};

// The cached backend of one following tap, woken through `wake`.
std::unique_ptr<Listened> app_backend(std::shared_ptr<pa::System> system, std::uint32_t rate,
                                      std::uint16_t channels, std::shared_ptr<Wake> wake);

// A watcher: its listeners, its wake cell and its thread. Releasing it
// removes the listeners, stops the thread and joins it.
class Watcher {
 public:
  Watcher() = default;
  Watcher(Watcher&&) = default;
  Watcher& operator=(Watcher&&) = delete;
  ~Watcher();
  std::shared_ptr<Wake> wake;
  std::vector<std::unique_ptr<pa::Watch>> listeners;
  std::thread thread;
};

class Following {
 public:
  static audio_dev::Result<std::unique_ptr<Following>> start(std::shared_ptr<pa::System> system, AppTap tap,
                                                             std::uint32_t rate, std::uint16_t channels,
                                                             Sink sink);
  AppStatus status() const;
  std::optional<Remade> remade() const;
  const AppTap& tap() const { return tap_; }

  struct Shared {
    mutable std::mutex mutex;
    AppStatus status = status::Failed{"starting"};
    std::optional<Remade> remade;
  };

 private:
  Following(AppTap tap, std::shared_ptr<Shared> shared, Watcher watcher)
      : tap_(std::move(tap)), shared_(std::move(shared)), watcher_(std::move(watcher)) {}
  AppTap tap_;
  std::shared_ptr<Shared> shared_;
  Watcher watcher_;
};

class Channels {
 public:
  // `sinks` is kept until the watcher thread ends.
  static audio_dev::Result<std::unique_ptr<Channels>> start(std::shared_ptr<pa::System> system, AppTap tap,
                                                            std::uint32_t rate, std::uint16_t channels,
                                                            std::shared_ptr<channels::AppSinks> sinks);
  channels::ChannelsStatus status() const;

  struct Shared {
    mutable std::mutex mutex;
    channels::ChannelsStatus status;
  };

 private:
  Channels(std::shared_ptr<Shared> shared, Watcher watcher)
      : shared_(std::move(shared)), watcher_(std::move(watcher)) {}
  std::shared_ptr<Shared> shared_;
  Watcher watcher_;
};

}  // namespace zelmor::apps
