#include "video-cameras/clip.hpp"

#include <array>
#include <atomic>
#include <vector>

#include "ovanti-base/module.hpp"
#include "ovanti-base/utf8.hpp"

#include "video-cameras/clip_module.hpp"
#include "video-cv/pixel_buffer.hpp"

namespace zelmor_video_cameras::clip {

namespace {

namespace cv = zelmor_video_cv;
using zelmor_video_in::clip::ClipImage;

struct Module {
  zelmor_clip_open_fn open = nullptr;
  zelmor_clip_info_fn info = nullptr;
  zelmor_clip_seek_fn seek = nullptr;
  zelmor_clip_next_fn next = nullptr;
  zelmor_clip_close_fn close = nullptr;
  zelmor_clip_draw_size_fn draw_size = nullptr;
  std::string error;  // why it could not be loaded
};

Module load() {
  Module m;
  auto handle =
      ovanti_base::module::load("the clip pictures' module", ZELMOR_CLIP_MODULE_NAME, ZELMOR_CLIP_MODULE);
  if (!handle) {
    m.error = handle.error();
    return m;
  }
  using ovanti_base::module::bind;
  if (!bind(*handle, &m.open, "zelmor_clip_open") || !bind(*handle, &m.info, "zelmor_clip_info") ||
      !bind(*handle, &m.seek, "zelmor_clip_seek") || !bind(*handle, &m.next, "zelmor_clip_next") ||
      !bind(*handle, &m.close, "zelmor_clip_close") || !bind(*handle, &m.draw_size, "zelmor_clip_draw_size")) {
    m.open = nullptr;
    m.error = "the clip pictures' module lacks its functions: rebuild it";
  }
  return m;
}

const Module& module() {
  static const Module m = load();
  return m;
}

class AvfClip final : public Decoder {
 public:
  AvfClip(const Module& m, zelmor_clip* clip) : m_(m), clip_(clip) {
    zelmor_clip_format f{};
    m_.info(clip_, &f);
    info_ = {f.fps, f.frames, f.width, f.height};
    take(f);
  }
  ~AvfClip() override { m_.close(clip_); }

  ovanti_clip::ClipInfo info() override { return info_; }

  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    std::array<char, 512> error{};
    if (m_.seek(clip_, frame, error.data(), error.size()) != 0) return ovanti_base::fail(error.data());
    return {};
  }

  std::optional<std::pair<std::uint64_t, ClipImage>> next() override {
    std::shared_ptr<cv::Pixels> pixels = spare();
    zelmor_clip_picture picture{};
    if (m_.next(clip_, pixels->bytes.data(), pixels->stride, pixels->bytes.size(), &picture) == 0)
      return std::nullopt;
    pixels->attachments = {cv::PrimariesTag(picture.primaries), cv::TransferTag(picture.transfer)};
    auto buffer = cv::PixelBuffer::make(std::move(pixels));
    if (!buffer) return std::nullopt;
    return std::pair{picture.index, ClipImage{buffer->image(), buffer->color(), width_, height_}};
  }

  void draw_within(std::uint32_t width, std::uint32_t height) override {
    if (width == 0 || height == 0) {
      width = info_.width;
      height = info_.height;
    }
    zelmor_clip_format f{};
    m_.draw_size(clip_, width, height, &f);
    if (f.width != width_ || f.height != height_) take(f);
  }

 private:
  // Pictures are large and decoded many a second: the buffers that nothing
  // holds any more (the player, the ring, the engine) are written again.
  // A picture costs what its holders keep of it: a buffer nobody else holds
  // is written again, and other such buffers are let go (kept, up to
  // sixteen, they held pictures nobody used any more).
  std::shared_ptr<cv::Pixels> spare() {
    std::shared_ptr<cv::Pixels> free;
    for (auto it = spare_.begin(); it != spare_.end();) {
      if (it->use_count() != 1) {
        ++it;
        continue;
      }
      // Pairs with the release of the last other holder's drop, so that its
      // reads of the pixels end before they are written again.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (!free) {
        free = *it;
        ++it;
      } else {
        it = spare_.erase(it);
      }
    }
    if (free) return free;
    auto p = std::make_shared<cv::Pixels>();
    p->format = cv::kBgra;
    p->width = width_;
    p->height = height_;
    // Laid out as the module writes in place: its scaler writes past a row's
    // last pixel.
    p->stride = stride_;
    p->bytes.resize(size_);
    if (spare_.size() < kSpares) spare_.push_back(p);
    return p;
  }

  // Pictures come in this format from now on: buffers of another size are
  // let go (those still shown are freed by their last holder).
  void take(const zelmor_clip_format& f) {
    width_ = f.width;
    height_ = f.height;
    stride_ = f.stride;
    size_ = f.size;
    spare_.clear();
  }

  // The player keeps eight decoded, the ring a few, the engine one or two.
  static constexpr std::size_t kSpares = 16;
  std::vector<std::shared_ptr<cv::Pixels>> spare_;
  const Module& m_;
  zelmor_clip* clip_;
  ovanti_clip::ClipInfo info_;
  std::uint32_t width_ = 0, height_ = 0;
  std::size_t stride_ = 0, size_ = 0;
};

}  // namespace

std::variant<std::unique_ptr<Decoder>, OpenError> open_clip(const std::string& path) {
  const Module& m = module();
  if (!m.open) return OpenError::failed(m.error);
  std::array<char, 1024> error{};
  zelmor_clip* clip = m.open(path.c_str(), error.data(), error.size());
  if (!clip) return OpenError::failed(ovanti_base::utf8::lossy(error.data()));
  return std::make_unique<AvfClip>(m, clip);
}

}  // namespace zelmor_video_cameras::clip

namespace zelmor_video_cameras {

std::shared_ptr<zelmor_video_in::clip::Clips> clips(zelmor_video_in::clip::BeatClock clock) {
  return std::make_shared<zelmor_video_in::clip::Clips>(clip::open_clip, std::move(clock));
}

}  // namespace zelmor_video_cameras
