// Screens, windows and apps as picture sources: the three capture targets
// and how a reference names one, which windows are worth offering and their
// names, the size and rate a stream runs at, what a stream's stop means for
// the source's health, the view an app's capture shows as its windows move,
// and the provider that lists and opens them over the platform's screens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/video/screens.hpp"
#include "video-in/source.hpp"

namespace zelmor_video_screens {

namespace pv = ovanti_platform::video;
namespace src = zelmor_video_in::source;
namespace health = zelmor_video_in::health;

// How the provider's lines reach the program's log: a warning or not, and
// the line ("screen: …").
using Log = std::function<void(bool warn, std::string line)>;

struct Display {
  std::uint32_t id = 0;
  bool operator==(const Display&) const = default;
};
struct Window {
  std::uint32_t id = 0;
  bool operator==(const Window&) const = default;
};
struct App {
  std::string bundle;
  bool operator==(const App&) const = default;
};

// What one capture shows.
struct Target {
  std::variant<Display, Window, App> what;
  bool operator==(const Target&) const = default;
  static std::variant<Target, src::OpenError> parse(std::string_view text);
};

// Whether a window is worth offering: `own` is the hub's process, `app_pids`
// the processes of the regular apps.
bool listed(const pv::Window& w, std::int32_t own, const std::vector<std::int32_t>& app_pids);
// "<owner> — <title>", or the owner alone.
std::string window_name(std::string_view owner, const std::optional<std::string>& title);

// The regular running apps that have a bundle id.
std::vector<pv::App> apps(pv::ScreenSystem& system);
// One name per active display: its own, else "Display <place>".
std::vector<std::string> displays(pv::ScreenSystem& system);

// The inputs of the size and rate rule.
struct Sizing {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> rate;
  double source_width = 0;
  double source_height = 0;
  double scale = 1;
  bool app = false;
};
struct Sized {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Rounded to thousandths.
  float rate = 60;
  bool operator==(const Sized&) const = default;
};
Sized size(const Sizing& sizing, const src::Used& wish);
pv::StreamConfig configuration(const Sized& sized, bool scales_to_fit);

// The source's health when its stream stops with this code and text.
health::State stopped(int code, std::string_view text);

// What an app's capture shows: a display filtered to the app, or one window.
struct AppView {
  std::variant<Display, Window> what;
  bool operator==(const AppView&) const = default;
  // "Display(<n>)", "Window(<n>)".
  std::string debug() const;
};

// The view for the app's candidate windows; none only without fallback.
std::optional<AppView> app_view(const std::vector<pv::Display>& displays, bool fallback, std::uint32_t main,
                                const std::vector<pv::Window>& candidates);
struct AppNow {
  std::optional<AppView> view;
  std::uint32_t display = 0;
};
// One entry per bundle, with one on-screen window list for all (and the
// full one at most once).
std::vector<AppNow> app_views(pv::ScreenSystem& system,
                              const std::vector<std::pair<std::string, std::vector<std::int32_t>>>& bundles);
std::vector<AppNow> apps_now(pv::ScreenSystem& system, const std::vector<std::string>& bundles);
// The stream's filter for the view; none when it cannot be built.
std::optional<pv::Filter> app_filter(pv::ScreenSystem& system, const std::string& bundle,
                                     const AppView& view);

// What a capture, its stream's sink and the app watcher share.
struct Shared {
  std::shared_ptr<pv::ScreenSystem> system;
  std::string name;
  Log log;

  std::mutex format_mutex;
  std::optional<src::Format> format;
  std::mutex wish_mutex;
  src::Used wish;
  std::mutex running_mutex;
  std::unique_ptr<pv::Stream> running;
  bool released = false;
  std::mutex view_mutex;
  std::optional<AppView> view;
  std::mutex sizing_mutex;
  std::optional<Sizing> sizing;
};

// Registers a started app capture with the process's one watcher thread
// "zelmor.video.app", which looks again every 500 ms.
void watch(std::string bundle, const std::shared_ptr<Shared>& shared);
// Switches the capture to the view when it differs from the one it shows.
void follow(const std::string& bundle, Shared& shared, const AppView& view);
// Whether the watcher thread runs (for tests).
bool watching();

class Screens final : public src::VideoProvider {
 public:
  explicit Screens(std::shared_ptr<pv::ScreenSystem> system, Log log = {});

  std::string_view id() const override { return "x11"; }
  std::span<const src::SourceKind> kinds() const override;
  std::vector<src::SourceInfo> list() const override;
  std::optional<std::string> unavailable() const override { return system_->unavailable(); }
  std::variant<std::unique_ptr<src::VideoSource>, src::OpenError> open(
      std::string_view source, const src::OpenRequest& request, health::FrameWriter writer) const override;

  std::vector<std::string> displays() const { return zelmor_video_screens::displays(*system_); }
  std::uint64_t display_changes() const { return system_->display_changes(); }
  bool ask_screen_recording() const { return system_->ask(); }
  bool screen_recording_granted() const { return system_->granted(); }
  const std::shared_ptr<pv::ScreenSystem>& system() const { return system_; }

 private:
  std::shared_ptr<pv::ScreenSystem> system_;
  Log log_;
};

}  // namespace zelmor_video_screens
