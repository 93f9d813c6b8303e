#include "zelmor-fetch/fetch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <sodium.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/fd.hpp"
#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"

extern char** environ;

namespace zelmor_fetch {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCurl = "/usr/bin/curl";
constexpr auto kLook = std::chrono::milliseconds(200);
constexpr std::size_t kChunk = 65536;
// curl's words about a failure are a line or two; more is not kept.
constexpr std::size_t kErrorKept = 65536;

std::string shown(const Path& path) {
  return ovanti_base::utf8::lossy(path.string());
}

std::unexpected<std::string> failed(std::string message) {
  return std::unexpected(std::move(message));
}

// Reads what is waiting on a non-blocking pipe; false once it has ended.
bool drain(int fd, std::string& kept) {
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t room = kErrorKept - std::min(kErrorKept, kept.size());
      kept.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// The standard error of curl as its failure's reason: trimmed, without
// curl's own "curl: " in front.
std::string reason(const std::string& written) {
  if (!ovanti_base::utf8::valid(written)) return {};
  std::string_view text = ovanti_base::text::trim_white_space(written);
  constexpr std::string_view prefix = "curl: ";
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

std::uint64_t length_of(const Path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool present(const Path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Outcome make_folder(const Path& folder, const Path& named) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(fmt::format("can't make {}: {}", shown(named), ec.message()));
  return {};
}

// Every file under `folder`, depth first; links and folders are not files.
void each_file(const Path& folder, const std::function<void(const Path&, fs::perms)>& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code status_ec;
    const fs::file_status status = entry.symlink_status(status_ec);
    if (status_ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      each_file(entry.path(), visit);
      continue;
    }
    visit(entry.path(), status.permissions());
  }
}

constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

}  // namespace

std::vector<std::string> Curl::arguments(std::string_view url, const Path& to) const {
  std::vector<std::string> args{
      "--fail",        "--location", "--silent",          "--show-error",
      "--retry",       "2",          "--connect-timeout", "15",
      "--speed-limit", "1",          "--speed-time",      std::to_string(stall_.count())};
  if (user_agent_) {
    args.emplace_back("--user-agent");
    args.push_back(*user_agent_);
  }
  args.emplace_back("--output");
  args.push_back(to.string());
  args.emplace_back(url);
  return args;
}

Outcome Curl::fetch(std::string_view url, const Path& to, const Received& received) const {
  std::vector<std::string> args = arguments(url, to);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kCurl));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed("can't run curl: " + ovanti_base::errno_text(errno));
  ovanti_base::Fd read_end(ends[0]);
  ovanti_base::Fd write_end(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  // The child starts with no signal blocked or ignored, whatever this
  // thread's mask is.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, kCurl, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  write_end.reset();
  if (error != 0) return failed("can't run curl: " + ovanti_base::errno_text(error));
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);

  // curl's standard error is read while it runs, so that it never blocks
  // on a full pipe.
  std::string written;
  bool open = true;
  int status = 0;
  while (true) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == -1) {
      if (errno == EINTR) continue;
      return failed(ovanti_base::errno_text(errno));
    }
    if (ended == pid) break;
    if (received) received(length_of(to));
    const Clock::time_point until = Clock::now() + kLook;
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) break;
      if (!open) {
        std::this_thread::sleep_for(left);
        break;
      }
      pollfd waiting{read_end.get(), POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) > 0) open = drain(read_end.get(), written);
    }
  }
  if (open) drain(read_end.get(), written);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return failed("download failed: " + reason(written));
}

std::expected<Digest, std::string> digest(const Path& file, std::string_view named) {
  static const int ready = sodium_init();
  (void)ready;
  ovanti_base::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failed(fmt::format("{}: {}", named, ovanti_base::errno_text(errno)));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> chunk(kChunk);
  Digest out;
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(fmt::format("{}: {}", named, ovanti_base::errno_text(errno)));
    }
    if (n == 0) break;
    crypto_hash_sha256_update(&state, chunk.data(), static_cast<unsigned long long>(n));
    out.size += static_cast<std::uint64_t>(n);
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> sum{};
  crypto_hash_sha256_final(&state, sum.data());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), sum.data(), sum.size());
  out.sha256 = hex.data();
  return out;
}

Outcome check(const Path& file, const File& expected) {
  auto got = digest(file, expected.path);
  if (!got) return failed(got.error());
  if (got->size == expected.size && got->sha256 == expected.sha256) return {};
  return failed(fmt::format("{} is not the file expected ({} bytes, sha256 {}; expected {} bytes, {})",
                            expected.path, got->size, got->sha256, expected.size, expected.sha256));
}

std::uint64_t total(const std::vector<File>& files) {
  std::uint64_t sum = 0;
  for (const File& f : files) sum += f.size;
  return sum;
}

bool safe_path(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return false;
  bool first = true;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == ".." || (first && segment == ".")) return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
    first = false;
  }
}

std::string joined(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/{}", base, path);
}

Outcome stage(const Fetch& fetcher, std::string_view base_url, const std::vector<File>& files,
              const Path& staging, const Progress& progress) {
  for (const File& f : files)
    if (!safe_path(f.path))
      return failed(
          fmt::format("{} is not a file's path under its folder", ovanti_base::text::quoted(f.path)));
  const std::uint64_t all = total(files);
  if (present(staging))
    if (auto gone = remove_tree(staging); !gone) return gone;
  if (auto made = make_folder(staging, staging); !made) return made;
  std::uint64_t done = 0;
  for (const File& f : files) {
    const Path target = staging / f.path;
    Outcome step = make_folder(target.parent_path(), staging);
    if (step)
      step = fetcher.fetch(joined(base_url, f.path), target, [&](std::uint64_t got) {
        if (progress) progress(done + std::min(got, f.size), all);
      });
    if (step) step = check(target, f);
    if (!step) {
      (void)remove_tree(staging);
      return step;
    }
    done += f.size;
    if (progress) progress(done, all);
  }
  return {};
}

Outcome put_in_place(const Path& staged, const Path& destination) {
  const Path parent = destination.parent_path();
  if (!parent.empty())
    if (auto made = make_folder(parent, parent); !made) return made;
  const std::string last = destination.filename().string();
  const std::string name = last.empty() || !ovanti_base::utf8::valid(last) ? std::string("replaced") : last;
  const Path aside = parent / fmt::format(".{}.old", name);
  if (present(aside))
    if (auto gone = remove_tree(aside); !gone) return gone;
  std::error_code ec;
  const bool had = present(destination);
  if (had) {
    fs::rename(destination, aside, ec);
    if (ec) return failed(fmt::format("can't set {} aside: {}", shown(destination), ec.message()));
  }
  fs::rename(staged, destination, ec);
  if (ec) {
    std::error_code ignored;
    if (had) fs::rename(aside, destination, ignored);
    return failed(fmt::format("can't put {} in place: {}", shown(destination), ec.message()));
  }
  if (had) (void)remove_tree(aside);
  return {};
}

Outcome download(const Fetch& fetcher, std::string_view base_url, const std::vector<File>& files,
                 const Path& staging, const Path& destination, const Progress& progress) {
  if (auto staged = stage(fetcher, base_url, files, staging, progress); !staged) return staged;
  return put_in_place(staging, destination);
}

std::expected<std::string, std::string> get(const Fetch& fetcher, std::string_view url, const Path& folder) {
  if (auto made = make_folder(folder, folder); !made) return std::unexpected(made.error());
  // A file of each call's own: listings and installs may fetch at once.
  static std::atomic<std::uint64_t> serial{0};
  const Path temporary = folder / fmt::format(".get-{}-{}", ::getpid(), serial.fetch_add(1) + 1);
  std::error_code ec;
  fs::remove(temporary, ec);
  auto bytes = [&]() -> std::expected<std::string, std::string> {
    if (auto fetched = fetcher.fetch(url, temporary, [](std::uint64_t) {}); !fetched)
      return std::unexpected(fetched.error());
    auto text = ovanti_base::read_all(temporary);
    if (!text) return failed(fmt::format("{}: {}", url, text.error().message()));
    return std::move(*text);
  }();
  fs::remove(temporary, ec);
  return bytes;
}

void set_read_only(const Path& folder, Bits bits) {
  each_file(folder, [bits](const Path& file, fs::perms mode) {
    fs::perms next = mode & ~kWrite;
    if (bits == Bits::writable) next |= kWrite;
    std::error_code ec;
    fs::permissions(file, next, fs::perm_options::replace, ec);
  });
}

Outcome remove_tree(const Path& folder) {
  std::vector<std::pair<Path, fs::perms>> given;
  each_file(folder, [&](const Path& file, fs::perms mode) {
    if ((mode & fs::perms::owner_write) != fs::perms::none) return;
    std::error_code ec;
    fs::permissions(file, mode | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!ec) given.emplace_back(file, mode);
  });
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return {};
  for (const auto& [file, mode] : given) {
    std::error_code ignored;
    if (present(file)) fs::permissions(file, mode, fs::perm_options::replace, ignored);
  }
  return failed(fmt::format("can't remove {}: {}", shown(folder), ec.message()));
}

}  // namespace zelmor_fetch
