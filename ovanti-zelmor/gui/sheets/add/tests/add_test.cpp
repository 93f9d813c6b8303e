/*
 * Checks the add sheet's logic on plain values, without drawing it. The tests fill a view with
 * what the hub has and Lists with what could be added, open a sheet for one kind, pick a row and
 * set fields as a user would. They then compare the candidate rows, the suggested name, or
 * request(), which holds either ops with a focus or the words of a refusal. Later tests do the
 * same for mesh rows, whose ids pack the kind of row, the mesh and the hub or session into one
 * string.
 */
#include "ovanti-zelmor/gui/sheets/add/add.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::add {
namespace {

namespace st = zelmor_api::state;
using kind::Kind;
using V = Channels::Variant;

// Ids in a view carry a prefix such as "local·", while added_as and the names in add ops use the
// part after it. The source is what ties a channel to a device row.
view::ChannelRow channel(std::string id, std::string source, view::RowKind kind = view::RowKind::audio) {
  view::ChannelRow row;
  row.id = std::move(id);
  row.source = std::move(source);
  row.kind = kind;
  return row;
}

st::InputDevice device(std::string name, std::uint16_t channels) {
  st::InputDevice d;
  d.name = std::move(name);
  d.inputs = true;
  d.channels = channels;
  return d;
}

// The lists go in after open() has returned, so they replace whatever the sheet was opened with,
// while other fields set by open() stay. The second half of its result is dropped.
AddSheet sheet_on(AddKind kind, Lists lists = {}) {
  auto sheet = AddSheet::open(side_of(kind), kind).first;
  sheet.lists = std::move(lists);
  return sheet;
}

// The first edit of a request that must be there.
#define ONLY(T, request) op::get<T>((request)->ops[0])

TEST(Candidates, MarkWhatIsAddedAndSayItInWords) {
  view::View view;
  view.channels = {channel("local\u00b7desk", "Studio Mic"),
                   channel("local\u00b7cam", "cam:0", view::RowKind::video),
                   channel("other\u00b7x", "Port 9")};
  Lists lists;
  lists.devices = {device("Studio Mic", 2), device("Mic 2", 1)};
  st::InputDevice out;
  out.name = "Speakers";
  out.default_output = true;
  lists.devices.push_back(out);
  const auto devices = list::candidates(AddKind::AudioDevice, lists, view, "");
  ASSERT_EQ(devices.size(), 3U);
  // The match goes by source: the device "Studio Mic" equals the source of local·desk, so its row
  // counts as added under desk, and already() puts the device in brackets after that name.
  EXPECT_EQ(devices[0].added_as, "desk");
  EXPECT_EQ(devices[0].icon, Kind::Mic);
  EXPECT_EQ(devices[0].already(), "desk (Studio Mic)");
  EXPECT_EQ(devices[1].icon, Kind::Interface);
  EXPECT_EQ(devices[1].detail, "1 input");
  EXPECT_EQ(devices[2].detail, "the default output, tapped");
  EXPECT_EQ(devices[2].icon, Kind::Speakers);

  st::MidiOutput failed, missing, used, virt;
  failed.name = "Port 1";
  failed.state = st::MidiOutputState::failed;
  missing.name = "Port 2";
  missing.state = st::MidiOutputState::missing;
  used.name = "Port 3";
  used.dest = "synth";
  virt.name = "Virtual";
  virt.virtual_ = true;
  // Four outputs give four rows, but not one each: a fixed row for Zelmor Out leads, Ports 1 to 3
  // follow in order, and the output flagged virtual_ gets no row of its own.
  lists.midi_outputs = {failed, missing, used, virt};
  const auto ports = list::candidates(AddKind::MidiOut, lists, view, "");
  ASSERT_EQ(ports.size(), 4U);
  EXPECT_EQ(ports[0].id, "virtual:Zelmor Out");
  EXPECT_EQ(ports[1].detail, "hardware \u00b7 failed last time");
  // A port that failed can be tried again, so it does not count as added. A missing port and one
  // with a dest do, and already() says which of the two it is.
  EXPECT_FALSE(ports[1].added());
  EXPECT_EQ(ports[2].already(), "Port 2 (missing)");
  EXPECT_EQ(ports[3].already(), "synth (Port 3)");

  // The hub itself is never an app to tap; the all-apps row always leads.
  st::AppInfo self, synth;
  self.this_ = true;
  self.name = "zelmor";
  synth.name = "Synth";
  synth.source = "app:synth";
  lists.apps = {self, synth};
  const auto apps = list::candidates(AddKind::AppSound, lists, view, "");
  ASSERT_EQ(apps.size(), 2U);
  EXPECT_EQ(apps[0].id, "all-except:this");
  EXPECT_EQ(apps[1].id, "app:synth");

  for (const AddKind typed_kind :
       {AddKind::NetworkIn, AddKind::OscIn, AddKind::OscOut, AddKind::NetworkOut}) {
    const auto one = list::candidates(typed_kind, lists, view, "");
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].id, "typed");
  }
  EXPECT_TRUE(list::candidates(AddKind::Lights, lists, view, "").empty());

  st::TakeInfo take;
  take.name = "take-1";
  take.duration_ms = 125'000;
  take.signals_only = true;
  view.take_list = {take};
  EXPECT_EQ(list::candidates(AddKind::RecordedTake, lists, view, "")[0].detail, "2:05 \u00b7 signals only");
}

TEST(Candidates, DeviceIconsReadTheNameInLowerCase) {
  // Case does not matter but position does: "Studio Mic" and "USB MICROPHONE" get the microphone,
  // while "Mic" and "Mic 2", where the word comes first, keep the general interface icon.
  const std::vector<std::pair<std::string, Kind>> inputs{{"Studio Mic", Kind::Mic},
                                                         {"USB MICROPHONE", Kind::Mic},
                                                         {"Mic", Kind::Interface},
                                                         {"Mic 2", Kind::Interface}};
  for (const auto& [name, icon] : inputs) EXPECT_EQ(list::device_icon(name), icon) << name;
  const std::vector<std::pair<std::string, Kind>> outputs{
      {"AirPods Pro", Kind::Phones}, {"Headphones", Kind::Phones}, {"Desk Speakers", Kind::Speakers}};
  for (const auto& [name, icon] : outputs) EXPECT_EQ(list::output_icon(name), icon) << name;
}

TEST(SplitAddress, ReadsHostAndPort) {
  const std::vector<std::tuple<std::string, std::string, std::optional<std::uint16_t>>> cases{
      {"::1:9000", "::1", 9000},
      {"9000", "127.0.0.1", 9000},
      {":9000", "127.0.0.1", 9000},
      {"", "127.0.0.1", std::nullopt},
      {"synth.local", "synth.local", std::nullopt},
      {"host:0", "host", std::nullopt},
      {"host:+7", "host", 7},
      {"99999", "127.0.0.1", std::nullopt}};
  for (const auto& [text, host, port] : cases) {
    const auto got = split_address(text);
    EXPECT_EQ(got.first, host) << text;
    EXPECT_EQ(got.second, port) << text;
  }
}

TEST(Channels, OfferedByTheDevicesCount) {
  // One channel leaves nothing to choose. Pairs start on odd channels, so with three the only pair
  // is 1 and 2, since one starting at 3 would need a fourth channel.
  EXPECT_TRUE(Channels::offered(1).empty());
  EXPECT_EQ(Channels::offered(3),
            (std::vector<Channels>{{V::Pair, 1}, {V::One, 1}, {V::One, 2}, {V::One, 3}, {V::Apart, 1}}));
  EXPECT_EQ((Channels{V::Pair, 3}).words(), "3\u20134 stereo");
  EXPECT_EQ((Channels{V::Apart, 1}).words(), "1 and 2 apart");

  // Outputs: none with 2 channels, pairs and singles but no pairs apart with 4.
  Lists lists;
  zelmor_api::monitor::OutputDevice two, four;
  two.name = "two";
  two.channels = 2;
  four.name = "four";
  four.channels = 4;
  lists.outputs = {two, four};
  auto sheet = sheet_on(AddKind::AudioOut, lists);
  sheet.pick("two");
  EXPECT_TRUE(sheet.channel_choices().empty());
  sheet.pick("four");
  EXPECT_EQ(sheet.channel_choices(),
            (std::vector<Channels>{
                {V::Pair, 1}, {V::Pair, 3}, {V::One, 1}, {V::One, 2}, {V::One, 3}, {V::One, 4}}));
  // The first pair is shown as chosen, yet channels itself stays empty until the user picks. The
  // difference matters: a device request with no channels set adds one plain input with no number
  // in its name.
  EXPECT_EQ(sheet.shown_channels(), (Channels{V::Pair, 1}));
  EXPECT_FALSE(sheet.channels);
}

TEST(Names, TheSuggestionFollowsUntilANameIsTyped) {
  view::View view;
  Lists lists;
  lists.devices = {device("Studio Mic (USB)", 4)};
  auto sheet = sheet_on(AddKind::AudioDevice, lists);
  EXPECT_EQ(sheet.suggested(view), "");
  sheet.pick("Studio Mic (USB)");
  // Letters become lower case and each run of spaces and brackets becomes one hyphen, with none
  // left at the end. A chosen channel is then added to this, as the next lines show.
  EXPECT_EQ(sheet.suggested(view), "studio-mic-usb");
  sheet.channels = Channels{V::Pair, 3};
  EXPECT_EQ(sheet.shown_name(view), "studio-mic-usb-3-4");
  sheet.channels = Channels{V::One, 2};
  EXPECT_EQ(sheet.shown_name(view), "studio-mic-usb-2");

  sheet.name = "desk";
  // This flag decides, not whether name is empty. While it is true the typed text survives a
  // change of kind; once it is false below, the suggestion shows again although name still holds
  // "desk".
  sheet.name_typed = true;
  sheet.set_kind(AddKind::OscIn);
  EXPECT_EQ(sheet.shown_name(view), "desk");
  EXPECT_EQ(sheet.bpm, "120");
  sheet.name_typed = false;
  sheet.port = "9101";
  EXPECT_EQ(sheet.shown_name(view), "osc-9101");

  // A loopback host is named by its port, app-9000, also when only the port was typed. Another
  // host gives its first label, synth out of synth.studio.lan, but a numeric address is kept whole
  // with hyphens for its dots. Without an address there is no suggestion.
  const std::vector<std::pair<std::string, std::string>> osc_out{{"::1:9000", "app-9000"},
                                                                 {"9000", "app-9000"},
                                                                 {"synth.studio.lan:9000", "synth"},
                                                                 {"10.0.0.7:9000", "10-0-0-7"},
                                                                 {"", ""}};
  sheet.set_kind(AddKind::OscOut);
  for (const auto& [address, name] : osc_out) {
    sheet.address = address;
    EXPECT_EQ(sheet.suggested(view), name) << address;
  }
  sheet.set_kind(AddKind::VideoOut);
  EXPECT_EQ(sheet.suggested(view), "Video 1");
}

TEST(Requests, EveryKindMakesItsOps) {
  view::View view;
  view.channels = {channel("local\u00b7desk-3", "x")};
  Lists lists;
  lists.devices = {device("Desk", 4)};

  // Pairs apart make two inputs; one taken already refuses the whole.
  auto dev = sheet_on(AddKind::AudioDevice, lists);
  dev.pick("Desk");
  dev.name = "desk";
  dev.name_typed = true;
  // Starting at 3, this would make desk-3 and desk-4. The view holds desk-3, so neither is made,
  // and the refusal names the one that clashes.
  dev.channels = Channels{V::Apart, 3};
  EXPECT_EQ(dev.request(view).error(), "desk-3 exists already");
  // With the clash gone, the same sheet gives two ops of one channel each, the second being desk-4
  // on channel 4. The focus is the first input under its full, prefixed id.
  view.channels.clear();
  const auto apart = dev.request(view);
  ASSERT_TRUE(apart);
  ASSERT_EQ(apart->ops.size(), 2U);
  EXPECT_EQ(op::get<op::AddInputChannels>(apart->ops[1]), (op::AddInputChannels{"desk-4", "Desk", {{4}}}));
  EXPECT_EQ(apart->focus, (Focus{Focus::Kind::Input, "local\u00b7desk-3"}));

  // No channel chosen: one plain input; "Join" unticked takes it out of main.
  dev.channels.reset();
  // The ops are compared in order: the input is added first because the mix op refers to it. The
  // add uses the bare name desk, the mix op the full id local·desk.
  dev.join = false;
  const auto plain = dev.request(view);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ops, (std::vector<op::Op>{op::AddInput{"desk", st::InputKind::audio, std::nullopt, "Desk",
                                                          std::nullopt, std::nullopt},
                                             op::RemoveFromMix{"main", "local\u00b7desk"}}));
  dev.join = true;
  dev.into_mix = "drums";
  EXPECT_EQ(dev.request(view)->ops.size(), 3U);
  EXPECT_EQ(op::get<op::AddToMix>(dev.request(view)->ops[2]), (op::AddToMix{"drums", "local\u00b7desk"}));

  // An app that does not join is never muted at its tap.
  st::AppInfo synth;
  synth.name = "Synth";
  synth.source = "app:synth";
  lists.apps = {synth};
  auto app = sheet_on(AddKind::AppSound, lists);
  app.pick("app:synth");
  app.join = false;
  EXPECT_EQ(ONLY(op::AddInput, app.request(view)).tap_mute, st::TapMute::unmuted);
  // The all-apps row with only_these_apps set is refused until something is ticked. Of the two
  // ticks set next, only app:synth reaches the source; all-except:x is not the source of a listed
  // app and is left out.
  app.pick("all-except:this");
  app.only_these_apps = true;
  EXPECT_EQ(app.request(view).error(), "tick the apps to take");
  app.ticked = {"app:synth", "all-except:x"};
  EXPECT_EQ(ONLY(op::AddInput, app.request(view)).source, "app:synth");

  auto osc = sheet_on(AddKind::OscIn);
  osc.port = "0";
  EXPECT_EQ(osc.request(view).error(), "a port, 1–65535");
  osc.port = "9101";
  EXPECT_EQ(ONLY(op::AddInput, osc.request(view)),
            (op::AddInput{"osc-9101", st::InputKind::osc, 9101, std::nullopt, std::nullopt, std::nullopt}));

  auto rtp = sheet_on(AddKind::NetworkIn);
  rtp.port = "5004";
  rtp.address = " 10.0.0.2 ";
  EXPECT_EQ(ONLY(op::AddInput, rtp.request(view)).source, "rtp:10.0.0.2:5004");
  EXPECT_EQ(ONLY(op::AddInput, rtp.request(view)).name, "10-0-0-2");

  // Controllers and pads go by their device and skip the name check.
  lists.midi_inputs = {st::MidiInput{"pads", "Pads MIDI 1", false, false}};
  auto midi = sheet_on(AddKind::MidiIn, lists);
  view.channels = {channel("local\u00b7pads", "")};
  midi.pick("pads");
  EXPECT_EQ(ONLY(op::AddInput, midi.request(view)).kind, st::InputKind::midi);
  view.channels.clear();

  auto clip = sheet_on(AddKind::Video);
  clip.pick("clip");
  // Each row has one bad field and good values in the others, so the message can come from that
  // field alone. Blank bars mean up to the clip's end and are no error, but -1 is.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> clips{
      {"", "120", "", "the clip's file"},
      {"/x/loop.mov", "fast", "", "its BPM, a number"},
      {"/x/loop.mov", "120", "-1", "its bars, a whole number (blank: to its end)"}};
  for (const auto& [file, bpm, bars, error] : clips) {
    clip.clip_file = file;
    clip.bpm = bpm;
    clip.bars = bars;
    EXPECT_EQ(clip.request(view).error(), error) << file << bpm << bars;
  }
  // Spaces around the path are trimmed, "+4" reads as 4, and the name is the file's without its
  // folder and extension, so /x/loop.mov gives loop.
  clip.clip_file = " /x/loop.mov ";
  clip.bpm = "90";
  clip.bars = "+4";
  const auto added = ONLY(op::AddClip, clip.request(view));
  EXPECT_EQ(added.name, "loop");
  EXPECT_EQ(added.clip.bars, 4U);

  // Outputs.
  auto osc_out = sheet_on(AddKind::OscOut);
  osc_out.address = "9000";
  const auto dest = ONLY(op::AddDestination, osc_out.request(view));
  EXPECT_EQ(dest.name, "app-9000");
  EXPECT_EQ(dest.target.host, "127.0.0.1");
  EXPECT_EQ(dest.target.port, 9000);
  EXPECT_EQ(dest.preset, st::DestPreset::visuals);
  osc_out.sends = st::Sends::audio;
  EXPECT_EQ(osc_out.request(view).error(), "its audio port");
  osc_out.sends = st::Sends::osc;
  osc_out.address = "";
  EXPECT_EQ(osc_out.request(view).error(), "where it listens: host:port");

  auto rtp_out = sheet_on(AddKind::NetworkOut);
  rtp_out.name = "far";
  rtp_out.name_typed = true;
  EXPECT_EQ(rtp_out.request(view).error(), "the machine: a host");

  auto midi_out = sheet_on(AddKind::MidiOut);
  // The part after "virtual:" becomes the port's name and virtual_ is set. The destination takes
  // the same name in lower case with a hyphen.
  midi_out.pick("virtual:Zelmor Out");
  const auto zelmor_out = ONLY(op::AddDestination, midi_out.request(view));
  EXPECT_EQ(zelmor_out.name, "zelmor-out");
  EXPECT_EQ(zelmor_out.target.midi->port, "Zelmor Out");
  EXPECT_TRUE(zelmor_out.target.midi->virtual_);
  EXPECT_EQ(zelmor_out.filter, (std::vector<std::string>{"/zelmor/local/midi/"}));

  auto video = sheet_on(AddKind::VideoOut);
  // A video output needs no pick. Its NDI name is the output's name with "zelmor " in front, and
  // that longer name has to be free: a destination called "zelmor Video 1" makes the same request
  // fail.
  const auto made = video.request(view);
  const auto out = ONLY(op::AddVideoOutput, made);
  EXPECT_EQ(out.name, "Video 1");
  EXPECT_EQ(out.ndi, "zelmor Video 1");
  EXPECT_EQ(made->focus.kind, Focus::Kind::VideoMix);
  view::DestRow taken;
  taken.name = "zelmor Video 1";
  view.dests = {taken};
  EXPECT_EQ(video.request(view).error(), "something sends as zelmor Video 1 already");

  // Nothing picked: the kind's own sentence.
  const std::vector<std::pair<AddKind, std::string>> unpicked{{AddKind::AudioDevice, "pick a device"},
                                                              {AddKind::AudioOut, "pick an output"},
                                                              {AddKind::MidiOut, "pick a port"},
                                                              {AddKind::Lights, "not built yet"}};
  for (const auto& [kind, error] : unpicked) EXPECT_EQ(sheet_on(kind).request(view).error(), error);
}

TEST(Requests, ANameTooLongIsRefusedInTheHubsWords) {
  auto osc = sheet_on(AddKind::OscIn);
  osc.name = std::string(40, 'x');
  osc.name_typed = true;
  osc.port = "9100";
  EXPECT_NE(osc.request(view::View{}).error().find("is not a channel name"), std::string::npos);
}

TEST(Tiles, ADefaultRequestNumbersATakenNameButNotAController) {
  view::View view;
  Lists lists;
  lists.devices = {device("Desk", 1)};
  // The channel has another source, so the device is not added yet, but its default name is taken
  // and the request moves on to desk-2.
  view.channels = {channel("local\u00b7desk", "other")};
  const auto second = tiles::default_request({"Desk", "Desk", AddKind::AudioDevice}, lists, view);
  ASSERT_TRUE(second);
  EXPECT_EQ(op::get<op::AddInput>(second->ops[0]).name, "desk-2");
  // Now desk and desk-2 to desk-9 are all taken. The numbering stops there: desk-10 is free, yet
  // the request fails, and the refusal names the unnumbered desk.
  for (int n = 2; n <= 9; ++n)
    view.channels.push_back(channel("local\u00b7desk-" + std::to_string(n), "other"));
  EXPECT_EQ(tiles::default_request({"Desk", "Desk", AddKind::AudioDevice}, lists, view).error(),
            "desk exists already");

  lists.pads = {st::PadInfo{"Pad 1", "Xbox", false, false}};
  EXPECT_TRUE(tiles::default_request({"Pad 1", "Xbox", AddKind::Gamepad}, lists, view));
  EXPECT_EQ(tiles::default_request({"Pad 9", "Xbox", AddKind::Gamepad}, lists, view).error(),
            "pick a controller");
}

namespace mz = zelmor_api::mesh;

TEST(MeshKey, ReadsEveryRowsId) {
  using K = MeshKey::Kind;
  // The word before the first colon picks the kind, and the next part is the mesh. A session takes
  // all that remains as its name, whereas a joined row splits once more into hub and session.
  // Invite and join ignore what follows them. Missing parts stay empty, and an unknown word gives
  // no key.
  const std::vector<std::pair<std::string, std::optional<MeshKey>>> cases{
      {"invite", MeshKey{K::Invite, "", "", ""}},
      {"join:whatever", MeshKey{K::Join, "", "", ""}},
      // The session's name keeps its own ':'.
      {"session:band:late:night", MeshKey{K::OpenSession, "band", "late:night", ""}},
      {"joined:default:hub-7:s1", MeshKey{K::Joined, "default", "hub-7", "s1"}},
      // One part after the mesh: the second is empty.
      {"joined:default:hub-7", MeshKey{K::Joined, "default", "hub-7", ""}},
      {"barred:default:hub-9", MeshKey{K::Barred, "default", "hub-9", ""}},
      {"gone:m2:hub-3", MeshKey{K::Gone, "m2", "hub-3", ""}},
      {"gone", MeshKey{K::Gone, "", "", ""}},
      {"typed", std::nullopt},
  };
  for (const auto& [id, key] : cases) EXPECT_EQ(MeshKey::of(id), key) << id;
}

mz::MeshPeers mesh_of(std::string name, std::string transport) {
  mz::MeshPeers m;
  m.mesh = std::move(name);
  m.transport = std::move(transport);
  return m;
}

// Leaves out rows that count as added, so a hub that already follows has to be checked apart.
// Title and detail are joined so that one comparison covers order and wording.
std::vector<std::pair<std::string, std::string>> rows_of(const view::View& view) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : list::candidates(AddKind::Mesh, {}, view, "Video 1"))
    if (!c.added()) out.emplace_back(c.id, c.title + " | " + c.detail);
  return out;
}

TEST(MeshCandidates, OneMeshSaysItsTransportAndEveryRowItsState) {
  view::View view;
  view.mesh = mesh_of("", "overlay");
  mz::MeshPeer peer;
  peer.id = "hub-1";
  peer.name = "studio";
  view.mesh.peers = {peer};
  view.mesh.sessions = {{"s1", 0}, {"s2", 2}};
  mz::MeshJoined joined;
  joined.id = "hub-2";
  joined.session = "t9";
  joined.error = "no route";
  view.mesh.joined = {joined};
  view.mesh.barred = {"hub-2"};
  view.mesh.beat = mz::MeshBeat{};
  // Ages are counted from the beat. This is 100,000 s, more than the 25 hours (90,000 s) of the
  // longest age below, so the unsigned subtraction in gone does not wrap.
  view.mesh.beat->at_us = 100'000'000'000ULL;
  const auto gone = [&](std::string id, std::uint64_t ago_s) {
    mz::MeshGone g;
    g.id = std::move(id);
    g.last_seen_us = view.mesh.beat->at_us - ago_s * 1'000'000ULL;
    return g;
  };
  view.mesh.gone = {gone("a", 59), gone("b", 90 * 60), gone("c", 25 * 3600), gone("d", 2 * 3600)};
  mz::MeshGone later;
  later.id = "e";
  later.name = "late";
  // Seen 5 µs after the beat: plain unsigned subtraction would turn that into a huge age, so a
  // time ahead of the beat has to read as under a minute.
  later.last_seen_us = view.mesh.beat->at_us + 5;
  view.mesh.gone.push_back(later);
  const std::vector<std::pair<std::string, std::string>> want{
      {"invite", "Invite one | a link to send it: it joins, and follows this zelmor \u00b7 over your network"},
      {"join", "Join one | paste the link it sent: this zelmor follows it \u00b7 over your network"},
      {"session:default:s1", "Session s1 | invited here \u00b7 nobody joined by its ticket yet"},
      {"session:default:s2", "Session s2 | invited here \u00b7 2 hubs joined by its ticket"},
      {"joined:default:hub-2:t9", "Joined hub-2 | its ticket for t9 \u00b7 dialling again \u00b7 no route"},
      {"barred:default:hub-2", "Revoked hub-2 | refused here, whatever ticket it holds"},
      {"gone:default:a", "Gone a | no longer dialled back \u00b7 last seen under a minute ago"},
      {"gone:default:b", "Gone b | no longer dialled back \u00b7 last seen 1 h 30 min ago"},
      {"gone:default:c", "Gone c | no longer dialled back \u00b7 last seen 1 d 1 h ago"},
      {"gone:default:d", "Gone d | no longer dialled back \u00b7 last seen 2 h ago"},
      {"gone:default:e", "Gone late | no longer dialled back \u00b7 last seen under a minute ago"},
  };
  EXPECT_EQ(rows_of(view), want);
  // The hub that follows is there already, in words only.
  const auto all = list::candidates(AddKind::Mesh, {}, view, "Video 1");
  EXPECT_EQ(all[2].already(), std::optional<std::string>("studio"));
}

TEST(MeshCandidates, TwoMeshesNameTheirMeshAndDropTheTransport) {
  view::View view;
  // With two meshes no single transport fits the invite and join rows, so they leave it out, and
  // session and hub rows end with the name of their mesh instead.
  view.meshes = {mesh_of("", "kelp"), mesh_of("band", "overlay")};
  view.meshes[0].sessions = {{"s1", 1}};
  mz::MeshJoined joined;
  joined.id = "hub-4";
  joined.name = "drums";
  joined.session = "s";
  joined.linked = true;
  view.meshes[0].joined = {joined};
  // This mesh knows the hub by id alone; the name drums comes from the joined list of the other
  // mesh.
  view.meshes[1].barred = {"hub-4"};
  const std::vector<std::pair<std::string, std::string>> want{
      {"invite", "Invite one | a link to send it: it joins, and follows this zelmor"},
      {"join", "Join one | paste the link it sent: this zelmor follows it"},
      {"session:default:s1", "Session s1 | invited here \u00b7 1 hub joined by its ticket \u00b7 mesh default"},
      {"joined:default:hub-4:s", "Joined drums | its ticket for s \u00b7 linked \u00b7 mesh default"},
      // Named after the hub another mesh knows by name.
      {"barred:band:hub-4", "Revoked drums | refused here, whatever ticket it holds \u00b7 mesh band"},
  };
  EXPECT_EQ(rows_of(view), want);
  // Without a beat no age is said.
  view.meshes[1].gone = {mz::MeshGone{"x", "", 0}};
  EXPECT_EQ(rows_of(view).back().second, "Gone x | no longer dialled back \u00b7 mesh band");
  // One mesh over kelp.
  view::View kelp;
  kelp.meshes = {mesh_of("default", "kelp")};
  EXPECT_EQ(rows_of(kelp)[0].second,
            "Invite one | a link to send it: it joins, and follows this zelmor \u00b7 over kelp, across the internet");
}

TEST(MeshRows, TransportOfAMeshNamedOrNot) {
  view::View view;
  view.mesh = mesh_of("", "kelp");
  EXPECT_EQ(transport_of(view, std::nullopt), "kelp");
  EXPECT_EQ(transport_of(view, "default"), "kelp");
  EXPECT_EQ(transport_of(view, "elsewhere"), "");
  // Once meshes has entries, no name finds the unnamed one, direct. The word "default" equals
  // neither entry's name and falls back to view.mesh, which still says kelp.
  view.meshes = {mesh_of("band", "overlay"), mesh_of("", "direct")};
  EXPECT_EQ(transport_of(view, std::nullopt), "direct");
  EXPECT_EQ(transport_of(view, "band"), "overlay");
  EXPECT_EQ(transport_of(view, "default"), "kelp");
}

TEST(MeshRows, OneInvitationPerChoiceAndAgainOnceTheMeshIsOn) {
  view::View view;
  auto sheet = sheet_on(AddKind::Mesh);
  sheet.pick("invite");
  // Off: nothing is asked.
  EXPECT_EQ(sheet.invite_op(view), std::nullopt);
  view.mesh_enabled = true;
  // Giving the op also notes that it was asked for, so later calls give none, even after a detour
  // to the join row. Otherwise each repeated call would make another invitation.
  EXPECT_EQ(sheet.invite_op(view), std::optional<op::Op>(op::MeshInvite{std::nullopt}));
  sheet.pick("join");
  sheet.pick("invite");
  EXPECT_EQ(sheet.invite_op(view), std::nullopt);
  sheet.invited({false, "the mesh is off: turn it on with the Mesh switch in the window's top bar (set_mesh_enabled)"});
  EXPECT_EQ(sheet.invite_op(view), std::optional<op::Op>(op::MeshInvite{std::nullopt}));
  // Another mesh asks again; the same one does not.
  sheet.invited({true, "zelmor-overlay:3:x"});
  // Another mesh drops the link at hand and asks anew. Setting the same mesh again changes
  // nothing, so no second invitation follows.
  sheet.set_mesh("band");
  EXPECT_EQ(sheet.invite, std::nullopt);
  EXPECT_EQ(sheet.invite_op(view), std::optional<op::Op>(op::MeshInvite{std::string("band")}));
  sheet.set_mesh("band");
  EXPECT_EQ(sheet.invite_op(view), std::nullopt);
}

TEST(MeshRows, EachRowSaysWhatItNeedsInsteadOfAdding) {
  view::View view;
  auto sheet = sheet_on(AddKind::Mesh);
  view.mesh.sessions = {{"s1", 0}};
  view.mesh.barred = {"h"};
  view.mesh.gone = {mz::MeshGone{"g", "", 0}};
  // The mesh is off throughout. Inviting is refused for that, but joining only asks for a ticket,
  // and once it has one, trimmed of its outer spaces, the request goes through.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"session:default:s1", "End lets nobody else in by its ticket"},
      {"barred:default:h", "Admit lets it join again"},
      {"gone:default:g", "it rejoins by itself: Forget clears it, Revoke keeps it out"},
      {"invite", "the mesh is off: the switch above turns it on"},
      {"join", "paste its link or ticket"},
  };
  for (const auto& [id, words] : cases) {
    sheet.pick(id);
    EXPECT_EQ(sheet.request(view), Requested(std::unexpected(words))) << id;
  }
  sheet.ticket = "  zelmor-overlay:3:abc  ";
  EXPECT_EQ(sheet.request(view),
            Requested(AddRequest{{Focus::Kind::Mesh, ""}, {op::Op{op::MeshJoin{"zelmor-overlay:3:abc", std::nullopt}}}}));
}

TEST(ClipRefusal, SaysWhatIsWrongWithTheClipAsTheUserAddedIt) {
  // The record's prefix is cut off. For a clip already in use, the path also shrinks to the file
  // name and the input that plays it is named. Text without the full prefix, quoted name and colon
  // included, passes unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"[[input.channel]] \"big2\": clip:/h/music/ovanti.audio/zelmor/vibes/default/clips/big.mp4 is already big's "
       "source",
       "big.mp4 is added already: the input big plays it"},
      {"/h/work/notes.mp4: no video track (or not a file FFmpeg reads)",
       "/h/work/notes.mp4: no video track (or not a file FFmpeg reads)"},
      {"[[input.channel]] \"loop\": bpm 0 is not a tempo", "bpm 0 is not a tempo"},
      // Not a record's words: as the hub said it.
      {"[[input.channel]] unfinished", "[[input.channel]] unfinished"},
  };
  for (const auto& [refusal, said] : cases) EXPECT_EQ(clip_refusal(refusal), said) << refusal;
}

}  // namespace
}  // namespace zelmor::gui::add
