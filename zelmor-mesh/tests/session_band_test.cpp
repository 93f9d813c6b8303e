// Bands of hubs joined through each other: forming, full, and work that
// finds the admission locked.
#include "zelmor-mesh/session.hpp"

#include "zelmor-mesh/tests/session_fixture.hpp"

namespace zelmor_mesh::session::test_support {
namespace {

// The joiner takes a ticket of `through` to the session and joins by it.
void join(Hub& joiner, Hub& through, const std::string& session) {
  const auto ticket = through.endpoint->invite(session);
  ASSERT_TRUE(ticket);
  ASSERT_TRUE(joiner.endpoint->admit(*ticket));
  joiner.session->ask_join(through.id());
}

// Every hub in one band of them all, each linked to every other.
bool one_band(std::span<const std::unique_ptr<Hub>> hubs) {
  for (const auto& hub : hubs) {
    const auto band = band_of(*hub->session);
    if (!band || band->members.size() != hubs.size() || band->seat == band::kNoSeat) return false;
    for (const auto& other : hubs) {
      if (other != hub && !hub->session->linked(other->id())) return false;
    }
  }
  return true;
}

bool settle_all(const std::function<bool()>& condition, std::span<const std::unique_ptr<Hub>> hubs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& hub : hubs) hub->poll();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::vector<PeerId> sorted_ids(std::vector<PeerId> ids) {
  std::ranges::sort(ids);
  return ids;
}

TEST(SessionBand, FourHubsJoinedThroughEachOtherFormOneBandAndOneLeaves) {
  Mesh mesh;
  // Datagrams are lost and late; the band lives on the control channel.
  mesh.network->set_faults({.loss = 0.2, .delay_ns = 30 * kMs, .jitter_ns = 10 * kMs});
  std::vector<std::unique_ptr<Hub>> hubs;
  for (const char* name : {"Hub A", "Hub B", "Hub C", "Hub D"}) hubs.push_back(mesh.hub(name));
  Hub &a = *hubs[0], &b = *hubs[1], &c = *hubs[2], &d = *hubs[3];
  const std::string name = band::band_name(a.id(), "jam");

  // B joins A, C joins B, D joins C; each takes the next seat.
  for (std::size_t i = 1; i < hubs.size(); ++i) {
    join(*hubs[i], *hubs[i - 1], i == 1 ? "jam" : name);
    const std::span<const std::unique_ptr<Hub>> so_far(hubs.data(), i + 1);
    ASSERT_TRUE(settle_all([&] { return one_band(so_far); }, so_far)) << "band of " << i + 1;
  }
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    const auto band = band_of(*hubs[i]->session);
    EXPECT_EQ(band->name, name);
    EXPECT_EQ(band->seat, static_cast<std::int32_t>(i));
    EXPECT_EQ(band->maker, a.id());
    std::vector<PeerId> order;
    for (const band::Member& m : band->members) order.push_back(m.key);
    EXPECT_EQ(order, (std::vector<PeerId>{a.id(), b.id(), c.id(), d.id()})) << "by seat";
  }
  EXPECT_TRUE(band::joined_here(d.id(), name));
  EXPECT_FALSE(band::joined_here(a.id(), name));

  // Every member is admitted through the band's session: ending it at A
  // lets all three go, while B keeps A, whom the user admitted by ticket.
  {
    const auto shared = a.endpoint->admission();
    const std::lock_guard held(shared->lock);
    auto copy = shared->admission;
    EXPECT_EQ(copy.end("jam"), (std::vector<PeerId>{sorted_ids({b.id(), c.id(), d.id()})}));
  }
  {
    const auto shared = b.endpoint->admission();
    const std::lock_guard held(shared->lock);
    auto copy = shared->admission;
    EXPECT_EQ(copy.end(name), sorted_ids({c.id(), d.id()}));
    EXPECT_EQ(copy.peers.at(a.id()), std::nullopt);
  }

  // D leaves: every member is told, and lets D go.
  EXPECT_EQ(d.session->leave(), sorted_ids({a.id(), b.id(), c.id()}));
  EXPECT_FALSE(band_of(*d.session));
  EXPECT_TRUE(d.session->leave().empty()) << "in no band";
  const auto gone = [&] {
    for (Hub* hub : {&a, &b, &c}) {
      const auto band = band_of(*hub->session);
      if (hub->session->linked(d.id()) || band->members.size() != 3) return false;
    }
    return true;
  };
  ASSERT_TRUE(Mesh::settle(gone, {&a, &b, &c, &d}));
  mesh.clock->step(1000 * kMs);
  ASSERT_TRUE(Mesh::settle([&] { return d.session->link_count() == 0; }, {&a, &b, &c, &d}));
  for (Hub* hub : {&a, &b, &c}) {
    EXPECT_FALSE(band_of(*hub->session)->refusal);
    EXPECT_TRUE(std::ranges::none_of(kept_of(*hub->session), [&](const Kept& k) { return k.key == d.id(); }));
  }
}

// A hub in one band that joins another says goodbye to the first, so that
// its members no longer count it; the hub it joins through stays linked.
TEST(SessionBand, JoiningAnotherBandLeavesTheFirst) {
  Mesh mesh;
  std::vector<std::unique_ptr<Hub>> hubs;
  for (const char* name : {"Hub A", "Hub B", "Hub C", "Hub D"}) hubs.push_back(mesh.hub(name));
  Hub &a = *hubs[0], &b = *hubs[1], &c = *hubs[2], &d = *hubs[3];
  join(b, a, "jam");
  join(c, a, "jam");
  const std::span<const std::unique_ptr<Hub>> first(hubs.data(), 3);
  ASSERT_TRUE(settle_all([&] { return one_band(first); }, first));

  join(b, d, "gig");
  const auto apart = [&] {
    const auto ab = band_of(*a.session), cb = band_of(*c.session), bb = band_of(*b.session),
               db = band_of(*d.session);
    return ab->members.size() == 2 && cb->members.size() == 2 && bb &&
           bb->name == band::band_name(d.id(), "gig") && bb->members.size() == 2 && db &&
           db->members.size() == 2;
  };
  ASSERT_TRUE(settle_all(apart, hubs)) << "A and C still count B, or B and D no band of two";
  mesh.clock->step(1000 * kMs);
  ASSERT_TRUE(settle_all([&] { return !a.session->linked(b.id()) && !c.session->linked(b.id()); }, hubs));
  EXPECT_TRUE(b.session->linked(d.id()));
  for (Hub* hub : {&a, &c}) {
    EXPECT_TRUE(std::ranges::none_of(band_of(*hub->session)->members,
                                     [&](const band::Member& m) { return m.key == b.id(); }));
    EXPECT_TRUE(std::ranges::none_of(kept_of(*hub->session), [&](const Kept& k) { return k.key == b.id(); }));
  }

  // The same band again changes nothing.
  join(b, d, "gig");
  ASSERT_TRUE(Mesh::settle(
      [&] { return band_of(*b.session)->members.size() == 2 && b.session->linked(d.id()); }, {&b, &d}));
}

// A member that left is told so again on a link opened after the one it
// said goodbye on closed unread, and stops counting the one who left.
TEST(SessionBand, APartMessageLostWithItsLinkIsSaidAgainOnTheNext) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  join(*b, *a, "jam");
  ASSERT_TRUE(Mesh::settle(
      [&] {
        return band_of(*b->session) && band_of(*b->session)->seat == 1 && band_of(*a->session) &&
               band_of(*a->session)->members.size() == 2;
      },
      {a.get(), b.get()}));

  EXPECT_EQ(b->session->leave(), (std::vector<PeerId>{a->id()}));
  // A drops its end before it reads the goodbye, then dials B again.
  EXPECT_TRUE(a->session->disconnect(b->id()));
  b->poll();
  ASSERT_EQ(b->session->link_count(), 0u);
  a->session->keep(b->id(), false);
  ASSERT_TRUE(
      Mesh::settle([&] { return band_of(*a->session)->members.size() == 1 && !a->session->linked(b->id()); },
                   {a.get(), b.get()}))
      << "A still counts B";
  EXPECT_EQ(b->session->link_count(), 0u);

  // Joining again within the parting ends it: B links and is counted.
  join(*b, *a, "jam");
  ASSERT_TRUE(Mesh::settle(
      [&] {
        return band_of(*a->session)->members.size() == 2 && a->session->linked(b->id()) &&
               band_of(*b->session) && b->session->linked(a->id());
      },
      {a.get(), b.get()}));
}

TEST(SessionBand, ANinthHubIsToldTheBandIsFull) {
  Mesh mesh;
  std::vector<std::unique_ptr<Hub>> hubs;
  for (int i = 0; i < 8; ++i) hubs.push_back(mesh.hub("Hub " + std::to_string(i)));
  Hub& a = *hubs[0];
  const std::string name = band::band_name(a.id(), "jam");
  for (std::size_t i = 1; i < hubs.size(); ++i) join(*hubs[i], a, "jam");
  ASSERT_TRUE(settle_all([&] { return one_band(hubs); }, hubs));

  // A raw stranger that proves the token hears the part message of a full
  // band, which stays as it was.
  Token token;
  {
    const auto shared = a.endpoint->admission();
    const std::lock_guard held(shared->lock);
    token = shared->admission.sessions.at("jam");
  }
  auto stranger = mesh.raw(a);
  (void)stranger->controls();
  stranger->send(band::roster(1, name, band::roster_proof(token, name, stranger->id(), a.id()), {}));
  a.poll();
  EXPECT_EQ(stranger->controls(), (std::vector<Bytes>{{1, 8, 1, 1}}));
  EXPECT_EQ(band_of(*a.session)->members.size(), 8u);

  // A ninth session records who refused it, and in what words.
  auto ninth = mesh.hub("Hub 8");
  join(*ninth, a, "jam");
  ASSERT_TRUE(Mesh::settle([&] { return band_of(*ninth->session) && band_of(*ninth->session)->refusal; },
                           {&a, ninth.get()}));
  const auto refusal = *band_of(*ninth->session)->refusal;
  EXPECT_EQ(refusal.first, a.id());
  EXPECT_EQ(refusal.second.words(), "the band is full: 8");
  mesh.clock->step(1000 * kMs);
  ASSERT_TRUE(Mesh::settle([&] { return !a.session->linked(ninth->id()); }, {&a, ninth.get()}));
  EXPECT_EQ(band_of(*a.session)->members.size(), 8u);
  EXPECT_FALSE(ninth->session->linked(a.id()));
}

TEST(SessionBand, WorkFindingTheAdmissionLockedWaitsForTheNextPoll) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  const auto ticket = a->endpoint->invite("jam");
  ASSERT_TRUE(b->endpoint->admit(*ticket));
  auto raw = mesh.raw(*a);
  (void)raw->controls();

  // A roster to the maker with its admission taken: held, then taken up.
  Token token;
  {
    const auto shared = a->endpoint->admission();
    const std::lock_guard held(shared->lock);
    token = shared->admission.sessions.at("jam");
  }
  const std::string name = band::band_name(a->id(), "jam");
  raw->send(band::roster(1, name, band::roster_proof(token, name, raw->id(), a->id()), {}));
  {
    const std::lock_guard held(a->endpoint->admission()->lock);
    a->poll();
  }
  EXPECT_FALSE(band_of(*a->session));
  a->poll();
  ASSERT_TRUE(band_of(*a->session));
  const auto answer = raw->controls();
  ASSERT_EQ(answer.size(), 1u);
  const auto roster = band::decode_roster(std::span(answer[0]).subspan(2));
  ASSERT_TRUE(roster);
  ASSERT_EQ(roster->members.size(), 1u) << "the sender was heard: it hears the members";
  EXPECT_EQ(roster->members[0].key, a->id());
  EXPECT_EQ(roster->proof, band::roster_proof(token, name, a->id(), raw->id()));

  // A roster proved for someone else changes nothing and is not answered.
  raw->send(band::roster(1, name, band::roster_proof(token, name, raw->id(), b->id()), {}));
  a->poll();
  EXPECT_TRUE(raw->controls().empty());

  // Entering the band with the admission taken: held, then entered.
  {
    const std::lock_guard held(b->endpoint->admission()->lock);
    EXPECT_FALSE(b->session->enter_band(a->id()));
  }
  EXPECT_FALSE(band_of(*b->session));
  b->poll();
  ASSERT_TRUE(band_of(*b->session));
  EXPECT_EQ(band_of(*b->session)->name, name);
  EXPECT_EQ(band_of(*b->session)->seat, band::kNoSeat);
  EXPECT_TRUE(b->session->enter_band(a->id())) << "already in that band";
}

}  // namespace
}  // namespace zelmor_mesh::session::test_support
