// Reopening the program from the window: a small shell waits for this
// process to end, so that the new one finds the hub's ports and files free.
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"

extern char** environ;

namespace zelmor::gui::shell {

namespace {

// The pid and the program come in as "$1" and "$2", the program's own
// arguments after them: no path is ever parsed as script text.
constexpr const char* kScript =
    "pid=$1; shift\n"
    "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.1; done\n"
    "exec \"$@\"\n";

// This process's arguments after its program's name.
std::vector<std::string> own_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

std::expected<void, std::string> relaunch_after(int pid, const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
  std::vector<std::string> words{"/bin/sh", "-c", kScript, "zelmor-relaunch", std::to_string(pid), program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the new program outlives this one and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int failed = posix_spawn(&child, "/bin/sh", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  return {};
}

std::expected<void, std::string> relaunch() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("reading /proc/self/exe: " + error.message());
  return relaunch_after(static_cast<int>(getpid()), program, own_args());
}

}  // namespace zelmor::gui::shell
