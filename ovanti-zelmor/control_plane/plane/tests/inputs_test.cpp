// Inputs and channels on the store: each refusal in its own words, the rows
// an edit leaves, and the MIDI devices that become rows.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"

namespace zelmor::plane::inputs_test {
namespace {

using namespace setup_ops;

// Runs the refusals against one store, so a refused call that left a row or an edit behind would
// disturb the rows after it. Braced lists are evaluated from left to right, which means the adds
// have run before the updates that list the channels by name.
TEST(Inputs, EveryRefusalInItsOwnWords) {
  Home home;
  auto store = home.store();
  // Read before phone is added, so the check after the table expects one step for that add and
  // none for the refused calls.
  const std::uint64_t rev = store->patches().rev();
  auto add = [&](ZelmorApiAddInputParams p) { return refused(store->add_input(std::move(p))); };
  // `set` is a generic parameter because each row passes a lambda of its own type; channel_change
  // applies it to the change sent for that name.
  auto update = [&](std::string name, auto set) {
    return refused(store->update_input(channel_change(name, set)));
  };
  using IK = st::InputKind;
  // phone has to exist before the table is built: the update rows need an OSC channel beside the
  // audio channel mic, and the "no channel" sentence names them both.
  ok(store->add_input(input("phone", IK::osc)));
  expect_all({
      {add(input("a/b", IK::osc)), K::invalid_params,
       "\"a/b\" is not a channel name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"},
      {add(input("mic", IK::audio)), K::invalid_params, "the local hub already has a channel \"mic\""},
      {add(input_with("x", IK::osc, [](auto& p) { p.source = "y"; })), K::invalid_params,
       "an OSC channel has a port, not a source"},
      {add(input_with("x", IK::osc, [](auto& p) { p.tap_mute = st::TapMute::unmuted; })), K::invalid_params,
       "an OSC channel has no tap_mute"},
      {add(input_with("x", IK::audio, [](auto& p) { p.port = 9001; })), K::invalid_params,
       "an audio channel has a source, not a port"},
      {add(input_with("x", IK::video, [](auto& p) { p.port = 9001; })), K::invalid_params,
       "a video channel has a source, not a port"},
      {add(input_with("x", IK::audio, [](auto& p) { p.video = zelmor_api::video::VideoWant{}; })),
       K::invalid_params, "only a video channel has a video format"},
      {add(input_with("x", IK::video,
                      [](auto& p) {
                        // A camera source makes the clip settings below it the fault: the row is a
                        // video channel, which may have a clip, but its source doesn't start with
                        // clip:.
                        p.source = "camera:1";
                        p.clip = zelmor_api::video::VideoClip{};
                      })),
       K::invalid_params, "only a clip (kind video or audio, source clip:<file>) has a clip or copy"},
      {add(input_with("x", IK::midi, [](auto& p) { p.port = 1; })), K::invalid_params,
       "a MIDI device is added by its name (list_midi_inputs), with no port, source or tap_mute"},
      {add(input("x", IK::device)), K::invalid_params,
       "an announced device's channel comes with its hello; it can't be added"},
      {add(input_with("x", IK::pad, [](auto& p) { p.source = "s"; })), K::invalid_params,
       "a game controller is added by its name (list_pads), with no port, source or tap_mute"},
      {add(input_with("x", IK::osc, [](auto& p) { p.offset_ms = 5001; })), K::invalid_params,
       "5001 ms is more than the 5000 ms a delay may be"},
      {update("nope", [](auto&) {}), K::invalid_params,
       "no channel \"nope\"; channels: local·mic, local·phone"},
      {update("phone", [](auto& c) { c.mute = true; }), K::invalid_params,
       "local·phone is not an audio channel: it has no mute"},
      {update("mic", [](auto& c) { c.filter = std::vector<std::string>{"/a/"}; }), K::invalid_params,
       "local·mic is not an OSC channel: it has no filter, prefix or rewrites"},
      {update("mic", [](auto& c) { c.video = zelmor_api::video::VideoWant{}; }), K::invalid_params,
       "local·mic is not an video channel: it has no video format"},
      {update("phone", [](auto& c) { c.source = "x"; }), K::invalid_params,
       "local·phone is not an audio or video channel: it has no source"},
      {update("mic", [](auto& c) { c.source = "  "; }), K::invalid_params,
       "local·mic: a source can't be blank"},
      {update("mic", [](auto& c) { c.tap_mute = st::TapMute::unmuted; }), K::invalid_params,
       "local·mic is not an app tap (source app:… or all-except:…) channel: it has no tap_mute"},
      {update("phone", [](auto& c) { c.prefix = "/ext/"; }), K::invalid_params,
       "prefix \"/ext/\" is not a plain address (like /ext/phone)"},
      {update("mic", [](auto& c) { c.offset_ms = 5001; }), K::invalid_params,
       "5001 ms is more than the 5000 ms a delay may be"},
      {update("replay-2·mic", [](auto&) {}), K::invalid_params, "no replay \"replay-2\" is playing"},
  });
  // The one step belongs to phone. A refused row that still committed something would bring the
  // revision to rev + 2 or beyond.
  EXPECT_EQ(store->patches().rev(), rev + 1);
  // A comma is no pattern character outside braces: such a prefix is plain.
  ok(store->update_input(channel_change("phone", [](auto& c) { c.prefix = "/synth/1/cc,7"; })));
}

// A clip is opened when it is added, as its channel will open it: a file it
// cannot play is refused then, in words that say what is wrong with it.
TEST(Inputs, AClipTheChannelCannotPlayIsRefusedWhenAdded) {
  // Declared before the store, so it is destroyed after it and the folder is still there while the
  // store shuts down.
  Home home;
  auto store = home.store();
  // The one playable file here. It is cut to make the broken one, refused as video because it has
  // no picture, and taken as audio at the end.
  const fs::path wav = home.dir / "tone.wav";
  write_wav(wav);
  const fs::path text = home.dir / "notes.txt";
  write(text, "not a sound at all\n");
  // The tone's header alone: a file cut right after it.
  const fs::path cut = home.dir / "cut.wav";
  {
    // 44 bytes is the plain WAV header: 12 for RIFF and WAVE, 24 for the format chunk and 8 for
    // the head of the data chunk. The copy therefore still looks like a WAV file but has no
    // samples after it, which earns it a different sentence from the text file.
    std::ifstream in(wav, std::ios::binary);
    std::string head(44, '\0');
    in.read(head.data(), 44);
    write(cut, head);
  }
  // No channel is added between here and the later check, so that check expects the very same
  // number and not one more.
  const std::uint64_t rev = store->patches().rev();
  using IK = st::InputKind;
  // The kind is a parameter because it decides what the file must hold: tone.wav is refused for a
  // video channel and taken for an audio one.
  auto add = [&](IK kind, std::string source) {
    return refused(
        store->add_input(input_with("loop", kind, [&](auto& p) { p.source = std::move(source); })));
  };
  // The folder differs from run to run, so the expected sentences are put together from it.
  const std::string d = home.dir.string();
  // The first row names a file that does exist in the home, yet it is refused because the path is
  // not absolute. The last row shows that changing a source goes through the same check as adding
  // one, with the channel's name put in front of the sentence.
  expect_all({
      {add(IK::audio, "clip:tone.wav"), K::invalid_params,
       "clip:tone.wav: a clip is named by its file's absolute path (or, while a vibe of yours runs, by a "
       "path inside its folder, such as clips/loop.mov)"},
      {add(IK::audio, "clip:" + d), K::invalid_params, d + " is a folder, not a clip file"},
      {add(IK::video, "clip:" + d + "/gone.mp4"), K::invalid_params, d + "/gone.mp4: no such file"},
      {add(IK::video, "clip:" + wav.string()), K::invalid_params,
       wav.string() + ": no video track (or not a file FFmpeg reads)"},
      {add(IK::audio, "clip:" + text.string()), K::invalid_params,
       text.string() + ": not a file libsndfile or FFmpeg reads (Invalid data found when processing input)"},
      {add(IK::audio, "clip:" + cut.string()), K::invalid_params,
       cut.string() + ": it holds no sound (its data is empty or cut short)"},
      {refused(store->update_input(channel_change("mic", [&](auto& c) { c.source = "clip:" + d; }))),
       K::invalid_params, "local·mic: " + d + " is a folder, not a clip file"},
  });
  EXPECT_EQ(store->patches().rev(), rev);
  // The six refused adds all used the name loop. A row left behind by one of them would show here,
  // and would also turn the add below into a duplicate.
  EXPECT_EQ(store->core().sync().router.inputs.get("loop"), nullptr);
  // A file it plays is taken, kept by its whole path.
  ok(store->add_input(input_with("loop", IK::audio, [&](auto& p) { p.source = "clip:" + wav.string(); })));
  // The row keeps the source in `device`, with its clip: prefix, so what was asked for and what is
  // stored can be compared as they are.
  EXPECT_EQ(store->core().sync().router.inputs.get("loop")->device,
            std::optional<std::string>("clip:" + wav.string()));
}

// A video clip with a sound track brings its sound as a channel of its own,
// on the picture's beat, heard in main; a silent one brings none, and a name
// taken already leaves the sound out.
TEST(Inputs, AVideoClipsSoundIsAChannelOfItsOwn) {
  // GTEST_SKIP returns from the test at once, so on a machine without ffmpeg none of the steps
  // below run and the test counts as skipped, not failed.
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg to make the clips";
  Home home;
  auto store = home.store();
  // -nostdin keeps ffmpeg from reading the terminal the tests run in, and -y lets it replace a
  // file without asking, so the command can't stop to wait for an answer. The path is quoted for
  // the shell. The result is true when ffmpeg exits with 0.
  const auto make = [&](const std::string& name, const std::string& inputs, const std::string& codecs) {
    const std::string command = fmt::format("ffmpeg -nostdin -loglevel error -y {} {} '{}'", inputs, codecs,
                                            (home.dir / name).string());
    return std::system(command.c_str()) == 0;
  };
  // Half a second at 10 frames a second, five small frames. Both clips use this picture, so the
  // sound track is what sets them apart.
  const std::string picture = "-f lavfi -i testsrc=size=64x64:rate=10:duration=0.5";
  ASSERT_TRUE(make("tone.mp4", picture + " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5",
                   "-c:v mpeg4 -c:a aac -shortest"));
  ASSERT_TRUE(make("mute.mp4", picture, "-c:v mpeg4"));
  using IK = st::InputKind;
  const std::string tone = "clip:" + (home.dir / "tone.mp4").string();
  // Given to the picture alone; the sound's row must come out with an equal value, since the two
  // would drift apart with different settings.
  const zelmor_api::video::VideoClip beat{96, std::nullopt, 2.0};
  // The name is 30 characters long, and with " audio" it would be 36, more than the 32 a channel
  // name may have. Keeping 26 of them leaves room for the 6 added: 26 + 6 = 32.
  ok(store->add_input(input_with("stage loop with a very long nm", IK::video, [&](auto& p) {
    p.source = tone;
    p.clip = beat;
  })));
  // The first 26 characters, the trailing space cut, then " audio".
  const auto* sound = store->core().sync().router.inputs.get("stage loop with a very lon audio");
  // An ASSERT, since the pointer is followed in the next lines.
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->kind, IK::audio);
  EXPECT_EQ(sound->device, std::optional<std::string>(tone));
  EXPECT_EQ(sound->clip, std::optional(beat));
  // The crossings know a channel by its full name with the hub in front, while inputs.get takes
  // the bare name.
  EXPECT_TRUE(store->core().sync().crossings.in_main("local·stage loop with a very lon audio"));

  ok(store->add_input(input_with("quiet", IK::video, [&](auto& p) {
    p.source = "clip:" + (home.dir / "mute.mp4").string();
  })));
  EXPECT_EQ(store->core().sync().router.inputs.get("quiet audio"), nullptr);
  // Added before the clip, so that the name its sound would get is already in use when the clip
  // arrives.
  ok(store->add_input(input("again audio", IK::osc)));
  // The same bytes as tone.mp4, so this clip does have a sound track: if no sound channel appears,
  // the taken name is the reason.
  fs::copy_file(home.dir / "tone.mp4", home.dir / "again.mp4");
  ok(store->add_input(input_with("again", IK::video, [&](auto& p) {
    p.source = "clip:" + (home.dir / "again.mp4").string();
  })));
  // The OSC channel is still there and was not replaced, and the clip's own add succeeded without
  // its sound.
  EXPECT_EQ(store->core().sync().router.inputs.get("again audio")->kind, IK::osc);
  // The clips' players go before the test's home does.
  for (const char* name : {"stage loop with a very long nm", "quiet", "again"}) ok(store->remove_input(name));
  store.reset();
}

TEST(Inputs, ChangingAnOffsetChangesOnlyTheOffsetAndAMidiDeviceGetsARow) {
  Home home;
  auto store = home.store();
  // A copy of the row, not the pointer: after the edit a pointer could lead to the changed row,
  // which would then be compared with itself.
  const inputs::InputChannel before = *store->core().sync().router.inputs.get("mic");
  // Here the channel is named in full, while other calls in this file say just "mic"; both reach
  // the same row.
  ok(store->update_input(channel_change("local·mic", [](auto& c) { c.offset_ms = 45; })));
  inputs::InputChannel after = *store->core().sync().router.inputs.get("mic");
  EXPECT_EQ(after.offset_ms, 45u);
  // Putting the old offset back lets one comparison cover the whole row: a difference in any other
  // field would fail it.
  after.offset_ms = before.offset_ms;
  EXPECT_EQ(after, before);

  // `muted`, the default, leaves the row's tap mute unset.
  ok(store->add_input(input_with("djay", st::InputKind::audio, [](auto& p) {
    // The app: prefix makes this an app tap, the sort of audio channel that takes a tap_mute; mic
    // is refused one in the first test.
    p.source = "app:djay";
    p.tap_mute = st::TapMute::muted;
  })));
  EXPECT_EQ(store->core().sync().router.inputs.get("djay")->tap_mute, std::nullopt);
  // Unlike muted, this value differs from the default, so it has to be written into the row.
  ok(store->update_input(channel_change("djay", [](auto& c) { c.tap_mute = st::TapMute::unmuted; })));
  EXPECT_EQ(store->core().sync().router.inputs.get("djay")->tap_mute, st::TapMute::unmuted);

  // A MIDI device the hub shows gets a row of its own once, by its name.
  store->core().setup().io->present[0].set({{"Keys", "Keystation 49"}});
  store->follow_midi();
  // No port or source goes with it: for a MIDI channel the name alone says which device is meant.
  ok(store->add_input(input("Keys", st::InputKind::midi)));
  EXPECT_EQ(store->core().sync().router.inputs.get("Keys")->kind, st::InputKind::midi);
  EXPECT_EQ(refused(store->add_input(input("Keys", st::InputKind::midi))).message,
            "the local hub already has a channel \"Keys\"");

  ok(store->remove_input("djay"));
  EXPECT_EQ(store->core().sync().router.inputs.get("djay"), nullptr);
}

TEST(Inputs, MidiFiltersThatOpenedADeviceBecomeRowsOfTheirOwn) {
  Home home("\n[midi]\ninputs = [\"KEYSTATION\", \"Pads\"]\n");
  auto store = home.store();
  // The filters are kept as written, capitals included; the matching below is what ignores case.
  ASSERT_EQ(store->core().setup().midi_inputs, (std::vector<std::string>{"KEYSTATION", "Pads"}));
  // Nothing plugged in: nothing changes.
  EXPECT_FALSE(store->follow_midi());
  EXPECT_FALSE(store->adopt_midi_filters());
  // KEYSTATION is found in "Keystation 49" whatever the case of its letters. Pads matches neither
  // device, and no filter matches Other.
  store->core().setup().io->present[0].set({{"Keys", "Keystation 49"}, {"Other", "Another 2"}});
  EXPECT_TRUE(store->follow_midi());
  EXPECT_TRUE(store->adopt_midi_filters());
  // The filter that opened a device is taken off the list because a row now does its work. Pads
  // has opened nothing yet, so it stays.
  EXPECT_EQ(store->core().setup().midi_inputs, std::vector<std::string>{"Pads"});
  ASSERT_NE(store->core().sync().router.inputs.get("Keys"), nullptr);
  EXPECT_EQ(store->core().sync().router.inputs.get("Other"), nullptr);
  // Never twice.
  EXPECT_FALSE(store->adopt_midi_filters());

  // Every port plugged in is listed, in the plugged-in cell's order, with
  // whether a channel adds it and whether the hub reads it.
  store->core().setup().io->midi_ports.set(
      {{"Keys", "Keystation 49"}, {"Other", "Another 2"}, {"Pads", "MPD"}});
  // Other is plugged in but missing from this cell of devices being read, which is where the
  // second flag below comes from.
  store->core().setup().io->present[0].set({{"Keys", "Keystation 49"}, {"Pads", "MPD"}});
  // The two flags say whether a channel adds the port and whether the hub reads it. Keys has a row
  // and is read, Other has neither, and Pads is read without having a row.
  EXPECT_EQ(store->core().midi_inputs().ports,
            (std::vector<st::MidiInput>{{"Keys", "Keystation 49", true, true},
                                        {"Other", "Another 2", false, false},
                                        {"Pads", "MPD", false, true}}));
  EXPECT_TRUE(filter_takes("*", "anything"));
  EXPECT_FALSE(filter_takes("", "anything"));
}

TEST(Inputs, PadsAreListedAsConnectedWithWhetherAddedAndRead) {
  Home home("");
  auto store = home.store();
  EXPECT_TRUE(store->core().pads().pads.empty());
  shared_io::SharedIo& io = *store->core().setup().io;
  // Two pads share the display name Stage Pad, so the first of each pair is what tells them apart
  // and what a channel is named by.
  io.pads_connected.set({{"other", "Other Pad"}, {"stage-pad", "Stage Pad"}, {"stage-pad-2", "Stage Pad"}});
  io.present[2].set({{"stage-pad", "Stage Pad"}});
  ok(store->add_input(input("stage-pad-2", st::InputKind::pad)));
  // Adding a pad asks the pad thread to read it.
  EXPECT_EQ(io.wanted[2].get(), std::vector<std::string>{"stage-pad-2"});
  // The flags are independent: stage-pad is read but was not added, while stage-pad-2 was added
  // but isn't in the cell of pads being read, as asking for a pad does not yet make it read.
  EXPECT_EQ(store->core().pads().pads, (std::vector<st::PadInfo>{{"other", "Other Pad", false, false},
                                                                 {"stage-pad", "Stage Pad", false, true},
                                                                 {"stage-pad-2", "Stage Pad", true, false}}));
}

// The rows of MIDI devices, announced devices and pads stay where they are:
// a move of one is refused and leaves no edit behind, and the rows that do
// move go round them.
TEST(Inputs, AReorderMovesOnlyTheRowsOfThisMachinesOwnKinds) {
  // The rows come after mic, which the home brings along, and keep the order they have in the
  // file. Of the five, mic and phone are free to move.
  Home home(
      "\n[[input.channel]]\nname = \"pad1\"\nkind = \"pad\"\n"
      "\n[[input.channel]]\nname = \"Keys\"\nkind = \"midi\"\n"
      "\n[[input.channel]]\nname = \"desk\"\nkind = \"device\"\n"
      "\n[[input.channel]]\nname = \"phone\"\nport = 9100\n");
  auto store = home.store();
  auto order = [&] {
    std::string names;
    for (const auto& row : store->core().sync().router.inputs.channels) names += row.name + " ";
    return names;
  };
  const std::string start = order();
  ASSERT_EQ(start, "mic pad1 Keys desk phone ");
  const std::uint64_t rev = store->patches().rev();
  // One row for each kind that keeps its place: a pad, a MIDI device and an announced device.
  for (const char* kept : {"local·pad1", "local·Keys", "local·desk"}) {
    EXPECT_EQ(
        refused(store->reorder(st::RowKind::input, kept, st::PlaceAt{0})).message,
        std::string(kept) +
            ": not one of this machine's inputs to move (another zelmor's, a replay's and a device that "
            "opened by being plugged in keep their place)");
  }
  EXPECT_EQ(store->patches().rev(), rev);
  EXPECT_EQ(order(), start);

  // The movable rows hold the first and the last place. Moving phone to the front turns their
  // order from mic, phone into phone, mic, and these are dealt into the same two places, so the
  // three rows between them don't shift.
  ok(store->reorder(st::RowKind::input, "local·phone", st::PlaceAt{0}));
  EXPECT_EQ(order(), "phone pad1 Keys desk mic ");
  // Before a row that keeps its place: last among those that move.
  ok(store->reorder(st::RowKind::input, "local·phone", st::PlaceBefore{"local·Keys"}));
  EXPECT_EQ(order(), start);
}

}  // namespace
}  // namespace zelmor::plane::inputs_test
