// A routed signal's timing and its origin: mapping sends wait on their
// signal's tape, waiting signals follow their channel's new offset, a take
// records network messages when they came in, and what a replay plays back
// is no live signal.
#include "ovanti-zelmor/live/router/loop/tests/loop_rig.hpp"

namespace zelmor::router {
namespace {

using namespace loop_rig;

zelmor_api::control::MappingRow mapping_row(std::string control, std::string action) {
  return zelmor_api::control::MappingRow{std::move(control), std::move(action), std::nullopt,
                                         std::nullopt,       std::nullopt,      std::nullopt};
}

// Turns the loop until `peer` has heard `count` messages or `within` has passed.
std::vector<Message> heard_by(Loop& loop, const Peer& peer, std::size_t count, Clock::duration within = 10s) {
  std::vector<Message> got;
  const auto deadline = Clock::now() + within;
  while (got.size() < count && Clock::now() < deadline) {
    loop.turn(50ms);
    for (Message& m : peer.messages(5ms)) got.push_back(std::move(m));
  }
  return got;
}

// With an aligned destination and a signal delay, what a mapping row sends
// for a signal leaves with that signal, not before it.
TEST_F(LoopTest, AMappedSendLeavesWithTheSignalThatCausedIt) {
  Peer td;
  config.dest.push_back(dest("td", td.port, {"/slider/"}));
  config.dest.back().kind = config::DestKind::td;
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  sync->signal_delay_ms = 300;
  sync->mappings = {{"osc", "osc", {mapping_row("/slider/1", "osc/td/hello")}}};
  loop->command(command::Sync{sync}, Clock::now());
  const auto sent = Clock::now();
  loop->net(sender, Message("/slider/1", {Value(0.5f)}), std::nullopt, sent);
  loop->deliver();
  EXPECT_TRUE(td.messages(50ms).empty());
  const std::vector<Message> got = heard_by(*loop, td, 2);
  EXPECT_GE(Clock::now() - sent, 300ms);
  EXPECT_EQ(got, (std::vector<Message>{Message("/slider/1", {Value(0.5f)}), Message("/hello", {Value(0.5f)})}));
}

// A signal already waiting when its channel's offset changes leaves by the
// new offset: 2000 ms of alignment less the 1900 ms the channel is late.
TEST_F(LoopTest, AWaitingSignalFollowsItsChannelsNewOffset) {
  Peer td;
  config.dest.push_back(dest("td", td.port, {"/"}));
  config.dest.back().kind = config::DestKind::td;
  config.sync.signal_delay_ms = 2000;
  auto loop = make();
  const auto sent = Clock::now();
  loop->net(sender, Message("/x", {Value(1)}), std::nullopt, sent);
  ASSERT_TRUE(loop->next_due());
  EXPECT_GE(*loop->next_due() - sent, 1999ms);
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  sync->inputs.channels.at(0).offset_ms = 1900;
  loop->command(command::Sync{sync}, Clock::now());
  ASSERT_TRUE(loop->next_due());
  EXPECT_LE(*loop->next_due() - sent, 101ms);
  EXPECT_GE(*loop->next_due() - sent, 99ms);
  EXPECT_EQ(heard_by(*loop, td, 1), std::vector<Message>{Message("/x", {Value(1)})});
}

// Two messages that came in 300 ms apart, read by a router held up until
// both were there, are recorded 300 ms apart: at their arrival.
TEST_F(LoopTest, ATakeRecordsANetworkMessageWhenItCameIn) {
  TakeRig rig;
  adjust = [&](router::Setup& s) { s.recording = rig.slot; };
  auto loop = make();
  rig.start("take", Clock::now() - 1s);
  loop->follow_recorder();
  const std::uint64_t now = ovanti_time::HostTime::now().nanos;
  for (auto [address, ago] : {std::pair{"/a", 300'000'000ull}, std::pair{"/b", 0ull}}) {
    ASSERT_EQ(inbound.first.send(osc_in::Inbound{Packet(Message(address, {Value(1)})), sender, now - ago}),
              ovanti_rt::Sent::sent);
  }
  loop->turn(1ms);
  loop->turn(1ms);
  const takes::Take take = rig.written(0, "take");
  ASSERT_EQ(addresses(take), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_NEAR(static_cast<double>(take.events[1].t_us - take.events[0].t_us), 300'000.0, 1'000.0);
}

// A replay swapped in for the live channel "osc", keyed as the plane starts
// it, and one beside live whose MIDI channel "keys" carries the take's tag.
struct TwoReplays {
  static constexpr std::uint32_t osc_key = 0x60000001u;
  static constexpr std::uint32_t keys_key = 0x60000002u;

  static std::shared_ptr<SyncState> on(const config::Config& config) {
    auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
    Playing swapped;
    swapped.hub = "replay";
    swapped.number = 1;
    swapped.channels.push_back(inputs::InputChannel::make("osc", zelmor_api::state::InputKind::osc));
    swapped.channels.back().key = osc_key;
    swapped.swaps = {"osc"};
    Playing beside;
    beside.hub = "replay-2";
    beside.number = 2;
    beside.beside = "0412";
    beside.channels.push_back(inputs::InputChannel::make("keys", zelmor_api::state::InputKind::midi));
    beside.channels.back().key = keys_key;
    sync->replays = {swapped, beside};
    return sync;
  }
};

// What a replay plays back goes to the destinations on its own channel; it
// is not recorded again, and the live channel it stands in for is recorded
// and goes no further. A key no replay channel has is dropped.
TEST_F(LoopTest, AReplayPlaysOnItsChannelAndIsNotRecordedAsLive) {
  Peer out;
  config.dest.push_back(dest("out", out.port, {"/"}));
  TakeRig rig;
  adjust = [&](router::Setup& s) { s.recording = rig.slot; };
  auto loop = make();
  loop->command(command::Sync{TwoReplays::on(config)}, Clock::now());
  rig.start("take");
  loop->follow_recorder();
  loop->replayed(Message("/test/x", {Value(0.5f)}), TwoReplays::osc_key, Clock::now());
  loop->replayed(Message("/zelmor/local/midi/keys/cc/1", {Value(0.25f)}), TwoReplays::keys_key, Clock::now());
  loop->replayed(Message("/stray", {Value(1)}), 12345u, Clock::now());
  loop->net(sender, Message("/live", {Value(1)}), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(out.messages(), (std::vector<Message>{Message("/test/x", {Value(0.5f)}),
                                                  Message("/zelmor/local/midi/keys@0412/cc/1", {Value(0.25f)})}));
  EXPECT_EQ(addresses(rig.written(0, "take")), std::vector<std::string>{"/live"});
  EXPECT_EQ(loop->stats().in, 4u);
}

}  // namespace
}  // namespace zelmor::router
