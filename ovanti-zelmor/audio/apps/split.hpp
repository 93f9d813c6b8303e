// One channel per app: every program a split tap takes gets a tap of its
// own while it plays (and for 5 s after it last played), and its owner
// gives each such channel a sink and hears when it goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ovanti-zelmor/audio/apps/backend.hpp"
#include "ovanti-zelmor/audio/apps/watch.hpp"

namespace zelmor::apps::channels {

// Where each app's sound goes; called on the watcher thread.
class AppSinks {
 public:
  virtual ~AppSinks() = default;
  // A new channel, before its first tap opens.
  virtual Sink start(std::int32_t pid, const std::optional<std::string>& bundle, const std::string& name) = 0;
  // A channel went: its tap is closed and its sink released.
  virtual void stopped(const AppInfo& app) = 0;
};

// A channel's tap rate while it runs, else its problem ("starting", the
// last opening error or health problem).
using State = std::variant<std::uint32_t, std::string>;

struct AppChannel {
  AppInfo info;
  State state;
  bool operator==(const AppChannel&) const = default;
};

struct ChannelsStatus {
  std::vector<AppChannel> channels;  // in the order they were made
  std::vector<std::string> missing;
  bool operator==(const ChannelsStatus&) const = default;
};

// The targets of one program's own channel.
std::vector<Target> own_targets(const Proc& proc, const std::optional<std::vector<std::string>>& devices);

class Split {
 public:
  Split(std::unique_ptr<Backend> backend, AppTap tap, std::int32_t own, AppSinks& sinks);
  ~Split();
  Split(const Split&) = delete;
  Split& operator=(const Split&) = delete;

  const ChannelsStatus& tick(Clock::time_point now);
  const ChannelsStatus& status() const { return status_; }

 private:
  struct Chan {
    AppInfo info;
    std::vector<Target> targets;
    std::unique_ptr<Tap> open;
    State state;
    std::optional<Clock::time_point> retry;
    std::uint64_t serial = 0;
    Sink sink;
  };
  void stop(Chan chan);

  std::unique_ptr<Backend> backend_;
  AppTap tap_;
  std::int32_t own_;
  AppSinks& sinks_;
  ChannelsStatus status_;
  std::unordered_map<std::uint32_t, Clock::time_point> recent_;
  std::map<std::uint32_t, Chan> channels_;
  std::uint64_t made_ = 0;
};

}  // namespace zelmor::apps::channels
