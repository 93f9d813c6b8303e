// A session's links: told in order, crossed dials, a lost followed hub.
#include "zelmor-mesh/session.hpp"

#include "zelmor-mesh/tests/session_fixture.hpp"

namespace zelmor_mesh::session::test_support {
namespace {

// Each call to controls() on the raw peer hands back just what has arrived since the call before,
// so every check here sees the effect of the steps directly above it. The stream published before
// the link exists has to reach the newcomer too, after the map.
TEST(SessionLinks, ANewLinkIsToldInOrderAndAPartedPeerAgain) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  const HubKey elsewhere = HubKey::generate();  // a hub a stream came through
  a->session->publish(audio(1, a->id()));

  auto first = mesh.raw(*a);
  const PeerId peer = first->id();
  std::vector<std::uint8_t> kinds;
  for (const Bytes& m : first->controls()) kinds.push_back(kind_of(m));
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{1, 3}));

  // audio() starts the route with the hub it is given, so the two routes are [elsewhere, A] and
  // [peer, A]. Both end at A, as a stream passed on by A must; only the second contains the peer,
  // so only stream 2 goes out to it.
  auto relayed = audio(2, elsewhere.id());
  relayed.path.push_back(a->id());
  auto through_peer = audio(3, peer);
  through_peer.path.push_back(a->id());
  a->session->publish(relayed);
  a->session->publish(through_peer);
  const auto published = first->controls();
  ASSERT_EQ(published.size(), 1u) << "a stream is never described to a hub it came through";
  EXPECT_EQ(read_control(published[0]), Control{relayed.signed_with(a->key)});

  a->session->part(peer, 1);
  EXPECT_EQ(first->controls(), (std::vector<Bytes>{{1, 8, 1, 1}}));

  // The same hub links again while parting: told the part again, last.
  mesh.clock->step(400 * kMs);
  auto second = mesh.raw(*a, first->key);
  kinds.clear();
  for (const Bytes& m : second->controls()) kinds.push_back(kind_of(m));
  // The replacement link gets everything afresh: the map, streams 1 and 2, then the part. Stream 3
  // is still held back, because the peer linking again has the same key and so the same id.
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{1, 3, 3, 8}));
  EXPECT_TRUE(first->closed()) << "the newer link replaced the older";
  EXPECT_EQ(a->session->link_count(), 1u);

  // Time counts from the part, not from the second link: 400 + 599 = 999 ms keeps the peer linked,
  // and one more millisecond ends it. Were the wait restarted by the new link, the peer would stay
  // until 1400 ms.
  mesh.clock->step(599 * kMs);
  a->poll();
  EXPECT_TRUE(a->session->linked(peer)) << "999 ms after the part";
  mesh.clock->step(1 * kMs);
  a->poll();
  EXPECT_FALSE(a->session->linked(peer));
  EXPECT_TRUE(second->closed());
}

// A link that says when it is closed.
class Watched final : public Link {
 public:
  // The session takes ownership of the link, so the test can't look at it afterwards. The shared
  // flag outlives it and tells whether the session has destroyed it.
  Watched(std::unique_ptr<Link> inner, std::shared_ptr<bool> open)
      : inner_(std::move(inner)), open_(std::move(open)) {
    *open_ = true;
  }
  ~Watched() override { *open_ = false; }
  PeerId peer() const override { return inner_->peer(); }
  std::string name() const override { return inner_->name(); }
  Path path() const override { return inner_->path(); }
  std::size_t max_datagram() const override { return inner_->max_datagram(); }
  std::expected<void, MeshError> send_datagram(Medium medium, std::span<const std::uint8_t> bytes) override {
    return inner_->send_datagram(medium, bytes);
  }
  std::expected<std::optional<std::pair<Medium, std::size_t>>, MeshError> try_recv_datagram(
      std::span<std::uint8_t> buffer) override {
    return inner_->try_recv_datagram(buffer);
  }
  std::expected<void, MeshError> send_control(std::span<const std::uint8_t> bytes) override {
    return inner_->send_control(bytes);
  }
  std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> try_recv_control() override {
    return inner_->try_recv_control();
  }

 private:
  std::unique_ptr<Link> inner_;
  std::shared_ptr<bool> open_;
};

// One link from `from` to `to`, both ends watched and taken in: the
// dialled end at once, the accepted end by the other session.
struct Dial {
  // Both flags start false and turn true when their end is wrapped, so open() needs both ends
  // taken in and neither destroyed since. Copies of a Dial share the flags and keep seeing
  // changes.
  std::shared_ptr<bool> dialling = std::make_shared<bool>(false);
  std::shared_ptr<bool> accepted = std::make_shared<bool>(false);
  bool open() const { return *dialling && *accepted; }
};

// With accept_now false the far end stays waiting in the other hub's endpoint until the test calls
// accept() itself. That gap is what lets two dials cross. The flag given to added() is false for
// the end that dialled and true for the end that accepted.
Dial dial_link(Hub& from, Hub& to, bool accept_now = true) {
  Dial dial;
  auto link = from.endpoint->connect(to.id());
  EXPECT_TRUE(link);
  from.session->added(std::make_unique<Watched>(std::move(*link), dial.dialling), false);
  if (accept_now) {
    auto incoming = to.endpoint->accept();
    EXPECT_TRUE(incoming);
    to.session->added(std::make_unique<Watched>(std::move(incoming), dial.accepted), true);
  }
  return dial;
}

TEST(SessionLinks, CrossedDialsKeepTheLowerKeysLinkAndLaterLinksReplace) {
  HubKey low_key = HubKey::generate();
  HubKey high_key = HubKey::generate();
  // Keys are random, so they are put in order before the hubs are built from them.
  if (high_key.id() < low_key.id()) std::swap(low_key, high_key);
  Mesh mesh;
  auto low = mesh.hub("Low", low_key);
  auto high = mesh.hub("High", high_key);
  Mesh::admit(*low, *high);

  // Each takes its own dial in first, then the other's, within 2 s.
  for (const bool low_first : {true, false}) {
    SCOPED_TRACE(low_first ? "the lower key's dial first" : "the higher key's dial first");
    // The link left from the round before must be older than 2 s, or this round's first dial could
    // be judged as crossing it instead of replacing it.
    mesh.clock->step(5'000 * kMs);
    Hub& first = low_first ? *low : *high;
    Hub& second = low_first ? *high : *low;
    Dial one = dial_link(first, second, false);
    Dial two = dial_link(second, first, false);
    // One millisecond inside the 2 s window, so each side still has to choose between its own dial
    // and the one it now accepts.
    mesh.clock->step(1'999 * kMs);
    auto at_second = second.endpoint->accept();
    second.session->added(std::make_unique<Watched>(std::move(at_second), one.accepted), true);
    auto at_first = first.endpoint->accept();
    first.session->added(std::make_unique<Watched>(std::move(at_first), two.accepted), true);
    // Whichever side dialled first, the surviving link must be the one the lower key dialled. Both
    // hubs have to pick the same one: if each kept a different link, both would end up closed.
    const Dial& by_low = low_first ? one : two;
    const Dial& by_high = low_first ? two : one;
    EXPECT_TRUE(by_low.open());
    EXPECT_FALSE(*by_high.dialling || *by_high.accepted);
    EXPECT_EQ(low->session->link_count(), 1u);
    EXPECT_EQ(high->session->link_count(), 1u);
  }

  // A later link in the same direction, or from the other side 2 s after
  // the first, always replaces the old.
  Dial now = dial_link(*low, *high);
  // 1 s is well inside the window, yet the new link wins, because it comes from the same side as
  // the old one and so is no crossed dial.
  mesh.clock->step(1'000 * kMs);
  Dial same = dial_link(*low, *high);
  EXPECT_TRUE(same.open());
  EXPECT_FALSE(*now.dialling || *now.accepted);
  // Exactly 2 s is already outside the window: 1999 ms above counted as crossed, 2000 ms replaces.
  // The new link wins here although the higher key dialled it.
  mesh.clock->step(2'000 * kMs);
  Dial later = dial_link(*high, *low);
  EXPECT_TRUE(later.open());
  EXPECT_FALSE(*same.dialling || *same.accepted);
  EXPECT_EQ(low->session->link_count(), 1u);
}

TEST(SessionLinks, LosingTheFollowedHubKeepsItsTimeline) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  Mesh::admit(*a, *b);
  auto link = a->endpoint->connect(b->id());
  ASSERT_TRUE(link);
  a->session->added(std::move(*link), false);
  ASSERT_TRUE(Mesh::settle([&] { return a->session->heard_map(b->id()) != nullptr; }, {a.get(), b.get()}));

  // B is linked already, so the join needs no dial: the hub is followed and the outcome is ready
  // before the next poll.
  a->session->ask_join(b->id());
  EXPECT_EQ(a->session->followed_hub(), b->id());
  const auto joins = a->session->take_joins();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].first, b->id());
  EXPECT_TRUE(joins[0].second);
  a->poll();

  Timeline faster = b->session->timeline();
  faster.segments[0].bpm = 133;
  faster.revision = 9;
  b->session->set_timeline(faster);
  ASSERT_TRUE(
      Mesh::settle([&] { return a->session->timeline().segments.back().bpm == 133; }, {a.get(), b.get()}));
  const Timeline followed = a->session->timeline();

  // True tells that there was a link to drop, so the second call returns false. A learns of the
  // loss only in its own poll.
  EXPECT_TRUE(b->session->disconnect(a->id()));
  EXPECT_FALSE(b->session->disconnect(a->id()));
  a->poll();
  EXPECT_FALSE(a->session->linked(b->id()));
  EXPECT_FALSE(a->session->followed_hub());
  EXPECT_EQ(a->session->timeline(), followed) << "the beat carries on";
  // B made the band A entered through it: a member whose link was found
  // dead is kept, and dialled, as every member keeps the others.
  a->poll();
  const auto kept = kept_of(*a->session);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].key, b->id());
  // The row asks for a link but not for following, so B coming back would not by this row alone
  // make A follow it again.
  EXPECT_FALSE(kept[0].follow);
  EXPECT_TRUE(lost_of(*a->session).empty());
}

}  // namespace
}  // namespace zelmor_mesh::session::test_support
