// Kept peers redialled with back-off and followed once linked; joins asked
// while dialling; admission that never waits.
#include "zelmor-mesh/session.hpp"

#include "zelmor-mesh/tests/session_fixture.hpp"

namespace zelmor_mesh::session::test_support {
namespace {

// Dials that answer through the channel at once, each recorded with the
// clock's time, failing as the test says.
struct FakeDials {
  explicit FakeDials(std::shared_ptr<StepClock> clock) : clock(std::move(clock)) {}
  std::shared_ptr<StepClock> clock;
  std::optional<MeshError> error;
  bool start = true;
  bool answer = true;
  std::vector<std::uint64_t> at;
  std::vector<std::pair<std::shared_ptr<DialChannel>, std::uint64_t>> held;

  Dialer dialer() {
    return [this](std::shared_ptr<MeshEndpoint>, std::shared_ptr<DialChannel> channel, const PeerId& peer,
                  std::uint64_t token) {
      if (!start) return false;
      at.push_back(clock->now().nanos);
      if (answer) {
        channel->send({peer, token, std::unexpected(error.value_or(MeshError::unreachable(peer.segment())))});
      } else {
        held.push_back({channel, token});
      }
      return true;
    };
  }
};

TEST(SessionKept, BackOffDoublesToThirtySecondsAndRefusalsGiveUp) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  FakeDials dials{mesh.clock};
  a->session->set_dialer(dials.dialer());
  const PeerId far = HubKey::generate().id();
  a->session->keep(far, false);
  ASSERT_EQ(kept_of(*a->session).size(), 1u);
  EXPECT_EQ(kept_of(*a->session)[0].state.state, Keeping::State::Dialling);

  constexpr std::uint64_t kStep = 10 * kMs;
  while (dials.at.size() < 9) {
    a->poll();
    mesh.clock->step(kStep);
  }
  std::vector<std::uint64_t> spacing;
  for (std::size_t i = 1; i < dials.at.size(); ++i)
    spacing.push_back((dials.at[i] - dials.at[i - 1] - kStep) / kMs);
  EXPECT_EQ(spacing, (std::vector<std::uint64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}))
      << "each failure is read one poll after its dial";
  a->poll();
  const Kept row = kept_of(*a->session)[0];
  EXPECT_EQ(row.state.state, Keeping::State::Failing);
  EXPECT_EQ(row.state.failures, 9u);
  EXPECT_EQ(row.state.error, MeshError::unreachable(far.segment()));
  // While the next dial is out, the row still says why the last one failed.
  dials.answer = false;
  while (dials.held.empty()) {
    mesh.clock->step(kStep);
    a->poll();
  }
  EXPECT_EQ(kept_of(*a->session)[0].state, row.state);

  dials.answer = true;
  dials.error = MeshError::unadmitted(far.segment());
  a->session->keep(far, true);
  for (int i = 0; i < 400; ++i) {
    a->poll();
    mesh.clock->step(100 * kMs);
  }
  EXPECT_EQ(dials.at.size(), 11u) << "given up after one refusal";
  EXPECT_EQ(kept_of(*a->session),
            (std::vector<Kept>{
                {{Keeping::State::GaveUp, 0, MeshError::unadmitted(far.segment())}, far, true, false}}));

  // A dial that cannot start is tried again after the same back-off.
  dials.start = false;
  const PeerId other = HubKey::generate().id();
  a->session->keep(other, true);
  EXPECT_FALSE(kept_of(*a->session)[far < other ? 0 : 1].follow) << "one kept peer follows";
  a->poll();
  EXPECT_EQ(kept_of(*a->session)[far < other ? 1 : 0].state.state, Keeping::State::Dialling);
  EXPECT_FALSE(a->session->forget(other));
}

TEST(SessionKept, KeepsARealPeerLinkedAndDropsStaleResults) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  Mesh::admit(*a, *b);
  a->session->keep(b->id(), false);
  ASSERT_TRUE(Mesh::settle([&] { return a->session->linked(b->id()) && b->session->linked(a->id()); },
                           {a.get(), b.get()}));
  EXPECT_EQ(kept_of(*a->session)[0].state.state, Keeping::State::Linked);

  // The peer drops the link: dialled again.
  b->session->disconnect(a->id());
  ASSERT_TRUE(Mesh::settle([&] { return a->session->linked(b->id()) && b->session->linked(a->id()); },
                           {a.get(), b.get()}));

  // A result of a dial started before `keep` was asked again is dropped,
  // link and all.
  FakeDials dials{mesh.clock};
  dials.answer = false;
  a->session->set_dialer(dials.dialer());
  auto c = mesh.hub("Hub C");
  Mesh::admit(*a, *c);
  a->session->keep(c->id(), false);
  a->poll();
  ASSERT_EQ(dials.held.size(), 1u);
  a->session->keep(c->id(), false);
  auto link = a->endpoint->connect(c->id());
  ASSERT_TRUE(link);
  dials.held[0].first->send({c->id(), dials.held[0].second, std::move(*link)});
  a->poll();
  EXPECT_FALSE(a->session->linked(c->id()));
  c->poll();
  EXPECT_FALSE(c->session->linked(a->id())) << "the stale link was closed";

  EXPECT_TRUE(a->session->disconnect(b->id()));
  EXPECT_EQ(kept_of(*a->session).size(), 1u) << "disconnect ends keeping";

  // The last kept peer let go while its dial is out: nothing is kept any
  // more, yet the result is still taken and its link closed, so that the
  // peer is not left holding a link nobody on this side knows of.
  ASSERT_EQ(dials.held.size(), 2u);
  EXPECT_FALSE(a->session->disconnect(c->id()));
  ASSERT_TRUE(kept_of(*a->session).empty());
  auto late = a->endpoint->connect(c->id());
  ASSERT_TRUE(late);
  dials.held[1].first->send({c->id(), dials.held[1].second, std::move(*late)});
  a->poll();
  c->poll();
  EXPECT_EQ(c->session->link_count(), 0u) << "the late link was closed";
}

TEST(SessionJoin, AskJoinWithALinkWhileDiallingAndWithoutAThread) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  ASSERT_TRUE(a->endpoint->admit(*b->endpoint->invite("jam")));

  // Through a real dial thread: the join ends in a followed, linked peer.
  a->session->ask_join(b->id());
  a->session->ask_join(b->id());
  std::vector<JoinOutcome> outcomes;
  ASSERT_TRUE(Mesh::settle(
      [&] {
        for (auto& outcome : a->session->take_joins()) outcomes.push_back(std::move(outcome));
        return !outcomes.empty();
      },
      {a.get(), b.get()}));
  ASSERT_EQ(outcomes.size(), 1u) << "a second ask while dialling starts nothing";
  EXPECT_TRUE(outcomes[0].second);
  EXPECT_TRUE(a->session->linked(b->id()));
  EXPECT_EQ(a->session->followed_hub(), b->id());
  const auto rows = peers_of(*a->session);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Peer{"Hub B", std::nullopt, b->id(), true, 3}));

  // No thread to dial on: the outcome says so at once.
  FakeDials dials{mesh.clock};
  dials.start = false;
  a->session->set_dialer(dials.dialer());
  const PeerId far = HubKey::generate().id();
  a->session->ask_join(far);
  const auto failed = a->session->take_joins();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].second.error().message(), "peer " + far.segment() + " is unreachable: no thread to dial it on");
  EXPECT_EQ(failed[0].second.error().kind(), MeshError::Kind::Unreachable);

  // A failed dial ends the join with its error.
  dials.start = true;
  a->session->ask_join(far);
  a->poll();
  const auto unreachable = a->session->take_joins();
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_EQ(unreachable[0].second.error(), MeshError::unreachable(far.segment()));
  EXPECT_EQ(a->session->followed_hub(), b->id());
}

TEST(SessionKept, AKeptPeerToFollowIsFollowedOnceLinked) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  Mesh::admit(*a, *b);
  a->session->keep(b->id(), true);
  ASSERT_TRUE(Mesh::settle([&] { return a->session->linked(b->id()); }, {a.get(), b.get()}));
  EXPECT_EQ(a->session->followed_hub(), b->id());
  EXPECT_EQ(kept_of(*a->session),
            (std::vector<Kept>{{{Keeping::State::Linked, 0, std::nullopt}, b->id(), true, false}}));
  ASSERT_TRUE(Mesh::settle([&] { return a->session->placed_map().has_value(); }, {a.get(), b.get()}))
      << "the map the followed hub sent on the new link is played";

  a->session->part(b->id(), 0);
  mesh.clock->step(kPartingNs);
  a->poll();
  EXPECT_FALSE(a->session->linked(b->id()));
  EXPECT_FALSE(a->session->followed_hub());
  EXPECT_TRUE(kept_of(*a->session).empty()) << "parting ends keeping";

  // Linked from the other side while no dial could start: the upkeep
  // follows it all the same.
  FakeDials dials{mesh.clock};
  dials.start = false;
  a->session->set_dialer(dials.dialer());
  a->session->keep(b->id(), true);
  a->poll();
  b->poll();
  EXPECT_FALSE(b->session->linked(a->id())) << "told of the part";
  auto link = b->endpoint->connect(a->id());
  ASSERT_TRUE(link);
  b->session->added(std::move(*link), false);
  a->poll();
  EXPECT_EQ(a->session->followed_hub(), b->id());
}

TEST(SessionKept, TryAdmissionNeverWaits) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  const PeerId peer = HubKey::generate().id();
  EXPECT_EQ(try_admission(*a->endpoint, peer), 0);
  a->endpoint->admit_peer(peer);
  EXPECT_EQ(try_admission(*a->endpoint, peer), 1);
  {
    const std::lock_guard held(a->endpoint->admission()->lock);
    a->endpoint->admission()->admission.barred.insert(peer);
  }
  EXPECT_EQ(try_admission(*a->endpoint, peer), 0) << "barred";
  const std::lock_guard held(a->endpoint->admission()->lock);
  int answer = -1;
  std::thread([&] { answer = try_admission(*a->endpoint, peer); }).join();
  EXPECT_EQ(answer, 2);
}

}  // namespace
}  // namespace zelmor_mesh::session::test_support
