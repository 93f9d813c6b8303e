/*
 * Writes a take's log record by record and reads a whole take folder back. Recording goes through
 * EventLog, which frames each payload for a buffered file; replay starts with Take::open, which
 * reads take.toml, has parse_log decode the log, then opens the audio and the tracks. The order in
 * open matters: the anchors are filtered by the audio's frame count, and the duration is then
 * derived from the anchors that remain.
 */
#include "ovanti-zelmor/takes/record/events.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "ovanti-base/utf8.hpp"
#include "ovanti-osc/wire.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::takes {
namespace {

constexpr std::string_view events_target = "zelmor::takes";

// Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would not fit a
// signed int. Payloads may start at any offset, so nothing here relies on alignment.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}
double getf64(const std::uint8_t* p) {
  const std::uint64_t bits = get64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The smallest length each kind is read with.
std::uint32_t smallest(Kind kind) {
  // These counts include the 9 bytes of kind and time, so parse_log can compare them with a
  // record's length and then read the fixed fields unchecked. A segment needs 9 + 26 = 35: its
  // last field is 8 bytes at payload offset 18.
  switch (kind) {
    case Kind::osc:
      return 12;
    case Kind::origin:
      return 11;
    case Kind::delays:
      return 17;
    case Kind::segment:
      return 35;
    case Kind::anchor:
      return 17;
    case Kind::port:
      return 11;
  }
  return 9;
}

std::string text_of(const std::uint8_t* p, std::size_t n) {
  return ovanti_base::utf8::lossy({reinterpret_cast<const char*>(p), n});
}

}  // namespace

Result<EventLog> EventLog::create(const std::filesystem::path& path) {
  auto file = BufferedFile::create(path);
  if (!file) return std::unexpected(file.error());
  std::vector<std::uint8_t> head(kMagic.begin(), kMagic.end());
  head.push_back(1);
  head.push_back(0);
  if (auto w = file->write(head); !w) return std::unexpected(w.error());
  // Unflushed, the 10 header bytes would wait in the buffer, and a process that died early would
  // leave a file that parse_log rejects.
  if (auto f = file->flush(); !f) return std::unexpected(f.error());
  return EventLog(std::move(*file));
}

// The record is built whole in scratch_ and passed on in one write. An 8-byte anchor payload gives
// length 17 and takes 21 bytes of file, since the length does not count its own 4.
Result<void> EventLog::record(Kind kind, std::uint64_t t_us, std::span<const std::uint8_t> payload) {
  const auto length = static_cast<std::uint32_t>(payload.size() + 9);
  scratch_.clear();
  for (int i = 0; i < 4; ++i) scratch_.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  scratch_.push_back(static_cast<std::uint8_t>(kind));
  for (int i = 0; i < 8; ++i) scratch_.push_back(static_cast<std::uint8_t>(t_us >> (8 * i)));
  scratch_.insert(scratch_.end(), payload.begin(), payload.end());
  latest_us_ = std::max(latest_us_, t_us);
  return file_.write(scratch_);
}

Result<Log> parse_log(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 10 || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0)
    return ovanti_base::fail("events.bin: not a take log");
  Log log;
  std::size_t at = 10;
  // A record is stepped over only once its length is known to fit, so `at` never passes the end
  // and the unsigned subtraction cannot wrap.
  while (bytes.size() - at >= 4) {
    const std::uint32_t length = get32(bytes.data() + at);
    if (length < 9) break;
    if (length > bytes.size() - at - 4) break;  // cut short: dropped with what follows
    const std::uint8_t* r = bytes.data() + at + 4;
    // Moved on before the record is judged, so that a record skipped below still leaves `at` on
    // the next one.
    at += 4 + static_cast<std::size_t>(length);
    const std::uint8_t kind_byte = r[0];
    if (kind_byte < 1 || kind_byte > 6) continue;
    const auto kind = static_cast<Kind>(kind_byte);
    if (length < smallest(kind)) continue;
    const std::uint64_t t_us = get64(r + 1);
    const std::uint8_t* payload = r + 9;
    const std::size_t size = length - 9;
    switch (kind) {
      case Kind::osc: {
        auto packet = ovanti_osc::wire::parse({payload + 2, size - 2});
        if (!packet) break;
        if (const auto* message = std::get_if<ovanti_osc::types::Message>(&*packet)) {
          log.events.push_back(Event{*message, t_us, get16(payload)});
        }
        break;
      }
      case Kind::origin:
        log.origins[get16(payload)] = text_of(payload + 2, size - 2);
        break;
      case Kind::port:
        log.ports[get16(payload)] = text_of(payload + 2, size - 2);
        break;
      case Kind::delays:
        log.delays.emplace_back(t_us, get32(payload));
        break;
      case Kind::segment:
        log.segments.push_back(ClockSegment{t_us, getf64(payload), getf64(payload + 8), getf64(payload + 18),
                                            payload[17], payload[16] != 0});
        break;
      case Kind::anchor:
        log.anchors.push_back(Anchor{get64(payload), t_us});
        break;
    }
  }
  // The sorts are stable, so events with equal times keep the order they were logged in. Delays
  // and anchors stay in file order, which signal_delay_ms and frame_at_signed rely on.
  auto by_time = [](const auto& a, const auto& b) { return a.t_us < b.t_us; };
  std::stable_sort(log.events.begin(), log.events.end(), by_time);
  std::stable_sort(log.segments.begin(), log.segments.end(), by_time);
  return log;
}

Result<Take> Take::open(const Path& dir) {
  const Path toml = dir / "take.toml";
  auto text_file = ReadFile::open(toml);
  std::string text;
  Result<void> read_text = text_file ? Result<void>{} : std::unexpected(text_file.error());
  if (text_file) {
    auto size = text_file->size();
    if (!size) {
      read_text = std::unexpected(size.error());
    } else {
      text.resize(*size);
      auto got = text_file->read_at(0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
      if (!got)
        read_text = std::unexpected(got.error());
      else
        text.resize(*got);
    }
  }
  if (!read_text)
    return std::unexpected(read_text.error().context(fmt::format("{} is not a take", dir.string())));
  auto meta = read_meta(text, toml.string());
  if (!meta) return std::unexpected(meta.error().context("reading take.toml"));

  // A take without its log (or one that cannot be read) says which file,
  // not only the system's words.
  const Path events = dir / "events.bin";
  const auto reading_events = [&](const Error& error) {
    return std::unexpected(error.context(fmt::format("reading {}", events.string())));
  };
  auto events_file = ReadFile::open(events);
  if (!events_file) return reading_events(events_file.error());
  auto size = events_file->size();
  if (!size) return reading_events(size.error());
  std::vector<std::uint8_t> bytes(*size);
  auto got = events_file->read_at(0, bytes);
  if (!got) return reading_events(got.error());
  bytes.resize(*got);
  auto log = parse_log(bytes);
  if (!log) return std::unexpected(log.error());

  Take take;
  take.dir = dir;
  take.meta = std::move(*meta);
  take.events = std::move(log->events);
  take.segments = std::move(log->segments);
  take.delays = std::move(log->delays);
  take.origins = std::move(log->origins);
  take.ports = std::move(log->ports);

  const Path audio = dir / "audio.wav";
  std::error_code ec;
  if (std::filesystem::exists(audio, ec)) {
    auto track = wav::Track::open(audio);
    if (track) {
      take.audio_frames = track->frames();
      take.audio = std::move(*track);
    } else {
      logger::warn(events_target, "{}: {}; replaying without audio", audio.string(),
                   track.error().to_string());
    }
  }
  for (const TrackMeta& row : take.meta.track) {
    auto track = wav::Track::open(dir / row.file);
    if (!track) {
      logger::warn(events_target, "{}: track {}: {}; left out", dir.string(), row.file,
                   track.error().to_string());
      continue;
    }
    // Carries its own row, since a track left out makes positions here differ from those in
    // meta.track.
    take.tracks.push_back(TakeTrack{row, std::move(*track)});
  }
  // Anchors at or past the end of the audio are dropped. Without audio the bound is 1, so an
  // anchor at frame 0 still counts towards the duration.
  const std::uint64_t bound = std::max<std::uint64_t>(take.audio_frames, 1);
  for (const Anchor& a : log->anchors) {
    if (a.frame < bound) take.anchors.push_back(a);
  }
  std::uint64_t duration = take.meta.duration_us;
  if (!take.events.empty()) duration = std::max(duration, take.events.back().t_us);
  if (!take.segments.empty()) duration = std::max(duration, take.segments.back().t_us);
  // The audio runs on after its last anchor: with that anchor at frame 48000 and 1 s, 96000 frames
  // at 48 kHz end at 2 s. The product is taken in 128 bits so that it cannot overflow, and the
  // rate is at least 1 to avoid dividing by zero.
  if (!take.anchors.empty()) {
    const Anchor& last = take.anchors.back();
    const std::uint64_t rate = std::max<std::uint64_t>(take.meta.sample_rate, 1);
    const std::uint64_t rest = take.audio_frames > last.frame ? take.audio_frames - last.frame : 0;
    duration = std::max(duration, last.t_us + static_cast<std::uint64_t>(
                                                  static_cast<unsigned __int128>(rest) * 1'000'000 / rate));
  }
  take.meta.duration_us = duration;
  return take;
}

// The copy's meta.duration_us stays as open derived it, even when the new events end later.
Take Take::with_events(std::vector<Event> events) const {
  Take copy = *this;
  copy.events = std::move(events);
  return copy;
}

std::uint32_t Take::signal_delay_ms() const {
  return delays.empty() ? meta.signal_delay_ms : delays.back().second;
}

// Counts on from the latest anchor at or before t_us, or back from the first one, so the result
// can be negative; after the last anchor it can pass the audio's end. With anchors at frame 0 /
// 0.5 s and frame 24000 / 1.5 s at 48 kHz, 0.25 s gives -12000, and 1.25 s gives 36000, held to
// 24000. The binary search needs the anchors in ascending time.
std::optional<std::int64_t> Take::frame_at_signed(std::uint64_t t_us) const {
  if (audio_frames == 0 || anchors.empty()) return std::nullopt;
  const double rate = meta.sample_rate == 0 ? 1.0 : static_cast<double>(meta.sample_rate);
  const auto upper = std::upper_bound(anchors.begin(), anchors.end(), t_us,
                                      [](std::uint64_t t, const Anchor& a) { return t < a.t_us; });
  const std::size_t i = static_cast<std::size_t>(upper - anchors.begin());
  const Anchor& a = anchors[i == 0 ? 0 : i - 1];
  double f = static_cast<double>(a.frame) +
             (static_cast<double>(t_us) - static_cast<double>(a.t_us)) * rate / 1'000'000.0;
  if (i > 0 && i < anchors.size()) f = std::min(f, static_cast<double>(anchors[i].frame));
  // A NaN would slip through both comparisons below, and converting a double outside the 64-bit
  // range is undefined.
  if (std::isnan(f)) return 0;
  const double r = std::round(f);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

wav::Bext Take::bext() const {
  if (audio && audio->layout().bext) return *audio->layout().bext;
  const std::uint64_t first = anchors.empty() ? 0 : anchors.front().t_us;
  // Milliseconds become microseconds before the first anchor's time is added, so the value is the
  // wall-clock time of that anchor, not of the take's start.
  return take_bext(dir, meta, static_cast<std::int64_t>(meta.started_unix_ms * 1000 + first));
}

Result<std::vector<std::int16_t>> Take::decode_audio() const {
  if (!audio || audio_frames == 0) return std::vector<std::int16_t>{};
  return audio->read(0, audio_frames);
}

}  // namespace zelmor::takes
