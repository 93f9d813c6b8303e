// Publishing pictures on the network as an NDI sender: RGBA frames handed
// to the runtime without waiting, tagged BT.709, at the rate the output
// sets. The runtime never paces the caller; the render engine does.
//
// `Ndi::sender` and `Sender` (RGBA sent without waiting, tagged BT.709, its
// rate from `set_fps` held to whole thousandths of 1..240, `connections`, an
// empty send before the runtime's sender is destroyed), for the video outputs'
// NDI sinks. The stand-in runtime (`stand_in/`, built with the tests as
// `libndi-stand-in.so`, a variant missing `NDIlib_recv_capture_v2`, and
// `ndi-stand-in-sender`): the same functions over Unix sockets in
// `$XDG_RUNTIME_DIR/zelmor-ndi-stand-in`, with switches for its faults
// (`ZELMOR_NDI_STAND_IN_INIT=0`, `_NO_SOURCES=1`, `_REFUSE=1`, the sender's
// `--drop-every`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ovanti-base/error.hpp"
#include "video-ndi/ndi.hpp"

namespace zelmor_video_ndi {

// The colour description every sent picture carries.
inline constexpr std::string_view kBt709 =
    R"(<ndi_color_info primaries="bt_709" transfer="bt_709" matrix="bt_709"/>)";

// One sender, visible under its name from `Ndi::sender` to its release.
// Releasing it waits until the runtime lets go of the last picture, then
// ends the sender; the runtime stays loaded while any sender lives.
class Sender {
 public:
  Sender(Sender&& other) noexcept;
  Sender& operator=(Sender&& other) noexcept;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender();

  const std::string& name() const { return name_; }

  // Hands `bytes` (rows of width × 4 bytes, top first) to the runtime and
  // returns at once. The runtime may read them until the next send on this
  // sender or its release: keep them alive and unchanged until then. Fewer
  // than width × 4 × height bytes are refused and nothing is sent.
  ovanti_base::Result<void> send_rgba_async(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                            std::uint32_t height);
  // The rate later frames carry: a missing, non-finite or non-positive
  // value is 60, then held to 1..240, in thousandths.
  void set_fps(std::optional<float> fps);
  // The rate as numerator and denominator.
  std::pair<std::uint32_t, std::uint32_t> fps() const { return {fps_n_, fps_d_}; }
  // Receivers connected now, without waiting; safe from another thread.
  std::uint32_t connections() const;

 private:
  friend class Ndi;
  Sender(std::shared_ptr<const Lib> lib, std::string name, std::unique_ptr<char[]> c_name,
         NDIlib_send_instance_t handle)
      : name_(std::move(name)), lib_(std::move(lib)), c_name_(std::move(c_name)), handle_(handle) {}
  void release();

  std::string name_;
  std::shared_ptr<const Lib> lib_;
  std::unique_ptr<char[]> c_name_;  // the runtime may read it while the sender lives
  NDIlib_send_instance_t handle_ = nullptr;
  std::uint32_t fps_n_ = 60000;
  std::uint32_t fps_d_ = 1000;
};

}  // namespace zelmor_video_ndi
