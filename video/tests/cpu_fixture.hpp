// A `Gpu` on the CPU reference device, with the control a test drives it by.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "video/gpu.hpp"

namespace zelmor_video::test_support {

namespace device = ovanti_platform::gpu;

struct OnCpu {
  std::shared_ptr<device::CpuControl> control = std::make_shared<device::CpuControl>();
  gpu::Gpu gpu = make(control);

  static gpu::Gpu make(const std::shared_ptr<device::CpuControl>& control, device::CpuOptions options = {}) {
    gpu::own_on_cpu(*control);
    auto made = gpu::Gpu::make(*device::cpu_instance(control, options));
    if (!made) ADD_FAILURE() << made.error();
    return *made;
  }

  // A picture of width × height RGBA texels, written row by row.
  gpu::Target picture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                      device::Format format = device::Format::Rgba8Unorm) const {
    auto target = gpu.target(width, height, format, false);
    gpu->device->write_texture(target.texture, rgba, width * device::texel_bytes(format));
    return target;
  }

  gpu::BufferRef floats(const std::vector<float>& values) const {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    auto buffer =
        gpu->device->buffer("test params", std::max<std::size_t>(bytes.size(), 16), device::UNIFORM);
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
};

}  // namespace zelmor_video::test_support
