#include "ovanti-tape/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

namespace ovanti_tape::audio::resample {
namespace {

TEST(ResampleTable, RowsSumToOneAndEndsAreIdentities) {
  const Table& t = table();
  for (int p = 0; p <= kPhases; ++p) {
    double sum = 0;
    for (float v : t.rows[p]) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-6) << p;
  }
  for (int i = 0; i < kTaps; ++i) {
    EXPECT_EQ(t.rows[0][i], i == 15 ? 1.0f : 0.0f) << i;
    EXPECT_NEAR(t.rows[kPhases][i], i == 16 ? 1.0f : 0.0f, 1e-7) << i;
  }
}

std::vector<float> ramp(std::size_t frames, std::uint32_t channels) {
  std::vector<float> v(frames * channels);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(0.37 * i) + 0.001 * i);
  return v;
}

TEST(ResampleRead, UnitStepFromWholePositionCopies) {
  const auto src = ramp(100, 2);
  std::vector<float> out(40 * 2);
  read(src, 2, out, 20.0, 1.0);
  EXPECT_EQ(out, std::vector<float>(src.begin() + 40, src.begin() + 120));
}

TEST(ResampleRead, QuarterPositionUsesRow64AroundFrame10) {
  const auto src = ramp(40, 1);
  std::vector<float> out(1);
  read(src, 1, out, 10.25, 1.0);
  const Table& t = table();
  float expect = 0;  // v = frame 10 (m < 0.5), blend factor 0; frames before 0 are silence
  for (int j = 0; j < kTaps; ++j) expect += ((j >= 5 ? src[10 - 15 + j] : 0.0f) - src[10]) * t.rows[64][j];
  expect += src[10];
  EXPECT_NEAR(out[0], expect, 1e-6);
}

TEST(ResampleRead, ASourceOnOrSlightlyOffTheClockStaysWithinAFractionOfAFrame) {
  // A 10 kHz sine read near one source frame a frame: the block read holds
  // its coefficients while the fraction barely moves (long runs go through
  // the convolution path), and differs from reading each frame on its own by
  // at most the held distance's worth, for any frame width.
  struct Case {
    double step;
    std::uint32_t channels;
  };
  const Case cases[] = {{1.0, 2},        {1.0 + 1e-6, 2}, {1.0 - 1e-6, 2}, {1.00002, 2},
                        {1.0 + 1e-6, 1}, {1.0 - 3e-6, 3}, {0.99998, 1},    {1.0004, 2}};
  for (const Case& c : cases) {
    const std::size_t src_frames = 400;
    std::vector<float> src(src_frames * c.channels);
    for (std::size_t i = 0; i < src_frames; ++i) {
      for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        src[i * c.channels + ch] = static_cast<float>(
            std::sin(2 * std::numbers::pi * 10000.0 * static_cast<double>(i) / 48000 + ch));
      }
    }
    const double start = 40.3;
    std::vector<float> block(256 * c.channels);
    read(src, c.channels, block, start, c.step);
    float worst = 0;
    for (std::size_t h = 0; h < 256; ++h) {
      std::vector<float> one(c.channels);
      read(src, c.channels, one, start + static_cast<double>(h) * c.step, 1.0);
      for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
        worst = std::max(worst, std::abs(one[ch] - block[h * c.channels + ch]));
      }
    }
    EXPECT_LT(worst, 2 * std::numbers::pi * 10000.0 / 48000 / 4096 * 1.1) << c.step << " " << c.channels;
    if (c.step == 1.00002) {
      EXPECT_GT(worst, 0.0f);  // held, not made afresh for every frame
    }
  }
}

TEST(ResampleRead, ARunReachingTheEndOfTheSourceReadsSilenceBeyondIt) {
  // 100 frames read from 70.5 at one frame a frame: the frames whose filter
  // would reach past the end take the edge path; all stay finite and the
  // last ones fade towards the silence after the source.
  const auto src = ramp(100, 2);
  std::vector<float> block(60 * 2);
  read(src, 2, block, 70.5, 1.0);
  for (float v : block) EXPECT_TRUE(std::isfinite(v));
  for (std::size_t h = 0; h < 60; ++h) {
    std::vector<float> one(2);
    read(src, 2, one, 70.5 + static_cast<double>(h), 1.0);
    EXPECT_NEAR(one[0], block[2 * h], 1e-5) << h;
    EXPECT_NEAR(one[1], block[2 * h + 1], 1e-5) << h;
  }
  EXPECT_EQ(block[2 * 59], 0.0f);  // frame 129.5 is far past the source
}

TEST(Converter, LengthsAndLatency) {
  struct Case {
    std::uint32_t in, out;
    std::size_t pushed, produced;
  };
  const Case cases[] = {
      {48000, 48000, 100, 84},  // positions 0..83; 83 needs input frame 99
      {44100, 48000, 100, 92},  // ⌈84 ÷ 0.91875⌉
      {48000, 44100, 100, 76},  // ⌈82 ÷ 1.0884…⌉: 18 frames of look-ahead
      {48000, 48000, 16, 0},    // not one frame of look-ahead yet
  };
  for (const Case& c : cases) {
    Converter conv(1, 4096);
    conv.reset(c.in, c.out);
    std::vector<float> in(c.pushed, 0.5f), out(1000);
    EXPECT_EQ(conv.push(in), c.pushed);
    EXPECT_EQ(conv.pull(out), c.produced) << c.in << "→" << c.out;
    EXPECT_EQ(conv.pull(out), 0u);  // waits for more input
  }
  Converter conv(1, 16);
  conv.reset(44100, 48000);
  EXPECT_DOUBLE_EQ(conv.step(), 0.91875);
  std::vector<float> big(100);
  EXPECT_EQ(conv.push(big), 16u + 34 - 15);  // a full converter takes only what fits
}

// Signal-to-noise ratio of a streamed sine against the ideal one; output
// frame k sits at input position k × step, so the latency is part of the check.
double sine_snr(std::uint32_t in_rate, std::uint32_t out_rate, double freq, std::uint32_t channels) {
  Converter conv(channels, 1024);
  conv.reset(in_rate, out_rate);
  const double step = static_cast<double>(in_rate) / out_rate;
  const std::size_t in_frames = in_rate;  // one second
  std::vector<float> input(in_frames * channels);
  for (std::size_t i = 0; i < in_frames; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      input[i * channels + c] =
          static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * i / in_rate + c));
    }
  }
  std::vector<float> output;
  std::vector<float> chunk(300 * channels);
  for (std::size_t at = 0; at < in_frames;) {
    const std::size_t n = std::min<std::size_t>(441, in_frames - at);
    at += conv.push(std::span<const float>(input).subspan(at * channels, n * channels));
    for (std::size_t got; (got = conv.pull(chunk)) > 0;)
      output.insert(output.end(), chunk.begin(), chunk.begin() + got * channels);
  }
  double signal = 0, noise = 0;
  const std::size_t frames = output.size() / channels;
  for (std::size_t k = 64; k < frames; ++k) {  // past the steady start
    for (std::uint32_t c = 0; c < channels; ++c) {
      const double ideal = 0.5 * std::sin(2 * std::numbers::pi * freq * (k * step) / in_rate + c);
      signal += ideal * ideal;
      const double e = output[k * channels + c] - ideal;
      noise += e * e;
    }
  }
  EXPECT_GT(frames, out_rate * 0.99);
  return 10 * std::log10(signal / noise);
}

TEST(Converter, TheFilterNarrowsAndWidensWhenTheRateGoesDown) {
  struct Case {
    std::uint32_t in, out;
    int half;
    double cutoff;
  } const cases[] = {
      {48000, 44100, 18, 0.92 * 44100 / 48000},
      {44100, 48000, 16, 0.92},
      {96000, 48000, 32, 0.46},
      {48000, 1, kWidestHalf, 0.92 / 48000},  // no wider than the widest
  };
  for (const Case& c : cases) {
    Converter conv(1, 64);
    conv.reset(c.in, c.out);
    EXPECT_EQ(conv.half(), c.half) << c.in << "→" << c.out;
    EXPECT_NEAR(conv.cutoff(), c.cutoff, 1e-12) << c.in << "→" << c.out;
  }
}

// The level that comes out of a second of a tone, against the tone's own.
double gain_db(std::uint32_t in_rate, std::uint32_t out_rate, double freq) {
  Converter conv(1, 1024);
  conv.reset(in_rate, out_rate);
  std::vector<float> input(in_rate);
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * i / in_rate));
  std::vector<float> output, chunk(512);
  for (std::size_t at = 0; at < input.size();) {
    at += conv.push(std::span<const float>(input).subspan(at, std::min<std::size_t>(480, input.size() - at)));
    for (std::size_t got; (got = conv.pull(chunk)) > 0;)
      output.insert(output.end(), chunk.begin(), chunk.begin() + got);
  }
  double power = 0;
  for (std::size_t k = 1000; k < output.size(); ++k) power += double(output[k]) * output[k];
  power /= static_cast<double>(output.size() - 1000);
  return 10 * std::log10(power / 0.125);
}

// A tone the lower rate cannot hold is taken out, not folded back into the
// band below its Nyquist frequency; one well inside the band passes whole.
TEST(Converter, ATonePastTheLowerRatesNyquistIsTakenOut) {
  // Measured −43.6 dB at 23 kHz, the transition band's far side, and −100.8
  // dB at 30 kHz from 96 kHz; a filter cut at the input's Nyquist frequency
  // passes both nearly whole.
  EXPECT_LT(gain_db(48000, 44100, 23000.0), -40.0);
  EXPECT_LT(gain_db(96000, 44100, 30000.0), -90.0);
  EXPECT_NEAR(gain_db(48000, 44100, 1000.0), 0.0, 0.01);
  EXPECT_NEAR(gain_db(44100, 48000, 15000.0), 0.0, 0.01);
}

TEST(Converter, SineKeepsItsSignalToNoiseRatio) {
  // Measured 85–112 dB: the Kaiser window's passband ripple (about −80 dB)
  // sets the limit, not the arithmetic. The floor leaves a little room.
  for (auto [in, out, freq, ch] : {std::tuple{44100u, 48000u, 1000.0, 1u},
                                   {48000u, 44100u, 1000.0, 2u},
                                   {44100u, 48000u, 8000.0, 2u},
                                   {48000u, 44100u, 8000.0, 3u}}) {
    EXPECT_GT(sine_snr(in, out, freq, ch), 82.0) << in << "→" << out << " " << freq << " Hz";
  }
}

}  // namespace
}  // namespace ovanti_tape::audio::resample
