/*
 * Checks the WAV writer, the reader and the broadcast extension down to single bytes. Writer tests
 * append samples, flush so that the header tells the new sizes, and read the raw file back; reader
 * tests build files by hand and open them with Track. Many numbers rest on one layout: 742 bytes
 * of header with stereo_bext(), then 16-bit stereo frames of 4 bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ovanti-zelmor/takes/record/tests/support.hpp"
#include "ovanti-zelmor/takes/record/wav.hpp"

namespace zelmor::takes::wav {
namespace {

using testing::FileSizeCap;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Little-endian. The top byte is widened to unsigned first, since a byte promoted to int and
  // shifted by 24 can run into the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t u64(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u32(b, at) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}
std::string id(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

Bext stereo_bext() {
  return Bext::make(48000, 2, "take", "2026-03-07T21-04-55", 1772917495000000, 0);
}

TEST(Wav, GoldenHeaderThenAfter4800Frames) {
  TempDir t;
  const auto path = t.path / "audio.wav";
  auto w = Writer::create(path, 48000, 2, stereo_bext());
  ASSERT_TRUE(w);
  // The extension's fixed part is 602 bytes; with 51 of history that makes 653, and the 654 below
  // counts one more byte to stay even.
  EXPECT_EQ(w->bext().coding_history.size(), 51u);
  ASSERT_TRUE(w->flush());
  auto b = read_bytes(path);
  // 12 bytes of RIFF and WAVE, 8 + 28 of JUNK, 8 + 16 of fmt, 8 + 654 of bext and 8 for the head
  // of the data chunk. The RIFF size leaves out the file's first 8 bytes, so 734.
  ASSERT_EQ(b.size(), 742u);
  EXPECT_EQ(id(b, 0), "RIFF");
  EXPECT_EQ(u32(b, 4), 734u);
  EXPECT_EQ(id(b, 8), "WAVE");
  EXPECT_EQ(id(b, 12), "JUNK");
  EXPECT_EQ(u32(b, 16), 28u);
  EXPECT_EQ(id(b, 48), "fmt ");
  EXPECT_EQ(u32(b, 64), 192000u);
  EXPECT_EQ(b[68], 4);
  EXPECT_EQ(id(b, 72), "bext");
  EXPECT_EQ(u32(b, 76), 654u);
  EXPECT_EQ(b[80 + 346], 1);  // version
  EXPECT_EQ(id(b, 734), "data");
  EXPECT_EQ(u32(b, 738), 0u);

  std::vector<float> frames(4800 * 2, 0.5f);
  ASSERT_TRUE(w->append(frames));
  ASSERT_TRUE(w->flush());
  b = read_bytes(path);
  ASSERT_EQ(b.size(), 742u + 19200u);
  EXPECT_EQ(u32(b, 4), 734u + 19200u);
  EXPECT_EQ(u32(b, 738), 19200u);
  EXPECT_EQ(b[742], 0x00);  // 16384 = 0x4000, little-endian
  EXPECT_EQ(b[743], 0x40);
}

TEST(Wav, Rf64WhenTheFileOutgrows4GiB) {
  TempDir t;
  const auto path = t.path / "big.wav";
  auto w = Writer::create(path, 48000, 2, stereo_bext());
  ASSERT_TRUE(w);
  // 80 + 654 + D = 4 294 967 295 exactly stays RIFF.
  const std::uint64_t limit = 4294967295ull - 80 - 654;
  // Sets the count without writing samples, so the file stays at 742 bytes while its header claims
  // about 4 GiB.
  w->assume_data_bytes(limit);
  ASSERT_TRUE(w->flush());
  auto b = read_bytes(path);
  EXPECT_EQ(id(b, 0), "RIFF");
  EXPECT_EQ(u32(b, 4), 0xFFFFFFFFu);
  w->assume_data_bytes(limit + 4);
  ASSERT_TRUE(w->flush());
  b = read_bytes(path);
  ASSERT_EQ(b.size(), 742u);  // the header kept its length
  EXPECT_EQ(id(b, 0), "RF64");
  EXPECT_EQ(u32(b, 4), 0xFFFFFFFFu);
  // ds64 takes over the 28-byte JUNK chunk, so the data stays where it was. It holds the 64-bit
  // RIFF size, data size and frame count, while the 32-bit size fields read 0xFFFFFFFF.
  EXPECT_EQ(id(b, 12), "ds64");
  EXPECT_EQ(u64(b, 20), 80 + 654 + limit + 4);
  EXPECT_EQ(u64(b, 28), limit + 4);
  EXPECT_EQ(u64(b, 36), (limit + 4) / 4);
  EXPECT_EQ(u32(b, 44), 0u);
  EXPECT_EQ(u32(b, 738), 0xFFFFFFFFu);
  // The reader takes the ds64 size.
  auto track = Track::open(path);
  ASSERT_TRUE(track) << track.error().to_string();
  EXPECT_TRUE(track->layout().rf64);
  EXPECT_EQ(track->layout().data_size, limit + 4);
}

TEST(Wav, SamplesAndTextFields) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16384}, {2.0f, 32767},
               {1.5f, 32767}, {-1.5f, -32767}, {NAN, 0},      {0.0f, 0}};
  // Input is clamped to -1..1 and scaled by 32767, so -1 gives -32767, and 0.5 gives 16383.5,
  // rounded to 16384. NaN becomes silence.
  for (const Case& c : cases) EXPECT_EQ(sample16(c.in), c.out) << c.in;

  Bext b = stereo_bext();
  b.description = std::string(300, 'a');
  auto body = b.body();
  EXPECT_EQ(body[255], 'a');
  EXPECT_EQ(body[256], 'O');  // the originator follows with no NUL between
  // 255 letters and a two-byte é make 257 bytes for a field of 256. A cut at 256 would split the
  // é, so the whole character goes and a NUL fills its place.
  b.description = std::string(255, 'a') + "\xC3\xA9";
  body = b.body();
  EXPECT_EQ(body[254], 'a');
  EXPECT_EQ(body[255], 0);
  auto back = Bext::parse(body, body.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->description, std::string(255, 'a'));
  EXPECT_EQ(back->coding_history, "A=PCM,F=48000,W=16,M=stereo,T=Ovanti Zelmor 1.2.2\r\n");
}

TEST(Wav, SetStart) {
  Bext b;
  // 2026-03-07 21:04:55 UTC, one hour east.
  b.set_start(48000, 1772917495000000, 3600);
  EXPECT_EQ(b.origination_date, "2026-03-07");
  EXPECT_EQ(b.origination_time, "22:04:55");
  // Samples since local midnight: 22:04:55 is 79,495 s, times 48,000.
  EXPECT_EQ(b.time_reference, 3815760000u);
  // Before local midnight of the epoch day: the reference stays in the day.
  b.set_start(48000, 0, -3600);
  // An hour before midnight is 23:00, or 82,800 s into a day.
  EXPECT_EQ(b.time_reference, 48000ull * 82800);
  EXPECT_EQ(b.origination_date, "1970-01-01");
}

// A file written by hand: RIFF, WAVE, then the given chunks.
std::vector<std::uint8_t> riff(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks) {
  // The RIFF size stays 0, and the reader opens such a file all the same, as the 1 MiB case below
  // shows.
  std::vector<std::uint8_t> b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [name, body] : chunks) {
    b.insert(b.end(), name.begin(), name.end());
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    b.insert(b.end(), body.begin(), body.end());
    // A chunk of odd length gets a pad byte that its size does not count.
    if (body.size() % 2) b.push_back(0);
  }
  return b;
}
std::vector<std::uint8_t> fmt_body(std::uint16_t bits) {
  std::vector<std::uint8_t> f(16, 0);
  // PCM, 2 channels, 0xBB80 = 48000 Hz; the byte rate and frame size stay 0, which the reader
  // accepts.
  f[0] = 1, f[2] = 2, f[4] = 0x80, f[5] = 0xBB, f[14] = static_cast<std::uint8_t>(bits);
  return f;
}

TEST(Wav, ReaderEdgeCases) {
  TempDir t;
  const auto path = t.path / "x.wav";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"no data", riff({{"fmt ", fmt_body(16)}}), "not a take's WAV: no data chunk"},
      {"24-bit", riff({{"fmt ", fmt_body(24)}, {"data", {}}}), "not a take's WAV: not 16-bit"},
      {"2 MiB LIST",
       riff({{"fmt ", fmt_body(16)}, {"LIST", std::vector<std::uint8_t>(2 << 20)}, {"data", {}}}),
       "not a take's WAV: an oversized chunk before the data"},
      {"no fmt", riff({{"data", {}}}), "not a take's WAV: no fmt chunk"},
      {"no RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a take's WAV: no RIFF"},
      {"no WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'X'}, "not a take's WAV: no WAVE"},
  };
  for (const Case& c : cases) {
    write_bytes(path, c.bytes);
    auto track = Track::open(path);
    ASSERT_FALSE(track) << c.what;
    EXPECT_EQ(track.error().to_string(), c.error) << c.what;
  }
  // Exactly 1 MiB is accepted.
  write_bytes(path,
              riff({{"fmt ", fmt_body(16)}, {"LIST", std::vector<std::uint8_t>(1 << 20)}, {"data", {}}}));
  EXPECT_TRUE(Track::open(path));
}

TEST(Wav, StaleSizesReadEveryWholeFrame) {
  TempDir t;
  const auto path = t.path / "audio.wav";
  auto header_bytes = header(48000, 2, stereo_bext(), 0);
  // The header says 0 data bytes, so the count has to come from the file's length: 1000 bytes are
  // 250 frames, and 1002 leave 2 bytes that make no whole frame.
  for (std::size_t extra : {1000u, 1002u}) {
    auto b = header_bytes;
    b.resize(b.size() + extra, 0);
    write_bytes(path, b);
    auto track = Track::open(path);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->frames(), 250u) << extra;
    EXPECT_EQ(track->layout().data_offset, 742u);
    EXPECT_EQ(track->layout().bext, stereo_bext());
  }
}

// A write that fails part way (a full disk) leaves a header that tells the
// whole frames that reached the file, whether the bytes went straight out or
// waited in the buffer for the flush.
TEST(Wav, AFailedWriteLeavesAHeaderOfWhatLanded) {
  // 16,000 and 6,000 bytes, both more than the 4,002 that the cap lets through.
  for (std::size_t samples : {8000u, 3000u}) {
    TempDir t;
    const auto path = t.path / "audio.wav";
    auto w = Writer::create(path, 48000, 2, stereo_bext());
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->flush());
    const std::uint64_t head = w->header_bytes();
    {
      FileSizeCap cap(head + 4002);  // 1000 frames and half of one more
      const std::vector<float> loud(samples, 0.5f);
      auto appended = w->append(loud);
      // Called whatever append returned: a short run can wait in the buffer and fail here instead.
      auto flushed = w->flush();
      EXPECT_FALSE(appended && flushed) << samples;
    }
    EXPECT_EQ(w->stored_bytes(), 4000u);
    const auto bytes = read_bytes(path);
    // The 2 stray bytes stay in the file, but the sizes in the header leave them out. The data
    // size is the header's last 4 bytes, hence head - 4.
    ASSERT_EQ(bytes.size(), head + 4002) << samples;
    EXPECT_EQ(u32(bytes, head - 4), 4000u) << samples;
    EXPECT_EQ(u32(bytes, 4), head - 8 + 4000u) << samples;
    auto track = Track::open(path);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->layout().data_size, 4000u);
    EXPECT_EQ(track->frames(), 1000u);
  }
}

TEST(Wav, BextOf601And602Bytes) {
  TempDir t;
  const auto path = t.path / "x.wav";
  // 602 bytes are the fixed part with an empty history. One byte less and the extension is left
  // out, yet the file still opens.
  for (std::size_t size : {601u, 602u}) {
    write_bytes(path,
                riff({{"fmt ", fmt_body(16)}, {"bext", std::vector<std::uint8_t>(size)}, {"data", {}}}));
    auto track = Track::open(path);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->layout().bext.has_value(), size == 602) << size;
    if (track->layout().bext) {
      EXPECT_EQ(track->layout().bext->coding_history, "");
    }
  }
}

}  // namespace
}  // namespace zelmor::takes::wav
