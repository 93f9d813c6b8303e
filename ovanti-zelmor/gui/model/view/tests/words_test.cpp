/*
 * Checks the short texts made from a view's parts, and the test for whether a new view differs
 * from the last one. The cases sit mainly in tables of input and expected words, with the edges
 * beside the plain ones: halves that round, NaN, numbers too large, empty text and characters of
 * several bytes. The link tests rely on a beat clock that counts as unchanged while it runs on at
 * its own tempo.
 */
#include "ovanti-zelmor/gui/model/view/words.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelmor::gui::view {
namespace {

// At the default 120 BPM a beat lasts 500,000 µs, so 1,000,000 with beat 2 and 1,250,000 with beat
// 2.5 both put beat 0 at time 0.
state::LinkStatus playing(std::uint64_t ts, double beat, double bpm = 120) {
  state::LinkStatus s;
  s.ts = ts;
  s.beat = beat;
  s.bpm = bpm;
  s.quantum = 4;
  s.playing = true;
  return s;
}

TEST(Restated, OnlyTheSameTimelineWithinFiveHundredMicroseconds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto zero_bpm = playing(1'000'000, 2);
  zero_bpm.bpm = 0;
  auto zero_bpm_later = playing(1'500'000, 3);
  // Beat 3 at 1,500,000 meets beat 2 at 1,000,000 only if a tempo of 0 is read as 120, which puts
  // beat 0 at time 0 for both.
  zero_bpm_later.bpm = 0;
  auto other_mode = playing(1'250'000, 2.5);
  other_mode.mode = state::LinkMode::joined;
  auto followed = playing(1'250'000, 2.5);
  followed.follow = state::BeatHeard{};
  const struct {
    const char* what;
    state::LinkStatus a, b;
    bool restated;
  } cases[] = {
      {"250 ms on at 120 BPM", playing(1'250'000, 2.5), playing(1'000'000, 2), true},
      {"a tempo change", playing(1'250'000, 2.5, 121), playing(1'000'000, 2), false},
      {"bpm 0 in both reads as 120", zero_bpm_later, zero_bpm, true},
      {"a NaN beat before", playing(1'250'000, 2.5), playing(1'000'000, nan), false},
      {"beat 0 moved by exactly 500 µs", playing(1'250'500, 2.5), playing(1'000'000, 2), false},
      {"beat 0 moved by 499 µs", playing(1'250'499, 2.5), playing(1'000'000, 2), true},
      {"another mode", other_mode, playing(1'000'000, 2), false},
      {"a follower heard", followed, playing(1'000'000, 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(restated(c.a, c.b), c.restated) << c.what;
}

TEST(ChangedFrom, ALinkThatOnlyMovesOnIsNoChange) {
  View before;
  before.link = playing(1'000'000, 2);
  View after = before;
  EXPECT_FALSE(after.changed_from(before));
  after.link = playing(1'250'000, 2.5);
  EXPECT_FALSE(after.changed_from(before));
  // The link has still only moved on, so the solo alone makes this a change: an unchanged link
  // must not hide other fields.
  after.soloed = {"local\u00b7mic"};
  EXPECT_TRUE(after.changed_from(before));
  after = before;
  after.link = playing(1'250'000, 2.5, 121);
  EXPECT_TRUE(after.changed_from(before));
  // NaN anywhere makes a view unequal to itself.
  View odd = before;
  odd.dests.emplace_back().mixes.push_back({"main", std::numeric_limits<float>::quiet_NaN()});
  EXPECT_TRUE(odd.changed_from(odd));
}

// Beats round with halves going away from zero, so 16.5 reads 17 and -0.5 reads -1. NaN reads 0
// and 1e300 stops at the largest 64-bit integer. A switch that is ready but has no beat reads
// "next".
TEST(LayerWords, CurrentAndPendingSwitches) {
  const struct {
    std::optional<layers::PendingSwitch> pending;
    const char* words;
  } cases[] = {
      {std::nullopt, "Live"},
      {layers::PendingSwitch{"Calm", 0, std::nullopt, true}, "Live \u00b7 Calm preparing"},
      {layers::PendingSwitch{"Calm", 0, 16.5, false}, "Live \u00b7 Calm on beat 17"},
      {layers::PendingSwitch{"Calm", 0, -0.5, false}, "Live \u00b7 Calm on beat -1"},
      {layers::PendingSwitch{"Calm", 0, std::numeric_limits<double>::quiet_NaN(), false}, "Live \u00b7 Calm on beat 0"},
      {layers::PendingSwitch{"Calm", 0, 1e300, false}, "Live \u00b7 Calm on beat 9223372036854775807"},
      {layers::PendingSwitch{"Calm", 0, std::nullopt, false}, "Live \u00b7 Calm next"},
  };
  for (const auto& c : cases) {
    View v;
    v.vibe.current = "Live";
    v.vibe.pending = c.pending;
    // Routing gets the same switch as the vibe, while the inputs layer is left empty and so has no
    // words.
    v.layers.routing = v.vibe;
    EXPECT_EQ(v.layer_words(layers::Layer::vibe), c.words);
    EXPECT_EQ(v.layer_words(layers::Layer::routing), c.words);
    EXPECT_EQ(v.layer_words(layers::Layer::inputs), "");
  }
}

TEST(FollowWords, OffTheLabelOrTheId) {
  View v;
  v.follow_sources = {{"main", "main"}, {"local\u00b7mic", "mic"}};
  EXPECT_EQ(follow_words(v), "off");
  v.follow_source = "local\u00b7mic";
  EXPECT_EQ(follow_words(v), "mic");
  v.follow_source = "far\u00b7x";
  EXPECT_EQ(follow_words(v), "far\u00b7x");
}

// A stamp is 19 bytes of digits, dashes and a T. Alone or with a trailing space it shows the
// seconds; with a name after it the seconds give way. The accented letter takes two bytes: in one
// case the 19th byte falls inside it, in the other it follows the stamp without a space, and both
// names stay whole.
TEST(ShortTake, StampsAndOtherNames) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"2026-12-27T22-51-01", "22:51:01"},
      {"2026-12-27T22-51-01 ", "22:51:01"},
      {"2026-12-27T22-51-01 soundcheck", "22:51 soundcheck"},
      {"2026-12-27X22-51-01", "2026-12-27X22-51-01"},
      {"2026-12-27T22-51-0", "2026-12-27T22-51-0"},
      {"abcd-12-27T22-51-01", "abcd-12-27T22-51-01"},
      {"2026-12-27T22-51-0\u00e9", "2026-12-27T22-51-0\u00e9"},
      {"2026-12-27T22-51-01\u00e9x", "2026-12-27T22-51-01\u00e9x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(short_take(c.name), c.shown) << c.name;
}

TEST(Away, WordsAndFitting) {
  EXPECT_EQ(Away::off().words(), "Disabled");
  EXPECT_EQ(Away::not_present("display 2 isn't connected").words(), "Display 2 isn't connected");
  EXPECT_EQ(Away::not_present("").words(), "Not plugged in");
  EXPECT_EQ(Away::not_present(std::nullopt).words(), "Not plugged in");
  // Ten points a character.
  const Measure measure = [](std::string_view t) { return 10.0f * static_cast<float>(t.size()); };
  // The full text is 20 characters, or 200 points, and fits exactly at 200. At 150 the
  // 14-character short form fits; at 100 neither does and the full text comes back. The text that
  // fits no known pattern has no short form.
  const struct {
    const char* text;
    float width;
    const char* fitted;
  } cases[] = {
      {"Mic isn't plugged in", 200, "Mic isn't plugged in"},
      {"Mic isn't plugged in", 150, "Not plugged in"},
      {"Mic isn't plugged in", 100, "Mic isn't plugged in"},
      {"Screen 2 isn't connected", 130, "Not connected"},
      {"Something else broke", 50, "Something else broke"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_away(measure, c.text, c.width), c.fitted) << c.text << c.width;
}

// One character may grow into two, as ß does into SS, so the result can have more characters than
// the input.
TEST(Capital, FirstCharacterOnly) {
  const struct {
    const char* text;
    const char* capital;
  } cases[] = {
      {"", ""},           {"main", "Main"},           {"Main", "Main"},
      {"\u00e9cho", "\u00c9cho"}, {"\u00dfe", "SSe"}, {"\ufb01ne", "FIne"},
      {"1 mix", "1 mix"}, {"\u03c9mega", "\u03a9mega"},
  };
  for (const auto& c : cases) EXPECT_EQ(capital(c.text), c.capital) << c.text;
}

TEST(Shown, TheTargetsPartsInOrder) {
  state::Target all;
  all.host = "10.0.0.2";
  all.port = 9000;
  all.rtp_port = 5004;
  all.midi = state::MidiPort{"Zelmor Out", true};
  EXPECT_EQ(shown(all), "10.0.0.2:9000 \u00b7 rtp 5004 \u00b7 midi: Zelmor Out (virtual)");
  state::Target out;
  // An empty device name is not the same as none: it stands for the default output, while an
  // absent one adds no part.
  out.audio_out = "";
  EXPECT_EQ(shown(out), "out: default output");
  out.audio_out = "Phones";
  out.host = "box";
  EXPECT_EQ(shown(out), "box \u00b7 out: Phones");
  EXPECT_EQ(shown(state::Target{}), "");
}

TEST(NetLine, CountsOnlyWhenNotZero) {
  // 1.25 lies exactly between two tenths and prints as 1.2, the even one.
  EXPECT_EQ(net_line({1.25, 20.4, 0, 0, 0}), "jit 1.2 \u00b7 buf 20");
  EXPECT_EQ(net_line({0.5, 9.6, 3, 0, 2}), "jit 0.5 \u00b7 buf 10 \u00b7 lost 3 \u00b7 conc 2");
}

TEST(MeshRowWords, LateCodecRouteAndWords) {
  MeshRow r;
  EXPECT_EQ(r.late_words(), "none");
  r.late = 1;
  EXPECT_EQ(r.late_words(), "1 unit dropped");
  r.late = 5;
  EXPECT_EQ(r.late_words(), "5 units dropped");

  EXPECT_EQ(r.codec_words(), std::nullopt);
  r.sent = "opus";
  r.sent_kbps = 64;
  // A rate of 64 goes unsaid for Opus, while 48 is spelled out.
  EXPECT_EQ(r.codec_words(), "goes out Opus");
  r.sent_kbps = 48;
  EXPECT_EQ(r.codec_words(), "goes out Opus at 48 kb/s");
  r.codec = "l16";
  EXPECT_EQ(r.codec_words(), "comes in L16 \u00b7 goes out Opus at 48 kb/s");
  r.sent.reset();
  r.codec = "flac";
  EXPECT_EQ(r.codec_words(), "comes in flac");

  r.delay_ms = 12.5;
  r.lag_ms = 3.4;
  r.rtt_ms = 30.5;
  // Halves round up here: 12.5 gives 13 and 30.5 gives 31.
  EXPECT_EQ(r.words(), "follows \u00b7 \u0394 13 ms \u00b7 lag 3 ms \u00b7 round trip 31 ms");
  r.edge = true;
  // A returning row leaves out its delay.
  EXPECT_EQ(r.words(), "returns \u00b7 lag 3 ms \u00b7 round trip 31 ms");
  r.hops = {"Ann", "Bo"};
  EXPECT_EQ(r.route_words(), "Ann via Bo");
  // With two hops the route leads the words, and the lag and round trip drop out.
  EXPECT_EQ(r.words(), "Ann via Bo \u00b7 returns");
}

}  // namespace
}  // namespace zelmor::gui::view
