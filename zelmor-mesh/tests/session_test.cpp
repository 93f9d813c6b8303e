/*
 * Runs whole sessions in one process, over a network held in memory, and checks how they link,
 * publish, keep peers, join and form bands. The hubs of a test share one network and one clock
 * that moves only when stepped, so deadlines can be checked to the millisecond, while dials made
 * on real threads are awaited in real time. What a peer sends is taken up when a session is
 * polled, so a test links its hubs, drains the greeting, sends, polls and then looks. Bare link
 * ends send hand-made messages, and a scripted dialer replaces the dial threads where timing
 * matters.
 */
#include "zelmor-mesh/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "zelmor-mesh/memory.hpp"
#include "zelmor-mesh/signals.hpp"

namespace zelmor_mesh::session {
namespace {

using Bytes = std::vector<std::uint8_t>;
using memory::MemoryEndpoint;
using memory::Network;
constexpr std::uint64_t kMs = 1'000'000;

// The sessions' time in nanoseconds, which stands still until a test calls step. The counter is
// atomic so that one thread can read now() while another steps it.
struct StepClock final : ovanti_time::Clock {
  std::atomic<std::uint64_t> t{10'000 * kMs};
  ovanti_time::HostTime now() const override { return {t.load()}; }
  void step(std::uint64_t ns) { t += ns; }
};

// A unit as the poll handed it, kept past the call.
struct Got {
  PeerId peer;
  UnitHeader header;
  Bytes payload;
  // A copy of what the poll passes by pointer. It stays empty when that pointer is null, which is
  // how a unit of an undescribed stream arrives.
  std::optional<stream::StreamDesc> description;
  // Kept as a plain number and not as a Medium, because units of a reserved medium reach the poll
  // too and are compared by number.
  std::uint8_t medium = 0;
};

// `units` gathers what the polls delivered. The session is declared after the endpoint it uses and
// is therefore destroyed before this hub lets go of that endpoint.
struct Hub {
  HubKey key = HubKey::generate();
  std::shared_ptr<MemoryEndpoint> endpoint;
  std::unique_ptr<Session> session;
  std::vector<Got> units;

  PeerId id() const { return key.id(); }
  // Appends to `units` and does not clear it, so a test that counts the units of a single poll has
  // to empty the list first.
  void poll() {
    session->poll([this](const ReceivedUnit& unit) {
      units.push_back({unit.peer,
                       unit.header,
                       {unit.payload.begin(), unit.payload.end()},
                       unit.description ? std::optional(*unit.description) : std::nullopt,
                       unit.medium});
    });
  }
};

// A bare end of a link, to say to a session whatever a test wants.
struct Raw {
  HubKey key = HubKey::generate();
  std::shared_ptr<MemoryEndpoint> endpoint;
  std::unique_ptr<Link> link;

  PeerId id() const { return key.id(); }
  // Takes every control message that waits and returns them in the order received. A closed link
  // and an empty queue both end the loop, so an empty result does not tell the two apart; closed()
  // does. Draining also sets the starting point for the next check: messages read here do not show
  // up again.
  std::vector<Bytes> controls() {
    std::vector<Bytes> out;
    while (true) {
      auto got = link->try_recv_control();
      if (!got || !*got) return out;
      out.push_back(std::move(**got));
    }
  }
  // Only an error counts as closed; an empty queue means the link is still up. Messages still
  // waiting are read and thrown away on the way, so a test that wants them has to call controls()
  // first.
  bool closed() {
    while (true) {
      auto got = link->try_recv_control();
      if (!got) return true;
      if (!*got) return false;
    }
  }
  // ASSERT_TRUE returns from this helper only. After a failed send the calling test is marked as
  // failed but goes on running.
  void send(const Bytes& bytes) { ASSERT_TRUE(link->send_control(bytes)); }
  void datagram(Medium medium, std::span<const std::uint8_t> bytes) {
    ASSERT_TRUE(link->send_datagram(medium, bytes));
  }
};

// A whole audio-style datagram: the 24-byte header followed by `payload` bytes of 0xAB, 28 bytes
// by default. Tests tell units apart by `count`. The literal 24 has to stay equal to kHeaderBytes,
// because a span of fixed extent must be built with exactly that many elements.
Bytes unit(std::uint16_t stream, std::uint32_t count, std::size_t payload = 4) {
  Bytes bytes(kHeaderBytes + payload, 0xAB);
  UnitHeader{1000, 2.0, count, stream, 1, 1, 0}.write(
      std::span<std::uint8_t, kHeaderBytes>(bytes.data(), 24));
  return bytes;
}

// The ground all hubs of a test stand on. They share this one clock, so a step moves the deadlines
// of every hub at once.
struct Mesh {
  std::shared_ptr<Network> network = Network::make();
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();

  // A key passed in has to be set before the endpoint is made, since the endpoint is built from
  // it. The session is given the same key to sign with, so the descriptions it sends can be
  // checked against that key.
  std::unique_ptr<Hub> hub(std::string name, std::optional<HubKey> key = std::nullopt) {
    auto hub = std::make_unique<Hub>();
    if (key) hub->key = *key;
    hub->endpoint = MemoryEndpoint::make(network, hub->key, std::move(name));
    hub->session = std::make_unique<Session>(hub->endpoint, clock, Timeline());
    hub->session->sign_with(hub->key);
    return hub;
  }
  // Each may dial the other.
  static void admit(Hub& a, Hub& b) {
    // Admission works in one direction at a time: b takes a ticket that a issued, then a takes one
    // from b. Both tickets are for the session "jam".
    ASSERT_TRUE(b.endpoint->admit(*a.endpoint->invite("jam")));
    ASSERT_TRUE(a.endpoint->admit(*b.endpoint->invite("jam")));
  }
  // A raw peer linked into the hub's session.
  std::unique_ptr<Raw> raw(Hub& hub, std::optional<HubKey> key = std::nullopt) {
    auto raw = std::make_unique<Raw>();
    if (key) raw->key = *key;
    raw->endpoint = MemoryEndpoint::make(network, raw->key, "Raw");
    hub.endpoint->admit_peer(raw->id());
    auto link = raw->endpoint->connect(hub.id());
    EXPECT_TRUE(link) << link.error().debug();
    raw->link = std::move(*link);
    hub.poll();
    EXPECT_TRUE(hub.session->linked(raw->id()));
    return raw;
  }
  // Polls until the condition holds, for at most thirty seconds of real time
  // (dial threads answer in their own time).
  template <typename Condition>
  static bool settle(Condition condition, std::initializer_list<Hub*> hubs) {
    // The limit is in real time, and the stepped clock does not move in here. A condition that
    // depends on a session deadline therefore needs the clock stepped before the call. The
    // condition is tested after each round of polls, so the hubs are polled at least once before
    // it is first asked.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      for (Hub* hub : hubs) hub->poll();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// The path of the result ends at `origin`. Tests push further hub ids onto it to make a stream
// that was relayed.
stream::StreamDesc audio(std::uint16_t id, const PeerId& origin) {
  return stream::StreamDesc::audio(id, 2, 48'000, 2, origin, "mix");
}

// The kind is the second byte of a control message. Anything shorter gives 0, which none of the
// expected kinds equals.
std::uint8_t kind_of(const Bytes& message) {
  return message.size() > 1 ? message[1] : 0;
}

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

  // Two relayed streams that differ only in where they came from: stream 2 came through a third
  // hub, stream 3 through the peer on this link. Only stream 2 may be told to that peer, and it
  // goes out signed with this hub's key.
  auto relayed = audio(2, elsewhere.id());
  relayed.path.push_back(a->id());
  auto through_peer = audio(3, peer);
  through_peer.path.push_back(a->id());
  a->session->publish(relayed);
  a->session->publish(through_peer);
  const auto published = first->controls();
  ASSERT_EQ(published.size(), 1u) << "a stream is never described to a hub it came through";
  EXPECT_EQ(read_control(published[0]), Control{relayed.signed_with(a->key)});

  // part does not close the link at once. The peer is told first, and the link stays up for
  // another 1,000 ms of stepped time.
  a->session->part(peer, 1);
  EXPECT_EQ(first->controls(), (std::vector<Bytes>{{1, 8, 1, 1}}));

  // The same hub links again while parting: told the part again, last.
  mesh.clock->step(400 * kMs);
  auto second = mesh.raw(*a, first->key);
  kinds.clear();
  for (const Bytes& m : second->controls()) kinds.push_back(kind_of(m));
  // In order: the map, the descriptions of streams 1 and 2, then the part message. Stream 3 is
  // held back here as well, because the new link leads to the same peer.
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{1, 3, 3, 8}));
  EXPECT_TRUE(first->closed()) << "the newer link replaced the older";
  EXPECT_EQ(a->session->link_count(), 1u);

  // The 400 ms before the second link count too: 400 + 599 = 999 ms leaves the peer linked, and
  // one more millisecond ends it. Linking again does not restart the wait.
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
  Watched(std::unique_ptr<Link> inner, std::shared_ptr<bool> open)
      : inner_(std::move(inner)), open_(std::move(open)) {
    *open_ = true;
  }
  // The flag follows the life of this object and not the state of the connection: it falls when
  // the session destroys its link. It is shared, so a test can still read it after that. The other
  // methods pass straight through to the inner link.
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
  // Both flags start false, and each turns true when its end is wrapped and handed to a session. A
  // dial whose far end has not been accepted yet is therefore not open().
  std::shared_ptr<bool> dialling = std::make_shared<bool>(false);
  std::shared_ptr<bool> accepted = std::make_shared<bool>(false);
  bool open() const { return *dialling && *accepted; }
};

// The last argument of added() says whether the link was accepted (true) or dialled (false), which
// the rule for crossed dials depends on. With accept_now false the caller takes the far end in
// later. `to` must not be polled in between, or its session would accept the link itself, without
// the wrapper.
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
  // Keys are random, so they are swapped if needed to make `low` the hub with the lower id.
  if (high_key.id() < low_key.id()) std::swap(low_key, high_key);
  Mesh mesh;
  auto low = mesh.hub("Low", low_key);
  auto high = mesh.hub("High", high_key);
  Mesh::admit(*low, *high);

  // Each takes its own dial in first, then the other's, within 2 s.
  for (const bool low_first : {true, false}) {
    SCOPED_TRACE(low_first ? "the lower key's dial first" : "the higher key's dial first");
    // Moves well past the 2 s window, so in the second round the link left from the first one
    // counts as old and the new dials replace it.
    mesh.clock->step(5'000 * kMs);
    Hub& first = low_first ? *low : *high;
    Hub& second = low_first ? *high : *low;
    Dial one = dial_link(first, second, false);
    Dial two = dial_link(second, first, false);
    // One millisecond inside the window. At this point each hub holds its own dial, and the dial
    // of the other is handed to it next, so both sessions have to choose.
    mesh.clock->step(1'999 * kMs);
    auto at_second = second.endpoint->accept();
    second.session->added(std::make_unique<Watched>(std::move(at_second), one.accepted), true);
    auto at_first = first.endpoint->accept();
    first.session->added(std::make_unique<Watched>(std::move(at_first), two.accepted), true);
    // Whoever dialled first, the link dialled by the lower key has to survive at both ends. If the
    // two sides chose differently, each would close the link the other kept.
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
  mesh.clock->step(1'000 * kMs);
  Dial same = dial_link(*low, *high);
  EXPECT_TRUE(same.open());
  EXPECT_FALSE(*now.dialling || *now.accepted);
  // Exactly 2,000 ms after `same` the window is over, so a dial from the higher key replaces a
  // link dialled by the lower one, which it could not do at 1,999 ms.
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

  // The link is already up, so the join needs no dial: the hub is followed at once and its outcome
  // can be taken without a poll.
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

  // The first call finds a link and ends it, the second finds none and returns false. The other
  // side learns of the closed link in its next poll.
  EXPECT_TRUE(b->session->disconnect(a->id()));
  EXPECT_FALSE(b->session->disconnect(a->id()));
  a->poll();
  EXPECT_FALSE(a->session->linked(b->id()));
  EXPECT_FALSE(a->session->followed_hub());
  EXPECT_EQ(a->session->timeline(), followed) << "the beat carries on";
  // ask_join does not put the hub on the list of kept peers, so nothing asks for it to be dialled
  // again after the loss.
  EXPECT_TRUE(a->session->kept().empty());
  EXPECT_TRUE(a->session->lost().empty());
}

// Dials that answer through the channel at once, each recorded with the
// clock's time, failing as the test says.
struct FakeDials {
  // `start` false makes the dialer report that no dial could begin, and nothing is recorded.
  // `answer` false stores the channel and token in `held`, so the test can send the result later.
  // With no `error` set, a dial fails as unreachable.
  explicit FakeDials(std::shared_ptr<StepClock> clock) : clock(std::move(clock)) {}
  std::shared_ptr<StepClock> clock;
  std::optional<MeshError> error;
  bool start = true;
  bool answer = true;
  std::vector<std::uint64_t> at;
  std::vector<std::pair<std::shared_ptr<DialChannel>, std::uint64_t>> held;

  Dialer dialer() {
    // The dialer keeps a pointer to this object, so the object has to stay where it is for as long
    // as a session may call the dialer.
    return [this](std::shared_ptr<MeshEndpoint>, std::shared_ptr<DialChannel> channel, const PeerId& peer,
                  std::uint64_t token) {
      if (!start) return false;
      at.push_back(clock->now().nanos);
      if (answer) {
        // The result goes into the channel before the dialer returns, but the session reads the
        // channel only in a later poll. The token is sent back with it so that the session can
        // match the result to its dial.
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
  ASSERT_EQ(a->session->kept().size(), 1u);
  EXPECT_EQ(a->session->kept()[0].state.state, Keeping::State::Dialling);

  constexpr std::uint64_t kStep = 10 * kMs;
  // Each round polls and then steps 10 ms. A dial made at time t has its failure read at t + 10
  // ms, and the wait runs from there, so one step is taken off each gap: 510 - 10 = 500 ms for the
  // first. After 16,000 ms doubling would give 32,000, which is cut to 30,000. Nine dials give the
  // eight gaps compared below.
  while (dials.at.size() < 9) {
    a->poll();
    mesh.clock->step(kStep);
  }
  std::vector<std::uint64_t> spacing;
  for (std::size_t i = 1; i < dials.at.size(); ++i)
    spacing.push_back((dials.at[i] - dials.at[i - 1] - kStep) / kMs);
  EXPECT_EQ(spacing, (std::vector<std::uint64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}))
      << "each failure is read one poll after its dial";
  // The loop ends as soon as the ninth dial is recorded, before its failure is read. This poll
  // reads it, which makes the count of failures 9.
  a->poll();
  const Kept row = a->session->kept()[0];
  EXPECT_EQ(row.state.state, Keeping::State::Failing);
  EXPECT_EQ(row.state.failures, 9u);
  EXPECT_EQ(row.state.error, MeshError::unreachable(far.segment()));

  dials.error = MeshError::unadmitted(far.segment());
  // Asking again drops the back-off, so the tenth dial goes out without a wait. The 400 rounds of
  // 100 ms cover 40 s, more than the longest back-off of 30 s, so a further try would show up
  // here. The refusal is not counted as a failure, hence the 0 in the row.
  a->session->keep(far, true);
  for (int i = 0; i < 400; ++i) {
    a->poll();
    mesh.clock->step(100 * kMs);
  }
  EXPECT_EQ(dials.at.size(), 10u) << "given up after one refusal";
  EXPECT_EQ(a->session->kept(),
            (std::vector<Kept>{
                {{Keeping::State::GaveUp, 0, MeshError::unadmitted(far.segment())}, far, true, false}}));

  // A dial that cannot start is tried again after the same back-off.
  dials.start = false;
  const PeerId other = HubKey::generate().id();
  a->session->keep(other, true);
  // Rows are ordered by key and the keys are random, so the index is chosen by comparing them.
  // Asking to follow `other` takes the follow mark away from `far`.
  EXPECT_FALSE(a->session->kept()[far < other ? 0 : 1].follow) << "one kept peer follows";
  a->poll();
  EXPECT_EQ(a->session->kept()[far < other ? 1 : 0].state.state, Keeping::State::Dialling);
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
  EXPECT_EQ(a->session->kept()[0].state.state, Keeping::State::Linked);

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
  // Asking again makes the token held from the first dial out of date. The result sent below
  // carries a real, working link with that old token, and the session has to close this link and
  // not just ignore it.
  a->session->keep(c->id(), false);
  auto link = a->endpoint->connect(c->id());
  ASSERT_TRUE(link);
  dials.held[0].first->send({c->id(), dials.held[0].second, std::move(*link)});
  a->poll();
  EXPECT_FALSE(a->session->linked(c->id()));
  c->poll();
  EXPECT_FALSE(c->session->linked(a->id())) << "the stale link was closed";

  EXPECT_TRUE(a->session->disconnect(b->id()));
  // Both b and c were kept, so one row is left after b is disconnected.
  EXPECT_EQ(a->session->kept().size(), 1u) << "disconnect ends keeping";
}

TEST(SessionJoin, AskJoinWithALinkWhileDiallingAndWithoutAThread) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  // Only a takes a ticket; b does not need one from a in order to accept its dial.
  ASSERT_TRUE(a->endpoint->admit(*b->endpoint->invite("jam")));

  // Through a real dial thread: the join ends in a followed, linked peer.
  a->session->ask_join(b->id());
  a->session->ask_join(b->id());
  std::vector<JoinOutcome> outcomes;
  ASSERT_TRUE(Mesh::settle(
      [&] {
        // take_joins empties the session's list, so outcomes are gathered over the polls. That way
        // a second outcome found in the same batch would show in the size check.
        for (auto& outcome : a->session->take_joins()) outcomes.push_back(std::move(outcome));
        return !outcomes.empty();
      },
      {a.get(), b.get()}));
  ASSERT_EQ(outcomes.size(), 1u) << "a second ask while dialling starts nothing";
  EXPECT_TRUE(outcomes[0].second);
  EXPECT_TRUE(a->session->linked(b->id()));
  EXPECT_EQ(a->session->followed_hub(), b->id());
  const auto rows = a->session->peers();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Peer{"Hub B", std::nullopt, b->id(), true, 3}));

  // No thread to dial on: the outcome says so at once.
  FakeDials dials{mesh.clock};
  dials.start = false;
  a->session->set_dialer(dials.dialer());
  const PeerId far = HubKey::generate().id();
  // No poll follows this call: when the dialer cannot start, the outcome is stored before ask_join
  // returns.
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
  // Two joins to another hub failed, and the hub followed before is still followed.
  EXPECT_EQ(a->session->followed_hub(), b->id());
}

TEST(SessionPublish, FreeIds) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  EXPECT_EQ(a->session->free_id(1), 1);
  for (const std::uint16_t id : {1, 2, 4}) a->session->publish(audio(id, a->id()));
  EXPECT_EQ(a->session->free_id(1), 3);
  EXPECT_EQ(a->session->free_id(4), 5);
  // Ids 1, 2 and 4 are published a second time here. Publishing a taken id is allowed and uses up
  // no further one, so 65,535 is the only gap left from 1 upwards.
  for (std::uint32_t id = 1; id < 65'535; ++id)
    a->session->publish(audio(static_cast<std::uint16_t>(id), a->id()));
  EXPECT_EQ(a->session->free_id(1), 65'535);
  a->session->publish(audio(65'535, a->id()));
  EXPECT_EQ(a->session->free_id(1), std::nullopt);
  EXPECT_EQ(a->session->free_id(0), 0);
  a->session->unpublish(7);
  EXPECT_EQ(a->session->free_id(1), 7);
  EXPECT_FALSE(a->session->published(7));
  EXPECT_EQ(a->session->published(8), audio(8, a->id()));
}

TEST(SessionPublish, UnitsSkipTheHubsOfTheirPathAndKeepToTheSmallestLink) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  const std::vector<std::uint8_t> payload(65'512, 1);
  EXPECT_EQ(a->session->send(Medium::Audio, {}, payload), 0u) << "no links";
  // The size in the error is that of the whole datagram, header included, and not that of the
  // payload passed in.
  EXPECT_EQ(a->session->send(Medium::Audio, {}, Bytes(65'513)),
            std::unexpected(MeshError::too_big(65'537, 65'536)));

  auto near = mesh.raw(*a);
  // The limit is lowered between the two links, so `far` is linked under the smaller one, which
  // then bounds what send accepts.
  mesh.network->set_max_datagram(kQuicDatagram);
  auto far = mesh.raw(*a);
  auto through_near = audio(5, near->id());
  // The path now runs from `near` to this hub. Both the description and the units of stream 5 are
  // kept from `near` because its id is in that path.
  through_near.path.push_back(a->id());
  a->session->publish(through_near);
  const auto told = far->controls();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(kind_of(told[1]), 3);
  EXPECT_EQ(near->controls().size(), 1u) << "only the map";

  const UnitHeader header{77, 1.5, 3, 5, 1, 2, 0};
  // Together with the header this body fills the datagram exactly. The test below adds one byte
  // and expects an error, so the unit is neither cut nor split.
  const Bytes body(kQuicDatagram - kHeaderBytes, 9);
  EXPECT_EQ(a->session->send(Medium::Audio, header, body), 1u) << "never back to the hub it came through";
  std::array<std::uint8_t, 2048> buffer{};
  EXPECT_FALSE(*near->link->try_recv_datagram(buffer));
  const auto got = far->link->try_recv_datagram(buffer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->second, kQuicDatagram);
  EXPECT_EQ(UnitHeader::read(buffer), header);

  EXPECT_EQ(a->session->send(Medium::Audio, header, Bytes(body.size() + 1)),
            std::unexpected(MeshError::too_big(kQuicDatagram + 1, kQuicDatagram)));
  // send_to asks this predicate about peers, which lets a caller narrow the links used. Stream 6
  // has no published path, so `near` would otherwise be eligible.
  const auto only_far = [&](const PeerId& peer) { return peer == far->id(); };
  EXPECT_EQ(a->session->send_to(Medium::Audio, UnitHeader{0, 0, 1, 6, 1, 1, 0}, body, only_far), 1u);
  EXPECT_EQ(a->session->send_to(Medium::Audio, UnitHeader{0, 0, 1, 6, 1, 1, 0}, body,
                                [](const PeerId&) { return false; }),
            0u);

  a->session->unpublish(5);
  EXPECT_EQ(far->controls(), (std::vector<Bytes>{{1, 4, 0, 5}}));
  EXPECT_TRUE(near->controls().empty());
}

// An OSC message as the outbox takes it: the address, its zero bytes, then
// `extra` bytes of arguments.
Bytes osc(std::string_view address, std::size_t extra = 0) {
  // Dividing by four and adding one makes room for at least one zero byte after the address: 2
  // characters become 4 bytes, 8 become 12. The vector starts out as zeros, so only the address
  // has to be copied in.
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
  ASSERT_TRUE(outbox.state(osc("/a", 556), 1.0));
  ASSERT_TRUE(outbox.state(osc("/b", 556), 1.0));
  // A random key has no link here, so the result is 0 and both states stay in the outbox. The next
  // call, to a linked peer, can therefore still send them.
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
    // The buffer is larger than the datagram and is used again in the next round, so both the
    // header and the payload are cut to the length just received.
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
  mesh.network->set_faults({.loss = 0.05, .duplicate = 0.02, .reorder = 0.05, .reorder_ns = 7 * kMs});
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  Mesh::admit(*a, *b);
  auto link = a->endpoint->connect(b->id());
  ASSERT_TRUE(link);
  a->session->added(std::move(*link), false);
  // The addresses sent below, under /fader/ and /pad/hit, lie outside this rule and are still
  // expected to arrive. What is checked here is that the rules reach A.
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
      // The bytes are copied out, because the units they came from are cleared at the end of each
      // turn.
      heard[std::string(signal.address)].assign(signal.message.begin(), signal.message.end());
    }
  };
  std::uint32_t sent_events = 0;
  for (int turn = 0; turn < 600; ++turn) {
    if (turn < 400) {
      Bytes fader = osc("/fader/" + std::to_string(turn % 8), 4);
      // The value is the low byte of the turn, so it starts again from 0 at turn 256. Turns 392 to
      // 399 write the last values, 136 to 143, and the states have to settle on these.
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
    // The clock and the network are stepped separately and by the same amount, so that delayed
    // datagrams and the sessions' time stay in line. Only then is B polled.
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
  // 50 events are sent, so at least 49 have to arrive exactly once.
  EXPECT_GE(once, sent_events - 1) << "an event is lost only with all three of its units";
}

TEST(SessionPoll, StreamDescriptionRules) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto raw = mesh.raw(*a);
  const PeerId sender = raw->id();
  const HubKey elsewhere = HubKey::generate();
  // One description and what should come of it. By default unsigned descriptions are allowed and
  // the case is expected to be refused.
  struct Case {
    const char* what;
    stream::StreamDesc description;
    bool signed_only = false;
    bool accepted = false;
  };
  auto other_kind = audio(1, sender);
  other_kind.kind = 9;
  auto through_a = audio(1, a->id());
  // The path runs from this hub to the sender, so the stream would come back to a hub it has
  // already passed through.
  through_a.path.push_back(sender);
  auto empty = audio(1, sender);
  empty.path.clear();
  auto not_sender = audio(1, elsewhere.id());
  const auto signed_desc = audio(1, sender).signed_with(raw->key);
  auto broken = signed_desc;
  // Flips a single bit of the signature. This case runs with unsigned descriptions allowed, so a
  // chain that does not verify is refused and is not treated as a missing one.
  broken.chain[0].signature[5] ^= 1;
  const std::vector<Case> cases = {
      {"a kind nobody knows", other_kind},
      {"through this hub", through_a},
      {"an empty route", empty},
      {"a route ending elsewhere", not_sender},
      {"a broken chain", broken},
      {"unsigned where only signed are taken", audio(1, sender), true},
      {"unsigned", audio(1, sender), false, true},
      {"signed where only signed are taken", signed_desc, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a->session->set_signed_only(c.signed_only);
    // Each case uses stream 1 of the same sender. The withdrawal at the end of the round is what
    // clears the refusal, so that one case does not affect the next.
    raw->send(c.description.encode(1));
    raw->datagram(Medium::Audio, unit(1, 1));
    a->units.clear();
    a->poll();
    EXPECT_EQ(a->session->refused(sender, 1), !c.accepted);
    EXPECT_EQ(a->session->stream(sender, 1) != nullptr, c.accepted);
    ASSERT_EQ(a->units.size(), c.accepted ? 1u : 0u) << "units of a refused stream are dropped";
    if (c.accepted) {
      EXPECT_EQ(a->units[0].description, c.description);
    }
    // Withdrawn: forgotten either way, and the next units come undescribed.
    raw->send(withdraw_message(1));
    raw->datagram(Medium::Audio, unit(1, 2));
    a->units.clear();
    a->poll();
    EXPECT_FALSE(a->session->refused(sender, 1));
    // A refused stream and an unknown one are treated differently: units of the first are dropped,
    // units of the second are delivered without a description.
    ASSERT_EQ(a->units.size(), 1u);
    EXPECT_FALSE(a->units[0].description);
  }
}

TEST(SessionPoll, DispatchesEveryKindAndSkipsWhatDoesNotFit) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto raw = mesh.raw(*a);
  const PeerId sender = raw->id();
  (void)raw->controls();
  const TempoMap map{{{5, 0, 1, 100, true}}, 3};
  // The first three messages and the eighth do not fit and have to be skipped without ending the
  // reading. The proposal comes last, after the eighth, so its effect shows that the whole queue
  // was read.
  for (const Bytes& message : std::vector<Bytes>{{2, 1, 0, 0},
                                                 {1, 10, 1},
                                                 {1, 5, 0, 1},
                                                 map.encode(),
                                                 {1, 5, 1, 2},
                                                 feedback::report(1, 4, 10, 2, 1),
                                                 signals::wants(std::vector<std::string>{"/x/*"}),
                                                 {1, 7, 1, 2, 3},
                                                 propose_message({Change::Tempo, 0, 1000})}) {
    raw->send(message);
  }
  a->poll();
  ASSERT_NE(a->session->heard_map(sender), nullptr);
  EXPECT_EQ(*a->session->heard_map(sender), map) << "read past the messages that did not fit";
  EXPECT_EQ(a->session->asked(sender), std::optional<std::optional<std::uint8_t>>(2));
  // The last field is the hub's own time at the poll that read the report, not a time the peer
  // sent.
  EXPECT_EQ(a->session->reported(sender, 4), (Heard{10, 2, 1, mesh.clock->now().nanos}));
  ASSERT_NE(a->session->wants(sender), nullptr);
  EXPECT_EQ(*a->session->wants(sender), std::vector<std::string>{"/x/*"});
  // The peer proposed 1000 and the timeline ends up at 999, so a tempo out of range is brought
  // down to the limit and not turned away. The change is then told to the linked peer as one map.
  EXPECT_EQ(a->session->timeline().segments.back().bpm, 999) << "a free hub takes a peer's proposal";
  const auto broadcast = raw->controls();
  ASSERT_EQ(broadcast.size(), 1u);
  EXPECT_EQ(kind_of(broadcast[0]), 1);

  raw->send({1, 5, 1, 0});
  a->poll();
  // The outer optional says whether the peer has asked, the inner one what it asked for; a last
  // byte of 0 means it asked for no value. in_place is needed because a plain nullopt would make
  // the outer one empty.
  EXPECT_EQ(a->session->asked(sender),
            std::optional<std::optional<std::uint8_t>>(std::in_place, std::nullopt));
  EXPECT_TRUE(a->session->linked(sender)) << "nothing a peer sends closes its link";
}

TEST(SessionPoll, AfterAPartLaterMessagesWaitAndDatagramsStillCome) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto raw = mesh.raw(*a);
  const PeerId sender = raw->id();
  raw->send(audio(1, sender).encode(1));
  raw->send(part_message(0));
  raw->send(audio(2, sender).encode(1));
  raw->datagram(Medium::Audio, unit(1, 1));
  // Starts as true so that a callback that is not called cannot pass the check. The second stream
  // is looked up inside the callback, while the link is still there; after the poll the peer is
  // gone.
  bool second_seen = true;
  a->session->poll([&](const ReceivedUnit& unit) {
    EXPECT_NE(unit.description, nullptr);
    second_seen = a->session->stream(sender, 2) != nullptr;
    a->units.push_back({});
  });
  EXPECT_EQ(a->units.size(), 1u);
  EXPECT_FALSE(second_seen) << "the message after the part waits";
  EXPECT_FALSE(a->session->linked(sender));
  EXPECT_TRUE(raw->closed());
}

TEST(SessionPoll, ADeadLinkStillDeliversItsDatagrams) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto one = mesh.raw(*a);
  auto two = mesh.raw(*a);
  one->datagram(Medium::Audio, unit(3, 1));
  // 23 bytes are one short of a header, so this datagram is dropped. The next one is dropped for
  // its changed first byte. The reserved medium is still delivered, which leaves two units from
  // this link and one from the other.
  one->datagram(Medium::Audio, Bytes(23, 0x11));
  Bytes version_two = unit(3, 2);
  version_two[0] = 0x21;
  one->datagram(Medium::Audio, version_two);
  one->datagram(Medium::Reserved, unit(3, 3));
  // Closes the link with its datagrams still unread. The poll has to hand these over before it
  // lets the link go.
  one->link.reset();
  two->datagram(Medium::Signals, unit(4, 1));
  a->poll();
  ASSERT_EQ(a->units.size(), 3u);
  EXPECT_EQ(a->units[0].header.count, 1u);
  EXPECT_EQ(a->units[1].medium, 2);
  EXPECT_EQ(a->units[2].medium, 3);
  EXPECT_EQ(a->units[2].payload, Bytes(4, 0xAB));
  EXPECT_EQ(a->session->link_count(), 1u);
  EXPECT_TRUE(a->session->linked(two->id())) << "the link after the dead one was read in the same poll";
}

TEST(SessionPoll, PingsAreAnsweredWhateverTheyHold) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto raw = mesh.raw(*a);
  auto ping = ping_datagram(-3, 1, 0);
  // Overwrites the last eight bytes of the ping with a pattern, 0x08 to 0x0F after the cast. The
  // answer has to return these bytes as they came, whatever they mean.
  for (std::size_t i = 24; i < 32; ++i) ping[i] = static_cast<std::uint8_t>(0xF0 + i);
  raw->datagram(Medium::Timing, ping);
  // One byte short of a full ping, so it is not answered but delivered as a unit with 31 - 24 = 7
  // bytes of payload. The answer cut to 39 bytes is treated the same way and leaves 15. The full
  // ping and the full answer do not appear as units.
  raw->datagram(Medium::Timing, std::span(ping).first(31));
  const auto answer = answer_datagram(0, 0, ping, 0);
  raw->datagram(Medium::Timing, answer);
  raw->datagram(Medium::Timing, std::span(answer).first(39));
  a->poll();
  ASSERT_EQ(a->units.size(), 2u) << "a short ping and a short answer are units";
  EXPECT_EQ(a->units[0].payload.size(), 7u);
  EXPECT_EQ(a->units[1].payload.size(), 15u);
  std::array<std::uint8_t, 64> buffer{};
  const auto got = raw->link->try_recv_datagram(buffer);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, std::pair(Medium::Timing, kAnswerBytes));
  EXPECT_EQ(buffer[0], 0x12);
  EXPECT_TRUE(std::equal(ping.begin() + 24, ping.end(), buffer.begin() + 24));
  // The answer carries the time of the hub that answers, read from its stepped clock.
  EXPECT_EQ(UnitHeader::read(buffer)->mesh, static_cast<std::int64_t>(mesh.clock->now().nanos));
  EXPECT_FALSE(*raw->link->try_recv_datagram(buffer)) << "one answer";
}

TEST(SessionPoll, TheFollowedHubsMapWaitsForTheClockAndProposalsGoUp) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto up = mesh.raw(*a);
  auto down = mesh.raw(*a);
  a->session->ask_join(up->id());
  // A reference into the session, so setting the fields below changes what the session sees. With
  // `on` set and `synced` still false, a map from the followed hub is held and not played.
  ClockSync& clock = *a->session->clock_sync();
  clock.on = true;
  (void)up->controls();
  (void)down->controls();

  TempoMap map{{{static_cast<std::int64_t>(mesh.clock->now().nanos), 0, 0, 100, true}}, 4};
  up->send(map.encode());
  map.segments[0].tempo = 101;
  up->send(map.encode());
  a->poll();
  ASSERT_TRUE(a->session->pending_map());
  EXPECT_EQ(a->session->pending_map()->segments[0].tempo, 101) << "a later map replaces the waiting one";
  EXPECT_FALSE(a->session->placed_map());
  // Once the clock is in step, the next poll places the waiting map. No further message from the
  // followed hub is needed for that.
  clock.synced = true;
  a->poll();
  EXPECT_FALSE(a->session->pending_map());
  EXPECT_EQ(a->session->timeline().segments.back().bpm, 101);

  const Bytes start = propose_message({Change::Start, 12, 0});
  down->send(start);
  down->send(propose_message({Change::Tempo, 3, 150}));
  a->poll();
  EXPECT_EQ(up->controls(), (std::vector<Bytes>{start, propose_message({Change::Tempo, 3, 150})}))
      << "a following hub passes proposals up unchanged";
  EXPECT_EQ(a->session->timeline().segments.back().bpm, 101) << "nothing changes here";
  for (const Bytes& message : down->controls()) EXPECT_EQ(kind_of(message), 1) << "only the placed map";
}

TEST(SessionKept, AKeptPeerToFollowIsFollowedOnceLinked) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  auto b = mesh.hub("Hub B");
  Mesh::admit(*a, *b);
  a->session->keep(b->id(), true);
  ASSERT_TRUE(Mesh::settle([&] { return a->session->linked(b->id()); }, {a.get(), b.get()}));
  EXPECT_EQ(a->session->followed_hub(), b->id());
  EXPECT_EQ(a->session->kept(),
            (std::vector<Kept>{{{Keeping::State::Linked, 0, std::nullopt}, b->id(), true, false}}));
  ASSERT_TRUE(Mesh::settle([&] { return a->session->placed_map().has_value(); }, {a.get(), b.get()}))
      << "the map the followed hub sent on the new link is played";

  a->session->part(b->id(), 0);
  // The wait after a part is over with this step, and the following poll closes the link and drops
  // the follow along with it.
  mesh.clock->step(kPartingNs);
  a->poll();
  EXPECT_FALSE(a->session->linked(b->id()));
  EXPECT_FALSE(a->session->followed_hub());
  EXPECT_TRUE(a->session->kept().empty()) << "parting ends keeping";

  // Linked from the other side while no dial could start: the upkeep
  // follows it all the same.
  FakeDials dials{mesh.clock};
  dials.start = false;
  a->session->set_dialer(dials.dialer());
  a->session->keep(b->id(), true);
  a->poll();
  // b has to read the part and drop the old link before it dials, so that the link made below is
  // clearly a new one.
  b->poll();
  EXPECT_FALSE(b->session->linked(a->id())) << "told of the part";
  auto link = b->endpoint->connect(a->id());
  ASSERT_TRUE(link);
  b->session->added(std::move(*link), false);
  // This one poll accepts the link and also runs the upkeep, which finds a kept peer marked to be
  // followed. No dial of its own is involved.
  a->poll();
  EXPECT_EQ(a->session->followed_hub(), b->id());
}

TEST(SessionKept, TryAdmissionNeverWaits) {
  Mesh mesh;
  auto a = mesh.hub("Hub A");
  const PeerId peer = HubKey::generate().id();
  // The three answers are 0 for not admitted, 1 for admitted and 2 for an admission that is locked
  // right now.
  EXPECT_EQ(try_admission(*a->endpoint, peer), 0);
  a->endpoint->admit_peer(peer);
  EXPECT_EQ(try_admission(*a->endpoint, peer), 1);
  {
    const std::lock_guard held(a->endpoint->admission()->lock);
    // The peer is still on the admitted list, so the 0 below shows that a bar outweighs an
    // admission. The block ends first, which releases the lock before try_admission is called
    // again.
    a->endpoint->admission()->admission.barred.insert(peer);
  }
  EXPECT_EQ(try_admission(*a->endpoint, peer), 0) << "barred";
  const std::lock_guard held(a->endpoint->admission()->lock);
  int answer = -1;
  // The call is made on a second thread while this one holds the lock. If it waited for the lock,
  // join() would not return and the test would hang. The -1 cannot be mistaken for an answer.
  std::thread([&] { answer = try_admission(*a->endpoint, peer); }).join();
  EXPECT_EQ(answer, 2);
}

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
    const auto band = hub->session->band();
    if (!band || band->members.size() != hubs.size() || band->seat == band::kNoSeat) return false;
    for (const auto& other : hubs) {
      if (other != hub && !hub->session->linked(other->id())) return false;
    }
  }
  return true;
}

// Does what Mesh::settle does for a list whose length is known only at run time, which an
// initializer list cannot hold. It waits ten seconds at most.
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
    // Only the maker issues tickets for "jam". The hubs that joined invite others under the name
    // of the band, which is formed from the maker's id and "jam".
    join(*hubs[i], *hubs[i - 1], i == 1 ? "jam" : name);
    const std::span<const std::unique_ptr<Hub>> so_far(hubs.data(), i + 1);
    // Waiting for each band to be complete before the next hub joins fixes the order of the seats,
    // which the checks below rely on.
    ASSERT_TRUE(settle_all([&] { return one_band(so_far); }, so_far)) << "band of " << i + 1;
  }
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    const auto band = hubs[i]->session->band();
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
    // end() changes the admission it is called on, so it runs on a copy and the hub's own stays as
    // it was.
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
  EXPECT_FALSE(d.session->band());
  EXPECT_TRUE(d.session->leave().empty()) << "in no band";
  const auto gone = [&] {
    for (Hub* hub : {&a, &b, &c}) {
      const auto band = hub->session->band();
      if (hub->session->linked(d.id()) || band->members.size() != 3) return false;
    }
    return true;
  };
  ASSERT_TRUE(Mesh::settle(gone, {&a, &b, &c, &d}));
  // The links of the hub that left are still parting. Waiting in real time would not end this, so
  // the clock is stepped past the 1,000 ms first.
  mesh.clock->step(1000 * kMs);
  ASSERT_TRUE(Mesh::settle([&] { return d.session->link_count() == 0; }, {&a, &b, &c, &d}));
  for (Hub* hub : {&a, &b, &c}) {
    // Leaving is not recorded as a refusal, and the others no longer keep the hub, so they do not
    // dial it again.
    EXPECT_FALSE(hub->session->band()->refusal);
    EXPECT_TRUE(std::ranges::none_of(hub->session->kept(), [&](const Kept& k) { return k.key == d.id(); }));
  }
}

TEST(SessionBand, ANinthHubIsToldTheBandIsFull) {
  Mesh mesh;
  std::vector<std::unique_ptr<Hub>> hubs;
  for (int i = 0; i < 8; ++i) hubs.push_back(mesh.hub("Hub " + std::to_string(i)));
  Hub& a = *hubs[0];
  const std::string name = band::band_name(a.id(), "jam");
  // All seven join at once here, so which hub gets which seat is left open and only the size and
  // the links are checked.
  for (std::size_t i = 1; i < hubs.size(); ++i) join(*hubs[i], a, "jam");
  ASSERT_TRUE(settle_all([&] { return one_band(hubs); }, hubs));

  // A raw stranger that proves the token hears the part message of a full
  // band, which stays as it was.
  Token token;
  {
    const auto shared = a.endpoint->admission();
    const std::lock_guard held(shared->lock);
    // The token is copied while the lock is held, and the lock is released before the polls that
    // follow.
    token = shared->admission.sessions.at("jam");
  }
  auto stranger = mesh.raw(a);
  (void)stranger->controls();
  // The proof covers the token, the band's name, the sender and the receiver. It is valid here, so
  // the only reason left to turn the stranger away is the full band.
  stranger->send(band::roster(1, name, band::roster_proof(token, name, stranger->id(), a.id()), {}));
  a.poll();
  EXPECT_EQ(stranger->controls(), (std::vector<Bytes>{{1, 8, 1, 1}}));
  EXPECT_EQ(a.session->band()->members.size(), 8u);

  // A ninth session records who refused it, and in what words.
  auto ninth = mesh.hub("Hub 8");
  join(*ninth, a, "jam");
  ASSERT_TRUE(Mesh::settle([&] { return ninth->session->band() && ninth->session->band()->refusal; },
                           {&a, ninth.get()}));
  const auto refusal = *ninth->session->band()->refusal;
  EXPECT_EQ(refusal.first, a.id());
  EXPECT_EQ(refusal.second.words(), "the band is full: 8");
  // The refused hub's link parts like any other, so the clock has to pass the 1,000 ms before it
  // closes.
  mesh.clock->step(1000 * kMs);
  ASSERT_TRUE(Mesh::settle([&] { return !a.session->linked(ninth->id()); }, {&a, ninth.get()}));
  EXPECT_EQ(a.session->band()->members.size(), 8u);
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
    // The poll runs with the lock held by the test. The session must not wait for it; it puts the
    // roster aside, and the next poll takes it up without the peer sending it again.
    a->poll();
  }
  EXPECT_FALSE(a->session->band());
  a->poll();
  ASSERT_TRUE(a->session->band());
  const auto answer = raw->controls();
  ASSERT_EQ(answer.size(), 1u);
  // The first two bytes, of which the second is the kind, are not part of the roster and are
  // skipped before decoding.
  const auto roster = band::decode_roster(std::span(answer[0]).subspan(2));
  ASSERT_TRUE(roster);
  ASSERT_EQ(roster->members.size(), 1u) << "the sender was heard: it hears the members";
  EXPECT_EQ(roster->members[0].key, a->id());
  // Sender and receiver change places in the answer's proof, so a proof that was heard cannot
  // simply be sent back.
  EXPECT_EQ(roster->proof, band::roster_proof(token, name, a->id(), raw->id()));

  // A roster proved for someone else changes nothing and is not answered.
  raw->send(band::roster(1, name, band::roster_proof(token, name, raw->id(), b->id()), {}));
  a->poll();
  EXPECT_TRUE(raw->controls().empty());

  // Entering the band with the admission taken: held, then entered.
  {
    const std::lock_guard held(b->endpoint->admission()->lock);
    // False means not entered yet. The request is remembered, and the next poll completes it with
    // no second call.
    EXPECT_FALSE(b->session->enter_band(a->id()));
  }
  EXPECT_FALSE(b->session->band());
  b->poll();
  ASSERT_TRUE(b->session->band());
  EXPECT_EQ(b->session->band()->name, name);
  // Knowing the band and sitting in it are two steps: the hub has the name from its ticket, but
  // has no seat yet as it has not been linked to the maker.
  EXPECT_EQ(b->session->band()->seat, band::kNoSeat);
  EXPECT_TRUE(b->session->enter_band(a->id())) << "already in that band";
}

}  // namespace
}  // namespace zelmor_mesh::session
