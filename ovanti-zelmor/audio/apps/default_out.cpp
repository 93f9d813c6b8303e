/*
 * Keeps a tap on the system's default output and moves it when the default changes.
 * FollowDefault::tick does one step per call, and its single sink goes into the open tap and comes
 * back when that is closed or an opening fails. DefaultTap::start runs tick on a thread that
 * device changes wake, and copies the follower's report under a mutex for now() to read.
 */
#include "ovanti-zelmor/audio/apps/default_out.hpp"

namespace zelmor::apps::default_out {

namespace {

// The wait holds only for the device that failed: a failure at 0 s is not tried again at 2 s but
// is at 3 s, and a different default is tried at once.
constexpr auto kRetry = std::chrono::seconds(3);

class SystemOutputs final : public Outputs {
 public:
  SystemOutputs(std::shared_ptr<pa::System> system, std::uint32_t rate, std::uint16_t channels)
      : system_(system), backend_(std::move(system), rate, channels) {}
  std::string default_id() override { return system_->defaults().output; }
  std::expected<OpenedOutput, Refused> open(const std::string& id, Sink sink) override {
    const auto device = pa::find(system_->devices(), id);
    auto opened = backend_.open_device(id, std::move(sink));
    if (!opened) return std::unexpected(std::move(opened.error()));
    return OpenedOutput{std::move(opened->tap), device ? device->name : id, opened->rate};
  }
  Sink close(std::unique_ptr<Tap> tap) override { return backend_.close(std::move(tap)); }
  std::optional<std::string> health(Tap& tap) override { return backend_.health(tap, true); }

 private:
  std::shared_ptr<pa::System> system_;
  SystemBackend backend_;
};

}  // namespace

FollowDefault::FollowDefault(std::unique_ptr<Outputs> outputs, Sink sink)
    : outputs_(std::move(outputs)), sink_(std::move(sink)) {}

FollowDefault::~FollowDefault() {
  // The sink goes only once no callback can reach it.
  if (tap_) sink_ = outputs_->close(std::move(tap_));
}

audio_dev::Result<void> FollowDefault::tick(Clock::time_point now) {
  const std::string id = outputs_->default_id();
  if (id.empty()) {
    problem_ = "there is no default output device";
    if (tap_) return {};
    return std::unexpected(Error{ErrorKind::NotFound, *problem_});
  }
  // On the same device only the health is refreshed; a tap with a problem is reported, not
  // reopened.
  if (tap_ && device_ == id) {
    problem_ = outputs_->health(*tap_);
    return {};
  }
  if (retry_ && retry_->first == id && now - retry_->second < kRetry) return {};
  // Closing comes first because the new tap needs the sink the old one holds.
  if (tap_) sink_ = outputs_->close(std::move(tap_));
  auto opened = outputs_->open(id, std::move(sink_));
  if (!opened) {
    // Without taking the sink back, the next attempt would have none to hand over.
    sink_ = std::move(opened.error().sink);
    retry_ = std::pair(id, now);
    problem_ = opened.error().error.message;
    return std::unexpected(opened.error().error);
  }
  retry_.reset();
  name_ = std::move(opened->name);
  problem_.reset();
  rate_ = opened->rate;
  tap_ = std::move(opened->tap);
  device_ = id;
  return {};
}

audio_dev::Result<std::unique_ptr<DefaultTap>> DefaultTap::start(std::shared_ptr<pa::System> system,
                                                                 std::uint32_t rate, std::uint16_t channels,
                                                                 Sink sink) {
  auto shared = std::make_shared<Shared>();
  Watcher watcher;
  watcher.wake = std::make_shared<Wake>(std::chrono::milliseconds(500), Clock::duration::zero());
  // A weak reference, so that the device listener does not keep the wake alive.
  std::weak_ptr<Wake> weak = watcher.wake;
  if (auto devices = system->watch([weak] {
        if (auto wake = weak.lock()) wake->poke();
      })) {
    watcher.listeners.push_back(std::move(devices));
  } else {
    watcher.wake->set_unheard();
  }
  auto follow = std::make_shared<FollowDefault>(
      std::make_unique<SystemOutputs>(system, std::max(rate, 1u), std::max<std::uint16_t>(channels, 1)),
      std::move(sink));
  auto thread = spawn("audio default output tap", watcher.wake,
                      [follow, shared](Clock::time_point now) mutable -> audio_dev::Result<void> {
                        // The tick runs outside the lock, so now() never waits for a device to
                        // open.
                        auto result = follow->tick(now);
                        std::lock_guard lock(shared->mutex);
                        shared->now = follow->now();
                        return result;
                      });
  // Leaves the follower to the thread's function, so it does not live on through this one.
  follow.reset();
  if (!thread) return std::unexpected(thread.error());
  watcher.thread = std::move(*thread);
  return std::unique_ptr<DefaultTap>(new DefaultTap(std::move(shared), std::move(watcher)));
}

Now DefaultTap::now() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->now;
}

}  // namespace zelmor::apps::default_out
