// A desktop a test changes: displays that come, go and are renamed, windows
// that open, move, hide and close, apps that start and quit, a permission
// that is refused, and streams whose pictures the test delivers from its own
// thread (then the stream's one serial thread) and whose stops it scripts.
#pragma once

#include <mutex>

#include "platform/video/screens.hpp"

namespace ovanti_platform::video {

class SimulatedDesktop final : public ScreenSystem {
 public:
  // Replaces the displays; counts one finished change.
  void set_displays(std::vector<Display> displays, std::uint32_t main);
  // Front to back.
  void set_windows(std::vector<Window> windows);
  void set_apps(std::vector<App> apps);
  void set_own_pid(std::int32_t pid);
  void set_granted(bool granted);
  // The number of streams opened so far, open or not.
  std::size_t streams() const;
  bool stream_open(std::size_t index) const;
  std::optional<Filter> filter(std::size_t index) const;
  std::optional<StreamConfig> config(std::size_t index) const;
  std::size_t filter_updates(std::size_t index) const;
  std::size_t config_updates(std::size_t index) const;
  // One picture of the open stream at the configured size, its first pixel
  // holding `mark`; false when the stream is closed.
  bool deliver(std::size_t index, std::uint32_t mark, std::uint64_t time);
  // The open stream stops with this error.
  bool stop(std::size_t index, StreamError error);
  std::size_t asks() const;

  std::vector<Display> displays() override;
  std::uint32_t main_display() override;
  std::vector<Window> windows(Windows which) override;
  std::vector<App> apps() override;
  std::vector<std::int32_t> pids_of(std::string_view bundle) override;
  std::int32_t own_pid() override;
  bool granted() override;
  bool ask() override;
  std::uint64_t display_changes() override;
  std::expected<std::unique_ptr<Stream>, StreamError> open(const Filter& filter, const StreamConfig& config,
                                                           std::shared_ptr<StreamSink> sink) override;

 private:
  struct Live {
    Filter filter;
    StreamConfig config;
    std::shared_ptr<StreamSink> sink;
    bool open = true;
    std::size_t filter_updates = 0;
    std::size_t config_updates = 0;
  };
  friend class DesktopStream;

  mutable std::mutex mutex_;
  std::vector<Display> displays_;
  std::uint32_t main_ = 0;
  std::vector<Window> windows_;
  std::vector<App> apps_;
  std::int32_t own_pid_ = 1;
  bool granted_ = true;
  std::size_t asks_ = 0;
  std::uint64_t changes_ = 0;
  std::optional<StreamError> fail_;
  std::vector<std::shared_ptr<Live>> live_;
};

}  // namespace ovanti_platform::video
