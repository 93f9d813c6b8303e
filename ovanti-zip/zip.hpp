// Zip archives: a writer that streams entries into a file (deflate or stored,
// the large-file extension where an entry asks for it) and a reader that
// walks an archive's directory and streams an entry back, checking its CRC-32.
//
// The reader is meant for archives from anywhere: every offset and size is
// checked against the file, an entry never yields more bytes than its
// directory declares (so a small archive cannot inflate without end), and
// reads use explicit offsets, so several entry readers of one archive never
// share a file position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-base/fd.hpp"

namespace ovanti_zip {

using ovanti_base::Error;
using ovanti_base::Result;
using ovanti_base::Fd;

enum class Method : std::uint16_t { stored = 0, deflate = 8 };

// Every entry written carries the zip format's earliest time, 1980-01-01
// 00:00:00, so the same content always makes the same archive.
inline constexpr std::uint16_t kDosDate = 0x0021;
inline constexpr std::uint16_t kDosTime = 0;

// The error text of an entry whose bytes do not match its CRC-32.
inline constexpr const char* kInvalidChecksum = "Invalid checksum";

class Writer {
 public:
  // Creates or truncates `path` (permissions 0666 before the process mask).
  static Result<Writer> create(const std::filesystem::path& path);
  // Writes into an open, seekable file from its current start (tests and
  // callers that own the file).
  static Writer over(std::shared_ptr<Fd> fd);

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  // A whole entry from memory; `level` is deflate's 0–9.
  Result<void> add(std::string_view name, std::span<const std::byte> data, Method method, int level = 6);
  Result<void> add(std::string_view name, std::string_view text, Method method, int level = 6);

  // A streamed entry: `begin`, any number of `write`s, `end`. `large` marks
  // the entry as needing the large-file extension (sizes of 4 GiB and more);
  // an entry that grows past 4 GiB without it fails.
  Result<void> begin(std::string_view name, Method method, bool large, int level = 6);
  Result<void> write(std::span<const std::byte> data);
  Result<void> end();

  // Writes the directory and flushes; the archive is complete only after it.
  Result<void> finish();

 private:
  struct State;
  explicit Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One entry as the archive's directory declares it.
struct Entry {
  std::string name;
  Method method = Method::stored;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
};

// Streams one entry's bytes; the CRC-32 and the declared size are checked
// when the end is reached (`read` answers 0 only after both held).
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Fills `out` with up to its size; 0 at the end.
  Result<std::size_t> read(std::span<std::byte> out);

 private:
  friend class Reader;
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Reader {
 public:
  static Result<Reader> open(const std::filesystem::path& path);
  // Reads an archive from an open file (never moves its position).
  static Result<Reader> over(std::shared_ptr<Fd> fd);

  // Every entry, in the directory's order.
  const std::vector<Entry>& entries() const { return entries_; }
  // The first entry of that name, compared byte for byte.
  const Entry* find(std::string_view name) const;

  Result<EntryReader> open_entry(const Entry& entry) const;
  // The whole entry; an entry declaring more than `limit` bytes is refused
  // before anything is read.
  Result<std::vector<std::byte>> read_all(const Entry& entry, std::uint64_t limit) const;

 private:
  Reader(std::shared_ptr<Fd> fd, std::uint64_t file_size, std::vector<Entry> entries)
      : fd_(std::move(fd)), file_size_(file_size), entries_(std::move(entries)) {}
  std::shared_ptr<Fd> fd_;
  std::uint64_t file_size_ = 0;
  std::vector<Entry> entries_;
};

// The CRC-32 (the zip format's polynomial) of `data`, continuing from `crc`.
std::uint32_t crc32(std::span<const std::byte> data, std::uint32_t crc = 0);

}  // namespace ovanti_zip
