// A transport inside one process: endpoints on one `Network` dial each other
// by address and run the real handshake over byte buffers, inside a hello
// framing of their own ("ZMEM", a 2-byte length and the endpoint's address,
// then the hello). Its links lose, repeat, reorder and delay datagrams as a
// test asks, on a clock the test steps, and a test can hold the admission's
// and the peer table's locks to see the `try_` forms put off their work.
// Tickets read "zelmor-memory:1:<name>,<session>,<address>,<key>,<token>".
//
// The in-memory transport (route `memory`) every mesh test runs on: endpoints
// on one `Network` dial by address and run the real handshake on a short
// answering thread over byte queues; datagram loss, repeats, reordering and
// delay on a stepped clock; a tamper hook on each handshake piece; locks a
// test can hold; each datagram's delay may be drawn from delay ± jitter.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "zelmor-mesh/endpoint.hpp"

namespace zelmor_mesh::memory {

inline constexpr std::string_view kTicketPrefix = "zelmor-memory:1:";

// What happens to datagrams between the two ends of every link, each chance
// from 0 to 1, drawn from one seeded generator so that a test repeats.
struct Faults {
  double loss = 0;
  double duplicate = 0;
  // A reordered datagram is held `reorder_ns` longer than the others.
  double reorder = 0;
  std::uint64_t reorder_ns = 1'000'000;
  std::uint64_t delay_ns = 0;
  // Each datagram's delay is drawn evenly from delay_ns ± jitter_ns.
  std::uint64_t jitter_ns = 0;
  std::uint64_t seed = 1;
};

// The pieces of a handshake as they go over the wire, in order.
enum class Piece { DialHello, AnswerHello, AnswerSignature, DialProof, Verdict };

// Lets a test change the bytes of a piece as they go out (the framed hello,
// the 64-byte signature, the 64 + 32 bytes of signature and token proof, the
// verdict byte). Nothing here times out: a piece made shorter or longer
// leaves both sides waiting, so a test changes bytes, not lengths.
using Tamper = std::function<void(Piece piece, std::vector<std::uint8_t>& bytes)>;

class MemoryEndpoint;

// The endpoints that can reach each other, and the clock datagrams are
// delayed on.
class Network {
 public:
  static std::shared_ptr<Network> make() { return std::shared_ptr<Network>(new Network()); }

  std::uint64_t now() const { return now_.load(); }
  void step(std::uint64_t ns) { now_ += ns; }
  // For links opened from now on.
  void set_max_datagram(std::size_t bytes) { max_datagram_ = bytes; }
  std::size_t max_datagram() const { return max_datagram_; }
  void set_faults(const Faults& faults);
  void set_tamper(Tamper tamper);

  // The fate of one datagram: no copies when lost, else each copy's delay.
  struct Fate {
    std::array<std::uint64_t, 2> delays{};
    std::size_t copies = 0;
  };
  Fate fate();
  Tamper tamper() const;

 private:
  friend class MemoryEndpoint;
  Network() = default;
  std::string join(MemoryEndpoint* endpoint);
  void leave(const std::string& address);
  std::shared_ptr<MemoryEndpoint> find(std::string_view address);
  std::shared_ptr<MemoryEndpoint> find(const PeerId& key);

  std::atomic<std::uint64_t> now_{0};
  std::atomic<std::size_t> max_datagram_{kOverlayDatagram};
  mutable std::mutex lock_;
  Faults faults_;
  std::mt19937_64 random_{1};
  Tamper tamper_;
  std::uint64_t next_address_ = 1;
  std::map<std::string, std::weak_ptr<MemoryEndpoint>, std::less<>> endpoints_;
};

class MemoryEndpoint final : public MeshEndpoint, public std::enable_shared_from_this<MemoryEndpoint> {
 public:
  static std::shared_ptr<MemoryEndpoint> make(std::shared_ptr<Network> network, const HubKey& key,
                                              std::string name);
  ~MemoryEndpoint() override;

  const std::string& address() const { return address_; }
  // The peer table's lock, for a test to hold.
  std::mutex& peer_table_lock() { return peers_lock_; }

  PeerId id() const override { return key_.id(); }
  std::optional<Ticketed> invite_by(std::string_view session, bool wait) override;
  std::optional<Admitted> admit_by(std::string_view ticket, bool wait) override;
  void admit_peer(const PeerId& key) override;
  std::shared_ptr<trust::SharedAdmission> admission() override { return admission_; }
  std::vector<PeerInfo> discover() override;
  std::expected<std::unique_ptr<Link>, MeshError> connect(const PeerId& key) override;
  std::optional<std::optional<Join>> joins_by(const PeerId& key, bool wait) override;
  std::unique_ptr<Link> accept() override;

 private:
  struct Known {
    std::string name;
    std::string address;
    Join join;
  };
  MemoryEndpoint(std::shared_ptr<Network> network, const HubKey& key, std::string name);

  std::shared_ptr<Network> network_;
  HubKey key_;
  std::string name_;
  std::string address_;
  std::shared_ptr<trust::SharedAdmission> admission_ = std::make_shared<trust::SharedAdmission>();
  std::mutex peers_lock_;
  std::map<PeerId, Known> peers_;
  std::mutex incoming_lock_;
  std::deque<std::unique_ptr<Link>> incoming_;
};

}  // namespace zelmor_mesh::memory
