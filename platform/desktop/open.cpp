/*
 * Checks an address and hands it to the opener in place or, when none is set, to a desktop program
 * started with posix_spawnp. open_address joins the parts: is_address refuses bad input first,
 * then the held opener is copied under its mutex and called after the lock is dropped.
 * spawn_opener makes no check of its own, so direct callers must pass a valid address.
 */
#include "platform/desktop/open.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

extern char** environ;

namespace ovanti_platform::desktop {

namespace {

struct Held {
  std::mutex mutex;
  Opener opener;
};
// Built on first use, which C++ makes thread-safe, so it also works during static initialisation.
Held& held() {
  static Held h;
  return h;
}

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

bool is_address(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return false;
  // A letter must come first, so "--help" or "-settings:x" cannot reach a program as an option.
  const char first = address[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(address[i])) return false;
  // Compared as unsigned because a signed char would make bytes from 0x80 up negative, and UTF-8
  // text would fail as if it were control characters.
  for (const char c : address)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

std::string file_address(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path whole = path.is_absolute() ? path : std::filesystem::absolute(path, error);
  std::string address = "file://";
  // Works byte by byte, so a two-byte "é" becomes "%C3%A9" and "100%" becomes "100%25".
  for (const char c : whole.string()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (kept)
      address += c;
    else
      address += fmt::format("%{:02X}", byte);
  }
  return address;
}

ovanti_base::Result<void> spawn_opener(const std::string& address) {
  static const std::vector<std::vector<std::string>> programs = {{"xdg-open"}, {"gio", "open"}};
  int last = ENOENT;
  for (const auto& program : programs) {
    std::vector<std::string> args = program;
    args.push_back(address);
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn
    // returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno. Only ENOENT moves on to the
    // next program; another error ends the search and is reported.
    last = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (last == ENOENT) continue;
    if (last != 0) break;
    // Reaped on its own thread: the opener returns once the desktop is asked.
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
    return {};
  }
  if (last == ENOENT) return ovanti_base::fail(fmt::format("can't open {}: neither xdg-open nor gio is installed", address));
  return ovanti_base::fail(fmt::format("can't open {}: the opener did not start ({})", address, std::strerror(last)));
}

ovanti_base::Result<void> open_address(std::string_view address) {
  if (!is_address(address)) return ovanti_base::fail(fmt::format("can't open {}: not an address", ovanti_base::text::quoted(address)));
  Opener opener;
  {
    // Held only for the copy, so an opener may itself call set_opener without deadlock.
    std::lock_guard lock(held().mutex);
    opener = held().opener;
  }
  const std::string copy(address);
  return opener ? opener(copy) : spawn_opener(copy);
}

Opener set_opener(Opener opener) {
  std::lock_guard lock(held().mutex);
  return std::exchange(held().opener, std::move(opener));
}

}  // namespace ovanti_platform::desktop
