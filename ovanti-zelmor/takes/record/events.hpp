// The take's log `events.bin`: the magic "ZELMTAKE", a 16-bit format (1),
// then records back to back, each a 32-bit length L (the bytes after it), a
// kind, a 64-bit take time in µs and L − 9 bytes of payload; all numbers
// little-endian. And `Take`, a take folder opened for reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/takes/record/file.hpp"
#include "ovanti-zelmor/takes/record/meta.hpp"
#include "ovanti-zelmor/takes/record/wav.hpp"

namespace zelmor::takes {

inline constexpr std::string_view kMagic = "ZELMTAKE";

enum class Kind : std::uint8_t { osc = 1, origin = 2, delays = 3, segment = 4, anchor = 5, port = 6 };

// The log being written, behind its 8 KiB buffer.
class EventLog {
 public:
  // Creates the file with its header, pushed to the file at once.
  static Result<EventLog> create(const std::filesystem::path& path);
  // Appends one record; raises the latest time written.
  Result<void> record(Kind kind, std::uint64_t t_us, std::span<const std::uint8_t> payload);
  Result<void> flush() { return file_.flush(); }
  Result<void> sync() { return file_.sync(); }
  std::uint64_t latest_us() const { return latest_us_; }

 private:
  explicit EventLog(BufferedFile file) : file_(std::move(file)) {}
  BufferedFile file_;
  std::uint64_t latest_us_ = 0;
  std::vector<std::uint8_t> scratch_;
};

// One OSC record as read.
struct Event {
  ovanti_osc::types::Message message;
  std::uint64_t t_us = 0;
  std::uint16_t origin = 0;
  bool operator==(const Event&) const = default;
};

struct ClockSegment {
  std::uint64_t t_us = 0;
  double tempo = 0;
  double beat = 0;
  double quantum = 0;
  std::uint8_t mode = 0;
  bool playing = false;
  bool operator==(const ClockSegment&) const = default;
};

struct Anchor {
  std::uint64_t frame = 0;
  std::uint64_t t_us = 0;
  bool operator==(const Anchor&) const = default;
};

// What a log holds, in file order (events and segments then sorted by time).
struct Log {
  std::vector<Event> events;
  std::vector<ClockSegment> segments;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> delays;  // (t_us, signal delay ms)
  std::vector<Anchor> anchors;
  std::map<std::uint16_t, std::string> origins;
  std::map<std::uint16_t, std::string> ports;
};
// Reads a whole log: "events.bin: not a take log" without the magic; a torn
// tail, an unknown kind or a record too short for its kind loses only itself.
Result<Log> parse_log(std::span<const std::uint8_t> bytes);

struct TakeTrack {
  TrackMeta meta;
  wav::Track track;
};

// One take folder opened for reading; not changed once opened.
struct Take {
  Path dir;
  Meta meta;
  std::vector<Event> events;
  std::vector<ClockSegment> segments;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> delays;
  std::vector<Anchor> anchors;
  std::uint64_t audio_frames = 0;
  std::optional<wav::Track> audio;
  std::vector<TakeTrack> tracks;
  std::map<std::uint16_t, std::string> origins;
  std::map<std::uint16_t, std::string> ports;

  static Result<Take> open(const Path& dir);
  // A copy whose events are the given ones; the WAV files are shared (their
  // reads name their offsets, so nothing of a position is shared).
  Take with_events(std::vector<Event> events) const;
  // The last delays record's value, else the record's.
  std::uint32_t signal_delay_ms() const;
  // The frame of audio.wav that plays at take time `t_us`; none without
  // audio frames or anchors.
  std::optional<std::int64_t> frame_at_signed(std::uint64_t t_us) const;
  // audio.wav's extension, else one made for the take.
  wav::Bext bext() const;
  // Every sample of audio.wav's frames, interleaved as stored.
  Result<std::vector<std::int16_t>> decode_audio() const;
};

}  // namespace zelmor::takes
