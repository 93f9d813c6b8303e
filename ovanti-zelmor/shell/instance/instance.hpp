// Instance locks: one lock file per thing only one process may own (the
// app, a configuration file, a console port), held with an exclusive
// advisory lock for as long as the owner runs, and holding the owner's words
// so that a refused start can say who holds it and how to reach it. The
// system releases the lock when the owner dies; the pid in the file is never
// used to judge liveness.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"

namespace zelmor::instance {

struct App {
  bool operator==(const App&) const = default;
};
struct Config {
  std::filesystem::path path;
  bool operator==(const Config&) const = default;
};
struct Console {
  std::uint16_t port = 0;  // 0: no console, no file
  bool operator==(const Console&) const = default;
};
using LockKey = std::variant<App, Config, Console>;

// "app.lock", "config-<16 hex of FNV-1a of the canonical path>.lock",
// "console-<port>.lock"; nullopt for console port 0.
std::optional<std::string> file_name(const LockKey& key);
std::uint64_t fnv1a(std::string_view bytes);

// Who holds, or wants, locks.
struct Holder {
  std::string what;    // "app", "run" or "replay"
  std::string config;  // the configuration file's display text
  std::uint32_t pid = 0;
  std::uint16_t console = 0;

  // This process, with its own id.
  static Holder me(std::string what, std::uint16_t console, std::string config);
  // "pid=…\nwhat=…\nconsole=…\nconfig=…\n", line feeds in config made spaces.
  std::string text() const;
  static Holder parse(std::string_view text);
  // The sentence that tells the user who holds the lock.
  std::string refusal() const;

  bool operator==(const Holder&) const = default;
};

// One lock held; releasing it closes the file, which releases the lock (the
// file stays).
class Lock {
 public:
  Lock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  Lock(Lock&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  Lock& operator=(Lock&& other) noexcept;
  ~Lock();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

class Locks {
 public:
  // The folder "run" beside the user configuration file; none without one.
  static Locks for_user(const std::optional<std::filesystem::path>& user_config);
  explicit Locks(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

  // Takes the locks in order. When one is held by another process, releases
  // those taken and gives that process's holder. A lock that fails for
  // another reason is warned about and skipped.
  std::variant<std::vector<Lock>, Holder> claim(const std::vector<LockKey>& keys, const Holder& me) const;

  const std::optional<std::filesystem::path>& folder() const { return folder_; }

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace zelmor::instance
