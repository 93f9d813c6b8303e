#include "video/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"

namespace {

using namespace zelmor_video::audio;
namespace test_support = zelmor_video::test_support;

TEST(Half, RoundsToNearestEvenAndOverflowsToInfinity) {
  struct Case {
    float in;
    std::uint16_t out;
  } cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.5f, 0x3800},
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},  // halfway to the next step: even is infinity
      {1e10f, 0x7C00},
      {-1e10f, 0xFC00},
      {INFINITY, 0x7C00},
      {1.0f + 0x1p-11f, 0x3C00},      // a tie goes to the even mantissa
      {1.0f + 3 * 0x1p-11f, 0x3C02},  // a tie goes up to the even one
      {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01},
      {0x1p-14f, 0x0400},  // smallest normal
      {0x1p-24f, 0x0001},  // smallest subnormal
      {0x1p-25f, 0x0000},  // a tie with zero
      {0x1.8p-25f, 0x0001},
      {3 * 0x1p-25f, 0x0002},  // 1.5 steps: a tie, to even
      {0x1p-30f, 0x0000},
      {0x1.ffcp-15f, 0x0400},  // the subnormal that rounds up into the normals
  };
  for (const Case& c : cases) EXPECT_EQ(half(c.in), c.out) << c.in;
  EXPECT_EQ(half(NAN) & 0x7C00, 0x7C00);
  EXPECT_NE(half(NAN) & 0x3FF, 0);
}

// An input that answers what the test put there.
struct Fed : AudioIn {
  std::vector<float> frames = std::vector<float>(2 * kFrames, 0.0f);
  bool sound = true;
  bool newest(std::span<float> out) override {
    if (!sound) return false;
    std::copy(frames.begin(), frames.end(), out.begin());
    return true;
  }
};

struct AudioOnCpu : ::testing::Test {
  test_support::OnCpu cpu;
  std::shared_ptr<Fed> fed = std::make_shared<Fed>();
  Audio audio{cpu.gpu, fed};
  std::int64_t turn = 0;

  std::uint64_t writes() const { return cpu.gpu->counts.writes.load(); }
  // Texel x of a row of a texture, its first channel.
  float at(const zelmor_video::gpu::Target& t, std::uint32_t x, std::uint32_t row) const {
    return test_support::read_texels(cpu.gpu, t)[row * t.width + x][0];
  }
  void update() { audio.update(cpu.gpu, ++turn); }
};

TEST_F(AudioOnCpu, ASineInChannelZeroSwingsRowOneAndPeaksItsSpectrum) {
  constexpr int kBin = 32;
  for (std::size_t n = 0; n < kFrames; ++n)
    fed->frames[2 * n] = static_cast<float>(std::sin(2 * std::numbers::pi * kBin * double(n) / kFrames));
  update();
  auto wave = test_support::read_texels(cpu.gpu, audio.texture(false, 512));
  float lo = 1, hi = 0;
  for (std::uint32_t x = 0; x < 512; ++x) {
    EXPECT_EQ(wave[x][0], 0.5f) << x;  // row 0: channel 1, silent
    EXPECT_EQ(wave[x][3], 1.0f);
    lo = std::min(lo, wave[512 + x][0]);
    hi = std::max(hi, wave[512 + x][0]);
  }
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1.0f);

  auto spectrum = test_support::read_texels(cpu.gpu, audio.texture(true, 256));
  std::uint32_t peak = 0;
  for (std::uint32_t x = 0; x < 256; ++x) {
    EXPECT_EQ(spectrum[x][0], 0.0f) << x;
    if (spectrum[256 + x][0] > spectrum[256 + peak][0]) peak = x;
  }
  EXPECT_EQ(peak, std::uint32_t{kBin});
  EXPECT_NEAR(spectrum[256 + peak][0], 1.0, 2e-3);
  EXPECT_NEAR(audio.spectrum()[kBin], 1.0, 1e-4);
  EXPECT_NEAR(audio.spectrum()[kBin + 1], 0.5, 1e-4);  // the Hann window's neighbours
}

TEST_F(AudioOnCpu, NarrowTexturesShowPeaksAndWideOnesAreTheFullTexture) {
  audio.want(cpu.gpu, false, 64);
  audio.want(cpu.gpu, true, 300);
  audio.want(cpu.gpu, true, 16);
  EXPECT_EQ(&audio.texture(true, 300), &audio.texture(true, 256));
  EXPECT_EQ(audio.texture(false, 64).width, 64u);
  // In channel 0, frame 8x + 3 holds −0.9 and 8x + 5 holds 0.9: the earlier
  // of equal peaks shows. Channel 1 holds 2.0 once: clamped in the wave.
  for (std::size_t x = 0; x < 64; ++x) {
    fed->frames[2 * (8 * x + 3)] = -0.9f;
    fed->frames[2 * (8 * x + 5)] = 0.9f;
  }
  fed->frames[2 * 100 + 1] = 2.0f;
  update();
  const auto& narrow = audio.texture(false, 64);
  EXPECT_NEAR(at(narrow, 7, 1), 0.05, 1e-3);
  EXPECT_EQ(at(narrow, 12, 0), 1.0f);  // frame 100 is in texel 12
  EXPECT_EQ(at(narrow, 11, 0), 0.5f);
  EXPECT_EQ(at(audio.texture(false, 512), 100, 0), 1.0f);
  // Not clamped in the spectrum: a lone 2.0 spreads over every bin.
  EXPECT_GT(audio.spectrum()[256 + 0], 0.0f);
  const auto& fft16 = audio.texture(true, 16);
  float widest = 0;
  for (std::uint32_t b = 16; b < 32; ++b) widest = std::max(widest, audio.spectrum()[256 + b]);
  EXPECT_NEAR(at(fft16, 1, 0), widest, 2e-3 * widest + 1e-6);
}

TEST_F(AudioOnCpu, SilenceIsWrittenOnceAndAgainForANewTexture) {
  fed->frames[0] = 0.7f;
  update();
  EXPECT_FALSE(audio.silent());
  auto before = writes();
  audio.update(cpu.gpu, turn);  // the same turn: nothing
  EXPECT_EQ(writes(), before);

  fed->sound = false;
  update();
  EXPECT_TRUE(audio.silent());
  EXPECT_EQ(writes(), before + 2);
  EXPECT_EQ(at(audio.texture(false, 512), 0, 1), 0.5f);
  EXPECT_EQ(at(audio.texture(true, 256), 0, 1), 0.0f);
  update();
  update();
  EXPECT_EQ(writes(), before + 2);

  audio.want(cpu.gpu, true, 8);
  update();
  EXPECT_EQ(writes(), before + 5);
  update();
  EXPECT_EQ(writes(), before + 5);
  fed->sound = true;
  update();
  EXPECT_EQ(writes(), before + 8);

  // No input at all is silence too.
  Audio none(cpu.gpu, nullptr);
  before = writes();
  none.update(cpu.gpu, 1);
  none.update(cpu.gpu, 2);
  EXPECT_EQ(writes(), before + 2);
}

TEST_F(AudioOnCpu, TheProgramTapeIsHeardUntilItStops) {
  auto tape = ovanti_mix::ProgramTape::with_room(kFrames);
  auto writer = tape.taken(kFrames, true);
  std::vector<float> block(2 * kFrames, 0.25f);
  writer->write(block, 2, 1'000'000'000);
  Audio program(cpu.gpu, program_in(tape));
  program.update(cpu.gpu, 1);
  EXPECT_FALSE(program.silent());
  EXPECT_EQ(program.samples()[1023], 0.25f);
  for (std::int64_t t = 2; t <= 8; ++t) program.update(cpu.gpu, t);
  EXPECT_FALSE(program.silent());
  program.update(cpu.gpu, 9);
  EXPECT_TRUE(program.silent());
  tape.give_back(std::move(*writer));
}

TEST_F(AudioOnCpu, AProgramHandedToARunningAudioIsHeardFromThen) {
  auto handed = std::make_shared<HandedAudio>();
  Audio program(cpu.gpu, handed);
  program.update(cpu.gpu, 1);
  EXPECT_TRUE(program.silent()) << "nothing handed yet";
  auto tape = ovanti_mix::ProgramTape::with_room(kFrames);
  auto writer = tape.taken(kFrames, true);
  std::vector<float> block(2 * kFrames, 0.25f);
  writer->write(block, 2, 1'000'000'000);
  handed->hand(program_in(tape));
  program.update(cpu.gpu, 2);
  EXPECT_FALSE(program.silent());
  EXPECT_EQ(program.samples()[1023], 0.25f);
  tape.give_back(std::move(*writer));
}

}  // namespace
