// What only a real driver shows: users' shaders drawing what they say, the
// engine's own passes against the CPU reference, refusals in the device's
// words, real timestamps, and pictures drawn over while they are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>

#include "video/frame.hpp"
#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"
#include "video/timing.hpp"

#if defined(__SANITIZE_THREAD__)
// Mesa's software driver keeps its threads in step with locks of its own
// that ThreadSanitizer does not see; what it reports inside the driver (and
// the compiler and validation layer it runs) is not this program's.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libvulkan_lvp.so\nrace:libLLVM-15.so\nrace:libVkLayer_khronos_validation.so\n";
}
#endif

namespace {

using namespace zelmor_video;
using test_support::Kind;
using test_support::OnCpu;
using test_support::OnDevice;
using test_support::read_texels;
namespace device = ovanti_platform::gpu;
namespace shader = zelmor_shader::shader;
using device::Format;
using Texels = std::vector<std::array<float, 4>>;

using OnLavapipe = OnDevice;
INSTANTIATE_TEST_SUITE_P(, OnLavapipe, ::testing::Values(Kind::Vulkan), test_support::kind_name);

// A step of 8 bits, and the float error of comparing two of them.
constexpr float ONE_STEP = 1.0F / 255 + 1e-5F;

shader::Compiled compiled(std::string_view text, bool glsl) {
  auto made = shader::compile(text, glsl);
  if (!made) ADD_FAILURE() << made.error().shown();
  return made.value();
}

void expect_near(const Texels& got, const Texels& want, float within, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int shown = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    for (std::size_t c = 0; c < 4; ++c)
      if (std::abs(got[i][c] - want[i][c]) > within && shown++ < 5)
        ADD_FAILURE() << what << ": texel " << i << " channel " << c << " is " << got[i][c] * 255
                      << "/255, not " << want[i][c] * 255 << "/255";
}

// A user's shader of either language: the pixel's place, a parameter times a
// global, and the first image's alpha.
struct UserCase {
  const char* name;
  bool glsl;
  const char* source;
  bool flipped;  // y runs from the bottom, as the GLSL forms give it
};

const UserCase USER_CASES[] = {
    {"wgsl", false, R"(/*{"INPUTS": [{"NAME": "level"}, {"NAME": "plate", "TYPE": "image"}]}*/
@fragment fn main(in: Frag) -> @location(0) vec4f {
  return vec4f(in.uv.x, in.uv.y, params.level * zelmor.phase, zelmor_pixel(in.uv).a);
}
)",
     false},
    {"glsl", true, R"(/*{"INPUTS": [{"NAME": "level"}]}*/
void main() {
  gl_FragColor = vec4(isf_FragNormCoord.x, isf_FragNormCoord.y, level * PHASE, IMG_THIS_PIXEL(inputImage).a);
}
)",
     true},
};

TEST_P(OnLavapipe, UsersShadersOfBothLanguagesRenderWhatTheySay) {
  constexpr std::uint32_t W = 64, H = 36;
  auto plate = picture(1, 1, {0, 0, 0, 128});
  shader::Globals globals{.phase = 0.5F};
  auto globals_buffer = gpu->device->buffer("test globals", 64, device::UNIFORM | device::COPY_DST);
  auto bytes = globals.bytes();
  gpu->device->write_buffer(globals_buffer, 0, bytes);
  for (const auto& c : USER_CASES) {
    auto pipelines = gpu::program_pipelines(gpu, compiled(c.source, c.glsl), c.name);
    ASSERT_TRUE(pipelines) << c.name << ": " << pipelines.error().message;
    auto out =
        run(pipelines->front(), gpu.bind_with(plate.view, {}, 0, globals_buffer, floats({0.8F})), W, H);
    Texels want;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        float u = (static_cast<float>(x) + 0.5F) / W, v = (static_cast<float>(y) + 0.5F) / H;
        want.push_back({u, c.flipped ? 1 - v : v, 0.4F, 128.0F / 255});
      }
    expect_near(texels(out), want, ONE_STEP, c.name);
  }
}

// Test pictures: gentle gradients, so that the two devices' filtering
// differs by less than a step.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h, int seed) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      out.push_back(static_cast<std::uint8_t>((x * 3 + y + static_cast<std::uint32_t>(seed) * 40) % 256));
      out.push_back(static_cast<std::uint8_t>(y * 6 + static_cast<std::uint32_t>(seed) * 10));
      out.push_back(static_cast<std::uint8_t>(255 - x * 2));
      out.push_back(static_cast<std::uint8_t>(200 + seed * 20));
    }
  return out;
}

// UYVY texels in vertical stripes of 4 pixels: luma across the video range,
// chroma around its middle.
std::vector<std::uint8_t> uyvy_stripes(std::uint32_t texels_wide, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t t = 0; t < texels_wide; ++t) {
      auto stripe = static_cast<std::uint8_t>(t / 2);
      out.push_back(static_cast<std::uint8_t>(64 + stripe * 8));                  // U
      out.push_back(static_cast<std::uint8_t>(16 + stripe * 13));                 // Y0
      out.push_back(static_cast<std::uint8_t>(200 - stripe * 7));                 // V
      out.push_back(static_cast<std::uint8_t>(std::min(235, 30 + stripe * 13)));  // Y1
    }
  return out;
}

// One built-in pass, set up the same way on any `Gpu`: the pictures it
// reads, its parameters and its target.
struct Builtin {
  const char* name;
  std::function<Texels(const gpu::Gpu&)> run;
};

gpu::Target written(const gpu::Gpu& gpu, std::uint32_t w, std::uint32_t h,
                    const std::vector<std::uint8_t>& texels) {
  auto target = gpu.target(w, h, Format::Rgba8Unorm, false);
  gpu->device->write_texture(target.texture, texels, w * 4);
  return target;
}

gpu::BufferRef floats_on(const gpu::Gpu& gpu, const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(values.size() * 4, 16), 0);
  std::memcpy(bytes.data(), values.data(), values.size() * 4);
  auto buffer =
      gpu->device->buffer("test params", (bytes.size() + 15) / 16 * 16, device::UNIFORM | device::COPY_DST);
  bytes.resize(buffer->size, 0);
  gpu->device->write_buffer(buffer, 0, bytes);
  return buffer;
}

Texels pass_on(const gpu::Gpu& gpu, const gpu::PipelineRef& pipeline, const gpu::BindGroupRef& binds,
               std::uint32_t w, std::uint32_t h, Format format = Format::Rgba8Unorm) {
  auto target = gpu.target(w, h, format, true);
  auto encoder = gpu->device->encoder("");
  gpu.pass_timed(*encoder, pipeline, binds, target.view);
  gpu->device->submit(encoder->finish());
  return read_texels(gpu, target);
}

const Builtin BUILTINS[] = {
    {"uyvy stripes",
     [](const gpu::Gpu& gpu) {
       auto source = written(gpu, 32, 36, uyvy_stripes(32, 36));
       auto bt709 = floats_on(gpu, {1.5748F, 0.1873F, 0.4681F, 1.8556F});
       return pass_on(gpu, gpu->uyvy, gpu.bind_with(source.view, {}, 0, nullptr, bt709), 64, 36);
     }},
    {"P3-tagged frame",
     [](const gpu::Gpu& gpu) {
       auto source = written(gpu, 64, 36, gradient(64, 36, 0));
       auto p3 = floats_on(
           gpu, {1.22494F, -0.22494F, 0, -0.04206F, 1.04206F, 0, -0.01964F, -0.07864F, 1.09827F, 0, 0});
       return pass_on(gpu, gpu->primaries, gpu.bind_with(source.view, {}, 0, nullptr, p3), 64, 36);
     }},
    {"crossfade at 0.25",
     [](const gpu::Gpu& gpu) {
       auto a = written(gpu, 64, 36, gradient(64, 36, 1));
       auto b = written(gpu, 64, 36, gradient(64, 36, 2));
       std::vector<gpu::ViewRef> extras{b.view};
       return pass_on(gpu, gpu->crossfade, gpu.bind_with(a.view, extras, 1, nullptr, floats_on(gpu, {0.25F})),
                      64, 36);
     }},
    {"copy to RGBA, scaled up",
     [](const gpu::Gpu& gpu) {
       auto source = written(gpu, 64, 36, gradient(64, 36, 3));
       return pass_on(gpu, gpu->copy_rgba, gpu.bind_with(source.view, {}, 0), 160, 90);
     }},
    {"copy to BGRA, scaled down",
     [](const gpu::Gpu& gpu) {
       auto source = written(gpu, 320, 180, gradient(320, 180, 0));
       return pass_on(gpu, gpu->copy_bgra, gpu.bind_with(source.view, {}, 0), 96, 54, Format::Bgra8Unorm);
     }},
};

TEST_P(OnLavapipe, TheFiveBuiltInsAgreeWithTheReferenceWithinAStep) {
  OnCpu reference;
  for (const auto& b : BUILTINS) {
    auto want = b.run(reference.gpu);
    auto got = b.run(gpu);
    expect_near(got, want, ONE_STEP, b.name);
  }
}

TEST_P(OnLavapipe, APipelineTheDeviceRefusesGivesItsWords) {
  // A binding past the pass layout, which only the device can refuse.
  auto beyond = compiled(R"(layout(set = 0, binding = 12) uniform texture2D beyond;
void main() { gl_FragColor = texture(sampler2D(beyond, zelmor_sampler), zelmor_uv); }
)",
                         true);
  auto refused = gpu::make_pipeline(*gpu->device, gpu->pipeline_layout, gpu->vertex, beyond, "beyond.glsl",
                                    Format::Rgba8Unorm);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("the GPU refused it: ")) << refused.error().message;
  EXPECT_GT(refused.error().message.size(), std::string_view("the GPU refused it: ").size());
  EXPECT_EQ(refused.error().line, std::nullopt);

  // Without the validation layer the device checks the module against the
  // layout itself before a driver sees it.
  auto plain = gpu::Gpu::make(*device::vulkan_instance({.validation = false, .said = {}}));
  ASSERT_TRUE(plain) << plain.error();
  auto own = gpu::make_pipeline(*(*plain)->device, (*plain)->pipeline_layout, (*plain)->vertex, beyond,
                                "beyond.glsl", Format::Rgba8Unorm);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message,
            "the GPU refused it: binding 12 is not in the pass layout (bindings 0 to 11)");
}

TEST(LayoutMisfit, WhatAFragmentModuleMayReach) {
  struct Case {
    const char* glsl;
    const char* misfit;
  };
  const Case cases[] = {
      {"void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * TIME; }", ""},
      {"layout(set = 1, binding = 0) uniform texture2D other;\n"
       "void main() { gl_FragColor = texture(sampler2D(other, zelmor_sampler), zelmor_uv); }",
       "set 1 is not in the pass layout"},
      {"layout(set = 0, binding = 5) uniform sampler second;\n"
       "void main() { gl_FragColor = texture(sampler2D(inputImage, second), zelmor_uv); }",
       "binding 5 holds a sampled 2-D float texture in the pass layout"},
      {"layout(set = 0, binding = 6) uniform itexture2D whole;\n"
       "void main() { gl_FragColor = vec4(texelFetch(isampler2D(whole, zelmor_sampler), ivec2(0), 0)); }",
       "binding 6 holds a sampled 2-D float texture in the pass layout"},
      {"layout(push_constant) uniform Push { float k; } push;\n"
       "void main() { gl_FragColor = vec4(push.k); }",
       "push constants are not in the pass layout"},
  };
  for (const auto& c : cases) {
    auto module = shader::compile(c.glsl, true);
    ASSERT_TRUE(module) << c.glsl << ": " << module.error().shown();
    EXPECT_EQ(device::layout_misfit(module->module.spirv()), c.misfit) << c.glsl;
  }
}

TEST_P(OnLavapipe, TimestampsComeBackOrderedAndInNanoseconds) {
  auto& dev = *gpu->device;
  ASSERT_TRUE(dev.timestamps());
  auto queries = dev.query_set("test times", 4);
  auto target = gpu.target(64, 36, Format::Rgba8Unorm, true);
  auto binds = gpu.bind_with(gpu->black.view, {}, 0);
  for (std::uint32_t pass = 0; pass < 2; ++pass) {
    auto encoder = dev.encoder("");
    gpu.pass_timed(*encoder, gpu->copy_rgba, binds, target.view,
                   device::TimestampWrites{queries, 2 * pass, 2 * pass + 1});
    dev.submit(encoder->finish());
    ASSERT_TRUE(dev.poll(std::nullopt, std::chrono::seconds(5)));
    if (pass == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto resolved = dev.buffer("test resolved", 32, device::QUERY_RESOLVE | device::COPY_SRC);
  auto readable = dev.buffer("test stamps", 32, device::MAP_READ | device::COPY_DST);
  auto encoder = dev.encoder("");
  encoder->resolve(queries, 0, 4, resolved, 0);
  encoder->copy_buffer(resolved, 0, readable, 0, 32);
  dev.submit(encoder->finish());
  bool ok = false;
  dev.map_read(readable, 0, 32, [&](bool good) { ok = good; });
  ASSERT_TRUE(dev.poll(std::nullopt, std::chrono::seconds(5)));
  ASSERT_TRUE(ok);
  std::array<std::uint64_t, 4> stamps{};
  std::memcpy(stamps.data(), dev.mapped(readable).data(), 32);
  dev.unmap(readable);
  EXPECT_LE(stamps[0], stamps[1]);
  EXPECT_LE(stamps[1], stamps[2]);
  EXPECT_LE(stamps[2], stamps[3]);
  // The sleep between the passes, read through the period.
  double apart_ns = static_cast<double>(stamps[2] - stamps[0]) * dev.timestamp_period();
  EXPECT_GE(apart_ns, 15e6);
  EXPECT_LT(apart_ns, 5e9);
}

TEST_P(OnLavapipe, PassTimingReportsEveryNodeWithoutWaiting) {
  auto timing = timing::Timing::make(gpu->device);
  ASSERT_TRUE(timing);
  auto target = gpu.target(64, 36, Format::Rgba8Unorm, true);
  auto binds = gpu.bind_with(gpu->black.view, {}, 0);
  std::vector<std::tuple<std::uint16_t, std::uint16_t, double>> reports;
  // Turn after turn until both nodes are reported (the deadline only keeps a
  // broken device from hanging the test; a loaded machine needs many turns).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // One harvest may bring more than one finished turn.
  auto both = [&] {
    return std::ranges::any_of(reports, [](const auto& r) { return std::get<1>(r) == 0; }) &&
           std::ranges::any_of(reports, [](const auto& r) { return std::get<1>(r) == 1; });
  };
  while (!both() && std::chrono::steady_clock::now() < deadline) {
    timing->harvest(
        [&](std::uint16_t mix, std::uint16_t node, double ms) { reports.emplace_back(mix, node, ms); });
    timing->turn();
    auto encoder = gpu->device->encoder("");
    for (std::uint16_t n = 0; n < 2; ++n)
      gpu.pass_timed(*encoder, gpu->copy_rgba, binds, target.view, timing->stamp(3, n));
    timing->encode(*encoder);
    gpu->device->submit(encoder->finish());
    timing->submitted(true);
    // The render turn's poll: it never waits.
    gpu->device->poll(std::nullopt, std::chrono::nanoseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(both());
  for (const auto& [mix, node, ms] : reports) {
    EXPECT_EQ(mix, 3);
    EXPECT_LT(node, 2);
    EXPECT_GT(ms, 0.0);
    EXPECT_LT(ms, 1000.0);
  }
}

TEST_P(OnLavapipe, APictureDrawnOverWhileItIsReadIsReadWhole) {
  // The render thread draws one target again and again in changing
  // colours without ever waiting; readers see one colour at a time.
  auto target = gpu.target(64, 36, Format::Rgba8Unorm, true);
  auto black = picture(1, 1, {0, 0, 0, 255});
  auto white = picture(1, 1, {255, 255, 255, 255});
  std::vector<gpu::ViewRef> extras{white.view};
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::jthread reader([&] {
    gpu::Readback rb;
    std::vector<std::uint8_t> out;
    while (!done) {
      if (!gpu.read_format_into(rb, target.view, 64, 36, Format::Rgba8Unorm, out)) continue;
      ++reads;
      for (std::size_t i = 0; i < out.size(); i += 4)
        if (out[i] != out[0]) {
          ++torn;
          break;
        }
    }
  });
  gpu::Binds binds;
  std::vector<gpu::BufferRef> amounts;
  for (int k = 0; k < 8; ++k) amounts.push_back(floats({static_cast<float>(k) / 7}));
  // Paced as the render thread is, a frame every millisecond or so, until
  // ten reads have crossed the drawing (a loaded machine reads slowly; the
  // deadline only keeps a broken device from hanging the test).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // At most two frames are in flight: a drawing that ran ahead of a loaded
  // device would queue without end, and every read would wait behind it.
  std::uint64_t before_last = 0, last = 0;
  for (int frame = 0; reads < 10 && std::chrono::steady_clock::now() < deadline; ++frame) {
    auto encoder = gpu->device->encoder("zelmor-video frame");
    auto& amount = amounts[static_cast<std::size_t>(frame % 8)];
    gpu.pass_timed(*encoder, gpu->crossfade, gpu.bind_with(black.view, extras, 1, nullptr, amount),
                   target.view);
    if (before_last > 0) gpu->device->poll(before_last, std::chrono::seconds(5));
    before_last = std::exchange(last, gpu->device->submit(encoder->finish()));
    gpu->device->poll(std::nullopt, std::chrono::nanoseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  reader.join();
  EXPECT_GE(reads.load(), 10);
  EXPECT_EQ(torn.load(), 0);
}

TEST_P(OnLavapipe, AnEnginePictureCarriesItsVulkanImage) {
  auto frame = frame::GpuFrame::make(gpu, gpu.target(4, 4, Format::Rgba8Unorm, true));
  EXPECT_EQ(frame.native.kind, 1u);
  EXPECT_NE(frame.native.handle, nullptr);
  EXPECT_EQ(gpu->device->lost(), std::nullopt);
  EXPECT_TRUE(gpu->adapter.ends_with(" (Vulkan)")) << gpu->adapter;
}

}  // namespace
