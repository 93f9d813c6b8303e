// A handle on a platform image (a GPU-shareable pixel buffer) that a frame
// can carry in place of bytes in memory. The platform layer fills the table
// of operations; copies retain the image and every copy's end releases it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zelmor_video_in::gpu_image {

// A small RGBA copy of an image, rows top to bottom.
struct Thumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The operations, in this order, each given the image's data handle.
struct Ops {
  void (*retain)(void* data);
  void (*release)(void* data);
  void* (*native)(void* data);
  std::optional<Thumbnail> (*thumbnail)(void* data, std::uint32_t max_width, std::uint32_t max_height);
};

class GpuImage {
 public:
  // Takes over one reference the caller holds on `data`.
  GpuImage(const Ops* ops, void* data) : ops_(ops), data_(data) {}
  GpuImage(const GpuImage& o) : ops_(o.ops_), data_(o.data_) {
    if (ops_) ops_->retain(data_);
  }
  GpuImage(GpuImage&& o) noexcept : ops_(o.ops_), data_(o.data_) { o.ops_ = nullptr; }
  GpuImage& operator=(GpuImage o) noexcept {
    std::swap(ops_, o.ops_);
    std::swap(data_, o.data_);
    return *this;
  }
  ~GpuImage() {
    if (ops_) ops_->release(data_);
  }

  void* native() const { return ops_ ? ops_->native(data_) : nullptr; }
  std::optional<Thumbnail> thumbnail(std::uint32_t max_width, std::uint32_t max_height) const {
    return ops_ ? ops_->thumbnail(data_, max_width, max_height) : std::nullopt;
  }
  void* data() const { return data_; }

 private:
  const Ops* ops_;
  void* data_;
};

}  // namespace zelmor_video_in::gpu_image
