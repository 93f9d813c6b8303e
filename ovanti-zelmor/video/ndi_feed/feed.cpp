/*
 * Turns the frames of one NDI sender into self-contained binary messages and keeps just the newest
 * for the console's pages. start checks for the runtime and detaches a thread running receive,
 * which finds a sender, opens it into a ring and then encodes, publishes and counts frame after
 * frame. The message slot and the counters have separate locks, so a status request does not hold
 * up the hand-over. Pages report themselves through page and sent, and status works out the rates
 * when it is asked.
 */
#include "ovanti-zelmor/video/ndi_feed/feed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "video-in/health.hpp"
#include "video-in/ring.hpp"

namespace zelmor::ndi {

namespace {

constexpr std::string_view target = "zelmor_hub::ndi";
namespace ring = zelmor_video_in::ring;
namespace health = zelmor_video_in::health;

// The status as last set (its `age_ms` is worked out when asked), with the
// counts and the reference of the last rate computation.
struct Counters {
  std::mutex mutex;
  Status shown;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  std::uint64_t last_frame_us = 0;
  // Zero means no reference yet: the first computation only records one and leaves the rates at 0.
  std::uint64_t rated_us = 0;
  std::uint64_t rated_received = 0;
  std::uint64_t rated_sent = 0;
};
Counters& counters() {
  static Counters c;
  return c;
}

// Shifts put the low byte first whatever the host's byte order: 1920 (0x780) becomes 80 07 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

std::string_view layout_code(ring::Layout layout) {
  switch (layout) {
    case ring::Layout::bgra:
      return "BGRA";
    case ring::Layout::rgba:
      return "RGBA";
    case ring::Layout::uyvy:
      return "UYVY";
  }
  return "RGBA";
}

std::string quoted_or_first(const std::string& source) {
  return source.empty() ? "the first NDI source"
                        : fmt::format("an NDI source matching {}", ovanti_base::text::quoted(source));
}

// A rate as JSON: a whole number as one ("0", "30"), else the float's
// shortest decimal form ("29.97", not its double's digits).
nlohmann::ordered_json rate(float value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) return 0;
  // The bound keeps the cast within the range of int64.
  if (value == std::floor(value) && std::fabs(value) < 1e15f) return static_cast<std::int64_t>(value);
  // Goes through the float's own shortest text, because 29.97f widened straight to double would
  // print as 29.969999313354492.
  return std::stod(fmt::format("{}", value));
}

}  // namespace

void Feed::publish(Message message) {
  {
    std::lock_guard lock(mutex_);
    ++seq_;
    newest_ = std::move(message);
  }
  fresh_.notify_all();
}

std::optional<std::pair<std::uint64_t, Message>> Feed::next(std::uint64_t last,
                                                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The number is checked before sleeping, so a message published between two calls is returned at
  // once.
  fresh_.wait_for(lock, timeout, [&] { return seq_ != last; });
  if (seq_ == last || !newest_) return std::nullopt;
  // Copies only the shared pointer under the lock; the page's copy keeps the text alive after the
  // slot moves on.
  return std::pair{seq_, newest_};
}

Feed& feed() {
  static Feed f;
  return f;
}

nlohmann::ordered_json to_json(const Status& s) {
  nlohmann::ordered_json j;
  j["state"] = s.state;
  j["source"] = s.source;
  j["error"] = s.error;
  j["width"] = s.width;
  j["height"] = s.height;
  j["fourcc"] = s.fourcc;
  j["fps_in"] = rate(s.fps_in);
  j["fps_out"] = rate(s.fps_out);
  j["pages"] = s.pages;
  j["age_ms"] = s.age_ms;
  return j;
}

std::size_t row_bytes(std::string_view layout, std::uint32_t width) {
  // Two pixels share four bytes, so widths 3 and 4 both give 8. The width is widened first, so
  // neither the sum nor the product wraps at 32 bits.
  if (layout == "UYVY") return (std::size_t{width} + 1) / 2 * 4;
  return std::size_t{width} * 4;
}

std::string encode(std::string_view layout, std::uint32_t width, std::uint32_t height, std::uint64_t time_us,
                   std::span<const std::uint8_t> bytes, std::size_t stride) {
  const std::size_t row = width == 0 ? 0 : row_bytes(layout, width);
  std::string out;
  // The header takes 4 + 4 + 4 + 4 + 8 = 24 bytes.
  out.reserve(24 + row * height);
  out.append("ZNDI");
  // A short layout name is padded with spaces and a long one cut, which keeps the width at offset
  // 8.
  char code[4] = {' ', ' ', ' ', ' '};
  std::memcpy(code, layout.data(), std::min<std::size_t>(layout.size(), 4));
  out.append(code, 4);
  put_u32(out, width);
  put_u32(out, height);
  put_u64(out, time_us);
  if (row == 0) return out;
  // With a step of at least 1 the row start moves on, so the loop ends once it passes the data.
  stride = std::max<std::size_t>(stride, 1);
  // Rows the bytes do not hold whole are left out rather than read past.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t at = std::size_t{y} * stride;
    if (at >= bytes.size()) break;
    // A last row that is partly there is appended as far as it goes: with 6 bytes, row and stride
    // 4, row 1 adds 2 bytes and the loop stops. The header still carries the full height, so a
    // reader must go by the message's length.
    const std::size_t take = std::min(row, bytes.size() - at);
    out.append(reinterpret_cast<const char*>(bytes.data() + at), take);
    if (take < row) break;
  }
  return out;
}

void set_state(std::string state, std::string source, std::string error) {
  Counters& c = counters();
  std::lock_guard lock(c.mutex);
  c.shown.state = std::move(state);
  c.shown.source = std::move(source);
  c.shown.error = std::move(error);
}

void page(std::int32_t delta) {
  Counters& c = counters();
  std::lock_guard lock(c.mutex);
  // Summed in 64 bits so that nothing wraps before the clamp: 0 pages and a delta of -1 give -1,
  // held at 0.
  const std::int64_t now = std::int64_t{c.shown.pages} + delta;
  c.shown.pages =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(now, 0, std::numeric_limits<std::uint32_t>::max()));
}

void sent() {
  Counters& c = counters();
  std::lock_guard lock(c.mutex);
  ++c.sent;
}

Status status() {
  Counters& c = counters();
  std::lock_guard lock(c.mutex);
  const std::uint64_t now = router::now_us();
  // Rates cover the whole time since the last computation, so 15 frames over 0.5 s give 30. Asked
  // sooner than half a second, the old rates stand.
  if (now >= c.rated_us + 500'000) {
    if (c.rated_us != 0 && now > c.rated_us) {
      const double seconds = double(now - c.rated_us) / 1e6;
      c.shown.fps_in = static_cast<float>(double(c.received - c.rated_received) / seconds);
      c.shown.fps_out = static_cast<float>(double(c.sent - c.rated_sent) / seconds);
    }
    c.rated_us = now;
    c.rated_received = c.received;
    c.rated_sent = c.sent;
  }
  Status s = c.shown;
  // A frame time at or after now would wrap the unsigned difference, so the age is then 0, as it
  // is before the first frame.
  s.age_ms = c.received > 0 && now > c.last_frame_us ? (now - c.last_frame_us) / 1000 : 0;
  return s;
}

ovanti_base::Result<void> receive(const zelmor_video_ndi::Ndi& ndi, const std::string& source,
                                  std::uint16_t console_port) {
  logger::info(target, "ndi: looking for {}", quoted_or_first(source));
  set_state("looking", source, "");
  std::string name;
  bool warned = false;
  while (true) {
    std::vector<zelmor_video_in::source::SourceInfo> seen = ndi.list();
    // An empty `source` is found in every name and so takes the first sender listed; letter case
    // counts.
    auto it =
        std::ranges::find_if(seen, [&](const auto& s) { return s.name.find(source) != std::string::npos; });
    if (it != seen.end()) {
      name = it->name;
      break;
    }
    // Nothing is warned while no sender is visible, and the flag keeps later looks, a second
    // apart, quiet.
    if (!seen.empty() && !warned) {
      std::string names;
      for (const auto& s : seen) names += (names.empty() ? "" : ", ") + s.name;
      logger::warn(target, "ndi: no source matches {}; visible: {}", ovanti_base::text::quoted(source),
                   names);
      warned = true;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  // Declared before the opened source, so it is destroyed after it.
  ring::FrameRing pool;
  zelmor_video_in::source::OpenRequest request;
  auto opened = ndi.open("ndi:" + name, request, health::FrameWriter(pool));
  if (auto* e = std::get_if<zelmor_video_in::source::OpenError>(&opened))
    return ovanti_base::fail(e->to_string());
  const std::unique_ptr<zelmor_video_in::source::VideoSource> open = std::move(std::get<0>(opened));

  logger::info(target, "ndi: receiving {} → ws://127.0.0.1:{}/ndi", name, console_port);
  set_state("receiving", name, "");
  std::uint64_t last = 0;
  bool disconnected = false;
  Counters& c = counters();
  while (true) {
    // The limit of a second lets the loop look at the sender's health even when no frames come.
    auto [pushed, frame] = pool.wait_newer(last, std::chrono::seconds(1));
    if (!frame) {
      const bool gone = std::holds_alternative<health::Gone>(open->health().state);
      // Acts only on a change, so one loss gives one log line however long it lasts.
      if (gone != disconnected) {
        if (gone) {
          logger::warn(target, "ndi: {} disconnected; waiting for it", name);
          set_state("looking", name, "disconnected");
        } else {
          set_state("receiving", name, "");
        }
        disconnected = gone;
      }
      continue;
    }
    last = pushed;
    // Frames can return before a quiet second shows the recovery, so the state is put right here
    // too.
    if (disconnected) {
      set_state("receiving", name, "");
      disconnected = false;
    }
    const auto* memory = std::get_if<ring::Memory>(&(*frame)->image);
    // `last` has already moved on, so a frame without bytes in memory is passed over once and not
    // asked for again.
    if (!memory || !memory->bytes) continue;
    const std::string_view code = layout_code(memory->layout);
    const std::uint64_t us = router::us_at((*frame)->time);
    auto message = std::make_shared<const std::string>(
        encode(code, (*frame)->width, (*frame)->height, us, *memory->bytes, memory->stride));
    feed().publish(std::move(message));
    // Locked only after encoding and publishing, so status and page calls never wait for a frame's
    // pixels to be copied.
    std::lock_guard lock(c.mutex);
    ++c.received;
    c.last_frame_us = us;
    c.shown.width = (*frame)->width;
    c.shown.height = (*frame)->height;
    c.shown.fourcc = std::string(code);
  }
}

ovanti_base::Result<void> start(const config::NdiConfig& table, std::uint16_t console_port) {
  auto ndi = std::make_shared<const zelmor_video_ndi::Ndi>(video::settings_of(table));
  // Asked before the thread is made, so the caller gets a missing runtime as a failure as well as
  // in the status.
  if (auto missing = ndi->unavailable()) {
    set_state("error", "", *missing);
    return ovanti_base::fail(*missing);
  }
  try {
    // The detached thread outlives this call, so it shares the provider and holds its own copy of
    // the source name.
    std::thread([ndi, source = table.source, console_port] {
      ovanti_base::threads::set_name("ovanti-zelmor ndi");
      auto done = receive(*ndi, source, console_port);
      const std::string text = done ? std::string("the feed ended") : done.error().to_string();
      logger::warn(target, "ndi: {}", text);
      set_state("error", "", text);
    }).detach();
  } catch (const std::system_error& e) {
    return ovanti_base::fail(fmt::format("the NDI feed's thread did not start: {}", e.what()));
  }
  return {};
}

}  // namespace zelmor::ndi
