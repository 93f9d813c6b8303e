/*
 * Keeps the shipped shader files on disk identical to the bytes built into the program.
 * `install_at_start` is the guarded way in and calls `install`, which walks `FILES` in order,
 * compares each file with its shipped bytes and hands only the differing ones to `put`. Errors
 * travel up as results and end in `install_at_start`, which turns them into a warning and no
 * folder.
 */
#include "ovanti-zelmor/setup/shaders/standard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ovanti-base/fd.hpp"
#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::shaders::standard {

namespace fs = std::filesystem;
using ovanti_base::Error;
using ovanti_base::Fd;
using ovanti_base::Result;

namespace {

constexpr std::string_view standard_target = "zelmor::shaders";

// Reads errno, so it has to run straight after the failing call; `put` builds its error before
// `unlink`, which could overwrite errno.
Error failed(const fs::path& path) {
  return Error::from_errno(errno).context(path.string());
}

// The file's bytes written beside it and renamed in, read-only from the
// start: a reader never sees half a shader, and a read-only file in the
// way needs no write permission to be replaced.
Result<void> put(const fs::path& path, std::string_view bytes) {
  const fs::path saving = path.parent_path() / ("." + path.filename().string() + ".saving");
  Fd fd(::open(saving.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(failed(saving));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = failed(saving);
      ::unlink(saving.c_str());
      return std::unexpected(std::move(e));
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat st {};
  // The mode comes from fstat because the umask has already cut 0666: under umask 022 the file is
  // 0644 here and becomes 0444. The write bits go before the rename, so the final name never shows
  // a writable file.
  if (::fstat(fd.get(), &st) != 0 || ::fchmod(fd.get(), st.st_mode & ~mode_t{0222}) != 0 ||
      ::rename(saving.c_str(), path.c_str()) != 0) {
    Error e = failed(path);
    ::unlink(saving.c_str());
    return std::unexpected(std::move(e));
  }
  return {};
}

}  // namespace

std::optional<fs::path> standard_dir(const config::Env& env) {
  return config::standard_shaders_dir(env);
}

Result<fs::path> install(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Error::system(ec));
  if (!fs::is_directory(folder, ec))
    return std::unexpected(Error::system(std::make_error_code(std::errc::not_a_directory)));
  for (const File& file : FILES) {
    const fs::path path = folder / file.name;
    if (auto now = ovanti_base::read_all(path); now && *now == file.bytes) continue;
    // The first failure ends the walk; files already replaced stay, and the next run skips them as
    // equal.
    if (auto written = put(path, file.bytes); !written) return std::unexpected(written.error());
  }
  return folder;
}

std::optional<fs::path> install_at_start(const std::optional<fs::path>& folder, bool test_process) {
  if (test_process || !folder) return std::nullopt;
  auto installed = install(*folder);
  if (!installed) {
    logger::warn(standard_target, "could not write the standard shaders into {}: {}", folder->string(),
                 installed.error().to_string());
    return std::nullopt;
  }
  return *installed;
}

}  // namespace zelmor::shaders::standard
