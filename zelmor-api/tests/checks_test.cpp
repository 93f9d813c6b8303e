// The checks and derivations other parts of the hub call on these records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/recorder.hpp"
#include "zelmor-api/state/settings.hpp"
#include "zelmor-api-sources/sources.hpp"
#include "zelmor-api/white_space.hpp"

namespace zelmor_api::state {
namespace {

// Calls the checks and derivations on the records directly, with no JSON in between, and compares
// values and message texts exactly. A check answers nothing when the value is good and a sentence
// when it is not; a derivation fills in or trims what it is given. Each test builds its own
// values, so there is no order among them. These two constants feed the gain, ceiling and limiter
// tests, where values that are not finite are the hard cases.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Both ends, 0 and 4, are allowed. NaN is neither below 0 nor above 4, so a check written as those
// two comparisons would let it through; it has to be refused by name like any other bad value.
TEST(RangeRules, GainProblemNamesTheGainAndTheLimit) {
  EXPECT_EQ(gain_problem(0.0f), std::nullopt);
  EXPECT_EQ(gain_problem(4.0f), std::nullopt);
  EXPECT_EQ(gain_problem(1.0f), std::nullopt);
  EXPECT_EQ(gain_problem(4.5f), "gain 4.5 is not in 0..=4");
  EXPECT_EQ(gain_problem(-0.25f), "gain -0.25 is not in 0..=4");
  EXPECT_EQ(gain_problem(kNaN), "gain NaN is not in 0..=4");
  EXPECT_EQ(gain_problem(kInf), "gain inf is not in 0..=4");
}

TEST(RangeRules, CeilingProblemNamesTheCeilingAndTheFloor) {
  EXPECT_EQ(ceiling_problem(0.0f), std::nullopt);
  EXPECT_EQ(ceiling_problem(-20.0f), std::nullopt);
  EXPECT_EQ(ceiling_problem(-20.5f), "ceiling -20.5 dB is not in -20..=0 dBFS");
  // A whole number is printed without a decimal point, so 1.0 reads "1 dB" while -20.5 keeps its
  // fraction.
  EXPECT_EQ(ceiling_problem(1.0f), "ceiling 1 dB is not in -20..=0 dBFS");
  EXPECT_EQ(ceiling_problem(-kInf), "ceiling -inf dB is not in -20..=0 dBFS");
  EXPECT_EQ(ceiling_problem(kNaN), "ceiling NaN dB is not in -20..=0 dBFS");
}

TEST(RangeRules, SaneGainClampsEveryFloatIntoRange) {
  EXPECT_EQ(sane_gain(kInf), 4.0f);
  EXPECT_EQ(sane_gain(-kInf), 0.0f);
  // std::clamp would hand NaN straight back, since its comparisons are all false for it. Here NaN
  // becomes 0, the low end of the range.
  EXPECT_EQ(sane_gain(kNaN), 0.0f);
  EXPECT_EQ(sane_gain(-1.0f), 0.0f);
  EXPECT_EQ(sane_gain(9.0f), 4.0f);
  EXPECT_EQ(sane_gain(0.5f), 0.5f);
  EXPECT_TRUE(is_hub_rate(44100) && is_hub_rate(96000));
  EXPECT_FALSE(is_hub_rate(22050));
}

// The look-ahead is 1.5 ms in samples, rounded, and at least 1 while the limiter is on: 44100
// gives 66.15, so 66, and 4294967295 gives 6442450.94, so 6442451. The milliseconds are worked out
// again from those samples: 66 at 44100 is 1.497 ms, so 1, while 72 at 48000 is 1.5 ms, so 2. Rate
// 0 gives the same answer as rate 1, one sample lasting 1000 ms. The largest rate also catches a
// product that overflows 32 bits.
TEST(MixLimiterAt, LookAheadAtEachRate) {
  struct Case {
    bool on;
    std::uint32_t rate;
    std::uint32_t samples;
    std::uint32_t ms;
  } cases[] = {
      {true, 44100, 66, 1},  {true, 48000, 72, 2}, {true, 88200, 132, 1},
      {true, 96000, 144, 2}, {true, 0, 1, 1000},   {true, 1, 1, 1000},
      {false, 48000, 0, 0},  {false, 0, 0, 0},     {true, 4294967295u, 6442451, 2},
  };
  for (const auto& c : cases) {
    auto limiter = MixLimiter::at(c.on, -3.0f, c.rate);
    EXPECT_EQ(limiter.on, c.on);
    // The ceiling is kept when the limiter is off, although both latencies are then 0.
    EXPECT_EQ(limiter.ceiling_db, -3.0f);
    EXPECT_EQ(limiter.latency_samples, c.samples) << c.rate;
    EXPECT_EQ(limiter.latency_ms, c.ms) << c.rate;
  }
}

// Infinities go to the nearer end of the range. NaN has no nearer end, so it takes the default
// instead.
TEST(MixLimiterAt, NonFiniteCeilingBecomesANumber) {
  EXPECT_EQ(MixLimiter::at(true, kNaN, 48000).ceiling_db, DEFAULT_CEILING_DB);
  EXPECT_EQ(MixLimiter::at(true, -kInf, 48000).ceiling_db, MIN_CEILING_DB);
  EXPECT_EQ(MixLimiter::at(true, kInf, 48000).ceiling_db, 0.0f);
}

// A target with a host and at most an OSC port, for the rows where nothing else matters.
Target osc_target(std::optional<std::uint16_t> port) {
  return Target{"10.0.0.2", port, std::nullopt, std::nullopt, {}};
}

TEST(TargetCheck, RefusesInOrderNamingTheDestination) {
  MidiPort blank_midi{"   ", false, MidiClock::link, MidiProtocol::midi1};
  // Each row pins which fault is reported first. With no port at all the answer is "nowhere to
  // send to", and an OSC port of 0 counts as none. A blank MIDI name is refused although host and
  // port are good. A host of white space counts as empty, the wide space U+3000 included. For
  // Sends::both the OSC side is checked before the audio side. The rows that set just the fourth
  // field or a MIDI port pass without a host.
  struct Case {
    Target target;
    Sends send;
    std::optional<std::string> answer;
  } cases[] = {
      {osc_target(std::nullopt), Sends::osc, "td has no OSC port and no RTP port: nowhere to send to"},
      {osc_target(0), Sends::osc, "td has no OSC port and no RTP port: nowhere to send to"},
      {Target{"host", 9000, std::nullopt, std::nullopt, blank_midi}, Sends::osc,
       "td's MIDI output has no port name"},
      {Target{"", 9000, std::nullopt, std::nullopt, {}}, Sends::osc, "td has no host"},
      {Target{" \t", 9000, std::nullopt, std::nullopt, {}}, Sends::osc, "td has no host"},
      {Target{"\u3000", 9000, std::nullopt, std::nullopt, {}}, Sends::osc, "td has no host"},
      {Target{"", std::nullopt, std::nullopt, std::string("Speakers"), {}}, Sends::both,
       "td is sent OSC but its target has no OSC port"},
      {osc_target(9000), Sends::audio, "td is sent audio but its target has no RTP port"},
      {osc_target(9000), Sends::both, "td is sent audio but its target has no RTP port"},
      {Target{"", std::nullopt, std::nullopt, std::string(""), {}}, Sends::audio, std::nullopt},
      {Target{"h", 9000, 5004, std::nullopt, {}}, Sends::both, std::nullopt},
      {Target{"", std::nullopt, std::nullopt, std::nullopt, MidiPort{"IAC", false, {}, {}}}, Sends::osc,
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.target.check("td", c.send), c.answer);
}

TEST(DestPresetFilter, ListsEachPresetsLines) {
  // Vectors compare in order, so moving a line fails just as dropping one does. The visuals list
  // has one line more than the music list, "/djay/".
  EXPECT_EQ(
      filter(DestPreset::visuals),
      (std::vector<std::string>{"/zelmor/", "/ext/", "/djay/", "-/zelmor/hub/", "-/zelmor/*/midi/*/raw"}));
  EXPECT_EQ(filter(DestPreset::music),
            (std::vector<std::string>{"/zelmor/", "/ext/", "-/zelmor/hub/", "-/zelmor/*/midi/*/raw"}));
  EXPECT_TRUE(filter(DestPreset::speakers).empty());
}

TEST(NewDestFill, CompletesWhatTheCallLeftOut) {
  const Target osc_rtp{"h", 9000, 5004, std::nullopt, {}};
  const Target midi_only{"", std::nullopt, std::nullopt, std::nullopt, MidiPort{"IAC", false, {}, {}}};
  const Target osc_zero{"h", 0, std::nullopt, std::nullopt, {}};
  using Lines = std::vector<std::string>;
  // An empty option means the call left that part out. With no preset, what is sent follows the
  // ports: both ports give both, RTP alone gives audio, and MIDI alone gives osc with a MIDI
  // filter and raw timing. A given value wins over the preset, and an empty filter counts as
  // given: music with Lines{} stays empty instead of taking its four lines. The second timing
  // field survives with aligned and is cleared with raw.
  struct Case {
    const char* what;
    Target target;
    std::optional<DestPreset> preset;
    std::optional<Sends> send;
    std::optional<Lines> filter;
    std::optional<Timing> timing;
    NewDest made;
  } cases[] = {
      {"speakers",
       osc_rtp,
       DestPreset::speakers,
       {},
       {},
       {},
       {Sends::audio, {}, {TimingMode::raw, false}, Preset::engine}},
      {"visuals, raw timing",
       osc_rtp,
       DestPreset::visuals,
       {},
       {},
       Timing{TimingMode::raw, false},
       {Sends::osc, filter(DestPreset::visuals), {TimingMode::raw, false}, Preset::td}},
      {"no preset, both ports",
       osc_rtp,
       {},
       {},
       {},
       {},
       {Sends::both, {}, {TimingMode::aligned, false}, Preset::td}},
      {"no preset, midi",
       midi_only,
       {},
       {},
       {},
       {},
       {Sends::osc, {"/zelmor/local/midi/"}, {TimingMode::raw, false}, Preset::engine}},
      {"no preset, port 0",
       osc_zero,
       {},
       {},
       {},
       {},
       {Sends::osc, {}, {TimingMode::aligned, false}, Preset::td}},
      {"raw with device delay",
       osc_rtp,
       {},
       {},
       {},
       Timing{TimingMode::raw, true},
       {Sends::both, {}, {TimingMode::raw, false}, Preset::td}},
      {"aligned with device delay",
       osc_rtp,
       {},
       {},
       {},
       Timing{TimingMode::aligned, true},
       {Sends::both, {}, {TimingMode::aligned, true}, Preset::td}},
      {"music, empty filter",
       osc_rtp,
       DestPreset::music,
       {},
       Lines{},
       {},
       {Sends::osc, {}, {TimingMode::raw, false}, Preset::engine}},
      {"given send wins",
       osc_rtp,
       DestPreset::speakers,
       Sends::osc,
       {},
       {},
       {Sends::osc, {}, {TimingMode::raw, false}, Preset::engine}},
      {"rtp only",
       Target{"h", std::nullopt, 5004, std::nullopt, {}},
       {},
       {},
       {},
       {},
       {Sends::audio, {}, {TimingMode::aligned, false}, Preset::td}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NewDest::fill(c.target, c.preset, c.send, c.filter, c.timing), c.made) << c.what;
  // fill does not judge the target: port 0 was completed above like any other, and check is what
  // refuses it.
  EXPECT_EQ(osc_zero.check("x", Sends::osc), "x has no OSC port and no RTP port: nowhere to send to");
}

TEST(BufferFramesCheck, AcceptsThirtyTwoToTenTwentyFour) {
  // 100 passes although the message does not list it: the limits are what counts, not the sizes
  // named as examples.
  for (std::uint32_t ok : {32u, 100u, 512u, 1024u}) EXPECT_EQ(BufferFrames::check(ok)->frames, ok);
  EXPECT_EQ(BufferFrames::check(31).error(), "a buffer is 32..1024 frames (128, 256, 512 or 1024), got 31");
  EXPECT_EQ(BufferFrames::check(1025).error(),
            "a buffer is 32..1024 frames (128, 256, 512 or 1024), got 1025");
  EXPECT_EQ(BufferFrames::check(0).error(), "a buffer is 32..1024 frames (128, 256, 512 or 1024), got 0");
}

TEST(BufferFramesCheck, MillisecondsAtARate) {
  EXPECT_FLOAT_EQ(BufferFrames{512}.ms_at(48000), 512.0f * 1000.0f / 48000.0f);
  EXPECT_NEAR(BufferFrames{256}.ms_at(44100), 5.805f, 0.001f);
  // Rate 0 is taken as 1, which avoids a division by zero: 256 frames then last 256 × 1000 / 1 =
  // 256000 ms.
  EXPECT_EQ(BufferFrames{256}.ms_at(0), BufferFrames{256}.ms_at(1));
  EXPECT_EQ(BufferFrames{256}.ms_at(0), 256000.0f);
}

TEST(ChannelId, JoinsHubAndNameWithAMiddleDot) {
  EXPECT_EQ(channel_id("local", "mic"), "local\u00B7mic");
  EXPECT_EQ(channel_id("", ""), "\u00B7");
  EXPECT_EQ(full_id(""), "local·");
  // A lone dot already is an id, with an empty hub and an empty name, so nothing is put before it.
  // Text without a dot gets the local hub.
  EXPECT_EQ(full_id("·"), "·");
  EXPECT_EQ(full_id("cam"), "local·cam");
  EXPECT_EQ(full_id("studio·cam"), "studio·cam");
  // The dot is two bytes in UTF-8, C2 B7. The name after the escape must not begin with a hex
  // digit: "cam" would be read as part of \xB7.
  EXPECT_EQ(full_id("kick"), "local\xC2\xB7kick");
  EXPECT_EQ(local_name("local·cam"), "cam");
  EXPECT_EQ(local_name("local·"), "");
  // Just the exact "local·" is taken off, so an id of another hub, or one with a capital L, comes
  // back whole.
  EXPECT_EQ(local_name("studio·cam"), "studio·cam");
  EXPECT_EQ(local_name("Local·cam"), "Local·cam");
  EXPECT_EQ(display_name(InputKind::osc), "Osc");
  EXPECT_EQ(display_name(InputKind::pad), "Pad");
}

// An id splits at its first dot: a channel's name never holds one, so
// whatever follows is the channel's, dots and all.
TEST(ChannelId, SplitsAtItsFirstDot) {
  const struct {
    std::string_view id;
    std::optional<std::pair<std::string_view, std::string_view>> parts;
  } cases[] = {
      {"local·mic", std::pair{"local", "mic"}},
      {"·", std::pair{"", ""}},
      {"replay·a·b", std::pair{"replay", "a·b"}},
      {"mic", std::nullopt},
      {"", std::nullopt},
      {"local\xC2", std::nullopt},  // half of the dot
  };
  for (const auto& c : cases) {
    const auto parts = split_id(c.id);
    ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.id;
    // is_id must agree with split_id on each row, also where only the first byte of the dot is
    // there.
    EXPECT_EQ(is_id(c.id), c.parts.has_value()) << c.id;
    if (!parts) continue;
    EXPECT_EQ(parts->hub, c.parts->first) << c.id;
    EXPECT_EQ(parts->channel, c.parts->second) << c.id;
    // Joining the parts restores the id even with a second dot: "replay" and "a·b" give
    // "replay·a·b" again.
    EXPECT_EQ(channel_id(parts->hub, parts->channel), c.id);
  }
}

TEST(RecordStatusRecording, CarriesOnlyTheStateFields) {
  // Sets fields that a Recording has no place for, such as the path, the error and the size, to
  // show that they leave no trace in it.
  RecordStatus status;
  status.on = false;
  status.take = "2026-01-02-take";
  status.path = "/takes/2026-01-02-take";
  status.elapsed_ms = 12;
  status.error = "disk full";
  status.size_bytes = 9;
  status.video = {TakeVideo{}};
  // A take can be named while on is false: on is copied as it stands and not worked out from the
  // take.
  EXPECT_EQ(status.recording(), (Recording{false, "2026-01-02-take", std::nullopt, std::nullopt}));
  status.on = true;
  status.started_us = 77;
  status.off = "a replay hub";
  EXPECT_EQ(status.recording(), (Recording{true, "2026-01-02-take", 77, "a replay hub"}));
}

}  // namespace
}  // namespace zelmor_api::state

namespace zelmor_api {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("  replays\n"), "replays");
  // White space of several bytes must be removed as whole characters from both ends; the two
  // trailing ones here are U+3000 and U+205F.
  EXPECT_EQ(trim_white_space("\u00A0\u2003x\u3000\u205F"), "x");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero width space is not white space
  // A byte that is not valid UTF-8 counts as text: it stays, and the space after it still goes.
  EXPECT_EQ(trim_white_space("x\xff "), "x\xff");
  EXPECT_TRUE(is_blank("\u0085\t"));
  EXPECT_FALSE(is_blank("·"));
}

TEST(VideoClipCheck, FirstFaultInOrder) {
  using video::VideoClip;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The checks run in the order bpm, bars, start beat, and stop at the first fault: {15, 0, nan}
  // breaks all three and is answered for its bpm. The ends 20, 999 and 1024 are allowed, and a
  // part left out is not checked.
  struct Case {
    VideoClip clip;
    std::optional<std::string> answer;
  } cases[] = {
      {{20, {}, {}}, std::nullopt},
      {{999, 1, 0.5}, std::nullopt},
      {{120, 1024, {}}, std::nullopt},
      {{19.5, {}, {}}, "a clip's bpm is between 20 and 999, not 19.5"},
      {{15, 0, nan}, "a clip's bpm is between 20 and 999, not 15"},
      {{1000, {}, {}}, "a clip's bpm is between 20 and 999, not 1000"},
      {{nan, {}, {}}, "a clip's bpm is between 20 and 999, not NaN"},
      {{120, 0, {}}, "a clip loops every 1 to 1024 bars, not 0"},
      {{120, 1025, {}}, "a clip loops every 1 to 1024 bars, not 1025"},
      {{120, {}, std::numeric_limits<double>::infinity()}, "a clip's start_beat is a number"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.clip.check(), c.answer);
  // Any single wish, here 30 as the third field, makes the want count as set. An empty one is left
  // out of a video channel's JSON.
  EXPECT_TRUE(video::VideoWant{}.is_default());
  EXPECT_FALSE((video::VideoWant{{}, {}, 30.0f}.is_default()));
}

TEST(MonitorMix, TrimsAndSharesTheBuiltInNames) {
  using monitor::MonitorMix;
  EXPECT_EQ(MonitorMix::make("  replays\n").str(), "replays");
  EXPECT_EQ(MonitorMix::make("   ").str(), "");
  EXPECT_EQ(MonitorMix::parse(" main ")->str(), "main");
  // make keeps whatever name is left after trimming, while parse refuses a name it does not know,
  // and case counts.
  EXPECT_EQ(MonitorMix::parse("Main"), std::nullopt);
  EXPECT_EQ(MonitorMix::parse("local"), std::nullopt);
  // These compare addresses, not text: equal built-in names must share one string instead of each
  // mix holding its own.
  EXPECT_EQ(&MonitorMix().str(), &MonitorMix().str());
  EXPECT_EQ(&MonitorMix::replays().str(), &MonitorMix::parse("replays")->str());
}

TEST(MonitorOutputs, OwnChannelsAndUnhostedRows) {
  using V = std::vector<std::uint16_t>;
  // The pair 1, 2 in that order answers nothing, as if no channels had been chosen. The swapped
  // pair is kept, and so is an empty list, which is not the same answer as nothing.
  EXPECT_EQ(monitor::own_channels(V{1, 2}), std::nullopt);
  EXPECT_EQ(monitor::own_channels(V{2, 1}), (V{2, 1}));
  EXPECT_EQ(monitor::own_channels(V{1}), (V{1}));
  EXPECT_EQ(monitor::own_channels(V{}), V{});
  EXPECT_TRUE(monitor::MonitorOutput::unhosted({}).empty());
  auto rows = monitor::MonitorOutput::unhosted({"Speakers"});
  // Guards the reads of rows[0] below, which would run past the end of an empty list.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].device, "Speakers");
  EXPECT_EQ(rows[0].status, monitor::OutputStatus::off);
  EXPECT_EQ(rows[0].error, "this hub plays nothing (no audio sender)");
  EXPECT_FALSE(rows[0].paused || rows[0].mute);
}

TEST(TakeLayers, SetReplacesOneEntry) {
  layers::TakeLayers taken;
  taken.set(layers::Layer::vibe, "warm");
  taken.set(layers::Layer::inputs, "stage");
  // The layers that were not set stay empty, and the order of the calls leaves no trace: vibe was
  // set first but stands fourth.
  EXPECT_EQ(taken, (layers::TakeLayers{"stage", "", "", "warm", ""}));
  // An empty name clears the entry, so set can take a layer away as well as replace it.
  taken.set(layers::Layer::vibe, "");
  EXPECT_EQ(taken.vibe, "");
  EXPECT_EQ(layers::parse_layer("mappings"), layers::Layer::mappings);
  EXPECT_EQ(layers::parse_layer("Vibe"), std::nullopt);
  EXPECT_EQ(layers::parse_layer(""), std::nullopt);
  EXPECT_EQ(layers::word(layers::Layer::routing), "routing");
}

}  // namespace
}  // namespace zelmor_api
