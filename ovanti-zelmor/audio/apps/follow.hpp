// Following the apps a mixed tap names as their programs come and go: each
// look finds the programs the tap takes now, keeps the open tap while it is
// healthy and takes the same programs, and otherwise closes it and opens
// another with the same sink, so that the caller's sound goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/audio/apps/backend.hpp"
#include "ovanti-zelmor/audio/apps/watch.hpp"

namespace zelmor::apps {

// A program a tap takes: whole (no device list), or only as it plays into
// the listed devices.
struct Tapped {
  std::optional<std::vector<std::string>> devices;
  const Proc* proc = nullptr;
};

// The programs the tap's apps name, each once, and the apps that name none.
struct Gathered {
  std::vector<Proc> picked;
  std::vector<std::string> missing;
};
Gathered gather(const AppTap& tap, std::int32_t own, const std::vector<Proc>& all, Backend& backend);
std::vector<Tapped> tapped(const AppTap& tap, std::int32_t own, const std::vector<Proc>& all,
                           const std::vector<Proc>& picked);

// The last time a tap was made again because it was unhealthy.
struct Remade {
  std::string why;
  Clock::time_point at;
  std::uint32_t count = 0;
  bool operator==(const Remade&) const = default;
};

class Follow {
 public:
  Follow(AppTap tap, std::unique_ptr<Backend> backend, Sink sink, std::int32_t own);
  ~Follow();
  Follow(const Follow&) = delete;
  Follow& operator=(const Follow&) = delete;

  const AppStatus& tick(Clock::time_point now);
  const AppStatus& status() const { return status_; }
  const std::optional<Remade>& remade() const { return remade_; }

 private:
  struct Open {
    std::unique_ptr<Tap> tap;
    std::vector<Target> targets;
    std::vector<AppInfo> infos;
  };
  void close_open();

  AppTap tap_;
  std::unique_ptr<Backend> backend_;
  Sink sink_;
  std::int32_t own_;
  std::optional<Open> open_;
  std::optional<std::pair<std::vector<Target>, Clock::time_point>> retry_;
  std::optional<Remade> remade_;
  AppStatus status_;
};

}  // namespace zelmor::apps
