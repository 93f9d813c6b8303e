/*
 * Turns a source's frame into a texture view on the render device. `Source::ingest` picks the
 * route: an engine picture is shared or read back through `foreign`, a platform surface goes
 * through `wrapped`, and pixels in memory go through `upload`, which is also the fallback for a
 * surface that cannot be wrapped. Pictures that were not shared then pass `colour`, and `current_`
 * holds the outcome. Targets and uniform buffers are reused between turns, so a view handed out
 * earlier shows whatever was last written to its target. `ForeignRead` is the state shared with a
 * second thread, and its fields are touched under its lock.
 */
#include "video/import.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

#include "ovanti-base/thread_name.hpp"
#include "video-in/color.hpp"
#include "video/frame.hpp"

namespace zelmor_video::import {

std::optional<Target> import_as(const gpu::Gpu& gpu, const Surface& surface, Format format,
                                std::uint32_t width, std::uint32_t height) {
  if (!surface.wrap) return std::nullopt;
  return surface.wrap(gpu, format, width, height);
}

std::shared_ptr<Target> wrapped(const gpu::Gpu& gpu, Wrappers& cache, std::size_t limit,
                                const Surface& surface, SurfaceKey key, Format format, bool moved,
                                bool* made) {
  if (made) *made = false;
  auto it = std::ranges::find(cache, key, &Wrapped::key);
  if (it != cache.end()) {
    // Taken out before the rotate, after which `it` stands for another entry.
    std::shared_ptr<Target> target = it->target;
    // The entry goes to the back and the others keep their order: a hit on a in [a, b, c] leaves
    // [b, c, a], so the front stays the next to fall out.
    if (moved) std::rotate(it, it + 1, cache.end());
    return target;
  }
  std::optional<Target> wrap = import_as(gpu, surface, format, key.width, key.height);
  // A refusal is not cached, so the same surface is tried again at its next frame.
  if (!wrap) return nullptr;
  if (cache.size() >= limit) cache.erase(cache.begin());
  cache.push_back({key, std::make_shared<Target>(std::move(*wrap))});
  if (made) *made = true;
  return cache.back().target;
}

}  // namespace zelmor_video::import

namespace zelmor_video::import {

namespace ring = zelmor_video_in::ring;
namespace in_color = zelmor_video_in::color;
using gpu::device::Encoder;

namespace {
void bump(std::atomic<std::uint64_t>& counter) {
  counter.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// The read-back of another device's engine pictures, off the render
// thread: the render thread only tries the lock, asks for one picture at a
// time and takes the bytes on a later turn.
struct ForeignRead {
  // Held for short moments and never across a read, so that the render thread's attempt to lock it
  // seldom fails.
  std::mutex lock;
  std::condition_variable wake;
  std::optional<GpuImage> asked;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Asked or being read.
  bool busy = false;
  // The last read's answer, until the render thread takes it.
  std::optional<std::optional<std::vector<std::uint8_t>>> answer;
  std::uint32_t answer_width = 0;
  std::uint32_t answer_height = 0;
  bool stop = false;

  // The thread's body. It holds its own reference to the state, so a read may end after the
  // `Source` is gone.
  static void run(const std::shared_ptr<ForeignRead>& self) {
    std::unique_lock held(self->lock);
    for (;;) {
      self->wake.wait(held, [&] { return self->stop || self->asked; });
      if (self->stop) return;
      // Emptying `asked` also makes the wait condition false again; otherwise the same picture
      // would be read over and over.
      std::optional<GpuImage> image = std::exchange(self->asked, std::nullopt);
      const std::uint32_t w = self->width, h = self->height;
      held.unlock();
      std::optional<std::vector<std::uint8_t>> bytes = image->thumbnail(w, h);
      // The picture is released as soon as its bytes are out, not when the next request arrives.
      image.reset();
      held.lock();
      self->answer = std::move(bytes);
      self->answer_width = w;
      self->answer_height = h;
      // Cleared under the same lock as the answer is stored, so the render thread sees both or
      // neither.
      self->busy = false;
    }
  }
};

Source::Source(Source&&) noexcept = default;
Source& Source::operator=(Source&&) noexcept = default;

Source::~Source() {
  if (!foreign_) return;
  // The reader may be inside a read of up to 5 s: it is told to stop and
  // left to end on its own.
  {
    // Set under the lock, so the reader cannot test the condition, miss the flag and then sleep
    // through the wake-up.
    std::lock_guard held(foreign_->lock);
    foreign_->stop = true;
  }
  foreign_->wake.notify_all();
}

// Nothing when no answer is ready this turn; a picture with a null view when a read ended without
// bytes; otherwise the read picture, which is an earlier frame than `frame`.
std::optional<Picture> Source::foreign(const gpu::Gpu& gpu, Encoder& encoder, const ring::VideoFrame& frame,
                                       const GpuImage& image) {
  if (!foreign_) {
    foreign_ = std::make_shared<ForeignRead>();
    ovanti_base::threads::spawn("zelmor video read", [f = foreign_] { ForeignRead::run(f); }).detach();
  }
  // The outer optional says whether a read has ended, the inner one whether it gave bytes.
  std::optional<std::optional<std::vector<std::uint8_t>>> answer;
  std::uint32_t w = 0, h = 0;
  {
    std::unique_lock held(foreign_->lock, std::try_to_lock);
    if (!held) return std::nullopt;
    if (foreign_->answer) {
      // One turn can take an answer and ask for the next: once A is read, the turn that collects A
      // also requests the frame it was called with. Frames that come while the reader is busy are
      // skipped.
      answer = std::exchange(foreign_->answer, std::nullopt);
      w = foreign_->answer_width;
      h = foreign_->answer_height;
    }
    if (!foreign_->busy) {
      foreign_->asked = image;
      foreign_->width = frame.width;
      foreign_->height = frame.height;
      foreign_->busy = true;
      foreign_->wake.notify_one();
    }
  }
  if (!answer) return std::nullopt;
  gpu::ViewRef view;
  if (*answer)
    view = upload(gpu, encoder, ring::Layout::rgba, frame.color, w, h, std::size_t{w} * 4, **answer);
  // A read that gave nothing leaves the source without a picture.
  return Picture{std::move(view), w, h};
}

bool Source::ingest(const gpu::Gpu& gpu, Encoder& encoder, const ring::VideoFrame& frame) {
  std::optional<Picture> picture;
  if (const auto* held = std::get_if<ring::Gpu>(&frame.image)) {
    const GpuImage& image = held->image;
    if (const frame::GpuFrame* own = frame::engine_picture(image)) {
      // The view can be sampled directly when both pictures live on one device. This path skips
      // the colour step.
      if (own->gpu->id == gpu->id) {
        bump(gpu->counts.shared);
        current_ = Picture{own->target.view, own->target.width, own->target.height};
        return true;
      }
      if (frame.width == 0 || frame.height == 0) {
        current_.reset();
        return false;
      }
      std::optional<Picture> read = foreign(gpu, encoder, frame, image);
      // No answer yet is not a failure: the previous picture stays, and the result says whether
      // there is one.
      if (!read) return current_.has_value();
      if (!read->view) {
        current_.reset();
        return false;
      }
      current_ = colour(gpu, encoder, *read, frame.color, false);
      return true;
    }
    if (frame.width == 0 || frame.height == 0) {
      current_.reset();
      return false;
    }
    const Surface* surface = surface_of(image.native());
    // These two layouts map onto a four-byte texture format; others take the read-back below.
    const bool wrappable = held->layout == ring::Layout::bgra || held->layout == ring::Layout::rgba;
    if (surface && wrappable) {
      const Format format = held->layout == ring::Layout::bgra ? Format::Bgra8Unorm : Format::Rgba8Unorm;
      bool made = false;
      auto target = wrapped(gpu, imports_, kImports, *surface, {surface->id, frame.width, frame.height},
                            format, true, &made);
      if (target) {
        bump(made ? gpu->counts.imports : gpu->counts.reused);
        picture = Picture{target->view, frame.width, frame.height};
      }
    }
    if (!picture) {
      // The thumbnail's bytes are taken as tightly packed RGBA, whatever layout the surface itself
      // has.
      if (auto bytes = image.thumbnail(frame.width, frame.height)) {
        if (auto view = upload(gpu, encoder, ring::Layout::rgba, frame.color, frame.width, frame.height,
                               std::size_t{frame.width} * 4, *bytes))
          picture = Picture{std::move(view), frame.width, frame.height};
      }
    }
  } else {
    const auto& memory = std::get<ring::Memory>(frame.image);
    if (frame.width > 0 && frame.height > 0 && memory.bytes) {
      if (auto view = upload(gpu, encoder, memory.layout, frame.color, frame.width, frame.height,
                             memory.stride, *memory.bytes))
        picture = Picture{std::move(view), frame.width, frame.height};
    }
    // The UYVY pass has already turned the picture into RGB, so `colour` is told not to undo the
    // limited range a second time.
    if (picture && memory.layout == ring::Layout::uyvy) {
      current_ = colour(gpu, encoder, *picture, frame.color, true);
      return true;
    }
  }
  if (!picture) {
    current_.reset();
    return false;
  }
  current_ = colour(gpu, encoder, *picture, frame.color, false);
  return true;
}

gpu::ViewRef Source::upload(const gpu::Gpu& gpu, Encoder& encoder, ring::Layout layout, std::uint32_t color,
                            std::uint32_t width, std::uint32_t height, std::size_t stride,
                            std::span<const std::uint8_t> bytes) {
  if (width == 0 || height == 0) return nullptr;
  const bool uyvy = layout == ring::Layout::uyvy;
  // One texel carries two UYVY pixels, and an odd width rounds up: 5 pixels need 5 - 2 = 3 texels.
  const std::uint32_t texels = uyvy ? width - width / 2 : width;
  const std::uint64_t row = std::uint64_t{texels} * 4;
  if (stride < row || stride > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  // The last row may lack its padding: 4×3 RGBA at stride 20 needs 16 + 20 × 2 = 56 bytes, not 60.
  // The zero check above keeps `height - 1` from wrapping.
  if (bytes.size() < row + std::uint64_t{stride} * (height - 1)) return nullptr;

  const Format format = layout == ring::Layout::bgra ? Format::Bgra8Unorm : Format::Rgba8Unorm;
  if (!upload_ || upload_->texture->format != format || upload_->width != texels || upload_->height != height)
    upload_ = gpu.target(texels, height, format, false);
  if (stride % 4 == 0) {
    gpu->device->write_texture(upload_->texture, bytes, static_cast<std::uint32_t>(stride));
  } else {
    // A device takes rows only whole texels apart.
    repacked_.resize(row * height);
    // Copies `row` bytes and not `stride`, which for the last row could run past the end of the
    // span.
    for (std::uint32_t y = 0; y < height; ++y)
      std::memcpy(repacked_.data() + y * row, bytes.data() + std::size_t{y} * stride, row);
    gpu->device->write_texture(upload_->texture, repacked_, static_cast<std::uint32_t>(row));
  }
  bump(gpu->counts.uploads);
  if (!uyvy) return upload_->view;

  if (!rgb_ || rgb_->width != width || rgb_->height != height)
    rgb_ = gpu.target(width, height, Format::Rgba8Unorm, true);
  const color::Yuv yuv = color::yuv_for(color);
  // The uniform buffer is made once, and its second half remembers what was written, so unchanged
  // colours cost no write.
  if (!yuv_) {
    yuv_.emplace(gpu->device->buffer("zelmor-video colour", 16, gpu::device::UNIFORM | gpu::device::COPY_DST),
                 yuv);
    gpu->device->write_buffer(yuv_->first, 0, yuv.bytes());
  } else if (yuv_->second != yuv) {
    yuv_->second = yuv;
    gpu->device->write_buffer(yuv_->first, 0, yuv.bytes());
  }
  auto binds = yuv_binds_.get_with(gpu, upload_->view, {}, 0, nullptr, yuv_->first);
  gpu.pass_timed(encoder, gpu->uyvy, binds, rgb_->view);
  return rgb_->view;
}

Picture Source::colour(const gpu::Gpu& gpu, Encoder& encoder, Picture picture, std::uint32_t color,
                       bool through_uyvy) {
  const auto primaries = static_cast<std::uint32_t>(in_color::primaries(color));
  // Limited range still has to be expanded here for YUV-described pictures that did not come
  // through the UYVY pass.
  const bool limited = in_color::yuv(color) && !through_uyvy;
  const bool linear = in_color::transfer(color) == in_color::Transfer::linear;
  // With nothing to convert, the picture goes back with its own view and no pass is recorded.
  if (primaries == 0 && !limited && !linear) return picture;

  if (!converted_ || converted_->width != picture.width || converted_->height != picture.height)
    converted_ = gpu.target(picture.width, picture.height, Format::Rgba8Unorm, true);
  const auto bytes = color::Conversion{color::primaries_matrix(primaries), linear, limited}.bytes();
  if (!color_) {
    color_.emplace(
        gpu->device->buffer("zelmor-video colour", 48, gpu::device::UNIFORM | gpu::device::COPY_DST), bytes);
    gpu->device->write_buffer(color_->first, 0, bytes);
  } else if (color_->second != bytes) {
    color_->second = bytes;
    gpu->device->write_buffer(color_->first, 0, bytes);
  }
  auto binds = color_binds_.get_with(gpu, picture.view, {}, 0, nullptr, color_->first);
  gpu.pass_timed(encoder, gpu->primaries, binds, converted_->view);
  bump(gpu->counts.converted);
  return Picture{converted_->view, picture.width, picture.height};
}

}  // namespace zelmor_video::import
