/*
 * Lists the V4L2 capture devices, opens one and streams its pictures to a SampleSink as
 * video-range UYVY, whether the device sends YUYV, UYVY or JPEG. V4l2Cameras looks at the nodes
 * afresh at each call and turns an id into a descriptor, which a V4l2Session then owns. The
 * session settles a format, maps the kernel's buffers and runs one thread that polls, dequeues,
 * converts and requeues. Control calls share a mutex; the reading thread takes no lock and relies
 * on being joined before anything it reads changes. Device calls go through V4l2Io, so another
 * implementation can take the kernel's place.
 */
#include "platform/video/v4l2.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/module.hpp"
#include "ovanti-base/thread_name.hpp"
#include "platform/video/matrix.hpp"

// FFmpeg's decoders are opened by the first camera that sends JPEG, not
// linked: no other command loads them (see ovanti-base/module.hpp). Its
// picture functions come with it, from the library it stands on.
#define OVANTI_AVCODEC_FUNCTIONS(F)                                                                        \
  F(avcodec_find_decoder) F(avcodec_alloc_context3) F(avcodec_open2) F(avcodec_free_context)               \
  F(avcodec_send_packet) F(avcodec_receive_frame) F(av_packet_alloc) F(av_packet_free) F(av_frame_alloc)   \
  F(av_frame_free)

namespace ovanti_platform::video {
namespace avcodec_library {
// The library is named with the major version of the headers compiled against, because fields of
// AVFrame and AVPacket are read directly below and their layout holds only within one major
// version.
OVANTI_SYSTEM_FUNCTIONS(OVANTI_AVCODEC_FUNCTIONS)
OVANTI_SYSTEM_LIBRARY(OVANTI_AVCODEC_FUNCTIONS, "FFmpeg's decoders",
                      "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR))
}  // namespace avcodec_library
using namespace avcodec_library;

namespace {

class Kernel final : public V4l2Io {
 public:
  int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags | O_CLOEXEC); }
  int close(int fd) override { return ::close(fd); }
  // A signal can interrupt a device call before it does anything, so EINTR is retried here and
  // callers see only real results. errno is left as the last call set it, for errno_text.
  int ioctl(int fd, unsigned long request, void* arg) override {
    int r = 0;
    do {
      r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
  }
  // MAP_FAILED is not null, so it is turned into null here and callers need only test the pointer.
  void* mmap(std::size_t length, int fd, off_t offset) override {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    return p == MAP_FAILED ? nullptr : p;
  }
  int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  // Gives the events that came, 0 on a timeout or a signal, and -1 on any other failure. The
  // reading loop treats 0 as a reason to look at its quit flag and poll again.
  int poll(int fd, int timeout_ms) override {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    return r < 0 ? (errno == EINTR ? 0 : -1) : p.revents;
  }
  // Names come in the folder's own order, so callers sort them. A folder that cannot be opened
  // gives an empty list, the same as one with no entries.
  std::vector<std::string> list(const std::string& folder) override {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return out;
  }
  std::optional<std::string> read_link(const std::string& path) override {
    char buffer[4096];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    // readlink writes no terminating zero, so the length it returned bounds the string.
    return std::string(buffer, std::size_t(n));
  }
};

// None marks a kind that hand_on cannot convert: formats_of leaves it out of the list, and
// set_mode and start refuse it.
std::optional<Pixels> pixels_of(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return Pixels::yuyv;
    case V4L2_PIX_FMT_UYVY:
      return Pixels::uyvy;
    case V4L2_PIX_FMT_MJPEG:
      return Pixels::mjpeg;
    case V4L2_PIX_FMT_JPEG:
      return Pixels::mjpeg;
    default:
      return std::nullopt;
  }
}

std::uint32_t fourcc_of(Pixels pixels) {
  switch (pixels) {
    case Pixels::yuyv:
      return V4L2_PIX_FMT_YUYV;
    case Pixels::uyvy:
      return V4L2_PIX_FMT_UYVY;
    case Pixels::mjpeg:
      return V4L2_PIX_FMT_MJPEG;
    case Pixels::bgra:
      // V4L2 names this format from the other end: ABGR32 lies in memory as B, G, R, A. pixels_of
      // has no case for it, so set_mode refuses a device that grants it.
      return V4L2_PIX_FMT_ABGR32;
  }
  return 0;
}

// V4L2 gives the seconds between frames as a fraction, so the rate is its inverse: 1/30 gives 30
// and 1001/30000 gives about 29.97. A zero numerator gives 0, which means no known rate.
float rate_of(const v4l2_fract& interval) {
  return interval.numerator == 0 ? 0.0f : float(double(interval.denominator) / interval.numerator);
}

// The colour description word of video-in/color.hpp: video-range YUV with
// the device's primaries, matrix and curve. A matrix the device leaves to
// its colour space is the one V4L2 gives that space (BT.601 for sRGB
// webcams); a device that names no colour space is taken as players take an
// untagged picture. A JPEG decoder's own frame says what its matrix was.
std::uint32_t color_of(const v4l2_pix_format& f, std::optional<AVColorSpace> jpeg = std::nullopt) {
  // The matrix is settled in three steps, each overriding the one before: the colour space's usual
  // one, then the encoding the device names, then the one the decoded JPEG carries. Primaries and
  // curve come from the device alone.
  std::uint32_t primaries = 0, matrix = 0, transfer = 1;
  switch (f.colorspace) {
    case V4L2_COLORSPACE_SMPTE170M:
    case V4L2_COLORSPACE_470_SYSTEM_BG:
    case V4L2_COLORSPACE_470_SYSTEM_M:
      primaries = 1;
      break;
    case V4L2_COLORSPACE_BT2020:
      primaries = 2, matrix = 2;
      break;
    case V4L2_COLORSPACE_DCI_P3:
      primaries = 3, matrix = 1;
      break;
    case V4L2_COLORSPACE_REC709:
    case V4L2_COLORSPACE_SMPTE240M:
      matrix = 1;
      break;
    case V4L2_COLORSPACE_DEFAULT:
      matrix = high_definition(f.width, f.height) ? 1 : 0;
      break;
    default:
      break;
  }
  switch (f.ycbcr_enc) {
    case V4L2_YCBCR_ENC_601:
    case V4L2_YCBCR_ENC_XV601:
      matrix = 0;
      break;
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709:
    case V4L2_YCBCR_ENC_SMPTE240M:
      matrix = 1;
      break;
    case V4L2_YCBCR_ENC_BT2020:
      matrix = 2;
      break;
    default:
      break;
  }
  // A JPEG whose matrix is unspecified, or is neither BT.709 nor BT.2020, counts as 0, the BT.601
  // value, even where the device named another encoding.
  if (jpeg) matrix = *jpeg == AVCOL_SPC_BT709 ? 1 : *jpeg == AVCOL_SPC_BT2020_NCL ? 2 : 0;
  switch (f.xfer_func) {
    case V4L2_XFER_FUNC_NONE:
      transfer = 2;
      break;
    case V4L2_XFER_FUNC_SMPTE2084:
      transfer = 3;
      break;
    default:
      break;
  }
  // One byte for each part, lowest first: the constant 1, primaries, matrix, transfer.
  // V4L2_COLORSPACE_REC709 with default encoding and curve has primaries 0, matrix 1 and transfer
  // 1, which gives 0x01010001.
  return 1u | primaries << 8 | matrix << 16 | transfer << 24;
}

// Whether a YUV mode's levels are full range: as the device says, else as
// V4L2 takes its colour space (JPEG's is full, every other video range).
bool full_range(const v4l2_pix_format& f) {
  if (f.quantization == V4L2_QUANTIZATION_FULL_RANGE) return true;
  // Reached only when the device did not say full. An explicit limited range therefore gives false
  // even in the JPEG colour space.
  return f.quantization == V4L2_QUANTIZATION_DEFAULT && f.colorspace == V4L2_COLORSPACE_JPEG;
}

// The driver is looked at before the bus, so a loopback device counts as virtual whatever its bus
// string begins with.
Transport transport_of(const std::string& driver, const std::string& bus) {
  if (driver == "v4l2 loopback") return Transport::virtual_device;
  if (bus.starts_with("usb-")) return Transport::usb;
  if (bus.starts_with("PCI:") || bus.starts_with("pci")) return Transport::pci;
  if (bus.starts_with("platform:")) return Transport::builtin;
  return Transport::other;
}

// For the fixed-size text fields of v4l2_capability: stops at the first zero or at the field's
// end, so a field filled to its last byte is not read past.
std::string text_of(const std::uint8_t* bytes, std::size_t size) {
  std::size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// One descriptor, closed through the io it came from.
struct Node {
  // The node shares ownership of the io, so the io is still there when the destructor closes the
  // descriptor. Copying is deleted, which also rules out moving, because two nodes with one
  // descriptor would close it twice.
  std::shared_ptr<V4l2Io> io;
  int fd = -1;
  Node(std::shared_ptr<V4l2Io> i, int f) : io(std::move(i)), fd(f) {}
  Node(const Node&) = delete;
  ~Node() {
    if (fd >= 0) io->close(fd);
  }
  int ioctl(unsigned long request, void* arg) const { return io->ioctl(fd, request, arg); }
};

std::vector<RateRange> rates_of(const Node& node, std::uint32_t fourcc, std::uint32_t w, std::uint32_t h) {
  std::vector<RateRange> out;
  // The driver ends the list by failing the call for an index past its last entry. The limit of 64
  // ends the loop even with a driver that never does.
  for (std::uint32_t i = 0; i < 64; ++i) {
    v4l2_frmivalenum e{};
    e.index = i;
    e.pixel_format = fourcc;
    e.width = w;
    e.height = h;
    if (node.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      const float fps = rate_of(e.discrete);
      if (fps > 0) out.push_back({fps, fps});
    } else {
      // A stepwise or continuous answer describes the whole span in its first entry, so the loop
      // ends here. The longest interval is the slowest rate: intervals from 1/60 to 1/5 give the
      // range 5 to 60.
      out.push_back({rate_of(e.stepwise.max), rate_of(e.stepwise.min)});
      break;
    }
  }
  return out;
}

// Walks three nested lists: pixel formats, the sizes of each, and the rates of each size. A size
// for which the device names no usable rate is left out.
std::vector<DeviceFormat> formats_of(const Node& node) {
  std::vector<DeviceFormat> out;
  for (std::uint32_t i = 0; i < 64; ++i) {
    v4l2_fmtdesc d{};
    d.index = i;
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node.ioctl(VIDIOC_ENUM_FMT, &d) != 0) break;
    auto pixels = pixels_of(d.pixelformat);
    if (!pixels) continue;
    for (std::uint32_t j = 0; j < 256; ++j) {
      v4l2_frmsizeenum s{};
      s.index = j;
      s.pixel_format = d.pixelformat;
      if (node.ioctl(VIDIOC_ENUM_FRAMESIZES, &s) != 0) break;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
      if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(s.discrete.width, s.discrete.height);
      } else {
        // A device that scales freely gives one entry with limits instead of a list. Only its
        // largest and smallest sizes are offered, and the size loop then ends.
        sizes.emplace_back(s.stepwise.max_width, s.stepwise.max_height);
        sizes.emplace_back(s.stepwise.min_width, s.stepwise.min_height);
      }
      for (auto [w, h] : sizes) {
        auto rates = rates_of(node, d.pixelformat, w, h);
        if (!rates.empty()) out.push_back({w, h, *pixels, std::move(rates)});
      }
      if (s.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return out;
}

// None when the device will not tell its format. A device that tells its format but no frame
// interval still counts, with a rate of 0.
std::optional<Active> active_of(const Node& node) {
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (node.ioctl(VIDIOC_G_FMT, &f) != 0) return std::nullopt;
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  float fps = 0;
  if (node.ioctl(VIDIOC_G_PARM, &p) == 0) fps = rate_of(p.parm.capture.timeperframe);
  return Active{f.fmt.pix.width, f.fmt.pix.height, fps};
}

// A capture device found: its node and what it says of itself.
struct Found {
  std::string path;
  Device device;
};

// Full-range JPEG levels to video range: Y 16–235, chroma 16–240.
struct Ranges {
  std::uint8_t luma[256];
  std::uint8_t chroma[256];
  Ranges() {
    for (int v = 0; v < 256; ++v) {
      // Adding 127 before dividing by 255 rounds to the nearest level. Luma 0 gives 16 and 255
      // gives 16 + 55972 / 255 = 235. Chroma 128 gives 16 + 28799 / 255 = 128, so neutral grey
      // stays neutral.
      luma[v] = std::uint8_t(16 + (v * 219 + 127) / 255);
      chroma[v] = std::uint8_t(16 + (v * 224 + 127) / 255);
    }
  }
};
const Ranges& ranges() {
  // Built once, at the first use, and only read afterwards. The language makes that first use
  // sound when the reading threads of several sessions arrive together.
  static const Ranges r;
  return r;
}

// FFmpeg's MJPEG decoder, its pictures packed into UYVY rows.
class Jpeg {
 public:
  // Any step may fail and leave its pointer null. Nothing is reported here: decode checks all
  // three pointers and returns false, so the camera still runs but its JPEG pictures are passed
  // over.
  Jpeg() {
    if (!library().open()) return;  // no decoder: its pictures do not decode
    if (const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG)) {
      context_ = avcodec_alloc_context3(codec);
      if (context_ && avcodec_open2(context_, codec, nullptr) != 0) avcodec_free_context(&context_);
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~Jpeg() {
    // The free functions live in the library too. Where it did not open, the constructor returned
    // before allocating, so there is nothing to free.
    if (!library().open()) return;
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  Jpeg(const Jpeg&) = delete;

  // The picture's size, its rows written into `out` by `take`; none when
  // the bytes do not decode.
  bool decode(const std::uint8_t* data, std::size_t size) {
    if (!context_ || !frame_ || !packet_ || size == 0) return false;
    // The packet only borrows the bytes: it carries no buffer reference, so freeing the packet
    // leaves them alone. The cast is needed because AVPacket's pointer is not const.
    packet_->data = const_cast<std::uint8_t*>(data);
    packet_->size = int(size);
    if (avcodec_send_packet(context_, packet_) != 0) return false;
    // JPEG pictures stand alone, so one packet in should give one picture out. The frame holds it
    // until the next decode; colorspace, width, height and take are meant to be called only after
    // this returned true.
    return avcodec_receive_frame(context_, frame_) == 0 && frame_->width > 0 && frame_->height > 0;
  }
  AVColorSpace colorspace() const { return frame_->colorspace; }
  std::uint32_t width() const { return std::uint32_t(frame_->width); }
  std::uint32_t height() const { return std::uint32_t(frame_->height); }

  // Interleaves the planar picture as U Y V Y, one group of four bytes for two pixels. `out` must
  // hold stride times height bytes, with a stride rounded up to a whole group. Any layout other
  // than 4:2:2 or 4:2:0 gives false before a byte is written.
  bool take(std::vector<std::uint8_t>& out, std::size_t stride) {
    const auto format = AVPixelFormat(frame_->format);
    // The YUVJ formats mean full range by their very name; the plain YUV ones are full only when
    // the frame says so. The sample's colour word promises video range, so full levels go through
    // the tables.
    const bool full = format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ420P ||
                      frame_->color_range == AVCOL_RANGE_JPEG;
    int chroma_rows = 0;  // 0: one chroma row a row, 1: one for two rows
    switch (format) {
      case AV_PIX_FMT_YUVJ422P:
      case AV_PIX_FMT_YUV422P:
        chroma_rows = 0;
        break;
      case AV_PIX_FMT_YUVJ420P:
      case AV_PIX_FMT_YUV420P:
        chroma_rows = 1;
        break;
      default:
        return false;
    }
    const Ranges& r = ranges();
    const std::uint32_t w = width(), h = height();
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* luma = frame_->data[0] + std::size_t(y) * frame_->linesize[0];
      // With 4:2:0 two rows share one chroma row: rows 0 and 1 read chroma row 0, rows 2 and 3
      // read chroma row 1.
      const std::size_t cy = chroma_rows ? y / 2 : y;
      const std::uint8_t* u = frame_->data[1] + cy * frame_->linesize[1];
      const std::uint8_t* v = frame_->data[2] + cy * frame_->linesize[2];
      std::uint8_t* row = out.data() + std::size_t(y) * stride;
      for (std::uint32_t x = 0; x < w; x += 2) {
        // An odd width has no partner for its last pixel, so that pixel's luma is written twice.
        // With width 5 the last group starts at x = 4 and takes chroma sample 2.
        const std::uint8_t y0 = luma[x], y1 = x + 1 < w ? luma[x + 1] : luma[x];
        std::uint8_t* g = row + std::size_t(x) * 2;
        g[0] = full ? r.chroma[u[x / 2]] : u[x / 2];
        g[1] = full ? r.luma[y0] : y0;
        g[2] = full ? r.chroma[v[x / 2]] : v[x / 2];
        g[3] = full ? r.luma[y1] : y1;
      }
    }
    return true;
  }

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// One open device. Callers may come from several threads and take the mutex; pictures reach the
// sink on the reading thread.
class V4l2Session final : public Session {
 public:
  V4l2Session(std::shared_ptr<V4l2Io> io, int fd, std::shared_ptr<SampleSink> sink)
      : node_(std::move(io), fd), sink_(std::move(sink)), out_(kV4l2Buffers) {}
  // Joins the reading thread before any member goes, since it uses the descriptor, the mappings
  // and the sink until it ends.
  ~V4l2Session() override { stop(); }

  std::expected<void, std::string> set_mode(const Mode& mode) override {
    std::lock_guard lock(mutex_);
    const bool was = streaming_;
    // A driver may refuse a new format while buffers are allocated, so a running stream is torn
    // down first and begun again below.
    if (was) halt();
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = mode.width;
    f.fmt.pix.height = mode.height;
    f.fmt.pix.pixelformat = fourcc_of(mode.pixels);
    f.fmt.pix.field = V4L2_FIELD_ANY;
    std::expected<void, std::string> result;
    if (node_.ioctl(VIDIOC_S_FMT, &f) != 0) {
      result = std::unexpected(ovanti_base::errno_text(errno));
    } else if (!pixels_of(f.fmt.pix.pixelformat)) {
      result = std::unexpected("the device gives pictures of another kind");
    } else {
      // The driver may change what was asked for to what it can do and writes that back into the
      // request. The granted format is kept, because its size and bytes per line describe the
      // pictures that arrive.
      format_ = f.fmt.pix;
      v4l2_streamparm p{};
      p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      p.parm.capture.timeperframe = {mode.num, mode.den};
      // A device without frame intervals runs at its own rate.
      node_.ioctl(VIDIOC_S_PARM, &p);
    }
    // The stream is begun again even when the change was refused, so a rejected mode does not end
    // a running one. The first error wins: a failed restart is reported only if the change itself
    // succeeded.
    if (was) {
      if (auto started = begin(); !started && result) result = started;
    }
    return result;
  }

  std::expected<void, std::string> start() override {
    std::lock_guard lock(mutex_);
    if (streaming_) return {};
    // With no mode set yet, the device's present format is taken as it stands, provided it is a
    // kind that can be converted.
    if (!format_) {
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (node_.ioctl(VIDIOC_G_FMT, &f) != 0) return std::unexpected(ovanti_base::errno_text(errno));
      if (!pixels_of(f.fmt.pix.pixelformat))
        return std::unexpected("the device gives pictures of another kind");
      format_ = f.fmt.pix;
    }
    return begin();
  }

  // running and connected read atomics without the mutex, so they answer at once even while
  // another call holds it and waits for the reading thread.
  bool running() const override { return running_.load(std::memory_order_acquire); }
  bool connected() const override { return connected_.load(std::memory_order_acquire); }

  void stop() override {
    std::lock_guard lock(mutex_);
    // The thread is joined before the sink is let go, so no picture arrives after stop returns.
    // The join happens under the lock, so a sink must not call stop, start or set_mode from its
    // callbacks: the reading thread would wait for itself.
    halt();
    sink_.reset();
  }

 private:
  struct Mapped {
    void* address = nullptr;
    std::size_t length = 0;
  };

  // Maps the kernel's buffers, queues them and starts the stream and its
  // reading thread. Called with the lock held.
  std::expected<void, std::string> begin() {
    v4l2_requestbuffers req{};
    req.count = kV4l2Buffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (node_.ioctl(VIDIOC_REQBUFS, &req) != 0) return fail("asking for buffers");
    if (req.count == 0) return std::unexpected("the device gave no buffers");
    // The driver may grant more or fewer buffers than asked, so the loop follows the count it
    // wrote back. Buffers are pushed in index order, which lets read look one up by the index the
    // kernel returns.
    for (std::uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (node_.ioctl(VIDIOC_QUERYBUF, &b) != 0) return unmap_fail("reading a buffer");
      void* p = node_.io->mmap(b.length, node_.fd, off_t(b.m.offset));
      if (!p) return unmap_fail("mapping a buffer");
      mapped_.push_back({p, b.length});
      if (node_.ioctl(VIDIOC_QBUF, &b) != 0) return unmap_fail("queueing a buffer");
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node_.ioctl(VIDIOC_STREAMON, &type) != 0) return unmap_fail("starting the stream");
    streaming_ = true;
    // Both flags are set before the thread exists. Set later, running_ could overwrite the false
    // of a reader that failed at once, and a quit_ left true by an earlier halt would end the new
    // reader immediately.
    running_.store(true, std::memory_order_release);
    quit_.store(false, std::memory_order_release);
    reader_ = std::thread([this] { read(); });
    return {};
  }

  std::unexpected<std::string> fail(const char* what) {
    return std::unexpected(std::string(what) + ": " + ovanti_base::errno_text(errno));
  }
  std::unexpected<std::string> unmap_fail(const char* what) {
    // The error text is made first, because the calls in unmap may change errno.
    auto e = fail(what);
    unmap();
    return e;
  }
  void unmap() {
    for (const Mapped& m : mapped_) node_.io->munmap(m.address, m.length);
    mapped_.clear();
    // A request for zero buffers asks the driver to free them. It comes after the unmapping, since
    // a driver may refuse to free buffers that are still mapped.
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    node_.ioctl(VIDIOC_REQBUFS, &req);
  }

  // Stops the reading thread and the stream. Called with the lock held.
  void halt() {
    // Tests streaming_ and not running_: when the device goes away the reader clears running_ and
    // returns, but its thread must still be joined and its buffers unmapped. The join comes before
    // unmap because the reader copies out of those mappings.
    if (!streaming_) return;
    quit_.store(true, std::memory_order_release);
    if (reader_.joinable()) reader_.join();
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    node_.ioctl(VIDIOC_STREAMOFF, &type);
    unmap();
    streaming_ = false;
    running_.store(false, std::memory_order_release);
  }

  // Called on the reading thread. It leaves streaming_ alone, which belongs to the lock, so that a
  // later halt still cleans up. Nothing sets connected_ true again: a device that comes back needs
  // a new session.
  void gone() {
    connected_.store(false, std::memory_order_release);
    running_.store(false, std::memory_order_release);
  }

  // The session's one serial thread: each picture out of the kernel's
  // buffer into one of the session's own, the kernel's buffer queued again
  // at once.
  void read() {
    ovanti_base::threads::set_name("zelmor.video.camera");
    // A copy made without the lock: format_ is set before this thread starts and changes only once
    // it has been joined.
    const v4l2_pix_format f = *format_;
    const Pixels pixels = pixels_of(f.pixelformat).value_or(Pixels::yuyv);
    std::optional<Jpeg> jpeg;
    if (pixels == Pixels::mjpeg) jpeg.emplace();
    const std::uint32_t color = color_of(f);
    const bool full = full_range(f);
    while (!quit_.load(std::memory_order_acquire)) {
      // The 100 ms limit bounds how long halt waits for the join when the device sends nothing.
      const int events = node_.io->poll(node_.fd, 100);
      if (events < 0 || (events & (POLLERR | POLLHUP | POLLNVAL))) {
        gone();
        return;
      }
      if (!(events & POLLIN)) continue;
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (node_.ioctl(VIDIOC_DQBUF, &b) != 0) {
        // The descriptor is non-blocking, so having no picture after all is no error. Other
        // failures count as the device being gone.
        if (errno == EAGAIN || errno == EINTR) continue;
        gone();
        return;
      }
      // A buffer flagged as damaged is not handed on, but it still falls through to the requeue;
      // kept back, it would leave the driver one buffer fewer.
      if (b.index < mapped_.size() && !(b.flags & V4L2_BUF_FLAG_ERROR)) {
        const auto* data = static_cast<const std::uint8_t*>(mapped_[b.index].address);
        // The length reported by the driver is cut to what was mapped, so the conversion cannot
        // read past the mapping.
        const std::size_t used = std::min<std::size_t>(b.bytesused, mapped_[b.index].length);
        hand_on(data, used, f, pixels, jpeg ? &*jpeg : nullptr, color, full, b);
      }
      // After this call the driver may write into the buffer again, so hand_on must have finished
      // copying by now.
      if (node_.ioctl(VIDIOC_QBUF, &b) != 0) {
        gone();
        return;
      }
    }
  }

  void hand_on(const std::uint8_t* data, std::size_t used, const v4l2_pix_format& f, Pixels pixels,
               Jpeg* jpeg, std::uint32_t color, bool full, const v4l2_buffer& b) {
    std::uint32_t w = f.width, h = f.height;
    // The decoded size replaces the negotiated one, since the picture itself decides how many rows
    // and columns there are.
    if (jpeg) {
      if (!jpeg->decode(data, used)) return;
      w = jpeg->width();
      h = jpeg->height();
    }
    // Two pixels take four bytes, with an odd width rounded up: 640 gives 1280 and 641 gives 1284.
    const std::size_t stride = 4 * ((std::size_t{w} + 1) / 2);
    auto buffer = out_.take(stride * h);
    if (!buffer) {
      // With no buffer free the picture is given up and the sink is told. The reader does not
      // wait, so the kernel's buffer goes back without delay.
      if (sink_) sink_->dropped(Drop::out_of_buffers);
      return;
    }
    if (jpeg) {
      if (!jpeg->take(*buffer, stride)) return;
      color = color_of(f, jpeg->colorspace());
    } else {
      const std::size_t in_stride = f.bytesperline ? f.bytesperline : stride;
      // A short picture is passed over without telling the sink. The last row needs no padding:
      // 640 by 480 with 1344 bytes per line needs 1344 * 479 + 1280 = 645056 bytes.
      if (used < in_stride * (h - 1) + std::size_t{w} * 2) return;
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* in = data + in_stride * y;
        std::uint8_t* row = buffer->data() + stride * y;
        if (full) {
          // Full-range levels into video range as the row is reordered.
          const Ranges& r = ranges();
          const bool yuyv = pixels == Pixels::yuyv;
          // The smaller stride, cut down to whole groups of four, keeps each step inside both the
          // input row and the output row.
          const std::size_t n = std::min(stride, in_stride) & ~std::size_t{3};
          for (std::size_t x = 0; x < n; x += 4) {
            const std::uint8_t* g = in + x;
            // YUYV bytes 255, 128, 0, 128 become 128, 235, 128, 16: chroma first, each level moved
            // into video range. For UYVY the order stays and only the levels change.
            row[x] = r.chroma[yuyv ? g[1] : g[0]];
            row[x + 1] = r.luma[yuyv ? g[0] : g[1]];
            row[x + 2] = r.chroma[yuyv ? g[3] : g[2]];
            row[x + 3] = r.luma[yuyv ? g[2] : g[3]];
          }
        } else if (pixels == Pixels::uyvy) {
          std::memcpy(row, in, std::min(stride, in_stride));
        } else {
          // Y U Y V into U Y V Y.
          const std::size_t n = std::min(stride, in_stride) & ~std::size_t{3};
          for (std::size_t x = 0; x < n; x += 4) {
            row[x] = in[x + 1];
            row[x + 1] = in[x];
            row[x + 2] = in[x + 3];
            row[x + 3] = in[x + 2];
          }
        }
      }
    }
    Sample s;
    s.bytes = std::move(buffer);
    s.stride = stride;
    s.layout = Layout::uyvy;
    s.width = w;
    s.height = h;
    // Only a monotonic, nonzero stamp is passed on; otherwise the sample's time is left unset.
    // Seconds and microseconds become nanoseconds: 12 s and 345678 us give 12345678000.
    const bool monotonic = (b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (monotonic && (b.timestamp.tv_sec > 0 || b.timestamp.tv_usec > 0))
      s.time =
          std::uint64_t(b.timestamp.tv_sec) * 1'000'000'000u + std::uint64_t(b.timestamp.tv_usec) * 1000u;
    s.color = color;
    if (sink_) sink_->output(std::move(s));
  }

  // Serialises set_mode, start and stop, and with them every change to format_, mapped_,
  // streaming_ and sink_. The reading thread reads these without it, since they change only while
  // it is not running.
  std::mutex mutex_;
  Node node_;
  std::shared_ptr<SampleSink> sink_;
  Buffers out_;
  std::optional<v4l2_pix_format> format_;
  std::vector<Mapped> mapped_;
  // True from a successful begin until halt, even if the reader has ended by itself; running_
  // turns false as soon as the device fails.
  bool streaming_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{true};
  std::atomic<bool> quit_{false};
  std::thread reader_;
};

class V4l2Cameras final : public CameraSystem {
 public:
  explicit V4l2Cameras(std::shared_ptr<V4l2Io> io) : io_(std::move(io)) {}

  std::vector<Device> devices() override {
    std::vector<Device> out;
    for (Found& f : scan()) out.push_back(std::move(f.device));
    return out;
  }

  std::optional<Device> device(std::string_view id) override {
    for (Found& f : scan()) {
      if (f.device.id == id) return std::move(f.device);
    }
    return std::nullopt;
  }

  // One node that opens is enough for granted. A failure other than a refused permission, such as
  // a busy device, also counts as granted, because permission is not what stands in the way.
  // Denied means every node refused, none that there are no nodes.
  Access access() override {
    bool any = false;
    for (const std::string& path : nodes()) {
      any = true;
      const int fd = io_->open(path, O_RDWR | O_NONBLOCK);
      if (fd >= 0) {
        io_->close(fd);
        return Access::granted;
      }
      if (errno != EACCES && errno != EPERM) return Access::granted;
    }
    return any ? Access::denied : Access::none;
  }

  // There is no prompt to wait for: the answer is given before ask returns, on the caller's
  // thread, and is false when there is no camera node.
  void ask(std::function<void(bool granted)> answer) override { answer(access() == Access::granted); }

  std::expected<std::unique_ptr<Session>, std::string> open(std::string_view id,
                                                            std::shared_ptr<SampleSink> sink) override {
    // The id is looked up in a fresh scan, since node numbers can change when devices are plugged
    // in again. The scan has closed its own descriptor, so the node is opened anew and the session
    // takes that descriptor over.
    for (const Found& f : scan()) {
      if (f.device.id != id) continue;
      const int fd = io_->open(f.path, O_RDWR | O_NONBLOCK);
      if (fd < 0) return std::unexpected(ovanti_base::errno_text(errno));
      return std::make_unique<V4l2Session>(io_, fd, std::move(sink));
    }
    return std::unexpected("the device is gone");
  }

 private:
  // /dev/video0, /dev/video1, … in number order.
  std::vector<std::string> nodes() {
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& name : io_->list("/dev")) {
      if (!name.starts_with("video")) continue;
      const std::string digits = name.substr(5);
      if (digits.empty() ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      found.emplace_back(std::strtol(digits.c_str(), nullptr, 10), "/dev/" + name);
    }
    // Sorting on the number and not the text puts video2 before video10.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& [n, path] : found) out.push_back(std::move(path));
    return out;
  }

  // The stable names under /dev/v4l/by-id, by the node each names.
  std::vector<std::pair<std::string, std::string>> by_id() {
    std::vector<std::pair<std::string, std::string>> out;
    auto names = io_->list("/dev/v4l/by-id");
    // Sorted so that a node with several links gets the same name at each scan: scan takes the
    // first that matches.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      auto target = io_->read_link("/dev/v4l/by-id/" + name);
      if (!target) continue;
      const auto slash = target->rfind('/');
      // Links are relative, such as ../../video0, so only the last part is kept and put under /dev
      // to compare with the paths from nodes.
      out.emplace_back("/dev/" + (slash == std::string::npos ? *target : target->substr(slash + 1)), name);
    }
    return out;
  }

  std::vector<Found> scan() {
    std::vector<Found> out;
    const auto ids = by_id();
    for (const std::string& path : nodes()) {
      const int fd = io_->open(path, O_RDWR | O_NONBLOCK);
      if (fd < 0) continue;
      // From here the node closes the descriptor on every way out of this turn of the loop,
      // including the continues below.
      Node node(io_, fd);
      v4l2_capability cap{};
      if (node.ioctl(VIDIOC_QUERYCAP, &cap) != 0) continue;
      // The capabilities field covers the whole device, while device_caps covers just this node. A
      // camera's second node for metadata is dropped this way, though the device as a whole can
      // capture.
      const std::uint32_t caps =
          (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
      Found f;
      f.path = path;
      const std::string driver = text_of(cap.driver, sizeof cap.driver);
      const std::string bus = text_of(cap.bus_info, sizeof cap.bus_info);
      f.device.name = text_of(cap.card, sizeof cap.card);
      f.device.model = driver;
      f.device.transport = transport_of(driver, bus);
      for (const auto& [node_path, name] : ids) {
        if (node_path == path) {
          f.device.id = name;
          break;
        }
      }
      // Without a link the bus position serves as id, and the path only when the driver gives no
      // bus either.
      if (f.device.id.empty()) f.device.id = bus.empty() ? path : bus;
      f.device.formats = formats_of(node);
      f.device.active = active_of(node);
      // Two nodes of one device can share a bus string. The first in number order keeps the plain
      // id; a later one, say /dev/video2, gets ":video2" added, so that open can tell them apart.
      if (std::any_of(out.begin(), out.end(), [&](const Found& o) { return o.device.id == f.device.id; }))
        f.device.id += ":" + path.substr(5);
      out.push_back(std::move(f));
    }
    return out;
  }

  // Shared with every session, so a session can outlive the system that opened it.
  std::shared_ptr<V4l2Io> io_;
};

}  // namespace

std::shared_ptr<V4l2Io> kernel_io() {
  return std::make_shared<Kernel>();
}

std::shared_ptr<CameraSystem> v4l2_cameras(std::shared_ptr<V4l2Io> io) {
  return std::make_shared<V4l2Cameras>(std::move(io));
}

const std::shared_ptr<CameraSystem>& machine_cameras() {
  // Made at the first call and kept for the whole process. It holds no device list, so cameras
  // plugged in later are still found.
  static const std::shared_ptr<CameraSystem> system = v4l2_cameras();
  return system;
}

}  // namespace ovanti_platform::video
