/*
 * Writes and reads zip archives, with the zip64 records for large sizes, offsets and counts. The
 * writer sends headers and data through one small buffer, goes back at `end` to fill in each local
 * header, and builds the central directory from its list of completed entries in `finish`. Calls
 * must run `begin`, `write`, `end` for each entry and then `finish`, without which the file has no
 * directory. The reader loads the whole directory on opening and takes sizes and checksums from
 * there, not from the local headers. Entry data is read later by position, so several entry
 * readers can share one descriptor without disturbing each other.
 */
#include "ovanti-zip/zip.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace ovanti_zip {
namespace {

// Stored lowest byte first, so 0x04034b50 appears in the file as 50 4b 03 04, the letters PK
// followed by 3 and 4.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
// All ones in a 32-bit or 16-bit field means that the real value is in a zip64 record. A value
// equal to the mark must therefore use the zip64 form too, which is why the writer compares with
// `>=`.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::size_t kBuffer = 8192;
// Sizes of the local, central and end records before their variable parts (name, extra field,
// comment).
constexpr std::size_t kLocalFixed = 30;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kEndFixed = 22;
// Made by: Unix, format version 4.5.
constexpr std::uint16_t kMadeBy = (3 << 8) | 45;
// Bit 11 of the flags says that the entry name is UTF-8.
constexpr std::uint16_t kUtf8Flag = 1 << 11;

Error invalid(std::string what) {
  return Error(fmt::format("Invalid Zip archive: {}", what));
}

// Goes byte by byte, low byte first, so the result does not depend on the host's byte order.
// `put32` and `put64` build on it.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & kMax32));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Reads single bytes, so `p` needs no alignment. The caller must have checked that enough bytes
// follow; none of the `get` functions check.
std::uint16_t get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const unsigned char* p) {
  // The upper half is widened before the shift, because a 16-bit value would be promoted to signed
  // `int` and could overflow.
  return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
std::uint64_t get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

bool ascii(std::string_view name) {
  // Plain `char` may be signed, in which case bytes from 0x80 up would be negative and pass the
  // test without the cast.
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Writes all of `data` at `offset`, continuing short writes.
Result<void> pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // A positioned write leaves the descriptor's own position alone, so header fixes and buffered
    // output can go to different places in any order.
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Reads exactly `size` bytes at `offset`; an early end is an archive error.
Result<void> pread_all(int fd, void* data, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    // `size` is above zero here, so 0 means the end of the file. Without this return the loop
    // would never finish.
    if (n == 0) return std::unexpected(invalid("unexpected end of file"));
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

std::uint32_t crc32(std::span<const std::byte> data, std::uint32_t crc) {
  // zlib takes lengths as uInt: feed large spans in pieces
  auto* p = reinterpret_cast<const Bytef*>(data.data());
  // For an empty span the loop is skipped and `crc` comes back unchanged. Calling zlib with a null
  // pointer would instead return its starting value and lose the running checksum.
  std::size_t left = data.size();
  uLong c = crc;
  while (left > 0) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    c = ::crc32(c, p, n);
    p += n;
    left -= n;
  }
  return static_cast<std::uint32_t>(c);
}

// ---- writer ----

struct Writer::State {
  std::shared_ptr<Fd> fd;
  std::uint64_t base = 0;    // file offset of the archive's first byte
  std::uint64_t offset = 0;  // bytes of the archive written (buffered included)
  // Bytes not yet in the file. They are the last `buffer.size()` of the bytes counted by `offset`.
  std::string buffer;

  // What the central directory needs to know about an entry. `local_offset` counts from the
  // archive's first byte, not from the start of the file.
  struct Written {
    std::string name;
    Method method;
    bool large;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t size;
    std::uint64_t local_offset;
  };
  // Completed entries in the order they were written, which becomes the order of the directory.
  std::vector<Written> done;

  // The entry being written.
  bool open = false;
  Written current{};
  z_stream z{};
  // True from a successful `deflateInit2` until `deflateEnd`, so a writer dropped in the middle of
  // an entry still frees zlib's memory.
  bool z_live = false;
  bool finished = false;

  ~State() {
    if (z_live) deflateEnd(&z);
  }

  Result<void> flush() {
    if (buffer.empty()) return {};
    // `offset` already includes the buffered bytes, so they belong that many bytes further back.
    // With `base` 0, `offset` 8200 and 8 bytes buffered, the write goes to 8192.
    auto r = pwrite_all(fd->get(), buffer.data(), buffer.size(), base + offset - buffer.size());
    buffer.clear();
    return r;
  }

  Result<void> emit(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
      // A full buffer is flushed at once below, so there is room on each pass and `n` is never 0.
      // Starting empty, 10000 bytes become one flush of 8192 with 1808 left waiting.
      const std::size_t n = std::min(size, kBuffer - buffer.size());
      buffer.append(p, n);
      offset += n;
      p += n;
      size -= n;
      if (buffer.size() == kBuffer)
        if (auto r = flush(); !r) return r;
    }
    return {};
  }

  Result<void> deflate_some(const Bytef* in, std::size_t size, int flush_mode) {
    std::array<Bytef, kBuffer> out{};
    // zlib's field is not const in its usual declaration, but `deflate` only reads the input.
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = ::deflate(&z, flush_mode);
      // `Z_BUF_ERROR` is let through on purpose: it only means that a call had nothing to do, as
      // when the previous output filled the buffer exactly.
      if (rc == Z_STREAM_ERROR) return std::unexpected(Error("deflate failed"));
      const std::size_t produced = out.size() - z.avail_out;
      current.compressed += produced;
      // A completely filled output buffer may mean that zlib holds more, so the loop goes round
      // again. Space left over means that the input is used up and, with `Z_FINISH`, that the
      // stream is complete.
      if (auto r = emit(out.data(), produced); !r) return r;
    } while (z.avail_out == 0 || (flush_mode == Z_FINISH && z.avail_in > 0));
    return {};
  }
};

// These members are defined after `State` because the `unique_ptr` needs the complete type to
// destroy it.
Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::create(const std::filesystem::path& path) {
  // `O_TRUNC` empties an existing file right away, before any entry has been written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return over(std::make_shared<Fd>(fd));
}

Writer Writer::over(std::shared_ptr<Fd> fd) {
  auto state = std::make_unique<State>();
  // The archive starts at the descriptor's current position, so it can follow other data. Offsets
  // inside the archive stay relative to that point, and `base` is added only when writing.
  const off_t at = ::lseek(fd->get(), 0, SEEK_CUR);
  state->base = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  state->fd = std::move(fd);
  return Writer(std::move(state));
}

Result<void> Writer::begin(std::string_view name, Method method, bool large, int level) {
  auto& s = *state_;
  if (s.open || s.finished) return std::unexpected(Error("zip writer: an entry is already open"));
  // The header stores the name's length in 16 bits, so a longer name could not be recorded.
  if (name.empty() || name.size() > kMax16)
    return std::unexpected(
        Error(fmt::format("zip writer: bad entry name {}", ovanti_base::text::quoted(name))));
  // `s.offset` is taken before the header is emitted, so it is the position of the header itself.
  // `end` and `finish` both depend on that.
  s.current = State::Written{std::string(name), method, large, 0, 0, 0, s.offset};
  if (method == Method::deflate) {
    s.z = z_stream{};
    // A negative window size asks zlib for raw deflate data without its own header and trailer,
    // which is the form zip entries hold.
    if (deflateInit2(&s.z, std::clamp(level, 0, 9), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return std::unexpected(Error("deflate failed to start"));
    s.z_live = true;
  }
  std::string head;
  put32(head, kLocalSig);
  // The version needed to extract: 4.5 for zip64, 2.0 for deflate, 1.0 for plain storage.
  put16(head, large ? 45 : (method == Method::deflate ? 20 : 10));
  put16(head, ascii(name) ? 0 : kUtf8Flag);
  put16(head, static_cast<std::uint16_t>(method));
  put16(head, kDosTime);
  put16(head, kDosDate);
  put32(head, 0);  // CRC-32, sizes: filled in by `end`
  // With `large` these two fields keep the all-ones mark for good, and the real sizes go to the
  // extra field.
  put32(head, large ? kMax32 : 0);
  put32(head, large ? kMax32 : 0);
  put16(head, static_cast<std::uint16_t>(name.size()));
  // The extra field takes 20 bytes: id (2), length (2) and two 64-bit sizes (16).
  put16(head, large ? 20 : 0);
  head.append(name);
  // Room for the 64-bit sizes must be set aside now, since nothing can be inserted once data
  // follows. This is why the caller chooses `large` before the size is known.
  if (large) {
    put16(head, kZip64Extra);
    put16(head, 16);
    put64(head, 0);
    put64(head, 0);
  }
  if (auto r = s.emit(head.data(), head.size()); !r) return r;
  s.open = true;
  return {};
}

Result<void> Writer::write(std::span<const std::byte> data) {
  auto& s = *state_;
  if (!s.open) return std::unexpected(Error("zip writer: no entry is open"));
  // Checksum and size cover the uncompressed bytes, so both are updated before any compression.
  s.current.crc = crc32(data, s.current.crc);
  s.current.size += data.size();
  if (s.current.method == Method::stored) {
    s.current.compressed += data.size();
    return s.emit(data.data(), data.size());
  }
  const auto* p = reinterpret_cast<const Bytef*>(data.data());
  std::size_t left = data.size();
  while (left > 0) {
    // zlib counts input in a `uInt`, so a span is fed in pieces of at most 1 MiB.
    const std::size_t n = std::min<std::size_t>(left, 1u << 20);
    if (auto r = s.deflate_some(p, n, Z_NO_FLUSH); !r) return r;
    p += n;
    left -= n;
  }
  return {};
}

Result<void> Writer::end() {
  auto& s = *state_;
  if (!s.open) return std::unexpected(Error("zip writer: no entry is open"));
  if (s.current.method == Method::deflate) {
    // Makes zlib write out everything it still holds. The compressed size is final only after
    // this, so the check and the header fix have to come later.
    if (auto r = s.deflate_some(nullptr, 0, Z_FINISH); !r) return r;
    deflateEnd(&s.z);
    s.z_live = false;
  }
  s.open = false;
  const auto& e = s.current;
  if (!e.large && (e.size >= kMax32 || e.compressed >= kMax32))
    return std::unexpected(
        Error(fmt::format("zip writer: entry {} passed 4 GiB without the large-file mark", e.name)));
  // Fill in the local header's CRC-32 and sizes where they were left open.
  if (auto r = s.flush(); !r) return r;
  std::string fix;
  put32(fix, e.crc);
  if (e.large) {
    put32(fix, kMax32);
    put32(fix, kMax32);
  } else {
    put32(fix, static_cast<std::uint32_t>(e.compressed));
    put32(fix, static_cast<std::uint32_t>(e.size));
  }
  // The CRC-32 sits 14 bytes into the header, after the signature (4) and five 16-bit fields (10),
  // with the two sizes right behind it.
  if (auto r = pwrite_all(s.fd->get(), fix.data(), fix.size(), s.base + e.local_offset + 14); !r) return r;
  if (e.large) {
    std::string sizes;
    // The zip64 field holds the uncompressed size first, the reverse of the 32-bit fields above.
    put64(sizes, e.size);
    put64(sizes, e.compressed);
    // The last 4 bytes skip the extra field's id and length. For a 9-byte name at offset 0 the
    // sizes start at 30 + 9 + 4 = 43.
    const std::uint64_t extra_at = e.local_offset + kLocalFixed + e.name.size() + 4;
    if (auto r = pwrite_all(s.fd->get(), sizes.data(), sizes.size(), s.base + extra_at); !r) return r;
  }
  // Entries are listed only here, so one that failed earlier gets no record in the directory.
  s.done.push_back(e);
  return {};
}

Result<void> Writer::add(std::string_view name, std::span<const std::byte> data, Method method, int level) {
  // Uses the small header form, so an entry added this way has to stay below the 4 GiB mark on
  // both sizes.
  if (auto r = begin(name, method, false, level); !r) return r;
  if (auto r = write(data); !r) return r;
  return end();
}

Result<void> Writer::add(std::string_view name, std::string_view text, Method method, int level) {
  return add(name, std::as_bytes(std::span(text.data(), text.size())), method, level);
}

Result<void> Writer::finish() {
  auto& s = *state_;
  if (s.open) return std::unexpected(Error("zip writer: an entry is still open"));
  // Calling again after success does nothing, so the directory is not written twice.
  if (s.finished) return {};
  const std::uint64_t cd_offset = s.offset;
  for (const auto& e : s.done) {
    // An entry opened as `large` keeps the zip64 form here even if it turned out small, to match
    // its local header.
    const bool big_size = e.large || e.size >= kMax32 || e.compressed >= kMax32;
    const bool big_offset = e.local_offset >= kMax32;
    std::string extra;
    if (big_size || big_offset) {
      std::string fields;
      // Only values whose 32-bit field carries the mark are stored, in the order size, compressed
      // size, offset. Readers find them by that order alone, so a value left in or out by mistake
      // would shift the rest.
      if (big_size) {
        put64(fields, e.size);
        put64(fields, e.compressed);
      }
      if (big_offset) put64(fields, e.local_offset);
      put16(extra, kZip64Extra);
      put16(extra, static_cast<std::uint16_t>(fields.size()));
      extra += fields;
    }
    std::string head;
    put32(head, kCentralSig);
    put16(head, kMadeBy);
    put16(head, (big_size || big_offset) ? 45 : (e.method == Method::deflate ? 20 : 10));
    put16(head, ascii(e.name) ? 0 : kUtf8Flag);
    put16(head, static_cast<std::uint16_t>(e.method));
    put16(head, kDosTime);
    put16(head, kDosDate);
    put32(head, e.crc);
    put32(head, big_size ? kMax32 : static_cast<std::uint32_t>(e.compressed));
    put32(head, big_size ? kMax32 : static_cast<std::uint32_t>(e.size));
    put16(head, static_cast<std::uint16_t>(e.name.size()));
    put16(head, static_cast<std::uint16_t>(extra.size()));
    put16(head, 0);  // comment
    put16(head, 0);  // disk
    put16(head, 0);  // internal attributes
    // The upper half holds the Unix file mode, here a regular file with permissions 644. It is
    // read that way because `kMadeBy` names Unix.
    put32(head, 0100644u << 16);
    put32(head, big_offset ? kMax32 : static_cast<std::uint32_t>(e.local_offset));
    head += e.name;
    head += extra;
    if (auto r = s.emit(head.data(), head.size()); !r) return r;
  }
  // Taken from the running offset, so names and extra fields are included.
  const std::uint64_t cd_size = s.offset - cd_offset;
  const std::uint64_t count = s.done.size();
  const bool big = count >= kMax16 || cd_offset >= kMax32 || cd_size >= kMax32;
  std::string tail;
  if (big) {
    const std::uint64_t end64_at = s.offset;
    put32(tail, kEnd64Sig);
    // The record's size without its signature and this field: 56 - 12 = 44.
    put64(tail, 44);
    put16(tail, kMadeBy);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, cd_size);
    put64(tail, cd_offset);
    put32(tail, kLocator64Sig);
    put32(tail, 0);
    // The locator comes directly before the ordinary end record, where a reader can find it, and
    // points back to the zip64 end record.
    put64(tail, end64_at);
    put32(tail, 1);
  }
  put32(tail, kEndSig);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, big ? kMax16 : static_cast<std::uint16_t>(count));
  put16(tail, big ? kMax16 : static_cast<std::uint16_t>(count));
  put32(tail, big ? kMax32 : static_cast<std::uint32_t>(cd_size));
  put32(tail, big ? kMax32 : static_cast<std::uint32_t>(cd_offset));
  put16(tail, 0);
  if (auto r = s.emit(tail.data(), tail.size()); !r) return r;
  if (auto r = s.flush(); !r) return r;
  // Set only after the last flush succeeded, so a failed `finish` does not count as done.
  s.finished = true;
  return {};
}

// ---- reader ----

namespace {

Result<std::uint64_t> file_size(int fd) {
  // This moves the position of the shared descriptor. The reads in this file all give their own
  // offset, so they are not affected.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::unexpected(Error::from_errno(errno));
  return static_cast<std::uint64_t>(end);
}

// The zip64 extra field's values, in their fixed order, for the fields the
// header left at their all-ones mark.
Result<void> read_zip64_extra(std::span<const unsigned char> extra, Entry& e, bool want_size,
                              bool want_compressed, bool want_offset) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = get16(&extra[at]);
    const std::uint16_t len = get16(&extra[at + 2]);
    // A field that claims more bytes than remain ends the search. Any value still wanted is then
    // reported as missing below.
    if (at + 4 + len > extra.size()) break;
    if (id == kZip64Extra) {
      const unsigned char* p = &extra[at + 4];
      std::size_t left = len;
      // Takes the next 8 bytes of the field. The calls must stay in the order size, compressed
      // size, offset: if only the offset is marked, it is the first value in the field.
      auto take = [&](std::uint64_t& v) -> bool {
        if (left < 8) return false;
        v = get64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (want_size && !take(e.size)) return std::unexpected(invalid("short zip64 extra field"));
      if (want_compressed && !take(e.compressed_size))
        return std::unexpected(invalid("short zip64 extra field"));
      if (want_offset && !take(e.local_offset)) return std::unexpected(invalid("short zip64 extra field"));
      return {};
    }
    at += 4 + len;
  }
  if (want_size || want_compressed || want_offset)
    return std::unexpected(invalid("missing zip64 extra field"));
  return {};
}

}  // namespace

Result<Reader> Reader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  return over(std::make_shared<Fd>(fd));
}

Result<Reader> Reader::over(std::shared_ptr<Fd> fd) {
  auto size = file_size(fd->get());
  if (!size) return std::unexpected(size.error());
  if (*size < kEndFixed) return std::unexpected(invalid("could not find the end of central directory"));
  // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
  const std::uint64_t tail_len = std::min<std::uint64_t>(*size, kEndFixed + kMax16);
  std::vector<unsigned char> tail(tail_len);
  if (auto r = pread_all(fd->get(), tail.data(), tail.size(), *size - tail_len); !r)
    return std::unexpected(r.error());
  std::optional<std::size_t> end_at;
  // Walks backwards from the last place where a record fits, so the one nearest the end wins. A
  // 122-byte file starts at 100. The comment length must also reach exactly to the end of the
  // file, which rules out most chance signatures inside a comment or data.
  for (std::size_t i = tail.size() - kEndFixed + 1; i-- > 0;) {
    if (get32(&tail[i]) == kEndSig && i + kEndFixed + get16(&tail[i + 20]) == tail.size()) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return std::unexpected(invalid("could not find the end of central directory"));
  const unsigned char* end = &tail[*end_at];
  if (get16(end + 4) != 0 || get16(end + 6) != 0)
    return std::unexpected(invalid("multi-disk archives are not supported"));
  std::uint64_t count = get16(end + 10);
  std::uint64_t cd_size = get32(end + 12);
  std::uint64_t cd_offset = get32(end + 16);
  // Turns the position inside `tail` into one in the file, as the limit that the directory must
  // not pass.
  const std::uint64_t end_pos = *size - tail_len + *end_at;
  if (count == kMax16 || cd_size == kMax32 || cd_offset == kMax32) {
    if (end_pos < 20) return std::unexpected(invalid("missing zip64 end locator"));
    unsigned char loc[20];
    if (auto r = pread_all(fd->get(), loc, sizeof loc, end_pos - 20); !r) return std::unexpected(r.error());
    // Without a locator the small values stand as they are, since an archive may really hold 65535
    // entries.
    if (get32(loc) == kLocator64Sig) {
      const std::uint64_t end64_at = get64(loc + 8);
      unsigned char rec[56];
      // Compares by subtraction after the first test, because adding 56 to a huge offset could
      // wrap round.
      if (end64_at > *size || *size - end64_at < sizeof rec)
        return std::unexpected(invalid("bad zip64 end record offset"));
      if (auto r = pread_all(fd->get(), rec, sizeof rec, end64_at); !r) return std::unexpected(r.error());
      if (get32(rec) != kEnd64Sig) return std::unexpected(invalid("bad zip64 end record"));
      count = get64(rec + 32);
      cd_size = get64(rec + 40);
      cd_offset = get64(rec + 48);
    }
  }
  if (cd_offset > end_pos || cd_size > end_pos - cd_offset)
    return std::unexpected(invalid("the central directory lies outside the file"));
  // Each directory record takes at least 46 bytes: a count beyond what fits is a lie.
  if (count > cd_size / kCentralFixed) return std::unexpected(invalid("bad entry count"));
  // The directory is known to lie inside the file by now, so this allocation cannot exceed the
  // file's size.
  std::vector<unsigned char> cd(cd_size);
  if (auto r = pread_all(fd->get(), cd.data(), cd.size(), cd_offset); !r) return std::unexpected(r.error());
  std::vector<Entry> entries;
  entries.reserve(count);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `at` only moves past lengths that were checked against what remained, so the subtraction
    // cannot go below zero.
    if (cd.size() - at < kCentralFixed || get32(&cd[at]) != kCentralSig)
      return std::unexpected(invalid("bad central directory record"));
    const unsigned char* h = &cd[at];
    Entry e;
    e.flags = get16(h + 8);
    const std::uint16_t method = get16(h + 10);
    e.crc32 = get32(h + 16);
    e.compressed_size = get32(h + 20);
    e.size = get32(h + 24);
    const std::size_t name_len = get16(h + 28);
    const std::size_t extra_len = get16(h + 30);
    const std::size_t comment_len = get16(h + 32);
    e.local_offset = get32(h + 42);
    if (cd.size() - at - kCentralFixed < name_len + extra_len + comment_len)
      return std::unexpected(invalid("bad central directory record"));
    e.name.assign(reinterpret_cast<const char*>(h + kCentralFixed), name_len);
    if (method == 0) {
      e.method = Method::stored;
    } else if (method == 8) {
      e.method = Method::deflate;
    } else {
      e.method = static_cast<Method>(method);  // refused when opened
    }
    // Called for every record; when no field carries the mark, a missing extra field is fine.
    if (auto r = read_zip64_extra(std::span(h + kCentralFixed + name_len, extra_len), e, e.size == kMax32,
                                  e.compressed_size == kMax32, e.local_offset == kMax32);
        !r)
      return std::unexpected(r.error());
    entries.push_back(std::move(e));
    at += kCentralFixed + name_len + extra_len + comment_len;
  }
  return Reader(std::move(fd), *size, std::move(entries));
}

const Entry* Reader::find(std::string_view name) const {
  // A linear search, so of several entries with the same name the first is found. The pointer
  // leads into the reader's own list and must not be used after that list is gone.
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

struct EntryReader::State {
  // The descriptor is shared and the entry copied, so an entry reader can go on after the `Reader`
  // that made it is destroyed.
  std::shared_ptr<Fd> fd;
  Entry entry;
  std::uint64_t data_at = 0;   // file offset of the compressed bytes
  std::uint64_t consumed = 0;  // compressed bytes read
  std::uint64_t produced = 0;  // bytes handed out
  std::uint32_t crc = 0;
  bool done = false;
  // zlib keeps a pointer back to this struct and `next_in` points into `in`. Both stay valid when
  // an `EntryReader` is moved, because the `State` remains at its place on the heap.
  z_stream z{};
  bool z_live = false;
  // The compressed stream has ended, but its size and checksum may not have been checked yet;
  // `done` is set after that.
  bool z_end = false;
  std::array<Bytef, kBuffer> in{};

  ~State() {
    if (z_live) inflateEnd(&z);
  }

  Result<void> check_end() {
    // `done` stays false on failure, so reading again repeats the error instead of looking like a
    // normal end.
    if (produced != entry.size) return std::unexpected(invalid("entry shorter than its declared size"));
    if (crc != entry.crc32) return std::unexpected(Error(kInvalidChecksum));
    done = true;
    return {};
  }
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<EntryReader> Reader::open_entry(const Entry& entry) const {
  // Bit 0 of the flags marks an encrypted entry.
  if (entry.flags & 1)
    return std::unexpected(invalid(fmt::format("{}: encrypted entries are not supported", entry.name)));
  if (entry.method != Method::stored && entry.method != Method::deflate)
    return std::unexpected(invalid(fmt::format("{}: compression method {} is not supported", entry.name,
                                               static_cast<unsigned>(entry.method))));
  if (entry.local_offset > file_size_ || file_size_ - entry.local_offset < kLocalFixed)
    return std::unexpected(invalid(fmt::format("{}: local header outside the file", entry.name)));
  unsigned char head[kLocalFixed];
  if (auto r = pread_all(fd_->get(), head, sizeof head, entry.local_offset); !r)
    return std::unexpected(r.error());
  if (get32(head) != kLocalSig)
    return std::unexpected(invalid(fmt::format("{}: bad local header", entry.name)));
  // Name and extra lengths come from the local header because they may differ from those in the
  // directory. At offset 0 with a 9-byte name and a 20-byte extra field, the data starts at 59.
  const std::uint64_t data_at = entry.local_offset + kLocalFixed + get16(head + 26) + get16(head + 28);
  if (data_at > file_size_ || entry.compressed_size > file_size_ - data_at)
    return std::unexpected(invalid(fmt::format("{}: data runs past the end of the file", entry.name)));
  // Stored bytes are copied one to one, so two different sizes cannot both be right.
  if (entry.method == Method::stored && entry.compressed_size != entry.size)
    return std::unexpected(invalid(fmt::format("{}: stored entry with two sizes", entry.name)));
  auto state = std::make_unique<EntryReader::State>();
  state->fd = fd_;
  state->entry = entry;
  state->data_at = data_at;
  if (entry.method == Method::deflate) {
    if (inflateInit2(&state->z, -MAX_WBITS) != Z_OK) return std::unexpected(Error("inflate failed to start"));
    state->z_live = true;
  }
  return EntryReader(std::move(state));
}

Result<std::size_t> EntryReader::read(std::span<std::byte> out) {
  auto& s = *state_;
  // 0 means the checked end of the entry, or an empty `out`. A caller has to read until it gets 0,
  // because size and checksum are compared only then.
  if (s.done || out.empty()) return 0;
  const std::uint64_t left_out = s.entry.size - s.produced;
  if (s.entry.method == Method::stored) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_out));
    // `out` is not empty here, so `n` is 0 only when all declared bytes have been handed out.
    if (n == 0) {
      if (auto r = s.check_end(); !r) return std::unexpected(r.error());
      return 0;
    }
    if (auto r = pread_all(s.fd->get(), out.data(), n, s.data_at + s.consumed); !r)
      return std::unexpected(r.error());
    s.consumed += n;
    s.produced += n;
    s.crc = crc32(out.first(n), s.crc);
    return n;
  }
  // Deflate: never hand out more than the entry declares, so a small archive
  // cannot grow without end.
  std::size_t given = 0;
  // `inflate` may take input without producing anything yet. Returning 0 then would look like the
  // end, so the loop goes on until there is a byte, an end or an error.
  while (given == 0) {
    if (s.z_end) {
      if (auto r = s.check_end(); !r) return std::unexpected(r.error());
      return 0;
    }
    if (s.z.avail_in == 0) {
      // Reading stops at the entry's declared compressed size, so bytes of the next entry never
      // reach zlib.
      const std::uint64_t left_in = s.entry.compressed_size - s.consumed;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.in.size(), left_in));
      if (n > 0) {
        if (auto r = pread_all(s.fd->get(), s.in.data(), n, s.data_at + s.consumed); !r)
          return std::unexpected(r.error());
        s.consumed += n;
      }
      // When no input remains, `inflate` still runs with an empty buffer, since it may hold output
      // from earlier input.
      s.z.next_in = s.in.data();
      s.z.avail_in = static_cast<uInt>(n);
    }
    // One byte more than may remain, to see an entry longer than declared.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(
        out.size(), std::min<std::uint64_t>(left_out + 1, std::numeric_limits<uInt>::max())));
    // With 100 bytes left and a 4096-byte `out`, `room` is 101.
    s.z.next_out = reinterpret_cast<Bytef*>(out.data());
    s.z.avail_out = static_cast<uInt>(room);
    const uInt had_in = s.z.avail_in;
    const int rc = ::inflate(&s.z, Z_NO_FLUSH);
    given = room - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      s.z_end = true;
    } else if (rc == Z_BUF_ERROR && had_in == 0 && given == 0) {
      // No input was left and nothing came out, so the stream can never reach its end. Without
      // this case the loop would run forever.
      return std::unexpected(invalid(fmt::format("{}: compressed data ends early", s.entry.name)));
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(invalid(fmt::format("{}: bad compressed data", s.entry.name)));
    }
    // The extra byte is already in the caller's buffer, but the call fails and does not count it
    // as data.
    if (given > left_out)
      return std::unexpected(invalid(fmt::format("{}: entry longer than its declared size", s.entry.name)));
  }
  s.produced += given;
  s.crc = crc32(out.first(given), s.crc);
  return given;
}

Result<std::vector<std::byte>> Reader::read_all(const Entry& entry, std::uint64_t limit) const {
  // The declared size is compared before anything is allocated, so a huge claim costs no memory.
  if (entry.size > limit)
    return std::unexpected(Error(
        fmt::format("{}: {} bytes, more than the {} this reader takes", entry.name, entry.size, limit)));
  auto reader = open_entry(entry);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::byte> out(static_cast<std::size_t>(entry.size));
  std::size_t at = 0;
  for (;;) {
    std::byte spare[1];
    // Once `out` is full, reading goes on into one spare byte. An empty span would return 0
    // without any check, while this read either confirms size and checksum or finds data beyond
    // the declared size. An empty entry goes straight to this step.
    const std::span<std::byte> room = at < out.size() ? std::span(out).subspan(at) : std::span(spare);
    auto n = reader->read(room);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    at += *n;
  }
  return out;
}

}  // namespace ovanti_zip
