/*
 * Turns lock keys into files and holds them with flock, so that a second start finds out who is
 * already running. Locks::claim drives it: file_name picks the file, flock decides ownership, and
 * Holder::text is written into a lock that was won. When the lock is busy, read_holder reads that
 * text back through Holder::parse, and Holder::refusal words it for the user. A Lock owns its
 * descriptor, and closing that gives the lock up. Trouble other than a busy lock is logged and
 * never stops the start.
 */
#include "ovanti-zelmor/shell/instance/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::instance {

namespace fs = std::filesystem;
using ovanti_base::Error;

// The XOR comes before the multiplication, which wraps modulo 2^64. Bytes are read as unsigned so
// that values above 127 are not sign-extended. The result is part of a lock file's name, so
// processes that compute it differently would not see each other's locks.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::optional<std::string> file_name(const LockKey& key) {
  if (std::holds_alternative<App>(key)) return "app.lock";
  if (const auto* console = std::get_if<Console>(&key)) {
    if (console->port == 0) return std::nullopt;
    return fmt::format("console-{}.lock", console->port);
  }
  const fs::path& path = std::get<Config>(key).path;
  std::error_code error;
  // Resolves links and relative parts, so that different spellings of one file give one lock. If
  // that fails, for instance because the file does not exist, the path is hashed as it was given.
  fs::path canonical = fs::canonical(path, error);
  return fmt::format("config-{:016x}.lock", fnv1a(error ? path.native() : canonical.native()));
}

// The parameters come in another order than the fields, which are what, config, pid, console.
Holder Holder::me(std::string what, std::uint16_t console, std::string config) {
  return Holder{std::move(what), std::move(config), static_cast<std::uint32_t>(::getpid()), console};
}

std::string Holder::text() const {
  // parse() works line by line, so a line feed inside config would cut the value short and could
  // pass off the rest as another key.
  std::string one_line = config;
  for (char& c : one_line) {
    if (c == '\n') c = ' ';
  }
  return fmt::format("pid={}\nwhat={}\nconsole={}\nconfig={}\n", pid, what, console, one_line);
}

namespace {

// Reads a whole decimal number, or gives 0 for anything else: empty text, trailing characters, or
// a value too large for T, such as 70000 for a port. One leading plus is removed first because
// from_chars does not accept it.
template <typename T>
T number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return T{};
  return value;
}

}  // namespace

// Tolerant by design of the loop: lines without '=' and unknown keys are passed over, a repeated
// key keeps its last value, and fields that never appear keep their defaults. A pid of 0 therefore
// means that no usable pid was found.
Holder Holder::parse(std::string_view text) {
  Holder holder;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Splits at the first '=', so "config=a=b" gives the value "a=b".
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "pid") holder.pid = number<std::uint32_t>(value);
    else if (key == "what") holder.what = value;
    else if (key == "console") holder.console = number<std::uint16_t>(value);
    else if (key == "config") holder.config = value;
  }
  return holder;
}

std::string Holder::refusal() const {
  std::string name = what.empty() ? "a hub" : what;
  std::string id = pid == 0 ? "pid unknown" : fmt::format("pid {}", pid);
  std::string config_part = config.empty() ? "" : ", config " + config;
  std::string reach = console != 0 ? fmt::format("reach it at http://127.0.0.1:{} or `ovanti-zelmor ctl get_state "
                                                 "--console 127.0.0.1:{}`",
                                                 console, console)
                                   : "it has no console; stop it from its terminal or its menu";
  return fmt::format(
      "zelmor is already running here ({}, {}{}): {}. Not starting a second hub beside it: two would tap and play the "
      "same audio. Stop it first, or give this one a config of its own (`--config FILE`) with ports of its own "
      "(`[osc] listen_port` and `[console] port`)",
      name, id, config_part, reach);
}

Lock& Lock::operator=(Lock&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    // The source is left with -1, so its destructor does not close the descriptor that now belongs
    // here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

Locks Locks::for_user(const std::optional<fs::path>& user_config) {
  // A bare file name such as "zelmor.toml" has no parent path and so gives no folder either.
  if (!user_config || !user_config->has_parent_path()) return Locks(std::nullopt);
  return Locks(user_config->parent_path() / "run");
}

namespace {

// The holder of a busy lock. It may have taken the lock without having
// written yet: re-read for up to a second.
Holder read_holder(int fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    std::string text;
    char buffer[4096];
    bool read_ok = ::lseek(fd, 0, SEEK_SET) == 0;
    while (read_ok) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_ok = false;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (read_ok) {
      Holder holder = Holder::parse(text);
      // claim() empties the file before it writes, so a reader can meet it empty or half written.
      // A pid other than 0 is taken as the sign that the holder has written.
      if (holder.pid != 0) return holder;
    }
    // The lock is still busy even if its owner stays unknown; refusal() then says "a hub, pid
    // unknown".
    if (std::chrono::steady_clock::now() >= deadline) return Holder{};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A write may take only part of the text, so the loop goes on with the rest. On false, errno holds
// the cause when write itself failed.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::variant<std::vector<Lock>, Holder> Locks::claim(const std::vector<LockKey>& keys, const Holder& me) const {
  std::vector<Lock> taken;
  // The empty vector is the success alternative, so the caller goes on without any lock.
  if (!folder_) {
    logger::warn("zelmor_hub::instance", "zelmor: HOME is not set, so nothing stops a second zelmor starting beside this one");
    return taken;
  }
  for (const LockKey& key : keys) {
    auto name = file_name(key);
    if (!name) continue;
    fs::path path = *folder_ / *name;
    auto skip = [&](const std::string& why) {
      logger::warn("zelmor_hub::instance",
                   "zelmor: can't take the lock {} ({}), so nothing stops a second zelmor starting beside this one",
                   path.string(), why);
    };
    std::error_code error;
    fs::create_directories(*folder_, error);
    if (error) {
      skip(error.message());
      continue;
    }
    // O_TRUNC is left out because the file may belong to a running holder, whose words must
    // survive until the lock is won. O_CLOEXEC matters because a program started from here would
    // otherwise inherit the descriptor and keep the lock held after this process ends.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      skip(ovanti_base::errno_text(errno));
      continue;
    }
    // LOCK_NB makes a busy lock fail at once with EWOULDBLOCK instead of waiting for its owner to
    // end.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, since the calls that follow can change errno.
      int lock_error = errno;
      if (lock_error == EWOULDBLOCK) {
        Holder holder = read_holder(fd);
        ::close(fd);
        return holder;  // `taken` is released on return
      }
      ::close(fd);
      skip(ovanti_base::errno_text(lock_error));
      continue;
    }
    // Emptying the file first keeps the tail of a longer, earlier text from remaining behind a
    // shorter new one.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, me.text())) {
      int write_error = errno;
      ::close(fd);
      skip(ovanti_base::errno_text(write_error));
      continue;
    }
    // From here the Lock closes the descriptor; the branches above that leave early close it by
    // hand.
    taken.emplace_back(path, fd);
  }
  return taken;
}

}  // namespace zelmor::instance
