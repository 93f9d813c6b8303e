// Endpoints on 127.0.0.1 and 127.0.0.2 inside the test's own network
// namespace: invitations, admission, links and their verdicts, probing and
// the search for a hub that moved.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "zelmor-mesh-overlay/endpoint.hpp"
#include "zelmor-mesh-overlay/link.hpp"
#include "zelmor-mesh-overlay/tests/overlay_support.hpp"
#include "zelmor-mesh-overlay/ticket.hpp"

namespace {

using namespace zelmor_mesh_overlay;
using namespace zelmor_mesh_overlay::testing;
using namespace std::chrono_literals;
using zelmor_mesh::HubKey;
using zelmor_mesh::Medium;
using Endpoint = std::shared_ptr<OverlayEndpoint>;

// Two loopback addresses let two endpoints in one process stand for two machines.
const net::IpAddr kOne = net::IpAddr::v4(127, 0, 0, 1);
const net::IpAddr kTwo = net::IpAddr::v4(127, 0, 0, 2);

// A failed bind is recorded but does not stop the test here, so the caller gets a null pointer and
// not the value of an empty expected.
Endpoint bind(std::string name, net::IpAddr ip, std::uint16_t port = 0, HubKey key = HubKey::generate()) {
  auto endpoint = OverlayEndpoint::bind(key, std::move(name), ip, port);
  EXPECT_TRUE(endpoint) << endpoint.error().message();
  return endpoint ? *endpoint : nullptr;
}

// Polls as the mesh thread would, for at most three seconds.
std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> next_control(Link& link) {
  // Three outcomes stay apart: an error is returned at once, so is a frame, and an empty optional
  // means that time ran out. A frame of no bytes counts as a frame, since the optional then holds
  // an empty vector.
  for (int i = 0; i < 3000; ++i) {
    auto got = link.try_recv_control();
    if (!got || *got) return got;
    std::this_thread::sleep_for(1ms);
  }
  return std::optional<std::vector<std::uint8_t>>();
}

// The buffer starts at the link's largest datagram, 1200 bytes, and is cut to the size received.
// medium is written only when a datagram came, so after a timeout it keeps its old value.
std::optional<std::vector<std::uint8_t>> next_datagram(Link& link, Medium& medium) {
  std::vector<std::uint8_t> buffer(1200);
  for (int i = 0; i < 1000; ++i) {
    auto got = link.try_recv_datagram(buffer);
    EXPECT_TRUE(got);
    if (got && *got) {
      medium = (*got)->first;
      buffer.resize((*got)->second);
      return buffer;
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// A ticket's text with one part replaced.
std::string retold(const std::string& text, const std::function<void(ticket::Parsed&)>& change) {
  // Goes through parse and make, so the result is a well-formed ticket that differs only in what
  // change touched.
  auto parsed = ticket::parse(text);
  EXPECT_TRUE(parsed);
  change(*parsed);
  return ticket::make(*parsed);
}

TEST(OverlayLinks, AnInvitedHubLinksAndBothSidesCarryFramesAndDatagrams) {
  const auto a = bind("Hub A", kOne);
  const auto b = bind("Hub B", kTwo);
  EXPECT_NE(a->bound().port, 0);
  EXPECT_EQ(a->advertised(), a->bound());
  const std::string invitation = *a->invite("jam");
  EXPECT_TRUE(invitation.starts_with("zelmor-overlay:3:" + a->id().to_hex() + ":"));
  EXPECT_NE(invitation.find("@" + a->bound().to_string() + "/Hub A/jam"), std::string::npos);
  // Inviting to the same session again gives the same text, so a ticket already handed out is not
  // replaced by a new one.
  EXPECT_EQ(*a->invite("jam"), invitation);
  EXPECT_EQ(a->invite("").error(), MeshError::bad_ticket("a ticket names a session"));

  const auto admitted = b->admit(invitation);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(*admitted, (PeerInfo{"Hub A", a->id()}));
  // joins knows a hub by the ticket admitted for it; B holds none for itself, so the next line
  // finds nothing.
  EXPECT_EQ(b->joins(a->id())->first, "jam");
  EXPECT_FALSE(b->joins(b->id()));

  auto mine = b->connect(a->id());
  ASSERT_TRUE(mine) << mine.error().message();
  auto theirs = accepted(*a);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->peer(), b->id());
  EXPECT_EQ(theirs->name(), "Hub B");
  EXPECT_EQ((*mine)->peer(), a->id());
  EXPECT_EQ((*mine)->path(), zelmor_mesh::Path::Overlay);
  EXPECT_EQ((*mine)->max_datagram(), 1200u);
  // The answering hub now knows the dialler by its hello.
  EXPECT_EQ(a->discover(), (std::vector<PeerInfo>{{"Hub B", b->id()}}));
  EXPECT_FALSE(a->joins(b->id()));

  const std::vector<std::uint8_t> empty;
  // 1048576 bytes is exactly the limit for a control frame; together with the empty frame it
  // covers both ends of the range.
  const std::vector<std::uint8_t> largest(1'048'576, 0x5A);
  const std::vector<std::uint8_t> small = {1, 2, 3};
  ASSERT_TRUE((*mine)->send_control(small));
  ASSERT_TRUE((*mine)->send_control(empty));
  ASSERT_TRUE((*mine)->send_control(largest));
  // One byte over is refused at the sender. The three frames read next show that the refusal did
  // not harm the link, and that frames arrive in the order sent.
  EXPECT_EQ((*mine)->send_control(std::vector<std::uint8_t>(1'048'577)).error(),
            MeshError::too_big(1'048'577, 1'048'576));
  EXPECT_EQ(**next_control(*theirs), small);
  EXPECT_EQ(**next_control(*theirs), empty);
  EXPECT_EQ(**next_control(*theirs), largest);
  ASSERT_TRUE(theirs->send_control(small));
  EXPECT_EQ(**next_control(**mine), small);

  const std::vector<std::uint8_t> full(1200, 7);
  // 1200 bytes pass and 1201 do not: the limit itself is allowed.
  EXPECT_EQ((*mine)->send_datagram(Medium::Audio, std::vector<std::uint8_t>(1201)).error(),
            MeshError::too_big(1201, 1200));
  ASSERT_TRUE((*mine)->send_datagram(Medium::Audio, full));
  Medium medium = Medium::None;
  EXPECT_EQ(next_datagram(*theirs, medium), full);
  EXPECT_EQ(medium, Medium::Audio);
  ASSERT_TRUE(theirs->send_datagram(Medium::Timing, small));
  EXPECT_EQ(next_datagram(**mine, medium), small);
  EXPECT_EQ(medium, Medium::Timing);
  // A datagram read well after it came in carries the moment it came in,
  // on the host's monotonic clock.
  auto host_now = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };
  const std::uint64_t sent = host_now();
  ASSERT_TRUE(theirs->send_datagram(Medium::Timing, small));
  // Gives the datagram time to come in before read is taken. A link that noted the time at which
  // it was read would report a moment after read and fail the upper bound.
  std::this_thread::sleep_for(30ms);
  const std::uint64_t read = host_now();
  EXPECT_EQ(next_datagram(**mine, medium), small);
  ASSERT_TRUE((*mine)->arrived());
  EXPECT_GE(*(*mine)->arrived(), sent);
  EXPECT_LE(*(*mine)->arrived(), read);
  // A datagram longer than the reader's buffer is passed over.
  ASSERT_TRUE(theirs->send_datagram(Medium::Signals, small));
  ASSERT_TRUE(theirs->send_datagram(Medium::Signals, empty));
  // The next call asks only once, so both datagrams have to be there already.
  std::this_thread::sleep_for(20ms);
  std::vector<std::uint8_t> two(2);
  const auto got = (*mine)->try_recv_datagram(two);
  ASSERT_TRUE(got && *got);
  // One call skips the three bytes that do not fit into two and returns the empty datagram behind
  // them, hence size 0.
  EXPECT_EQ((*got)->second, 0u);

  // The far side goes: what it sent still arrives, then the link is closed.
  ASSERT_TRUE(theirs->send_control(small));
  // Dropping the only handle to the link ends it from A's side.
  theirs.reset();
  EXPECT_EQ(**next_control(**mine), small);
  EXPECT_EQ(next_control(**mine).error(), MeshError::closed());
  EXPECT_EQ((*mine)->send_control(small).error(), MeshError::closed());
  // Datagrams promise no delivery: sending one after the far side has gone still counts as
  // success, unlike the control frame above.
  EXPECT_TRUE((*mine)->send_datagram(Medium::Audio, small));
}

TEST(OverlayLinks, EveryRefusalReachesTheDiallerAsItsError) {
  const auto a = bind("Hub A", kOne);
  const auto b = bind("Hub B", kTwo);
  const std::string invitation = *a->invite("jam");
  // Admits the ticket anew on each call, so B dials with what that ticket says. A link that comes
  // about is also taken from A's queue, which keeps it from being handed to a later accepted call;
  // both ends are gone when the lambda returns.
  const auto dial = [&](const std::string& ticket) {
    EXPECT_TRUE(b->admit(ticket));
    auto link = b->connect(a->id());
    if (link) {
      EXPECT_TRUE(accepted(*a));
    }
    return link ? std::optional<MeshError>() : std::optional(link.error());
  };
  // One flipped bit in the token is enough. The two spoiled tickets come before the good one,
  // while A has not yet let B in, so nothing but the ticket can speak for it.
  EXPECT_EQ(dial(retold(invitation, [](ticket::Parsed& t) { t.token.bytes[0] ^= 1; })),
            MeshError::bad_token("jam"));
  EXPECT_EQ(dial(retold(invitation, [](ticket::Parsed& t) { t.session = "gig"; })),
            MeshError::wrong_session("gig"));
  EXPECT_EQ(dial(invitation), std::nullopt);
  // Let in through the session, the hub proves the token on every link.
  EXPECT_EQ(dial(invitation), std::nullopt);
  {
    // The shared state gets a name of its own and stands before the guard, so it outlives the lock
    // taken in it.
    const auto shared = a->admission();
    const std::lock_guard held(shared->lock);
    shared->admission.revoke(b->id());
  }
  // The ticket that worked twice no longer helps: being revoked weighs more than a valid token.
  EXPECT_EQ(dial(invitation), MeshError::unadmitted(b->id().segment()));
  {
    const auto shared = a->admission();
    const std::lock_guard held(shared->lock);
    // The bar left by revoke is lifted first, so that the refusal below comes from the ended
    // session and not from the bar.
    shared->admission.barred.clear();
    ASSERT_TRUE(shared->admission.end("jam"));
  }
  EXPECT_EQ(dial(invitation), MeshError::wrong_session("jam"));

  // By key alone: B admitted A with its ticket, and A knows B from B's
  // earlier links, with no session and no token.
  auto back = a->connect(b->id());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(accepted(*b));
}

TEST(OverlayLinks, AHubOfAnotherKeyAtTheAddressIsNotTheOneMeant) {
  const auto a = bind("Hub A", kOne);
  const auto b = bind("Hub B", kTwo);
  const auto c = bind("Hub C", kOne);
  // The ticket keeps A's key but leads to C, so B reaches a live hub that proves to be another
  // one.
  b->admit(retold(*a->invite("jam"), [&](ticket::Parsed& t) { t.addr = c->bound(); }));
  const auto link = b->connect(a->id());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), MeshError::unreachable("expected " + a->id().segment() + ", met " + c->id().segment()));
  EXPECT_EQ(link.error().message(),
            "peer expected " + a->id().segment() + ", met " + c->id().segment() + " is unreachable");
  // The broken-off dial leaves no trace of B at C.
  EXPECT_TRUE(c->discover().empty());

  // A key that B has no ticket for and has not met fails as unreachable too.
  const auto unknown = b->connect(HubKey::generate().id());
  EXPECT_EQ(unknown.error().kind(), MeshError::Kind::Unreachable);
  // The error carries the refused text itself.
  EXPECT_EQ(b->admit("zelmor-kelp:1:abc").error(), MeshError::bad_ticket("zelmor-kelp:1:abc"));
}

TEST(OverlayProbing, DiscoverProbesTheTailnetAndTheProbedHubKeepsNoEntry) {
  const auto a = bind("Hub A", kOne);
  const auto b = bind("Hub B", kTwo);
  // Counts how often the status is asked for; the second source below does not touch it.
  int asked = 0;
  a->with_tailnet(
      [&] {
        ++asked;
        return std::optional(status_of({"127.0.0.2", "127.0.0.3"}));
      },
      0);
  EXPECT_TRUE(a->discover().empty());
  EXPECT_EQ(asked, 0);  // no mesh port: no status asked for
  a->with_tailnet(
      [&] {
        return std::optional(status_of({"127.0.0.2", "127.0.0.3", "127.0.0.1"}));
      },
      b->bound().port);
  EXPECT_EQ(a->discover(), (std::vector<PeerInfo>{{"Hub B", b->id()}}));
  // Being probed does not make the asking hub known to B, unlike the dialling hub of a real link.
  EXPECT_TRUE(b->discover().empty());
  // Found by a probe, B comes with no session or token to join it by.
  EXPECT_FALSE(a->joins(b->id()));
}

TEST(OverlayProbing, AHubThatMovedIsFoundOnItsFirstFallbackPort) {
  HubKey key = HubKey::generate();
  Endpoint a;
  // The fallback ports follow from the key, so a port already in use cannot be swapped for
  // another. A new key is drawn until the first port of its list can be bound.
  while (!a) {
    key = HubKey::generate();
    auto bound = OverlayEndpoint::bind(key, "Hub A", kOne, fallback_ports(key.id())[0]);
    if (bound) a = *bound;
  }
  const auto b = bind("Hub B", kTwo);
  // The ticket names a port where nothing listens any more.
  net::SockAddr old_place;
  {
    // The system picks a free port, and the listener closes at the end of the block, so a dial to
    // old_place finds nobody.
    const auto listener = net::tcp_listen({kOne, 0});
    old_place = *net::local_of(listener->get());
  }
  const std::string old_ticket = retold(*a->invite("jam"), [&](ticket::Parsed& t) { t.addr = old_place; });
  ASSERT_TRUE(b->admit(old_ticket));
  // B has not found A anywhere else yet, so there is no better ticket to give.
  EXPECT_FALSE(b->readdressed(old_ticket));
  const auto refused = b->connect(a->id());
  ASSERT_FALSE(refused);  // no tailnet to search
  EXPECT_EQ(refused.error().kind(), MeshError::Kind::Unreachable);
  // The peer's segment, then the system's reason.
  EXPECT_TRUE(refused.error().text().starts_with(a->id().segment() + ": ")) << refused.error().message();
  EXPECT_TRUE(refused.error().message().starts_with("peer " + a->id().segment() + " is unreachable: "))
      << refused.error().message();

  b->with_tailnet([] { return std::optional(status_of({"127.0.0.3", "127.0.0.1"})); }, 0);
  auto link = b->connect(a->id());
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_TRUE(accepted(*a));
  const auto moved = b->readdressed(old_ticket);
  ASSERT_TRUE(moved);
  // The new ticket differs in its address and keeps the token, so it still opens the same session.
  EXPECT_EQ(ticket::parse(*moved)->addr, a->bound());
  EXPECT_EQ(ticket::parse(*moved)->token, ticket::parse(old_ticket)->token);
  // A ticket that already names the right address gives nothing, and neither does text that is no
  // ticket.
  EXPECT_FALSE(b->readdressed(*moved));
  EXPECT_FALSE(b->readdressed("not a ticket"));
}

TEST(OverlayEndpoints, BindingFailsOnATakenPortAndADroppedEndpointEndsItsThread) {
  // The endpoints of earlier tests are gone by now, their threads soon.
  for (int i = 0; i < 100 && threads_named("mesh-overlay-ac") != 0; ++i) std::this_thread::sleep_for(10ms);
  // The count covers the whole process, so it has to start at 0, or a thread ending late from
  // another test would upset the comparisons below.
  const int before = threads_named("mesh-overlay-ac");
  ASSERT_EQ(before, 0);
  auto a = bind("Hub A", kOne);
  // The thread may show up under its name only after bind has returned, so the count is polled for
  // up to a second.
  for (int i = 0; i < 100 && threads_named("mesh-overlay-ac") == before; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("mesh-overlay-ac"), before + 1);
  const auto taken = OverlayEndpoint::bind(HubKey::generate(), "Hub B", kOne, a->bound().port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), MeshError::io("Address already in use"));
  // The failed bind left no thread behind.
  EXPECT_EQ(threads_named("mesh-overlay-ac"), before + 1);
  // The test holds the endpoint through this one pointer. Its thread may take a moment to end,
  // hence the polling again.
  a.reset();
  for (int i = 0; i < 100 && threads_named("mesh-overlay-ac") != before; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("mesh-overlay-ac"), before);
}

TEST(OverlayEndpoints, TheTryFormsPutOffWorkWhileALockIsHeld) {
  const auto a = bind("Hub A", kOne);
  const auto b = bind("Hub B", kTwo);
  const std::string invitation = *a->invite("jam");
  {
    const auto shared = a->admission();
    // Held by the test itself until the block ends: a call that waited for the lock would hang
    // here, so returning at all is part of the check.
    const std::lock_guard held(shared->lock);
    EXPECT_FALSE(a->try_invite("jam"));
  }
  {
    const auto shared = b->admission();
    const std::lock_guard held(shared->lock);
    EXPECT_FALSE(b->try_admit(invitation));
  }
  // Two layers: value() shows that the lock was free and the question was answered, and the empty
  // inner optional is the answer, since the put-off try_admit above stored nothing.
  EXPECT_FALSE(b->try_joins(a->id()).value());
  // The same ticket goes through once the lock is free, so putting the work off did not spoil it.
  EXPECT_TRUE(b->try_admit(invitation).value());
  EXPECT_EQ(b->try_joins(a->id()).value()->first, "jam");
}

}  // namespace
