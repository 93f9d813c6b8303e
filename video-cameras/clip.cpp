/*
 * Turns a clip file into numbered pictures by calling a separately loaded decoder module through
 * function pointers. `open_clip` loads that module on its first call, opens the file and wraps the
 * handle in a `Decoder`, whose `seek` and `next` drive the module. Pictures leave `next` as
 * counted references to decoder frames, and their RGBA rows are made later, when `rgba` is called
 * through `kOps`. `draw_within` sets the size of the pictures that follow.
 */
#include "video-cameras/clip.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "ovanti-base/module.hpp"
#include "ovanti-base/utf8.hpp"

#include "video-cameras/clip_module.hpp"
#include "video-cv/pixel_buffer.hpp"

namespace zelmor_video_cameras::clip {

namespace {

namespace cv = zelmor_video_cv;
using zelmor_video_in::clip::ClipImage;

// A null `open` marks the whole table unusable, with `error` saying why.
struct Module {
  zelmor_clip_open_fn open = nullptr;
  zelmor_clip_info_fn info = nullptr;
  zelmor_clip_seek_fn seek = nullptr;
  zelmor_clip_next_fn next = nullptr;
  zelmor_clip_close_fn close = nullptr;
  zelmor_clip_draw_size_fn draw_size = nullptr;
  zelmor_clip_frame_retain_fn retain = nullptr;
  zelmor_clip_frame_release_fn release = nullptr;
  zelmor_clip_frame_rgba_fn rgba = nullptr;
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
      !bind(*handle, &m.close, "zelmor_clip_close") ||
      !bind(*handle, &m.draw_size, "zelmor_clip_draw_size") ||
      !bind(*handle, &m.retain, "zelmor_clip_frame_retain") ||
      !bind(*handle, &m.release, "zelmor_clip_frame_release") ||
      !bind(*handle, &m.rgba, "zelmor_clip_frame_rgba")) {
    // `open` is bound first, so it may be set although a later name was missing; cleared, it makes
    // `open_clip` refuse before a null pointer is called.
    m.open = nullptr;
    m.error = "the clip pictures' module lacks its functions: rebuild it";
  }
  return m;
}

const Module& module() {
  // Loaded once even when threads race here; a failed load is kept too, so later clips get the
  // same error without another try.
  static const Module m = load();
  return m;
}

// A decoded picture as a frame's image: the decoder's planes, shared, made
// RGBA rows by the reader that draws it (the engine's import, a thumbnail).
// The player keeps eight decoded pictures ahead of the beat; held so, a
// 1280 × 720 clip's eight cost 11 MB where their RGBA rows took 30.
void retain(void* data) {
  module().retain(static_cast<zelmor_clip_frame*>(data));
}

void release(void* data) {
  module().release(static_cast<zelmor_clip_frame*>(data));
}

zelmor_video_in::gpu_image::Native native(void*) {
  return {};
}

std::optional<std::vector<std::uint8_t>> rgba(void* data, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // Written in place with the room the module's scaler writes into, then
  // packed tight.
  const std::size_t row = std::size_t{width} * 4, room = zelmor_clip_rgba_stride(width);
  std::vector<std::uint8_t> rows(room * height);
  if (module().rgba(static_cast<zelmor_clip_frame*>(data), width, height, rows.data(), room, rows.size()) ==
      0)
    return std::nullopt;
  // Rows move towards the front in ascending order, so none is overwritten before it has moved. At
  // width 100 a row is 400 bytes; were `room` 448, row 1 would go from byte 448 to 400,
  // overlapping itself, hence memmove.
  if (room != row)
    for (std::uint32_t y = 1; y < height; ++y)
      std::memmove(rows.data() + y * row, rows.data() + y * room, row);
  rows.resize(row * height);
  return rows;
}

constexpr zelmor_video_in::gpu_image::Ops kOps{retain, release, native, rgba};

// Owns `clip_` and closes it. Pictures already handed out may outlive it, since each frame holds
// its own share of the decoded memory.
class AvfClip final : public Decoder {
 public:
  AvfClip(const Module& m, zelmor_clip* clip) : m_(m), clip_(clip) {
    zelmor_clip_format f{};
    m_.info(clip_, &f);
    info_ = {f.fps, f.frames, f.width, f.height};
    width_ = f.width;
    height_ = f.height;
  }
  ~AvfClip() override { m_.close(clip_); }

  ovanti_clip::ClipInfo info() override { return info_; }

  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    std::array<char, 512> error{};
    if (m_.seek(clip_, frame, error.data(), error.size()) != 0) return ovanti_base::fail(error.data());
    return {};
  }

  // The frame arrives with one reference, which passes to `GpuImage` without a retain. Its index
  // is rounded from the picture's timestamp, so successive calls can skip numbers.
  std::optional<std::pair<std::uint64_t, ClipImage>> next() override {
    zelmor_clip_frame* frame = nullptr;
    zelmor_clip_picture picture{};
    if (m_.next(clip_, &frame, &picture) == 0 || !frame) return std::nullopt;
    const std::uint32_t color =
        cv::color_of({cv::PrimariesTag(picture.primaries), cv::TransferTag(picture.transfer)});
    return std::pair{picture.index,
                     ClipImage{zelmor_video_in::ring::Gpu{zelmor_video_in::gpu_image::GpuImage(&kOps, frame),
                                                          zelmor_video_in::ring::Layout::rgba},
                               color, width_, height_}};
  }

  // A zero side asks for the clip's own size, which `info_` keeps. The module clamps each side
  // separately: 1920 × 360 asked of a 1280 × 720 clip gives 1280 × 360.
  void draw_within(std::uint32_t width, std::uint32_t height) override {
    if (width == 0 || height == 0) {
      width = info_.width;
      height = info_.height;
    }
    zelmor_clip_format f{};
    m_.draw_size(clip_, width, height, &f);
    width_ = f.width;
    height_ = f.height;
  }

 private:
  const Module& m_;
  zelmor_clip* clip_;
  ovanti_clip::ClipInfo info_;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace

std::variant<std::unique_ptr<Decoder>, OpenError> open_clip(const std::string& path) {
  const Module& m = module();
  if (!m.open) return OpenError::failed(m.error);
  std::array<char, 1024> error{};
  zelmor_clip* clip = m.open(path.c_str(), error.data(), error.size());
  // The message begins with the path, which need not be valid UTF-8, and the buffer's end may cut
  // a character.
  if (!clip) return OpenError::failed(ovanti_base::utf8::lossy(error.data()));
  return std::make_unique<AvfClip>(m, clip);
}

}  // namespace zelmor_video_cameras::clip

namespace zelmor_video_cameras {

std::shared_ptr<zelmor_video_in::clip::Clips> clips(zelmor_video_in::clip::BeatClock clock) {
  return std::make_shared<zelmor_video_in::clip::Clips>(clip::open_clip, std::move(clock));
}

}  // namespace zelmor_video_cameras
