// Whether each destination is reachable, in words. `Conn` carries the hub's
// OSC to one address over a connected UDP socket and remembers what happened
// on it; `Live` does the same for RTP audio from the audio sender thread;
// `Rates` measures packet rates; `status` turns all that into the row that
// clients see. `Machine` tells whether a host or an address is this machine.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ovanti-zelmor/shell/retry/backoff.hpp"
#include "platform/host/host.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::reach {

using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Where this module's few log lines go; the hub points it at its logger.
enum class LogLevel : std::uint8_t { debug, info, warn };
using Log = std::function<void(LogLevel, std::string_view)>;

using retry::Backoff;

// A send path's back-off: from 1 s doubling up to 60 s, never paused, so a
// destination is tried again for as long as the hub runs.
Backoff send_backoff();

// A destination's host-name lookup, as the destination table keeps it.
enum class Lookup : std::uint8_t { ok, pending, failed, no_host };
// "ok", "pending", "failed", "no_host".
std::string_view words(Lookup lookup);

// What is known about one sending path.
struct Reach {
  std::optional<std::string> error;
  Instant error_at{};
  std::optional<Instant> ok_at;
  std::optional<Instant> full_at;
  std::uint64_t sent = 0;
  std::uint64_t dropped = 0;
  // When `dropped` last rose.
  std::optional<Instant> dropped_at;
  bool failing = false;

  bool operator==(const Reach&) const = default;
};

// An owned socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // The socket's pending asynchronous error (a refusal), taken from it; 0
  // when there is none.
  int take_error() const;

 private:
  int fd_ = -1;
};

// A socket error in words, for a path to `to`: refusals, unreachable hosts
// and oversized datagrams in the hub's own words, anything else as the
// system's text with its number.
std::string describe(int error, const SockAddr& to);

// A connected, non-blocking UDP socket to `to`, bound to the unspecified
// address of its family on a free port and widened; the system error number
// when any step fails.
std::expected<Socket, int> connect(const SockAddr& to, const Log& log = {});
// Asks for a 256 KiB send buffer; a refusal is only logged.
void widen(int fd, const Log& log = {});

// The hub's OSC to one address. Only the router thread uses it.
class Conn {
 public:
  explicit Conn(SockAddr addr, Log log = {}) : addr_(addr), log_(std::move(log)) {}

  // Sends one packet unless the path is failing and its retry is not due,
  // or a recovery is on probation; whether it went.
  bool send(std::span<const std::uint8_t> bytes, Instant now);
  // Records an error that the socket reports after the fact (a refusal).
  void poll(Instant now);
  // Starts afresh when asked to look again: the socket's pending error is
  // taken and dropped, the last error and its times forgotten, the back-off
  // reset; the packet counts stay.
  void forget_errors();

  const Reach& reach() const { return reach_; }
  const Backoff& backoff() const { return backoff_; }
  const SockAddr& addr() const { return addr_; }

 private:
  void record(int error, Instant now);

  Backoff backoff_ = send_backoff();
  Reach reach_;
  std::optional<Instant> settle_from_;
  SockAddr addr_;
  Socket socket_;
  Log log_;
};

// The hub's RTP audio to one address: sent from the audio sender thread,
// read by the hub loop. Its counters and stamps are single atomic words, so
// neither side locks or allocates.
class Live {
 public:
  // Opens the socket now; a failure is kept in words and recorded in the
  // given back-off, and the path has no socket.
  static std::shared_ptr<Live> open_after(const SockAddr& addr, Backoff backoff, Instant now,
                                          const Log& log = {});

  bool send(std::span<const std::uint8_t> bytes, Instant now);
  Reach reach(Instant now);
  // Starts afresh when asked to look again: the socket's pending error is
  // taken and dropped and the last error forgotten; the counts stay.
  void forget_errors();

  bool has_socket() const { return static_cast<bool>(socket_); }
  const Backoff& backoff() const { return backoff_; }
  const SockAddr& addr() const { return addr_; }
  const std::optional<std::string>& open_error() const { return open_error_; }

  // No system error number: a failure known only as "send failed".
  static constexpr std::int32_t no_errno = INT32_MIN;

 private:
  Live() = default;
  void record(int error, Instant now);
  static std::uint64_t since(Instant from, Instant now);

  Backoff backoff_ = send_backoff();
  std::optional<std::string> open_error_;
  Instant opened_at_{};
  SockAddr addr_;
  Socket socket_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> ok_ns_{0};
  std::atomic<std::uint64_t> err_ns_{0};
  std::atomic<std::int32_t> err_code_{0};
};

// The RTP paths for a new list of targets: a target whose path has an open
// socket keeps it; one whose path could not be opened gets a new one with
// the old back-off; a new target gets a fresh one.
std::map<SockAddr, std::shared_ptr<Live>> rebuild(const std::map<SockAddr, std::shared_ptr<Live>>& old,
                                                  const std::vector<SockAddr>& targets, Instant now,
                                                  const Log& log = {});

// Packet rates per address, over windows of at least one second.
class Rates {
 public:
  float of(const SockAddr& addr, std::uint64_t count, Instant now, Instant start);

 private:
  struct Window {
    Instant since;
    std::uint64_t count_at = 0;
    float rate = 0;
    bool primed = false;
  };
  std::map<SockAddr, Window> windows_;
};

struct RtpStatus {
  std::uint16_t port = 0;
  float rate = 0;
  std::optional<std::string> error;

  bool operator==(const RtpStatus&) const = default;
};

// One configured destination's status row as clients see it.
struct DestStatus {
  std::string name;
  std::string target;
  std::optional<std::string> addr;
  std::string lookup;
  std::string state;  // "ok", "pending", "error", "warn" or "idle"
  std::string detail;
  float osc_rate = 0;
  std::optional<RtpStatus> rtp;

  bool operator==(const DestStatus&) const = default;
};

// Keys in the row's order; `addr`, `rtp` and the RTP `error` left out when
// absent.
nlohmann::ordered_json to_json(const DestStatus& status);

// A destination that plays its OSC on a MIDI port: the port as the start
// banner names it (`MIDI "Port"`), and why it is not open, when it is not.
struct MidiView {
  std::string port;
  std::optional<std::string> error;
  bool operator==(const MidiView&) const = default;
};

// What `status` reads of a configured destination.
struct DestView {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::optional<SockAddr> addr;
  bool loops = false;
  Lookup lookup = Lookup::ok;
  std::optional<MidiView> midi;
};

struct RtpView {
  std::uint16_t port = 0;
  std::optional<Reach> live;  // the audio side's path, when it has one
  float rate = 0;
};

DestStatus status(const DestView& dest, const Reach* conn, const std::optional<RtpView>& rtp, Instant now,
                  float osc_rate);

// Whether hosts and addresses are this machine: 0.0.0.0, ::, all of
// 127.0.0.0/8, ::1, this machine's own interface addresses (IPv4 and IPv6),
// and IPv4-mapped IPv6 forms of all of those. Each thread that asks keeps
// its own `Machine`; the interface list is read again once it is 5 s old.
class Machine {
 public:
  explicit Machine(
      std::shared_ptr<ovanti_platform::host::Host> host,
      std::function<Instant()> clock = [] { return Clock::now(); });

  // One of this machine's own interface addresses.
  bool this_machine(const IpAddr& ip);
  // Any address that reaches this machine without leaving it.
  bool is_local(const IpAddr& ip);
  // "localhost", a local address, or this machine's host name (with or
  // without ".local", any letter case); trailing dots and white space aside.
  bool names_this_machine(std::string_view host);

 private:
  std::shared_ptr<ovanti_platform::host::Host> host_;
  std::function<Instant()> clock_;
  std::vector<IpAddr> own_;
  std::optional<Instant> read_at_;
  std::optional<std::optional<std::string>> hostname_;
};

}  // namespace zelmor::reach
