// A picture held on the GPU or by the platform, as a frame carries it: an
// opaque handle and a table of four operations. A `GpuImage` holds one
// reference; copying it retains, dropping it releases once.
//
// A platform image held through its table of operations.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zelmor_video_in::gpu_image {

// The image's native GPU handle: kind 1 a texture of the GPU layer, kind 5
// none.
struct Native {
  std::uint32_t kind = 5;
  const void* handle = nullptr;
  bool operator==(const Native&) const = default;
};

struct Ops {
  void (*retain)(void* data);
  void (*release)(void* data);
  Native (*native)(void* data);
  // RGBA bytes of the image scaled to width × height, or none.
  std::optional<std::vector<std::uint8_t>> (*thumbnail)(void* data, std::uint32_t width,
                                                        std::uint32_t height);
};

class GpuImage {
 public:
  // Takes one reference of `data` over.
  GpuImage(const Ops* ops, void* data) : ops_(ops), data_(data) {}
  GpuImage(const GpuImage& other) : ops_(other.ops_), data_(other.data_) { ops_->retain(data_); }
  GpuImage(GpuImage&& other) noexcept : ops_(other.ops_), data_(std::exchange(other.data_, nullptr)) {}
  GpuImage& operator=(GpuImage other) noexcept {
    std::swap(ops_, other.ops_);
    std::swap(data_, other.data_);
    return *this;
  }
  ~GpuImage() {
    if (data_) ops_->release(data_);
  }

  Native native() const { return ops_->native(data_); }
  std::optional<std::vector<std::uint8_t>> thumbnail(std::uint32_t width, std::uint32_t height) const {
    return ops_->thumbnail(data_, width, height);
  }
  const Ops* ops() const { return ops_; }
  void* data() const { return data_; }

 private:
  const Ops* ops_;
  void* data_;
};

}  // namespace zelmor_video_in::gpu_image
