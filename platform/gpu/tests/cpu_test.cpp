#include <gtest/gtest.h>

#include "platform/gpu/cpu.hpp"

namespace gpu = ovanti_platform::gpu;

namespace {

std::shared_ptr<gpu::Device> cpu_device(const std::shared_ptr<gpu::CpuControl>& control) {
  auto adapter = gpu::cpu_instance(control)->adapter();
  return *(*adapter)->device("test", true);
}

TEST(CpuDevice, TexturesStartAtZeroAndCopyOutAtTheirPitchInTheirByteOrder) {
  auto control = std::make_shared<gpu::CpuControl>();
  auto device = cpu_device(control);
  auto fresh = device->texture("fresh", 2, 1, gpu::Format::Rgba8Unorm, gpu::TEXTURE_BINDING);
  EXPECT_EQ(gpu::cpu_texel(*fresh, 1, 0), (std::array<float, 4>{0, 0, 0, 0}));

  auto bgra = device->texture("bgra", 2, 2, gpu::Format::Bgra8Unorm, gpu::COPY_SRC | gpu::COPY_DST);
  std::vector<std::uint8_t> rows(2 * 8);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i + 1);
  device->write_texture(bgra, rows, 8);
  auto buffer = device->buffer("out", 2 * 256, gpu::MAP_READ | gpu::COPY_DST);
  auto encoder = device->encoder("");
  encoder->copy_to_buffer(bgra, 2, 2, buffer, 0, 256);
  device->submit(encoder->finish());
  bool answered = false;
  device->map_read(buffer, 0, 512, [&](bool ok) { answered = ok; });
  ASSERT_TRUE(answered);
  auto bytes = device->mapped(buffer);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            std::vector<std::uint8_t>(rows.begin(), rows.begin() + 8));
  EXPECT_EQ(bytes[256], 9);
  EXPECT_EQ(bytes[8], 0);  // the pitch's padding is left alone
  device->unmap(buffer);
}

TEST(CpuDevice, MapsAndPollsAnswerAsTheTestAsks) {
  auto control = std::make_shared<gpu::CpuControl>();
  auto device = cpu_device(control);
  auto buffer = device->buffer("b", 16, gpu::MAP_READ);
  std::optional<bool> answer;
  control->maps = gpu::MapMode::Fail;
  device->map_read(buffer, 0, 16, [&](bool ok) { answer = ok; });
  EXPECT_EQ(answer, false);
  answer.reset();
  control->maps = gpu::MapMode::Never;
  device->map_read(buffer, 0, 16, [&](bool ok) { answer = ok; });
  EXPECT_FALSE(answer.has_value());
  EXPECT_TRUE(device->poll(std::nullopt, std::chrono::seconds(0)));
  control->polls_fail = true;
  EXPECT_FALSE(device->poll(std::nullopt, std::chrono::seconds(0)));
}

TEST(CpuDevice, ARefusedPipelineIsReportedInTheOpenScopeOnly) {
  auto control = std::make_shared<gpu::CpuControl>();
  control->refused.push_back({{1, 2, 3}, "bad module"});
  auto device = cpu_device(control);
  auto layout = device->pipeline_layout("l", device->bind_group_layout("l"));
  auto vertex = device->shader_module("v", std::vector<std::uint32_t>{9});
  auto bad = device->shader_module("f", std::vector<std::uint32_t>{1, 2, 3});
  auto good = device->shader_module("g", std::vector<std::uint32_t>{4});
  device->push_error_scope();
  device->render_pipeline({"p", layout, vertex, bad, "main", gpu::Format::Rgba8Unorm});
  device->push_error_scope();
  device->render_pipeline({"q", layout, vertex, good, "main", gpu::Format::Rgba8Unorm});
  EXPECT_EQ(device->pop_error_scope(), std::nullopt);
  EXPECT_EQ(device->pop_error_scope(), "bad module");
}

TEST(CpuDevice, HalfFloatTexturesKeepTheirValues) {
  auto control = std::make_shared<gpu::CpuControl>();
  auto device = cpu_device(control);
  auto t = device->texture("h", 1, 1, gpu::Format::R16Float, gpu::COPY_DST | gpu::COPY_SRC);
  std::vector<std::uint8_t> half{0x00, 0x3C};  // 1.0
  device->write_texture(t, half, 256);
  EXPECT_EQ(gpu::cpu_texel(*t, 0, 0)[0], 1.0F);
  auto buffer = device->buffer("b", 256, gpu::MAP_READ | gpu::COPY_DST);
  auto encoder = device->encoder("");
  encoder->copy_to_buffer(t, 1, 1, buffer, 0, 256);
  device->submit(encoder->finish());
  device->map_read(buffer, 0, 2, [](bool) {});
  auto bytes = device->mapped(buffer);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), half);
}

}  // namespace
