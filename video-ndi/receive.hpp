// Receiving one NDI sender's pictures: its frames repacked row after row
// into the source's frames, each with its capture time and a colour
// description read from the sender's metadata (defaults by picture size).
//
// The thread "zelmor ndi <sender>" that writes each frame repacked row after
// row (BGRA/BGRX, RGBA/RGBX, UYVY with whole four-byte groups) with its colour
// from the sender's metadata (`color_of`, `attribute`), `Gone` "disconnected"
// on a lost sender.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"
#include "video-in/health.hpp"
#include "video-in/ring.hpp"
#include "video-ndi/lib.hpp"

namespace zelmor_video_ndi {

// A receiver of the runtime's on the sender (its URL address when known),
// announced as `receiver_name`; the sender's texts must hold no NUL.
ovanti_base::Result<NDIlib_recv_instance_t> connect(const Lib& lib, const std::string& name,
                                                    const std::string& url, NDIlib_recv_bandwidth_e bandwidth,
                                                    const char* receiver_name);

// The receive loop of "zelmor ndi <sender>": runs until `stop` is set.
ovanti_base::Result<void> receive(std::shared_ptr<const Lib> lib, const std::string& name,
                                  const std::string& url, bool low_bandwidth,
                                  zelmor_video_in::health::FrameWriter& writer,
                                  const std::atomic<bool>& stop);

// The thread body around `receive`: a failure is logged and becomes the
// source's state.
void receive_thread(std::shared_ptr<const Lib> lib, std::string name, std::string url, bool low_bandwidth,
                    zelmor_video_in::health::FrameWriter writer, std::shared_ptr<std::atomic<bool>> stop);

// The colour description of a frame of this layout and size, from the
// sender's metadata when it gives one.
std::uint32_t color_of(zelmor_video_in::ring::Layout layout, std::uint32_t width, std::uint32_t height,
                       std::optional<std::string_view> metadata);

// The value of the XML attribute `name` in `text` (double or single quotes);
// a name that only ends in `name` does not count.
std::optional<std::string_view> attribute(std::string_view text, std::string_view name);

// The layout of a four-character code, and the bytes of one packed row;
// none for a code this hub does not take.
std::optional<zelmor_video_in::ring::Layout> layout_of(std::uint32_t fourcc);
std::uint64_t row_bytes(zelmor_video_in::ring::Layout layout, std::uint32_t width);

}  // namespace zelmor_video_ndi
