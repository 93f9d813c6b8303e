/*
 * Keeps a scripted desktop in memory: the setters replace its state, the `ScreenSystem` calls
 * return copies of it, and `open` makes a record shared by the desktop and the new stream. The
 * record's position in `live_` is the index a test uses to inspect the stream, deliver pictures or
 * script a stop. Updates made through the stream land in the record, so the next picture takes its
 * size from the latest configuration. One mutex guards desktop and records alike; sinks are called
 * after it is released.
 */
#include "platform/video/desktop.hpp"

#include <algorithm>
#include <cstring>

namespace ovanti_platform::video {

// Locks the desktop's mutex in its destructor too, so the desktop must outlive the streams it
// opened.
class DesktopStream final : public Stream {
 public:
  DesktopStream(SimulatedDesktop& desktop, std::shared_ptr<SimulatedDesktop::Live> live)
      : desktop_(desktop), live_(std::move(live)) {}
  ~DesktopStream() override {
    std::lock_guard lock(desktop_.mutex_);
    // The record is marked closed but stays in the list, so other streams keep their indices and a
    // test can still read the last filter, configuration and counts.
    live_->open = false;
    live_->sink.reset();
  }
  std::expected<void, std::string> update_filter(const Filter& filter) override {
    std::lock_guard lock(desktop_.mutex_);
    live_->filter = filter;
    // Counts calls, not differences: an equal filter still adds one, while the filter given to
    // `open` leaves the count at 0.
    ++live_->filter_updates;
    return {};
  }
  std::expected<void, std::string> update_config(const StreamConfig& config) override {
    std::lock_guard lock(desktop_.mutex_);
    live_->config = config;
    ++live_->config_updates;
    return {};
  }

 private:
  SimulatedDesktop& desktop_;
  std::shared_ptr<SimulatedDesktop::Live> live_;
};

void SimulatedDesktop::set_displays(std::vector<Display> displays, std::uint32_t main) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
  main_ = main;
  // Windows, apps and the permission do not move this counter.
  ++changes_;
}

void SimulatedDesktop::set_windows(std::vector<Window> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void SimulatedDesktop::set_apps(std::vector<App> apps) {
  std::lock_guard lock(mutex_);
  apps_ = std::move(apps);
}

void SimulatedDesktop::set_own_pid(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  own_pid_ = pid;
}

void SimulatedDesktop::set_granted(bool granted) {
  std::lock_guard lock(mutex_);
  granted_ = granted;
}

std::size_t SimulatedDesktop::streams() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

bool SimulatedDesktop::stream_open(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < live_.size() && live_[index]->open;
}

std::optional<Filter> SimulatedDesktop::filter(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= live_.size()) return std::nullopt;
  return live_[index]->filter;
}

std::optional<StreamConfig> SimulatedDesktop::config(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= live_.size()) return std::nullopt;
  return live_[index]->config;
}

std::size_t SimulatedDesktop::filter_updates(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < live_.size() ? live_[index]->filter_updates : 0;
}

std::size_t SimulatedDesktop::config_updates(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < live_.size() ? live_[index]->config_updates : 0;
}

bool SimulatedDesktop::deliver(std::size_t index, std::uint32_t mark, std::uint64_t time) {
  std::shared_ptr<StreamSink> sink;
  StreamConfig config;
  {
    std::lock_guard lock(mutex_);
    if (index >= live_.size() || !live_[index]->open) return false;
    // The copy keeps the sink alive once the lock is gone. Calling it unlocked lets it query the
    // desktop or destroy its stream, both of which lock this non-recursive mutex.
    sink = live_[index]->sink;
    config = live_[index]->config;
  }
  // At least one pixel, so that `mark` fits: a 0 by 0 configuration gives a 1 by 1 picture of 4
  // bytes, while 640 by 480 gives 1,228,800 bytes with a stride of 2560.
  const std::uint32_t w = std::max<std::uint32_t>(config.width, 1),
                      h = std::max<std::uint32_t>(config.height, 1);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  std::memcpy(bytes->data(), &mark, sizeof mark);
  sink->output({std::move(bytes), std::size_t{w} * 4, w, h, time});
  return true;
}

bool SimulatedDesktop::stop(std::size_t index, StreamError error) {
  std::shared_ptr<StreamSink> sink;
  {
    std::lock_guard lock(mutex_);
    if (index >= live_.size() || !live_[index]->open) return false;
    sink = live_[index]->sink;
  }
  sink->stopped(std::move(error));
  return true;
}

std::size_t SimulatedDesktop::asks() const {
  std::lock_guard lock(mutex_);
  return asks_;
}

std::vector<Display> SimulatedDesktop::displays() {
  std::lock_guard lock(mutex_);
  return displays_;
}

std::uint32_t SimulatedDesktop::main_display() {
  std::lock_guard lock(mutex_);
  return main_;
}

std::vector<Window> SimulatedDesktop::windows(Windows which) {
  std::lock_guard lock(mutex_);
  if (which == Windows::all) return windows_;
  std::vector<Window> out;
  // Copying in list order keeps the result front to back.
  std::copy_if(windows_.begin(), windows_.end(), std::back_inserter(out),
               [](const Window& w) { return w.on_screen; });
  return out;
}

std::vector<App> SimulatedDesktop::apps() {
  std::lock_guard lock(mutex_);
  return apps_;
}

std::vector<std::int32_t> SimulatedDesktop::pids_of(std::string_view bundle) {
  std::lock_guard lock(mutex_);
  std::vector<std::int32_t> out;
  for (const App& a : apps_)
    if (a.bundle == bundle) out.push_back(a.pid);
  return out;
}

std::int32_t SimulatedDesktop::own_pid() {
  std::lock_guard lock(mutex_);
  return own_pid_;
}

bool SimulatedDesktop::granted() {
  std::lock_guard lock(mutex_);
  return granted_;
}

bool SimulatedDesktop::ask() {
  std::lock_guard lock(mutex_);
  // Nothing waits here: the question is counted and answered at once with what `set_granted` last
  // left.
  ++asks_;
  return granted_;
}

std::uint64_t SimulatedDesktop::display_changes() {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::expected<std::unique_ptr<Stream>, StreamError> SimulatedDesktop::open(const Filter& filter,
                                                                           const StreamConfig& config,
                                                                           std::shared_ptr<StreamSink> sink) {
  std::lock_guard lock(mutex_);
  if (!granted_) return std::unexpected(StreamError{kDeclined, "the user declined"});
  if (fail_) {
    StreamError error = std::move(*fail_);
    fail_.reset();
    return std::unexpected(std::move(error));
  }
  auto live = std::make_shared<Live>(Live{filter, config, std::move(sink)});
  // The list must copy the pointer before the next line moves it into the stream, or it would
  // store null.
  live_.push_back(live);
  return std::make_unique<DesktopStream>(*this, std::move(live));
}

}  // namespace ovanti_platform::video
