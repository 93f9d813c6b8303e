// A webcam for the end-to-end tests, preloaded into the hub: the C library's
// open, ioctl, mmap, poll and the listing of /dev answer for one V4L2
// capture node, /dev/video0, as a USB webcam's driver does, and pass every
// other call on. The hub's own camera code runs unchanged against it.
//
// The node is plugged in while the file named by ZELMOR_FAKE_CAMERA exists:
// removed, its open streams fail as an unplugged device's do and it is no
// longer listed. The file holds the picture's colour as three numbers, Y U V
// (video range); each frame reads it afresh. A file that says "refused" is a
// node this user may not open, as one of the `video` group without it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kNode = "/dev/video0";
constexpr std::uint32_t kFps = 30;
constexpr std::size_t kBuffers = 8;
constexpr off_t kStep = off_t{1} << 24;

struct Size {
  std::uint32_t width, height;
};
constexpr Size kSizes[] = {{640, 480}, {320, 240}};

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool plugged() {
  const char* plug = std::getenv("ZELMOR_FAKE_CAMERA");
  return plug && ::access(plug, F_OK) == 0;
}

// Y U V from the plug file; grey when it says nothing.
void colour(std::uint8_t out[3]) {
  out[0] = 126, out[1] = 128, out[2] = 128;
  const char* plug = std::getenv("ZELMOR_FAKE_CAMERA");
  if (!plug) return;
  FILE* f = std::fopen(plug, "r");
  if (!f) return;
  unsigned y = 0, u = 0, v = 0;
  if (std::fscanf(f, "%u %u %u", &y, &u, &v) == 3)
    out[0] = std::uint8_t(y), out[1] = std::uint8_t(u), out[2] = std::uint8_t(v);
  std::fclose(f);
}

std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::uint64_t(t.tv_sec) * 1'000'000'000u + std::uint64_t(t.tv_nsec);
}

struct Open {
  v4l2_pix_format format{};
  std::uint32_t fps = kFps;
  std::uint32_t buffer_count = 0;
  std::map<std::uint32_t, std::pair<void*, std::size_t>> mapped;
  std::deque<std::uint32_t> queued;
  bool streaming = false;
  std::uint64_t next_frame = 0;
  std::uint32_t sequence = 0;
};

std::mutex mutex;
std::map<int, Open>& opens() {
  static auto* all = new std::map<int, Open>;
  return *all;
}
std::set<DIR*>& dev_listings() {
  static auto* all = new std::set<DIR*>;
  return *all;
}

v4l2_pix_format format_of(Size size) {
  v4l2_pix_format f{};
  f.width = size.width;
  f.height = size.height;
  f.pixelformat = V4L2_PIX_FMT_YUYV;
  f.field = V4L2_FIELD_NONE;
  f.bytesperline = size.width * 2;
  f.sizeimage = size.width * size.height * 2;
  f.colorspace = V4L2_COLORSPACE_SRGB;
  return f;
}

int fail(int error) {
  errno = error;
  return -1;
}

bool refused() {
  const char* plug = std::getenv("ZELMOR_FAKE_CAMERA");
  FILE* f = plug ? std::fopen(plug, "r") : nullptr;
  if (!f) return false;
  char word[8] = {};
  const bool said = std::fscanf(f, "%7s", word) == 1 && std::strcmp(word, "refused") == 0;
  std::fclose(f);
  return said;
}

int open_node() {
  if (!plugged()) return fail(ENOENT);
  if (refused()) return fail(EACCES);
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return -1;
  std::lock_guard lock(mutex);
  opens()[fd].format = format_of(kSizes[0]);
  return fd;
}

void fill(Open& o, std::uint32_t index, v4l2_buffer* b) {
  std::uint8_t yuv[3];
  colour(yuv);
  auto at = o.mapped.find(index);
  const std::size_t size = o.format.sizeimage;
  if (at != o.mapped.end() && at->second.second >= size) {
    auto* p = static_cast<std::uint8_t*>(at->second.first);
    for (std::size_t i = 0; i + 3 < size; i += 4) {
      p[i] = yuv[0], p[i + 1] = yuv[1], p[i + 2] = yuv[0], p[i + 3] = yuv[2];
    }
  }
  const std::uint64_t t = now_ns();
  b->index = index;
  b->bytesused = std::uint32_t(size);
  b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_DONE;
  b->field = V4L2_FIELD_NONE;
  b->sequence = o.sequence++;
  b->timestamp.tv_sec = time_t(t / 1'000'000'000u);
  b->timestamp.tv_usec = suseconds_t(t % 1'000'000'000u / 1000u);
}

int answer(Open& o, unsigned long request, void* arg) {
  if (!plugged()) {
    if (request == VIDIOC_STREAMOFF || request == VIDIOC_REQBUFS) return 0;
    return fail(ENODEV);
  }
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(arg);
      std::memset(c, 0, sizeof *c);
      std::strncpy(reinterpret_cast<char*>(c->driver), "uvcvideo", sizeof c->driver - 1);
      std::strncpy(reinterpret_cast<char*>(c->card), "Fake Cam", sizeof c->card - 1);
      std::strncpy(reinterpret_cast<char*>(c->bus_info), "usb-fake-1", sizeof c->bus_info - 1);
      c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      if (d->index != 0) return fail(EINVAL);
      d->pixelformat = V4L2_PIX_FMT_YUYV;
      std::strncpy(reinterpret_cast<char*>(d->description), "YUYV 4:2:2", sizeof d->description - 1);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      if (s->pixel_format != V4L2_PIX_FMT_YUYV || s->index >= std::size(kSizes)) return fail(EINVAL);
      s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      s->discrete = {kSizes[s->index].width, kSizes[s->index].height};
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* e = static_cast<v4l2_frmivalenum*>(arg);
      if (e->pixel_format != V4L2_PIX_FMT_YUYV || e->index != 0) return fail(EINVAL);
      for (Size s : kSizes) {
        if (s.width != e->width || s.height != e->height) continue;
        e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        e->discrete = {1, kFps};
        return 0;
      }
      return fail(EINVAL);
    }
    case VIDIOC_G_FMT:
      static_cast<v4l2_format*>(arg)->fmt.pix = o.format;
      return 0;
    case VIDIOC_S_FMT: {
      if (o.streaming) return fail(EBUSY);
      auto& pix = static_cast<v4l2_format*>(arg)->fmt.pix;
      Size pick = kSizes[0];
      for (Size s : kSizes)
        if (s.width == pix.width && s.height == pix.height) pick = s;
      o.format = format_of(pick);
      pix = o.format;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto& c = static_cast<v4l2_streamparm*>(arg)->parm.capture;
      c.capability = V4L2_CAP_TIMEPERFRAME;
      c.timeperframe = {1, o.fps};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (o.streaming) return fail(EBUSY);
      if (r->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
      r->count = std::min<std::uint32_t>(r->count, kBuffers);
      o.buffer_count = r->count;
      o.queued.clear();
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= o.buffer_count) return fail(EINVAL);
      b->length = o.format.sizeimage;
      b->m.offset = std::uint32_t(off_t(b->index) * kStep);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= o.buffer_count) return fail(EINVAL);
      o.queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      if (!o.streaming || o.queued.empty() || now_ns() < o.next_frame) return fail(EAGAIN);
      const std::uint32_t index = o.queued.front();
      o.queued.pop_front();
      fill(o, index, static_cast<v4l2_buffer*>(arg));
      o.next_frame = std::max(o.next_frame + 1'000'000'000u / o.fps, now_ns());
      return 0;
    }
    case VIDIOC_STREAMON:
      o.streaming = true;
      o.next_frame = now_ns();
      return 0;
    case VIDIOC_STREAMOFF:
      o.streaming = false;
      o.queued.clear();
      return 0;
    default:
      return fail(ENOTTY);
  }
}

}  // namespace

FAKE_EXPORT int open(const char* path, int flags, ...) {
  if (std::strcmp(path, kNode) == 0) return open_node();
  va_list args;
  va_start(args, flags);
  const mode_t mode = va_arg(args, mode_t);
  va_end(args);
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

// Files are 64-bit on this machine: open64 is open.
FAKE_EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = va_arg(args, mode_t);
  va_end(args);
  return open(path, flags, mode);
}

// What a fortified build calls in place of open.
FAKE_EXPORT int __open_2(const char* path, int flags) {
  return open(path, flags);
}

FAKE_EXPORT int __open64_2(const char* path, int flags) {
  return open(path, flags);
}

FAKE_EXPORT int close(int fd) {
  {
    std::lock_guard lock(mutex);
    opens().erase(fd);
  }
  static auto real = next<int (*)(int)>("close");
  return real(fd);
}

FAKE_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  {
    std::lock_guard lock(mutex);
    auto at = opens().find(fd);
    if (at != opens().end()) return answer(at->second, request, arg);
  }
  static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
  return real(fd, request, arg);
}

FAKE_EXPORT void* mmap(void* address, std::size_t length, int prot, int flags, int fd, off_t offset) {
  static auto real = next<void* (*)(void*, std::size_t, int, int, int, off_t)>("mmap");
  if (fd >= 0) {
    std::lock_guard lock(mutex);
    auto at = opens().find(fd);
    if (at != opens().end()) {
      Open& o = at->second;
      const auto index = std::uint32_t(offset / kStep);
      if (!plugged()) return errno = ENODEV, MAP_FAILED;
      if (index >= o.buffer_count || length < o.format.sizeimage) return errno = EINVAL, MAP_FAILED;
      void* p = real(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) o.mapped[index] = {p, length};
      return p;
    }
  }
  return real(address, length, prot, flags, fd, offset);
}

FAKE_EXPORT void* mmap64(void* address, std::size_t length, int prot, int flags, int fd, off_t offset) {
  return mmap(address, length, prot, flags, fd, offset);
}

FAKE_EXPORT int munmap(void* address, std::size_t length) {
  {
    std::lock_guard lock(mutex);
    for (auto& [fd, o] : opens())
      std::erase_if(o.mapped, [&](const auto& m) { return m.second.first == address; });
  }
  static auto real = next<int (*)(void*, std::size_t)>("munmap");
  return real(address, length);
}

// A capture node is readable once its next frame is due and a buffer is
// queued; an unplugged one reports an error.
FAKE_EXPORT int poll(pollfd* fds, nfds_t count, int timeout_ms) {
  static auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
  if (count == 1) {
    std::uint64_t due = 0;
    {
      std::lock_guard lock(mutex);
      auto at = opens().find(fds[0].fd);
      if (at != opens().end()) {
        if (!plugged()) {
          fds[0].revents = POLLERR;
          return 1;
        }
        const Open& o = at->second;
        due = o.streaming && !o.queued.empty() ? o.next_frame : ~std::uint64_t{0};
      }
    }
    if (due != 0) {
      const std::uint64_t now = now_ns();
      const std::uint64_t limit =
          timeout_ms < 0 ? ~std::uint64_t{0} : now + std::uint64_t(timeout_ms) * 1'000'000u;
      const std::uint64_t until = std::min(due, limit);
      if (until > now) {
        const std::uint64_t wait = until - now;
        timespec t{time_t(wait / 1'000'000'000u), long(wait % 1'000'000'000u)};
        ::nanosleep(&t, nullptr);
      }
      fds[0].revents = due <= limit ? POLLIN : 0;
      return fds[0].revents ? 1 : 0;
    }
  }
  return real(fds, count, timeout_ms);
}

FAKE_EXPORT DIR* opendir(const char* path) {
  static auto real = next<DIR* (*)(const char*)>("opendir");
  DIR* dir = real(path);
  if (dir && std::strcmp(path, "/dev") == 0) {
    std::lock_guard lock(mutex);
    dev_listings().insert(dir);
  }
  return dir;
}

// /dev's listing ends with the node while it is plugged in.
FAKE_EXPORT dirent* readdir(DIR* dir) {
  static auto real = next<dirent* (*)(DIR*)>("readdir");
  dirent* entry = real(dir);
  if (entry) return entry;
  std::lock_guard lock(mutex);
  if (!dev_listings().erase(dir) || !plugged()) return nullptr;
  static dirent node{};
  node.d_type = DT_CHR;
  std::strncpy(node.d_name, "video0", sizeof node.d_name - 1);
  return &node;
}

FAKE_EXPORT dirent64* readdir64(DIR* dir) {
  static_assert(sizeof(dirent) == sizeof(dirent64));
  return reinterpret_cast<dirent64*>(readdir(dir));
}

FAKE_EXPORT int closedir(DIR* dir) {
  {
    std::lock_guard lock(mutex);
    dev_listings().erase(dir);
  }
  static auto real = next<int (*)(DIR*)>("closedir");
  return real(dir);
}
