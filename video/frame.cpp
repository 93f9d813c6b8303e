/*
 * Puts a GpuFrame in a reference-counted Held on the heap, which the functions in VTABLE reach
 * again through a void pointer. The address of VTABLE doubles as the mark of an image made here:
 * engine_picture compares it before casting, and a mismatch gives null.
 */
#include "video/frame.hpp"

namespace zelmor_video::frame {

namespace {

struct Held {
  std::atomic<std::uint32_t> refs{1};
  GpuFrame frame;
};

void retain(void* data) {
  static_cast<Held*>(data)->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(void* data) {
  auto* held = static_cast<Held*>(data);
  // fetch_sub returns the count before the subtraction, so 1 means the last reference has just
  // gone. Acquire-release ordering makes the other holders' earlier writes visible to the delete.
  if (held->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete held;
}

Native native(void* data) {
  return static_cast<Held*>(data)->frame.native;
}

std::optional<std::vector<std::uint8_t>> thumbnail(void* data, std::uint32_t width, std::uint32_t height) {
  const auto& frame = static_cast<Held*>(data)->frame;
  return frame.gpu.read(frame.target.view, width, height);
}

}  // namespace

const zelmor_video_in::gpu_image::Ops VTABLE{retain, release, native, thumbnail};

GpuFrame GpuFrame::make(gpu::Gpu gpu, gpu::Target target) {
  Native native;
  if (const void* handle = gpu->device->native(*target.texture)) native = {1, handle};
  return {std::move(gpu), native, std::move(target)};
}

GpuImage image(GpuFrame frame) {
  return GpuImage(&VTABLE, new Held{{1}, std::move(frame)});
}

const GpuFrame* engine_picture(const GpuImage& image) {
  if (image.ops() != &VTABLE) return nullptr;
  return &static_cast<const Held*>(image.data())->frame;
}

}  // namespace zelmor_video::frame
