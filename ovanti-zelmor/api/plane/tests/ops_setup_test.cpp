// Destinations, channels, this machine's files and the live observations on
// the store: each refusal in its own words, the rows an edit leaves, and
// the files written back in place.
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/api/plane/tests/home.hpp"
#include "ovanti-zelmor/api/plane/tests/mic_hub.hpp"

namespace zelmor::plane {
namespace {

namespace fs = std::filesystem;
namespace st = zelmor_api::state;
using K = ovanti_api::ApiErrorKind;
using testing::ok;
using testing::read;
using testing::refused;
using testing::write;
using zelmor_api::ZelmorApiAddDestinationParams;
using zelmor_api::ZelmorApiAddInputParams;
using zelmor_api::ZelmorApiUpdateDestinationParams;
using zelmor_api::ZelmorApiUpdateInputParams;

// The comments, the blank line and the odd spacing are part of the tests: the MachineFiles cases
// compare the file with this text byte for byte.
constexpr const char* kInputs =
    "# this machine's inputs\n"
    "format = 1\n"
    "\n"
    "[[input]]\n"
    "name = \"local\"\n"
    "\n"
    "# the mic, by hand\n"
    "[[input.channel]]\n"
    "name = \"mic\"\n"
    "kind = \"audio\"\n"
    "source = \"Built-in Microphone\"   # the laptop's\n";

// A configuration from `--config` in a folder of its own, with this
// machine's inputs file beside it (the outputs file is still the shipped one).
struct Home : testing::TempHome {
  // Port 9000 is the hub's own OSC port here, which the loop refusals below rely on.
  // `inputs_extra` is appended to the inputs file, so it can add a channel or a whole table.
  explicit Home(const std::string& inputs_extra = "") : TempHome("ops-setup", "# the hub\n[osc]\nlisten_port = 9000\n") {
    write(inputs_path(), std::string(kInputs) + inputs_extra);
  }
  fs::path inputs_path() const { return dir / "inputs" / "default.toml"; }
  fs::path outputs_path() const { return dir / "outputs" / "default.toml"; }

  // Each call builds a new store over the same files, so a test can start the hub again. Without a
  // sender the store has no router to talk to.
  std::unique_ptr<Store> store(ovanti_rt::Sender<router::RouterCmd> router_tx = {}) const {
    StoreInit init = this->init();
    init.router_tx = std::move(router_tx);
    auto made = Store::make(std::move(init));
    made->names_this_machine = [](std::string_view host) {
      return host == "localhost" || host == "127.0.0.1";
    };
    return made;
  }
};

// Sets host and port only; audio, MIDI and RTP stay unset, so such a row is sent OSC and nothing
// else.
st::Target osc_at(std::string host, std::uint16_t port) {
  st::Target t;
  t.host = std::move(host);
  t.port = port;
  return t;
}

// A record with the fields a test sets.
template <class T, class F>
T with(T value, F set) {
  set(value);
  return value;
}

// Leaves the preset unset, so what a row gets beyond its target is the store's own choice.
ZelmorApiAddDestinationParams dest(std::string name, st::Target target) {
  return with(ZelmorApiAddDestinationParams{}, [&](auto& p) {
    p.name = std::move(name);
    p.target = std::move(target);
  });
}

// Only the fields `set` touches are part of the change. An empty `set` still names a row, which is
// enough to test an unknown name.
template <class F>
ZelmorApiUpdateDestinationParams dest_change(std::string name, F set) {
  ZelmorApiUpdateDestinationParams c;
  c.name = std::move(name);
  return with(std::move(c), set);
}

ZelmorApiAddInputParams input(std::string name, st::InputKind kind) {
  return with(ZelmorApiAddInputParams{}, [&](auto& p) {
    p.name = std::move(name);
    p.kind = kind;
  });
}

template <class F>
ZelmorApiAddInputParams input_with(std::string name, st::InputKind kind, F set) {
  return with(input(std::move(name), kind), set);
}

// The name may be bare, as `mic`, or carry its hub, as `local·mic` and `replay-2·mic`; the tests
// use both forms.
template <class F>
ZelmorApiUpdateInputParams channel_change(std::string name, F set) {
  ZelmorApiUpdateInputParams c;
  c.input = std::move(name);
  return with(std::move(c), set);
}

// A device as its hello announces it. With `rtp_port` left at 0 it takes no audio; given a port,
// its row sends both OSC and audio.
dest_table::DeviceInfo phone(std::uint16_t rtp_port = 0) {
  dest_table::DeviceInfo d;
  d.name = "phone";
  d.rules = {"/zelmor/"};
  d.addr = dest_table::SockAddr{ovanti_platform::host::IpAddr::v4(10, 0, 0, 7), 9100};
  d.rtp_port = rtp_port;
  return d;
}

// One refused call with the kind and the exact words expected of it.
struct Refusal {
  ApiError error;
  K kind;
  std::string message;
};

void expect_all(const std::vector<Refusal>& rows) {
  for (const Refusal& row : rows) {
    EXPECT_EQ(row.error.message, row.message);
    // The message is printed along with a wrong kind, since the line number is the same for all
    // rows.
    EXPECT_EQ(row.error.kind, row.kind) << row.message;
  }
}

// ---- destinations ----

TEST(Destinations, AddedOnesReachTheRouterAndTakeTheirPresetsFill) {
  Home home;
  auto [router_tx, router_rx] = ovanti_rt::locked_queue<router::RouterCmd>(64, nullptr);
  auto store = home.store(router_tx);
  // Drained first, so the commands counted below come from the added destination and not from the
  // store's start.
  while (router_rx.try_recv()) {
  }
  ok(store->add_destination(dest("lights", osc_at(" 10.0.0.9 ", 7700))));
  bool routed = false;
  while (auto cmd = router_rx.try_recv()) {
    if (auto* dests = std::get_if<router::command::Dests>(&*cmd)) {
      // The command carries the whole list of destinations, not just the new one, hence the check
      // of its size.
      ASSERT_EQ(dests->dests->size(), 1u);
      EXPECT_EQ(dests->dests->front().host, "10.0.0.9");
      routed = true;
    }
  }
  EXPECT_TRUE(routed);
  const st::Destination* row = store->state().destination("lights");
  ASSERT_NE(row, nullptr);
  // No preset was asked for, so an OSC target falls to `td`, with aligned timing and OSC only.
  EXPECT_EQ(row->preset, st::Preset::td);
  EXPECT_EQ(row->timing.mode, st::TimingMode::aligned);
  EXPECT_EQ(row->send, st::Sends::osc);

  // A MIDI output with no preset: raw, the hub's MIDI, an engine.
  st::Target midi;
  midi.midi = st::MidiPort{"IAC Bus 1", false, st::MidiClock::link, st::MidiProtocol::midi1};
  ok(store->add_destination(dest("synth", midi)));
  // Looked at in the configuration, where the filled-in filter, kind and timing are kept for
  // writing.
  const config::DestConfig& synth = store->setup().dests.back();
  EXPECT_EQ(synth.filter, std::vector<std::string>{"/zelmor/local/midi/"});
  EXPECT_EQ(synth.kind, config::DestKind::engine);
  EXPECT_EQ(synth.timing->mode, config::TimingMode::raw);

  // The same port on another host is not a loop.
  ok(store->add_destination(dest("other", osc_at("10.0.0.2", 9000))));
}

TEST(Destinations, EveryRefusalInItsOwnWords) {
  Home home;
  auto store = home.store();
  ok(store->add_destination(dest("td", osc_at("10.0.0.5", 7000))));
  store->observe_devices({phone()});
  // Taken after the setup, so each call from here on is expected to leave it alone.
  const std::uint64_t rev = store->rev();
  auto add = [&](std::string name, st::Target t) { return refused(store->add_destination(dest(name, t))); };
  auto update = [&](std::string name, auto set) {
    return refused(store->update_destination(dest_change(name, set)));
  };
  // The calls run while the list is being built, one after the other on the same store; as each is
  // refused, no row depends on those before it. Changing or removing the announced `phone` comes
  // back as `failed`, while adding a second `phone` is `invalid_params`.
  expect_all({
      {add("a/b", osc_at("h", 1)), K::invalid_params,
       "\"a/b\" is not a destination name (1–32 characters, no '·' or '/')"},
      {add("td", osc_at("h", 1)), K::invalid_params, "there is a destination \"td\" already"},
      {add("phone", osc_at("h", 1)), K::invalid_params, "there is a destination \"phone\" already"},
      {add("self", osc_at("localhost", 9000)), K::invalid_params,
       "port 9000 is this hub's own OSC port: it would loop back on itself"},
      {add("nowhere", st::Target{}), K::invalid_params,
       "nowhere has no OSC port and no RTP port: nowhere to send to"},
      {add("hostless", osc_at("", 7000)), K::invalid_params, "hostless has no host"},
      {update("gone", [](auto&) {}), K::invalid_params, "no destination \"gone\"; destinations: td, phone"},
      {refused(store->remove_destination("gone")), K::invalid_params,
       "no destination \"gone\"; destinations: td, phone"},
      {update("td", [](auto& c) { c.target = osc_at("127.0.0.1", 9000); }), K::invalid_params,
       "port 9000 is this hub's own OSC port: it would loop back on itself"},
      {update("td",
              [](auto& c) {
                // `Run` passes whatever its case, so the refusal names `live` alone.
                c.modes = std::vector<std::string>{"Run", "live"};
              }),
       K::invalid_params, "td: no mode \"live\" (run | replay | mesh)"},
      {update("td", [](auto& c) { c.modes = std::vector<std::string>{}; }), K::invalid_params,
       "td: in no mode it would never be sent anything; remove it instead"},
      {update("td", [](auto& c) { c.mix = "fx"; }), K::invalid_params,
       "no mix \"fx\": there are main, replays"},
      {update("td", [](auto& c) { c.offset_ms = 1000.5F; }), K::invalid_params,
       "offset_ms 1000.5 is outside ±1000 ms"},
      {update("td", [](auto& c) { c.offset_ms = 10.0F; }), K::invalid_params,
       "td plays on no output device here (no audio_out): it has no offset to set"},
      {update("td", [](auto& c) { c.mute = true; }), K::invalid_params,
       "td plays on no output device here (no audio_out): it has no mute"},
      {update("td", [](auto& c) { c.mix = "replays"; }), K::invalid_params,
       "td is sent no audio: it has no mix to pick"},
      {update("phone", [](auto& c) { c.mix = "replays"; }), K::failed,
       "phone is an announced device: it plays main, not replays"},
      {update("phone", [](auto& c) { c.target = osc_at("10.0.0.8", 9100); }), K::failed,
       "phone is an announced device: its target is what its hello asked for"},
      {update("phone", [](auto& c) { c.offset_ms = 10.0F; }), K::failed,
       "phone is an announced device: its offset (it plays on no output device here) is what its hello asked "
       "for"},
      {update("phone", [](auto& c) { c.mute = true; }), K::failed,
       "phone is an announced device: its mute (it plays on no output device here) is what its hello asked "
       "for"},
      {update("phone",
              [](auto& c) {
                c.rewrites = std::vector<st::Rewrite>{{"/a", "/b", std::nullopt, false}};
              }),
       K::failed,
       "phone is an announced device: rewrites are a configured destination's (not yet a device's)"},
      {update("phone",
              [](auto& c) {
                c.timing = st::Timing{st::TimingMode::raw, false};
              }),
       K::failed, "phone is a device: it is aligned, with or without the device delay"},
      {refused(store->remove_destination("phone")), K::failed,
       "phone can't be removed: it announced itself: it would announce again (it goes when it says bye or "
       "times out)"},
  });
  // No refusal may count as a change: the revision stands still, and the one configured row keeps
  // port 7000 though two of the refused calls asked for another target or name.
  EXPECT_EQ(store->rev(), rev);
  ASSERT_EQ(store->setup().dests.size(), 1u);
  EXPECT_EQ(store->setup().dests[0].port, 7000);
}

TEST(Destinations, AnAnnouncedDeviceOnlyChangesItsDeviceDelay) {
  Home home;
  auto store = home.store();
  // With an RTP port this time, so the row sends both OSC and audio.
  store->observe_devices({phone(5004)});
  // A copy, because the update below changes the row it is compared with.
  const st::Destination before = *store->state().destination("phone");
  EXPECT_TRUE(before.announced);
  EXPECT_EQ(before.timing, (st::Timing{st::TimingMode::aligned, true}));
  EXPECT_EQ(before.send, st::Sends::both);
  EXPECT_EQ(before.filter, std::vector<std::string>{"/zelmor/"});

  // Every field as its row says, main and no mute: taken; the delay goes off.
  ok(store->update_destination(dest_change("phone", [&](auto& c) {
    // A client may send back the full row. Fields equal to what the row shows are taken, though a
    // different target or mix is refused for an announced device.
    c.filter = before.filter;
    c.send = before.send;
    c.target = before.target;
    c.mix = "main";
    c.mute = false;
    c.timing = st::Timing{st::TimingMode::aligned, false};
  })));
  st::Destination after = *store->state().destination("phone");
  EXPECT_EQ(after.timing, (st::Timing{st::TimingMode::aligned, false}));
  // With the timing put back, one comparison covers the remaining fields.
  after.timing = before.timing;
  EXPECT_EQ(after, before);
  // The device's new timing must not turn it into a configured destination, or it would end up in
  // the outputs file.
  EXPECT_TRUE(store->setup().dests.empty());
}

TEST(Destinations, UpdatesKeepWhatTheRowAlreadyShows) {
  Home home;
  auto store = home.store();
  st::Target speakers;
  speakers.audio_out = "Speakers";
  auto add = dest("pa", speakers);
  add.preset = st::DestPreset::speakers;
  ok(store->add_destination(add));
  ok(store->update_destination(dest_change("pa", [](auto& c) {
    // Blanks, case and repeats are cleaned away: three entries leave `replay` and `run`.
    c.modes = std::vector<std::string>{"Run", " replay ", "run"};
    // Exactly -1000 is still within the limit; the refusals above show 1000.5 falling outside it.
    c.offset_ms = -1000.0F;
    c.mix = "main";
    c.send = st::Sends::audio;
  })));
  const config::DestConfig& pa = store->setup().dests.at(0);
  EXPECT_EQ(pa.modes, (std::vector<std::string>{"replay", "run"}));
  EXPECT_EQ(pa.offset_ms, -1000.0F);
  // `main` is the default mix, so picking it leaves the field unset instead of writing it down.
  EXPECT_EQ(pa.mix, std::nullopt);

  ok(store->remove_destination("pa"));
  // A removed name is remembered until a destination of that name is added again.
  EXPECT_TRUE(store->removed_dests().contains("pa"));
  ok(store->add_destination(add));
  EXPECT_FALSE(store->removed_dests().contains("pa"));
}

// ---- inputs and channels ----

TEST(Inputs, EveryRefusalInItsOwnWords) {
  Home home;
  auto store = home.store();
  // Taken before `phone` is added, so that one addition is the only step the revision may make by
  // the end.
  const std::uint64_t rev = store->rev();
  auto add = [&](ZelmorApiAddInputParams p) { return refused(store->add_input(std::move(p))); };
  auto update = [&](std::string name, auto set) {
    return refused(store->update_input(channel_change(name, set)));
  };
  using IK = st::InputKind;
  // Gives the refusals an OSC channel to work on beside the audio channel `mic` of the inputs
  // file.
  ok(store->add_input(input("phone", IK::osc)));
  expect_all({
      {add(input("a/b", IK::osc)), K::invalid_params,
       "\"a/b\" is not a channel name (1–32 characters, no '·' or '/')"},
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
                        // A camera source, so the clip settings have nothing to apply to and are
                        // refused.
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
  // One more than at the start, for `phone`; none of the refusals adds to it.
  EXPECT_EQ(store->rev(), rev + 1);
}

TEST(Inputs, ChangingAnOffsetChangesOnlyTheOffsetAndAMidiDeviceGetsARow) {
  Home home;
  auto store = home.store();
  // Copied out of the live state, which the update is about to change.
  const inputs::InputChannel before = *store->sync().router.inputs.get("mic");
  ok(store->update_input(channel_change("local·mic", [](auto& c) { c.offset_ms = 45; })));
  inputs::InputChannel after = *store->sync().router.inputs.get("mic");
  EXPECT_EQ(after.offset_ms, 45u);
  // Putting the old offset back lets one comparison show that no other field moved.
  after.offset_ms = before.offset_ms;
  EXPECT_EQ(after, before);

  // `muted`, the default, leaves the row's tap mute unset.
  ok(store->add_input(input_with("djay", st::InputKind::audio, [](auto& p) {
    p.source = "app:djay";
    p.tap_mute = st::TapMute::muted;
  })));
  EXPECT_EQ(store->sync().router.inputs.get("djay")->tap_mute, std::nullopt);
  // `unmuted` differs from the default, so this time the value is kept on the row.
  ok(store->update_input(channel_change("djay", [](auto& c) { c.tap_mute = st::TapMute::unmuted; })));
  EXPECT_EQ(store->sync().router.inputs.get("djay")->tap_mute, st::TapMute::unmuted);

  // A MIDI device the hub shows gets a row of its own once, by its name.
  store->setup().io->present[0].set({{"Keys", "Keystation 49"}});
  // The store learns of the plugged-in device here; `present` alone does not reach its channels.
  store->follow_midi();
  ok(store->add_input(input("Keys", st::InputKind::midi)));
  EXPECT_EQ(store->sync().router.inputs.get("Keys")->kind, st::InputKind::midi);
  // The first call was accepted although the hub already showed `Keys`, as it had no row then. Now
  // it has one, so the name is taken.
  EXPECT_EQ(refused(store->add_input(input("Keys", st::InputKind::midi))).message,
            "the local hub already has a channel \"Keys\"");

  ok(store->remove_input("djay"));
  EXPECT_EQ(store->sync().router.inputs.get("djay"), nullptr);
}

TEST(Inputs, MidiFiltersThatOpenedADeviceBecomeRowsOfTheirOwn) {
  // The filters differ from the device names in case on purpose: `KEYSTATION` has to find
  // `Keystation 49`.
  Home home("\n[midi]\ninputs = [\"KEYSTATION\", \"Pads\"]\n");
  auto store = home.store();
  ASSERT_EQ(store->setup().midi_inputs, (std::vector<std::string>{"KEYSTATION", "Pads"}));
  // Nothing plugged in: nothing changes.
  EXPECT_FALSE(store->follow_midi());
  EXPECT_FALSE(store->adopt_midi_filters());
  store->setup().io->present[0].set({{"Keys", "Keystation 49"}, {"Other", "Another 2"}});
  EXPECT_TRUE(store->follow_midi());
  EXPECT_TRUE(store->adopt_midi_filters());
  // The filter that found a device is now a row and leaves the list; `Pads` found none and stays
  // for a device plugged in later.
  EXPECT_EQ(store->setup().midi_inputs, std::vector<std::string>{"Pads"});
  ASSERT_NE(store->sync().router.inputs.get("Keys"), nullptr);
  // `Another 2` matches neither filter, so `Other` gets no row.
  EXPECT_EQ(store->sync().router.inputs.get("Other"), nullptr);
  // Never twice.
  EXPECT_FALSE(store->adopt_midi_filters());
  EXPECT_TRUE(filter_takes("*", "anything"));
  EXPECT_FALSE(filter_takes("", "anything"));
}

// ---- this machine's files ----

struct Stepped {
  Instant now = Clock::now();
  explicit Stepped(Store& store) : store_(store) {
    // The store's clock reads `now` through `this`, so a `Stepped` must stay where it was made
    // while the store still asks for the time.
    store.clock = [this] { return now; };
  }
  // Moves the time first and ticks after, so the store sees the new time both in the tick and
  // through its clock.
  void after(std::chrono::milliseconds ms) {
    now += ms;
    store_.tick(now);
  }
  Store& store_;
};

TEST(MachineFiles, AnOffsetIsWrittenInPlaceAndTheOppositeChangeGivesTheFileBack) {
  Home home;
  auto store = home.store();
  Stepped clock(*store);
  ok(store->update_input(channel_change("mic", [](auto& c) { c.offset_ms = 45; })));
  // Writes wait 500 ms after a change: at 499 ms the file must still be untouched, and the one
  // millisecond more below brings the write.
  clock.after(std::chrono::milliseconds(499));
  EXPECT_EQ(read(home.inputs_path()), kInputs);
  clock.after(std::chrono::milliseconds(1));
  const std::string written = read(home.inputs_path());
  // The comments written by hand, the one at the end of the `source` line with its spacing
  // included, must survive the edit.
  EXPECT_NE(written.find("# the mic, by hand\n"), std::string::npos) << written;
  EXPECT_NE(written.find("source = \"Built-in Microphone\"   # the laptop's\n"), std::string::npos)
      << written;
  EXPECT_NE(written.find("offset_ms = 45"), std::string::npos) << written;

  ok(store->update_input(channel_change("mic", [](auto& c) { c.offset_ms = 0; })));
  clock.after(std::chrono::milliseconds(500));
  // Offset 0 is the default, so the key is taken out rather than written as 0, and the file is
  // again equal to the first one byte for byte.
  EXPECT_EQ(read(home.inputs_path()), kInputs);
}

TEST(MachineFiles, AHandEditedFileKeepsItsEditAndTakesTheSettings) {
  Home home;
  auto store = home.store();
  Stepped clock(*store);
  const std::string edited = std::string(kInputs) + "\n# added by hand\n[ndi]\nmax_fps = 30\n";
  // Changed behind the store's back, after it has read the file and before its own edit is due.
  write(home.inputs_path(), edited);
  ok(store->update_input(channel_change("mic", [](auto& c) { c.offset_ms = 12; })));
  clock.after(std::chrono::milliseconds(500));
  const std::string text = read(home.inputs_path());
  // Both edits must be in the result: writing from the text read at the start would lose the
  // `[ndi]` table.
  EXPECT_NE(text.find("# added by hand\n[ndi]\nmax_fps = 30\n"), std::string::npos) << text;
  EXPECT_NE(text.find("offset_ms = 12"), std::string::npos) << text;
}

TEST(MachineFiles, TheShippedOutputsFileBecomesAFileAtItsFirstEdit) {
  Home home;
  auto store = home.store();
  Stepped clock(*store);
  // The outputs come from the shipped file so far, with nothing on disk to edit.
  ASSERT_FALSE(fs::exists(home.outputs_path()));
  ok(store->add_destination(dest("lights", osc_at("10.0.0.9", 7700))));
  clock.after(std::chrono::milliseconds(500));
  const std::string text = read(home.outputs_path());
  // The new file begins with the shipped text, followed by the added row, instead of holding the
  // row alone.
  EXPECT_TRUE(text.starts_with("# outputs.toml")) << text;
  EXPECT_NE(text.find("[[dest]]\nname = \"lights\"\nhost = \"10.0.0.9\"\nport = 7700\n"), std::string::npos)
      << text;

  ok(store->remove_destination("lights"));
  clock.after(std::chrono::milliseconds(500));
  EXPECT_EQ(read(home.outputs_path()).find("lights"), std::string::npos);
}

TEST(MachineFiles, CreateUserConfigMakesTheUsersFileFromTheExample) {
  // The process id keeps two runs of the tests at the same time out of each other's folder; the
  // removal below clears what a broken-off run left.
  const fs::path dir = fs::temp_directory_path() / ("user-config-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path user = dir / "zelmor" / "zelmor.toml";
  // The hub runs on its built-in configuration, and the user's path is known but has no file yet.
  StoreInit init = testing::mic_init(user, config::Source::BuiltIn);
  init.config->user = user;
  auto store = Store::make(std::move(init));
  auto status = ok(store->create_user_config());
  EXPECT_EQ(status.source, "user");
  EXPECT_TRUE(status.autosave);
  EXPECT_TRUE(status.created);
  ASSERT_TRUE(status.path);
  EXPECT_TRUE(fs::path(*status.path).is_absolute());
  EXPECT_TRUE(fs::exists(user));
  // Calling again keeps the file that is there and says so with `created` false.
  auto again = ok(store->create_user_config());
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.source, "user");
  fs::remove_all(dir);

  // Nothing is filled in here, so there is no configuration to tell where the user's file would
  // be.
  StoreInit none;
  EXPECT_EQ(refused(Store::make(std::move(none))->create_user_config()).message,
            "the hub was started without a config file");
}

// ---- settings ----

TEST(Settings, OscQueryTheUserSwitchedOffStaysOffWhenOscComesIntoUse) {
  Home home;
  {
    // In a block of its own, so this store is gone before the file is rewritten for the next one.
    auto store = home.store();
    ok(store->add_input(input("phone", st::InputKind::osc)));
    // The OSC channel alone has switched it on; no setting asked for it.
    EXPECT_TRUE(store->state().oscquery.enabled);
    // On by itself only: never written to the file.
    store->flush_all(Clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(read(home.config_path()).find("[oscquery]"), std::string::npos);
  }
  // This time the user's file says no in so many words, which must outweigh OSC coming into use.
  write(home.config_path(), "[osc]\nlisten_port = 9000\n\n[oscquery]\nenabled = false\n");
  auto store = home.store();
  // An OSC destination brings OSC into use, the step that could switch the query on by itself.
  ok(store->add_destination(dest("td", osc_at("10.0.0.5", 7000))));
  EXPECT_FALSE(store->state().oscquery.enabled);
}

// ---- observations ----

TEST(Observations, MetersFallOnTheirTimesAndMixSlotsNeverWrap) {
  MeterSource meters;
  // Only key 1 has a reading, taken at 1.0 s with a clip at 0.9 s; other keys answer with an empty
  // one.
  meters.audio = [](std::uint32_t key) {
    MeterReading r;
    if (key == 1) {
      r.peak = 0.8F;
      r.mean_square = 0.25F;
      r.at = 1'000'000;
      r.clipped_at = 900'000;
    }
    return r;
  };
  meters.mix = [](std::size_t slot) {
    MeterReading r;
    // Slots 0 and 1 carry a signal, so a slot number that wrapped around would show up as a
    // further mix with a level.
    if (slot == 0 || slot == 1) {
      r.peak = 0.5F;
      r.mean_square = 0.04F;
      r.at = 1'000'000;
    }
    return r;
  };
  meters.reduction = [](std::size_t slot) {
    MeterReading r;
    if (slot == 0) {
      r.peak = 0.5F;
      r.at = 1'150'000;
    }
    return r;
  };
  // 150 ms after the channel's reading, which gives the exponents checked below.
  const std::uint64_t ts = 1'150'000;
  const st::Levels levels =
      levels_at(ts, {{"local·mic", 1, true}, {"local·quiet", 2, true}, {"local·phone", 3, false}},
                {{"main", mix_slot("main", std::nullopt)},
                 {"fx", mix_slot("fx", 0)},
                 {"lost", mix_slot("lost", 16)},
                 {"none", mix_slot("none", std::nullopt)}},
                meters);
  ASSERT_EQ(levels.channels.size(), 3u);
  // The peak falls with a time constant of 150 ms, so one has passed: 0.8 becomes about 0.294.
  EXPECT_NEAR(levels.channels[0].peak, 0.8 * std::exp(-1.0), 1e-6);
  // The mean square falls with 50 ms, so three have passed: 0.25 becomes about 0.0124, whose root
  // is about 0.112.
  EXPECT_NEAR(levels.channels[0].rms, std::sqrt(0.25 * std::exp(-3.0)), 1e-6);
  // The clip is 250 ms old. It shows for less than 3 s: the last check, at 3,900,000, is exactly 3
  // s after 900,000 and finds it gone.
  EXPECT_TRUE(levels.channels[0].clipped);
  // `quiet` is measured but has no reading, so it stays in the list with a peak of 0.
  EXPECT_EQ(levels.channels[1].peak, 0.0F);
  EXPECT_EQ(levels.channels[2].rate, 0.0F);
  // `main` slot 0, `fx` slot 1; a slot past the table reads no other mix.
  ASSERT_EQ(levels.mixes.size(), 2u);
  EXPECT_EQ(levels.mixes[0].mix, "main");
  // The reduction was read at `ts` itself and has not fallen: 0.5 is about 6.02 dB.
  EXPECT_NEAR(levels.mixes[0].reduction_db, -20.0 * std::log10(0.5), 1e-4);
  EXPECT_EQ(levels.mixes[1].mix, "fx");
  EXPECT_EQ(levels.mixes[1].reduction_db, 0.0F);
  // `main` has slot 0 and the others their index plus one, so 0 gives 1, while 16 lies past the
  // table and gives none. `lost` and `none` therefore have no entry in `levels.mixes`.
  EXPECT_EQ(mix_slot("lost", 16), std::nullopt);

  // A clip 3 s old is not shown.
  EXPECT_FALSE(levels_at(3'900'000, {{"local·mic", 1, true}}, {}, meters).channels[0].clipped);
}

TEST(Observations, TheWakeWatchReportsSleepsOf5SecondsOrMore) {
  Wake wake;
  const Wake::Mono mono{};
  const Wake::Wall wall{};
  // The first look has nothing to compare with and only sets the starting point.
  EXPECT_EQ(wake.look(mono, wall), std::nullopt);
  // The wall clock went 5.9 s and the monotonic one 1 s, so 4.9 s are missing: just under the
  // limit.
  EXPECT_EQ(wake.look(mono + std::chrono::seconds(1), wall + std::chrono::milliseconds(5900)), std::nullopt);
  // Measured from the look before, not from the first: 6 s of wall time against 1 s leaves exactly
  // 5 s. From the first look it would be 9.9 s.
  EXPECT_EQ(wake.look(mono + std::chrono::seconds(2), wall + std::chrono::milliseconds(11900)),
            std::chrono::seconds(5));
}

TEST(Observations, WrittenKeepsTheLast64RenderingsAndOneOfEach) {
  Written w = Written::read("base");
  // 65 different renderings, one more than are kept, so the oldest, `r0`, has to go.
  for (int i = 0; i < 65; ++i) w.remember("r" + std::to_string(i), "t" + std::to_string(i));
  EXPECT_EQ(w.pairs.size(), 64u);
  EXPECT_EQ(w.text_for("r0"), nullptr);
  // A known rendering gets its new text in place; nothing is added and nothing else falls out.
  w.remember("r5", "again");
  EXPECT_EQ(w.pairs.size(), 64u);
  EXPECT_EQ(*w.text_for("r5"), "again");
  EXPECT_EQ(w.last, "again");
}

TEST(Window, OpenLinkAsksTheWindowOrSaysTheHubIsHeadless) {
  Home home;
  auto store = home.store();
  // Nobody has registered a window yet, so the refusal names the two calls that work without one.
  EXPECT_EQ(refused(store->open_link("https://example.invalid/x")).message,
            "this hub runs headless: it has no window to ask in; join with mesh_join, link to Discord with "
            "discord_link");
  std::vector<std::string> asked;
  store->set_open_link([&](std::string link) { asked.push_back(std::move(link)); });
  // With a callback in place the call succeeds, and the link reaches it unchanged.
  EXPECT_TRUE(store->open_link("https://example.invalid/y"));
  EXPECT_EQ(asked, std::vector<std::string>{"https://example.invalid/y"});
}

TEST(Window, TheAppListIsNeverRefused) {
  Home home;
  Exec exec(home.store());
  // Polled once with an empty waker, so the answer has to be there at the first poll.
  auto listed = exec.list_apps({}).poll(ovanti_api::Waker());
  ASSERT_TRUE(listed);
  ASSERT_TRUE(*listed) << listed->error().message;
  // The list may be empty, depending on the machine; what is listed must have a source that can be
  // used.
  for (const auto& app : (*listed)->apps) EXPECT_FALSE(app.source.empty());
}

}  // namespace
}  // namespace zelmor::plane

namespace zelmor::plane {
namespace {

// ---- buffer sizes and output devices ----

TEST(Buffers, TheHubsADestinationsAndADeviceInputsOwnEachRefusedInItsOwnWords) {
  // Adds an app tap beside the `mic`, since a channel that reads no device is needed for the last
  // refusal.
  Home home(
      "\n[[input.channel]]\nname = \"apps\"\nkind = \"audio\"\nsource = \"app:org.music\"\n");
  auto store = home.store();
  st::Target desk;
  desk.audio_out = "Desk";
  ok(store->add_destination(dest("desk", desk)));
  ok(store->add_destination(dest("td", osc_at("10.0.0.5", 7000))));
  const std::optional<std::string> none;
  // The destination and the channel are both optional: with neither, the size is the hub's own.
  auto set = [&](std::uint32_t frames, std::optional<std::string> d, std::optional<std::string> c) {
    return store->set_buffer_frames(frames, d, c);
  };
  // 0 is refused only for the hub, which has nothing to fall back on; below, a destination and a
  // channel take it as "use the hub's". 1025 is one past the upper end, and 1024 is accepted
  // further down.
  expect_all({
      {refused(set(128, "desk", "mic")), K::invalid_params, "set a destination's or a channel's, not both at once"},
      {refused(set(0, none, none)), K::invalid_params, "a buffer is 32..1024 frames (128, 256, 512 or 1024), got 0"},
      {refused(set(1025, "desk", none)), K::invalid_params,
       "a buffer is 32..1024 frames (128, 256, 512 or 1024), got 1025"},
      {refused(set(64, "gone", none)), K::invalid_params, "no destination \"gone\""},
      {refused(set(64, "td", none)), K::invalid_params,
       "td plays on no device of this machine (no audio_out): it has no buffer"},
      {refused(set(64, none, "apps")), K::invalid_params,
       "apps reads no device (an app tap, a stream or a clip): it has no buffer of its own"},
  });
  // None of the refused sizes may have reached the hub's own setting.
  EXPECT_EQ(store->setup().buffer_frames, 512u);

  ok(set(1024, none, none));
  EXPECT_EQ(store->setup().buffer_frames, 1024u);
  ok(set(128, "desk", none));
  EXPECT_EQ(store->state().destination("desk")->output->buffer_frames, 128u);
  ok(set(0, "desk", none));  // back to the hub's
  EXPECT_EQ(store->state().destination("desk")->output->buffer_frames, std::nullopt);
  ok(set(256, none, "mic"));
  EXPECT_EQ(store->sync().router.inputs.get("mic")->buffer_frames, 256u);
  // `local·mic` and `mic` name the same channel, so this clears the 256 set just before.
  ok(set(0, none, "local·mic"));
  EXPECT_EQ(store->sync().router.inputs.get("mic")->buffer_frames, std::nullopt);

  // A hub that plays nothing lists no output devices.
  EXPECT_EQ(refused(store->list_output_devices()).message, "this hub plays nothing (no audio sender)");
}

}  // namespace
}  // namespace zelmor::plane
