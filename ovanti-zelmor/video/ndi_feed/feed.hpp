// The console's NDI feed: one NDI sender's pictures, received on a thread
// of their own and handed to the "/ndi" pages one message a frame, with
// the counters and status "/ndi/status" answers. Only the newest message is
// held, so a slow page skips frames and never holds up the receiver.
//
// `ndi_feed` (`feed`, in a folder of its own): the console's NDI feed. With
// `[ndi] enabled` start-up (at the end of "console and control plane", so the
// log names the console's port) calls `ndi::start`, which makes a provider of
// its own and runs `receive` on the thread "ovanti-zelmor ndi": the first
// sender whose name holds `source`, one warning naming the visible senders
// while none does, then each frame of the opened source's pool `encode`d once
// into a "ZNDI" message (UYVY rows of 4 × ceil(width / 2) bytes) and
// `publish`ed into the one-slot `Feed`; the console's "/ndi" connections take
// the newest message by reference (`Feed::next`), looking after each send for
// the page's close, which they answer, and "/ndi/status" answers `status` in
// its key order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ovanti-base/json.hpp"

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "video-ndi/ndi.hpp"

namespace zelmor::ndi {

using Message = std::shared_ptr<const std::string>;

// The one-slot hand-over to the pages.
class Feed {
 public:
  // Takes `message` as the newest and wakes every waiting page.
  void publish(Message message);
  // Waits at most `timeout` for a message newer than `last`; answers the
  // newest with its number, or none when nothing newer came.
  std::optional<std::pair<std::uint64_t, Message>> next(std::uint64_t last,
                                                        std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable fresh_;
  std::uint64_t seq_ = 0;
  Message newest_;
};
Feed& feed();

// What "/ndi/status" answers.
struct Status {
  std::string state = "off";
  std::string source;
  std::string error;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string fourcc;
  float fps_in = 0;
  float fps_out = 0;
  std::uint32_t pages = 0;
  std::uint64_t age_ms = 0;
};
// The record as JSON, its keys in the order above.
nlohmann::ordered_json to_json(const Status& status);

// The frame message: "ZNDI", the layout's four letters, width and height
// (u32 LE), the capture time on the hub clock (u64 LE µs), then the rows'
// pixels back to back. A UYVY row is 4 × ceil(width / 2) bytes, so an odd
// width keeps its last pixel's chroma. `stride` 0 counts as 1.
std::string encode(std::string_view layout, std::uint32_t width, std::uint32_t height, std::uint64_t time_us,
                   std::span<const std::uint8_t> bytes, std::size_t stride);
// Bytes of one row as the message carries it.
std::size_t row_bytes(std::string_view layout, std::uint32_t width);

void set_state(std::string state, std::string source, std::string error);
// Adds `delta` to the pages watching, held within 0 and the largest count.
void page(std::int32_t delta);
// Counts one message sent to a page.
void sent();
Status status();

// Starts receiving for the console (`[ndi] enabled`): fails when the
// runtime is missing or the thread cannot start; otherwise the thread
// "ovanti-zelmor ndi" runs on its own. `console_port` is only named in the
// log line that says where pages find the feed.
ovanti_base::Result<void> start(const config::NdiConfig& table, std::uint16_t console_port);
// The feed thread's loop: looks for the first sender whose name holds
// `source`, receives it for good; returns only with an error.
ovanti_base::Result<void> receive(const zelmor_video_ndi::Ndi& ndi, const std::string& source,
                                  std::uint16_t console_port);

}  // namespace zelmor::ndi
