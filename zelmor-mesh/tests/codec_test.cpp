/*
 * Checks the Opus sender and receiver: what they refuse, how pushed audio is cut into 5 ms units
 * with positions, and whether the sound survives. A lossy codec does not return the same samples,
 * so the tests send a sine and compare its frequency and level through hear(). The last test wraps
 * the units in an Ogg file for ffmpeg to decode, so an error shared by sender and receiver would
 * show.
 */
#include "zelmor-mesh/codec.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace zelmor_mesh::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Unit {
  std::int64_t position;
  Bytes bytes;
};

// Copies each unit out of the span the callback is handed, so the result does not depend on the
// sender's buffer.
std::vector<Unit> push(OpusSender& sender, const std::vector<float>& samples) {
  std::vector<Unit> units;
  sender.push(samples, [&](std::int64_t position, std::span<const std::uint8_t> unit) {
    units.push_back({position, Bytes(unit.begin(), unit.end())});
  });
  return units;
}

// An interleaved sine of `frames` frames, the same on every channel.
std::vector<float> tone(double hz, float level, std::size_t frames, std::size_t channels, std::uint32_t rate,
                        std::size_t from = 0) {
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(from + f) / rate;
    for (std::size_t c = 0; c < channels; ++c) {
      out[f * channels + c] = level * static_cast<float>(std::sin(2 * std::numbers::pi * hz * t));
    }
  }
  return out;
}

// Frequency from the rising zero crossings, level as RMS, of channel 0.
struct Heard {
  double hz;
  double rms;
};
// n rises span n - 1 periods: 5 rises from frame 100 to frame 536 at 48 kHz give 4 × 48000 / 436,
// about 440 Hz. Fewer than two rises give 0. The input must hold at least one frame, or the level
// becomes 0 / 0.
Heard hear(std::span<const float> samples, std::size_t channels, std::uint32_t rate) {
  std::size_t rises = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  double sum = 0;
  const std::size_t frames = samples.size() / channels;
  for (std::size_t f = 1; f < frames; ++f) {
    const float before = samples[(f - 1) * channels];
    const float now = samples[f * channels];
    sum += static_cast<double>(now) * now;
    if (before < 0 && now >= 0) {
      if (rises == 0) first = f;
      last = f;
      ++rises;
    }
  }
  const double hz = rises > 1 ? static_cast<double>(rises - 1) * rate / static_cast<double>(last - first) : 0;
  return {hz, std::sqrt(sum / static_cast<double>(frames))};
}

TEST(Opus, MakesOnlyWhatOpusCodes) {
  EXPECT_FALSE(OpusSender::make(3, 48'000));
  EXPECT_FALSE(OpusSender::make(0, 48'000));
  EXPECT_FALSE(OpusSender::make(2, 44'100));
  EXPECT_FALSE(OpusReceiver::make(2, 44'100));
  // The receiver brings the channel count into the range 1 to 2 where the sender refuses it; a
  // rate Opus does not code is refused by both.
  const auto wide = OpusReceiver::make(6, 48'000);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->channels(), 2U);
  EXPECT_EQ(OpusReceiver::make(0, 8'000)->channels(), 1U);
  const auto sender = OpusSender::make(2, 48'000);
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->bitrate(), 128'000);
}

// The unit positions rely on the codec looking ahead exactly 2.5 ms.
TEST(Opus, LooksAheadAQuarterOfAHundredthOfTheRate) {
  for (const std::uint32_t rate : {8'000U, 12'000U, 16'000U, 24'000U, 48'000U}) {
    for (const std::size_t channels : {1U, 2U}) {
      const auto sender = OpusSender::make(channels, rate);
      ASSERT_TRUE(sender) << rate;
      EXPECT_EQ(sender->lookahead(), static_cast<std::int32_t>(rate / 400)) << rate << "/" << channels;
    }
  }
}

TEST(Opus, CutsFiveMillisecondUnitsAtTheirPositions) {
  auto partial = OpusSender::make(2, 48'000);
  // 239 samples are 119 whole stereo frames, short of the 240 a unit needs.
  EXPECT_TRUE(push(*partial, std::vector<float>(239, 0.1F)).empty());
  EXPECT_EQ(partial->frames_pushed(), 119U);  // the odd sample is not a frame

  auto sender = OpusSender::make(2, 48'000);
  // 500 frames fill two units of 240; the other 20 are too few for a third.
  const std::vector<Unit> units = push(*sender, tone(440, 0.5F, 500, 2, 48'000));
  ASSERT_EQ(units.size(), 2U);
  // The first unit starts one look-ahead, 120 frames, before the pushed audio, and the next 240
  // frames later.
  EXPECT_EQ(units[0].position, -120);
  EXPECT_EQ(units[1].position, 120);
  for (const Unit& unit : units) {
    ASSERT_GT(unit.bytes.size(), kOpusPrefixBytes);
    EXPECT_LE(unit.bytes.size(), kOpusUnitBytes);
    // Marker 1, two channels, then the rate 48000 in big-endian order; the Opus packet follows.
    EXPECT_EQ(Bytes(unit.bytes.begin(), unit.bytes.begin() + 6), (Bytes{1, 2, 0x00, 0x00, 0xBB, 0x80}));
  }
  EXPECT_TRUE(sender->set_bitrate(2 * 24'000));
  EXPECT_EQ(sender->bitrate(), 48'000);
}

TEST(Opus, DecodesConcealsAndRefuses) {
  auto sender = OpusSender::make(2, 48'000);
  auto receiver = OpusReceiver::make(2, 48'000);
  std::vector<float> out(2 * kOpusDecodeFrames);
  EXPECT_FALSE(receiver->conceal(2, out));  // nothing decoded yet

  const std::vector<Unit> units = push(*sender, tone(440, 0.5F, 4800, 2, 48'000));
  ASSERT_EQ(units.size(), 20U);
  const Bytes& unit = units[0].bytes;
  struct Bad {
    Bytes unit;
    const char* why;
  };
  Bytes marked = unit;
  marked[0] = 2;
  Bytes silent = unit;
  silent[1] = 0;
  for (const Bad& bad : {Bad{Bytes(unit.begin(), unit.begin() + 6), "no packet"}, Bad{marked, "marker"},
                         Bad{silent, "no channels"}}) {
    EXPECT_FALSE(receiver->decode(bad.unit, 2, out)) << bad.why;
  }
  // Refused units do not count as decoded, so there is still nothing to conceal from.
  EXPECT_FALSE(receiver->conceal(2, out));
  // Room for one frame less than the 240 a unit decodes to.
  std::vector<float> small(2 * 239);
  EXPECT_FALSE(receiver->decode(unit, 2, small));

  // Mono out of a stereo stream, then a lost unit stood in for.
  EXPECT_EQ(receiver->decode(units[1].bytes, 1, out), (audio::Decoded{2, 48'000, 240}));
  EXPECT_EQ(receiver->conceal(2, out), (audio::Decoded{2, 48'000, 240}));
  EXPECT_FALSE(receiver->conceal(2, small));

  // What comes back is the tone, at its level.
  std::vector<float> heard;
  // Unit 1 was decoded and unit 2 concealed above, so decoding resumes at 3. The first 480 frames
  // heard are left out of the measurement, as the decoder is still recovering from the gap.
  for (std::size_t i = 3; i < units.size(); ++i) {
    const auto decoded = receiver->decode(units[i].bytes, 2, out);
    ASSERT_TRUE(decoded);
    heard.insert(heard.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * decoded->frames));
  }
  const Heard h = hear(std::span(heard).subspan(2 * 480), 2, 48'000);
  EXPECT_NEAR(h.hz, 440, 3);
  EXPECT_NEAR(h.rms, 0.5 / std::numbers::sqrt2, 0.05);
}

// An Ogg Opus file written by hand: one packet a page, granule positions at
// 48 kHz, the look-ahead as pre-skip.
class OggWriter {
 public:
  explicit OggWriter(std::ofstream& out) : out_(out) {}

  // Writes one page holding one whole packet. The type is 0x02 on the first page of the stream,
  // 0x04 on the last and 0 between; the granule counts 48 kHz samples up to the end of the packet.
  // A packet must stay under 65,025 bytes, since the number of lacing values is a single byte.
  void page(const Bytes& packet, std::uint64_t granule, std::uint8_t type) {
    Bytes page = {'O', 'g', 'g', 'S', 0, type};
    for (int i = 0; i < 8; ++i) page.push_back(static_cast<std::uint8_t>(granule >> (8 * i)));
    append_le(page, 0x5A45'4C4D, 4);
    append_le(page, sequence_++, 4);
    // Room for the checksum at byte 22. It has to be zero while the sum is taken and is filled in
    // afterwards.
    append_le(page, 0, 4);
    // A packet ends at the first lacing value below 255: 600 bytes give 255, 255, 90, and exactly
    // 255 bytes give 255, 0.
    const std::size_t lacing = packet.size() / 255 + 1;
    page.push_back(static_cast<std::uint8_t>(lacing));
    for (std::size_t i = 0; i + 1 < lacing; ++i) page.push_back(255);
    page.push_back(static_cast<std::uint8_t>(packet.size() % 255));
    page.insert(page.end(), packet.begin(), packet.end());
    const std::uint32_t crc = crc32(page);
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    out_.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
  }

  static void append_le(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

 private:
  // Ogg's CRC: polynomial 0x04C11DB7, not reflected, from 0.
  static std::uint32_t crc32(const Bytes& bytes) {
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : bytes) {
      crc ^= std::uint32_t{byte} << 24;
      for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000'0000U) != 0 ? (crc << 1) ^ 0x04C1'1DB7U : crc << 1;
    }
    return crc;
  }

  std::ofstream& out_;
  std::uint32_t sequence_ = 0;
};

// Another decoder than the one this hub links hears what the sender sent.
TEST(Opus, AnIndependentDecoderHearsTheTone) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed: the Opus units are not checked by an independent decoder";
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zelmor-opus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "tone.opus";
  {
    // The enclosing block closes the file at its end, so all pages are written out before ffmpeg
    // reads it.
    std::ofstream out(file, std::ios::binary);
    OggWriter ogg(out);
    Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
    // The pre-skip: a decoder drops these 120 samples, the sender's look-ahead, from the start.
    OggWriter::append_le(head, 120, 2);
    OggWriter::append_le(head, 48'000, 4);
    OggWriter::append_le(head, 0, 3);  // no gain, channel mapping 0
    ogg.page(head, 0, 0x02);
    Bytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    OggWriter::append_le(tags, 4, 4);
    tags.insert(tags.end(), {'t', 'e', 's', 't'});
    OggWriter::append_le(tags, 0, 4);
    ogg.page(tags, 0, 0);

    auto sender = OpusSender::make(2, 48'000);
    const std::vector<Unit> units = push(*sender, tone(440, 0.5F, 48'000, 2, 48'000));
    ASSERT_EQ(units.size(), 200U);
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Ogg carries the bare Opus packet, so this hub's own prefix comes off.
      const Bytes packet(units[i].bytes.begin() + kOpusPrefixBytes, units[i].bytes.end());
      // The granules run 240, 480 and so on up to 48000 for the last of the 200 units.
      ogg.page(packet, 240 * (i + 1), i + 1 == units.size() ? 0x04 : 0);
    }
  }
  const std::filesystem::path raw = dir / "tone.f32";
  // Naming opus before the input picks ffmpeg's own decoder rather than libopus. The output is raw
  // little-endian floats, which the loop below reads straight into a float and so needs a
  // little-endian machine.
  const std::string command = "ffmpeg -v error -y -c:a opus -i '" + file.string() +
                              "' -f f32le -ac 2 -ar 48000 '" + raw.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> decoded;
  float sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) decoded.push_back(sample);
  std::filesystem::remove_all(dir);

  // A second, less the pre-skip; the first 10 ms are the encoder settling.
  ASSERT_GE(decoded.size(), 2U * 47'000);
  const Heard h = hear(std::span(decoded).subspan(2 * 480), 2, 48'000);
  EXPECT_NEAR(h.hz, 440, 2);
  EXPECT_NEAR(20 * std::log10(h.rms / (0.5 / std::numbers::sqrt2)), 0, 1);  // within 1 dB
}

}  // namespace
}  // namespace zelmor_mesh::codec
