/*
 * Checks the words, states and edits that the Outputs column derives from a view, along with the
 * display choice that video rows rely on. Small builders make outputs, statuses, destinations and
 * plugin slots with fixed names and defaults, and each test changes just what it is about. Tables
 * of cases cover the rules with many variants, while the column tests edit one view step by step,
 * so the order of their lines matters. Nothing outside the process is touched.
 */
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"

#include "ovanti-zelmor/gui/model/view/output_names.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/video/video_window/resolve.hpp"

namespace zelmor::gui::outputs {
namespace {

namespace shaders = zelmor_api::shaders;

// The name is fixed to "wall" because the tests file their statuses under that name, and
// `video_row` finds a status by it.
shaders::VideoOutput output(std::optional<std::string> mix, std::optional<std::string> ndi, bool window,
                            std::optional<std::string> display = std::nullopt) {
  shaders::VideoOutput o;
  o.name = "wall";
  o.mix = std::move(mix);
  o.ndi = std::move(ndi);
  o.window = window;
  o.display = std::move(display);
  return o;
}

// "main" holds one local and one far channel, to show that only the local one is shortened, and
// "empty" has no slots. The order of the displays matters too: number 0 is "Built-in" and 1 is
// "Side". No video outputs are listed; tests that need them add them.
view::View with_mixes() {
  view::View v;
  shaders::VideoMix main;
  main.name = "main";
  main.inputs = {{"a", "local\u00b7cam"}, {"b", "band\u00b7screen"}};
  shaders::VideoMix empty;
  empty.name = "empty";
  v.video_mixes = {main, empty};
  v.display_names = {"Built-in", "Side"};
  return v;
}

// The name is the NDI name that `video_row` compares with the output's own; a status with another
// name is passed over.
shaders::VideoOutputStatus status(std::string name, std::optional<std::string> error = std::nullopt) {
  shaders::VideoOutputStatus s;
  s.output = "wall";
  s.name = std::move(name);
  s.error = std::move(error);
  return s;
}

TEST(VideoRow, MixesPlacesAndWords) {
  // The pairs of cases to compare are the NDI ones: not listed and failing both leave `reaching`
  // false, but only failing gives trouble. Likewise, a missing display makes the row unplugged
  // when the window is its only place, and merely joins the line when NDI is there as well. A
  // failed choice stays as typed, "+5", while a found one becomes the display's name.
  const struct {
    const char* what;
    shaders::VideoOutput o;
    std::vector<shaders::VideoOutputStatus> statuses;
    std::string inputs, words;
    std::vector<VideoTo> to;
    bool reaching;
    std::optional<Away> away;
    std::optional<std::string> trouble;
  } cases[] = {
      {"no mix, nowhere", output(std::nullopt, std::nullopt, false), {}, "no mix", "no mix \u00b7 nowhere yet", {},
       false, std::nullopt, std::nullopt},
      {"a mix of local and far channels", output("main", std::nullopt, true), {}, "cam, band\u00b7screen",
       "main \u00b7 Built-in", {Window{"Built-in"}}, true, std::nullopt, std::nullopt},
      {"a mix without slots", output("empty", std::nullopt, false), {}, "no inputs", "empty \u00b7 nowhere yet", {},
       false, std::nullopt, std::nullopt},
      {"a mix that is gone", output("gone", std::nullopt, false), {}, "gone: missing",
       "gone: missing \u00b7 nowhere yet", {}, false, std::nullopt, std::nullopt},
      {"NDI not listed yet", output("main", "Wall", false), {status("Other")}, "cam, band\u00b7screen",
       "main \u00b7 NDI Wall", {Ndi{}}, false, std::nullopt, std::nullopt},
      {"NDI listed", output("main", "Wall", false), {status("Wall")}, "cam, band\u00b7screen", "main \u00b7 NDI Wall",
       {Ndi{}}, true, std::nullopt, std::nullopt},
      {"NDI failing", output("main", "Wall", false), {status("Wall", "no network")}, "cam, band\u00b7screen",
       "main \u00b7 NDI Wall", {Ndi{}}, false, std::nullopt, "no network"},
      {"a window on a display not connected", output("main", std::nullopt, true, "Projector"), {},
       "cam, band\u00b7screen", "Projector isn't connected", {Window{"Projector"}}, false, Away::unplugged,
       std::nullopt},
      {"NDI and a window not connected", output("main", "Wall", true, "+5"), {status("Wall")},
       "cam, band\u00b7screen", "main \u00b7 NDI Wall \u00b7 display 5 isn't connected", {Ndi{}, Window{"+5"}},
       false, std::nullopt, std::nullopt},
      {"a window by number", output("main", std::nullopt, true, " 1 "), {}, "cam, band\u00b7screen",
       "main \u00b7 Side", {Window{"Side"}}, true, std::nullopt, std::nullopt},
  };
  // Each case gets a fresh view, so no status from an earlier one can match.
  for (const auto& c : cases) {
    view::View v = with_mixes();
    // The key is the output's name, the first of the two names `video_row` matches.
    for (const auto& s : c.statuses) v.output_status.emplace_back("wall", s);
    v.video_outputs = {c.o};
    const OutputRow row = video_row(v, c.o);
    // Names the failing case, since the checks below share their lines among all of them.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(row.name, "wall");
    EXPECT_EQ(row.detail, c.words);
    ASSERT_TRUE(row.video);
    EXPECT_EQ(row.video->inputs, c.inputs);
    EXPECT_EQ(row.video->to, c.to);
    EXPECT_EQ(row.reaching, c.reaching);
    EXPECT_EQ(row.away, c.away);
    EXPECT_EQ(row.problem, c.trouble);
    EXPECT_FALSE(row.dest);
    EXPECT_EQ(row.kind, OutputKind::Video);
  }
}

TEST(VideoRow, ADisabledOutputIsAwayWithoutTrouble) {
  view::View v = with_mixes();
  auto o = output("main", "Wall", false);
  o.disabled = true;
  // The status carries an error that would be the row's problem if the output were enabled, so the
  // empty problem below comes from the disabled branch.
  v.output_status.emplace_back("wall", status("Wall", "no network"));
  // The output is not in the view's list here, which takes the path where it stands for itself.
  const OutputRow row = video_row(v, o);
  EXPECT_EQ(row.detail, "Disabled");
  EXPECT_EQ(row.away, Away::disabled);
  EXPECT_EQ(row.problem, std::nullopt);
}

TEST(VideoRow, AWindowWithoutAChoiceOpensOnTheFirstOrTheMainDisplay) {
  // A bare view, without display names, so that the fallback words are used first and the first
  // display only once one is known.
  view::View v;
  const auto o = output(std::nullopt, std::nullopt, true);
  EXPECT_EQ(video_row(v, o).detail, "no mix \u00b7 the main display");
  // Reaching speaks of places, not of content: the window has its display, so the row reaches even
  // without a mix.
  EXPECT_TRUE(video_row(v, o).reaching);
  v.display_names = {"Built-in"};
  EXPECT_EQ(video_row(v, o).video->to, (std::vector<VideoTo>{Window{"Built-in"}}));
}

TEST(Resolve, ChoicesByNumberAndByName) {
  const std::vector<std::string> two{"Built-in", "Side"};
  using Answer = std::expected<std::pair<std::size_t, std::string>, std::string>;
  // Numbers count from 0, so with two displays "1" is "Side" and "2" is not connected. Blanks
  // around a choice and a leading "+" are accepted. Digits too long for a number are treated as a
  // name, which is why that message lacks the word "display". Names match by case: "side" is not
  // "Side". With no displays known, no choice and "0" both give the main display.
  const struct {
    std::optional<std::string> choice;
    std::vector<std::string> displays;
    Answer answer;
  } cases[] = {
      {std::nullopt, two, std::pair{std::size_t{0}, std::string("Built-in")}},
      {std::nullopt, {}, std::pair{std::size_t{0}, std::string("the main display")}},
      {"+1", two, std::pair{std::size_t{1}, std::string("Side")}},
      {" Side\t", two, std::pair{std::size_t{1}, std::string("Side")}},
      {"0", {}, std::pair{std::size_t{0}, std::string("the main display")}},
      {"2", two, std::unexpected(std::string("display 2 isn't connected"))},
      {"99999999999999999999999", two, std::unexpected(std::string("99999999999999999999999 isn't connected"))},
      {"side", two, std::unexpected(std::string("side isn't connected"))},
  };
  for (const auto& c : cases) EXPECT_EQ(video_window::resolve(c.choice, c.displays), c.answer) << c.choice.value_or("none");
}

// With a device the destination sends audio, without one OSC, so the one argument decides the
// row's kind. The mix is left at its default, which the tests below rely on being "main".
view::DestRow dest(std::string name, std::optional<std::string> device = std::nullopt) {
  view::DestRow d;
  d.name = std::move(name);
  d.words = "127.0.0.1:9000";
  d.target.audio_out = std::move(device);
  d.send = device ? zelmor_api::state::Sends::audio : zelmor_api::state::Sends::osc;
  d.state = "ok";
  return d;
}

// Channel and output stay unset, so the slot counts towards the master chain as it is.
zelmor_api::plugins::PluginSlot slot(std::string name, std::uint32_t ms, bool bypass = false) {
  zelmor_api::plugins::PluginSlot s;
  s.name = std::move(name);
  s.mix = "main";
  s.latency_ms = ms;
  s.bypass = bypass;
  return s;
}

TEST(Rows, MasterFirstDestinationsVideoOutputsAndTheLocalPlaceholderLast) {
  view::View v = with_mixes();
  // Captures the view by reference, so each call sees the edits made since the last one.
  auto rows_of = [&] { return rows(v); };
  {
    // An empty view still has two rows: the master row and the placeholder.
    const auto empty = rows(view::View{});
    ASSERT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty[0].name, "main");
    EXPECT_EQ(empty[0].detail, "master chain \u00b7 no plugins");
    EXPECT_EQ(empty[1].name, "audio out");
    EXPECT_EQ(empty[1].detail, "no output device: pick one");
    EXPECT_EQ(empty[1].kind, OutputKind::LocalOut);
  }
  v.dests = {dest("lights")};
  v.video_outputs = {output("main", std::nullopt, true)};
  v.video_outputs[0].name = "wall";
  auto other = dest("booth", "Booth");
  // Plays on a device, but not "main", so the placeholder must stay in the list.
  other.mix = zelmor_api::monitor::MonitorMix::make("band");
  v.dests.push_back(other);
  auto r = rows_of();
  // The master row, two destinations, the video output and the placeholder.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[1].name, "lights");
  EXPECT_EQ(r[1].kind, OutputKind::Osc);
  EXPECT_EQ(r[2].kind, OutputKind::Device);
  EXPECT_EQ(r[2].detail, "127.0.0.1:9000 \u00b7 plays band");
  EXPECT_EQ(r[3].kind, OutputKind::Video);
  EXPECT_EQ(r[4].name, "audio out");
  // Once this one plays "main" on a device the placeholder goes, so the count stays at five and
  // the video output comes last.
  v.dests.push_back(dest("pa", "Speakers"));
  r = rows_of();
  EXPECT_EQ(r.back().name, "wall") << "a device playing main takes the placeholder's place";
  EXPECT_EQ(view::output_names(v), (std::vector<std::string>{"main", "lights", "booth", "pa", "wall"}));
}

TEST(Rows, MasterChainCountsEverySlotAndTheLatencyOfTheRunningOnes) {
  view::View v;
  // The bypassed slot adds to the count but not its 10 ms: 2 + 3 = 5.
  v.plugins = {slot("a", 10, true), slot("b", 2), slot("c", 3)};
  EXPECT_EQ(master_row(v).detail, "master chain \u00b7 3 plugins \u00b7 5 ms");
  // The only slot is bypassed, so the total is 0 and the row leaves the milliseconds out.
  v.plugins = {slot("a", 10, true)};
  EXPECT_EQ(master_row(v).detail, "master chain \u00b7 1 plugin");
  auto elsewhere = slot("d", 4);
  // Moves the slot from the mix "main" to an output with the same name; equal names must not bring
  // it into the master chain.
  elsewhere.mix.reset();
  elsewhere.output = "main";
  v.plugins = {elsewhere};
  EXPECT_EQ(master_row(v).detail, "master chain \u00b7 no plugins");
}

TEST(Rows, ADeviceRowSaysWhatItsDevicePlays) {
  using zelmor_api::monitor::MonitorOutput;
  using zelmor_api::monitor::OutputStatus;
  auto d = dest("pa", "Speakers");
  MonitorOutput m;
  m.device = "Speakers";
  m.status = OutputStatus::playing;
  // Two neighbouring numbers, so the label shows them as a range.
  m.channels = std::vector<std::uint16_t>{3, 4};
  d.output = m;
  EXPECT_EQ(dest_row(d).detail, "Speakers \u00b7 3\u20134 \u00b7 plays main");
  // From here the name replaces the device id in the label, and clearing the channels drops their
  // part of it.
  d.output->name = "Desk speakers";
  d.output->channels.reset();
  d.output->status = OutputStatus::failed;
  d.output->error = "the device went away";
  auto row = dest_row(d);
  EXPECT_EQ(row.detail, "Desk speakers \u00b7 failed");
  EXPECT_EQ(row.problem, "the device went away");
  // The failure is left in place, to show that being disabled hides it.
  d.disabled = true;
  row = dest_row(d);
  EXPECT_EQ(row.detail, "Disabled");
  EXPECT_EQ(row.away, Away::disabled);
  EXPECT_EQ(row.problem, std::nullopt) << "a disabled destination shows no problem even when its device failed";
  // Has to be cleared first, because disabled is tested before unplugged and would hide the next
  // state.
  d.disabled = false;
  d.unplugged = true;
  // The device's error, still set from above, becomes the detail with a capital first letter; "Not
  // plugged in" is only for when there is no error text.
  EXPECT_EQ(dest_row(d).detail, "The device went away");
  EXPECT_EQ(dest_row(d).away, Away::unplugged);
  auto announced = dest("lamp");
  announced.announced = true;
  EXPECT_EQ(dest_row(announced).detail, "device \u00b7 127.0.0.1:9000");
  auto warned = dest("lights");
  // There is no device state here, so the problem comes from the destination's own state and
  // detail.
  warned.state = "warn";
  warned.detail = "no answer";
  EXPECT_EQ(dest_row(warned).problem, "no answer");
}

TEST(Words, DeviceStatusTroubleHealthAndChannels) {
  using zelmor_api::monitor::MonitorOutput;
  using zelmor_api::monitor::OutputHealth;
  using zelmor_api::monitor::OutputStatus;
  // An output with nothing set but its status, so each expected word below follows from that
  // status alone.
  auto with = [](OutputStatus s) {
    MonitorOutput m;
    m.status = s;
    return std::optional<MonitorOutput>(m);
  };
  EXPECT_EQ(device_status(std::nullopt, "main", false), "off");
  EXPECT_EQ(device_status(with(OutputStatus::preparing), "main", false), "opening");
  EXPECT_EQ(device_status(with(OutputStatus::playing), "main", true), "muted");
  // An empty mix is spelled out as "nothing" instead of leaving the sentence open.
  EXPECT_EQ(device_status(with(OutputStatus::playing), "", false), "plays nothing");
  EXPECT_EQ(device_status(with(OutputStatus::loop), "main", false), "held back: a loop");
  EXPECT_EQ(device_status(with(OutputStatus::failed), "main", false), "failed");
  EXPECT_EQ(device_status(with(OutputStatus::off), "main", false), "off");
  OutputHealth h;
  // Fresh figures are all zero, which means no trouble rather than an empty text.
  EXPECT_EQ(trouble(h), std::nullopt);
  h.silent_frames = 2;
  h.jumps = 3;
  h.stamp_jumps = 1;
  h.sharing = 1;
  EXPECT_EQ(trouble(h), "2 frames silent, 3 jumps, 1 skipped cycle, its device plays twice");
  auto playing = with(OutputStatus::playing);
  // Clears all but the 3 jumps, so a single part is joined to the status without a comma.
  h.sharing = 0;
  h.stamp_jumps = 0;
  h.silent_frames = 0;
  playing->health = h;
  EXPECT_EQ(device_status(playing, "band", false), "plays band \u00b7 3 jumps");

  OutputHealth f;
  f.channels = 2;
  f.buffer = {128, 256};
  // Exactly halfway between 5.2 and 5.3 and exact in binary, so one decimal rounds to the even
  // digit, 5.2.
  f.ahead_ms = 5.25f;
  f.drift_ppm = 3;
  f.lead_ms = 1.5f;
  // Negative on purpose: the sign is printed for either direction, as "+3 ppm" shows for the
  // drift.
  f.jumped_frames = -4;
  f.worst_stamp_ms = 2;
  EXPECT_EQ(health_words(f),
            "2 channels \u00b7 128\u2013256-frame buffers \u00b7 asked 5.2 ms ahead \u00b7 +3 ppm \u00b7 lead 1.5 ms "
            "\u00b7 0 silent, 0 late reads, 0 jumps (-4 frames) \u00b7 0 skipped cycles (worst 2.0 ms)");
  // Equal sizes collapse to one number, and a sharing count above zero adds the closing part that
  // the full line above does not have.
  f.buffer = {256, 256};
  f.sharing = 2;
  EXPECT_TRUE(health_words(f).find("256-frame buffers") != std::string::npos);
  EXPECT_TRUE(health_words(f).ends_with(" \u00b7 2 more of zelmor\u2019s streams on this device"));

  using C = std::vector<std::uint16_t>;
  // Only a pair in a row becomes a range; three in a row are still joined with " + ", and no
  // channels give an empty text.
  EXPECT_EQ(channel_words(C{1, 2}), "1\u20132");
  EXPECT_EQ(channel_words(C{1, 3}), "1 + 3");
  EXPECT_EQ(channel_words(C{1, 2, 3}), "1 + 2 + 3");
  EXPECT_EQ(channel_words(C{5}), "5");
  EXPECT_EQ(channel_words(C{}), "");
}

TEST(Rows, DeletionAndChainPointsByRow) {
  view::View v = with_mixes();
  v.dests = {dest("lights"), dest("pa", "Speakers")};
  // Any text here takes the deletion away; the text itself does not reach the result.
  v.dests[0].not_removable = "a device announced it";
  v.video_outputs = {output("main", std::nullopt, true)};
  // The rows are main, lights, pa and wall, in that order. The device playing "main" keeps the
  // placeholder out, which is why that row is made by hand further down.
  const auto r = rows(v);
  EXPECT_EQ(deletion(r[0]), Deletion(Refusal{"main's master chain stays: remove its plugins instead"}));
  EXPECT_EQ(deletion(r[1]), Deletion(std::monostate{}));
  EXPECT_EQ(deletion(r[2]), Deletion(Removal{"pa", op::RemoveDestination{"pa"}}));
  EXPECT_EQ(deletion(r[3]), Deletion(Removal{"wall", op::RemoveVideoOutput{"wall"}}));
  OutputRow local;
  local.kind = OutputKind::LocalOut;
  EXPECT_EQ(deletion(local), Deletion(Refusal{"zelmor's audio out has no device yet: nothing to delete"}));
  // A kind without a rule of its own, and with neither destination nor video part, ends at the
  // general refusal.
  local.kind = OutputKind::Peer;
  EXPECT_EQ(deletion(local), Deletion(Refusal{"nothing to delete"}));

  using zelmor_api::plugins::ChainPoint;
  EXPECT_EQ(chain_points(r[0])->first, (ChainPoint{std::nullopt, "main", std::nullopt}));
  EXPECT_FALSE(chain_points(r[1])) << "an OSC destination has no chain";
  // The destination's own chain comes first, by output name, then the chain of the mix it plays.
  EXPECT_EQ(chain_points(r[2]),
            (std::pair{ChainPoint{std::nullopt, std::nullopt, "pa"}, std::optional(ChainPoint{std::nullopt, "main", std::nullopt})}));
  // A video output has no destination, so it has no audio chain either.
  EXPECT_FALSE(chain_points(r[3]));
}

TEST(Rows, MainOn) {
  view::View v = with_mixes();
  // No destination plays "main" yet, so the edit adds one, with a name made from the device's.
  const auto added = op::get<op::AddDestination>(main_on(v, "Built-in Output"));
  EXPECT_EQ(added.name, "built-in-output");
  EXPECT_EQ(added.target.audio_out, "Built-in Output");
  EXPECT_EQ(added.target.host, "");
  EXPECT_EQ(added.target.port, std::nullopt);
  EXPECT_EQ(added.preset, zelmor_api::state::DestPreset::speakers);
  EXPECT_EQ(op::get<op::AddDestination>(main_on(v, "")).name, "default-output");
  // Signs alone leave nothing to build a name from, the same as an empty device, so both get the
  // fixed name.
  EXPECT_EQ(op::get<op::AddDestination>(main_on(v, "\u2192 \u00b7 \u2190")).name, "default-output");

  v.dests = {dest("pa", "Speakers")};
  const auto moved = op::get<op::UpdateDestination>(main_on(v, "Headphones"));
  EXPECT_EQ(moved.name, "pa");
  EXPECT_EQ(moved.edit.target->audio_out, "Headphones");
  // Unset fields show that the edit changes only the target and leaves the destination's mute and
  // mix alone.
  EXPECT_EQ(moved.edit.mute, std::nullopt);
  EXPECT_EQ(moved.edit.mix, std::nullopt);
}

TEST(Fields, PortsAreWholeNumbersOneTo65535) {
  // A null error means the text is accepted, and then an unset port means the field was empty. The
  // refusals cover each bound: "0" and "70000" lie outside the range, "+" has no digits, and the
  // 21-digit text must be refused without overflowing.
  const struct {
    const char* text;
    std::optional<std::uint16_t> port;
    const char* error;
  } cases[] = {
      {"", std::nullopt, nullptr},         {"  ", std::nullopt, nullptr},
      {"+80", 80, nullptr},                {" 9000 ", 9000, nullptr},
      {"65535", 65535, nullptr},           {"0", std::nullopt, "port \"0\" is not a port"},
      {"-5", std::nullopt, "port \"-5\" is not a port"},
      {"+", std::nullopt, "port \"+\" is not a port"},
      {"70000", std::nullopt, "port \"70000\" is not a port"},
      {"123456789012345678901", std::nullopt, "port \"123456789012345678901\" is not a port"},
      {"80a", std::nullopt, "port \"80a\" is not a port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The order is name, host, port, RTP port; only the port varies here.
    Fields f{"", "", c.text, ""};
    const auto t = f.target(std::nullopt);
    if (c.error) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), c.error);
    } else {
      ASSERT_TRUE(t) << t.error();
      EXPECT_EQ(t->port, c.port);
    }
  }
  zelmor_api::state::Target base;
  base.audio_out = "Speakers";
  // Differs from the expected host, to show that the base lends its device but not its host, even
  // when the host field is blank.
  base.host = "ignored";
  const auto t = (Fields{"", "  ", "", "5004"}).target(base);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->host, "127.0.0.1");
  EXPECT_EQ(t->rtp_port, 5004);
  EXPECT_EQ(t->audio_out, "Speakers");
  // The port is valid, so the error has to come from the RTP port, under its own label. The quote
  // inside the text comes back escaped.
  EXPECT_EQ((Fields{"", "h", "1", "x\"y"}.target(std::nullopt).error()), "RTP port \"x\\\"y\" is not a port");
}

TEST(Rows, ADeviceRowsMuteIsTheControllersSayOverTheKeptOne) {
  zelmor_api::monitor::MonitorOutput m;
  m.device = "Speakers";
  // The last two cases matter most: a live value that is set wins in both directions, also when it
  // is false.
  const struct {
    bool kept;
    std::optional<bool> live;
    bool muted;
  } cases[] = {{false, std::nullopt, false}, {true, std::nullopt, true}, {true, false, false}, {false, true, true}};
  for (const auto& c : cases) {
    auto d = dest("pa", "Speakers");
    // `m` is shared by all cases, so both values are set each time and nothing carries over.
    m.mute = c.kept;
    m.live_mute = c.live;
    d.output = m;
    EXPECT_EQ(mute(dest_row(d)), c.muted);
  }
  auto waiting = dest("pa", "Speakers");
  EXPECT_EQ(mute(dest_row(waiting)), false) << "no device state yet: unmuted, its click mutes";
  // A missing destination loses the button altogether, although its target still names a device.
  waiting.missing = true;
  EXPECT_EQ(mute(dest_row(waiting)), std::nullopt);
  EXPECT_EQ(mute(dest_row(dest("lights"))), std::nullopt) << "a network destination has no mute button";
}

}  // namespace
}  // namespace zelmor::gui::outputs
