// The machine's cameras through the kernel's video capture interface
// (V4L2): the capture devices under /dev/video*, their formats from the
// format, frame-size and frame-interval enumerations, ids from
// /dev/v4l/by-id (else the bus), a loopback driver's device as a virtual
// camera, and memory-mapped streaming whose timestamps are on the monotonic
// clock. YUYV and UYVY are taken as they come (YUYV reordered to UYVY on the
// copy out of the kernel's buffer); MJPEG is decoded by FFmpeg. There is no
// question to ask on Linux: the camera is granted when its device opens, and
// refused when opening it is not permitted (EACCES).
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
