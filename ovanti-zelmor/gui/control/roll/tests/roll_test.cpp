/*
 * Checks the parts of the roll that compute without painting: the window's length, the clock taken
 * from the link, pitch range, note and lane selection, the detail text and the colours. Each test
 * fills a history by pushing messages with explicit times and puts it in a `Device` with a chosen
 * now, so no real clock or ImGui frame is involved.
 */
#include "ovanti-zelmor/gui/control/roll/roll.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::roll {
namespace {

using K = midi::Message::Kind;

midi::History played(std::initializer_list<int> notes, std::uint64_t at = 1'000'000) {
  midi::History h;
  // No note is released, so each one counts as held and stays in any window that ends at or after
  // `at`.
  for (const int n : notes) h.push({0, K::note_on, static_cast<std::uint8_t>(n), 1}, at);
  return h;
}

TEST(Window, FourSecondsWithoutABeatTwoBarsWithOne) {
  const midi::History h;
  EXPECT_EQ((Device{0, h, std::nullopt}).window_us(), 4'000'000);
  EXPECT_EQ((Device{0, h, Clock{120, 0}}).window_us(), 4'000'000);
  EXPECT_EQ((Device{0, h, Clock{60, 0}}).window_us(), 8'000'000);
  // Link waiting gives no beat to follow.
  zelmor_api::state::LinkStatus link;
  // A valid tempo alone is not enough; the link must also have left its default waiting mode.
  link.bpm = 120;
  EXPECT_FALSE(clock_of(link));
  link.mode = zelmor_api::state::LinkMode::joined;
  link.ts = 10'000'000;
  link.beat = 5;
  ASSERT_TRUE(clock_of(link));
  // Beat 5 is one beat into a bar of the default quantum, and a beat at 120 bpm lasts 500,000 µs.
  EXPECT_DOUBLE_EQ(clock_of(link)->origin_us, 9'500'000);
}

TEST(Range, TwoOctavesAroundTheNotesPlayed) {
  const struct {
    std::initializer_list<int> notes;
    std::pair<int, int> range;
  } cases[] = {{{}, {48, 72}},     {{60}, {48, 72}}, {{60, 62}, {49, 73}},
               {{127}, {103, 127}}, {{0}, {0, 24}},   {{30, 90}, {28, 92}}};
  for (const auto& c : cases) {
    // Kept in a named variable because `Device` holds only a reference and the spans point into
    // it.
    const auto h = played(c.notes);
    EXPECT_EQ(full_range(in_window({2'000'000, h, std::nullopt})), c.range) << c.notes.size();
  }
}

TEST(Window, NotesBeforeTheWindowOrAfterNowAreLeftOut) {
  midi::History h;
  h.push({0, K::note_on, 60, 1}, 1'000'000);
  h.push({0, K::note_off, 60, 0}, 1'500'000);
  h.push({0, K::note_on, 61, 1}, 9'000'000);
  // The window opens at 2,000,000, after note 60 ended, and note 61 still lies ahead of now.
  EXPECT_EQ(in_window({6'000'000, h, std::nullopt}).size(), 0u);
  // The window opens exactly at the end of note 60, which still counts as inside.
  EXPECT_EQ(in_window({5'500'000, h, std::nullopt}).size(), 1u);
}

TEST(Lanes, TheFourLatestControllersByNumberBendAndPressure) {
  midi::History h;
  // Times rise as the activity fills, so 9 is the controller that moved longest ago and the one
  // left out.
  for (std::uint8_t n : {9, 1, 5, 7, 3}) h.push({0, K::cc, n, 0.5f}, 100 + n * 0 + h.activity.size());
  auto [shown, left] = lanes(h);
  std::vector<std::string> labels;
  for (const auto& l : shown) labels.push_back(l.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"CC 1", "CC 3", "CC 5", "CC 7", "Bend"}));
  EXPECT_EQ(left, 1u);
  h.push({0, K::pressure, 0, 0.5f}, 200);
  EXPECT_EQ(lanes(h).first.back().label, "Pressure");
}

TEST(Detail, ChannelsAndTheLastSecondsMessages) {
  midi::History h;
  EXPECT_EQ((Device{0, h, std::nullopt}).detail(), "MIDI \u00b7 0 msg/s");
  h.push({0, K::note_on, 60, 1}, 1'000'000);
  EXPECT_EQ((Device{1'200'000, h, std::nullopt}).detail(), "MIDI \u00b7 channel 1 \u00b7 1 msg/s");
  h.push({9, K::note_on, 61, 1}, 1'100'000);
  // Both messages are more than a second old, so the rate is 0, but the channels stay listed.
  EXPECT_EQ((Device{5'000'000, h, std::nullopt}).detail(), "MIDI \u00b7 channels 1, 10 \u00b7 0 msg/s");
}

TEST(Colour, ByKindChannelAndNote) {
  const kit::Palette p;
  const kit::Rgba bg = p.ground_raised;
  // Channel 8 shares the colour of channel 0, and 12 below that of channel 4.
  midi::Span n{0, std::nullopt, 1.0f, 8, 60};
  EXPECT_EQ(note_fill(n, by_kind, bg, p), p.mist);
  EXPECT_EQ(note_fill(n, by_channel, bg, p), p.mist);
  n.channel = 12;
  EXPECT_EQ(note_fill(n, by_channel, bg, p), kit::rgb(0xB7A9DCFF));
  n.channel.reset();
  EXPECT_EQ(note_fill(n, by_channel, bg, p), p.ink_muted);
  // Every C is hue 185°.
  const kit::Rgba c = note_fill(n, by_note, bg, p);
  EXPECT_EQ(c, (kit::Rgba{144, 216, 223, 255}));
  EXPECT_EQ(note_fill({0, std::nullopt, 1.0f, 0, 72}, by_note, bg, p), c);
  // Velocity 0 blends 30 % of the base into the background.
  const kit::Rgba quiet = note_fill({0, std::nullopt, 0.0f, 0, 60}, by_kind, kit::Rgba{0, 0, 0, 255}, p);
  EXPECT_EQ(quiet, (kit::Rgba{56, 66, 67, 255}));
}

}  // namespace
}  // namespace zelmor::gui::roll
