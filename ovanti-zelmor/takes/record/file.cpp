/*
 * Moves bytes between memory and POSIX file descriptors, repeating interrupted calls and short
 * transfers until a request is complete or fails. Appends gather in the buffer and go out in order
 * through write_all, which also serves writes at an offset. Buffered bytes reach the file only
 * when the buffer would overflow or flush is called, so a writer must flush before it syncs or
 * lets go of the file.
 */
#include "ovanti-zelmor/takes/record/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace zelmor::takes {

Result<BufferedFile> BufferedFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return BufferedFile(std::make_shared<Fd>(fd));
}

namespace {
// Writes every byte; `done` counts those that reached the file, also when a
// write fails part way.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size,
                       std::optional<std::uint64_t> offset, std::uint64_t* done = nullptr) {
  while (size > 0) {
    const ssize_t n =
        offset ? ::pwrite(fd, data, size, static_cast<off_t>(*offset)) : ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    // A write that takes nothing would otherwise repeat forever.
    if (n == 0) return std::unexpected(Error::from_errno(EIO));
    data += n;
    size -= static_cast<std::size_t>(n);
    if (done) *done += static_cast<std::uint64_t>(n);
    if (offset) *offset += static_cast<std::uint64_t>(n);
  }
  return {};
}
}  // namespace

Result<void> BufferedFile::write(std::span<const std::uint8_t> bytes) {
  written_ += bytes.size();
  // The buffer goes out first to keep the bytes in order: with 8000 held, 300 more flush the 8000
  // and are then buffered, while 8192 or more go straight to the file.
  if (buffer_.size() + bytes.size() > kBuffer) {
    if (auto f = flush(); !f) return f;
    if (bytes.size() >= kBuffer)
      return write_all(fd_->get(), bytes.data(), bytes.size(), std::nullopt, &landed_);
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> BufferedFile::flush() {
  if (buffer_.empty()) return {};
  Result<void> done = write_all(fd_->get(), buffer_.data(), buffer_.size(), std::nullopt, &landed_);
  // What could not be written is gone either way: a failed writer stops.
  buffer_.clear();
  return done;
}

Result<void> BufferedFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // pwrite leaves the file position alone, so later appends go on where they were; these bytes
  // count in neither written nor landed.
  return write_all(fd_->get(), bytes.data(), bytes.size(), offset);
}

Result<void> BufferedFile::sync() {
  if (::fsync(fd_->get()) != 0) return std::unexpected(Error::from_errno(errno));
  return {};
}

Result<ReadFile> ReadFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return ReadFile(std::make_shared<Fd>(fd));
}

Result<std::size_t> ReadFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t got = 0;
  // pread may return less than asked before the end of the file, so only a 0 stops the loop early.
  while (got < out.size()) {
    const ssize_t n =
        ::pread(fd_->get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::uint64_t> ReadFile::size() const {
  struct stat st {};
  if (::fstat(fd_->get(), &st) != 0) return std::unexpected(Error::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace zelmor::takes
