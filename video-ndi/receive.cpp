/*
 * Receives one sender's pictures and passes them to a frame writer. The loop captures a frame,
 * stamps it with the host time, checks its claimed size, copies the rows without padding, works
 * out a colour description and pushes the result. The runtime's frame is handed back after the
 * copy, and the metadata text is read before that because it lives in the frame. A shared stop
 * flag ends the loop between captures, and a failure to connect ends the thread with a failed
 * state on the writer.
 */
#include "video-ndi/receive.hpp"

#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ovanti-time/host_time.hpp"
#include "video-in/color.hpp"

namespace zelmor_video_ndi {

namespace {

constexpr std::string_view receive_target = "zelmor_video_ndi";
using zelmor_video_in::ring::Layout;
namespace color = zelmor_video_in::color;

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string fourcc_text(std::uint32_t code) {
  std::string out(4, ' ');
  // Takes the lowest byte first: 0x59565955 gives 0x55, 0x59, 0x56, 0x59, which reads "UYVY".
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((code >> (8 * i)) & 0xff);
  return out;
}

// A sender's claimed size is outside input: the copy must be one the
// process can hold, else the frame is skipped rather than the thread ended.
bool bytes_fit(std::uint64_t row, std::uint64_t height) {
  // The product cannot wrap: `row` is tested first, and two factors below 2^32 fit in 64 bits. A
  // 1920x1080 BGRA frame needs 7680 * 1080 = 8,294,400 bytes, far below the limit of
  // 2,147,483,647.
  return row <= std::numeric_limits<std::uint32_t>::max() && row * height <= std::numeric_limits<std::int32_t>::max();
}

// Copies the picture out of the runtime's buffer and drops the padding at the end of each row.
// With a row of 7680 and a stride of 8192, row 2 is read at 16384 and written at 15360. Needs
// `stride >= row`, and returns null when memory runs out.
std::shared_ptr<std::vector<std::uint8_t>> packed(const std::uint8_t* data, std::uint64_t stride, std::uint64_t row,
                                                  std::uint32_t height) {
  try {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(row * height);
    for (std::uint32_t y = 0; y < height; ++y) std::memcpy(bytes->data() + y * row, data + y * stride, row);
    return bytes;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::optional<Layout> layout_of(std::uint32_t fourcc) {
  switch (fourcc) {
    case NDIlib_FourCC_video_type_BGRA:
    // The variants with an unused fourth byte share a layout with their alpha twins, since the
    // bytes lie in the same order.
    case NDIlib_FourCC_video_type_BGRX:
      return Layout::bgra;
    case NDIlib_FourCC_video_type_RGBA:
    case NDIlib_FourCC_video_type_RGBX:
      return Layout::rgba;
    case NDIlib_FourCC_video_type_UYVY:
      return Layout::uyvy;
    default:
      return std::nullopt;
  }
}

std::uint64_t row_bytes(Layout layout, std::uint32_t width) {
  // An odd-width UYVY row ends on a whole group, as every reader expects.
  return layout == Layout::uyvy ? color::uyvy_row(width) : 4 * std::uint64_t{width};
}

// Finds `name = "value"` in a text without parsing it as XML, and returns the part between the
// quotes. Single or double quotes and spaces around the equals sign are accepted. The result is a
// view into `text`, so it lasts no longer than that text.
std::optional<std::string_view> attribute(std::string_view text, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find(name, from);
    if (at == std::string_view::npos) return std::nullopt;
    // Moved on before the tests below, so each `continue` resumes after this match and the loop
    // must end.
    from = at + 1;
    // Skips a match in the middle of a longer word: looking for "matrix" passes over
    // `submatrix="a"` and goes on to ` matrix="b"`.
    if (at > 0 && !space(text[at - 1])) continue;
    std::size_t i = at + name.size();
    while (i < text.size() && space(text[i])) ++i;
    if (i >= text.size()) return std::nullopt;
    if (text[i] != '=') continue;
    ++i;
    while (i < text.size() && space(text[i])) ++i;
    if (i >= text.size()) return std::nullopt;
    char quote = text[i];
    if (quote != '"' && quote != '\'') continue;
    // The closing quote has to be the same kind as the opening one, so the other kind may appear
    // inside the value.
    std::size_t end = text.find(quote, i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(i + 1, end - i - 1);
  }
}

// Builds the colour word from the metadata, filling gaps from the layout and size. An unknown
// value counts as absent. UYVY at 1280x720 without metadata gets BT.709 primaries, no explicit
// matrix and the BT.709 transfer; RGBA of that size differs in having an unspecified transfer.
std::uint32_t color_of(Layout layout, std::uint32_t width, std::uint32_t height,
                       std::optional<std::string_view> metadata) {
  const bool yuv = layout == Layout::uyvy;
  std::optional<color::Primaries> primaries;
  std::optional<color::Matrix> matrix;
  std::optional<color::Transfer> transfer;
  if (metadata) {
    if (auto v = attribute(*metadata, "primaries")) {
      if (*v == "bt_709")
        primaries = color::Primaries::bt709;
      else if (*v == "bt_601")
        primaries = color::Primaries::bt601;
      else if (*v == "bt_2020" || *v == "bt_2100")
        primaries = color::Primaries::bt2020;
    }
    if (auto v = attribute(*metadata, "transfer")) {
      if (*v == "bt_2100_pq")
        transfer = color::Transfer::pq;
      else if (*v == "bt_2100_hlg")
        transfer = color::Transfer::hlg;
    }
    if (auto v = attribute(*metadata, "matrix")) {
      if (*v == "bt_709")
        matrix = color::Matrix::bt709;
      else if (*v == "bt_601")
        matrix = color::Matrix::bt601;
      else if (*v == "bt_2020" || *v == "bt_2100")
        matrix = color::Matrix::bt2020;
    }
  }
  // Both limits must hold: UYVY at 720x576 counts as BT.601, while 720x577 gets BT.709.
  color::Primaries p = primaries.value_or(yuv && width <= 720 && height <= 576 ? color::Primaries::bt601
                                                                               : color::Primaries::bt709);
  color::Matrix m = color::Matrix::none;
  if (yuv) {
    // A named matrix wins. The picture size is consulted only when the metadata names no usable
    // primaries either. RGB layouts skip all this and keep `none`.
    if (matrix)
      m = *matrix;
    else if (!primaries && (width > 1920 || height > 1080))
      m = color::Matrix::bt2020;
  }
  color::Transfer t = transfer.value_or(yuv ? color::Transfer::bt709 : color::Transfer::unspecified);
  return color::word(yuv, p, m, t);
}

ovanti_base::Result<NDIlib_recv_instance_t> connect(const Lib& lib, const std::string& name,
                                                    const std::string& url, NDIlib_recv_bandwidth_e bandwidth,
                                                    const char* receiver_name) {
  // Both texts go to the runtime as C strings, which would be cut at an embedded NUL and could
  // then name another sender.
  if (name.find('\0') != std::string::npos || url.find('\0') != std::string::npos)
    return ovanti_base::fail("a sender's name or address holds a NUL character");
  NDIlib_recv_create_v3_t create{};
  create.source_to_connect_to.p_ndi_name = name.c_str();
  // A null address leaves the runtime to find the sender by its name.
  create.source_to_connect_to.p_url_address = url.empty() ? nullptr : url.c_str();
  // Frames without alpha come as UYVY, frames with alpha as RGBA.
  create.color_format = NDIlib_recv_color_format_UYVY_RGBA;
  create.bandwidth = bandwidth;
  create.allow_video_fields = false;
  create.p_ndi_recv_name = receiver_name;
  NDIlib_recv_instance_t recv = lib.fn().recv_create_v3(&create);
  if (!recv) return ovanti_base::fail(fmt::format("NDIlib_recv_create_v3 failed for {}", name));
  // The caller owns the instance and must pass it to `recv_destroy`.
  return recv;
}

ovanti_base::Result<void> receive(std::shared_ptr<const Lib> lib, const std::string& name,
                                  const std::string& url, bool low_bandwidth,
                                  zelmor_video_in::health::FrameWriter& writer,
                                  const std::atomic<bool>& stop) {
  auto connected =
      connect(*lib, name, url, low_bandwidth ? NDIlib_recv_bandwidth_lowest : NDIlib_recv_bandwidth_highest,
              "ovanti-zelmor");
  if (!connected) return std::unexpected(connected.error());
  NDIlib_recv_instance_t recv = *connected;
  const Functions& fn = lib->fn();
  log(LogLevel::info, receive_target, fmt::format("ndi: receiving {}", name));

  bool first = true;
  // The flag is read between captures, and a capture waits at most 500 ms, so a silent sender
  // delays stopping by about half a second.
  while (!stop.load(std::memory_order_acquire)) {
    NDIlib_video_frame_v2_t frame{};
    // The null pointers say that sound and metadata frames are not wanted here.
    NDIlib_frame_type_e type = fn.recv_capture_v2(recv, &frame, nullptr, nullptr, 500);
    if (type == NDIlib_frame_type_video) {
      // Taken before the copy, so the time spent copying does not shift the frame's timestamp.
      const std::uint64_t time = ovanti_time::HostTime::now().nanos;
      auto layout = layout_of(frame.FourCC);
      // The sign tests come before the casts below: a negative stride cast to unsigned would
      // become huge and pass `stride >= row`.
      if (layout && frame.p_data && frame.line_stride_in_bytes > 0 && frame.xres > 0 && frame.yres > 0) {
        const auto width = static_cast<std::uint32_t>(frame.xres);
        const auto height = static_cast<std::uint32_t>(frame.yres);
        const std::uint64_t row = row_bytes(*layout, width);
        const auto stride = static_cast<std::uint64_t>(frame.line_stride_in_bytes);
        if (stride >= row && bytes_fit(row, height)) {
          auto bytes = packed(frame.p_data, stride, row, height);
          if (!bytes) {
            // `continue` jumps over the release at the end of this branch, so the frame is
            // returned here. When memory is short one picture is lost and the loop goes on.
            fn.recv_free_video_v2(recv, &frame);
            continue;
          }
          std::optional<std::string_view> metadata;
          if (frame.p_metadata) metadata = std::string_view(frame.p_metadata);
          // `metadata` points into the runtime's frame, so it has to be used before
          // `recv_free_video_v2`.
          const std::uint32_t described = color_of(*layout, width, height, metadata);
          zelmor_video_in::ring::Memory memory{std::move(bytes), static_cast<std::size_t>(row), *layout};
          writer.push(time, width, height, described, std::move(memory));
          if (first) {
            first = false;
            log(LogLevel::info, receive_target,
                fmt::format("ndi: {}: first frame {}x{} {}", name, width, height, fourcc_text(frame.FourCC)));
          }
        }
      }
      // Reached by skipped frames too; each captured picture must go back to the runtime or its
      // memory stays in use.
      fn.recv_free_video_v2(recv, &frame);
    } else if (type == NDIlib_frame_type_error) {
      writer.set_state(zelmor_video_in::health::Gone{"disconnected"});
      // Keeps a capture that fails at once from spinning the loop. The same instance is tried
      // again, and the next usable frame is pushed as usual.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  // `lib` is still held by this function, so the library stays open during the call.
  fn.recv_destroy(recv);
  return {};
}

// Takes everything by value because the thread is detached and may outlive whoever started it. The
// state becomes `Failed` only when `receive` returns an error; an ordinary stop leaves the last
// state in place.
void receive_thread(std::shared_ptr<const Lib> lib, std::string name, std::string url, bool low_bandwidth,
                    zelmor_video_in::health::FrameWriter writer, std::shared_ptr<std::atomic<bool>> stop) {
  auto done = receive(std::move(lib), name, url, low_bandwidth, writer, *stop);
  if (!done) {
    std::string error = done.error().to_string();
    log(LogLevel::warn, receive_target, fmt::format("ndi: {}: {}", name, error));
    writer.set_state(zelmor_video_in::health::Failed{std::move(error)});
  }
}

}  // namespace zelmor_video_ndi
