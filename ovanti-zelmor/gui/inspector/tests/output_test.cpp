/*
 * Checks the output side of the inspector in two ways. The OutputWords tests call the helper
 * functions directly and compare the exact words, choices and limits they return. The OutputDrawn
 * tests run the whole inspector headless and look at the ops a frame leaves behind. Their fixture
 * keeps the view, the preview and the inspector's own memory between frames, so the order of the
 * frame calls is part of what is tested.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/inspector/mix.hpp"
#include "ovanti-zelmor/gui/inspector/output.hpp"
#include "ovanti-zelmor/gui/kit/tests/headless.hpp"

namespace zelmor::gui::inspector::output {
namespace {

using V = add::Channels::Variant;

// The offset is applied to the report before the wait is added: 12 - 20 = -8 ms is floored to 0,
// then the 3.5 ms wait gives "heard at 3.5 ms". Flooring the sum instead would give 0.
TEST(OutputWords, LatencyIsHeardAfterTheFlooredReportAndTheWait) {
  latency::OutLatency out;
  out.playing = true;
  out.reports = 12.0f;
  out.offset = -20;
  out.waits = 3.5f;
  auto w = latency_words(out);
  EXPECT_EQ(w.heard, "heard at 3.5 ms");
  EXPECT_EQ(w.reports, "12.0 ms");
  ASSERT_TRUE(w.waits);
  EXPECT_EQ(w.waits->first, "Waits for the room");
  EXPECT_EQ(w.waits->second, "+3.5 ms");
  // With one decimal 0.04 ms would read "+0.0 ms", so so small a wait is worded as no wait.
  out.waits = 0.04f;
  EXPECT_EQ(latency_words(out).waits->second, "none: the slowest");
  out.playing = false;
  EXPECT_EQ(latency_words(out).heard, std::nullopt);
  EXPECT_EQ(latency_words(out).reports, "12.0 ms · not playing");
  // playing is still false here, yet the missing report takes over the words.
  out.reports.reset();
  EXPECT_EQ(latency_words(out).reports, "no latency said · measured while it plays");
}

TEST(OutputWords, LimiterCeilingsAndWords) {
  // The expected values fit tenths of a dB below zero: 0.25 is 2.5 tenths and rounds to 3, and 6
  // dB is 60. At -2 there is no value, so not every ceiling has a pill.
  EXPECT_EQ(ceiling_pill(-0.25f), 3U);
  EXPECT_EQ(ceiling_pill(-2.0f), std::nullopt);
  EXPECT_EQ(ceiling_pill(0.0f), 0U);
  EXPECT_EQ(ceiling_pill(-6.0f), 60U);
  state::MixLimiter on{true, -1.0f};
  // A reduction of 0.05 dB still shows the ceiling; from 0.1 dB, below, the words tell how much is
  // taken off.
  EXPECT_EQ(limiter_words("main", on, 0.05f),
            (std::pair<std::string, std::string>{"Limiter", "its peaks held under \u22121.0 dBFS"}));
  EXPECT_EQ(limiter_words("band", on, 0.1f).first, "Band’s limiter");
  EXPECT_EQ(limiter_words("band", on, 0.1f).second, "taking 0.1 dB off");
  // A default MixLimiter is off, and then the reduction passed in (3) has no effect on the words.
  EXPECT_EQ(limiter_words("band", {}, 3).second, "off: nothing holds its peaks");
  view::View v;
  // The view is empty, so these are the defaults for a mix with no settings: on for "main", off
  // for another name.
  EXPECT_TRUE(limiter_of(v, "main").on);
  EXPECT_FALSE(limiter_of(v, "band").on);
}

TEST(OutputWords, ChannelChoicesOverTheDeviceAndWhatIsSet) {
  using Set = std::optional<std::vector<std::uint16_t>>;
  // One row of the table: the channels set (none when nothing is set), the device's channel count
  // (none when unknown), how many choices are offered, and which one is current (none when the set
  // fits no choice).
  struct Case {
    Set set;
    std::optional<std::uint16_t> count;
    std::size_t choices;
    std::optional<add::Channels> current;
  };
  // Channels 2 and 3 straddle two pairs, so nothing is current. A two-channel device with nothing
  // set needs no choice at all, but once channel 2 alone is set, both the pair and that channel
  // are listed. With an unknown count only the set pair is offered.
  const std::vector<Case> cases{
      // 8 channels: four pairs and eight single channels.
      {Set{{3, 4}}, 8, 12, add::Channels{V::Pair, 3}},
      {std::nullopt, 8, 12, add::Channels{V::Pair, 1}},
      {Set{{2, 3}}, 8, 12, std::nullopt},
      {std::nullopt, 2, 0, add::Channels{V::Pair, 1}},
      {Set{{2}}, 2, 2, add::Channels{V::One, 2}},
      {Set{{1, 2}}, std::nullopt, 1, add::Channels{V::Pair, 1}},
  };
  for (const auto& c : cases) {
    const auto got = channel_choices(c.set, c.count);
    EXPECT_EQ(got.choices.size(), c.choices);
    EXPECT_EQ(got.current, c.current);
    for (const auto& choice : got.choices) EXPECT_NE(choice.variant, V::Apart);
  }
  const auto two = channel_choices(Set{{2}}, 2);
  EXPECT_EQ(two.choices[0], (add::Channels{V::Pair, 1}));
  EXPECT_EQ(two.choices[1], (add::Channels{V::One, 2}));
  // A pair is stored by its first channel, so 3 stands for channels 3 and 4.
  EXPECT_EQ(channels_of({V::Pair, 3}), (std::vector<std::uint16_t>{3, 4}));
  EXPECT_EQ(channels_of({V::One, 5}), (std::vector<std::uint16_t>{5}));
  // Neighbouring channels read as a range; channels with a gap between them are joined with a
  // plus.
  EXPECT_EQ(channel_words({3, 4}), "3–4");
  EXPECT_EQ(channel_words({1, 3}), "1 + 3");
}

TEST(OutputWords, AddressKeepsTheRestOfTheTarget) {
  state::Target now;
  now.host = "127.0.0.1";
  now.port = 9001;
  now.audio_out = "Speakers";
  now.midi = state::MidiPort{"out", true};
  EXPECT_EQ(address("127.0.0.1", "abc", "", now).error(), "port \"abc\" is not a port");
  // 70000 is all digits but above 65535, the highest port number.
  EXPECT_EQ(address("h", "1", "70000", now).error(), "RTP port \"70000\" is not a port");
  const auto t = address("  ", "+9002", "", now);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->host, "127.0.0.1");
  EXPECT_EQ(t->port, 9002);
  EXPECT_EQ(t->audio_out, "Speakers");
  EXPECT_EQ(t->midi, now.midi);
}

TEST(OutputWords, ModesSeenRulesAndLevels) {
  // Flipping adds a mode that is absent and removes one that is present. The added "run" comes out
  // ahead of the two others, not at the end.
  EXPECT_EQ(modes_flipped({"replay", "mesh"}, "run"), (std::vector<std::string>{"run", "replay", "mesh"}));
  EXPECT_EQ(modes_flipped({"run", "mesh"}, "run"), (std::vector<std::string>{"mesh"}));
  // No preview means the answer is still awaited; a default preview is an answer with nothing
  // seen. The two must read differently.
  EXPECT_EQ(seen_words(std::nullopt).first, "…");
  EXPECT_EQ(seen_words(state::FilterPreview{}).first, "nothing seen yet");
  EXPECT_EQ(seen_words(state::FilterPreview{4, 0, {}}).first, "sends none of the 4 seen");
  // Three addresses pass but only two are named, so the rest is counted: 3 - 2 = 1, shown as "+1".
  EXPECT_EQ(seen_words(state::FilterPreview{9, 3, {"/a", "/b"}}),
            (std::pair<std::string, bool>{"sends 3 of 9: /a  /b … +1", true}));
  EXPECT_EQ(rule_count({}), "takes nothing");
  EXPECT_EQ(rule_count({"/a/"}), "1 rule");
  EXPECT_EQ(rule_count({"/a/", "-/b/"}), "2 rules");
  EXPECT_EQ(level_words(-3), "\u22123.0 dB");
  EXPECT_EQ(level_words(0), "+0.0 dB");
  // The ends of the 0 to 1 range map to +12 dB and -60 dB.
  EXPECT_EQ(level_of(1), 12);
  EXPECT_EQ(level_of(0), -60);
  EXPECT_EQ(master_subtitle(1), "Mix · 1 channel");
  EXPECT_EQ(master_subtitle(0), "Mix · 0 channels");
}

TEST(OutputWords, KindsAndIcons) {
  // The same row gains one property after another and none is taken back, so this fixes the
  // precedence: a MIDI port wins over an audio device, which wins over network audio.
  view::DestRow d;
  EXPECT_EQ(kind_of(d), Kind::Osc);
  d.send = state::Sends::audio;
  EXPECT_EQ(kind_of(d), Kind::NetworkAudio);
  d.target.audio_out = "x";
  EXPECT_EQ(kind_of(d), Kind::Device);
  d.target.midi = state::MidiPort{};
  EXPECT_EQ(kind_of(d), Kind::Midi);
  // The odd capitals show that the name is matched without regard to case.
  EXPECT_EQ(icon(Kind::Device, "Big HeadPhones"), kind::Kind::Phones);
  EXPECT_EQ(icon(Kind::Device, "Monitors"), kind::Kind::Speakers);
  state::MidiPort port{"p", false};
  state::MidiOutput failed;
  failed.name = "p";
  failed.dest = "td";
  failed.state = state::MidiOutputState::failed;
  EXPECT_EQ(midi_now(port, &failed), "failed: could not open it");
  EXPECT_EQ(midi_now(port, nullptr), "hardware");
}

// The inspector drawn headless over a view.
struct OutputDrawn : ::testing::Test {
  kit::testing::Headless ui{ImVec2(420, 900)};
  view::View view;
  std::vector<reading::ChannelLive> rows;
  reading::Readings readings;
  kit::Tips tips;
  Inspector inspector;
  std::optional<rename::Renaming> renaming;
  std::optional<std::string> error;
  std::optional<state::FilterPreview> preview;
  // Draws one frame and returns only the ops of that frame, since the list starts empty with each
  // call. The preview is lent by address, so the inspector can clear the fixture's copy.
  std::vector<op::Op> frame(const Selection& selection) {
    std::vector<op::Op> ops;
    ui.frame({-1, -1}, false, [&] {
      const frame::Frame f{{{0, 0}, {420, 900}}, view, rows, readings, 0, ops, tips};
      Lent lent{renaming, error};
      lent.preview = &preview;
      inspector::show(f, selection, inspector, lent);
    });
    return ops;
  }
};

TEST_F(OutputDrawn, AsksForEachListOnceASelectionAndThePreviewOnceAFilter) {
  auto& osc = view.dests.emplace_back();
  osc.name = "td";
  osc.target.port = 9001;
  osc.filter = {"/zelmor/"};
  auto& midi = view.dests.emplace_back();
  midi.name = "synth";
  midi.target.midi = state::MidiPort{"synth", true};
  // The same filter as the first row, so that changing the selection alone must not ask for a new
  // preview.
  midi.filter = {"/zelmor/"};
  const Selection td{Selection::Kind::output, "td"}, synth{Selection::Kind::output, "synth"};
  auto ops = frame(td);
  ASSERT_EQ(ops.size(), 1U);
  EXPECT_TRUE(op::holds<op::PreviewFilter>(ops[0]));
  // Stands in for the answer to the request; with it present the next frame has nothing to ask.
  preview = state::FilterPreview{};
  EXPECT_TRUE(frame(td).empty());
  // The same filter elsewhere keeps the preview; the MIDI list is asked once.
  ops = frame(synth);
  ASSERT_EQ(ops.size(), 1U);
  EXPECT_TRUE(op::holds<op::ListMidiOutputs>(ops[0]));
  EXPECT_TRUE(preview.has_value());
  EXPECT_TRUE(frame(synth).empty());
  // Leaving the MIDI output and coming back counts as a new selection, so its list is asked for
  // again.
  frame(td);
  EXPECT_EQ(frame(synth).size(), 1U);
  // A new filter asks again and shows "…" until the answer.
  view.dests[0].filter = {"/ext/"};
  ops = frame(td);
  ASSERT_EQ(ops.size(), 1U);
  EXPECT_EQ(op::get<op::PreviewFilter>(ops[0]).filter, std::vector<std::string>{"/ext/"});
  EXPECT_FALSE(preview.has_value());
}

TEST_F(OutputDrawn, MixOffersOnlyAudioChannelsItCanHold) {
  view.mix_rows.push_back({"band", {}, 0, zelmor_api::monitor::MixTiming::room});
  // Each row starts as an audio channel that would be offered, and change spoils one property.
  // "mic" changes nothing and is the control.
  auto add = [&](std::string id, auto change) {
    auto& r = view.channels.emplace_back();
    r.id = std::move(id);
    r.kind = view::RowKind::audio;
    change(r);
  };
  add("mic", [](auto&) {});
  add("take", [](auto& r) { r.replay = "t1"; });
  add("pad", [](auto& r) { r.kind = view::RowKind::signals; });
  add("gone", [](auto& r) { r.missing = true; });
  add("apps", [](auto& r) { r.apart = true; });
  std::vector<std::string> offered;
  for (const auto& r : view.channels)
    if (mix::offered(r)) offered.push_back(r.id);
  EXPECT_EQ(offered, std::vector<std::string>{"mic"});
  EXPECT_EQ(mix::detail(view.mix_rows[0]), "0 channels");
  // Selecting a mix without channels draws without asking for anything.
  EXPECT_TRUE(frame({Selection::Kind::audio_mix, "band"}).empty());
}

}  // namespace
}  // namespace zelmor::gui::inspector::output
