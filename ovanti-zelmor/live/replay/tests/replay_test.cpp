// The replay hub made from a take: its channels, keys, routes, status, and
// the running-status repair of replayed raw MIDI.
#include <gtest/gtest.h>

#include "ovanti-zelmor/live/replay/replay.hpp"

namespace zelmor::replay {
namespace {

using ovanti_osc::types::Bytes;
using ovanti_osc::types::Value;
using zelmor_api::state::InputKind;

// `origin` indexes the take's `origins`; the default 0 has no entry there in `recorded_take`.
Event at(std::uint64_t t, std::string address, Value v = Value(1.0f), std::uint16_t origin = 0) {
  return Event{Message(std::move(address), {std::move(v)}), t, origin};
}

// Audio, MIDI of one device, OSC from the net and the hub's own signals.
Take recorded_take() {
  // Five events from three origins, yet the tests expect three channels: the hub's own signals
  // (origin 0) and the vibe action get none of their own. The tests pick events by position, so
  // new ones go at the end.
  Take take;
  take.dir = "/music/takes/2026-12-17 jam/";
  take.audio_frames = 48000;
  take.delays = {{0, 7000}};
  take.origins[1] = "local\u00B7apc40-mkii";
  take.origins[2] = "10.0.0.2:9000";
  take.events = {at(0, "/zelmor/hub/peers"), at(1, "/zelmor/local/clock/bpm"),
                 at(2, "/zelmor/local/midi/apc40-mkii/cc/7", Value(0.5f), 1), at(3, "/fader", Value(0.1f), 2),
                 at(4, "/zelmor/action/vibe/cold", Value(1.0f), 1)};
  return take;
}

std::vector<std::string> names(const Playing& p) {
  std::vector<std::string> out;
  for (const auto& c : p.channels) out.push_back(c.name);
  return out;
}

TEST(Playing, ChannelsFromTheTake) {
  // The second argument numbers the replay: 1 gives the plain name "replay", 2 gives "replay-2".
  // The third decides whether the take's inputs start out swapped.
  const Playing p = playing_of(recorded_take(), 1, std::nullopt);
  EXPECT_EQ(p.hub, "replay");
  EXPECT_EQ(p.take, "2026-12-17 jam");
  EXPECT_EQ(names(p), (std::vector<std::string>{"audio", "apc40-mkii", "osc"}));
  EXPECT_EQ(p.channels[0].kind, InputKind::audio);
  EXPECT_EQ(p.channels[0].offset_ms, 5000u);  // a 7 s signal delay, capped
  EXPECT_EQ(p.channels[1].kind, InputKind::midi);
  for (const auto& c : p.channels) EXPECT_EQ(c.key, kUnkeyed);
  // Audio is left out of the swaps a fresh replay starts with; it joins them through `set_route`
  // or `swap_audio`.
  EXPECT_EQ(p.swaps, (std::vector<std::string>{"apc40-mkii", "osc"}));

  const Playing beside = playing_of(recorded_take(), 2, std::string("a1b2"));
  EXPECT_EQ(beside.hub, "replay-2");
  EXPECT_TRUE(beside.swaps.empty());

  // A take with no events and no audio still gets its "osc" channel, so the fallback key has a
  // place to live.
  Take silent;
  const Playing bare = playing_of(silent, 1, std::nullopt);
  EXPECT_EQ(names(bare), (std::vector<std::string>{"osc"}));
}

TEST(Playing, KeysFallBackToOsc) {
  const Take take = recorded_take();
  Playing p = playing_of(take, 1, std::nullopt);
  const Event midi = take.events[2];
  // A fresh channel holds `kUnkeyed` as a real value, so the lookup stops at the device. An empty
  // key is what makes it go on to osc, as the next step shows.
  EXPECT_EQ(key_for(p, take, midi), kUnkeyed);
  p.channels[1].key.reset();  // the control plane keyed none for the device
  p.channels[2].key = 7;      // osc
  EXPECT_EQ(key_for(p, take, midi), 7u);
  p.channels[1].key = 5;
  EXPECT_EQ(key_for(p, take, midi), 5u);
  EXPECT_EQ(key_for(p, take, take.events[3]), 7u);
  // With osc's own key gone as well, the fallback ends at `kUnkeyed`.
  p.channels[2].key.reset();
  EXPECT_EQ(osc_key(p), kUnkeyed);
}

TEST(Playing, AudioRoutes) {
  Playing p = playing_of(recorded_take(), 1, std::nullopt);
  auto refused = set_route(p, "phone", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "replay has no audio channel \"phone\"; its audio: audio");
  EXPECT_FALSE(set_route(p, "osc", true));  // not an audio channel
  ASSERT_TRUE(set_route(p, "audio", true));
  // Routing the same channel twice is accepted but must leave one entry in `swaps`, or a single
  // switch-off would not clear it.
  ASSERT_TRUE(set_route(p, "audio", true));
  EXPECT_EQ(std::ranges::count(p.swaps, "audio"), 1);
  ASSERT_TRUE(set_route(p, "audio", false));
  EXPECT_EQ(std::ranges::count(p.swaps, "audio"), 0);

  Playing silent = playing_of(Take{}, 1, std::nullopt);
  EXPECT_EQ(set_route(silent, "audio", true).error().message(),
            "replay has no audio channel \"audio\"; its audio: none");
  EXPECT_TRUE(swap_audio(silent, {"audio"}));  // said, not refused
  EXPECT_TRUE(swap_audio(p, {"audio"}));
  EXPECT_EQ(std::ranges::count(p.swaps, "audio"), 1);
  // A known name beside an unknown one: the result is false for the whole list.
  EXPECT_FALSE(swap_audio(p, {"audio", "phone"}));
}

TEST(Playing, StatusAndHub) {
  // The extra parentheses keep the commas of the braced initializer from splitting the macro's
  // arguments. Without a loop the "loop" key is absent, not null.
  EXPECT_EQ((Status{"jam", 2.5, 8, std::nullopt}.json()), R"({"take":"jam","bar":2.5,"bars":8})");
  EXPECT_EQ((Status{"jam", 1.0, 8, std::pair(2u, 4u)}.json()), R"({"take":"jam","bar":1.0,"bars":8,"loop":[2,4]})");

  Take take = recorded_take();
  take.meta.sample_rate = 48000;
  take.meta.channels = 2;
  // The hub is handed the take's address, so `take` is declared first and outlives it.
  const ReplayHub hub(playing_of(take, 1, std::nullopt), &take, std::pair(1u, 3u), false,
                      zelmor_api::state::ReplayState::preparing, std::nullopt);
  const auto rows = hub.channels();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].row_text, "take 2026-12-17 jam");
  EXPECT_EQ(rows[0].kind_name, "audio");
  EXPECT_EQ(rows[1].row_text, "take 2026-12-17 jam (apc40-mkii)");
  // Kept in a named variable because `std::get` returns a reference into it.
  const auto whole = hub.source();
  const auto& source = std::get<zelmor_api::state::input_source::Replay>(whole);
  EXPECT_EQ(source.loop_bars, (std::array<std::uint32_t, 2>{1, 3}));
}

TEST(RunningStatus, RecordedStatusPutBackAfterAJump) {
  const std::string raw = "/zelmor/local/midi/keys/raw";
  // The second message has no status byte: 0x3C 0x00 leans on the 0x90 before it. The keeper gets
  // the whole list up front, so it can tell which status a message was recorded under even when
  // playback jumps.
  const std::vector<Event> events = {at(0, raw, Value(Bytes{0x90, 0x3C, 0x40})), at(1, raw, Value(Bytes{0x3C, 0x00})),
                                     at(2, raw, Value(Bytes{0xF0, 0x7E, 0xF7})), at(3, "/fader")};
  {
    RunningStatus keeper(events);
    // An empty result means that the event can go out as recorded.
    EXPECT_FALSE(keeper.play(0, events[0]));
    EXPECT_FALSE(keeper.play(1, events[1]));
    // looped back to the second message: the receivers still hold 0x90
    EXPECT_FALSE(keeper.play(1, events[1]));
    EXPECT_FALSE(keeper.play(3, events[3]));
  }
  {
    RunningStatus keeper(events);
    EXPECT_FALSE(keeper.play(0, events[0]));
    EXPECT_FALSE(keeper.play(2, events[2]));  // a system message clears the status
    // The receivers hold no status now, but the message was recorded under 0x90, so that byte is
    // put in front: 3C 00 becomes 90 3C 00.
    auto fixed = keeper.play(1, events[1]);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(*fixed, Message(raw, {Value(Bytes{0x90, 0x3C, 0x00})}));
    EXPECT_FALSE(keeper.play(1, events[1]));  // 0x90 is in force again
  }
}

}  // namespace
}  // namespace zelmor::replay
