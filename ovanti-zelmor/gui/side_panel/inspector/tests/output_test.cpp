/*
 * Checks the inspector's output page in two ways: the pure functions that turn state into words,
 * rows and choices, and the panel itself drawn headless. The word tests feed small structs in and
 * compare exact strings. The drawn tests share a fixture whose view, effects and preview a test
 * edits between frames; a frame draws the inspector, returns the ops it asked for and keeps the
 * marks and texts it left. Nothing here carries those ops out, so a test plays the answer itself
 * by setting the fixture's state. Clicks and text checks read the last drawn frame, so a frame has
 * to come first.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/gui/side_panel/inspector/mix.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/output.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::inspector::output {
namespace {

using V = add::Channels::Variant;

// The offset applies to the reported latency and the sum stops at zero before the wait is added:
// 12.0 - 20 is -8, floored to 0, plus 3.5 gives "heard at 3.5 ms". Adding the wait before flooring
// would give 0 instead.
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
  // A wait that would print as +0.0 is worded as no wait at all. The heard line depends on
  // playing, and the report line tells a device that is not playing from one that gave no latency.
  out.waits = 0.04f;
  EXPECT_EQ(latency_words(out).waits->second, "none: the slowest");
  out.playing = false;
  EXPECT_EQ(latency_words(out).heard, std::nullopt);
  EXPECT_EQ(latency_words(out).reports, "12.0 ms · not playing");
  out.reports.reset();
  EXPECT_EQ(latency_words(out).reports, "no latency said · measured while it plays");
}

TEST(OutputWords, LimiterCeilingsAndWords) {
  // A pill goes by tenths of a dB below zero: -6.0 gives 60, and -0.25 is 2.5 tenths and gives 3.
  // A ceiling with no pill of its own, such as -2.0, selects none.
  EXPECT_EQ(ceiling_pill(-0.25f), 3U);
  EXPECT_EQ(ceiling_pill(-2.0f), std::nullopt);
  EXPECT_EQ(ceiling_pill(0.0f), 0U);
  EXPECT_EQ(ceiling_pill(-6.0f), 60U);
  state::MixLimiter on{true, -1.0f};
  // A reduction of 0.05 dB still reads as holding, while 0.1 dB reads as taking off. The main
  // mix's limiter goes without a mix name; another mix's name is put in front with a capital.
  EXPECT_EQ(limiter_words("main", on, 0.05f),
            (std::pair<std::string, std::string>{"Limiter", "its peaks held under \u22121.0 dBFS"}));
  EXPECT_EQ(limiter_words("band", on, 0.1f).first, "Band’s limiter");
  EXPECT_EQ(limiter_words("band", on, 0.1f).second, "taking 0.1 dB off");
  // Off wins over the reduction: the 3 dB passed here is not mentioned.
  EXPECT_EQ(limiter_words("band", {}, 3).second, "off: nothing holds its peaks");
  view::View v;
  // With no mixes in the view, main still counts as limited and another name does not.
  EXPECT_TRUE(limiter_of(v, "main").on);
  EXPECT_FALSE(limiter_of(v, "band").on);
}

TEST(OutputWords, ChannelChoicesOverTheDeviceAndWhatIsSet) {
  using Set = std::optional<std::vector<std::uint16_t>>;
  struct Case {
    Set set;
    std::optional<std::uint16_t> count;
    std::size_t choices;
    std::optional<add::Channels> current;
  };
  // Pairs start on odd channels, so {2, 3} matches no choice and current is empty. With nothing
  // set, the pair at 1 is current. A two-channel device with nothing set has nothing to choose,
  // but a set {2} gives two choices, the pair at 1 and that single channel. An unknown channel
  // count leaves just the pair that is set.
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
  // Channel numbers count from 1, and a pair is named by its first channel, so a pair at 3 covers
  // 3 and 4. Neighbours are written as a range, others joined with a plus.
  EXPECT_EQ(channels_of({V::Pair, 3}), (std::vector<std::uint16_t>{3, 4}));
  EXPECT_EQ(channels_of({V::One, 5}), (std::vector<std::uint16_t>{5}));
  EXPECT_EQ(channel_words({3, 4}), "3–4");
  EXPECT_EQ(channel_words({1, 3}), "1 + 3");
}

TEST(OutputWords, AddressKeepsTheRestOfTheTarget) {
  state::Target now;
  now.host = "127.0.0.1";
  now.port = 9001;
  now.audio_out = "Speakers";
  now.midi = state::MidiPort{"out", true};
  // The error quotes the text as typed and says which of the two ports it came from. 70000 fails
  // because a port ends at 65535.
  EXPECT_EQ(address("127.0.0.1", "abc", "", now).error(), "port \"abc\" is not a port");
  EXPECT_EQ(address("h", "1", "70000", now).error(), "RTP port \"70000\" is not a port");
  // A blank host and an empty RTP port are both accepted, and so is a plus sign before the digits.
  // The device and MIDI port must come through unchanged, since this edit covers the address
  // alone.
  const auto t = address("  ", "+9002", "", now);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->host, "127.0.0.1");
  EXPECT_EQ(t->port, 9002);
  EXPECT_EQ(t->audio_out, "Speakers");
  EXPECT_EQ(t->midi, now.midi);
}

TEST(OutputWords, ModesSeenRulesAndLevels) {
  // Flipping adds a mode that is absent and removes one that is present. The added mode is not
  // simply appended: run lands before replay and mesh.
  EXPECT_EQ(modes_flipped({"replay", "mesh"}, "run"), (std::vector<std::string>{"run", "replay", "mesh"}));
  EXPECT_EQ(modes_flipped({"run", "mesh"}, "run"), (std::vector<std::string>{"mesh"}));
  // No preview yet and a preview that saw nothing are different states with different words.
  EXPECT_EQ(seen_words(std::nullopt).first, "…");
  EXPECT_EQ(seen_words(state::FilterPreview{}).first, "nothing seen yet");
  EXPECT_EQ(seen_words(state::FilterPreview{4, 0, {}}).first, "sends none of the 4 seen");
  // Of 9 seen, 3 are sent and two addresses are listed, so the tail counts the remaining 3 - 2 =
  // 1.
  EXPECT_EQ(seen_words(state::FilterPreview{9, 3, {"/a", "/b"}}),
            (std::pair<std::string, bool>{"sends 3 of 9: /a  /b … +1", true}));
  // An empty rule list takes nothing rather than everything. A rule with a leading minus counts
  // like the others.
  EXPECT_EQ(rule_count({}), "takes nothing");
  EXPECT_EQ(rule_count({"/a/"}), "1 rule");
  EXPECT_EQ(rule_count({"/a/", "-/b/"}), "2 rules");
  EXPECT_EQ(level_words(-3), "\u22123.0 dB");
  EXPECT_EQ(level_words(0), "+0.0 dB");
  // The ends of the fader's travel: 1 is +12 dB and 0 is -60 dB.
  EXPECT_EQ(level_of(1), 12);
  EXPECT_EQ(level_of(0), -60);
  EXPECT_EQ(master_subtitle(1), "Mix · 1 channel");
  EXPECT_EQ(master_subtitle(0), "Mix · 0 channels");
}

TEST(OutputWords, KindsAndIcons) {
  // One row gains fields step by step, and each addition outranks the earlier ones: MIDI over a
  // device, a device over network audio, and network audio over OSC.
  view::DestRow d;
  EXPECT_EQ(kind_of(d), Kind::Osc);
  d.send = state::Sends::audio;
  EXPECT_EQ(kind_of(d), Kind::NetworkAudio);
  d.target.audio_out = "x";
  EXPECT_EQ(kind_of(d), Kind::Device);
  d.target.midi = state::MidiPort{};
  EXPECT_EQ(kind_of(d), Kind::Midi);
  // The name picks the icon whatever its letter case.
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

// An output row's state, and what its status card says of it: the first
// rule that applies wins.
TEST(OutputStates, TheFirstRuleThatAppliesWinsAndTheCardSaysIt) {
  using K = RowState::Kind;
  using zelmor_api::monitor::OutputStatus;
  // Starts from a healthy row and applies one change, so a case states only what differs. The
  // change runs before dest_row, which derives the output row from the finished destination.
  const auto dest = [](auto change) {
    view::DestRow d;
    d.name = "desk";
    d.state = "ok";
    d.detail = "sent 12";
    d.words = "127.0.0.1:9001";
    change(d);
    return outputs::dest_row(d);
  };
  // Returns a change for dest. It captures by copy because status and error are parameters that
  // are gone by the time dest runs it.
  const auto device = [](OutputStatus status, std::optional<std::string> error) {
    return [=](view::DestRow& d) {
      d.send = state::Sends::audio;
      d.target.audio_out = "USB";
      d.mix = zelmor_api::monitor::MonitorMix::make("main");
      zelmor_api::monitor::MonitorOutput m;
      m.device = "USB";
      m.status = status;
      m.error = error;
      d.output = m;
    };
  };
  view::View v;
  v.display_names = {"screen"};
  v.video_mixes = {{"stage", {{"cam", "local·cam"}}, {}, {}, {}}};
  const auto video = [&](auto change) {
    zelmor_api::shaders::VideoOutput o{"Projector", "stage", {}, false, {}, false, true, {}, {}};
    change(o);
    // The output goes into the view before its row is built, replacing the one from the previous
    // video case.
    v.video_outputs = {o};
    return outputs::video_row(v, o);
  };
  struct Case {
    const char* what;
    outputs::OutputRow row;
    K kind;
    std::optional<std::string> words;
    StatusWords card;
  };
  // A braced list is evaluated in order, so a video case sees what earlier ones left in v. The
  // checks after the loop pick rows by position; a case inserted earlier shifts those indices.
  // Where words is empty the row adds none, yet the card still has its own.
  const std::vector<Case> cases{
      {"sending", dest([](auto&) {}), K::Live, std::nullopt, {"Sending", "sent 12"}},
      {"playing on a device",
       dest(device(OutputStatus::playing, std::nullopt)),
       K::Live,
       std::nullopt,
       {"Playing", "USB · plays main"}},
      {"an unplugged device output",
       dest([&](auto& d) {
         // The device still reports playing, so this shows that unplugged is looked at first.
         device(OutputStatus::playing, std::nullopt)(d);
         d.unplugged = true;
       }),
       K::Unavailable,
       "Not plugged in",
       {"Not plugged in", std::nullopt}},
      {"switched off, whatever else",
       dest([&](auto& d) {
         // Three reasons are set at once, and disabled must beat both others.
         d.disabled = true;
         d.unplugged = true;
         d.state = "error";
       }),
       K::Disabled,
       "Disabled",
       {"Disabled", std::nullopt}},
      {"in warn",
       dest([](auto& d) {
         d.state = "warn";
         // The detail becomes the words, with its first letter raised.
         d.detail = "no route to host";
       }),
       K::Failed,
       "No route to host",
       {"No route to host", std::nullopt}},
      {"a failed device whose word is ok",
       dest(device(OutputStatus::failed, "device busy")),
       K::Failed,
       "Device busy",
       {"Device busy", std::nullopt}},
      {"idle but failing",
       dest([&](auto& d) {
         // Failing outranks idle, and with no error text the words fall back to a plain "Failed".
         device(OutputStatus::failed, std::nullopt)(d);
         d.state = "idle";
       }),
       K::Failed,
       "Failed",
       {"Failed", std::nullopt}},
      {"idle", dest([](auto& d) { d.state = "idle"; }), K::Silent, "silent for 30 s", {"Idle", "sent 12"}},
      {"pending",
       dest([](auto& d) { d.state = "pending"; }),
       K::Waiting,
       "Waiting for 127.0.0.1:9001",
       {"Waiting", "127.0.0.1:9001"}},
      {"a window on its display",
       video([](auto& o) { o.window = true; }),
       K::Live,
       std::nullopt,
       {"Showing", "stage · screen"}},
      {"sent as NDI first",
       video([&](auto& o) {
         // Both routes are on: the card says Sending rather than Showing, but its second line
         // still lists the NDI name and the display.
         o.ndi = "zelmor Projector";
         o.window = true;
         v.output_status = {{"Projector", {"Projector", "stage", "zelmor Projector", 3, {}, false, {}, {}}}};
       }),
       K::Live,
       std::nullopt,
       {"Sending", "stage · NDI zelmor Projector · screen"}},
      {"a picture that goes nowhere",
       video([](auto&) {}),
       K::Waiting,
       "Waiting for cam\u2019s picture",
       {"Waiting", "stage · nowhere yet"}},
      {"zelmor's own audio out",
       outputs::rows(view::View{}).back(),
       K::Waiting,
       "no output device: pick one",
       {"Waiting", "no output device: pick one"}},
  };
  for (const auto& c : cases) {
    // The card is worded from the same state the row shows, so the two cannot disagree about which
    // rule won.
    const RowState s = states::of_output(c.row);
    EXPECT_EQ(s.kind, c.kind) << c.what;
    EXPECT_EQ(s.words(), c.words) << c.what;
    EXPECT_EQ(status_words(c.row, s), c.card) << c.what;
  }
  // The fold says what it holds.
  EXPECT_EQ(more_summary(cases[0].row), "timing, filter, modes");
  // Row 1 sends audio, which adds the RTP port and effects to the fold. Row 9 is a video output
  // and holds only where it goes.
  EXPECT_EQ(more_summary(cases[1].row), "timing, filter, modes, RTP port, effects");
  EXPECT_EQ(more_summary(cases[9].row), "where it goes");
  EXPECT_EQ(more_summary(cases.back().row), "where it goes");
}

// The inspector drawn headless over a view.
struct OutputDrawn : ::testing::Test {
  // The same size as the panel rectangle passed in frame, so the inspector fills the window.
  kit::testing::Headless ui{ImVec2(420, 900)};
  view::View view;
  std::vector<reading::ChannelLive> rows;
  reading::Readings readings;
  kit::Tips tips;
  Inspector inspector;
  std::optional<rename::Renaming> renaming;
  std::optional<std::string> error;
  std::optional<state::FilterPreview> preview;
  plugins::Effects effects;
  const std::vector<plugins::PluginInfo> catalogue;
  const std::vector<std::string> failures;
  const plugins::Controllers controllers;
  // Declared after the members it is built from, because members initialise in declaration order.
  // Changes a test makes to effects reach the inspector through it.
  const plugins::Host host{effects, catalogue, failures, controllers};
  // The last frame's marks and texts.
  nlohmann::json drawn;
  // Draws one frame and returns the ops it pushed. The default mouse position lies outside the
  // panel, so nothing is hovered. Lent is rebuilt each time but points at fixture members, so
  // renaming, error and preview carry over between frames.
  std::vector<op::Op> frame(const Selection& selection, ImVec2 mouse = {-1, -1}, bool down = false) {
    std::vector<op::Op> ops;
    ui.frame(mouse, down, [&] {
      const frame::Frame f{{{0, 0}, {420, 900}}, view, rows, readings, 0, ops, tips};
      Lent lent{renaming, error, &host};
      lent.preview = &preview;
      inspector::show(f, selection, inspector, lent);
      // Read after show, inside the frame, so it holds the marks this draw just made.
      drawn = nlohmann::json::parse(kit::marks::line());
    });
    return ops;
  }
  // Hovers, presses and releases on the centre of a mark from the last drawn frame. Ops from the
  // hover frame are dropped; those from press and release are returned together. An id that was
  // not drawn yields an empty list rather than a failure, so callers check the effect.
  std::vector<op::Op> click(const Selection& selection, std::string_view id) {
    const auto at = mark(id);
    if (!at) return {};
    const ImVec2 centre{at->centre().x, at->centre().y};
    frame(selection, centre, false);
    auto ops = frame(selection, centre, true);
    for (auto& op : frame(selection, centre, false)) ops.push_back(std::move(op));
    return ops;
  }
  // Needs a drawn frame: drawn starts as null, and indexing a const json does not create missing
  // keys.
  std::optional<kit::Rect> mark(std::string_view id) const {
    for (const auto& m : drawn["inspector-marks"])
      if (m["id"] == id) return kit::Rect{{m["rect"][0], m["rect"][1]}, {m["rect"][2], m["rect"][3]}};
    return std::nullopt;
  }
  // Matches a whole text, not a part of one, so a fold's summary is looked for with its leading
  // dot.
  bool shows(std::string_view text) const {
    for (const auto& t : drawn["texts"])
      if (t["text"] == text) return true;
    return false;
  }
};

TEST_F(OutputDrawn, AVideoOutputHasItsStatusCardRetryWhenPausedAndWhereItGoesInItsFold) {
  view.display_names = {"screen"};
  view.video_mixes = {{"stage", {{"cam", "local·cam"}}, {}, {}, {}}};
  view.video_outputs = {{"Projector", "stage", {}, true, {}, false, true, {}, {}}};
  const Selection projector{Selection::Kind::output, "Projector"};
  frame(projector);
  ASSERT_TRUE(mark("status"));
  EXPECT_TRUE(shows("Showing"));
  EXPECT_FALSE(mark("Retry"));
  EXPECT_TRUE(shows("· where it goes"));
  EXPECT_FALSE(shows("Plays on"));
  // One more frame follows the click, so the texts checked are those drawn with the fold already
  // open.
  click(projector, "more");
  frame(projector);
  EXPECT_TRUE(shows("Plays on"));
  EXPECT_TRUE(shows("stage · screen"));
  // Paused after failing, it offers a retry of the video output.
  view.output_status = {{"Projector", {"Projector", "stage", "", 0, "no display", true, {}, {}}}};
  // Redraws after the status changed; click looks up Retry in the last frame, and until now it had
  // no mark.
  frame(projector);
  const auto ops = click(projector, "Retry");
  ASSERT_EQ(ops.size(), 1U);
  EXPECT_EQ(op::get<op::Retry>(ops[0]), (op::Retry{op::RetryKind::video_output, "Projector"}));

  // Zelmor's own audio out has the fold too.
  const Selection local{Selection::Kind::output, "audio out"};
  // The fold was left open on the projector, yet it shows its closed summary here: selecting
  // another output closes it.
  frame(local);
  EXPECT_TRUE(shows("· where it goes"));
  click(local, "more");
  frame(local);
  EXPECT_TRUE(shows("Plays on"));
  EXPECT_TRUE(shows("no output device: pick one"));
}

TEST_F(OutputDrawn, TheFoldOpensByItselfWhileThePickerIsOpenOrALearnRuns) {
  auto& d = view.dests.emplace_back();
  d.name = "band";
  d.send = state::Sends::audio;
  d.state = "ok";
  const Selection band{Selection::Kind::output, "band"};
  frame(band);
  EXPECT_FALSE(inspector.more_open);
  EXPECT_TRUE(shows("· timing, filter, modes, RTP port, effects"));
  // The picker flag lives in effects, not in the inspector, so the fold has to follow it while
  // drawing.
  effects.picker_open = true;
  frame(band);
  EXPECT_TRUE(inspector.more_open);
  // A learn on one of its slots: closed by hand, it opens again.
  effects.picker_open = false;
  effects.bars.emplace_back("band:1").armed = true;
  // Closed by hand with the picker shut, so only the armed slot can open it again.
  inspector.more_open = false;
  frame(band);
  EXPECT_TRUE(inspector.more_open);
  // An output without a chain keeps its fold as the hand left it.
  auto& osc = view.dests.emplace_back();
  osc.name = "lights";
  osc.target.port = 9000;
  const Selection lights{Selection::Kind::output, "lights"};
  frame(lights);
  // The picker flag alone is not enough: this output sends OSC and has no chain, so its fold stays
  // closed.
  effects.picker_open = true;
  frame(lights);
  EXPECT_FALSE(inspector.more_open);
}

TEST_F(OutputDrawn, AsksForEachListOnceASelectionAndThePreviewOnceAFilter) {
  auto& osc = view.dests.emplace_back();
  osc.name = "td";
  osc.target.port = 9001;
  osc.filter = {"/zelmor/"};
  auto& midi = view.dests.emplace_back();
  midi.name = "synth";
  midi.target.midi = state::MidiPort{"synth", true};
  midi.filter = {"/zelmor/"};
  const Selection td{Selection::Kind::output, "td"}, synth{Selection::Kind::output, "synth"};
  auto ops = frame(td);
  ASSERT_EQ(ops.size(), 1U);
  EXPECT_TRUE(op::holds<op::PreviewFilter>(ops[0]));
  // Stands for the answer arriving. With it in place and the filter unchanged, the next frame asks
  // for nothing.
  preview = state::FilterPreview{};
  EXPECT_TRUE(frame(td).empty());
  // The same filter elsewhere keeps the preview; the MIDI list is asked once.
  ops = frame(synth);
  ASSERT_EQ(ops.size(), 1U);
  EXPECT_TRUE(op::holds<op::ListMidiOutputs>(ops[0]));
  EXPECT_TRUE(preview.has_value());
  EXPECT_TRUE(frame(synth).empty());
  // Leaving and returning counts as a new selection, so the MIDI list is asked for once more,
  // while the shared filter keeps its preview.
  frame(td);
  EXPECT_EQ(frame(synth).size(), 1U);
  // A new filter asks again and shows "…" until the answer.
  view.dests[0].filter = {"/ext/"};
  ops = frame(td);
  ASSERT_EQ(ops.size(), 1U);
  EXPECT_EQ(op::get<op::PreviewFilter>(ops[0]).filter, std::vector<std::string>{"/ext/"});
  EXPECT_FALSE(preview.has_value());
  // An output that is no destination lets the filter go: nothing is read
  // again while it is focused, and coming back asks afresh.
  preview = state::FilterPreview{};
  for (const std::string name : {"main", "audio out"}) {
    // Goes back to a destination first, so each name starts with a filter held and has something
    // to let go.
    frame(td);
    frame({Selection::Kind::output, name});
    EXPECT_EQ(inspector.previewed_filter, std::nullopt) << name;
    EXPECT_FALSE(preview.has_value()) << name;
  }
  ops = frame(td);
  ASSERT_EQ(ops.size(), 1U);
  EXPECT_TRUE(op::holds<op::PreviewFilter>(ops[0]));
}

TEST_F(OutputDrawn, MixOffersOnlyAudioChannelsItCanHold) {
  // A mix with no channels of its own, so its detail reads "0 channels".
  view.mix_rows.push_back({"band", {}, 0, zelmor_api::monitor::MixTiming::room});
  auto add = [&](std::string id, auto change) {
    auto& r = view.channels.emplace_back();
    r.id = std::move(id);
    r.kind = view::RowKind::audio;
    change(r);
  };
  // The first row is plain audio and each later one differs from it in a single way: a replay,
  // signals instead of audio, missing, or apart. Each difference alone is enough to keep a row
  // from being offered.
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
  // Drawing a mix asks for no lists and changes nothing by itself.
  EXPECT_TRUE(frame({Selection::Kind::audio_mix, "band"}).empty());
}

}  // namespace
}  // namespace zelmor::gui::inspector::output
