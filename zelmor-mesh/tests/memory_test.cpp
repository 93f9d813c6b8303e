/*
 * Tests the in-memory transport: the handshake between two hubs, the tickets and keys that admit a
 * peer, and the links that result. Dialling runs the whole handshake inside connect(), after which
 * the other hub picks up its end with accept(). The network object stands between the hubs and can
 * bend a chosen piece of the handshake or delay, lose, repeat and reorder datagrams. Its clock
 * moves only when stepped, so faults fall at exact times. Tests build fresh hubs, so no admission
 * or fault carries over from one case to another.
 */
#include "zelmor-mesh/memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zelmor_mesh::memory {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Two hubs on one network. The network is declared first because members are initialised in order
// and both endpoints need it.
struct Hubs {
  std::shared_ptr<Network> network = Network::make();
  std::shared_ptr<MemoryEndpoint> a = MemoryEndpoint::make(network, HubKey::generate(), "Hub A");
  std::shared_ptr<MemoryEndpoint> b = MemoryEndpoint::make(network, HubKey::generate(), "Hub B");

  // Returns a copy made under the lock, so a test can hold one from before an action and compare
  // it with one from after.
  trust::Admission admission_of(MemoryEndpoint& hub) {
    const std::lock_guard held(hub.admission()->lock);
    return hub.admission()->admission;
  }
};

// One link, dialled by `from`: both ends, or the dialling hub's error.
struct Opened {
  std::unique_ptr<Link> dialling;
  std::unique_ptr<Link> dialled;
};

std::expected<Opened, MeshError> open(MemoryEndpoint& from, MemoryEndpoint& to) {
  auto link = from.connect(to.id());
  // Comes after connect(), which has finished the handshake by then. One dial may leave at most
  // one link waiting, so a second accept() must give nothing.
  auto incoming = to.accept();
  EXPECT_FALSE(to.accept());
  if (!link) {
    EXPECT_FALSE(incoming) << "a refused hub opened a link";
    return std::unexpected(link.error());
  }
  return Opened{std::move(*link), std::move(incoming)};
}

// Flipping one bit always changes the byte, whatever it held, and leaves the length as it was.
void flip_byte(ByteVector& bytes, std::size_t at) {
  bytes[at] ^= 0x01;
}

// Where the hello starts in a framed hello: after the magic, the address
// length and the address.
std::size_t hello_at(const ByteVector& frame) {
  // Four bytes of magic and two of length make 6. The length is big-endian: bytes 0x01 0x02 mean
  // 258, so the hello would start at 264. The frame must hold at least those six bytes.
  return 6 + static_cast<std::size_t>(frame[4] << 8 | frame[5]);
}

std::optional<ByteVector> next_control(Link& link) {
  auto got = link.try_recv_control();
  // The text after << is evaluated only when the check fails, so error() is never called on a
  // result that holds a value.
  EXPECT_TRUE(got) << got.error().debug();
  // Nothing waiting gives an empty result without failing the test. A closed link is an error
  // here, so tests that expect one call try_recv_control() themselves.
  return got ? *got : std::nullopt;
}

using Got = std::optional<std::pair<Medium, std::size_t>>;

Got next_datagram(Link& link, std::span<std::uint8_t> buffer) {
  auto got = link.try_recv_datagram(buffer);
  EXPECT_TRUE(got) << got.error().debug();
  return got ? *got : std::nullopt;
}

// Every verdict, across the handshake both ways round: the dialling hub
// invites nothing; the dialled one is set up by each case.
TEST(MemoryHandshake, GivesEveryVerdictBothWays) {
  struct Case {
    std::string_view what;
    // Prepares the two hubs; gives the piece to tamper with, if any.
    std::function<void(MemoryEndpoint& dialling, MemoryEndpoint& dialled)> prepare;
    // When this is empty no tamper hook is set, so the empty function beside it is never called.
    std::optional<Piece> piece;
    std::function<void(ByteVector&)> tamper;
    // The dialling hub's result; none is success.
    std::function<std::optional<MeshError>(const PeerId& dialling)> expected;
  };
  // The usual way in: the dialled hub issues a ticket for "jam" and the dialling hub takes it
  // before it dials.
  const auto invited = [](MemoryEndpoint& dialling, MemoryEndpoint& dialled) {
    ASSERT_TRUE(dialling.admit(*dialled.invite("jam")));
  };
  const auto none = [](const PeerId&) { return std::optional<MeshError>(); };
  // The digit opening each label is the verdict the dialled hub gives. The errors for a forged or
  // unadmitted peer name the dialling hub itself, since it is the one refused. In the dialling
  // proof byte 3 falls in the signature and byte 70 in the token proof, so the two bent bytes give
  // different verdicts.
  std::vector<Case> cases = {
      {"0: admitted through a ticket", invited, {}, {}, none},
      {"0: admitted by key",
       [](MemoryEndpoint& dialling, MemoryEndpoint& dialled) { dialled.admit_peer(dialling.id()); },
       {},
       {},
       none},
      {"1: the dialling hub's signature is bent", invited, Piece::DialProof,
       [](ByteVector& b) { flip_byte(b, 3); },
       [](const PeerId& k) { return std::optional(MeshError::forged(k.segment())); }},
      {"1: the dialling hub's key is no point", invited, Piece::DialHello,
       [](ByteVector& b) {
         // y = 2: no point of the curve
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(hello_at(b)), 32, 0);
         // The key is the first 32 bytes of the hello. Its length stays right, so the refusal has
         // to come from the key's value.
         b[hello_at(b)] = 2;
       },
       [](const PeerId& k) { return std::optional(MeshError::forged(k.segment())); }},
      {"2: a stranger",
       [](MemoryEndpoint&, MemoryEndpoint&) {},
       {},
       {},
       [](const PeerId& k) { return std::optional(MeshError::unadmitted(k.segment())); }},
      {"2: barred despite its ticket",
       [&](MemoryEndpoint& dialling, MemoryEndpoint& dialled) {
         // The ticket is issued and taken first and the key revoked after, which shows that being
         // barred outweighs a valid ticket. The lock is taken only after that, because inviting
         // uses it too.
         invited(dialling, dialled);
         const std::lock_guard held(dialled.admission()->lock);
         dialled.admission()->admission.revoke(dialling.id());
       },
       {},
       {},
       [](const PeerId& k) { return std::optional(MeshError::unadmitted(k.segment())); }},
      {"3: the session has ended",
       [&](MemoryEndpoint& dialling, MemoryEndpoint& dialled) {
         invited(dialling, dialled);
         const std::lock_guard held(dialled.admission()->lock);
         // The ticket was good when issued, but its session is over by the time of the dial. The
         // error therefore names the session and not the peer.
         ASSERT_TRUE(dialled.admission()->admission.end("jam"));
       },
       {},
       {},
       [](const PeerId&) { return std::optional(MeshError::wrong_session("jam")); }},
      {"5: the token proof is bent", invited, Piece::DialProof, [](ByteVector& b) { flip_byte(b, 70); },
       [](const PeerId&) { return std::optional(MeshError::bad_token("jam")); }},
  };
  // Runs through 4 and then 6 to 255. It steps over 5, which has its own meaning above; these
  // others come back as a plain "refused (n)".
  for (int verdict = 4; verdict < 256; verdict += verdict == 4 ? 2 : 1)
    cases.push_back({"a verdict of its own", invited, Piece::Verdict,
                     [verdict](ByteVector& b) { b[0] = static_cast<std::uint8_t>(verdict); },
                     [verdict](const PeerId&) {
                       return std::optional(MeshError::io("refused (" + std::to_string(verdict) + ")"));
                     }});

  for (const bool b_dials : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (b_dials ? ", B dials" : ", A dials"));
      // Fresh hubs for each case, as an admission or a revoked key would otherwise decide the next
      // one.
      Hubs hubs;
      MemoryEndpoint& dialling = b_dials ? *hubs.b : *hubs.a;
      MemoryEndpoint& dialled = b_dials ? *hubs.a : *hubs.b;
      c.prepare(dialling, dialled);
      if (c.piece)
        hubs.network->set_tamper([&c](Piece piece, ByteVector& bytes) {
          if (piece == *c.piece) c.tamper(bytes);
        });
      // Taken after prepare(), so that only changes made by the dial itself can show up.
      const trust::Admission before = hubs.admission_of(dialled);
      const auto opened = open(dialling, dialled);
      const auto expected = c.expected(dialling.id());
      if (!expected) {
        ASSERT_TRUE(opened) << opened.error().debug();
        EXPECT_EQ(opened->dialling->peer(), dialled.id());
        EXPECT_EQ(opened->dialling->name(), b_dials ? "Hub A" : "Hub B");
        EXPECT_EQ(opened->dialled->peer(), dialling.id());
        EXPECT_EQ(opened->dialled->path(), Path::Memory);
        continue;
      }
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), *expected) << opened.error().debug();
      // A refused dial must leave the dialled hub's admission untouched. A bent verdict is left
      // out: that hub did accept the peer, and only the byte sent back was changed.
      if (!c.piece || *c.piece != Piece::Verdict) {
        EXPECT_EQ(hubs.admission_of(dialled), before);
      }
    }
  }
}

TEST(MemoryHandshake, EndsOnHellosThatDoNotReadOrForgedAnswers) {
  // The byte 0xff occurs in no UTF-8 text, so it spoils the name, and 'X' spoils the magic. Both
  // end in a plain Io error, as nothing was proved or disproved about a key. A bent answer
  // signature counts as forged.
  const struct {
    Piece piece;
    std::function<void(ByteVector&)> tamper;
    MeshError::Kind kind;
  } cases[] = {
      // The answering hub reads a name that is not UTF-8 and hangs up.
      {Piece::DialHello, [](ByteVector& b) { b[hello_at(b) + 64 + 2] = 0xff; }, MeshError::Kind::Io},
      {Piece::DialHello, [](ByteVector& b) { b[0] = 'X'; }, MeshError::Kind::Io},
      {Piece::AnswerHello, [](ByteVector& b) { b[hello_at(b) + 64 + 2] = 0xff; }, MeshError::Kind::Io},
      {Piece::AnswerSignature, [](ByteVector& b) { flip_byte(b, 0); }, MeshError::Kind::Forged},
  };
  for (const auto& c : cases) {
    Hubs hubs;
    ASSERT_TRUE(hubs.a->admit(*hubs.b->invite("jam")));
    hubs.network->set_tamper([&c](Piece piece, ByteVector& bytes) {
      if (piece == c.piece) c.tamper(bytes);
    });
    const auto opened = open(*hubs.a, *hubs.b);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), c.kind) << opened.error().debug();
    if (c.kind == MeshError::Kind::Forged) {
      // Here the forged peer is the answering hub, so the error carries its segment and not the
      // dialling hub's.
      EXPECT_EQ(opened.error(), MeshError::forged(hubs.b->id().segment()));
    }
  }
}

TEST(MemoryEndpoints, InviteAdmitAndJoin) {
  Hubs hubs;
  // Refused before anything is stored: the session table is still empty afterwards.
  EXPECT_EQ(hubs.a->invite("").error(), MeshError::bad_ticket("a ticket names a session"));
  EXPECT_TRUE(hubs.admission_of(*hubs.a).sessions.empty());
  // The comma and the slash are characters that a ticket escapes, so this name also tests that the
  // session survives the trip.
  const std::string ticket = *hubs.a->invite("jam, live/2");
  EXPECT_TRUE(ticket.starts_with(kTicketPrefix));
  // Asking again for the same session gives the same ticket, so tickets already handed out stay
  // good.
  EXPECT_EQ(hubs.a->invite("jam, live/2"), ticket);

  const std::string other = "zelmor-kelp:1:x";
  EXPECT_EQ(hubs.b->admit(other).error(), MeshError::bad_ticket(other));
  // A ticket cut by a single character is refused as a whole, and neither refusal leaves a join
  // behind.
  EXPECT_EQ(hubs.b->admit(ticket.substr(0, ticket.size() - 1)).error().kind(), MeshError::Kind::BadTicket);
  EXPECT_EQ(hubs.b->joins(hubs.a->id()), std::nullopt);

  EXPECT_EQ(hubs.b->admit(ticket), (PeerInfo{"Hub A", hubs.a->id()}));
  // The join holds the session's name, unescaped, and the very token that the inviting hub keeps
  // for it.
  EXPECT_EQ(hubs.b->joins(hubs.a->id()),
            (Join{"jam, live/2", hubs.admission_of(*hubs.a).sessions.at("jam, live/2")}));
  EXPECT_EQ(hubs.b->discover(), std::vector<PeerInfo>{(PeerInfo{"Hub A", hubs.a->id()})});
  EXPECT_TRUE(hubs.admission_of(*hubs.b).peers.contains(hubs.a->id()));

  // A hub that has gone cannot be reached.
  const PeerId gone = hubs.a->id();
  // Drops the test's only pointer to the hub. The network does not keep the hub alive, so the dial
  // fails as unreachable.
  hubs.a.reset();
  EXPECT_EQ(hubs.b->connect(gone).error(), MeshError::unreachable(gone.segment()));
}

TEST(MemoryEndpoints, TryFormsPutOffWorkWhileALockIsHeld) {
  Hubs hubs;
  const std::string ticket = *hubs.a->invite("jam");
  const auto admission_before = hubs.admission_of(*hubs.b);
  {
    const std::lock_guard held(hubs.b->admission()->lock);
    // Runs on another thread because trying a std::mutex that the same thread already holds is
    // undefined. The join() keeps the lock held until the checks are done.
    std::thread([&] {
      // An empty outer optional means "put off, try again". A refusal is a value that holds an
      // error, as the foreign ticket below shows.
      EXPECT_FALSE(hubs.b->try_invite("band").has_value());
      EXPECT_FALSE(hubs.b->try_admit(ticket).has_value());
      // A ticket of another transport is refused before any lock.
      EXPECT_EQ(hubs.b->try_admit("x")->error(), MeshError::bad_ticket("x"));
    }).join();
  }
  {
    // Admitting needs this lock as well as the admission lock, so holding either one puts it off.
    const std::lock_guard held(hubs.b->peer_table_lock());
    std::thread([&] {
      EXPECT_FALSE(hubs.b->try_admit(ticket).has_value());
      EXPECT_FALSE(hubs.b->try_joins(hubs.a->id()).has_value());
    }).join();
  }
  // Being put off at the second lock must not leave half an admission: neither the admission nor
  // the joins have changed.
  EXPECT_EQ(hubs.admission_of(*hubs.b), admission_before);
  EXPECT_EQ(hubs.b->joins(hubs.a->id()), std::nullopt);
  // The same ticket goes through once both locks are free, so a put-off call can simply be
  // repeated.
  EXPECT_TRUE(hubs.b->try_admit(ticket)->has_value());
  EXPECT_EQ(hubs.b->try_joins(hubs.a->id()), std::optional(hubs.b->joins(hubs.a->id())));
}

TEST(MemoryLinks, CarryControlMessagesWholeInOrderUntilClosed) {
  Hubs hubs;
  hubs.b->admit_peer(hubs.a->id());
  auto opened = open(*hubs.a, *hubs.b);
  ASSERT_TRUE(opened);
  auto& [a, b] = *opened;
  // One byte over the limit is refused, while the message of exactly kMaxControl below passes.
  EXPECT_EQ(a->send_control(ByteVector(kMaxControl + 1)).error(),
            MeshError::too_big(kMaxControl + 1, kMaxControl));
  ASSERT_TRUE(a->send_control(ByteVector{1}));
  ASSERT_TRUE(a->send_control(ByteVector(kMaxControl, 2)));
  EXPECT_EQ(next_control(*b), std::optional(ByteVector{1}));
  EXPECT_EQ(next_control(*b)->size(), kMaxControl);
  EXPECT_EQ(next_control(*b), std::nullopt);
  ASSERT_TRUE(a->send_control(ByteVector{3}));
  // Closes the dialling end with a message still on its way. The other end reads that message
  // first and learns of the close only afterwards.
  a.reset();
  EXPECT_EQ(next_control(*b), std::optional(ByteVector{3}));
  EXPECT_EQ(b->try_recv_control().error(), MeshError::closed());
  EXPECT_EQ(b->send_control(ByteVector{1}).error(), MeshError::closed());
  EXPECT_EQ(b->send_datagram(Medium::Audio, ByteVector{1}).error(), MeshError::closed());
}

TEST(MemoryLinks, DatagramsObeyTheirLimitsAndFaults) {
  Hubs hubs;
  hubs.network->set_max_datagram(kQuicDatagram);
  hubs.b->admit_peer(hubs.a->id());
  auto opened = open(*hubs.a, *hubs.b);
  ASSERT_TRUE(opened);
  auto& [a, b] = *opened;
  EXPECT_EQ(a->max_datagram(), kQuicDatagram);
  EXPECT_EQ(a->send_datagram(Medium::Audio, ByteVector(1101)).error(), MeshError::too_big(1101, 1100));

  std::array<std::uint8_t, 8> buffer{};
  // Kinds 0 and 7 and datagrams too long for the buffer are dropped unseen.
  ASSERT_TRUE(a->send_datagram(Medium::None, ByteVector{1}));
  // The medium is not checked when sending; an unknown one is dropped on the receiving side.
  ASSERT_TRUE(a->send_datagram(static_cast<Medium>(7), ByteVector{1}));
  ASSERT_TRUE(a->send_datagram(Medium::Audio, ByteVector(9)));
  ASSERT_TRUE(a->send_datagram(Medium::Reserved, ByteVector{5, 6}));
  // One call passes over all three unusable datagrams and returns the fourth, so a caller need not
  // retry after a drop.
  EXPECT_EQ(next_datagram(*b, buffer), Got(std::pair(Medium::Reserved, 2)));
  EXPECT_EQ(buffer[1], 6);
  EXPECT_EQ(next_datagram(*b, buffer), Got());

  // Delayed on the stepped clock; a reordered one is overtaken.
  hubs.network->set_faults({.reorder = 1, .reorder_ns = 500, .delay_ns = 1000});
  ASSERT_TRUE(a->send_datagram(Medium::Audio, ByteVector{1}));
  // Replaces the whole set of faults, so reordering is off again. The datagram already sent keeps
  // its due time.
  hubs.network->set_faults({.delay_ns = 1000});
  ASSERT_TRUE(a->send_datagram(Medium::Timing, ByteVector{2}));
  // One nanosecond short of the delay nothing may arrive; the next step of 1 reaches it exactly.
  hubs.network->step(999);
  EXPECT_EQ(next_datagram(*b, buffer), Got());
  hubs.network->step(1);
  EXPECT_EQ(next_datagram(*b, buffer), Got(std::pair(Medium::Timing, 1)));
  EXPECT_EQ(next_datagram(*b, buffer), Got());
  hubs.network->step(500);
  EXPECT_EQ(next_datagram(*b, buffer), Got(std::pair(Medium::Audio, 1)));

  // Lost ones count as sent; repeated ones come twice.
  hubs.network->set_faults({.loss = 1});
  // The sender gets no hint of the loss, just as on a real datagram network.
  EXPECT_TRUE(a->send_datagram(Medium::Audio, ByteVector{1}));
  EXPECT_EQ(next_datagram(*b, buffer), Got());
  // The delay is back to none as well, so both copies can be read without stepping the clock.
  hubs.network->set_faults({.duplicate = 1});
  EXPECT_TRUE(a->send_datagram(Medium::Signals, ByteVector{1}));
  EXPECT_EQ(next_datagram(*b, buffer), Got(std::pair(Medium::Signals, 1)));
  EXPECT_EQ(next_datagram(*b, buffer), Got(std::pair(Medium::Signals, 1)));
  EXPECT_EQ(next_datagram(*b, buffer), Got());
}

}  // namespace
}  // namespace zelmor_mesh::memory
