/*
 * Reads a file in chunks of up to 64 KiB until read returns 0, so no size is needed beforehand.
 */
#include "ovanti-base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ovanti-base/fd.hpp"

namespace ovanti_base {

Result<std::string> read_all(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(Error::from_errno(errno));
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace ovanti_base
