// A file written through an 8 KiB buffer, with writes at explicit offsets
// beside it (a WAV header rewritten in place), and a file read only at
// explicit offsets, so that readers of one take never share a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-base/fd.hpp"

namespace zelmor::takes {

using ovanti_base::Error;
using ovanti_base::Result;
using Path = std::filesystem::path;
using ovanti_base::Fd;

class BufferedFile {
 public:
  static constexpr std::size_t kBuffer = 8192;

  // Creates (or truncates) the file, mode 0666 before the process's mask.
  static Result<BufferedFile> create(const std::filesystem::path& path);

  Result<void> write(std::span<const std::uint8_t> bytes);
  // Writes the buffer out.
  Result<void> flush();
  // Writes directly at `offset`, beside the buffer (which stays as it is).
  Result<void> write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  Result<void> sync();
  // Bytes handed to `write` so far, buffered or not.
  std::uint64_t written() const { return written_; }
  // Bytes of those that reached the file; short of `written` after a write
  // failed (a full disk), by what was buffered and lost.
  std::uint64_t landed() const { return landed_; }

 private:
  explicit BufferedFile(std::shared_ptr<Fd> fd) : fd_(std::move(fd)) { buffer_.reserve(kBuffer); }
  std::shared_ptr<Fd> fd_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
  std::uint64_t landed_ = 0;
};

// A file opened for reading; every read names its offset.
class ReadFile {
 public:
  static Result<ReadFile> open(const std::filesystem::path& path);
  // Reads exactly `out.size()` bytes at `offset`; fewer when the file ends
  // (the count read is returned).
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  Result<std::uint64_t> size() const;

 private:
  explicit ReadFile(std::shared_ptr<Fd> fd) : fd_(std::move(fd)) {}
  std::shared_ptr<Fd> fd_;
};

}  // namespace zelmor::takes
