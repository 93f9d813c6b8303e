// Hearing whatever the default output device plays, followed as the default
// changes: one tap at a time on the current default, the caller's sink moved
// from the old tap to the new one, and a device whose tap fails tried again
// after 3 s while it stays the default.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ovanti-zelmor/audio/apps/backend.hpp"
#include "ovanti-zelmor/audio/apps/taps.hpp"
#include "ovanti-zelmor/audio/apps/watch.hpp"

namespace zelmor::apps::default_out {

// What the default-output tap taps now.
struct Now {
  std::string name;
  std::optional<std::string> problem;
  std::uint32_t rate = 0;
  bool operator==(const Now&) const = default;
};

struct OpenedOutput {
  std::unique_ptr<Tap> tap;
  std::string name;
  std::uint32_t rate = 0;
};

class Outputs {
 public:
  virtual ~Outputs() = default;
  // The default output's id; empty when there is none.
  virtual std::string default_id() = 0;
  virtual std::expected<OpenedOutput, Refused> open(const std::string& id, Sink sink) = 0;
  virtual Sink close(std::unique_ptr<Tap> tap) = 0;
  virtual std::optional<std::string> health(Tap& tap) = 0;
};

class FollowDefault {
 public:
  FollowDefault(std::unique_ptr<Outputs> outputs, Sink sink);
  ~FollowDefault();
  FollowDefault(const FollowDefault&) = delete;
  FollowDefault& operator=(const FollowDefault&) = delete;

  audio_dev::Result<void> tick(Clock::time_point now);
  Now now() const { return {name_, problem_, rate_}; }

 private:
  std::unique_ptr<Outputs> outputs_;
  Sink sink_;
  std::unique_ptr<Tap> tap_;
  std::string device_;
  std::string name_;
  std::optional<std::string> problem_;
  std::uint32_t rate_ = 0;
  std::optional<std::pair<std::string, Clock::time_point>> retry_;
};

// The default-output tap, run by its watcher thread "audio default output tap".
class DefaultTap {
 public:
  static audio_dev::Result<std::unique_ptr<DefaultTap>> start(std::shared_ptr<pa::System> system,
                                                              std::uint32_t rate, std::uint16_t channels,
                                                              Sink sink);
  Now now() const;

  struct Shared {
    mutable std::mutex mutex;
    Now now;
  };

 private:
  DefaultTap(std::shared_ptr<Shared> shared, Watcher watcher)
      : shared_(std::move(shared)), watcher_(std::move(watcher)) {}
  std::shared_ptr<Shared> shared_;
  Watcher watcher_;
};

}  // namespace zelmor::apps::default_out
