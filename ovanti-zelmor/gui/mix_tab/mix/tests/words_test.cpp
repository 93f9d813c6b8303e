/*
 * Checks how mixer rows turn into titles, statuses, icons, live codes and routes, and how the
 * tab's columns, rows and strips are sized. Small builders make a sound row, a control row and a
 * reading; the tests then set a few more fields to trigger a particular rule. Several rows satisfy
 * more than one rule at once, because the order in which the rules are tried is part of what is
 * being held. The layout tests need no window: they pass plain numbers and compare the results, so
 * a changed margin, gap or minimum width shows up as a changed number.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/layout.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/routes.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/words.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelmor::gui::mix {
namespace {

namespace video = zelmor_api::video;
using kind::Kind;

view::ChannelRow audio(std::string source, std::optional<std::string> status = std::nullopt) {
  view::ChannelRow r;
  // The id has to be built before source is moved from on the next line. Tests look rows up by the
  // result, such as "local·Mic".
  r.id = "local·" + source;
  r.source = std::move(source);
  r.kind = view::RowKind::audio;
  r.status = std::move(status);
  // Being in "main" by default is what puts a plain sound row among Main's inputs in the routing
  // test.
  r.mixes = {"main"};
  return r;
}

// Takes the id apart from the source because the icon rules read both: an id ending in "midi"
// makes a row MIDI whatever its source says. The row joins no mix unless a test adds one.
view::ChannelRow control(std::string id, std::string source) {
  view::ChannelRow r;
  r.id = std::move(id);
  r.source = std::move(source);
  r.kind = view::RowKind::signals;
  return r;
}

reading::ChannelLive entry(float peak, float rate = 0, bool clipped = false) {
  reading::ChannelLive e;
  // Both meter values get the same peak; input_live reads the second one.
  e.meter = {peak, peak};
  e.rate = rate;
  e.clipped = clipped;
  return e;
}

// Another hub's channel is titled by that hub, not by its source's words.
TEST(InputLines, AChannelHeardFromAnotherHubIsTitledByThatHub) {
  // The expected title stands only in the id, before its dot, so a title taken from the source
  // would fail.
  view::ChannelRow row;
  row.id = "bo-day\u00B7audio";
  row.source = "mesh 81ec2b3b2948";
  row.kind = view::RowKind::audio;
  row.mesh = view::MeshRow{};
  row.mesh->edge = true;
  const Lines lines = input_lines(row, nullptr);
  EXPECT_EQ(lines.title, "bo-day");
}

TEST(InputLines, TheFirstRuleThatAppliesGivesTheStatus) {
  struct Case {
    const char* what;
    view::ChannelRow row;
    std::optional<reading::ChannelLive> entry;
    Lines expected;
  };
  // Three answers compete here: the status text, being unplugged and being disabled. Only
  // "Disabled" may come out.
  auto disabled = audio("Mic", "not plugged in");
  disabled.disabled = true;
  disabled.unplugged = true;
  auto unplugged = audio("Mic", "gone since 10:02");
  unplugged.unplugged = true;
  auto unplugged_quiet = audio("Mic");
  unplugged_quiet.unplugged = true;
  auto deaf = audio("Apps");
  deaf.heard_nothing = true;
  // The app has quit, so silence is expected of it: heard_nothing must not raise the warning, and
  // the row falls through to the app rule, which says "Gone".
  auto gone = audio("Safari");
  gone.heard_nothing = true;
  gone.app = zelmor_api::state::AppOf{"apps", 12, true};
  auto playing = audio("Safari");
  playing.app = zelmor_api::state::AppOf{"apps", 12, false};
  playing.muted = true;
  auto split = audio("Apps");
  split.apart = true;
  auto muted = audio("Scarlett · in 1-2");
  muted.muted = true;
  // Same row as muted; the clipping comes from the reading that its case passes, and the mute must
  // keep it out of the words.
  auto muted_clip = muted;
  auto short3 = audio("Scarlett · in 1-2");
  short3.read_short = 3;
  auto muted_short = muted;
  muted_short.read_short = 3;
  auto moved = audio("Desk · rtp");
  moved.read_skipped = 480;
  moved.read_again = 0;
  // Satisfies both read rules. The short count is tested first, so the row says "Read short 2×"
  // and leaves out "Read moved".
  auto moved_and_short = moved;
  moved_and_short.read_short = 2;
  auto tapped = audio("Apps · Safari");
  tapped.tap_mute = zelmor_api::state::TapMute{};
  // Sets no source kind, so this case also depends on the default being camera: the permission
  // warning is given for cameras alone.
  auto camera = view::ChannelRow{};
  camera.source = "FaceTime";
  camera.kind = view::RowKind::video;
  camera.video = view::VideoRow{};
  camera.video->state = video::VideoState::needs_permission;
  auto clip = view::ChannelRow{};
  clip.id = "local·loops";
  clip.source = "clip:/home/me/ovals.mp4";
  clip.kind = view::RowKind::video;
  clip.video = view::VideoRow{};
  // The label after the dot must not hide the address. The part before the dot,
  // "clip:/home/me/ovals.mp4", is what gets tested, and the title still comes from the id
  // "local·loops".
  auto labelled = clip;
  labelled.source = "clip:/home/me/ovals.mp4 · ovals.mp4";
  // The status holds a long sentence with the path inside it; the row is expected to show only
  // "file missing:" and that path, marked as trouble.
  auto missing = labelled;
  missing.video->state = video::VideoState::waiting;
  missing.status = "waiting for clip:/home/me/ovals.mp4 (not there now); paused after 10 min: Retry";
  auto reconnected = audio("Desk · rtp", "receiving; reconnected after it went silent");
  reconnected.status = "receiving, reconnected after it went silent";
  const std::vector<Case> cases{
      {"disabled wins over unplugged", disabled, std::nullopt, {"Mic", "Disabled", false}},
      {"unplugged with a status", unplugged, std::nullopt, {"Mic", "Gone since 10:02", false}},
      {"unplugged without one", unplugged_quiet, std::nullopt, {"Mic", "Not plugged in", false}},
      {"heard nothing", deaf, std::nullopt, {"Apps", "zelmor can't hear your music", true}},
      {"an app gone says so, not the warning", gone, std::nullopt, {"Safari", "Gone", false}},
      {"a muted app channel", playing, std::nullopt, {"Safari", "Muted · Playing", false}},
      {"a split tap", split, std::nullopt, {"Apps", "A channel per app", false}},
      {"a camera that may not look",
       camera,
       std::nullopt,
       {"FaceTime", "zelmor can't see your camera", true}},
      {"a clip is named by its channel, not its path",
       clip,
       std::nullopt,
       {"loops", video_words(clip), false}},
      {"so is one with a label", labelled, std::nullopt, {"loops", video_words(labelled), false}},
      {"a clip whose file is gone says so with its path",
       missing,
       std::nullopt,
       {"loops", "file missing: /home/me/ovals.mp4", true}},
      {"a failing status",
       audio("Mic", "tap failed: denied"),
       std::nullopt,
       {"Mic", "tap failed: denied", true}},
      {"name and detail", audio("Scarlett · in 1-2"), std::nullopt, {"Scarlett", "in 1-2", false}},
      {"a clip's sound names its file, not the source's address",
       audio("clip audio · clip:/home/me/ovals.mp4"),
       std::nullopt,
       {"clip audio", "ovals.mp4", false}},
      {"muted detail", muted, std::nullopt, {"Scarlett", "Muted · in 1-2", false}},
      {"no detail", audio("Mic"), std::nullopt, {"Mic", "Audio in", false}},
      {"clipped", audio("Scarlett · in 1-2"), entry(1, 0, true), {"Scarlett", "Clipped · in 1-2", true}},
      {"muted never clips", muted_clip, entry(1, 0, true), {"Scarlett", "Muted · in 1-2", false}},
      {"read short", short3, std::nullopt, {"Scarlett", "Read short 3× · in 1-2", true}},
      {"muted never reads short", muted_short, std::nullopt, {"Scarlett", "Muted · in 1-2", false}},
      {"a read that moved", moved, std::nullopt, {"Desk", "Read moved · rtp", true}},
      {"read short says it first", moved_and_short, std::nullopt, {"Desk", "Read short 2× · rtp", true}},
      {"app audio", tapped, std::nullopt, {"Apps", "App audio · Safari", false}},
      {"reconnected", reconnected, std::nullopt, {"Desk", "Reconnected after it went silent · rtp", false}},
      {"a control channel with messages",
       control("local·faders", "faders · OSC :9000"),
       entry(0, 4),
       {"faders", "OSC :9000 · 4/s", false}},
      {"a control channel whose rate is 0",
       control("local·faders", "faders · OSC :9000"),
       entry(0, 0),
       {"faders", "OSC :9000 · nothing yet", false}},
      {"a control channel without detail names its kind",
       control("local·keys-midi", "keys"),
       entry(0, 12),
       {"keys", "MIDI · 12/s", false}},
      {"without an entry", control("local·keys", "keys"), std::nullopt, {"keys", "nothing yet", false}},
  };
  // The pointer goes into the case itself, which outlives the call; a case without a reading
  // passes null, as a row with no live data would.
  for (const auto& c : cases)
    EXPECT_EQ(input_lines(c.row, c.entry ? &*c.entry : nullptr), c.expected) << c.what;
}

// The control rows sit close to the edges of the text matching. "Launch · midi · port 1" is MIDI
// through the "midi ·" inside it, while "launchpad" neither starts with "pad" nor contains
// "gamepad", so it ends as OSC.
TEST(InputIcon, PicturesRepliesMeshesSignalsAndSounds) {
  const auto picture = [](video::VideoSourceKind kind) {
    view::ChannelRow r;
    r.kind = view::RowKind::video;
    r.video = view::VideoRow{};
    r.video->source_kind = kind;
    return r;
  };
  // Built as a sound row, so only the replay field can give the replay icon; the same holds for
  // the mesh row below and its own field.
  auto replay = audio("take 1");
  replay.replay = "replay-1";
  auto mesh = audio("peer");
  mesh.mesh = view::MeshRow{};
  auto app = audio("Safari");
  app.app = zelmor_api::state::AppOf{};
  const std::vector<std::pair<view::ChannelRow, Kind>> cases{
      {picture(video::VideoSourceKind::camera), Kind::Camera},
      {picture(video::VideoSourceKind::ndi), Kind::Network},
      {picture(video::VideoSourceKind::window), Kind::Screen},
      {replay, Kind::Replay},
      {mesh, Kind::Network},
      {control("local·keys", "MIDI keys"), Kind::Midi},
      {control("local·x", "Launch · midi · port 1"), Kind::Midi},
      {control("local·drums-midi", "drums"), Kind::Midi},
      {control("local·pad", "Pad one"), Kind::Gamepad},
      {control("local·joy", "Xbox gamepad"), Kind::Gamepad},
      {control("local·launchpad", "launchpad"), Kind::Osc},
      {app, Kind::App},
      {audio("RTP from desk"), Kind::Network},
      {audio("USB Mic"), Kind::Mic},
      {audio("Scarlett"), Kind::Interface},
  };
  for (const auto& [row, icon] : cases) EXPECT_EQ(input_icon(row), icon) << row.source;
}

TEST(InputLive, TheFirstStateThatApplies) {
  auto off = audio("Mic");
  off.disabled = true;
  auto gone = audio("Safari", "tapping");
  // The status "tapping" passes the status rule, which leaves the quit app as the only reason for
  // a 2.
  gone.app = zelmor_api::state::AppOf{"apps", 1, true};
  auto muted = audio("Mic", "tapping");
  muted.muted = true;
  const auto picture = [](std::optional<video::VideoState> state) {
    view::ChannelRow r;
    r.kind = view::RowKind::video;
    r.video = view::VideoRow{};
    r.video->state = state;
    return r;
  };
  // The cases keep pointers to these three readings, so they must stay alive until the loop has
  // finished.
  const auto loud = entry(0.5F);
  const auto quiet = entry(0);
  const auto messages = entry(0, 2);
  struct Case {
    const char* what;
    view::ChannelRow row;
    const reading::ChannelLive* entry;
    std::uint8_t live;
  };
  // The codes are 3 for failing, 2 for a state in between, 0 for sound or messages arriving, and 1
  // for the rest. The loud reading is paired with disabled, failing and muted rows to show that a
  // signal alone does not give 0.
  const std::vector<Case> cases{
      {"disabled", off, &loud, 1},
      {"failing", audio("Mic", "tap failed"), &loud, 3},
      {"an idle picture", picture(video::VideoState::idle), &quiet, 1},
      {"an opening picture", picture(video::VideoState::opening), &quiet, 2},
      {"a status that is not tapping or receiving", audio("Mic", "opening the device"), &loud, 2},
      {"an app gone", gone, &loud, 2},
      {"sounding", audio("Mic", "tapping"), &loud, 0},
      {"muted", muted, &loud, 1},
      {"a message rate", control("local·x", "x"), &messages, 0},
      {"no entry", audio("Mic"), nullptr, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(input_live(c.row, c.entry), c.live) << c.what;
}

TEST(Routes, WhoPlaysIntoMainAndWhichOutputsPlayWhat) {
  view::View v;
  // Missing channels are left out of Main's inputs even though they name "main" in their mixes.
  auto gone = audio("Gone");
  gone.missing = true;
  auto faders = control("local·faders", "faders");
  // A control row that names "main" must still be listed as a control input and not as one of
  // Main's.
  faders.mixes = {"main"};
  auto split = audio("Apps");
  split.apart = true;
  v.channels = {audio("Mic"), gone, faders, split};
  v.mix_rows = {{"main"}, {"Monitor"}};
  view::DestRow speakers;
  speakers.name = "speakers";
  speakers.send = zelmor_api::state::Sends::audio;
  // Only "main" and "Monitor" lead to an output pair. "replays" and "Nowhere" match no row in
  // mix_rows, so nothing may be drawn for them.
  speakers.mixes = {{"main", 0}, {"Monitor", 0}, {"replays", 0}, {"Nowhere", 0}};
  // Copies the audio send and the mixes too, so the MIDI target alone must turn it into a control
  // output. The visuals output gets there the other way, by having no audio send set.
  view::DestRow synth = speakers;
  synth.name = "synth";
  synth.target.midi = zelmor_api::state::MidiPort{};
  view::DestRow visuals;
  visuals.name = "visuals";
  v.dests = {speakers, synth, visuals};
  zelmor_api::shaders::VideoMix stage;
  stage.name = "stage";
  // The second slot points at an id that no channel has, so only "cam" may come back as a slot.
  stage.inputs = {{"cam", "local·cam"}, {"old", "local·gone"}};
  v.video_mixes = {stage};
  view::ChannelRow cam;
  cam.id = "local·cam";
  cam.kind = view::RowKind::video;
  cam.video = view::VideoRow{};
  v.channels.push_back(cam);
  // Of the three outputs, one names a known video mix, one names none and one names a mix that
  // does not exist. Only the first gives a pair.
  zelmor_api::shaders::VideoOutput wall, blank, astray;
  wall.name = "wall";
  wall.mix = "stage";
  blank.name = "blank";
  astray.name = "astray";
  astray.mix = "nothing";
  v.video_outputs = {wall, blank, astray};
  const Routes r = routes(v);
  EXPECT_EQ(r.main_inputs, std::vector<std::string>{"local·Mic"});
  EXPECT_EQ(r.main_split_taps, std::vector<std::string>{"local·Apps"});
  EXPECT_EQ(r.control_inputs, std::vector<std::string>{"local·faders"});
  EXPECT_EQ(r.main_outputs, std::vector<std::string>{"speakers"});
  EXPECT_EQ(r.mix_outputs, (std::vector<std::pair<std::string, std::string>>{{"Monitor", "speakers"}}));
  EXPECT_EQ(r.control_outputs, (std::vector<std::string>{"synth", "visuals"}));
  EXPECT_EQ(r.video_slots, (std::vector<std::tuple<std::string, std::string, std::string>>{{"local·cam", "stage", "cam"}}));
  EXPECT_EQ(r.video_outputs, (std::vector<std::pair<std::string, std::string>>{{"stage", "wall"}}));
}

TEST(MainEmpty, NamesTheTapsWaitingForAnApp) {
  view::View v;
  auto split = audio("music");
  split.apart = true;
  auto other = audio("desk · Apps");
  other.apart = true;
  v.channels = {split, other};
  // Ids that match no channel are skipped, so a list holding only such ids reads like an empty
  // one. The last case also shows titles being used, not ids: "local·desk · Apps" is called
  // "desk".
  const struct {
    std::vector<std::string> taps;
    std::string words;
  } cases[] = {
      {{}, "No channels yet"},
      {{"local·gone"}, "No channels yet"},
      {{"local·music"}, "music: a channel per app, once one plays"},
      {{"local·music", "local·desk · Apps"}, "music, desk: a channel per app, once one plays"},
  };
  for (const auto& c : cases) EXPECT_EQ(main_empty_words(v, c.taps), c.words);
}

TEST(Layout, ColumnsOfATab1000Wide) {
  // The parts fill the width exactly: 1000 less a margin of 20 on both sides is 960, and 2 × 244.8
  // + 326.4 + 2 × 72 is 960 as well. Changing one share moves the others.
  const Columns c = columns({{0, 0}, {1000, 700}}, 1000);
  EXPECT_FLOAT_EQ(c.gap, 72);
  EXPECT_FLOAT_EQ(c.side, 244.8F);
  EXPECT_FLOAT_EQ(c.middle, 326.4F);
  EXPECT_FLOAT_EQ(c.mixes[0], 20 + 244.8F + 72);
  EXPECT_FLOAT_EQ(c.outputs[1], 980);
  EXPECT_FLOAT_EQ(c.row_height, 52);
  EXPECT_FLOAT_EQ(columns({{0, 0}, {1400, 700}}, 1400).row_height, 54);
  EXPECT_FLOAT_EQ(columns({{0, 0}, {1400, 500}}, 1400).row_height, 52);
}

// The narrowest page with the panel open keeps the mixes wide enough for
// Main: the gaps and the side columns give way down to their floors.
TEST(Layout, NarrowColumnsKeepRoomForTheMixes) {
  struct Case {
    float right, gap, side, middle;
  };
  // At 668 there are 628 points to share: gaps of 24, sides of 170 and a middle of 240. At 588 the
  // sides are down to 160 and the middle takes the remaining 180. At 828 the proportions of the
  // wide layout still hold, with 7.5% of 788 giving a gap of 59.1.
  for (const Case& k : std::vector<Case>{{668, 24, 170, 240}, {588, 24, 160, 180}, {828, 59.1F, 200.94F, 267.92F}}) {
    SCOPED_TRACE(k.right);
    const Columns c = columns({{0, 0}, {1008, 700}}, k.right);
    EXPECT_NEAR(c.gap, k.gap, 0.01);
    EXPECT_NEAR(c.side, k.side, 0.01);
    EXPECT_NEAR(c.middle, k.middle, 0.01);
    EXPECT_FLOAT_EQ(c.outputs[1], k.right - 20);
  }
}

TEST(Layout, TwelveRowsPageThroughRoomForNineCompactOnes) {
  // Room for 5 full rows and for 9 compact ones.
  const float available = 9 * 32 - 4;
  // Nine compact rows of 28 with eight gaps of 4 need 252 + 32 = 284, the room available. Twelve
  // rows do not fit even so, and the page then shows 8, one fewer than the room would hold.
  const Paging p = paging(12, available, 52);
  EXPECT_TRUE(p.compact);
  EXPECT_FLOAT_EQ(p.row_height, 28);
  EXPECT_EQ(p.shown, 8u);
  Pager pager;
  EXPECT_EQ(pager.more(12, p.shown), "+4 more below");
  // A click moves on by a whole page, to row 8, which would leave only four rows in view. limit()
  // has to follow to pull it back to 12 - 8 = 4, the last full page; from there the next click
  // returns to the top.
  pager.more_clicked(12, p.shown);
  EXPECT_EQ(pager.first, 8u);
  pager.limit(12, p.shown);
  EXPECT_EQ(pager.first, 4u);
  EXPECT_EQ(pager.more(12, p.shown), "4 more above");
  pager.more_clicked(12, p.shown);
  EXPECT_EQ(pager.first, 0u);
  EXPECT_EQ(paging(3, available, 52).shown, 3u);
  EXPECT_FALSE(paging(3, available, 52).compact);
  // Room for less than one row still shows one, so a page is never empty here.
  EXPECT_EQ(paging(5, 10, 52).shown, 1u);
}

TEST(Layout, TheWheelStepsARowPer40PointsAndKeepsTheRest) {
  Pager pager;
  // The second argument is the number of rows, not the 40 points a step takes. Scrolling by -100
  // makes two steps down and keeps -20; the next 150 adds up to 130, which is three steps back
  // with 10 kept, while the first row stops at 0.
  pager.wheel(-100, 40, 10);
  EXPECT_EQ(pager.first, 2u);
  EXPECT_FLOAT_EQ(pager.scroll, -20);
  pager.wheel(150, 40, 10);
  EXPECT_EQ(pager.first, 0u);
  EXPECT_FLOAT_EQ(pager.scroll, 10);
  // The kept 10 and -400 make nine steps, but 12 rows with 8 shown cannot start later than row 4.
  pager.wheel(-400, 12, 8);
  EXPECT_EQ(pager.first, 4u);
  // With no rows at all the pager must stay equal to a fresh one, with no scroll left over to act
  // on rows that appear later.
  Pager empty;
  empty.wheel(-100, 0, 0);
  EXPECT_EQ(empty, Pager{});
}

TEST(Layout, MainStripsAndTheLimiterMark) {
  // 36 is the widest dB words' room, as the window's mono type gives it.
  const Strip wide = strip(0, 300, 36);
  // The name's text gets 8 less than its column. On the right, the words end at 228, M follows 10
  // later at 238, and S 26 after that, which leaves 16 beside its width of 20.
  EXPECT_FLOAT_EQ(wide.name_width, 78);
  EXPECT_FLOAT_EQ(wide.name_room, 70);
  EXPECT_FLOAT_EQ(wide.fader_x0, 96);
  EXPECT_FLOAT_EQ(wide.fader_x1, 180);
  EXPECT_FLOAT_EQ(wide.db_right, 228);
  EXPECT_TRUE(wide.db_shown);
  EXPECT_FLOAT_EQ(wide.mute_x, 238);
  EXPECT_FLOAT_EQ(wide.solo_x, 264);
  EXPECT_FLOAT_EQ(mix_strip(0, 300, 36).fader_x0, 100);
  EXPECT_FLOAT_EQ(mix_strip(0, 300, 36).fader_x1, 202);
  EXPECT_FLOAT_EQ(mix_strip(0, 300, 36).mute_x, 264);
  EXPECT_FLOAT_EQ(mix_strip(0, 300, 36).db_right, 254);
}

// A narrowing card gives up the name's length, then the dB words, then the
// buttons' margin, then the rest of the name; its parts never meet.
TEST(Layout, NarrowStripsKeepTheirPartsApart) {
  struct Case {
    bool main;
    float width, name, fader0, fader1, mute;
    bool db;
  };
  const Case cases[] = {
      {true, 226, 60, 78, 118, 164, true},   // the fixed places still fit
      {true, 215, 49, 67, 107, 153, true},   // the name is cut
      {true, 200, 40, 58, 134, 138, false},  // the words go; the fader runs to M
      {true, 134, 18, 36, 76, 80, false},    // M and S move right, the name is cut further
      {false, 200, 60, 82, 114, 164, true},
      {false, 180, 40, 62, 140, 144, false},  // the words go; the fader fills to M
      {false, 134, 40, 62, 102, 106, false},  // M moves right
      {false, 120, 26, 48, 88, 92, false},    // the name is cut further
  };
  for (const Case& k : cases) {
    const Strip s = k.main ? strip(0, k.width, 36) : mix_strip(0, k.width, 36);
    SCOPED_TRACE(::testing::Message() << (k.main ? "main " : "mix ") << k.width);
    EXPECT_FLOAT_EQ(s.name_width, k.name);
    EXPECT_FLOAT_EQ(s.fader_x0, k.fader0);
    EXPECT_FLOAT_EQ(s.fader_x1, k.fader1);
    EXPECT_FLOAT_EQ(s.mute_x, k.mute);
    EXPECT_EQ(s.db_shown, k.db);
    // These bounds hold for every width in the table: the fader keeps at least 40 in Main and 32
    // in a mix, and the name, fader, dB words and M do not overlap. The last button, S in Main and
    // M in a mix, ends at least 8 before the card's edge.
    EXPECT_GE(s.fader_x1 - s.fader_x0, k.main ? 40 : 32);
    EXPECT_LE(s.name_x + s.name_room, s.fader_x0);
    EXPECT_LE(s.fader_x1, s.mute_x);
    if (s.db_shown) {
      EXPECT_LE(s.fader_x1, s.db_right - 36);
    }
    EXPECT_LE((k.main ? s.solo_x : s.mute_x) + 20, k.width - 8);
  }
}

TEST(Layout, MainCardSizesAndTheLimiterMark) {
  // 6 fills a tenth of the mark's width, 0.05 is small enough to draw nothing at all, and 90 stops
  // at the full width.
  EXPECT_FLOAT_EQ(limiter_width(6, 100), 10);
  EXPECT_FLOAT_EQ(limiter_width(0.05F, 100), 0);
  EXPECT_FLOAT_EQ(limiter_width(90, 100), 100);
  EXPECT_FLOAT_EQ(main_height(false, 2), 178);
  EXPECT_FLOAT_EQ(main_height(false, 0), 112);
  // A folded card is 64 high even with a count of 5, whereas an open one grows from 112 to 178 for
  // two.
  EXPECT_FLOAT_EQ(main_height(true, 5), 64);
  // With 2 the width decides, and the change lies between 1200 and 1300. With 1 the card stays
  // open even at 900, and with 0 it is folded even at 2000.
  EXPECT_TRUE(folded(2, 1200));
  EXPECT_FALSE(folded(2, 1300));
  EXPECT_FALSE(folded(1, 900));
  EXPECT_TRUE(folded(0, 2000));
}

}  // namespace
}  // namespace zelmor::gui::mix
