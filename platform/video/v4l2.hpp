// The machine's cameras through the kernel's video capture interface
// (V4L2): the capture devices under /dev/video*, their formats from the
// format, frame-size and frame-interval enumerations, ids from
// /dev/v4l/by-id (else the bus), a loopback driver's device as a virtual
// camera, and memory-mapped streaming whose timestamps are on the monotonic
// clock. YUYV and UYVY are taken as they come (YUYV reordered to UYVY on the
// copy out of the kernel's buffer); MJPEG is decoded by FFmpeg. There is no
// question to ask on Linux: the camera is granted when its device opens, and
// refused when opening it is not permitted (EACCES).
//
// `v4l2` is the real one over the kernel's interface, behind `V4l2Io` (open,
// ioctl, mmap, poll, the folder listings) so that tests stand a recorded
// webcam behind it: capture nodes under /dev/video*, formats from the format,
// size and interval enumerations, ids from /dev/v4l/by-id (else the bus), the
// loopback driver's device as a virtual camera, memory-mapped streaming on the
// thread "zelmor.video.camera", YUYV reordered to UYVY, UYVY as it comes,
// MJPEG decoded by FFmpeg (opened by the first such camera, not linked;
// full-range levels brought to video range; the matrix the driver states, else
// the one V4L2 gives its colour space, else `matrix.hpp`'s rule for untagged
// pictures: BT.601 at standard definition, BT.709 above, as players take
// them); the camera is granted when a device opens, refused on EACCES and
// `none` without any /dev/video* node (`machine_cameras`, the process's one).
// Screens too (`screens.hpp`): displays, the window list front to back, apps,
// the screen-recording permission, display changes and capture streams whose
// filter is a display, a window or a display's apps less some windows, ended
// by stop codes; `SimulatedDesktop` for tests (`desktop.hpp`) and
// `x11_screens` (windows from `_NET_CLIENT_LIST_STACKING`, their process and
// title from `_NET_WM_PID` and `_NET_WM_NAME`, an app's id from `WM_CLASS`,
// displays from RandR outputs, pixels through MIT-SHM as BGRX, each stream on
// a thread and a connection of its own; the permission always granted).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/cameras.hpp"

namespace ovanti_platform::video {

// The few calls made of the kernel, so that a test can stand a recorded
// device behind them. Each answers as the system call does: -1 with errno
// set on failure.
class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  virtual int open(const std::string& path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(std::size_t length, int fd, off_t offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
  // The returned events of one descriptor waited on for input.
  virtual int poll(int fd, int timeout_ms) = 0;
  // The names in a folder, in no order; empty when it cannot be read.
  virtual std::vector<std::string> list(const std::string& folder) = 0;
  // The path a link names, as written in the link.
  virtual std::optional<std::string> read_link(const std::string& path) = 0;
};

// The real system calls.
std::shared_ptr<V4l2Io> kernel_io();

// The number of kernel buffers a stream maps, and of buffers it hands out.
inline constexpr std::size_t kV4l2Buffers = 4;

std::shared_ptr<CameraSystem> v4l2_cameras(std::shared_ptr<V4l2Io> io = kernel_io());

// The process's one camera system over the kernel, made on first use: what
// the camera provider lists and opens through and the camera permission
// reads.
const std::shared_ptr<CameraSystem>& machine_cameras();

}  // namespace ovanti_platform::video
