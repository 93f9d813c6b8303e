// What a session sends: free ids, units along their path, signals in units
// of the largest datagram, wants, and signals between two hubs through loss.
#include "zelmor-mesh/session.hpp"

#include "zelmor-mesh/tests/session_fixture.hpp"

namespace zelmor_mesh::session::test_support {
namespace {

// free_id searches upwards from its argument and does not wrap at 65,535. With 1, 2 and 4 taken, a
// search from 1 gives 3 and one from 4 gives 5. Once 1 to 65,535 are taken, a search from 1 finds
// nothing although 0 is still free, because 0 lies below the start.
TEST(SessionPublish, FreeIds) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  EXPECT_EQ(a->session->free_id(1), 1);
  for (const std::uint16_t id : {1, 2, 4}) a->session->publish(audio(id, a->id()));
  EXPECT_EQ(a->session->free_id(1), 3);
  EXPECT_EQ(a->session->free_id(4), 5);
  for (std::uint32_t id = 1; id < 65'535; ++id)
    a->session->publish(audio(static_cast<std::uint16_t>(id), a->id()));
  EXPECT_EQ(a->session->free_id(1), 65'535);
  a->session->publish(audio(65'535, a->id()));
  EXPECT_EQ(a->session->free_id(1), std::nullopt);
  EXPECT_EQ(a->session->free_id(0), 0);
  a->session->unpublish(7);
  EXPECT_EQ(a->session->free_id(1), 7);
  EXPECT_FALSE(a->session->published(7));
  ASSERT_TRUE(a->session->published(8));
  EXPECT_EQ(*a->session->published(8), audio(8, a->id()));
}

TEST(SessionPublish, UnitsSkipTheHubsOfTheirPathAndKeepToTheSmallestLink) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  // The limit of 65,536 counts the 24-byte header: 65,512 + 24 just fits, 65,513 + 24 = 65,537
  // does not. The size is checked even without a link, so the larger payload gives an error and
  // not a count of 0.
  const std::vector<std::uint8_t> payload(65'512, 1);
  EXPECT_EQ(a->session->send(Medium::Audio, {}, payload), 0u) << "no links";
  EXPECT_EQ(a->session->send(Medium::Audio, {}, Bytes(65'513)),
            std::unexpected(MeshError::too_big(65'537, 65'536)));

  auto near = mesh.raw(*a);
  mesh.network->set_max_datagram(kQuicDatagram);
  auto far = mesh.raw(*a);
  auto through_near = audio(5, near->id());
  through_near.path.push_back(a->id());
  a->session->publish(through_near);
  const auto told = far->controls();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(kind_of(told[1]), 3);
  EXPECT_EQ(near->controls().size(), 1u) << "only the map";

  const UnitHeader header{77, 1.5, 3, 5, 1, 2, 0};
  const Bytes body(kQuicDatagram - kHeaderBytes, 9);
  EXPECT_EQ(a->session->send(Medium::Audio, header, body), 1u) << "never back to the hub it came through";
  std::array<std::uint8_t, 2048> buffer{};
  // The outer result says whether the link still works, the inner one whether a datagram waits.
  // Dereferencing the outer and finding the inner empty means that the link is up and nothing was
  // sent on it.
  EXPECT_FALSE(*near->link->try_recv_datagram(buffer));
  const auto got = far->link->try_recv_datagram(buffer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->second, kQuicDatagram);
  EXPECT_EQ(UnitHeader::read(buffer), header);

  EXPECT_EQ(a->session->send(Medium::Audio, header, Bytes(body.size() + 1)),
            std::unexpected(MeshError::too_big(kQuicDatagram + 1, kQuicDatagram)));
  const auto only_far = [&](const PeerId& peer) { return peer == far->id(); };
  // Stream 6 is not published here, so no path rules a link out and the predicate alone decides.
  // It picks `far` for a count of 1; a predicate that turns every peer down gives 0, which is not
  // an error.
  EXPECT_EQ(a->session->send_to(Medium::Audio, UnitHeader{0, 0, 1, 6, 1, 1, 0}, body, only_far), 1u);
  EXPECT_EQ(a->session->send_to(Medium::Audio, UnitHeader{0, 0, 1, 6, 1, 1, 0}, body,
                                [](const PeerId&) { return false; }),
            0u);

  a->session->unpublish(5);
  // The withdrawal ends in the stream id, high byte first, so 5 is written 0, 5. `near` was never
  // told of the stream and so is not told of its end either.
  EXPECT_EQ(far->controls(), (std::vector<Bytes>{{1, 4, 0, 5}}));
  EXPECT_TRUE(near->controls().empty());
}

// An OSC message as the outbox takes it: the address, its zero bytes, then
// `extra` bytes of arguments.
Bytes osc(std::string_view address, std::size_t extra = 0) {
  // The address gets one to four zero bytes, up to a multiple of four: "/a" takes 4 bytes, while
  // "/pad/hit", already 8 long, takes 12 because at least one zero has to follow it.
  Bytes message((address.size() / 4 + 1) * 4 + extra, 0);
  std::ranges::copy(address, message.begin());
  return message;
}

TEST(SessionPublish, SignalsGoToTheirPeerOnlyInUnitsOfItsLargestDatagram) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto one = mesh.raw(*a);
  mesh.network->set_max_datagram(kQuicDatagram);
  auto two = mesh.raw(*a);
  signals::Outbox outbox(9);
  // Each message is 4 + 556 = 560 bytes long and its entry 575. Two entries make 1,150 bytes, so
  // they cannot share a unit of 1,100 and the outbox has to split them.
  ASSERT_TRUE(outbox.state(osc("/a", 556), 1.0));
  ASSERT_TRUE(outbox.state(osc("/b", 556), 1.0));
  EXPECT_EQ(a->session->send_signals(HubKey::generate().id(), outbox), 0u);
  EXPECT_EQ(outbox.counters().units, 0u) << "nothing is flushed without a link";
  EXPECT_EQ(a->session->send_signals(two->id(), outbox), 2u)
      << "two entries of 575 bytes and the unit's head pass 1100 bytes";
  std::array<std::uint8_t, 2048> buffer{};
  EXPECT_FALSE(*one->link->try_recv_datagram(buffer));
  signals::Inbox inbox;
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    const auto datagram = two->link->try_recv_datagram(buffer);
    ASSERT_TRUE(datagram && *datagram);
    EXPECT_EQ((*datagram)->first, Medium::Signals);
    const auto header = UnitHeader::read(std::span(buffer.data(), (*datagram)->second));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->stream, 9);
    inbox.receive(0, *header, std::span(buffer.data() + kHeaderBytes, (*datagram)->second - kHeaderBytes),
                  [&](const signals::Signal& signal) { got.emplace_back(signal.address); });
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/a", "/b"}));
}

TEST(SessionPublish, WantsAreToldOnChangeAndToEachNewLink) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto early = mesh.raw(*a);
  (void)early->controls();
  const std::vector<std::string> rules{"/zelmor/mesh/", "/x/*"};
  a->session->set_wants(rules);
  a->session->set_wants(rules);
  EXPECT_EQ(early->controls(), std::vector<Bytes>{signals::wants(rules)})
      << "the same list twice is sent once";
  auto late = mesh.raw(*a);
  const auto told = late->controls();
  // A new link is told other things as well, so the test searches for the wants and does not
  // compare the whole list. The empty list set below is sent as a message of its own, which is how
  // peers learn that the wants were cleared.
  EXPECT_NE(std::ranges::find(told, signals::wants(rules)), told.end());
  a->session->set_wants({});
  EXPECT_EQ(early->controls(), (std::vector<Bytes>{{1, 9, 1, 0}}));
  EXPECT_EQ(late->controls(), (std::vector<Bytes>{{1, 9, 1, 0}}));
}

// Hub A shares states and events with hub B over a link that loses,
// repeats and reorders datagrams: each event arrives at most once, and the
// states settle on A's newest once the refresh has gone round.
TEST(SessionPublish, SignalsBetweenTwoHubsThroughLoss) {
  Mesh mesh;
  // The reorder delay of 7 ms is longer than the 5 ms turn used below, so a delayed datagram can
  // land behind one sent a turn later.
  mesh.network->set_faults({.loss = 0.05, .duplicate = 0.02, .reorder = 0.05, .reorder_ns = 7 * kMs});
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  Mesh::admit(*a, *b);
  auto link = a->endpoint->connect(b->id());
  ASSERT_TRUE(link);
  a->session->added(std::move(*link), false);
  const std::vector<std::string> rules{"/zelmor/mesh/"};
  b->session->set_wants(rules);
  ASSERT_TRUE(Mesh::settle([&] { return a->session->wants(b->id()) && *a->session->wants(b->id()) == rules; },
                           {a.get(), b.get()}));

  signals::Outbox outbox(1);
  signals::Inbox inbox;
  std::map<std::string, Bytes> newest;
  std::map<std::string, Bytes> heard;
  std::map<std::uint32_t, int> events;
  const signals::SignalSink sink = [&](const signals::Signal& signal) {
    if (signal.kind == signals::kEvent) {
      ++events[signal.sequence];
    } else {
      heard[std::string(signal.address)].assign(signal.message.begin(), signal.message.end());
    }
  };
  std::uint32_t sent_events = 0;
  // Only the first 400 turns change anything: eight faders take turns, and every eighth turn adds
  // an event, 50 in all. The last 200 turns, one second of stepped time, just flush, which gives
  // the refresh time to replace states whose last unit was lost. A fader holds the low byte of its
  // turn, so turn 399 leaves 143 in fader 7.
  for (int turn = 0; turn < 600; ++turn) {
    if (turn < 400) {
      Bytes fader = osc("/fader/" + std::to_string(turn % 8), 4);
      fader.back() = static_cast<std::uint8_t>(turn);
      ASSERT_TRUE(outbox.state(fader, turn));
      newest["/fader/" + std::to_string(turn % 8)] = fader;
      if (turn % 8 == 0) {
        ASSERT_TRUE(outbox.event(osc("/pad/hit", 4), false, turn));
        ++sent_events;
      }
    }
    (void)a->session->send_signals(b->id(), outbox);
    mesh.clock->step(5 * kMs);
    mesh.network->step(5 * kMs);
    b->poll();
    for (const Got& got : b->units) {
      ASSERT_EQ(got.medium, static_cast<std::uint8_t>(Medium::Signals));
      inbox.receive(mesh.clock->now().nanos, got.header, got.payload, sink);
    }
    b->units.clear();
  }
  EXPECT_GT(outbox.level(), 0) << "the budget held the states back";
  EXPECT_GT(inbox.counters().repeated, 0u);
  EXPECT_EQ(heard, newest);
  std::size_t once = 0;
  for (const auto& [sequence, count] : events) {
    EXPECT_EQ(count, 1) << sequence;
    once += count == 1;
  }
  EXPECT_GE(once, sent_events - 1) << "an event is lost only with all three of its units";
}

}  // namespace
}  // namespace zelmor_mesh::session::test_support
