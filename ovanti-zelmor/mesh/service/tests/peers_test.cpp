// Joining, rejoining and naming peers through the mesh handle, over the
// overlay on this namespace's loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-mesh-overlay/ticket.hpp"

namespace zelmor::mesh {
namespace {

using namespace std::chrono_literals;
namespace ticket = zelmor_mesh_overlay::ticket;

config::MeshConfig loopback(Transport transport = Transport::overlay) {
  config::MeshConfig c;
  c.enabled = true;
  c.transport = transport;
  c.listen = "127.0.0.1";
  return c;
}

HubKey key_of(std::uint8_t n) {
  zelmor_mesh::crypto::Seed seed{};
  seed[0] = n;
  return HubKey::from_seed(seed);
}

void start(Mesh& mesh, std::uint8_t n, const std::string& name, Transport transport = Transport::overlay) {
  auto started = mesh.start(loopback(transport), key_of(n), name, ovanti_time::timeline::Timeline{}, 2, 48000, {});
  ASSERT_TRUE(started) << started.error();
}

// An address where nothing listens.
ovanti_platform::host::SockAddr nowhere_addr() {
  return {*ovanti_platform::host::IpAddr::parse("127.0.0.1"), 1};
}

PeerId key(std::string_view head) {
  return *PeerId::from_hex(std::string(head) + std::string(64 - head.size(), '0'));
}

// The lines logged while it lives.
struct Lines {
  static inline std::mutex lock;
  static inline std::vector<std::string> seen;
  Lines() {
    seen.clear();
    logger::set_writer_for_tests([](std::string_view line) {
      std::lock_guard hold(lock);
      seen.emplace_back(line);
    });
  }
  ~Lines() { logger::set_writer_for_tests(nullptr); }
  std::vector<std::string> with(std::string_view part) {
    std::lock_guard hold(lock);
    std::vector<std::string> found;
    for (const std::string& line : seen)
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
};

template <typename Ready>
bool eventually(Ready ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

TEST(NamedPeer, AWholeKeyOrOneLowerCasePrefixNamesAPeer) {
  const PeerId one = key("ab12"), two = key("ab34"), three = key("cd");
  const std::vector<PeerId> candidates = {one, two, one};
  std::string upper = three.to_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    std::expected<PeerId, std::string> named;
  };
  const std::vector<Case> cases = {
      {"ab1", one},
      {"  ab3 ", two},
      {"ab", std::unexpected("\"ab\" names more than one peer: give more of its key")},
      {"AB1", std::unexpected("\"AB1\" names no peer of this hub's")},
      {" ", std::unexpected("\"\" names no peer of this hub's")},
      {"cd", std::unexpected("\"cd\" names no peer of this hub's")},
      {upper, three},  // a whole key needs no candidate
  };
  for (const Case& c : cases) EXPECT_EQ(named_peer(c.text, candidates), c.named) << c.text;
}

TEST(MeshPeers, EachOperationNamesAmongItsOwnCandidates) {
  Mesh mesh;
  const PeerId barred = key("ab12"), admitted = key("ab34");
  EXPECT_EQ(mesh.admit(std::nullopt, "ab").error(), kOff);
  EXPECT_EQ(mesh.end(std::nullopt, "jam").error(), kOff);
  start(mesh, 1, "studio");
  zelmor_mesh::trust::Admission kept;
  kept.barred.insert(barred);
  kept.peers[admitted] = std::nullopt;
  mesh.restore(std::nullopt, kept);

  // The barred key is a candidate of `admit` alone.
  EXPECT_EQ(mesh.admit(std::nullopt, "ab").error(), "\"ab\" names more than one peer: give more of its key");
  EXPECT_EQ(mesh.revoke(std::nullopt, "ab1").error(), "\"ab1\" names no peer of this hub's");
  EXPECT_EQ(mesh.admit(std::nullopt, "ab1"), barred);
  auto now = mesh.admission(std::nullopt);
  EXPECT_FALSE(now->barred.contains(barred));
  EXPECT_EQ(now->peers.at(barred), std::nullopt);
  EXPECT_EQ(mesh.admit(std::nullopt, "x").error(), "\"x\" names no peer of this hub's");
  EXPECT_EQ(mesh.admit("side", "ab1").error(), "this hub is in no mesh \"side\" (it is in default)");

  const PeerId me = mesh.whoami(std::nullopt)->key;
  EXPECT_EQ(mesh.admit(std::nullopt, me.to_hex()).error(), "that is this hub itself");
  EXPECT_EQ(mesh.revoke(std::nullopt, "ab3"), admitted);
  EXPECT_TRUE(mesh.admission(std::nullopt)->barred.contains(admitted));
  EXPECT_EQ(mesh.revoke(std::nullopt, me.to_hex()), me);

  // Nobody was given up on: every miss of `forget` is its one refusal.
  for (auto [text, shown] : {std::pair<std::string, std::string>{"ab", "ab"}, {" zz ", "zz"},
                             {admitted.to_hex(), admitted.to_hex()}})
    EXPECT_EQ(mesh.forget(std::nullopt, text).error(), "\"" + shown + "\" is not a hub this one gave up on");
  mesh.stop();
}

TEST(MeshPeers, EndingASessionLetsItsPeersGo) {
  Mesh mesh;
  start(mesh, 1, "studio");
  auto token = zelmor_mesh::trust::Admission{}.invite("jam");
  zelmor_mesh::trust::Admission kept;
  kept.sessions["jam"] = *token;
  const std::vector<PeerId> three = {key("01"), key("02"), key("03")};
  for (const PeerId& p : three) kept.peers[p] = "jam";
  kept.peers[key("04")] = std::nullopt;
  mesh.restore(std::nullopt, kept);

  Lines lines;
  EXPECT_EQ(mesh.end(std::nullopt, " jam "), three);
  auto now = mesh.admission(std::nullopt);
  EXPECT_TRUE(now->sessions.empty());
  EXPECT_EQ(now->peers.size(), 1u);
  EXPECT_EQ(lines.with("session \" jam \" ended (3 peers let go)").size(), 1u);
  EXPECT_EQ(mesh.end(std::nullopt, "jam").error(), "no invitation to session \"jam\"");
  mesh.stop();
}

TEST(MeshPeers, RejoinKeepsEachHubOnceAndEntersTheBandThroughTheLast) {
  Mesh mesh;
  start(mesh, 1, "studio");
  const PeerId a = key_of(2).id(), b = key_of(3).id();
  auto made = [](const PeerId& peer, std::string session) {
    return ticket::make({"friend", std::move(session), nowhere_addr(), peer,
                         zelmor_mesh::Token{}});
  };
  const std::string broken = "zelmor-overlay:3:secret-of-the-session";
  Lines lines;
  mesh.rejoin(std::nullopt, {made(a, "one"), made(b, "two"), broken, made(a, "three"), mesh.invite(std::nullopt, "own")->ticket});

  EXPECT_EQ(lines.with("a kept ticket let go: not a ticket this endpoint reads").size(), 1u);
  EXPECT_TRUE(lines.with("secret-of-the-session").empty());
  EXPECT_EQ(lines.with("a kept ticket let go: that is this hub's own ticket").size(), 1u);
  auto again = lines.with(" again");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_NE(again[0].find("mesh default: joins " + b.segment() + " again"), std::string::npos) << again[0];
  EXPECT_NE(again[1].find("mesh default: joins " + a.segment() + " again"), std::string::npos) << again[1];

  auto rows = mesh.joined(std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first.peer, b);
  EXPECT_EQ(rows[1].first.peer, a);
  EXPECT_EQ(rows[1].first.session, "three");
  EXPECT_EQ(mesh.kept(std::nullopt)->joined, (std::vector<std::string>{made(b, "two"), made(a, "three")}));

  // The thread keeps both and follows the last.
  ASSERT_TRUE(eventually([&] { return mesh.status_of(std::nullopt)->kept.size() == 2; }));
  const Status status = *mesh.status_of(std::nullopt);
  for (const auto& k : status.kept) EXPECT_EQ(k.follow, k.key == a) << k.key.segment();
  mesh.stop();
  mesh.rejoin(std::nullopt, {made(a, "one")});  // off: nothing happens
}

TEST(MeshJoin, TwoHubsLinkByTicketAndOnlyTheGoodOneIsKept) {
  Mesh host, guest;
  EXPECT_EQ(guest.join(std::nullopt, "zelmor-overlay:x").error(), kOff);
  start(host, 1, "host");
  start(guest, 2, "guest");
  const std::string good = host.invite(std::nullopt, "jam")->ticket;
  auto parsed = ticket::parse(good);
  ASSERT_TRUE(parsed);
  const PeerId a = parsed->peer;

  EXPECT_EQ(guest.join(std::nullopt, guest.invite(std::nullopt, "mine")->ticket).error(),
            "that is this hub's own ticket");
  // A ticket of the other transport says which one reads it; one of none
  // says what this mesh's tickets look like.
  EXPECT_EQ(guest.join(std::nullopt, "zelmor-kelp:abc").error(),
            "a kelp ticket, and the mesh default runs overlay: join it on a mesh of kelp ([[mesh.more]] with "
            "transport = \"kelp\")");
  EXPECT_EQ(guest.join(std::nullopt, "zelmor-overlay:abc").error(),
            "this ticket is broken (cut short, or changed on the way): ask for a new one");
  EXPECT_EQ(guest.join(std::nullopt, "hello").error(),
            "not a ticket the mesh default can read (its tickets start zelmor-overlay:): ask for a new one");

  // Nothing listens where this one points: the dial's refusal.
  auto nowhere = *parsed;
  nowhere.addr = nowhere_addr();
  auto dead = guest.join(std::nullopt, ticket::make(nowhere));
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().starts_with("peer " + a.segment() + " is unreachable: "))
      << dead.error();
  EXPECT_TRUE(guest.admission(std::nullopt)->peers.contains(a));  // a failed join leaves the host admitted

  auto forged = *parsed;
  forged.token.bytes[0] ^= 1;
  EXPECT_EQ(guest.join(std::nullopt, ticket::make(forged)).error(),
            "not a ticket for session \"jam\": its secret is not the session's");
  EXPECT_TRUE(guest.joined(std::nullopt).empty());

  const auto before = std::chrono::steady_clock::now();
  auto joined = guest.join(std::nullopt, "  " + good + "\n");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(*joined, a);
  auto rows = guest.joined(std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, (Joined{"host", "jam", good, a}));
  EXPECT_EQ(guest.kept(std::nullopt)->joined, std::vector<std::string>{good});

  // Each lists the other; the host let the guest in by the session.
  const PeerId b = guest.whoami(std::nullopt)->key;
  auto lists = [](Mesh& mesh, const PeerId& peer) {
    auto s = mesh.status_of(std::nullopt);
    return s && std::any_of(s->peers.begin(), s->peers.end(), [&](const PeerStatus& p) { return p.id == peer; });
  };
  EXPECT_TRUE(eventually([&] { return lists(guest, a) && lists(host, b); }));
  EXPECT_EQ(host.admission(std::nullopt)->peers.at(b), "jam");

  // Revoked, the guest's link closes and the host bars it.
  EXPECT_EQ(host.revoke(std::nullopt, b.to_hex().substr(0, 6)), b);
  EXPECT_TRUE(host.admission(std::nullopt)->barred.contains(b));
  EXPECT_TRUE(eventually([&] { return !lists(host, b); }));
  // The guest's kept link stops there, and its ticket is no longer kept.
  EXPECT_TRUE(eventually([&] { return guest.kept(std::nullopt)->joined.empty(); }));
  // Joining again, it is told who turned it away and what lets it in.
  EXPECT_EQ(guest.join(std::nullopt, good).error(), a.segment() + " turned this hub away: peer " +
                                                        b.segment() + " was not admitted (mesh_admit " +
                                                        b.segment() + " on that hub lets it in)");
  host.stop();
  guest.stop();
}

// A session named with the ticket's separators and escape sign is shown,
// and kept across a restart, by its name, not by the ticket's escaped text.
TEST(MeshJoin, AJoinedSessionIsListedByItsOwnName) {
  Mesh host, guest;
  start(host, 1, "host");
  start(guest, 2, "guest");
  const std::string named = "a/b, 50%";
  const std::string good = host.invite(std::nullopt, named)->ticket;
  ASSERT_NE(good.find("a%2Fb%2C 50%25"), std::string::npos) << good;
  ASSERT_TRUE(guest.join(std::nullopt, good));
  auto rows = guest.joined(std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first.session, named);
  EXPECT_EQ(rows[0].first.ticket, good);

  guest.stop();
  start(guest, 2, "guest");
  guest.rejoin(std::nullopt, {good});
  rows = guest.joined(std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first.session, named);
  host.stop();
  guest.stop();
}

// Linked already, a hub joins another session of the same host: that band is
// the one it is in now, so its ticket is the one listed, kept and joined at
// the next start.
TEST(MeshJoin, AnotherSessionOfALinkedHostIsTheOneKept) {
  Mesh host, guest;
  start(host, 1, "host");
  start(guest, 2, "guest");
  const std::string one = host.invite(std::nullopt, "one")->ticket;
  const std::string two = host.invite(std::nullopt, "two")->ticket;
  ASSERT_TRUE(guest.join(std::nullopt, one));
  ASSERT_TRUE(guest.join(std::nullopt, two));
  auto rows = guest.joined(std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first.session, "two");
  EXPECT_EQ(guest.kept(std::nullopt)->joined, std::vector<std::string>{two});
  host.stop();
  guest.stop();
}

// A hub already linked joins again by a ticket that reaches nothing, one
// whose secret is wrong or one to a session never invited: each is refused
// in the host's words (the host is asked, link or no link), and unlinked by
// one that fails: none replaces the ticket kept for that hub nor where and
// how its kept link dials it, and the link and the band stay.
TEST(MeshJoin, AJoinByABadTicketLeavesTheKeptTicketAsItWas) {
  Mesh host, guest;
  config::MeshConfig fixed = loopback();
  fixed.port = 47321;  // the same after the host's restart
  auto start_host = [&] {
    return host.start(fixed, key_of(1), "host", ovanti_time::timeline::Timeline{}, 2, 48000, {}).has_value();
  };
  ASSERT_TRUE(start_host());
  start(guest, 2, "guest");
  const std::string good = host.invite(std::nullopt, "jam")->ticket;
  auto parsed = ticket::parse(good);
  ASSERT_TRUE(parsed);
  const PeerId a = parsed->peer, b = guest.whoami(std::nullopt)->key;
  ASSERT_TRUE(guest.join(std::nullopt, good));
  auto nowhere = *parsed;
  nowhere.addr = nowhere_addr();
  auto forged = *parsed;
  forged.token.bytes[0] ^= 1;
  auto elsewhere = *parsed;
  elsewhere.session = "jab";
  auto lists = [](Mesh& mesh, const PeerId& peer) {
    auto s = mesh.status_of(std::nullopt);
    return s && std::any_of(s->peers.begin(), s->peers.end(), [&](const PeerStatus& p) { return p.id == peer; });
  };
  auto members = [](Mesh& mesh) -> std::size_t {
    auto s = mesh.status_of(std::nullopt);
    return s && s->band ? s->band->members.size() : 0;
  };
  ASSERT_TRUE(eventually([&] { return lists(guest, a) && members(guest) == 2; }));
  const std::pair<std::string, std::string> bad[] = {
      {ticket::make(nowhere), "peer " + a.segment() + " is unreachable: "},
      {ticket::make(forged), "not a ticket for session \"jam\": its secret is not the session's"},
      {ticket::make(elsewhere), "no invitation to session \"jab\""},
  };
  for (const auto& [text, refusal] : bad) {
    auto refused = guest.join(std::nullopt, text);
    ASSERT_FALSE(refused) << text;
    EXPECT_TRUE(refused.error().starts_with(refusal)) << refused.error();
    EXPECT_EQ(guest.kept(std::nullopt)->joined, std::vector<std::string>{good}) << text;
    EXPECT_EQ(guest.joined(std::nullopt)[0].first.ticket, good);
    EXPECT_TRUE(lists(guest, a));
    EXPECT_EQ(members(guest), 2u);
    EXPECT_EQ(guest.status_of(std::nullopt)->band->maker, a);
  }
  // The host restarted: the guest's kept link finds it where the good
  // ticket says, with the session's own secret.
  ASSERT_TRUE(eventually([&] { return lists(host, b) && lists(guest, a); }));
  const auto admitted = host.admission(std::nullopt);
  host.stop();
  ASSERT_TRUE(eventually([&] { return !lists(guest, a); }));
  // Unlinked, a join that fails leaves it as it was too.
  EXPECT_FALSE(guest.join(std::nullopt, ticket::make(nowhere)));
  EXPECT_EQ(guest.kept(std::nullopt)->joined, std::vector<std::string>{good});
  ASSERT_TRUE(start_host());
  host.restore(std::nullopt, *admitted);
  EXPECT_TRUE(eventually([&] { return lists(guest, a) && lists(host, b); }));
  EXPECT_EQ(guest.kept(std::nullopt)->joined, std::vector<std::string>{good});
  host.stop();
  guest.stop();
}

TEST(MeshLeave, AGuestLeavesTheBandAndIsLetGoWhileALoneHubIsInNone) {
  Mesh host, guest;
  EXPECT_EQ(guest.leave(std::nullopt).error(), kOff);
  start(host, 1, "host");
  start(guest, 2, "guest");
  EXPECT_EQ(guest.leave(std::nullopt).error(), "this hub is in no band there");
  EXPECT_EQ(guest.leave("side").error(), "this hub is in no mesh \"side\" (it is in default)");

  const std::string good = host.invite(std::nullopt, "jam")->ticket;
  ASSERT_TRUE(guest.join(std::nullopt, good));
  const PeerId a = host.whoami(std::nullopt)->key, b = guest.whoami(std::nullopt)->key;
  auto members = [](Mesh& mesh) -> std::size_t {
    auto s = mesh.status_of(std::nullopt);
    return s && s->band ? s->band->members.size() : 0;
  };
  auto lists = [](Mesh& mesh, const PeerId& peer) {
    auto s = mesh.status_of(std::nullopt);
    return s && std::any_of(s->peers.begin(), s->peers.end(), [&](const PeerStatus& p) { return p.id == peer; });
  };
  ASSERT_TRUE(eventually([&] { return members(guest) == 2 && members(host) == 2 && lists(host, b); }));
  EXPECT_EQ(guest.status_of(std::nullopt)->band->maker, a);

  Lines lines;
  EXPECT_EQ(guest.leave(std::nullopt), std::vector<PeerId>{a});
  EXPECT_EQ(lines.with("mesh default: left the band (1 members)").size(), 1u);
  EXPECT_TRUE(guest.joined(std::nullopt).empty());
  EXPECT_TRUE(guest.kept(std::nullopt)->joined.empty());
  // Each lets the other go, and the guest is in no band.
  EXPECT_TRUE(eventually([&] { return !lists(host, b) && !lists(guest, a) && members(guest) == 0; }));
  EXPECT_EQ(guest.leave(std::nullopt).error(), "this hub is in no band there");
  host.stop();
  guest.stop();
  EXPECT_EQ(guest.leave(std::nullopt).error(), kOff);
}

// The band's beat through the handle: a joined hub follows the beat of the
// hub it joined, a lead and a proposal reach the other hub, and the
// bridged local session leads a free hub.
using ovanti_time::timeline::Segment;
using ovanti_time::timeline::Timeline;
namespace bridge = zelmor_mesh::bridge;

std::uint64_t now() { return ovanti_time::RealClock{}.now().nanos; }

// The tempo a timeline plays two seconds from now.
double tempo_soon(const Timeline& t) { return t.in_force_at({now() + 2'000'000'000}).bpm; }

double beat_tempo(Mesh& mesh) {
  const auto status = mesh.status_of(std::nullopt);
  return status ? tempo_soon(status->beat) : 0;
}

TEST(MeshBand, AJoinedHubFollowsTheBeatAndLeadsAndProposalsReachBoth) {
  Mesh host, guest;
  start(host, 1, "host");
  start(guest, 2, "guest");
  EXPECT_FALSE(guest.followed().has_value());
  ASSERT_TRUE(guest.join(std::nullopt, host.invite(std::nullopt, "jam")->ticket));

  // The host's beat is led into the band, and the guest plays it.
  Timeline led(Segment{{now()}, 0.0, 133.0, true}, 4);
  led.revision = 7;
  host.lead(led);
  ASSERT_TRUE(eventually([&] {
    const auto f = guest.followed();
    return f && std::abs(tempo_soon(f->timeline) - 133.0) < 1e-6;
  }));
  const auto followed = guest.followed();
  EXPECT_GE(followed->lead, 250ms);  // a quarter second, and the follow delay
  EXPECT_TRUE(eventually([&] { return std::abs(beat_tempo(guest) - 133.0) < 1e-6; }));
  EXPECT_FALSE(host.followed().has_value());  // the host follows nobody

  // A change asked on the guest goes up and comes back as the band's.
  bridge::Step asked;
  asked.tempo_proposal = true;
  asked.tempo = 140;
  asked.tempo_beat = 0;  // past: the next bar line
  const std::uint64_t asked_at = now();
  guest.ask(asked);
  EXPECT_TRUE(eventually([&] { return std::abs(beat_tempo(host) - 140.0) < 1e-6; }));
  // A line the host's beat session led before it took the change (as a hub
  // just started leads its saved tempo) keeps the change.
  host.lead(Timeline(Segment{{asked_at}, 0.0, 133.0, true}, 4));
  std::this_thread::sleep_for(300ms);
  EXPECT_NEAR(beat_tempo(host), 140.0, 1e-6);
  EXPECT_TRUE(eventually([&] {
    const auto f = guest.followed();
    return f && std::abs(tempo_soon(f->timeline) - 140.0) < 1e-6;
  }));

  // The beat clock's word on its source is carried, and the followed cell
  // empties as the thread ends.
  guest.set_clock_source(2);
  EXPECT_EQ(guest.clock_source(), std::optional<std::uint8_t>(2));
  guest.stop();
  EXPECT_TRUE(eventually([&] { return !guest.followed().has_value(); }));
  host.stop();
}

// A local session at 101 BPM, standing still.
struct StillLink final : bridge::LocalLink {
  std::uint64_t origin = now();
  std::optional<bridge::LinkLine> line() const override {
    return bridge::LinkLine::of(594'059, 0, 1, origin, 4, 0, bridge::kPlaying);
  }
  void commit(std::uint64_t, double, double, double) override {}
  void set_playing(bool, std::uint64_t) override {}
};

TEST(MeshBand, ABridgedSessionWithALineLeadsAFreeHubOverItsOwnBeat) {
  Mesh host;
  auto bridged = std::make_shared<link::LockedLink>();
  bridged->link = std::make_unique<StillLink>();
  host.bridge_link(bridged);  // off: kept for the start
  start(host, 3, "host");
  ASSERT_TRUE(eventually([&] {
    const auto status = host.status_of(std::nullopt);
    return status && status->link.has_value() && std::abs(tempo_soon(status->beat) - 101.0) < 0.01;
  }));
  EXPECT_EQ(host.status_of(std::nullopt)->link->requests, 0u);
  // The hub's own beat gives way to the session's line.
  host.lead(Timeline(Segment{{now()}, 0.0, 150.0, true}, 4));
  std::this_thread::sleep_for(300ms);
  EXPECT_NEAR(beat_tempo(host), 101.0, 0.01);
  host.stop();
}

// Over each transport alike.
class MeshAudio : public ::testing::TestWithParam<Transport> {};
INSTANTIATE_TEST_SUITE_P(Transports, MeshAudio, ::testing::Values(Transport::overlay, Transport::kelp));

TEST_P(MeshAudio, OneHubsProgramReachesTheOthersInboundAsItsTone) {
  Mesh host, guest;
  start(host, 1, "host", GetParam());
  start(guest, 2, "guest", GetParam());
  ASSERT_TRUE(guest.join(std::nullopt, host.invite(std::nullopt, "jam")->ticket));
  const PeerId a = host.whoami(std::nullopt)->key;

  EXPECT_EQ(guest.open("nothing", 4800).error(), "\"nothing\" names no peer's stream");
  EXPECT_EQ(guest.open("x/" + a.to_hex() + "/0", 4800).error(), "this hub is in no mesh \"x\" (it is in default)");
  auto opened = guest.open("/" + a.to_hex() + "/0", 48000);
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<Feed> feed;
  ASSERT_EQ(host.take_feed(feed), host.generation());
  ASSERT_TRUE(feed);

  // 440 Hz in both channels, in 10 ms blocks at the pace they play.
  std::vector<float> block(2 * 480);
  std::uint64_t frame = 0;
  ovanti_mix::Remote& remote = opened->remote;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    for (std::size_t i = 0; i < 480; ++i) {
      const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(frame + i) / 48000.0));
      block[2 * i] = block[2 * i + 1] = v;
    }
    EXPECT_TRUE(feed->push(block, ovanti_time::HostTime::now().nanos));
    frame += 480;
    remote.pump();
    std::this_thread::sleep_for(10ms);
  }
  remote.pump();
  const std::uint64_t written = remote.tape().written();
  ASSERT_GT(written, 24000u);
  // The last quarter second: its rising zero crossings and its peak.
  std::vector<float> heard(2 * 12000);
  remote.tape().read(written - 12000, heard);
  int rising = 0;
  float peak = 0;
  for (std::size_t i = 1; i < 12000; ++i) {
    if (heard[2 * (i - 1)] < 0 && heard[2 * i] >= 0) ++rising;
    peak = std::max(peak, std::abs(heard[2 * i]));
    ASSERT_NEAR(heard[2 * i], heard[2 * i + 1], 1e-4);
  }
  EXPECT_NEAR(rising / 0.25, 440.0, 8.0);
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  // The host's stream 0 is heard as the guest's input of it, as L16.
  auto status = guest.status_of(std::nullopt);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->peers.size(), 1u);
  EXPECT_EQ(status->peers[0].input, std::optional<std::uint16_t>(0));
  EXPECT_EQ(status->peers[0].codec, zelmor_mesh::audio::kL16);
  EXPECT_EQ(status->undecodable, 0u);
  ASSERT_EQ(host.status_of(std::nullopt)->published.size(), 1u);
  EXPECT_EQ(stream_row(host.status_of(std::nullopt)->published[0]).name, "host");
  host.stop();
  guest.stop();
}

// A hub in two meshes passes a peer's stream on from one into the other
// while its source describes it; the refusals are the thread's own words.
TEST(MeshRepublish, PassesAStreamOnOnceAndSaysWhyWhenItCannot) {
  Mesh source, relay;
  start(source, 1, "source");
  config::MeshConfig two = loopback();
  two.more.push_back(config::MoreMesh{"studio", Transport::overlay, "127.0.0.1", 0, ""});
  ASSERT_TRUE(relay.start(two, key_of(2), "relay", ovanti_time::timeline::Timeline{}, 2, 48000, {}));
  EXPECT_EQ(relay.republish(std::nullopt, "ab", 0, "studio").error(), "\"ab\" names no peer of this hub's");
  ASSERT_TRUE(relay.join(std::nullopt, source.invite(std::nullopt, "jam")->ticket));
  const PeerId a = source.whoami(std::nullopt)->key;
  const PeerId b = relay.whoami(std::nullopt)->key;
  const std::string name = a.to_hex().substr(0, 8);
  ASSERT_TRUE(eventually([&] {
    auto s = relay.status_of(std::nullopt);
    return s && !s->peers.empty() && !s->peers[0].streams.empty();
  }));

  EXPECT_EQ(relay.republish(std::nullopt, name, 0, std::nullopt).error(),
            "a stream is re-published from one mesh into another: both are \"default\"");
  EXPECT_EQ(relay.republish(std::nullopt, name, 9, "studio").error(),
            a.segment() + " describes no stream 9 in mesh \"default\"");
  EXPECT_EQ(relay.unpublish(std::nullopt, name, 0, "studio").error(),
            a.segment() + "'s stream 0 is not re-published into \"studio\"");
  auto first = relay.republish(std::nullopt, name, 0, "studio");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, 1);
  EXPECT_EQ(first->path, (std::vector<PeerId>{a, b}));
  EXPECT_EQ(relay.republish(std::nullopt, name, 0, "studio"), first);
  ASSERT_TRUE(eventually([&] { return relay.status_of("studio")->published.size() == 2; }));

  // The source gone, the copy is withdrawn and asking again says so.
  source.stop();
  ASSERT_TRUE(eventually([&] { return relay.status_of("studio")->published.size() == 1; }));
  EXPECT_EQ(
      relay.republish(std::nullopt, a.to_hex(), 0, "studio").error(),
      a.segment() + "'s stream 0 is re-published into \"studio\" already, from when it is described again");
  EXPECT_TRUE(relay.unpublish(std::nullopt, a.to_hex(), 0, "studio"));
  relay.stop();
}


// Over each transport alike.
class MeshSignals : public ::testing::TestWithParam<Transport> {};
INSTANTIATE_TEST_SUITE_P(Transports, MeshSignals, ::testing::Values(Transport::overlay, Transport::kelp));

TEST_P(MeshSignals, AnOscSignalSharedByOneHubReachesTheOtherUnderTheSendersSegment) {
  Mesh host, guest;
  auto off = host.signal_ports();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->second);
  start(host, 1, "host", GetParam());
  start(guest, 2, "guest", GetParam());
  ASSERT_TRUE(guest.join(std::nullopt, host.invite(std::nullopt, "jam")->ticket));
  const PeerId a = host.whoami(std::nullopt)->key;
  const PeerId b = guest.whoami(std::nullopt)->key;
  auto from = host.signal_ports();
  auto to = guest.signal_ports();
  ASSERT_TRUE(from && from->second && to && to->second);
  EXPECT_EQ(from->first, host.generation());
  signals::SignalPorts out = *from->second, in = *to->second;

  // Shared before anyone wants it: the host keeps the latest value and gives
  // it to the guest once the guest's wish arrives. Its own clock stays home.
  const std::uint64_t now = ovanti_time::HostTime::now().nanos;
  ASSERT_EQ(out.egress->push(signals::egress::Message{ovanti_osc::types::Message("/fader").arg(0.25f), now}),
            ovanti_rt::Sent::sent);
  ASSERT_EQ(out.egress->push(signals::egress::Message{ovanti_osc::types::Message("/zelmor/clock/beat").arg(1.0f), now}),
            ovanti_rt::Sent::sent);
  ASSERT_EQ(out.egress->push(signals::egress::Guarded{{"Launchpad X"}}), ovanti_rt::Sent::sent);
  ASSERT_EQ(in.egress->push(signals::egress::Wants{{"/zelmor/mesh/"}}), ovanti_rt::Sent::sent);
  ASSERT_EQ(in.egress->push(signals::egress::SignalDelay{std::chrono::milliseconds(30)}), ovanti_rt::Sent::sent);

  std::optional<signals::Heard> heard;
  ASSERT_TRUE(eventually([&] { return (heard = in.heard->try_pop()).has_value(); }));
  const auto& message = std::get<ovanti_osc::types::Message>(heard->packet);
  EXPECT_EQ(message.address, a.address("osc/fader"));
  EXPECT_EQ(message.args, ovanti_osc::types::Message("/x").arg(0.25f).args);
  EXPECT_EQ(heard->peer, a);
  EXPECT_EQ(heard->mesh, "default");
  EXPECT_GE(heard->delays[1], std::chrono::milliseconds(30));

  // A change after the wish goes out as it happens.
  ASSERT_EQ(out.egress->push(signals::egress::Message{ovanti_osc::types::Message("/fader").arg(0.75f),
                                                      ovanti_time::HostTime::now().nanos}),
            ovanti_rt::Sent::sent);
  ASSERT_TRUE(eventually([&] { return (heard = in.heard->try_pop()).has_value(); }));
  EXPECT_EQ(std::get<ovanti_osc::types::Message>(heard->packet).args,
            ovanti_osc::types::Message("/x").arg(0.75f).args);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(in.heard->try_pop());

  // The statuses: what the guest wants of the host, the counts, the guarded ports.
  ASSERT_TRUE(eventually([&] {
    auto s = host.status_of(std::nullopt);
    return s && s->peers.size() == 1 && s->peers[0].signals.sent >= 2 && !s->guarded.empty();
  }));
  auto sending = host.status_of(std::nullopt);
  EXPECT_EQ(sending->peers[0].id, b);
  EXPECT_EQ(sending->peers[0].wants, std::vector<std::string>{"/zelmor/mesh/"});
  EXPECT_EQ(sending->guarded, std::vector<std::string>{"Launchpad X"});
  ASSERT_TRUE(eventually([&] {
    auto s = guest.status_of(std::nullopt);
    return s && s->peers.size() == 1 && s->peers[0].signals.received == 2;
  }));
  EXPECT_EQ(guest.status_of(std::nullopt)->peers[0].signals.forged, 0u);

  // A stop takes the ports away under a new generation.
  host.stop();
  off = host.signal_ports();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->second);
  EXPECT_GT(off->first, from->first);
  guest.stop();
}

}  // namespace
}  // namespace zelmor::mesh
