// One fixture, two devices: a `Gpu` on the CPU reference device or on
// Vulkan (lavapipe, with the validation layer where it is installed). On
// Vulkan a test is skipped, with the reason, where no driver loads, and
// fails on any message the driver or the validation layer says.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/gpu/lavapipe.hpp"
#include "platform/gpu/vulkan.hpp"
#include "video/gpu.hpp"

namespace zelmor_video::test_support {

namespace device = ovanti_platform::gpu;

enum class Kind { Cpu, Vulkan };

inline std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::Cpu ? "Cpu" : "Vulkan";
}

// What the Vulkan driver and the validation layer said outside any error
// scope, process-wide.
struct Said {
  std::mutex lock;
  std::vector<std::string> words;
  static Said& get() {
    static Said said;
    return said;
  }
  std::size_t count() {
    std::lock_guard held(lock);
    return words.size();
  }
};

// The one Vulkan instance of a test process: lavapipe, validated where the
// layer is installed; or why there is none.
inline std::expected<std::shared_ptr<device::Instance>, std::string>& vulkan() {
  static std::expected<std::shared_ptr<device::Instance>, std::string> made =
      []() -> std::expected<std::shared_ptr<device::Instance>, std::string> {
    if (auto missing = device::use_lavapipe()) return std::unexpected(*missing);
    auto instance = device::vulkan_instance({.validation = true, .said = [](std::string_view words) {
                                               auto& said = Said::get();
                                               std::lock_guard held(said.lock);
                                               said.words.emplace_back(words);
                                             }});
    if (auto adapter = instance->adapter(); !adapter)
      return std::unexpected("no Vulkan driver loads: " + adapter.error());
    return instance;
  }();
  return made;
}

inline float half_to_float(std::uint16_t half) {
  std::uint32_t sign = (half & 0x8000U) << 16, exponent = (half >> 10) & 0x1FU, mantissa = half & 0x3FFU;
  if (exponent == 0) return (sign ? -1.0F : 1.0F) * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000U | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// Every texel of a target as four floats, read through the device as it
// stores them.
inline std::vector<std::array<float, 4>> read_texels(const gpu::Gpu& gpu, const gpu::Target& target) {
  auto& dev = *gpu->device;
  std::uint32_t size = device::texel_bytes(target.texture->format);
  std::uint32_t pitch = (target.width * size + 255) / 256 * 256;
  auto buffer =
      dev.buffer("test read", std::uint64_t{pitch} * target.height, device::MAP_READ | device::COPY_DST);
  auto encoder = dev.encoder("");
  encoder->copy_to_buffer(target.texture, target.width, target.height, buffer, 0, pitch);
  auto submission = dev.submit(encoder->finish());
  bool ok = false;
  dev.map_read(buffer, 0, buffer->size, [&](bool good) { ok = good; });
  // The software device shares the machine's cores with the rest of a
  // parallel test run: a read behind its draws can take seconds there.
  EXPECT_TRUE(dev.poll(submission, std::chrono::seconds(30)));
  EXPECT_TRUE(ok);
  std::vector<std::array<float, 4>> out;
  auto bytes = dev.mapped(buffer);
  if (bytes.size() < buffer->size) return out;
  for (std::uint32_t y = 0; y < target.height; ++y)
    for (std::uint32_t x = 0; x < target.width; ++x) {
      const std::uint8_t* in = bytes.data() + std::size_t{y} * pitch + std::size_t{x} * size;
      auto half = [&](int i) {
        std::uint16_t h = 0;
        std::memcpy(&h, in + 2 * i, 2);
        return half_to_float(h);
      };
      switch (target.texture->format) {
        case device::Format::Rgba8Unorm:
          out.push_back({in[0] / 255.0F, in[1] / 255.0F, in[2] / 255.0F, in[3] / 255.0F});
          break;
        case device::Format::Bgra8Unorm:
          out.push_back({in[2] / 255.0F, in[1] / 255.0F, in[0] / 255.0F, in[3] / 255.0F});
          break;
        case device::Format::Rgba16Float:
          out.push_back({half(0), half(1), half(2), half(3)});
          break;
        case device::Format::R16Float:
          out.push_back({half(0), 0, 0, 1});
          break;
      }
    }
  dev.unmap(buffer);
  return out;
}

class OnDevice : public ::testing::TestWithParam<Kind> {
 public:
  std::shared_ptr<device::CpuControl> control = std::make_shared<device::CpuControl>();
  gpu::Gpu gpu = gpu::Gpu::make(*device::cpu_instance(control)).value();

  void SetUp() override {
    if (GetParam() == Kind::Cpu) {
      gpu::own_on_cpu(*control);
      gpu = made(*device::cpu_instance(control));
      return;
    }
    auto& instance = vulkan();
    if (!instance) GTEST_SKIP() << instance.error();
    said_before_ = Said::get().count();
    gpu = made(**instance);
  }

  void TearDown() override {
    if (GetParam() != Kind::Vulkan || !vulkan()) return;
    auto& said = Said::get();
    std::lock_guard held(said.lock);
    for (std::size_t i = said_before_; i < said.words.size(); ++i)
      ADD_FAILURE() << "the GPU said: " << said.words[i];
    said.words.resize(said_before_);
  }

  // Another `Gpu` on the same kind of device.
  gpu::Gpu another() {
    if (GetParam() == Kind::Cpu) {
      auto other = std::make_shared<device::CpuControl>();
      gpu::own_on_cpu(*other);
      return made(*device::cpu_instance(other));
    }
    return made(**vulkan());
  }

  // A picture of width × height texels in the format, written row by row.
  gpu::Target picture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& texels,
                      device::Format format = device::Format::Rgba8Unorm) const {
    auto target = gpu.target(width, height, format, false);
    gpu->device->write_texture(target.texture, texels, width * device::texel_bytes(format));
    return target;
  }

  gpu::BufferRef floats(const std::vector<float>& values) const {
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(values.size() * 4, 16), 0);
    std::memcpy(bytes.data(), values.data(), values.size() * 4);
    auto buffer = gpu->device->buffer("test params", bytes.size(), device::UNIFORM | device::COPY_DST);
    gpu->device->write_buffer(buffer, 0, bytes);
    return buffer;
  }

  // One pass of `pipeline` into a new target of the given size.
  gpu::Target run(const gpu::PipelineRef& pipeline, const gpu::BindGroupRef& binds, std::uint32_t width,
                  std::uint32_t height, device::Format format = device::Format::Rgba8Unorm) const {
    auto target = gpu.target(width, height, format, true);
    auto encoder = gpu->device->encoder("");
    gpu.pass_timed(*encoder, pipeline, binds, target.view);
    gpu->device->submit(encoder->finish());
    return target;
  }

  std::vector<std::array<float, 4>> texels(const gpu::Target& target) const {
    return read_texels(gpu, target);
  }

  std::array<float, 4> texel(const gpu::Target& target, std::uint32_t x, std::uint32_t y) const {
    auto all = texels(target);
    std::size_t at = std::size_t{y} * target.width + x;
    return at < all.size() ? all[at] : std::array<float, 4>{-1, -1, -1, -1};
  }

 private:
  static gpu::Gpu made(device::Instance& instance) {
    auto made = gpu::Gpu::make(instance);
    if (!made) ADD_FAILURE() << made.error();
    return made.value();
  }
  std::size_t said_before_ = 0;
};

// The instantiation of a suite on both devices.
#define ZELMOR_ON_BOTH_DEVICES(suite)                                                     \
  INSTANTIATE_TEST_SUITE_P(, suite,                                                       \
                           ::testing::Values(::zelmor_video::test_support::Kind::Cpu,     \
                                             ::zelmor_video::test_support::Kind::Vulkan), \
                           ::zelmor_video::test_support::kind_name)

}  // namespace zelmor_video::test_support
