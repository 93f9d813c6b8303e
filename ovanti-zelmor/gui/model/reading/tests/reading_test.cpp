/*
 * Checks what the readings keep from hand-made frames and what they answer at chosen times. Two
 * helpers build the frames, and most tests feed them to a fresh Readings, then look at its members
 * or ask a query. Frame times and the drain time are set apart on purpose, because the latches
 * follow the drain time and trimming follows the frames. Many cases sit right at a limit, where
 * one µs or a tiny step in value changes the outcome.
 */
#include "ovanti-zelmor/gui/model/reading/reading.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zelmor::gui::reading {
namespace {

// The RMS is half the peak so that swapping the two would show, and one wave slice carries the
// peak so that a lost or reset wave would too.
AudioFrame sound(std::uint32_t key, std::uint64_t t, float peak, bool onset = false, bool clipped = false) {
  AudioFrame f;
  f.key = ChannelKey{key};
  f.t_us = t;
  f.peak = peak;
  f.rms = peak / 2;
  f.onset = onset;
  f.clipped = clipped;
  f.wave[3].second.max = peak;
  return f;
}

OscFrame message(std::uint32_t key, std::string address, std::uint64_t t, float value = 1) {
  return OscFrame{std::move(address), t, ChannelKey{key}, value};
}

TEST(Ingest, ALoudFrameIsAPeakOfAtLeastOneThousandth) {
  const struct {
    float peak;
    bool heard;
  } cases[] = {{0.001f, true}, {0.000999f, false}, {0.0f, false}};
  for (const auto& c : cases) {
    // A fresh Readings for each case, since `last_sound` is never cleared and an earlier loud
    // frame would hide a quiet one.
    Readings r;
    r.ingest({sound(1, 10, c.peak)}, {}, 500);
    EXPECT_EQ(r.last_sound.has_value(), c.heard) << c.peak;
    EXPECT_EQ(r.channels[ChannelKey{1}].level, (std::pair{c.peak / 2, c.peak}));
  }
}

TEST(Ingest, FramesKeepTheirWaveSummaryAsItCame) {
  Readings r;
  r.ingest({sound(1, 10, 0.5f)}, {}, 500);
  const auto& kept = r.channels[ChannelKey{1}].frames;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].wave[3].second.max, 0.5f);
  EXPECT_EQ(kept[0].t_us, 10u);
}

TEST(Ingest, ClockFramesAreNoSignalButStillCount) {
  Readings r;
  r.ingest({}, {message(2, "/zelmor/local/clock/beat", 100), message(2, "/zelmor/local/audio/rms", 110)}, 200);
  EXPECT_FALSE(r.last_signal);
  // Both steady frames have to count towards the rate for it to pass 1.5.
  EXPECT_GT(r.channels[ChannelKey{2}].activity.rate_at(110), 1.5f);
  EXPECT_EQ(r.channels[ChannelKey{2}].last_message, 110u);
  r.ingest({}, {message(2, "/zelmor/local/clock", 300)}, 400);
  EXPECT_EQ(r.last_signal, 400u) << "the bare prefix is an event";
}

TEST(Ingest, NotesAreOnsets) {
  const struct {
    const char* address;
    float value;
    bool note;
  } cases[] = {
      {"/zelmor/local/midi/keys/note/60", 0.8f, true},
      {"/zelmor/local/midi/keys/note/60", 0.0f, false},
      {"/zelmor/local/midi/keys/note/60", std::nanf(""), false},
      {"/zelmor/local/midi/keys/notes/60", 0.8f, false},
      {"note/60", 0.8f, false},
      {"/note/60", 0.8f, true},
  };
  // These addresses carry no MIDI channel number, yet some count as notes: onsets depend only on
  // the second-to-last segment and a value above zero, not on the stricter parsing that the
  // histories use.
  for (const auto& c : cases) {
    Readings r;
    r.ingest({}, {message(3, c.address, 1000, c.value)}, 1000);
    const auto& reading = r.channels[ChannelKey{3}];
    ASSERT_EQ(reading.messages.size(), 1u);
    EXPECT_EQ(reading.messages[0].note, c.note) << c.address << " " << c.value;
    EXPECT_EQ(reading.onsets.size(), c.note ? 1u : 0u) << c.address;
  }
}

TEST(Ingest, MidiFramesFeedTheHistoriesOfTheirChannel) {
  Readings r;
  r.ingest({}, {message(3, "/zelmor/local/midi/keys/1/cc/7", 10, 0.5f), message(3, "/zelmor/other", 11)}, 20);
  ASSERT_EQ(r.histories.by_key.size(), 1u);
  EXPECT_EQ(r.histories.by_key[ChannelKey{3}].ccs[7].front(), (midi::Point{10, 0.5f, 0}));
}

TEST(Trim, SixtyFourOnsetsAndSixSeconds) {
  Readings r;
  std::vector<AudioFrame> onsets;
  // One onset more than the limit, so the one at time 0 is dropped and the front is the second, at
  // 1,000 µs plus half a block.
  for (std::uint64_t i = 0; i < 65; ++i) onsets.push_back(sound(1, i * 1000, 0.5f, true));
  r.ingest(onsets, {}, 100'000);
  auto& reading = r.channels[ChannelKey{1}];
  ASSERT_EQ(reading.onsets.size(), 64u);
  EXPECT_DOUBLE_EQ(reading.onsets.front(), 1000 + 8000.0 / 3);

  Readings kept;
  kept.ingest({sound(1, 1'000'000, 0.5f), sound(1, 1'000'001, 0.5f)}, {}, 0);
  // 1,000,000 is 6,000,001 µs older than this frame and goes; 1,000,001 is exactly 6 s older and
  // stays. The drain time of 0 shows that trimming ignores it.
  kept.ingest({sound(1, 7'000'001, 0.5f)}, {}, 0);
  ASSERT_EQ(kept.channels[ChannelKey{1}].frames.size(), 2u) << "6.000001 s older dropped, exactly 6 s kept";
  EXPECT_EQ(kept.channels[ChannelKey{1}].frames.front().t_us, 1'000'001u);

  Readings lanes;
  lanes.ingest({}, {message(2, "/a", 2'999'999), message(2, "/a", 3'000'000), message(2, "/a", 9'000'000)}, 0);
  const auto& messages = lanes.channels[ChannelKey{2}].messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.front().t_us, 3'000'000u);
}

TEST(Sounding, AClipHoldsForThreeSeconds) {
  Readings r;
  // The peak is zero, so only the clip can make this sound. It is latched at the drain time of
  // 1,000,000 rather than the frame's 0, and at 4,000,000 exactly 3 s have passed, which is no
  // longer less than the span.
  r.ingest({sound(1, 0, 0.0f, false, true)}, {}, 1'000'000);
  EXPECT_TRUE(r.sounding(1'050'000));
  EXPECT_TRUE(r.sounding(3'900'000));
  EXPECT_FALSE(r.sounding(4'000'000));
  Readings loud;
  loud.ingest({sound(1, 0, 0.5f)}, {}, 1'000'000);
  EXPECT_TRUE(loud.sounding(1'099'999));
  EXPECT_FALSE(loud.sounding(1'100'000));
}

TEST(Signalling, AnEventOrALitFlash) {
  Readings r;
  EXPECT_FALSE(r.signalling(0));
  // A steady frame leaves `last_signal` unset, so the answers below rest on the flash alone. It
  // fades as exp(-t / 150 ms): after 1,030 ms about 0.00104 is left, just above the 0.001
  // threshold, and after 1,100 ms about 0.00065.
  r.ingest({}, {message(2, "/zelmor/local/clock/beat", 1'000'000)}, 1'000'000);
  EXPECT_TRUE(r.signalling(1'500'000)) << "the flash of a steady frame";
  EXPECT_TRUE(r.signalling(2'030'000));
  EXPECT_FALSE(r.signalling(2'100'000));
}

TEST(Residual, TheMedianOfFourOnsetsOrNone) {
  // 120 BPM: a beat every 500 ms, beat 0 at 0.
  const Grid grid{120, 0};
  std::vector<OscFrame> notes;
  // Sorted, these are -4, 6, 10 and 20 ms, so the median is the mean of the middle two. The
  // negative one falls before its beat and must be measured to that beat, not to the one before
  // it.
  const std::int64_t offsets[] = {10'000, -4'000, 6'000, 20'000};  // µs after the beat
  for (std::size_t i = 0; i < 4; ++i)
    notes.push_back(message(5, "/zelmor/local/midi/pad/note/36", static_cast<std::uint64_t>(1'000'000 * (i + 1) + offsets[i]), 1));
  // The query time is later than all four onsets, so it is the missing fourth that leaves no
  // result, not the window.
  Readings three;
  three.ingest({}, {notes.begin(), notes.end() - 1}, 4'100'000);
  EXPECT_EQ(three.residual(ChannelKey{5}, grid, 4'100'000, 0), std::nullopt);
  // Serves all the queries below. At 9,500,000 the window opens at 1,500,000, which loses the
  // onset at 1,010,000 and leaves three, one too few.
  Readings four;
  four.ingest({}, notes, 4'100'000);
  const auto r = four.residual(ChannelKey{5}, grid, 4'100'000, 0);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(*r, -8.0f) << "the mean of 6 and 10 ms, late";
  // An offset of 8 ms shifts every onset back.
  EXPECT_FLOAT_EQ(*four.residual(ChannelKey{5}, grid, 4'100'000, 8), 0.0f);
  // Onsets older than 16 beats fall out of the window.
  EXPECT_EQ(four.residual(ChannelKey{5}, grid, 9'500'000, 0), std::nullopt);
  EXPECT_EQ(four.residual(ChannelKey{6}, grid, 4'100'000, 0), std::nullopt);
}

// Being in time is decided before rounding, so 2.49 never reaches it, while -2.5 rounds away from
// zero to -3. No text can therefore speak of 1 or 2 ms.
TEST(Words, RoundedHalvesAwayFromZero) {
  const struct {
    float ms;
    const char* words;
  } cases[] = {
      {2.49f, "in time"},  {-2.49f, "in time"},    {-2.5f, "3 ms late"},  {2.5f, "3 ms early"},
      {-12.4f, "12 ms late"}, {0.0f, "in time"}, {40.0f, "40 ms early"},
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.ms), c.words) << c.ms;
}

TEST(Live, OneSummaryPerRow) {
  view::View v;
  view::ChannelRow mic;
  mic.key = ChannelKey{1};
  mic.kind = view::RowKind::audio;
  view::ChannelRow knobs;
  knobs.key = ChannelKey{2};
  view::ChannelRow quiet = mic;
  quiet.key = ChannelKey{9};
  // Shares the key and so the readings of the first row; only the flag can account for the missing
  // residual.
  view::ChannelRow muted = mic;
  muted.muted = true;
  v.channels = {mic, knobs, quiet, muted};
  Readings r;
  std::vector<AudioFrame> beats;
  // Each onset lies on a beat, so the residual is just the half block added to audio onsets, 2.667
  // ms late. Only the last frame clips.
  for (std::uint64_t b = 1; b <= 4; ++b) beats.push_back(sound(1, b * 500'000, 0.8f, true, b == 4));
  r.ingest(beats, {message(2, "/x", 2'000'000)}, 2'000'000);
  const auto summary = live(r, v, Grid{120, 0}, 2'100'000);
  ASSERT_EQ(summary.size(), 4u);
  EXPECT_TRUE(summary[0].has_residual);
  EXPECT_NEAR(summary[0].residual_ms, -8.0f / 3, 1e-3);
  EXPECT_TRUE(summary[0].clipped);
  EXPECT_EQ(summary[0].meter, (std::pair{0.4f, 0.8f}));
  EXPECT_TRUE(summary[1].message);
  EXPECT_NEAR(summary[1].meter.second, std::exp(-100.0 / 150), 1e-5) << "the flash, 100 ms on";
  EXPECT_NEAR(summary[1].rate, std::exp(-0.1), 1e-5);
  EXPECT_FALSE(summary[1].clipped);
  // A channel that has sent nothing still gets its row, with the key set and everything else at
  // its default.
  EXPECT_EQ(summary[2], (ChannelLive{.key = ChannelKey{9}}));
  EXPECT_FALSE(summary[3].has_residual) << "a muted row has none";
  EXPECT_FALSE(live(r, v, std::nullopt, 2'100'000)[0].has_residual);
}

TEST(Grid, OfALinkReading) {
  zelmor_api::state::LinkStatus link;
  EXPECT_FALSE(Grid::of(link));
  link.bpm = std::nan("");
  EXPECT_FALSE(Grid::of(link));
  link.bpm = 120;
  link.ts = 2'000'000;
  // Two beats at 120 BPM last 1,000,000 µs, which places beat 0 that far before the reading's
  // time.
  link.beat = 2;
  const auto grid = Grid::of(link);
  ASSERT_TRUE(grid);
  EXPECT_DOUBLE_EQ(grid->zero_us, 1'000'000);
}

}  // namespace
}  // namespace zelmor::gui::reading
