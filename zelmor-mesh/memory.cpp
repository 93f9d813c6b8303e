/*
 * Links the hubs of one process through shared memory, with a real handshake and optional network
 * faults. `Network` is the directory of endpoints and also decides how many copies of a datagram
 * arrive and how late. `MemoryEndpoint::connect` finds its target there, runs both sides of the
 * handshake over two byte queues, and then gives each hub one end of a shared `Pair`. A
 * `MemoryLink` writes into the other side's queues and reads from its own without waiting for
 * data. Datagrams go through the faults, while control messages skip them and keep their order.
 */
#include "zelmor-mesh/memory.hpp"

#include <condition_variable>
#include <cstring>
#include <thread>

#include "ovanti-base/utf8.hpp"

namespace zelmor_mesh::memory {

namespace {

// Four bytes long, which the frame code relies on: the address length follows at indices 4 and 5.
constexpr std::string_view kHelloMagic = "ZMEM";

// One direction of a handshake's byte stream; reads wait for bytes or the
// writer's end.
class ByteQueue {
 public:
  void push(std::span<const std::uint8_t> bytes) {
    const std::lock_guard held(lock_);
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    ready_.notify_all();
  }
  // Wakes a waiting reader. Bytes already queued can still be read; the end shows once they are
  // gone.
  void close() {
    const std::lock_guard held(lock_);
    closed_ = true;
    ready_.notify_all();
  }
  std::size_t read_some(std::span<std::uint8_t> into) {
    std::unique_lock held(lock_);
    ready_.wait(held, [&] { return !bytes_.empty() || closed_; });
    // Takes what is there up to the buffer's size, so a read may be short. After the wait, an
    // empty queue means the writer has closed, and a count of 0 tells a reader with room in its
    // buffer so.
    const std::size_t n = std::min(into.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, into.begin());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::uint8_t> bytes_;
  bool closed_ = false;
};

// Lets the handshake's readers draw from a queue. It reports no error of its own: an ended queue
// shows as a read of 0 bytes.
class QueueSource final : public trust::ByteSource {
 public:
  explicit QueueSource(ByteQueue& queue) : queue_(queue) {}
  std::expected<std::size_t, int> read_some(std::span<std::uint8_t> into) override {
    return queue_.read_some(into);
  }

 private:
  ByteQueue& queue_;
};

MeshError not_a_hello(std::string_view what) {
  return MeshError::io("not a zelmor memory hello: " + std::string(what));
}

// One hub's side of the handshake. It borrows both queues, which must outlive it, and the two
// sides hold them crosswise: one's `in` is the other's `out`.
class MemoryWire final : public trust::HandshakeWire {
 public:
  MemoryWire(ByteQueue& in, ByteQueue& out, bool dialling, std::string address, Tamper tamper)
      : in_(in), out_(out), dialling_(dialling), address_(std::move(address)), tamper_(std::move(tamper)) {}
  // Ends the outgoing stream however the handshake went, so a side still waiting for bytes gets an
  // end instead of waiting for ever.
  ~MemoryWire() override { out_.close(); }

  std::expected<std::vector<std::uint8_t>, MeshError> send_hello(const trust::Hello& hello) override {
    // The frame starts with the magic, the address length as two bytes, high byte first, and the
    // address. For "memory:1" the length bytes are 0 and 8, and 14 bytes precede the hello. The
    // length must fit 16 bits.
    std::vector<std::uint8_t> frame(6 + address_.size());
    std::memcpy(frame.data(), kHelloMagic.data(), kHelloMagic.size());
    frame[4] = static_cast<std::uint8_t>(address_.size() >> 8);
    frame[5] = static_cast<std::uint8_t>(address_.size());
    std::memcpy(frame.data() + 6, address_.data(), address_.size());
    hello.encode(frame);
    put(dialling_ ? Piece::DialHello : Piece::AnswerHello, frame);
    return frame;
  }

  std::expected<std::pair<trust::Hello, std::vector<std::uint8_t>>, MeshError> read_hello() override {
    QueueSource source(in_);
    std::vector<std::uint8_t> raw(6);
    if (!trust::read_exact(source, raw)) return std::unexpected(not_a_hello("short"));
    if (!std::equal(kHelloMagic.begin(), kHelloMagic.end(), raw.begin()))
      return std::unexpected(not_a_hello("magic"));
    // Undoes the two length bytes: 1 and 4 give 260. Two bytes bound the allocation at 65535
    // whatever the sender claims.
    std::string address(static_cast<std::size_t>(raw[4] << 8 | raw[5]), '\0');
    const std::span<std::uint8_t> address_bytes(reinterpret_cast<std::uint8_t*>(address.data()),
                                                address.size());
    if (!trust::read_exact(source, address_bytes)) return std::unexpected(not_a_hello("short"));
    if (!ovanti_base::utf8::valid(address)) return std::unexpected(not_a_hello("address"));
    // `raw` gathers the bytes in the order they were read, because the caller receives them next
    // to the decoded hello.
    raw.insert(raw.end(), address_bytes.begin(), address_bytes.end());
    auto hello = trust::Hello::read(source, raw);
    if (!hello) return std::unexpected(hello.error());
    return std::pair{std::move(*hello), std::move(raw)};
  }

  std::expected<void, MeshError> send(std::span<const std::uint8_t> bytes) override {
    std::vector<std::uint8_t> piece(bytes.begin(), bytes.end());
    // The piece is just a label for the tamper hook, told from the role and the size: an answering
    // side's single byte is its verdict and anything else its signature.
    put(dialling_ ? Piece::DialProof : (piece.size() == 1 ? Piece::Verdict : Piece::AnswerSignature), piece);
    return {};
  }

  std::expected<void, MeshError> read(std::span<std::uint8_t> into) override {
    QueueSource source(in_);
    return trust::read_exact(source, into);
  }

 private:
  void put(Piece piece, std::vector<std::uint8_t>& bytes) {
    // Runs before the push and may change the bytes or their number; what it leaves is what the
    // other side reads.
    if (tamper_) tamper_(piece, bytes);
    out_.push(bytes);
  }

  ByteQueue& in_;
  ByteQueue& out_;
  bool dialling_;
  std::string address_;
  Tamper tamper_;
};

// Given to `trust::dial` in `connect` to word the error for a hello that carries another hub's
// key.
MeshError answered_for_another(const trust::Hello& hello) {
  return MeshError::io("hub " + hello.key.segment() + " answered in place of the one dialled");
}

// One copy of a datagram on its way. It can be read once the network's clock reaches `due`;
// `order` settles which of two with the same due time comes first.
struct Datagram {
  std::uint64_t due;
  std::uint64_t order;
  std::uint8_t medium;
  std::vector<std::uint8_t> bytes;
};

// Both ends of one link: what each end has been sent, and which ends are gone.
struct Pair {
  std::mutex lock;
  // Indexed by the side that reads: a sender appends at `other()`, a receiver takes from its own
  // `side_`.
  std::deque<std::vector<std::uint8_t>> control[2];
  std::vector<Datagram> datagrams[2];
  // The bytes of datagrams read, kept for the next ones sent, so that a
  // steady link allocates nothing of its own.
  std::vector<std::vector<std::uint8_t>> spare;
  bool gone[2] = {false, false};
  // Numbers copies in both directions, so no two copies on a link share an `order`.
  std::uint64_t sent = 0;
};

class MemoryLink final : public Link {
 public:
  MemoryLink(std::shared_ptr<Network> network, std::shared_ptr<Pair> pair, int side, PeerId peer,
             std::string name, std::size_t max)
      : network_(std::move(network)),
        pair_(std::move(pair)),
        side_(side),
        peer_(peer),
        name_(std::move(name)),
        max_(max) {}
  ~MemoryLink() override {
    const std::lock_guard held(pair_->lock);
    // Marks this end closed but leaves the queues alone, so the other end can still read what was
    // sent before.
    pair_->gone[side_] = true;
  }

  PeerId peer() const override { return peer_; }
  std::string name() const override { return name_; }
  Path path() const override { return Path::Memory; }
  std::size_t max_datagram() const override { return max_; }

  std::expected<void, MeshError> send_datagram(Medium medium, std::span<const std::uint8_t> bytes) override {
    // Checked before the fate is drawn, so a refused datagram does not advance the random
    // sequence.
    if (bytes.size() > max_) return std::unexpected(MeshError::too_big(bytes.size(), max_));
    // `fate` takes the network's lock; asking before the pair's lock is taken keeps the two from
    // nesting.
    const Network::Fate fate = network_->fate();
    const std::uint64_t now = network_->now();
    const std::lock_guard held(pair_->lock);
    if (pair_->gone[other()]) return std::unexpected(MeshError::closed());
    // A lost datagram has no copies, so the loop does nothing and the call still succeeds: the
    // sender is not told of the loss.
    for (std::size_t i = 0; i < fate.copies; ++i) {
      std::vector<std::uint8_t> copy;
      if (!pair_->spare.empty()) {
        // Takes over a buffer left by an earlier read; `assign` then allocates just when its
        // capacity is too small.
        copy = std::move(pair_->spare.back());
        pair_->spare.pop_back();
      }
      copy.assign(bytes.begin(), bytes.end());
      // The copy is due at the send time plus its own delay: sent at 1000 with a delay of 200, it
      // stays hidden until 1200.
      pair_->datagrams[other()].push_back(
          {now + fate.delays[i], pair_->sent++, static_cast<std::uint8_t>(medium), std::move(copy)});
    }
    return {};
  }

  std::expected<std::optional<std::pair<Medium, std::size_t>>, MeshError> try_recv_datagram(
      std::span<std::uint8_t> buffer) override {
    const std::uint64_t now = network_->now();
    const std::lock_guard held(pair_->lock);
    auto& waiting = pair_->datagrams[side_];
    while (true) {
      // Finds the earliest copy already due. The vector is in sending order, so all of it is
      // searched: with one copy due at 1200 and a later-sent one at 1100, a call at 1300 returns
      // the later-sent one first.
      auto next = waiting.end();
      for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (it->due <= now &&
            (next == waiting.end() || std::pair(it->due, it->order) < std::pair(next->due, next->order)))
          next = it;
      // Nothing due yet is no error, and a closed other end is not reported here;
      // `try_recv_control` does that.
      if (next == waiting.end()) return std::nullopt;
      // Moved out before the erase, which invalidates the iterator.
      Datagram taken = std::move(*next);
      waiting.erase(next);
      const Medium medium = medium_from_u8(taken.medium);
      const std::size_t size = taken.bytes.size();
      // A datagram with no known medium, or one larger than the caller's buffer, is dropped whole
      // and the search goes on; it is neither cut short nor reported.
      const bool fits = medium != Medium::None && size <= buffer.size();
      // The size test keeps `memcpy` from being handed the possibly null pointers of empty
      // buffers.
      if (fits && size > 0) std::memcpy(buffer.data(), taken.bytes.data(), size);
      pair_->spare.push_back(std::move(taken.bytes));
      if (!fits) continue;
      return std::pair{medium, size};
    }
  }

  std::expected<void, MeshError> send_control(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > kMaxControl) return std::unexpected(MeshError::too_big(bytes.size(), kMaxControl));
    const std::lock_guard held(pair_->lock);
    if (pair_->gone[other()]) return std::unexpected(MeshError::closed());
    pair_->control[other()].emplace_back(bytes.begin(), bytes.end());
    return {};
  }

  std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> try_recv_control() override {
    const std::lock_guard held(pair_->lock);
    auto& waiting = pair_->control[side_];
    if (waiting.empty()) {
      // Looked at once the queue is empty, so messages sent just before the other end went away
      // still arrive, and after them the closing.
      if (pair_->gone[other()]) return std::unexpected(MeshError::closed());
      return std::nullopt;
    }
    std::vector<std::uint8_t> message = std::move(waiting.front());
    waiting.pop_front();
    return message;
  }

 private:
  int other() const { return 1 - side_; }
  std::shared_ptr<Network> network_;
  std::shared_ptr<Pair> pair_;
  int side_;
  PeerId peer_;
  std::string name_;
  std::size_t max_;
};

// Takes the lock, or only tries it; false when it is held and may not wait.
bool take(std::unique_lock<std::mutex>& lock, bool wait) {
  if (wait) {
    lock.lock();
    return true;
  }
  return lock.try_lock();
}

struct TicketFields {
  std::string name;
  std::string session;
  std::string address;
  PeerId key;
  Token token;
};

// Reads what `invite_by` writes: the prefix, then name, session, address, key and token, separated
// by commas. The result is all five fields or none.
std::optional<TicketFields> read_ticket(std::string_view text) {
  if (!text.starts_with(kTicketPrefix)) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(kTicketPrefix.size());
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma, `find` gives `npos` and `substr` takes the whole rest as the last field. A
    // trailing comma therefore yields one more, empty field.
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (fields.size() != 5) return std::nullopt;
  const auto key = PeerId::from_hex(fields[3]);
  const auto token = Token::from_hex(fields[4]);
  // Unescaped after the split, so a comma inside a name, written "%2C", does not count as a
  // separator.
  TicketFields out{
      Ticket::unescape(fields[0]), Ticket::unescape(fields[1]), Ticket::unescape(fields[2]), {}, {}};
  // An empty session is refused, while an empty name passes.
  if (!key || !token || out.session.empty() || !ovanti_base::utf8::valid(out.name) ||
      !ovanti_base::utf8::valid(out.session))
    return std::nullopt;
  out.key = *key;
  out.token = *token;
  return out;
}

}  // namespace

void Network::set_faults(const Faults& faults) {
  const std::lock_guard held(lock_);
  faults_ = faults;
  // Seeding here restarts the random sequence, so the same faults and the same order of sends give
  // the same fates again.
  random_.seed(faults.seed);
}

void Network::set_tamper(Tamper tamper) {
  const std::lock_guard held(lock_);
  tamper_ = std::move(tamper);
}

Tamper Network::tamper() const {
  const std::lock_guard held(lock_);
  return tamper_;
}

Network::Fate Network::fate() {
  const std::lock_guard held(lock_);
  // Draws from 0 up to but not including 1 and is compared with "less than", so a probability of 1
  // applies to every datagram.
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  Fate fate;
  // A probability of zero skips its draw altogether. Turning one fault on therefore shifts the
  // numbers the later ones receive, even with the same seed.
  if (faults_.loss > 0 && chance(random_) < faults_.loss) return fate;
  fate.copies = faults_.duplicate > 0 && chance(random_) < faults_.duplicate ? 2 : 1;
  for (std::size_t i = 0; i < fate.copies; ++i) {
    // Drawn afresh for each copy, so a duplicate can arrive well apart from its twin, or ahead of
    // it.
    const bool late = faults_.reorder > 0 && chance(random_) < faults_.reorder;
    std::uint64_t delay = faults_.delay_ns;
    if (faults_.jitter_ns > 0) {
      // The lower end stops at zero instead of wrapping round: a delay of 100 with a jitter of 30
      // ranges over 70 to 130, a delay of 5 with a jitter of 10 over 0 to 15.
      const std::uint64_t low = delay > faults_.jitter_ns ? delay - faults_.jitter_ns : 0;
      delay = std::uniform_int_distribution<std::uint64_t>(low, delay + faults_.jitter_ns)(random_);
    }
    fate.delays[i] = delay + (late ? faults_.reorder_ns : 0);
  }
  return fate;
}

std::string Network::join(MemoryEndpoint* endpoint) {
  const std::lock_guard held(lock_);
  std::string address = "memory:" + std::to_string(next_address_++);
  // The directory holds a weak reference, so being listed does not keep an endpoint alive. The
  // caller must already own it through a `shared_ptr`, or the reference would be empty.
  endpoints_.emplace(address, endpoint->weak_from_this());
  return address;
}

void Network::leave(const std::string& address) {
  const std::lock_guard held(lock_);
  endpoints_.erase(address);
}

std::shared_ptr<MemoryEndpoint> Network::find(std::string_view address) {
  const std::lock_guard held(lock_);
  const auto found = endpoints_.find(address);
  // Null both for an unknown address and for an endpoint that is being destroyed but has not yet
  // left.
  return found == endpoints_.end() ? nullptr : found->second.lock();
}

std::shared_ptr<MemoryEndpoint> Network::find(const PeerId& key) {
  const std::lock_guard held(lock_);
  for (const auto& [address, endpoint] : endpoints_)
    if (auto live = endpoint.lock(); live && live->id() == key) return live;
  return nullptr;
}

MemoryEndpoint::MemoryEndpoint(std::shared_ptr<Network> network, const HubKey& key, std::string name)
    : network_(std::move(network)), key_(key), name_(std::move(name)) {}

std::shared_ptr<MemoryEndpoint> MemoryEndpoint::make(std::shared_ptr<Network> network, const HubKey& key,
                                                     std::string name) {
  std::shared_ptr<MemoryEndpoint> endpoint(new MemoryEndpoint(network, key, std::move(name)));
  // Joining waits until the `shared_ptr` exists, since `join` asks the endpoint for a weak
  // reference to itself, which a constructor could not give.
  endpoint->address_ = network->join(endpoint.get());
  return endpoint;
}

MemoryEndpoint::~MemoryEndpoint() {
  network_->leave(address_);
}

std::optional<MeshEndpoint::Ticketed> MemoryEndpoint::invite_by(std::string_view session, bool wait) {
  std::unique_lock held(admission_->lock, std::defer_lock);
  // An empty outer optional means the lock was busy and `wait` was false; a refusal by the
  // admission comes back inside it as an error.
  if (!take(held, wait)) return std::nullopt;
  const auto token = admission_->admission.invite(session);
  if (!token) return Ticketed(std::unexpected(token.error()));
  // The field order must match `read_ticket`. The three free texts are escaped, while the hex of
  // key and token can hold no comma.
  return Ticketed(std::string(kTicketPrefix) + Ticket::escape(name_) + "," + Ticket::escape(session) + "," +
                  Ticket::escape(address_) + "," + id().to_hex() + "," + token->to_hex());
}

std::optional<MeshEndpoint::Admitted> MemoryEndpoint::admit_by(std::string_view ticket, bool wait) {
  // Read before any lock is tried, so a bad ticket is refused as such even while the locks are
  // busy.
  const auto fields = read_ticket(ticket);
  if (!fields) return Admitted(std::unexpected(MeshError::bad_ticket(std::string(ticket))));
  std::unique_lock peers(peers_lock_, std::defer_lock);
  if (!take(peers, wait)) return std::nullopt;
  // Both locks are held before anything is written, so a busy admission leaves no peer stored
  // without being admitted. The order is the peers' lock, then the admission's.
  std::unique_lock admission(admission_->lock, std::defer_lock);
  if (!take(admission, wait)) return std::nullopt;
  // A second ticket for the same key replaces the name, address and session kept from the first.
  peers_.insert_or_assign(fields->key,
                          Known{fields->name, fields->address, Join{fields->session, fields->token}});
  admission_->admission.admit(fields->key);
  return Admitted(PeerInfo{fields->name, fields->key});
}

// Stores no name or address, so a peer admitted this way is not added to `discover`'s list.
void MemoryEndpoint::admit_peer(const PeerId& key) {
  const std::lock_guard held(admission_->lock);
  admission_->admission.admit(key);
}

std::vector<PeerInfo> MemoryEndpoint::discover() {
  const std::lock_guard held(peers_lock_);
  std::vector<PeerInfo> out;
  for (const auto& [key, known] : peers_) out.push_back({known.name, key});
  return out;
}

// The outer optional is empty when the lock was busy and `wait` was false; the inner one is empty
// when the key has no stored ticket.
std::optional<std::optional<Join>> MemoryEndpoint::joins_by(const PeerId& key, bool wait) {
  std::unique_lock held(peers_lock_, std::defer_lock);
  if (!take(held, wait)) return std::nullopt;
  const auto found = peers_.find(key);
  if (found == peers_.end()) return std::optional<Join>();
  return std::optional<Join>(found->second.join);
}

// A peer known from a ticket is dialled at the ticket's address; any other
// hub on the network by its key, as every endpoint of one process can see
// every other.
std::expected<std::unique_ptr<Link>, MeshError> MemoryEndpoint::connect(const PeerId& key) {
  // Holding a `shared_ptr` keeps the target alive for the whole handshake, while the other thread
  // uses its key, name and admission.
  std::shared_ptr<MemoryEndpoint> target;
  {
    // Held in a scope of its own, so that the lock is free again before the handshake starts
    // waiting on the other side.
    const std::lock_guard held(peers_lock_);
    const auto found = peers_.find(key);
    // A stored address is not backed up by a search for the key: if that endpoint is gone, the
    // peer counts as unreachable.
    target = found != peers_.end() ? network_->find(found->second.address) : network_->find(key);
  }
  if (!target) return std::unexpected(MeshError::unreachable(key.segment()));
  const std::optional<Join> join = joins(key);

  // Declared before the thread, which borrows them, and still alive when it is joined.
  ByteQueue to_target;
  ByteQueue to_dialler;
  const Tamper tamper = network_->tamper();
  std::expected<trust::Opened, MeshError> answered = std::unexpected(MeshError::closed());
  // The answering side needs its own thread because each side's reads wait for the other's writes;
  // run one after the other, the first would not return.
  std::thread answering([&] {
    MemoryWire wire(to_target, to_dialler, false, target->address_, tamper);
    answered = trust::answer(wire, target->key_, target->name_, *target->admission_);
  });
  // The lambda ends the dialling wire's life before the join below. Its destructor closes
  // `to_target`, so after a failed dial the answering side sees the end of the stream and the join
  // can return.
  std::expected<trust::Opened, MeshError> dialled = [&] {
    MemoryWire wire(to_dialler, to_target, true, address_, tamper);
    // A peer without a stored ticket is dialled with an empty session name and no token.
    return trust::dial(wire, key_, name_, join ? std::string_view(join->first) : std::string_view(),
                       join ? std::optional(join->second) : std::nullopt, key, answered_for_another);
  }();
  // Must come before `answered` is read, since the thread writes it, and before any return, since
  // destroying a running `std::thread` terminates the program.
  answering.join();
  if (!dialled) return std::unexpected(dialled.error());

  const auto pair = std::make_shared<Pair>();
  const std::size_t max = network_->max_datagram();
  // The dialling hub is side 0 and the answering hub side 1. Each end takes its peer's key and
  // name from the hello it received.
  auto mine = std::make_unique<MemoryLink>(network_, pair, 0, dialled->hello.key, dialled->hello.name, max);
  // A dialled hub that refused opens nothing: the dialling hub's link then
  // finds its other end gone.
  auto theirs = answered ? std::make_unique<MemoryLink>(network_, pair, 1, answered->hello.key,
                                                        answered->hello.name, max)
                         : nullptr;
  if (theirs) {
    // The target finds its end by calling `accept`; until then, what the dialling hub sends waits
    // in the pair.
    const std::lock_guard held(target->incoming_lock_);
    target->incoming_.push_back(std::move(theirs));
  } else {
    const std::lock_guard held(pair->lock);
    // Set by hand because no link exists for side 1 whose destructor would do it. The dialling
    // hub's next send or control read then reports the link closed.
    pair->gone[1] = true;
  }
  return mine;
}

// Returns at once, with null when no link is waiting; otherwise the oldest comes first and the
// caller owns it.
std::unique_ptr<Link> MemoryEndpoint::accept() {
  const std::lock_guard held(incoming_lock_);
  if (incoming_.empty()) return nullptr;
  std::unique_ptr<Link> next = std::move(incoming_.front());
  incoming_.pop_front();
  return next;
}

}  // namespace zelmor_mesh::memory
