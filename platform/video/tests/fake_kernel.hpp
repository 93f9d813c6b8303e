// A recorded machine behind the calls the V4L2 system makes of the kernel:
// a USB webcam's capture node and its metadata node, and a loopback device,
// answering as `v4l2-ctl --list-formats-ext` shows such a webcam; its
// stream gives the pictures a test feeds and can vanish mid-stream.
#pragma once

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/video/v4l2.hpp"

namespace ovanti_platform::video::testing {

namespace pv = ovanti_platform::video;

struct Size {
  std::uint32_t w, h;
  std::vector<std::uint32_t> fps;  // discrete intervals as 1/fps
};
// Formats are enumerated in the order they stand in the node's vector, and the first one is what
// VIDIOC_S_FMT falls back to.
struct Fmt {
  std::uint32_t fourcc;
  std::vector<Size> sizes;
};

// One node of the recorded machine.
struct FakeNode {
  // VIDIOC_QUERYCAP copies these with strncpy, which adds no terminator when a string fills the
  // field, so keep each one shorter than its field.
  std::string card, driver, bus;
  std::vector<Fmt> formats;
  std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  // Checked at open alone: a descriptor opened earlier keeps working.
  bool denied = false;
  // What the driver says of its YUV pictures' colours.
  std::uint32_t colorspace = V4L2_COLORSPACE_SRGB;
  std::uint32_t ycbcr_enc = V4L2_YCBCR_ENC_DEFAULT;
  std::uint32_t quantization = V4L2_QUANTIZATION_DEFAULT;
};

// `mutex_` guards the state shared between the test, which feeds and asks, and the thread that
// polls. There is one format, one interval and one set of buffers for the whole machine, not one
// per node, so it models a single stream at a time. `nodes` and `links` are plain public maps that
// a test edits without the lock, so they are to change while nothing else is calling in.
class FakeKernel final : public pv::V4l2Io {
 public:
  std::map<std::string, FakeNode> nodes;
  std::map<std::string, std::string> links;  // by-id name → target

  // Pictures the stream gives, in order, with their stamps in µs.
  void feed(std::vector<std::uint8_t> bytes, std::uint64_t micros) {
    std::lock_guard lock(mutex_);
    // A picture waits here until VIDIOC_DQBUF pairs it with a queued buffer, so feeding too early
    // loses nothing.
    pending_.push_back({std::move(bytes), micros});
  }
  void vanish() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  v4l2_pix_format format() {
    std::lock_guard lock(mutex_);
    return fmt_;
  }
  v4l2_fract interval() {
    std::lock_guard lock(mutex_);
    return interval_;
  }
  bool streaming() {
    std::lock_guard lock(mutex_);
    return streaming_;
  }
  int open_count() {
    std::lock_guard lock(mutex_);
    return int(open_.size());
  }

  // The comma expression sets errno and then yields -1, as a failed system call would. Numbers are
  // not reused after close, so a stale descriptor meets EBADF in ioctl.
  int open(const std::string& path, int) override {
    std::lock_guard lock(mutex_);
    auto it = nodes.find(path);
    if (it == nodes.end()) return errno = ENOENT, -1;
    if (it->second.denied) return errno = EACCES, -1;
    open_[next_fd_] = path;
    return next_fd_++;
  }
  int close(int fd) override {
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    return 0;
  }
  // Turns the offset given by VIDIOC_QUERYBUF back into an index: 33554432 / 16777216 is buffer 2.
  // The length must equal the buffer's size. The memory stays owned by `buffers_`, which is why
  // munmap has nothing to free, and the pointer goes stale at the next VIDIOC_REQBUFS.
  void* mmap(std::size_t length, int, off_t offset) override {
    std::lock_guard lock(mutex_);
    const std::size_t i = std::size_t(offset) / kStep;
    if (i >= buffers_.size() || length != buffers_[i].size()) return nullptr;
    return buffers_[i].data();
  }
  int munmap(void*, std::size_t) override { return 0; }
  // Returns the event itself, with loss of the device checked ahead of waiting pictures. POLLIN
  // needs both a picture and a queued buffer, the same pair VIDIOC_DQBUF demands.
  int poll(int, int timeout_ms) override {
    {
      std::lock_guard lock(mutex_);
      if (gone_) return POLLERR;
      if (streaming_ && !pending_.empty() && !queued_.empty()) return POLLIN;
    }
    // Sleeps after the lock is released, so feed and vanish can get in. A timeout of 100 sleeps 2
    // ms and then reports nothing ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 2)));
    return 0;
  }
  std::vector<std::string> list(const std::string& folder) override {
    std::vector<std::string> out;
    if (folder == "/dev") {
      for (const auto& [path, node] : nodes) out.push_back(path.substr(5));
      out.push_back("null");
    } else if (folder == "/dev/v4l/by-id") {
      for (const auto& [name, target] : links) out.push_back(name);
    }
    return out;
  }
  std::optional<std::string> read_link(const std::string& path) override {
    auto it = links.find(path.substr(std::string("/dev/v4l/by-id/").size()));
    if (it == links.end()) return std::nullopt;
    return it->second;
  }

  int ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard lock(mutex_);
    auto o = open_.find(fd);
    if (o == open_.end()) return errno = EBADF, -1;
    const FakeNode& node = nodes.at(o->second);
    // Stopping the stream and releasing buffers still succeed on a vanished device, so a session
    // can be torn down in order.
    if (gone_ && request != VIDIOC_STREAMOFF && request != VIDIOC_REQBUFS) return errno = ENODEV, -1;
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        std::strncpy(reinterpret_cast<char*>(c->card), node.card.c_str(), sizeof c->card);
        std::strncpy(reinterpret_cast<char*>(c->driver), node.driver.c_str(), sizeof c->driver);
        std::strncpy(reinterpret_cast<char*>(c->bus_info), node.bus.c_str(), sizeof c->bus_info);
        c->capabilities = node.caps | V4L2_CAP_DEVICE_CAPS;
        c->device_caps = node.caps;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        // EINVAL past the last index is how a V4L2 enumeration ends.
        if (d->index >= node.formats.size()) return errno = EINVAL, -1;
        d->pixelformat = node.formats[d->index].fourcc;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        const Fmt* f = find(node, s->pixel_format);
        if (!f || s->index >= f->sizes.size()) return errno = EINVAL, -1;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {f->sizes[s->index].w, f->sizes[s->index].h};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* e = static_cast<v4l2_frmivalenum*>(arg);
        const Fmt* f = find(node, e->pixel_format);
        if (!f) return errno = EINVAL, -1;
        for (const Size& s : f->sizes) {
          if (s.w != e->width || s.h != e->height) continue;
          // For YUYV at 640x480 the webcam answers 1/30 at index 0, 1/15 at index 1 and EINVAL at
          // index 2.
          if (e->index >= s.fps.size()) return errno = EINVAL, -1;
          e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          e->discrete = {1, s.fps[e->index]};
          return 0;
        }
        return errno = EINVAL, -1;
      }
      case VIDIOC_G_FMT:
        static_cast<v4l2_format*>(arg)->fmt.pix = fmt_;
        return 0;
      case VIDIOC_S_FMT: {
        auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
        if (streaming_) return errno = EBUSY, -1;
        const Fmt* f = find(node, pix.pixelformat);
        // An unknown format is replaced, not refused, and the caller reads back what it got. Width
        // and height are kept as asked, without a look at the listed sizes. The node needs at
        // least one format.
        if (!f) f = &node.formats[0];
        pix.pixelformat = f->fourcc;
        // Compressed pictures have no line length; the others take two bytes a pixel, so a width
        // of 1280 gives 2560.
        pix.bytesperline = f->fourcc == V4L2_PIX_FMT_MJPEG ? 0 : pix.width * 2;
        pix.sizeimage = pix.width * pix.height * 2;
        pix.colorspace = node.colorspace;
        pix.ycbcr_enc = node.ycbcr_enc;
        pix.quantization = node.quantization;
        fmt_ = pix;
        return 0;
      }
      case VIDIOC_G_PARM:
        static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe = interval_;
        return 0;
      case VIDIOC_S_PARM:
        interval_ = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        return 0;
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (streaming_) return errno = EBUSY, -1;
        // Sizes each buffer from the current format, so VIDIOC_S_FMT has to come first. A count of
        // zero frees them all. Pictures already fed stay in `pending_`.
        buffers_.assign(r->count, std::vector<std::uint8_t>(fmt_.sizeimage));
        queued_.clear();
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= buffers_.size()) return errno = EINVAL, -1;
        b->length = std::uint32_t(buffers_[b->index].size());
        b->m.offset = std::uint32_t(b->index * kStep);
        return 0;
      }
      case VIDIOC_QBUF:
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (pending_.empty() || queued_.empty()) return errno = EAGAIN, -1;
        auto [bytes, micros] = std::move(pending_.front());
        pending_.pop_front();
        b->index = queued_.front();
        queued_.pop_front();
        auto& buffer = buffers_[b->index];
        // A picture larger than the buffer is cut; for a smaller one, such as a JPEG, `bytesused`
        // tells where it ends.
        const std::size_t n = std::min(bytes.size(), buffer.size());
        std::memcpy(buffer.data(), bytes.data(), n);
        b->bytesused = std::uint32_t(n);
        b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // 5000001 µs becomes 5 s and 1 µs.
        b->timestamp.tv_sec = time_t(micros / 1'000'000);
        b->timestamp.tv_usec = suseconds_t(micros % 1'000'000);
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming_ = true;
        return 0;
      case VIDIOC_STREAMOFF:
        streaming_ = false;
        return 0;
      default:
        return errno = ENOTTY, -1;
    }
  }

 private:
  // Offsets of neighbouring buffers lie this far apart, 16 MiB, more than the 4147200 bytes of a
  // 1920x1080 picture, so their ranges do not overlap.
  static constexpr std::size_t kStep = 1 << 24;
  static const Fmt* find(const FakeNode& node, std::uint32_t fourcc) {
    for (const Fmt& f : node.formats)
      if (f.fourcc == fourcc) return &f;
    return nullptr;
  }
  std::mutex mutex_;
  std::map<int, std::string> open_;
  int next_fd_ = 3;
  // What the device reports before any VIDIOC_S_FMT; with `interval_` it makes the active mode of
  // 640x480 at 30.
  v4l2_pix_format fmt_ = [] {
    v4l2_pix_format f{};
    f.width = 640;
    f.height = 480;
    f.pixelformat = V4L2_PIX_FMT_YUYV;
    f.bytesperline = 1280;
    f.sizeimage = 640 * 480 * 2;
    f.colorspace = V4L2_COLORSPACE_SRGB;
    return f;
  }();
  v4l2_fract interval_{1, 30};
  std::vector<std::vector<std::uint8_t>> buffers_;
  // Indices of the buffers waiting to be filled, oldest first; a buffer missing here is with the
  // caller.
  std::deque<std::uint32_t> queued_;
  std::deque<std::pair<std::vector<std::uint8_t>, std::uint64_t>> pending_;
  bool streaming_ = false;
  bool gone_ = false;
};

// A machine with a USB webcam (its capture node and its metadata node) and a
// loopback device, as `v4l2-ctl --list-formats-ext` shows such a webcam.
inline std::shared_ptr<FakeKernel> machine() {
  auto k = std::make_shared<FakeKernel>();
  FakeNode webcam{"HD Webcam C270", "uvcvideo", "usb-0000:00:14.0-1", {}};
  webcam.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {30, 15}}, {1280, 720, {10}}}},
                    {V4L2_PIX_FMT_MJPEG, {{1280, 720, {30}}}},
                    {V4L2_PIX_FMT_H264, {{1920, 1080, {30}}}}};
  k->nodes["/dev/video0"] = webcam;
  // Same names and formats as the capture node; the capability bits alone tell the two apart.
  FakeNode meta = webcam;
  meta.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  k->nodes["/dev/video1"] = meta;
  FakeNode loop{"Dummy video device (0x0000)", "v4l2 loopback", "platform:v4l2loopback-000", {}};
  loop.formats = {{V4L2_PIX_FMT_UYVY, {{1280, 720, {60}}}}};
  k->nodes["/dev/video10"] = loop;
  k->links["usb-046d_0825_ABC-video-index0"] = "../../video0";
  k->links["usb-046d_0825_ABC-video-index1"] = "../../video1";
  return k;
}

}  // namespace ovanti_platform::video::testing
