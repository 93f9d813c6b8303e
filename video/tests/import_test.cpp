#include "video/import.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "video-in/color.hpp"
#include "video/color.hpp"
#include "video/frame.hpp"
#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"

namespace {

using namespace zelmor_video;
namespace ring = zelmor_video_in::ring;
namespace in = zelmor_video_in::color;
using gpu::Format;
using Values = gpu::Counts::Values;

constexpr std::uint32_t kRgb709 =
    in::word(false, in::Primaries::bt709, in::Matrix::none, in::Transfer::bt709);

ring::VideoFrame memory_frame(ring::Layout layout, std::uint32_t w, std::uint32_t h, std::size_t stride,
                              std::vector<std::uint8_t> bytes, std::uint32_t color) {
  ring::VideoFrame f;
  f.image = ring::Memory{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), stride, layout};
  f.width = w;
  f.height = h;
  f.color = color;
  return f;
}

ring::VideoFrame gpu_frame(zelmor_video_in::gpu_image::GpuImage image, ring::Layout layout, std::uint32_t w,
                           std::uint32_t h, std::uint32_t color = kRgb709) {
  ring::VideoFrame f;
  f.image = ring::Gpu{std::move(image), layout};
  f.width = w;
  f.height = h;
  f.color = color;
  return f;
}

bool ingest(const gpu::Gpu& gpu, import::Source& source, const ring::VideoFrame& frame) {
  auto encoder = gpu->device->encoder("");
  const bool got = source.ingest(gpu, *encoder, frame);
  gpu->device->submit(encoder->finish());
  return got;
}

// The counters a step raised.
Values since(const gpu::Gpu& gpu, const Values& before) {
  Values now = gpu->counts.get(), out;
  out.uploads = now.uploads - before.uploads;
  out.imports = now.imports - before.imports;
  out.reused = now.reused - before.reused;
  out.shared = now.shared - before.shared;
  out.converted = now.converted - before.converted;
  out.passes = now.passes - before.passes;
  return out;
}

void expect_rows(const color::Matrix& m, const std::array<float, 9>& want) {
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want[i], 1e-5) << i;
}

TEST(Color, PrimariesMatricesToBt709) {
  expect_rows(color::primaries_matrix(0), {1, 0, 0, 0, 1, 0, 0, 0, 1});
  expect_rows(color::primaries_matrix(3),
              {1.22494, -0.22494, 0, -0.04206, 1.04206, 0, -0.01964, -0.07864, 1.09827});
  expect_rows(color::primaries_matrix(2),
              {1.66049, -0.58764, -0.07285, -0.12455, 1.13290, -0.00835, -0.01815, -0.10058, 1.11873});
  // White stays white whatever the primaries.
  for (std::uint32_t code : {1u, 2u, 3u}) {
    auto m = color::primaries_matrix(code);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[r * 3] + m[r * 3 + 1] + m[r * 3 + 2], 1.0, 1e-5) << code;
  }
}

TEST(Color, ConversionBytesAndYuvCoefficients) {
  color::Conversion c{color::primaries_matrix(0), true, false};
  auto bytes = c.bytes();
  float f[12];
  std::memcpy(f, bytes.data(), 48);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[4], 1.0f);
  EXPECT_EQ(f[9], 1.0f);
  EXPECT_EQ(f[10], 0.0f);
  EXPECT_EQ(f[11], 0.0f);

  struct Case {
    in::Matrix matrix;
    in::Primaries primaries;
    float rv;
  } cases[] = {
      {in::Matrix::bt601, in::Primaries::bt2020, 1.402f},  {in::Matrix::bt709, in::Primaries::bt601, 1.5748f},
      {in::Matrix::bt2020, in::Primaries::bt709, 1.4746f}, {in::Matrix::none, in::Primaries::bt601, 1.402f},
      {in::Matrix::none, in::Primaries::bt709, 1.5748f},   {in::Matrix::none, in::Primaries::p3, 1.5748f},
      {in::Matrix::none, in::Primaries::bt2020, 1.4746f},
  };
  for (const Case& k : cases)
    EXPECT_EQ(color::yuv_for(in::word(true, k.primaries, k.matrix, in::Transfer::bt709)).rv, k.rv)
        << int(k.matrix) << " " << int(k.primaries);
  EXPECT_EQ(color::yuv_for(in::word(true, in::Primaries::bt2020, in::Matrix::none, in::Transfer::bt709)),
            (color::Yuv{1.4746f, 0.164553f, 0.571353f, 1.8814f}));
}

struct Import : ::testing::Test {
  test_support::OnCpu cpu;
  import::Source source;
  const gpu::Gpu& gpu() const { return cpu.gpu; }
};

TEST_F(Import, AnRgbBt709FrameIsUploadedWithoutAPass) {
  for (in::Transfer transfer : {in::Transfer::bt709, in::Transfer::pq, in::Transfer::hlg}) {
    const auto before = gpu()->counts.get();
    std::vector<std::uint8_t> bgra{10, 20, 30, 255, 40, 50, 60, 255};
    ASSERT_TRUE(ingest(gpu(), source,
                       memory_frame(ring::Layout::bgra, 2, 1, 8, bgra,
                                    in::word(false, in::Primaries::bt709, in::Matrix::none, transfer))));
    Values only_uploads;
    only_uploads.uploads = 1;
    EXPECT_EQ(since(gpu(), before), only_uploads);
    ASSERT_TRUE(source.current());
    EXPECT_EQ(source.current()->view, source.uploaded()->view);
    EXPECT_EQ(source.uploaded()->texture->format, Format::Bgra8Unorm);
    auto texel = ovanti_platform::gpu::cpu_texel(*source.uploaded()->texture, 1, 0);
    EXPECT_NEAR(texel[0], 60 / 255.0, 1e-6);  // red, from the BGRA bytes
  }
}

TEST_F(Import, StrideRulesAndShortBytes) {
  // 3 × 2 RGBA with a stride of 14 (not whole texels): one row plus one stride.
  std::vector<std::uint8_t> bytes(12 + 14, 200);
  EXPECT_TRUE(ingest(gpu(), source, memory_frame(ring::Layout::rgba, 3, 2, 14, bytes, kRgb709)));
  bytes.pop_back();
  EXPECT_FALSE(ingest(gpu(), source, memory_frame(ring::Layout::rgba, 3, 2, 14, bytes, kRgb709)));
  EXPECT_FALSE(source.current());
  // A stride below the row, and zero sizes.
  EXPECT_FALSE(ingest(gpu(), source, memory_frame(ring::Layout::rgba, 3, 2, 11, bytes, kRgb709)));
  EXPECT_FALSE(ingest(gpu(), source, memory_frame(ring::Layout::rgba, 0, 2, 12, bytes, kRgb709)));
  // A frame record with no bytes (an emptied one).
  ring::VideoFrame blank;
  blank.width = 4;
  blank.height = 4;
  EXPECT_FALSE(ingest(gpu(), source, blank));
  // The next good frame is tried afresh.
  EXPECT_TRUE(ingest(gpu(), source, memory_frame(ring::Layout::rgba, 1, 1, 4, {1, 2, 3, 4}, kRgb709)));
}

TEST_F(Import, OddUyvyIsHalfAsWideAndConvertedToItsWidth) {
  // Width 5: three U Y V Y groups a row (the last V Y past the picture).
  std::vector<std::uint8_t> row{128, 235, 128, 235, 128, 16, 128, 16, 128, 126, 128, 126};
  const std::uint32_t video709 = in::word(true, in::Primaries::bt709, in::Matrix::bt709, in::Transfer::bt709);
  const auto before = gpu()->counts.get();
  ASSERT_TRUE(ingest(gpu(), source, memory_frame(ring::Layout::uyvy, 5, 1, 12, row, video709)));
  EXPECT_EQ(source.uploaded()->width, 3u);
  EXPECT_EQ(source.current()->width, 5u);
  // The UYVY pass alone: its result is already full range and BT.709.
  EXPECT_EQ(since(gpu(), before).converted, 0u);
  EXPECT_EQ(since(gpu(), before).passes, 1u);
  auto shown = [&](std::uint32_t x) {
    return ovanti_platform::gpu::cpu_texel(*source.current()->view->texture, x, 0);
  };
  EXPECT_NEAR(shown(0)[0], 1.0, 1e-3);
  EXPECT_NEAR(shown(2)[1], 0.0, 1e-3);
  EXPECT_NEAR(shown(4)[2], (126 - 16) / 219.0, 3e-3);

  // BT.2020 primaries: the primaries pass follows, with `limited` off.
  const std::uint32_t wide = in::word(true, in::Primaries::bt2020, in::Matrix::none, in::Transfer::bt709);
  const auto again = gpu()->counts.get();
  ASSERT_TRUE(ingest(gpu(), source, memory_frame(ring::Layout::uyvy, 5, 1, 12, row, wide)));
  EXPECT_EQ(since(gpu(), again).converted, 1u);
  EXPECT_NEAR(shown(0)[0], 1.0, 2e-3);  // white is white in any primaries
}

TEST_F(Import, VideoRangeRgbAndLinearGoThroughThePrimariesPass) {
  // A BGRA frame flagged video range: 16 becomes 0 and 235 becomes 1.
  std::vector<std::uint8_t> bgra{16, 16, 16, 255, 235, 235, 235, 255};
  const auto before = gpu()->counts.get();
  ASSERT_TRUE(
      ingest(gpu(), source,
             memory_frame(ring::Layout::bgra, 2, 1, 8, bgra,
                          in::word(true, in::Primaries::bt709, in::Matrix::bt709, in::Transfer::bt709))));
  EXPECT_EQ(since(gpu(), before).converted, 1u);
  auto texture = source.current()->view->texture;
  EXPECT_NEAR(ovanti_platform::gpu::cpu_texel(*texture, 0, 0)[0], 0.0, 1e-3);
  EXPECT_NEAR(ovanti_platform::gpu::cpu_texel(*texture, 1, 0)[0], 1.0, 1e-3);

  // Linear light 0.2 is encoded with the sRGB curve.
  std::vector<std::uint8_t> rgba{51, 51, 51, 255};
  ASSERT_TRUE(
      ingest(gpu(), source,
             memory_frame(ring::Layout::rgba, 1, 1, 4, rgba,
                          in::word(false, in::Primaries::bt709, in::Matrix::none, in::Transfer::linear))));
  texture = source.current()->view->texture;
  EXPECT_NEAR(ovanti_platform::gpu::cpu_texel(*texture, 0, 0)[0], 1.055 * std::pow(0.2, 1 / 2.4) - 0.055,
              3e-3);
}

// A fake platform surface the CPU device "wraps" by making a texture.
struct FakeSurfaces {
  int wraps = 0;
  std::vector<std::shared_ptr<import::Surface>> made;
  static const zelmor_video_in::gpu_image::Ops kOps;
  zelmor_video_in::gpu_image::GpuImage image(std::uint32_t id) {
    auto s = std::make_shared<import::Surface>();
    s->id = id;
    s->wrap = [this](const gpu::Gpu& g, Format f, std::uint32_t w,
                     std::uint32_t h) -> std::optional<gpu::Target> {
      ++wraps;
      return g.target(w, h, f, false);
    };
    made.push_back(s);
    return {&kOps, s.get()};
  }
};
const zelmor_video_in::gpu_image::Ops FakeSurfaces::kOps{
    [](void*) {}, [](void*) {},
    [](void* d) {
      return zelmor_video_in::gpu_image::Native{import::kSurface, d};
    },
    [](void*, std::uint32_t w, std::uint32_t h) -> std::optional<std::vector<std::uint8_t>> {
      return std::vector<std::uint8_t>(std::size_t{w} * h * 4, 9);
    }};

TEST_F(Import, ThirteenSurfacesCycleTheCache) {
  FakeSurfaces fake;
  std::vector<zelmor_video_in::gpu_image::GpuImage> images;
  for (std::uint32_t id = 1; id <= 13; ++id) images.push_back(fake.image(id));
  const auto before = gpu()->counts.get();
  for (auto& image : images) ASSERT_TRUE(ingest(gpu(), source, gpu_frame(image, ring::Layout::bgra, 4, 4)));
  EXPECT_EQ(source.imports().size(), import::kImports);
  EXPECT_EQ(since(gpu(), before).imports, 13u);
  // 13 pushed 1 out: 1 is wrapped again (pushing out 2), 13 is reused.
  ASSERT_TRUE(ingest(gpu(), source, gpu_frame(images[0], ring::Layout::bgra, 4, 4)));
  ASSERT_TRUE(ingest(gpu(), source, gpu_frame(images[12], ring::Layout::bgra, 4, 4)));
  auto counts = since(gpu(), before);
  EXPECT_EQ(counts.imports, 14u);
  EXPECT_EQ(counts.reused, 1u);
  EXPECT_EQ(counts.uploads, 0u);
  EXPECT_EQ(fake.wraps, 14);
  EXPECT_EQ(source.imports().back().key, (import::SurfaceKey{13, 4, 4}));
  // The same surface at another size is another wrapper.
  ASSERT_TRUE(ingest(gpu(), source, gpu_frame(images[12], ring::Layout::bgra, 8, 4)));
  EXPECT_EQ(fake.wraps, 15);
  // A layout that is not wrapped falls back to the thumbnail and an upload.
  const auto up = gpu()->counts.get();
  ASSERT_TRUE(ingest(gpu(), source, gpu_frame(images[12], ring::Layout::uyvy, 4, 4)));
  EXPECT_EQ(since(gpu(), up).uploads, 1u);
  EXPECT_EQ(since(gpu(), up).imports, 0u);
}

TEST_F(Import, AnEnginePictureOfThisGpuIsSharedAndAnotherIsReadOffThisThread) {
  std::vector<std::uint8_t> red(4 * 4 * 4, 0);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  auto own = cpu.picture(4, 4, red);
  const auto before = gpu()->counts.get();
  ASSERT_TRUE(ingest(gpu(), source,
                     gpu_frame(frame::image(frame::GpuFrame::make(gpu(), own)), ring::Layout::rgba, 4, 4)));
  EXPECT_EQ(source.current()->view, own.view);
  EXPECT_EQ(since(gpu(), before).shared, 1u);

  test_support::OnCpu other;
  auto foreign = gpu_frame(frame::image(frame::GpuFrame::make(other.gpu, other.picture(4, 4, red))),
                           ring::Layout::rgba, 4, 4);
  // Until the read-back answers the source keeps the picture it had.
  EXPECT_TRUE(ingest(gpu(), source, foreign));
  EXPECT_EQ(source.current()->view, own.view);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (source.current()->view == own.view && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ingest(gpu(), source, foreign));
  }
  ASSERT_NE(source.current()->view, own.view);
  EXPECT_EQ(source.current()->view, source.uploaded()->view);
  EXPECT_EQ(since(gpu(), before).shared, 1u);
  EXPECT_NEAR(ovanti_platform::gpu::cpu_texel(*source.uploaded()->texture, 3, 3)[0], 1.0, 1e-6);
}

// The GPU device against the CPU reference: video-range UYVY and a P3 frame.
using ImportOnDevice = test_support::OnDevice;
ZELMOR_ON_BOTH_DEVICES(ImportOnDevice);

TEST_P(ImportOnDevice, ConversionsMatchTheCpuReference) {
  test_support::OnCpu reference;
  std::vector<std::uint8_t> uyvy;
  for (int i = 0; i < 8 * 4; ++i) {
    const auto v = static_cast<std::uint8_t>(16 + (i * 37) % 220);
    uyvy.insert(uyvy.end(), {static_cast<std::uint8_t>(100 + i), v, static_cast<std::uint8_t>(150 - i),
                             static_cast<std::uint8_t>(235 - v / 4)});
  }
  std::vector<std::uint8_t> p3;
  for (int i = 0; i < 16 * 4; ++i)
    p3.insert(p3.end(), {static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i * 3),
                         static_cast<std::uint8_t>(i * 2), 255});
  const ring::VideoFrame frames[] = {
      memory_frame(ring::Layout::uyvy, 16, 4, 32, uyvy,
                   in::word(true, in::Primaries::bt709, in::Matrix::bt601, in::Transfer::bt709)),
      memory_frame(ring::Layout::rgba, 16, 4, 64, p3,
                   in::word(false, in::Primaries::p3, in::Matrix::none, in::Transfer::bt709)),
  };
  for (const auto& f : frames) {
    import::Source here, there;
    ASSERT_TRUE(ingest(gpu, here, f));
    ASSERT_TRUE(ingest(reference.gpu, there, f));
    auto want = test_support::read_texels(
        reference.gpu, gpu::Target{there.current()->view->texture, there.current()->view, 16, 4});
    auto got = test_support::read_texels(
        gpu, gpu::Target{here.current()->view->texture, here.current()->view, 16, 4});
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[i][c], want[i][c], 2.0 / 255) << i << " " << c;
  }
}

}  // namespace
