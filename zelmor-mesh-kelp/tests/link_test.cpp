// Kelp endpoints and links on loopback: the opening exchange both ways and
// against scripted peers, the link's limits, and how links end.
#include <gtest/gtest.h>

#include <thread>

#include "zelmor-mesh-kelp/endpoint.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using namespace std::chrono_literals;
using zelmor_mesh::HubKey;
using zelmor_mesh::Link;
using zelmor_mesh::Medium;
using zelmor_mesh::MeshError;
using Clock = std::chrono::steady_clock;

// Port 0 gives each endpoint a port of its own, so several can run side by side, and with relays
// off the links stay on loopback.
Options loopback() {
  return Options{Relays{Relays::Kind::Off, {}}, quic::SocketAddr::v4(127, 0, 0, 1, 0)};
}

std::shared_ptr<real::KelpEndpoint> bind(const HubKey& key, std::string name) {
  auto bound = real::KelpEndpoint::bind(key, std::move(name), loopback());
  EXPECT_TRUE(bound) << bound.error().message();
  return *bound;
}

// Calls `f` every 2 ms until its result counts as true or the time is up, and returns the last
// result, so callers must still check it. It fits whatever tests as a bool: a `unique_ptr`, an
// `optional` or a plain bool.
template <typename F>
auto eventually(F f, std::chrono::milliseconds most = 3000ms) {
  const auto until = Clock::now() + most;
  for (;;) {
    auto got = f();
    // Tested after the call, so `f` runs at least once however short the time.
    if (got || Clock::now() > until) return got;
    std::this_thread::sleep_for(2ms);
  }
}

// `near` is the dialling side, held by `b` in `link`, and `far` the answering side, held by `a`.
// Both are null when the dial failed.
struct Linked {
  std::unique_ptr<Link> near, far;
};

// B admits A's ticket to "jam" and dials it.
Linked link(real::KelpEndpoint& a, real::KelpEndpoint& b) {
  auto ticket = a.invite("jam");
  EXPECT_TRUE(ticket);
  EXPECT_TRUE(b.admit(*ticket));
  auto near = b.connect(a.id());
  EXPECT_TRUE(near) << near.error().message();
  // `accept` returns null while no link waits, and the answering side may finish a moment after
  // the dialler, hence the polling.
  auto far = eventually([&] { return a.accept(); });
  if (!near) return {};
  return {std::move(*near), std::move(far)};
}

// Waits up to three seconds for a frame. An ended link and a quiet one both come back as nullopt;
// an empty frame does not, since the optional then holds an empty vector.
std::optional<std::vector<std::uint8_t>> next_control(Link& link) {
  auto got = eventually([&] {
    auto r = link.try_recv_control();
    return r && *r ? *r : std::optional<std::vector<std::uint8_t>>();
  });
  return got;
}

TEST(KelpLink, TwoHubsLinkByTicketAndCarryControlAndDatagramsUpToTheirLimits) {
  const HubKey ka = HubKey::generate(), kb = HubKey::generate();
  auto a = bind(ka, "Studio A");
  auto b = bind(kb, "B");
  ASSERT_EQ(a->addrs().size(), 1u);
  EXPECT_TRUE(a->addrs()[0].starts_with("127.0.0.1:"));
  auto ticket = a->invite("jam");
  ASSERT_TRUE(ticket);
  // The ticket's start and end are checked separately; what stands between the key and the "@" is
  // left open here.
  EXPECT_TRUE(ticket->starts_with("zelmor-kelp:1:" + ka.id().to_hex() + ":"));
  EXPECT_TRUE(ticket->ends_with("@" + a->addrs()[0] + "/Studio A/jam"));

  auto pair = link(*a, *b);
  ASSERT_TRUE(pair.near && pair.far);
  EXPECT_EQ(pair.near->peer(), ka.id());
  EXPECT_EQ(pair.near->name(), "Studio A");
  EXPECT_EQ(pair.far->name(), "B");
  EXPECT_EQ(pair.near->path(), zelmor_mesh::Path::Direct);
  EXPECT_EQ(b->joins(ka.id())->first, "jam");
  // The answering side learnt the dialler from its hello, with no token.
  EXPECT_EQ(a->discover(), (std::vector<zelmor_mesh::PeerInfo>{{"B", kb.id()}}));
  EXPECT_EQ(a->joins(kb.id()), std::nullopt);

  // The limit is inclusive: 1048576 bytes pass and 1048577 are refused. An empty frame is a
  // message too, and the refused one leaves no trace, since exactly the other two arrive, in
  // order.
  std::vector<std::uint8_t> big(zelmor_mesh::kMaxControl, 7);
  ASSERT_TRUE(pair.near->send_control(big));
  ASSERT_TRUE(pair.near->send_control({}));
  big.push_back(1);
  EXPECT_EQ(pair.near->send_control(big).error(), MeshError::too_big(1048577, 1048576));
  auto got = next_control(*pair.far);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), zelmor_mesh::kMaxControl);
  got = next_control(*pair.far);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());

  std::vector<std::uint8_t> unit(1100, 3);
  EXPECT_TRUE(pair.far->send_datagram(Medium::Audio, unit));
  std::vector<std::uint8_t> over(1101, 3);
  EXPECT_EQ(pair.far->send_datagram(Medium::Audio, over).error(), MeshError::too_big(1101, 1100));
  // Exactly as large as the unit, so a datagram that just fills the area must still be delivered.
  std::vector<std::uint8_t> area(1100);
  auto heard = eventually([&] { return *pair.near->try_recv_datagram(area); });
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, std::make_pair(Medium::Audio, std::size_t{1100}));
  // A unit larger than the area is skipped for the next one.
  EXPECT_TRUE(pair.far->send_datagram(Medium::Signals, std::vector<std::uint8_t>(200, 1)));
  EXPECT_TRUE(pair.far->send_datagram(Medium::Signals, std::vector<std::uint8_t>(50, 1)));
  // Gives both units time to arrive, so that the read meets the 200-byte one first and has to pass
  // over it to return the 50-byte one.
  std::this_thread::sleep_for(100ms);
  std::vector<std::uint8_t> small(100);
  heard = eventually([&] { return *pair.near->try_recv_datagram(small); });
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->second, 50u);

  // Dropping a link ends the other side's after what was sent.
  ASSERT_TRUE(pair.near->send_control(std::vector<std::uint8_t>{1, 2, 3}));
  // Dropped straight after the send, so the three bytes may still be on their way; they must
  // arrive before the other side sees the end.
  pair.near.reset();
  got = next_control(*pair.far);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::uint8_t>{1, 2, 3}));
  // A link with nothing to read still returns a value here; only an ended one returns an error,
  // which is what the `!` waits for.
  auto end = eventually([&] { return !pair.far->try_recv_control(); });
  EXPECT_TRUE(end);
}

TEST(KelpLink, FramesKeepTheirOrderWhetherTheySendAtOnceOrWaitForTheWriter) {
  auto a = bind(HubKey::generate(), "A");
  auto b = bind(HubKey::generate(), "B");
  auto pair = link(*a, *b);
  ASSERT_TRUE(pair.near && pair.far);
  // Small frames leave from the sender while the stream takes them; large
  // ones fill the send buffer, and what follows waits behind them.
  constexpr std::uint32_t kFrames = 120;
  // Frames 3, 13, up to 113 are 716800 bytes each, twelve in all or about 8.6 MB, and the others
  // are 100. They are sent before the first is read, so small frames have to queue behind large
  // ones.
  auto size_of = [](std::uint32_t i) -> std::size_t { return i % 10 == 3 ? 700 << 10 : 100; };
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    std::vector<std::uint8_t> frame(size_of(i), static_cast<std::uint8_t>(i));
    // The first four bytes carry the index, lowest byte first, and the rest repeat its low byte.
    // Frame 113 starts 0x71, 0, 0, 0 and ends in 0x71, so the reader can check order, start and
    // tail.
    for (int k = 0; k < 4; ++k) frame[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(i >> (8 * k));
    ASSERT_TRUE(pair.near->send_control(frame));
  }
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    auto got = next_control(*pair.far);
    ASSERT_TRUE(got) << "frame " << i;
    ASSERT_EQ(got->size(), size_of(i));
    // The top byte is widened to unsigned before its shift, as 24 places could otherwise reach the
    // sign bit of an int.
    const std::uint32_t n =
        (*got)[0] | ((*got)[1] << 8) | ((*got)[2] << 16) | (std::uint32_t{(*got)[3]} << 24);
    ASSERT_EQ(n, i);
    EXPECT_EQ(got->back(), static_cast<std::uint8_t>(i));
  }
}

TEST(KelpLink, AnUnknownKeyFailsAtOnceAndASilentAddressAfterTenSeconds) {
  const HubKey ka = HubKey::generate();
  auto a = bind(ka, "A");
  const auto other = HubKey::generate().id();
  // The key was never admitted, so there is no address to dial and the failure needs no waiting.
  const auto start = Clock::now();
  EXPECT_EQ(a->connect(other).error(), MeshError::unreachable(other.segment()));
  // At once, next to the ten seconds of a silent address below.
  EXPECT_LT(Clock::now() - start, 2s);

  // A ticket naming a port where nothing answers.
  ticket::Parsed silent{"ghost", "jam", {other, {}, {quic::SocketAddr::v4(127, 0, 0, 1, 9)}}, {}};
  // Admitting the ticket gives the same key an address, so the next `connect` really dials and has
  // to run out its time.
  ASSERT_TRUE(a->admit(ticket::make(silent)));
  const auto dialled = Clock::now();
  auto failed = a->connect(other);
  const auto took = Clock::now() - dialled;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "peer " + other.segment() + " is unreachable: timed out");
  // The bounds leave half a second below the ten and four above, for a busy machine.
  EXPECT_GT(took, 9500ms);
  EXPECT_LT(took, 14s);
}

// A peer that speaks the exchange by hand on the platform.
struct Scripted {
  HubKey key = HubKey::generate();
  // Members are initialised in the order declared, and `endpoint` uses both `key` and `rt`, so it
  // must stay last.
  std::shared_ptr<real::Rt> rt = *real::Rt::make();
  std::shared_ptr<quic::Endpoint> endpoint =
      *quic::Endpoint::bind(rt, key, quic::SocketAddr::v4(127, 0, 0, 1, 0));

  std::string ticket(std::string session = "jam") const {
    return ticket::make({"scripted", session, {key.id(), {}, endpoint->local_addrs()}, {}});
  }
};

TEST(KelpLink, TheDiallerReadsEachVerdictAndRefusesAnotherKeyBeforeItsProof) {
  const HubKey ka = HubKey::generate();
  auto a = bind(ka, "A");
  Scripted peer;
  ASSERT_TRUE(a->admit(peer.ticket()));
  // Answers with its hello, signed or under another key, then a verdict.
  const auto answer = [&](std::optional<std::uint8_t> verdict, bool other_key, bool* proof_came) {
    auto incoming = peer.endpoint->accept(Clock::now() + 5s);
    ASSERT_TRUE(incoming && *incoming);
    auto conn = **incoming;
    auto stream = conn->accept_bi(Clock::now() + 5s);
    ASSERT_TRUE(stream);
    auto theirs = read_frame(*stream);
    ASSERT_TRUE(theirs);
    // With `other_key` the QUIC connection still proves `peer.key` while the hello is signed by a
    // fresh one, and the dialler has to notice the difference.
    const HubKey signer = other_key ? HubKey::generate() : peer.key;
    // The encoded bytes are kept because the proof covers both hellos as sent. The dialler's comes
    // first on both sides: here role 1 with `*theirs, mine`, in `dial_raw` role 0 with `mine,
    // *theirs`.
    const auto mine = hello::Hello{"", zelmor_mesh::trust::Hello::make(signer, "scripted", "")}.encode();
    ASSERT_TRUE(write_frame(*stream, mine));
    // A dialler that refuses the hello may have closed before this arrives.
    const bool proved = stream->write_all(zelmor_mesh::trust::prove(signer, 1, *theirs, mine)).has_value();
    if (!other_key) {
      ASSERT_TRUE(proved);
    }
    std::array<std::uint8_t, 96> block{};
    *proof_came = static_cast<bool>(stream->read_exact(block));
    if (verdict) {
      ASSERT_TRUE(stream->write_all(std::array<std::uint8_t, 1>{*verdict}));
    }
    // Waits for the dialler to close, so the connection is not let go while the verdict is still
    // on its way.
    conn->closed(Clock::now() + 3s);
  };
  const std::string me = ka.id().segment();
  // Verdicts 1 and 2 name the dialler's own key, since that is what was refused, and 3 and 5 name
  // the session. A number without an error of its own, such as 4 or 200, is reported as it came.
  const std::vector<std::pair<std::uint8_t, MeshError>> verdicts = {
      {1, MeshError::forged(me)},           {2, MeshError::unadmitted(me)},
      {3, MeshError::wrong_session("jam")}, {4, MeshError::io("refused (4)")},
      {5, MeshError::bad_token("jam")},     {200, MeshError::io("refused (200)")},
  };
  for (const auto& [verdict, error] : verdicts) {
    bool proof = false;
    // `connect` blocks until the verdict, so the scripted side needs its own thread. It is joined
    // before the assertions, because one that returned early would destroy a running thread and
    // end the program.
    std::thread side([&] { answer(verdict, false, &proof); });
    auto got = a->connect(peer.key.id());
    side.join();
    ASSERT_FALSE(got) << int(verdict);
    EXPECT_EQ(got.error(), error) << int(verdict);
    EXPECT_TRUE(proof);
  }
  // Starts true, so the false expected below can only come from `answer`.
  bool proof = true;
  std::thread side([&] { answer(std::nullopt, true, &proof); });
  auto got = a->connect(peer.key.id());
  side.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), MeshError::forged(peer.key.id().segment()));
  EXPECT_FALSE(proof);
}

// A dialler that runs the exchange by hand and is admitted by its key.
struct RawLink {
  std::shared_ptr<quic::Connection> conn;
  std::optional<quic::Stream> stream;
};

// The order is fixed: hello out, hello in, 64-byte signature in, 96-byte block out, one verdict
// byte in. The dialler's key is admitted first, as its hello names no session.
RawLink dial_raw(Scripted& peer, real::KelpEndpoint& a) {
  a.admit_peer(peer.key.id());
  const auto addr = *quic::SocketAddr::parse(a.addrs()[0]);
  auto conn = peer.endpoint->connect(a.id(), std::span(&addr, 1), Clock::now() + 3s);
  EXPECT_TRUE(conn);
  auto stream = (*conn)->open_bi();
  const auto mine = hello::Hello{"", zelmor_mesh::trust::Hello::make(peer.key, "raw", "")}.encode();
  EXPECT_TRUE(write_frame(*stream, mine));
  auto theirs = read_frame(*stream);
  EXPECT_TRUE(theirs);
  std::array<std::uint8_t, 64> signature{};
  EXPECT_TRUE(stream->read_exact(signature));
  std::array<std::uint8_t, 96> block{};
  const auto own = zelmor_mesh::trust::prove(peer.key, 0, mine, *theirs);
  std::copy(own.begin(), own.end(), block.begin());
  EXPECT_TRUE(stream->write_all(block));
  // Starts at 9, so a 0, the verdict that admits, must have been read.
  std::array<std::uint8_t, 1> verdict{9};
  EXPECT_TRUE(stream->read_exact(verdict));
  EXPECT_EQ(verdict[0], 0);
  return {*conn, *stream};
}

TEST(KelpLink, AnOversizedFrameAndAPeerThatStopsReadingEachEndTheLink) {
  const HubKey ka = HubKey::generate();
  auto a = bind(ka, "A");
  {
    Scripted peer;
    auto raw = dial_raw(peer, *a);
    auto link = eventually([&] { return a->accept(); });
    ASSERT_TRUE(link);
    // Big-endian 0x00100001 is 1048577, one more than a control frame may hold. No body follows,
    // so the announced length alone has to end the link.
    const std::array<std::uint8_t, 4> head{0x00, 0x10, 0x00, 0x01};
    ASSERT_TRUE(raw.stream->write_all(head));
    auto ended = raw.conn->closed(Clock::now() + 3s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "control frame too big");
  }
  {
    Scripted peer;
    auto raw = dial_raw(peer, *a);
    auto link = eventually([&] { return a->accept(); });
    ASSERT_TRUE(link);
    // The peer reads nothing: what waits is bounded, then the link is gone.
    const std::vector<std::uint8_t> frame(zelmor_mesh::kMaxControl, 1);
    bool refused = false;
    // Forty frames of 1 MiB, far more than may wait; a send has to be refused before they are used
    // up.
    for (int i = 0; i < 40 && !refused; ++i) refused = !link->send_control(frame);
    EXPECT_TRUE(refused);
    auto ended = raw.conn->closed(Clock::now() + 3s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "gone");
  }
  {
    Scripted peer;
    auto raw = dial_raw(peer, *a);
    auto link = eventually([&] { return a->accept(); });
    ASSERT_TRUE(link);
    // One frame more than the window takes, and then silence from the owner.
    ASSERT_TRUE(link->send_control(std::vector<std::uint8_t>(zelmor_mesh::kMaxControl, 1)));
    ASSERT_TRUE(link->send_control(std::vector<std::uint8_t>(zelmor_mesh::kMaxControl, 1)));
    ASSERT_TRUE(link->send_control(std::vector<std::uint8_t>(zelmor_mesh::kMaxControl, 1)));
    // The three sends were accepted and no more follow, so the link has to notice by itself that
    // nothing moves.
    auto ended = raw.conn->closed(Clock::now() + 8s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "gone");
  }
}

TEST(KelpEndpoint, SixtyFourLinksWaitAndTheNextIsReleased) {
  const HubKey ka = HubKey::generate();
  auto a = bind(ka, "A");
  Scripted peer;
  std::vector<RawLink> raws;
  // The 65th dial also gets verdict 0 inside `dial_raw`; its link is released only afterwards, for
  // want of a place among those waiting.
  for (int i = 0; i < 65; ++i) {
    raws.push_back(dial_raw(peer, *a));
    // Each answer is queued before the next connection comes.
    std::this_thread::sleep_for(i < 64 ? 1ms : 200ms);
  }
  auto ended = raws.back().conn->closed(Clock::now() + 5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->reason, "bye");
  // Held while the first is looked at: a link let go closes its connection.
  std::vector<std::unique_ptr<zelmor_mesh::Link>> waiting;
  while (auto link = a->accept()) waiting.push_back(std::move(link));
  EXPECT_EQ(waiting.size(), 64u);
  // A deadline of now asks for the present state without waiting: the first link must still be
  // open.
  EXPECT_FALSE(raws.front().conn->closed(Clock::now()));
}

TEST(KelpEndpoint, ASilentClientIsDroppedAndReleasingTheEndpointEndsItsLinks) {
  const HubKey ka = HubKey::generate(), kb = HubKey::generate();
  auto a = bind(ka, "A");
  Scripted peer;
  const auto addr = *quic::SocketAddr::parse(a->addrs()[0]);
  auto silent = peer.endpoint->connect(a->id(), std::span(&addr, 1), Clock::now() + 3s);
  ASSERT_TRUE(silent);
  // The client completes QUIC but opens no stream. Being dropped between 4.5 and 7 seconds shows a
  // time limit on the exchange, not an immediate refusal.
  const auto start = Clock::now();
  EXPECT_TRUE((*silent)->closed(Clock::now() + 7s));
  EXPECT_GT(Clock::now() - start, 4500ms);

  auto b = bind(kb, "B");
  auto pair = link(*a, *b);
  ASSERT_TRUE(pair.near && pair.far);
  // `pair.far` is still held here, so the links must end with their endpoint even while someone
  // keeps them.
  a.reset();
  EXPECT_TRUE(eventually([&] { return !pair.near->try_recv_control(); }));
}

}  // namespace
