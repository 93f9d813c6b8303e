/*
 * Creates a named sender in the NDI runtime and passes RGBA pictures to it without copying them.
 * `Ndi::sender` checks the name, makes the runtime's handle and moves it into a `Sender`, which
 * owns it from then on. Each picture is described by a fresh record carrying the rate last set by
 * `set_fps`. Destruction and move assignment both end in `release`, whose order matters: flush,
 * destroy, then drop the name and the library.
 */
#include "video-ndi/send.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor_video_ndi {

ovanti_base::Result<Sender> Ndi::sender(const std::string& name) const {
  auto runtime = lib();
  if (!runtime) return std::unexpected(runtime.error());
  // The runtime reads a C string, so a NUL inside would cut the announced name short.
  if (name.find('\0') != std::string::npos)
    return ovanti_base::fail(
        fmt::format("the NDI name {} holds a NUL character", ovanti_base::text::quoted(name)));
  // A heap array keeps its address when the Sender moves; a short std::string may hold its text
  // inside itself and would not.
  auto c_name = std::make_unique<char[]>(name.size() + 1);
  std::memcpy(c_name.get(), name.c_str(), name.size() + 1);
  NDIlib_send_create_t create{};
  create.p_ndi_name = c_name.get();
  create.p_groups = nullptr;
  create.clock_video = false;
  create.clock_audio = false;
  NDIlib_send_instance_t handle = (*runtime)->fn().send_create(&create);
  if (!handle)
    return ovanti_base::fail(
        fmt::format("NDIlib_send_create failed for {}", ovanti_base::text::quoted(name)));
  log(LogLevel::info, "zelmor_video_ndi", fmt::format("ndi: sending as {}", ovanti_base::text::quoted(name)));
  return Sender(*runtime, name, std::move(c_name), handle);
}

// The exchange leaves `other` with a null handle, so its destructor releases nothing.
Sender::Sender(Sender&& other) noexcept
    : name_(std::move(other.name_)),
      lib_(std::move(other.lib_)),
      c_name_(std::move(other.c_name_)),
      handle_(std::exchange(other.handle_, nullptr)),
      fps_n_(other.fps_n_),
      fps_d_(other.fps_d_) {}

Sender& Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    // The old sender must end while its own library and name are still held.
    release();
    name_ = std::move(other.name_);
    lib_ = std::move(other.lib_);
    c_name_ = std::move(other.c_name_);
    handle_ = std::exchange(other.handle_, nullptr);
    fps_n_ = other.fps_n_;
    fps_d_ = other.fps_d_;
  }
  return *this;
}

Sender::~Sender() {
  release();
}

void Sender::release() {
  if (!handle_) return;
  // An empty send returns once the runtime has let go of the last picture.
  lib_->fn().send_send_video_async_v2(handle_, nullptr);
  // Both runtime calls go through lib_, so it is reset last.
  lib_->fn().send_destroy(handle_);
  handle_ = nullptr;
  c_name_.reset();
  lib_.reset();
}

ovanti_base::Result<void> Sender::send_rgba_async(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                  std::uint32_t height) {
  // Computed in 64 bits: 40000×30000 needs 4,800,000,000 bytes, which would wrap in 32.
  const std::uint64_t need = std::uint64_t{width} * 4 * height;
  if (bytes.size() < need)
    return ovanti_base::fail(fmt::format("{} bytes for {}×{}", bytes.size(), width, height));
  // The runtime's record holds sizes as int: a picture past them cannot be described.
  if (std::uint64_t{width} * 4 > std::uint64_t(std::numeric_limits<int>::max()) ||
      height > std::uint32_t(std::numeric_limits<int>::max()))
    return ovanti_base::fail(fmt::format("{}×{} is too large for NDI", width, height));
  NDIlib_video_frame_v2_t frame{};
  frame.xres = static_cast<int>(width);
  frame.yres = static_cast<int>(height);
  frame.FourCC = NDIlib_FourCC_video_type_RGBA;
  frame.frame_rate_N = static_cast<int>(fps_n_);
  frame.frame_rate_D = static_cast<int>(fps_d_);
  frame.picture_aspect_ratio = 0.0f;
  frame.frame_format_type = NDIlib_frame_format_type_progressive;
  frame.timecode = std::numeric_limits<std::int64_t>::max();  // the runtime synthesises it
  frame.p_data = const_cast<std::uint8_t*>(bytes.data());
  frame.line_stride_in_bytes = static_cast<int>(width * 4);
  // This views a string literal, so it ends in a NUL and outlives the asynchronous send.
  frame.p_metadata = kBt709.data();
  frame.timestamp = 0;
  lib_->fn().send_send_video_async_v2(handle_, &frame);
  return {};
}

void Sender::set_fps(std::optional<float> fps) {
  // NaN must be caught here, as it would pass through the clamp unchanged.
  double value = fps && std::isfinite(*fps) && *fps > 0 ? double(*fps) : 60.0;
  value = std::clamp(value, 1.0, 240.0);
  // 59.94 becomes 59940/1000.
  fps_n_ = static_cast<std::uint32_t>(std::lround(value * 1000.0));
  fps_d_ = 1000;
}

std::uint32_t Sender::connections() const {
  int n = lib_->fn().send_get_no_connections(handle_, 0);
  // A negative count would turn into a huge one when cast.
  return n < 0 ? 0 : static_cast<std::uint32_t>(n);
}

}  // namespace zelmor_video_ndi
