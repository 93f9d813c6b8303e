// Destinations and the monitor outputs on the store: each refusal in its own
// words, the rows an edit leaves, and the buffer sizes each owner keeps.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"

namespace zelmor::plane::dests_test {
namespace {

using namespace setup_ops;

TEST(Destinations, AddedOnesReachTheRouterAndTakeTheirPresetsFill) {
  Home home;
  auto [router_tx, router_rx] = ovanti_rt::locked_queue<router::RouterCmd>(64, nullptr);
  auto store = home.store(router_tx);
  // Clears what starting the store has sent, so that the Sync looked for below can come from the
  // edit alone.
  while (router_rx.try_recv()) {
  }
  ok(store->add_destination(dest("lights", osc_at(" 10.0.0.9 ", 7700))));
  bool routed = false;
  while (auto cmd = router_rx.try_recv()) {
    // They come with the commit's settings, as one change.
    auto* sync = std::get_if<router::command::Sync>(&*cmd);
    // A Sync may come without destinations, so `dests` is tested before it is used. One without
    // them says nothing about this edit and is passed over.
    if (sync != nullptr && sync->dests) {
      ASSERT_EQ(sync->dests->size(), 1u);
      EXPECT_EQ(sync->dests->front().host, "10.0.0.9");
      routed = true;
    }
  }
  // Needed because the checks inside the loop would pass unnoticed if no Sync with destinations
  // ever came.
  EXPECT_TRUE(routed);
  const st::Destination* row = store->state().destination("lights");
  ASSERT_NE(row, nullptr);
  // The call gave a name and an OSC target. The preset, the aligned timing and the sending of OSC
  // alone were filled in by the store.
  EXPECT_EQ(row->preset, st::Preset::td);
  EXPECT_EQ(row->timing.mode, st::TimingMode::aligned);
  EXPECT_EQ(row->send, st::Sends::osc);

  // A MIDI output with no preset: raw, the hub's MIDI, an engine.
  st::Target midi;
  midi.midi = st::MidiPort{"IAC Bus 1", false, st::MidiClock::link, st::MidiProtocol::midi1};
  ok(store->add_destination(dest("synth", midi)));
  // New destinations go at the end, so back() is "synth" and not "lights". The reference is used
  // before the next add, which may move the elements.
  const config::DestConfig& synth = store->core().setup().dests.back();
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
  // Taken after "td" and the phone are in place. If it is the same at the end, none of the refused
  // calls committed a change.
  const std::uint64_t rev = store->patches().rev();
  auto add = [&](std::string name, st::Target t) { return refused(store->add_destination(dest(name, t))); };
  // `set` fills in a change that starts out for the named destination, and an entry below sets
  // just the field it is about. With an empty `set`, the unknown name alone brings the refusal.
  auto update = [&](std::string name, auto set) {
    return refused(store->update_destination(dest_change(name, set)));
  };
  // The entries are evaluated in the order written, against one store, before expect_all compares
  // them. A request wrong in itself is invalid_params, while a change or removal that an announced
  // device does not allow is failed.
  expect_all({
      {add("a/b", osc_at("h", 1)), K::invalid_params,
       "\"a/b\" is not a destination name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"},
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
                // "Run" passes in spite of its capital, so the message names "live" alone.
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
                // A well-formed rewrite, so the refusal comes from the phone being an announced
                // device and not from the content of the rule.
                c.rewrites = std::vector<st::Rewrite>{{"/a", "/b", std::nullopt, false}};
              }),
       K::failed,
       "phone is an announced device: rewrites are a configured destination's (not yet a device's)"},
      {update("phone",
              [](auto& c) {
                // Raw timing is what a device may not have. Switching its device delay off is
                // allowed, as the next test shows.
                c.timing = st::Timing{st::TimingMode::raw, false};
              }),
       K::failed, "phone is a device: it is aligned, with or without the device delay"},
      {refused(store->remove_destination("phone")), K::failed,
       "phone can't be removed: it announced itself: it would announce again (it goes when it says bye or "
       "times out)"},
  });
  EXPECT_EQ(store->patches().rev(), rev);
  // One entry, though "td" and "phone" are both destinations: the announced phone is not part of
  // the setup. The port is still 7000 after the refused updates that asked for 9000.
  ASSERT_EQ(store->core().setup().dests.size(), 1u);
  EXPECT_EQ(store->core().setup().dests[0].port, 7000);
}

TEST(Destinations, AnAnnouncedDeviceOnlyChangesItsDeviceDelay) {
  Home home;
  auto store = home.store();
  // Here the phone announces an RTP port too, which is why its row says that both kinds are sent.
  store->observe_devices({phone(5004)});
  // Copied out of the state, because the row is changed below and the old values are needed for
  // the comparison.
  const st::Destination before = *store->state().destination("phone");
  EXPECT_TRUE(before.announced);
  EXPECT_EQ(before.timing, (st::Timing{st::TimingMode::aligned, true}));
  EXPECT_EQ(before.send, st::Sends::both);
  EXPECT_EQ(before.filter, std::vector<std::string>{"/zelmor/"});

  // Every field as its row says, main and no mute: taken; the delay goes off.
  ok(store->update_destination(dest_change("phone", [&](auto& c) {
    // These fields are refused when they differ from the row, as the test above shows. Repeating
    // the current values is accepted, so a client may send the whole row back with one field
    // changed.
    c.filter = before.filter;
    c.send = before.send;
    c.target = before.target;
    c.mix = "main";
    c.mute = false;
    c.timing = st::Timing{st::TimingMode::aligned, false};
  })));
  st::Destination after = *store->state().destination("phone");
  EXPECT_EQ(after.timing, (st::Timing{st::TimingMode::aligned, false}));
  // Putting the old timing back into the copy lets the whole row be compared at once, which proves
  // that nothing but the timing moved.
  after.timing = before.timing;
  EXPECT_EQ(after, before);
  // Accepting the change must not turn the announced device into a configured destination.
  EXPECT_TRUE(store->core().setup().dests.empty());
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
    // Three spellings of two modes. They are trimmed, put in lower case and made unique, and come
    // out as "replay", "run".
    c.modes = std::vector<std::string>{"Run", " replay ", "run"};
    // The limit itself is allowed. The test of refusals covers the other side with 1000.5.
    c.offset_ms = -1000.0F;
    // "main" is what the row shows already, so the configuration keeps no mix of its own and `mix`
    // stays nullopt.
    c.mix = "main";
    c.send = st::Sends::audio;
  })));
  const config::DestConfig& pa = store->core().setup().dests.at(0);
  EXPECT_EQ(pa.modes, (std::vector<std::string>{"replay", "run"}));
  EXPECT_EQ(pa.offset_ms, -1000.0F);
  EXPECT_EQ(pa.mix, std::nullopt);

  ok(store->remove_destination("pa"));
  // A removed name is remembered. Adding the destination again must clear it, or "pa" would count
  // as removed and present at once.
  EXPECT_TRUE(store->dests().removed().contains("pa"));
  ok(store->add_destination(add));
  EXPECT_FALSE(store->dests().removed().contains("pa"));
}

TEST(Destinations, AnOutputsChannelsAreRefusedInTheOutputsOwnWords) {
  Home home;
  auto store = home.store();
  st::Target speakers;
  speakers.audio_out = "Speakers";
  ok(store->add_destination(dest("pa", speakers)));
  // The list is captured by reference, which is fine because the change is built and refused
  // before the lambda returns.
  auto channels = [&](std::vector<std::uint16_t> list) {
    return refused(store->update_destination(dest_change("pa", [&](auto& c) { c.channels = list; })));
  };
  // The four ways a list can be wrong without knowing the device: empty, longer than two, one
  // channel twice, and a zero where counting starts at 1.
  expect_all({
      {channels({}), K::invalid_params, "pa: name one channel or two"},
      {channels({1, 2, 3}), K::invalid_params,
       "pa: [1, 2, 3] is more than two: an output plays a mix's left and right, or the two summed on one"},
      {channels({4, 4}), K::invalid_params, "pa: [4, 4] names channel 4 twice"},
      {channels({0, 2}), K::invalid_params, "pa: channel 0: channels count from 1"},
  });
  // How many channels the device has is its own to say when it opens.
  ok(store->update_destination(dest_change("pa", [](auto& c) {
    // High numbers on purpose: the store sets no upper limit, and keeps 65 and 66 as given.
    c.channels = std::vector<std::uint16_t>{65, 66};
  })));
  EXPECT_EQ(store->core().setup().dests.at(0).channels, (std::vector<std::uint16_t>{65, 66}));
}

// ---- buffer sizes and output devices ----

TEST(Buffers, TheHubsADestinationsAndADeviceInputsOwnEachRefusedInItsOwnWords) {
  // Adds a channel fed by an app and not by a device, for the refusal that says it has no buffer
  // of its own.
  Home home(
      "\n[[input.channel]]\nname = \"apps\"\nkind = \"audio\"\nsource = \"app:org.music\"\n");
  auto store = home.store();
  st::Target desk;
  desk.audio_out = "Desk";
  ok(store->add_destination(dest("desk", desk)));
  ok(store->add_destination(dest("td", osc_at("10.0.0.5", 7000))));
  // Gives the missing name its type, so the calls below can say plainly which owner they leave
  // out.
  const std::optional<std::string> none;
  auto set = [&](std::uint32_t frames, std::optional<std::string> d, std::optional<std::string> c) {
    return store->set_buffer_frames(frames, d, c);
  };
  // Zero is refused here because the hub has no one to inherit from. Further down the same zero is
  // accepted for a destination and a channel, where it removes their own size. 1025 is one past
  // the upper limit.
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
  // The refusals above left the hub's size untouched at 512.
  EXPECT_EQ(store->core().setup().buffer_frames, 512u);

  // Exactly the upper limit, which is accepted.
  ok(set(1024, none, none));
  EXPECT_EQ(store->core().setup().buffer_frames, 1024u);
  ok(set(128, "desk", none));
  EXPECT_EQ(store->state().destination("desk")->output->buffer_frames, 128u);
  ok(set(0, "desk", none));  // back to the hub's
  EXPECT_EQ(store->state().destination("desk")->output->buffer_frames, std::nullopt);
  ok(set(256, none, "mic"));
  EXPECT_EQ(store->core().sync().router.inputs.get("mic")->buffer_frames, 256u);
  // The channel is named with its machine this time. It must reach the same "mic" as the short
  // name did, so the 256 set just before is cleared.
  ok(set(0, none, "local·mic"));
  EXPECT_EQ(store->core().sync().router.inputs.get("mic")->buffer_frames, std::nullopt);

  // A hub that plays nothing lists no output devices.
  EXPECT_EQ(refused(store->list_output_devices()).message, "this hub plays nothing (no audio sender)");
}

}  // namespace
}  // namespace zelmor::plane::dests_test

namespace zelmor::plane::dests_test {
namespace {

// The destinations' reach is the router's last report, row for row; asking
// to look again reaches the router; the permissions of a hub that looks at
// no devices are each "unknown", in their fixed order.
TEST(Destinations, ReachPermissionsAndLookingAgain) {
  setup_ops::Home home;
  auto [router_tx, router_rx] = ovanti_rt::locked_queue<router::RouterCmd>(64, nullptr);
  auto store = home.store(router_tx);
  // Still being looked up: no address and no RTP part. Together with the next one, which has both,
  // it covers the optional fields in either state.
  reach::DestStatus td{.name = "td", .target = "show.local:7000", .addr = std::nullopt, .lookup = "pending",
                       .state = "pending", .detail = "looking up show.local", .osc_rate = 0, .rtp = std::nullopt};
  reach::DestStatus room{.name = "room", .target = "127.0.0.1:5004", .addr = "127.0.0.1:5004",
                         .lookup = "ok", .state = "ok", .detail = "sending", .osc_rate = 2.5f,
                         .rtp = reach::RtpStatus{5004, 50.0f, std::nullopt}};
  store->observe_dest_status({td, room});
  const auto status = store->dests().destination_status();
  ASSERT_EQ(status.list.size(), 2u);
  EXPECT_EQ(status.list[0].name, "td");
  EXPECT_EQ(status.list[0].addr, std::nullopt);
  EXPECT_EQ(status.list[0].lookup, "pending");
  // Without an RTP part the rate is absent and not 0, so a destination that gets no RTP can be
  // told from one whose rate has dropped.
  EXPECT_EQ(status.list[0].rtp_rate, std::nullopt);
  EXPECT_EQ(status.list[1].addr, std::optional<std::string>("127.0.0.1:5004"));
  EXPECT_EQ(status.list[1].osc_rate, 2.5f);
  EXPECT_EQ(status.list[1].rtp_rate, std::optional<float>(50.0f));

  // Drops the commands already queued, so a Resolve found afterwards was caused by the call below.
  while (router_rx.try_recv()) {
  }
  store->resolve_destinations();
  bool asked = false;
  while (auto cmd = router_rx.try_recv()) asked = asked || std::holds_alternative<router::command::Resolve>(*cmd);
  EXPECT_TRUE(asked);

  const auto permissions = store->services().permissions_now().permissions;
  // The size is asserted and not just expected, since the loop below indexes up to 3 and would
  // read past the end of a shorter list.
  ASSERT_EQ(permissions.size(), 4u);
  using Kind = zelmor_api::setup::PermissionKind;
  const Kind order[] = {Kind::screen_recording, Kind::system_audio_recording, Kind::microphone, Kind::camera};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(permissions[i].permission, order[i]);
    EXPECT_EQ(permissions[i].state, "unknown");
    EXPECT_FALSE(permissions[i].prompts);
  }
}

// The probe answers carry who listens on the addresses the hub knows: the
// announced devices first, then each destination as its reach stands; what
// the probe put there is replaced.
TEST(Destinations, ProbeAnswersListTheKnownListeners) {
  setup_ops::Home home;
  auto store = home.store();
  store->observe_devices({setup_ops::phone()});
  reach::DestStatus td{.name = "td", .target = "show.local:7000", .addr = std::nullopt, .lookup = "pending",
                       .state = "pending", .detail = "looking up show.local…", .osc_rate = 0, .rtp = std::nullopt};
  reach::DestStatus room{.name = "room", .target = "127.0.0.1:5004", .addr = "127.0.0.1:5004", .lookup = "ok",
                         .state = "ok", .detail = "sending; no error reported", .osc_rate = 2.5f,
                         .rtp = std::nullopt};
  store->observe_dest_status({td, room});

  zelmor_api::probe::ProbeLevels levels;
  levels.kind = zelmor_api::probe::ProbeKind::device;
  // An entry no device or destination accounts for. It must be gone from the answer, while the
  // kind of the levels is passed through.
  levels.listening = {{"stale", "1.2.3.4:1", true, "left over"}};
  const auto out = store->dests().with_listeners(levels);
  EXPECT_EQ(out.kind, levels.kind);
  // "td" has no address yet, so its target is shown and it does not count as reached. "room" is ok
  // and does. Their last text is the detail from the status report, and the vector comparison
  // checks the order as well.
  const std::vector<zelmor_api::probe::Listener> want = {
      {"phone", "10.0.0.7:9100", true, "said hello"},
      {"td", "show.local:7000", false, "looking up show.local…"},
      {"room", "127.0.0.1:5004", true, "sending; no error reported"},
  };
  EXPECT_EQ(out.listening, want);
}

}  // namespace
}  // namespace zelmor::plane::dests_test
