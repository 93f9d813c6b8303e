#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"

namespace {

using namespace zelmor_video;
using test_support::OnCpu;
using test_support::OnDevice;
namespace device = ovanti_platform::gpu;
using device::Format;

TEST(GpuDeath, TheFirstTwoGpusOfAProcessHaveIds1And2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so that no other test has taken an id first.
  EXPECT_EXIT(
      {
        auto control = std::make_shared<device::CpuControl>();
        auto a = OnCpu::make(control);
        auto b = OnCpu::make(control);
        std::exit(a->id.value == 1 && b->id.value == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Gpu, NoAdapterOrARefusedOwnPassIsSaidInWords) {
  auto control = std::make_shared<device::CpuControl>();
  auto none =
      gpu::Gpu::make(*device::cpu_instance(control, {.no_adapter = "none offered", .timestamps = false}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no GPU adapter: none offered");

  OnCpu cpu;
  auto refusing = std::make_shared<device::CpuControl>();
  gpu::own_on_cpu(*refusing);
  refusing->refused.push_back({refusing->builtins.at(1).first, "too many bindings"});
  auto made = gpu::Gpu::make(*device::cpu_instance(refusing));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the engine's own pass: the GPU refused it: too many bindings");
}

using Devices = OnDevice;
ZELMOR_ON_BOTH_DEVICES(Devices);

TEST_P(Devices, BlackIsOpaqueBlankIsTransparentAndNothingIsCountedYet) {
  EXPECT_EQ(texel(gpu->black, 0, 0), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(texel(gpu->blank, 0, 0), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(gpu->counts.get(), gpu::Counts::Values{});
  EXPECT_TRUE(gpu->device->timestamps());
}

TEST(Gpu, AdapterTextDefaultsAndTheTimestampFeature) {
  OnCpu cpu;
  EXPECT_EQ(cpu.gpu->adapter, "cpu (reference)");

  auto control = std::make_shared<device::CpuControl>();
  auto plain = OnCpu::make(control, {.no_adapter = std::nullopt, .timestamps = false});
  EXPECT_FALSE(plain->device->timestamps());
  EXPECT_FALSE(gpu::wanted_features({"cpu", "reference", false}));
}

TEST_P(Devices, ATargetOfWidth0Is1Wide) {
  auto target = gpu.target(0, 5, Format::Rgba8Unorm, true);
  EXPECT_EQ(target.texture->width, 1u);
  EXPECT_EQ(target.texture->height, 5u);
  EXPECT_EQ(target.width, 1u);
  EXPECT_EQ(gpu->counts.get().targets, 1u);
  gpu.target(4, 4, Format::Rgba8Unorm, false);
  EXPECT_EQ(gpu->counts.get().targets, 1u);
}

TEST_P(Devices, ExtrasPastTheCountOrAbsentBindBlank) {
  OnDevice& dev = *this;
  auto first = dev.gpu.target(2, 2, Format::Rgba8Unorm, false);
  auto a = dev.gpu.target(2, 2, Format::Rgba8Unorm, false);
  auto other = dev.gpu.target(2, 2, Format::Rgba8Unorm, false);
  std::vector<gpu::ViewRef> extras{a.view, nullptr, other.view};
  auto group = dev.gpu.bind_with(first.view, extras, 2);
  const auto& d = group->desc;
  EXPECT_EQ(d.image, first.view);
  EXPECT_EQ(d.globals, dev.gpu->globals);
  EXPECT_EQ(d.params, dev.gpu->params);
  EXPECT_EQ(d.sampler, dev.gpu->sampler);
  EXPECT_EQ(d.extras[0], a.view);
  for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(d.extras[i], dev.gpu->blank.view) << "binding " << 4 + i;
  auto params = dev.floats({1});
  EXPECT_EQ(dev.gpu.bind_with(first.view, {}, 0, nullptr, params)->desc.params, params);
}

TEST_P(Devices, The33rdBindsKeyEvictsTheFirstAndAListedKeyMakesNothing) {
  OnDevice& dev = *this;
  gpu::Binds binds;
  std::vector<gpu::Target> pictures;
  for (int i = 0; i < 33; ++i) pictures.push_back(dev.gpu.target(1, 1, Format::Rgba8Unorm, false));
  auto first = binds.get_with(dev.gpu, pictures[0].view, {}, 0);
  auto second = binds.get_with(dev.gpu, pictures[1].view, {}, 0);
  for (int i = 2; i < 33; ++i) binds.get_with(dev.gpu, pictures[static_cast<std::size_t>(i)].view, {}, 0);
  EXPECT_EQ(binds.size(), 32u);
  EXPECT_EQ(binds.get_with(dev.gpu, pictures[1].view, {}, 0), second);
  EXPECT_NE(binds.get_with(dev.gpu, pictures[0].view, {}, 0), first);
  EXPECT_EQ(binds.size(), 32u);

  // Extras are part of the key by identity; a view past the count is not.
  std::vector<gpu::ViewRef> with_a{pictures[5].view};
  auto keyed = binds.get_with(dev.gpu, pictures[2].view, with_a, 1);
  EXPECT_EQ(binds.get_with(dev.gpu, pictures[2].view, with_a, 1), keyed);
  EXPECT_NE(binds.get_with(dev.gpu, pictures[2].view, with_a, 0), keyed);
}

TEST_P(Devices, AUyvyTexelGivesBlackThenWhite) {
  OnDevice& dev = *this;
  auto source = dev.picture(1, 1, {128, 16, 128, 235});
  // BT.709 coefficients.
  auto binds =
      dev.gpu.bind_with(source.view, {}, 0, nullptr, dev.floats({1.5748F, 0.1873F, 0.4681F, 1.8556F}));
  auto out = dev.run(dev.gpu->uyvy, binds, 2, 1);
  EXPECT_EQ(dev.texel(out, 0, 0), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(dev.texel(out, 1, 0), (std::array<float, 4>{1, 1, 1, 1}));
}

float srgb(float c) {
  return c <= 0.0031308F ? 12.92F * c : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
}

TEST_P(Devices, PrimariesWithTheIdentityEncodeALinearPictureAndKeepAlpha) {
  OnDevice& dev = *this;
  // Half floats: 0.25, 1.5 (clamped to 1), 0, alpha 0.5; then a limited-range texel.
  std::vector<std::uint8_t> texels{0x00, 0x34, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x38};
  auto source = dev.picture(1, 1, texels, Format::Rgba16Float);
  auto identity = std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1};
  auto linear = identity;
  linear.insert(linear.end(), {1, 0});
  auto out =
      dev.run(dev.gpu->primaries, dev.gpu.bind_with(source.view, {}, 0, nullptr, dev.floats(linear)), 1, 1);
  auto c = dev.texel(out, 0, 0);
  EXPECT_NEAR(c[0], srgb(0.25F), 0.5 / 255);
  EXPECT_EQ(c[1], 1.0F);
  EXPECT_EQ(c[2], 0.0F);
  EXPECT_NEAR(c[3], 0.5F, 1.0 / 255);  // 127.5 rounds to 128

  // Video range with the sRGB curve decoded and encoded again: 235 is white, 16 black.
  auto video = identity;
  video.insert(video.end(), {0, 1});
  auto limited = dev.picture(1, 1, {235, 16, 235, 255});
  auto back =
      dev.run(dev.gpu->primaries, dev.gpu.bind_with(limited.view, {}, 0, nullptr, dev.floats(video)), 1, 1);
  EXPECT_EQ(dev.texel(back, 0, 0), (std::array<float, 4>{1, 0, 1, 1}));
}

TEST_P(Devices, CrossfadeMixesItsTwoImages) {
  OnDevice& dev = *this;
  auto a = dev.picture(1, 1, {0, 0, 0, 255});
  auto b = dev.picture(1, 1, {255, 255, 255, 255});
  // a is the header's first image, b the first extra.
  std::vector<gpu::ViewRef> extras{b.view};
  auto out =
      dev.run(dev.gpu->crossfade, dev.gpu.bind_with(a.view, extras, 1, nullptr, dev.floats({0.25F})), 1, 1);
  EXPECT_NEAR(dev.texel(out, 0, 0)[0], 0.25F, 0.5 / 255);
}

TEST_P(Devices, CopyScalesWithLinearFilteringClampedToTheEdge) {
  OnDevice& dev = *this;
  auto source = dev.picture(2, 1, {0, 0, 0, 255, 255, 255, 255, 255});
  auto out = dev.run(dev.gpu->copy_rgba, dev.gpu.bind_with(source.view, {}, 0), 4, 1);
  std::vector<float> reds;
  for (const auto& t : dev.texels(out)) reds.push_back(t[0]);
  EXPECT_EQ(reds[0], 0.0F);  // clamped at the edge
  EXPECT_NEAR(reds[1], 0.25F, 0.5 / 255);
  EXPECT_NEAR(reds[2], 0.75F, 0.5 / 255);
  EXPECT_EQ(reds[3], 1.0F);
  EXPECT_EQ(dev.gpu->counts.get().passes, 1u);
}

zelmor_shader::shader::Compiled user(std::string_view text) {
  auto compiled = zelmor_shader::shader::compile(text, false);
  if (!compiled) ADD_FAILURE() << compiled.error().shown();
  return *compiled;
}

constexpr std::string_view TINT = R"(/*{"INPUTS": [{"NAME": "gain"}, {"NAME": "plate", "TYPE": "image"}]}*/
@fragment fn main(in: Frag) -> @location(0) vec4f {
  return zelmor_pixel(in.uv) * params.gain;
}
)";

TEST(UserPipelines, APassIsLoggedAndDrawsItsFirstImage) {
  OnCpu cpu;
  auto compiled = user(TINT);
  auto pipeline = gpu::make_pipeline(*cpu.gpu->device, cpu.gpu->pipeline_layout, cpu.gpu->vertex, compiled,
                                     "tint.wgsl", Format::Rgba8Unorm);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  auto source = cpu.picture(1, 1, {10, 20, 30, 255});
  auto plate = cpu.gpu.target(3, 3, Format::Rgba8Unorm, false);
  std::vector<gpu::ViewRef> extras{plate.view};
  auto params = cpu.floats({0.5F});
  zelmor_shader::shader::Globals globals{.time = 2};
  auto globals_buffer = cpu.gpu->device->buffer("g", 64, device::UNIFORM);
  cpu.gpu->device->write_buffer(globals_buffer, 0, globals.bytes());
  auto out = cpu.run(*pipeline, cpu.gpu.bind_with(source.view, extras, 1, globals_buffer, params), 2, 3);

  auto log = cpu.control->logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].pipeline, "tint.wgsl");
  EXPECT_EQ(log[0].width, 2u);
  EXPECT_EQ(log[0].height, 3u);
  EXPECT_EQ(log[0].format, Format::Rgba8Unorm);
  EXPECT_EQ(log[0].views,
            (std::vector<std::string>{"zelmor-video", "zelmor-video", "zelmor-video blank",
                                      "zelmor-video blank", "zelmor-video blank", "zelmor-video blank",
                                      "zelmor-video blank", "zelmor-video blank", "zelmor-video blank"}));
  auto g = globals.bytes();
  EXPECT_EQ(log[0].globals, std::vector<std::uint8_t>(g.begin(), g.end()));
  EXPECT_EQ(log[0].params.size(), 16u);
  EXPECT_EQ(device::cpu_texel(*out.texture, 1, 2)[1], 20.0F / 255);
}

TEST(UserPipelines, ARefusedPipelineFailsInTheDevicesWordsWithoutALine) {
  OnCpu cpu;
  auto compiled = user(TINT);
  cpu.control->refused.push_back({compiled.module.words, "binding 4 is not filterable"});
  auto pipeline = gpu::make_pipeline(*cpu.gpu->device, cpu.gpu->pipeline_layout, cpu.gpu->vertex, compiled,
                                     "tint.wgsl", Format::Rgba8Unorm);
  ASSERT_FALSE(pipeline);
  EXPECT_EQ(pipeline.error(), (zelmor_shader::shader::ShaderError{
                                  "the GPU refused it: binding 4 is not filterable", std::nullopt}));
}

TEST_P(Devices, APassIntoAFloatBufferGetsAHalfFloatPipeline) {
  OnDevice& dev = *this;
  auto compiled = user(R"(/*{"PASSES": [{"TARGET": "soft", "FLOAT": true}, {"TARGET": "hard"}, {}]}*/
@fragment fn main(in: Frag) -> @location(0) vec4f {
  return zelmor_pixel(in.uv);
}
)");
  auto pipelines = gpu::program_pipelines(dev.gpu, compiled, "blur.wgsl");
  ASSERT_TRUE(pipelines);
  ASSERT_EQ(pipelines->size(), 3u);
  EXPECT_EQ((*pipelines)[0]->desc.format, Format::Rgba16Float);
  EXPECT_EQ((*pipelines)[1]->desc.format, Format::Rgba8Unorm);
  EXPECT_EQ((*pipelines)[2]->desc.format, Format::Rgba8Unorm);
  EXPECT_EQ((*pipelines)[0]->desc.entry, "main");
}

TEST_P(Devices, ReadbackSizesPitchesAndBytes) {
  struct Case {
    std::uint32_t width, height;
    std::uint32_t pitch;
    std::size_t bytes;
  };
  OnDevice& dev = *this;
  auto picture = dev.picture(1, 1, {1, 2, 3, 4});
  for (auto c :
       {Case{100, 50, 512, 20000}, Case{64, 1, 256, 256}, Case{65, 2, 512, 520}, Case{0, 0, 256, 4}}) {
    gpu::Readback rb;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(dev.gpu.read_format_into(rb, picture.view, c.width, c.height, Format::Rgba8Unorm, out));
    EXPECT_EQ(gpu::read_pitch(std::max(c.width, 1U)), c.pitch);
    EXPECT_EQ(rb.buffer_bytes, std::uint64_t{c.pitch} * std::max(c.height, 1U));
    EXPECT_EQ(out.size(), c.bytes) << c.width << "x" << c.height;
    EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 4, out.end()), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  }
  EXPECT_EQ(dev.gpu->counts.get().readbacks, 4u);
}

TEST_P(Devices, ReadbackRowsComeTopToBottomInTheFormatsByteOrder) {
  OnDevice& dev = *this;
  auto picture = dev.picture(1, 2, {10, 20, 30, 255, 40, 50, 60, 255});
  gpu::Readback rb;
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(dev.gpu.read_format_into(rb, picture.view, 1, 2, Format::Rgba8Unorm, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
  ASSERT_TRUE(dev.gpu.read_format_into(rb, picture.view, 1, 2, Format::Bgra8Unorm, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
}

TEST_P(Devices, AReadbackFormatChangeRemakesAndAnotherGpuEmpties) {
  OnDevice& dev = *this;
  auto picture = dev.picture(1, 1, {1, 2, 3, 4});
  gpu::Readback rb;
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(dev.gpu.read_format_into(rb, picture.view, 8, 8, Format::Rgba8Unorm, out));
  auto rgba_target = rb.target->texture;
  auto rgba_buffer = rb.buffer;
  ASSERT_TRUE(dev.gpu.read_format_into(rb, picture.view, 8, 8, Format::Bgra8Unorm, out));
  EXPECT_NE(rb.target->texture, rgba_target);
  EXPECT_NE(rb.buffer, rgba_buffer);
  auto bgra_target = rb.target->texture;
  auto bgra_buffer = rb.buffer;
  ASSERT_TRUE(dev.gpu.read_format_into(rb, picture.view, 8, 8, Format::Bgra8Unorm, out));
  EXPECT_EQ(rb.target->texture, bgra_target);
  EXPECT_EQ(rb.buffer, bgra_buffer);
  EXPECT_EQ(rb.binds.size(), 1u);

  auto other = another();
  auto theirs = other.target(1, 1, Format::Rgba8Unorm, false);
  ASSERT_TRUE(other.read_format_into(rb, theirs.view, 8, 8, Format::Bgra8Unorm, out));
  EXPECT_EQ(rb.made, other->id);
  EXPECT_NE(rb.target->texture, bgra_target);
  ASSERT_EQ(rb.binds.size(), 1u);
  EXPECT_EQ(rb.binds[0].first, theirs.view);
}

TEST(Readback, AFailedReadLeavesTheBufferAsItWas) {
  OnCpu cpu;
  auto picture = cpu.picture(1, 1, {1, 2, 3, 4});
  const std::vector<std::uint8_t> before{9, 9};
  gpu::Readback rb;
  std::vector<std::uint8_t> out = before;
  cpu.control->maps = device::MapMode::Fail;
  EXPECT_FALSE(cpu.gpu.read_format_into(rb, picture.view, 2, 2, Format::Rgba8Unorm, out));
  EXPECT_EQ(out, before);
  cpu.control->maps = device::MapMode::Answer;
  cpu.control->polls_fail = true;
  EXPECT_EQ(cpu.gpu.read(picture.view, 2, 2), std::nullopt);
  cpu.control->polls_fail = false;
  // The reader goes on afresh after a failure.
  EXPECT_TRUE(cpu.gpu.read_format_into(rb, picture.view, 2, 2, Format::Rgba8Unorm, out));
  EXPECT_EQ(out.size(), 16u);
  EXPECT_EQ(cpu.gpu->counts.get().readbacks, 1u);
}

TEST(Readback, AMapThatNeverAnswersEndsTheReadWithinItsLimit) {
  OnCpu cpu;
  auto picture = cpu.picture(1, 1, {1, 2, 3, 4});
  cpu.control->maps = device::MapMode::Never;
  std::vector<std::uint8_t> out;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(cpu.gpu.read(picture.view, 1, 1));
  // The limit is 5 s; a loaded machine may take longer to wake the reader,
  // never less.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
}

}  // namespace

namespace {

TEST_P(Devices, RenderBuildAndSendThreadsShareOneGpu) {
  OnDevice& dev = *this;
  auto picture = dev.picture(2, 1, {10, 20, 30, 255, 40, 50, 60, 255});
  auto compiled = user(TINT);
  std::atomic<int> good_reads{0};
  std::atomic<unsigned> reads{0};
  {
    std::vector<std::jthread> threads;
    for (int reader = 0; reader < 2; ++reader)
      threads.emplace_back([&] {
        gpu::Readback rb;
        std::vector<std::uint8_t> out;
        // A read the others' submissions keep past its limit on a loaded
        // machine fails and is asked again; a wrong picture never passes.
        for (int i = 0; i < 20; ++i)
          for (int attempt = 0; attempt < 3; ++attempt) {
            ++reads;
            if (!dev.gpu.read_format_into(rb, picture.view, 2, 1, Format::Bgra8Unorm, out)) continue;
            if (out == std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}) ++good_reads;
            break;
          }
      });
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) dev.run(dev.gpu->copy_rgba, dev.gpu.bind_with(picture.view, {}, 0), 4, 4);
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(gpu::make_pipeline(*dev.gpu->device, dev.gpu->pipeline_layout, dev.gpu->vertex, compiled,
                                       "tint.wgsl", Format::Rgba8Unorm));
    });
  }
  EXPECT_EQ(good_reads.load(), 40);
  EXPECT_EQ(dev.gpu->counts.get().passes, 20u + reads.load());
}

}  // namespace
