// A take's sound: 16-bit PCM WAV files with a broadcast-extension chunk
// (`bext`) that stamps the wall-clock time of the first sample, and a `JUNK`
// chunk that becomes `ds64` when the file outgrows 4 GiB (RF64). The header
// keeps its length for the life of the file, so rewriting it at every flush
// never moves the data; a reader takes the frame count from the file's
// length, so a file cut short by a crash still opens whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/takes/record/file.hpp"
#include "ovanti-zelmor/takes/record/meta.hpp"

namespace zelmor::takes::wav {

using Bytes = std::vector<std::uint8_t>;

// The broadcast extension as a record.
struct Bext {
  std::string description;
  std::string originator;
  std::string originator_reference;
  std::string origination_date;  // YYYY-MM-DD
  std::string origination_time;  // HH:MM:SS
  std::string coding_history;
  std::uint64_t time_reference = 0;  // samples since local midnight

  // Originator "Ovanti Zelmor", the coding history of a 16-bit PCM take, and
  // date, time and reference from `set_start`.
  static Bext make(std::uint32_t rate, std::uint16_t channels, std::string description, std::string reference,
                   std::int64_t start_us, std::int64_t utc_offset_s);
  // Restamps date, time and time reference for a start in µs since the Unix
  // epoch at a UTC offset in seconds.
  void set_start(std::uint32_t rate, std::int64_t start_us, std::int64_t utc_offset_s);
  // The chunk body of `declared` bytes; none below 602 bytes.
  static std::optional<Bext> parse(std::span<const std::uint8_t> body, std::uint64_t declared);
  // The chunk body, padded to an even length.
  Bytes body() const;
  bool operator==(const Bext&) const = default;
};

// The header of a file of `data_bytes` sample bytes (RF64 when it must be).
Bytes header(std::uint32_t rate, std::uint16_t channels, const Bext& bext, std::uint64_t data_bytes);

// A float sample as stored: clamped to [−1, 1], × 32 767, rounded half away
// from zero; NaN is 0.
std::int16_t sample16(float sample);

// What reading a header yields.
struct Layout {
  std::optional<Bext> bext;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;
  bool rf64 = false;
  bool operator==(const Layout&) const = default;
};

// A WAV file being written.
class Writer {
 public:
  static Result<Writer> create(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels,
                               Bext bext);
  // Appends float samples as 16-bit (whole frames are the caller's care).
  Result<void> append(std::span<const float> samples);
  Result<void> append_silence(std::size_t samples);
  // Writes the buffer out and the header again with the current length; when
  // the buffer could not be written whole (a full disk), the header still
  // tells what reached the file, and the write's error is returned.
  Result<void> flush();
  Result<void> sync();

  Bext& bext() { return bext_; }
  const Bext& bext() const { return bext_; }
  std::uint64_t data_bytes() const { return data_; }
  // The sample bytes in the file: whole frames of those appended, less what
  // a failed write lost.
  std::uint64_t stored_bytes() const;
  std::uint64_t header_bytes() const { return header_; }
  // Tests stand in a data count (the RF64 switch without writing 4 GiB).
  void assume_data_bytes(std::uint64_t bytes) { data_ = bytes; }

 private:
  Writer(BufferedFile file, std::uint32_t rate, std::uint16_t channels, Bext bext, std::uint64_t header)
      : file_(std::move(file)), rate_(rate), channels_(channels), bext_(std::move(bext)), header_(header) {}
  BufferedFile file_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  Bext bext_;
  std::uint64_t header_;
  std::uint64_t data_ = 0;
  std::vector<std::uint8_t> scratch_;
};

// An opened WAV file; every read names its offset, so copies share nothing
// but the descriptor.
class Track {
 public:
  static Result<Track> open(const std::filesystem::path& path);
  const Layout& layout() const { return layout_; }
  std::uint64_t frames() const { return frames_; }
  // Samples from `first_frame`, `count` frames at most, interleaved.
  Result<std::vector<std::int16_t>> read(std::uint64_t first_frame, std::uint64_t count) const;
  // The PCM bytes of its whole frames: frames × channels (at least 1) × 2.
  std::uint64_t pcm_bytes() const;
  // PCM bytes as stored, from `offset` into them; fewer at their end.
  Result<std::size_t> read_pcm(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  Track(ReadFile file, Layout layout, std::uint64_t frames)
      : file_(std::move(file)), layout_(std::move(layout)), frames_(frames) {}
  ReadFile file_;
  Layout layout_;
  std::uint64_t frames_ = 0;
};

}  // namespace zelmor::takes::wav

namespace zelmor::takes {

// The local time zone's offset from UTC, in seconds, at a Unix time (0 when
// the system cannot tell).
std::int64_t utc_offset_at(std::int64_t unix_seconds);

// A take's broadcast extension: described by its `custom_name` (else its
// folder's name), with " (vibe …)" when it has a vibe; referenced by its
// folder's name; stamped at `start_us`.
wav::Bext take_bext(const Path& folder, const Meta& meta, std::int64_t start_us);

}  // namespace zelmor::takes
