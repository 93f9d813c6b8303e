/*
 * Sends datagrams over connected UDP sockets and turns what the system reports about them into the
 * status row shown for a destination. Conn sends with a back-off and a short probation after a
 * failure, while Live sends whenever it has a socket and keeps its results in atomics. Both give a
 * Reach, which `status` combines with the lookup result and the rates, and `to_json` writes out.
 * Errors often surface after the send that caused them, so the pending socket error has to be
 * collected by `poll` or `reach` as well as by sending. `rebuild` carries Live sockets over to a
 * new target list, and Machine tells whether an address or name means this computer.
 */
#include "ovanti-zelmor/osc/reach/reach.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "ovanti-base/json.hpp"

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-time/recent.hpp"

namespace zelmor::reach {
namespace {

using namespace std::chrono_literals;

// How long a past error, a full buffer or a successful send still counts in `status`.
constexpr auto recent = 3s;
// How long Conn holds further sends back after the first one accepted following a failure, so that
// a refusal from the peer has time to come back.
constexpr auto probation = 100ms;

// With its number, as the system's errors are shown to users.
std::string system_text(int error) {
  return ovanti_base::errno_text(error) + " (os error " + std::to_string(error) + ")";
}

// An empty time is never within the span, and one exactly `span` old is already outside it.
bool within(std::optional<Instant> at, Instant now, Clock::duration span) {
  return at && now - *at < span;
}

// Whether the path's latest dropped packet is recent: said as long as an
// input's row says its read ran short.
bool dropped_lately(const Reach& r, Instant now) {
  // Brings all three values to ticks of the same clock duration before they are compared as plain
  // numbers.
  const auto count = [](Clock::duration d) { return static_cast<std::uint64_t>(d.count()); };
  return r.dropped_at &&
         ovanti_time::recent::lately(count(r.dropped_at->time_since_epoch()), count(now.time_since_epoch()),
                                     count(ovanti_time::recent::kShown));
}

// 12.34 becomes 123.4, rounds to 123 and gives 12.3.
float one_decimal(float rate) {
  return std::round(rate * 10.0f) / 10.0f;
}

using ovanti_base::text::trim_ascii;

// Lowers the case and strips every trailing ".local", so "Studio.local" and "studio" compare
// equal.
std::string without_local(std::string_view name) {
  std::string lowered = ovanti_base::text::lower_ascii(name);
  while (lowered.ends_with(".local")) lowered.resize(lowered.size() - 6);
  return lowered;
}

}  // namespace

Backoff send_backoff() {
  return Backoff(1s, false);
}

std::string_view words(Lookup lookup) {
  switch (lookup) {
    case Lookup::ok:
      return "ok";
    case Lookup::pending:
      return "pending";
    case Lookup::failed:
      return "failed";
    case Lookup::no_host:
      return "no_host";
  }
  // Reached only by a value that no case names.
  return "ok";
}

// Closes the descriptor held so far and leaves -1 in `other`, so that one descriptor is never
// closed twice. Without the self check, an assignment to itself would keep a descriptor it had
// just closed.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// Reading SO_ERROR also clears it, so each pending error is handed out once and the caller has to
// record it. No socket, or a failed query, reads as no error.
int Socket::take_error() const {
  if (fd_ < 0) return 0;
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return 0;
  return error;
}

std::string describe(int error, const SockAddr& to) {
  switch (error) {
    case ECONNREFUSED:
      return "nobody listening on port " + std::to_string(to.port);
    case EHOSTUNREACH:
      return to.ip.to_string() + " unreachable";
    case ENETUNREACH:
      return "no route to " + to.ip.to_string();
    case EMSGSIZE:
      return "a message too large for one datagram was dropped";
    case EHOSTDOWN:
      return to.ip.to_string() + " is down";
    default:
      return system_text(error);
  }
}

// Best effort: a refusal is only logged, and the socket works on with the buffer it has.
void widen(int fd, const Log& log) {
  int size = 262144;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 && log)
    log(LogLevel::debug, "send buffer stays at the default: " + system_text(errno));
}

// Connecting a datagram socket sends nothing, so success does not show that anybody listens. It
// fixes the peer and lets the system report that peer's refusals on this socket. On each failure
// errno is copied into the result before the socket's destructor closes the descriptor.
std::expected<Socket, int> connect(const SockAddr& to, const Log& log) {
  int family = to.ip.is_v4() ? AF_INET : AF_INET6;
  Socket socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(errno);
  sockaddr_storage native;
  // The wildcard address of the target's own family with port 0: the system picks the local port.
  SockAddr any{to.ip.is_v4() ? IpAddr::v4_unspecified() : IpAddr::v6({}), 0, 0, 0};
  auto len = any.to_native(native);
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&native), len) != 0) return std::unexpected(errno);
  len = to.to_native(native);
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&native), len) != 0) return std::unexpected(errno);
  // Non-blocking, so a full send buffer comes back as EAGAIN instead of holding up the sending
  // thread.
  int flags = fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  widen(socket.fd(), log);
  return socket;
}

// Ends a running probation and lengthens the wait through the back-off. `failing` keeps the error
// on show beyond `recent`, until a send after probation succeeds or the errors are forgotten.
void Conn::record(int error, Instant now) {
  reach_.error = describe(error, addr_);
  reach_.error_at = now;
  settle_from_.reset();
  backoff_.failed(now);
  reach_.failing = true;
}

// After a failure the path recovers in two steps. Say the back-off allows a try at t: if the
// system accepts it, probation starts and sends before t + 100 ms return false. The next accepted
// send, at t + 100 ms or later, clears the failure. If an error turns up in between, `record`
// cancels the probation and the back-off applies again.
bool Conn::send(std::span<const std::uint8_t> bytes, Instant now) {
  // The socket is opened by the first send that needs it; a failed open counts against the
  // back-off like a failed send.
  if (!socket_) {
    if (!backoff_.may_try(now)) return false;
    auto opened = connect(addr_, log_);
    if (!opened) {
      record(opened.error(), now);
      return false;
    }
    socket_ = std::move(*opened);
  }
  // During probation its own timer decides, not the back-off, which still counts as failing until
  // `recovered`.
  if (settle_from_) {
    if (now - *settle_from_ < probation) return false;
  } else if (!backoff_.may_try(now)) {
    return false;
  }
  if (::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0) {
    ++reach_.sent;
    reach_.ok_at = now;
    if (settle_from_) {
      backoff_.recovered();
      reach_.failing = false;
      settle_from_.reset();
    } else if (backoff_.failing()) {
      settle_from_ = now;
    }
    return true;
  }
  // On a connected UDP socket this error may belong to an earlier datagram whose refusal has only
  // now arrived.
  int error = errno;
  // A full buffer is a local, passing state: the datagram is counted as dropped, but the back-off
  // is left alone so the next send may go at once.
  if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
    ++reach_.dropped;
    reach_.full_at = now;
  } else if (error == EMSGSIZE) {
    // The fault lies in this one datagram, not in the path, so the error is noted without
    // `failing` or a back-off.
    reach_.error = describe(error, addr_);
    reach_.error_at = now;
  } else {
    record(error, now);
  }
  return false;
}

// Finds refusals that arrive after the last send, which would otherwise stay unseen until the next
// one.
void Conn::poll(Instant now) {
  if (int error = socket_.take_error()) record(error, now);
}

void Conn::forget_errors() {
  // Drained first, or the next `poll` would bring the old error straight back. The socket and the
  // counts of sent and dropped messages stay.
  if (socket_) (void)socket_.take_error();
  reach_.error.reset();
  reach_.failing = false;
  reach_.error_at = {};
  reach_.full_at.reset();
  backoff_ = send_backoff();
  settle_from_.reset();
}

// Returns an object even when the socket cannot be opened: its sends then return false, `reach`
// reports the open error, and its back-off has one more failure for the next attempt to inherit.
std::shared_ptr<Live> Live::open_after(const SockAddr& addr, Backoff backoff, Instant now, const Log& log) {
  std::shared_ptr<Live> live(new Live());
  live->addr_ = addr;
  live->opened_at_ = now;
  auto opened = connect(addr, log);
  if (opened) {
    live->socket_ = std::move(*opened);
  } else {
    backoff.failed(now);
    live->open_error_ = describe(opened.error(), addr);
  }
  live->backoff_ = backoff;
  return live;
}

// Nanoseconds since the opening. A send in the same instant would give 0, so it is stored as 1.
std::uint64_t Live::since(Instant from, Instant now) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - from).count();
  return ns <= 0 ? 1 : static_cast<std::uint64_t>(ns);  // 0 means never
}

void Live::record(int error, Instant now) {
  // The code is stored before the time, whose release store pairs with the acquire load in
  // `reach`: a reader that sees the new time also sees this code or a later one. Zero means no
  // error, hence `no_errno` for an error without a number.
  err_code_.store(error == 0 ? no_errno : error, std::memory_order_relaxed);
  err_ns_.store(since(opened_at_, now), std::memory_order_release);
}

bool Live::send(std::span<const std::uint8_t> bytes, Instant now) {
  if (!socket_) return false;
  if (::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0) {
    sent_.fetch_add(1, std::memory_order_relaxed);
    ok_ns_.store(since(opened_at_, now), std::memory_order_release);
    return true;
  }
  int error = errno;
  // A full buffer is not recorded as an error; the caller learns of it only through the false
  // returned.
  if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS) record(error, now);
  return false;
}

Reach Live::reach(Instant now) {
  if (int error = socket_.take_error()) record(error, now);
  Reach out;
  auto err_ns = err_ns_.load(std::memory_order_acquire);
  auto err_code = err_code_.load(std::memory_order_relaxed);
  // Both are checked because `forget_errors` clears the code first: a reader in between can meet
  // the old time with code 0.
  if (err_ns != 0 && err_code != 0) {
    out.error = err_code == no_errno ? std::string("send failed") : describe(err_code, addr_);
    out.error_at = opened_at_ + std::chrono::nanoseconds(err_ns);
  } else if (open_error_) {
    out.error = open_error_;
    out.error_at = opened_at_;
  }
  if (auto ok_ns = ok_ns_.load(std::memory_order_acquire); ok_ns != 0)
    out.ok_at = opened_at_ + std::chrono::nanoseconds(ok_ns);
  out.sent = sent_.load(std::memory_order_relaxed);
  return out;
}

void Live::forget_errors() {
  (void)socket_.take_error();
  err_code_.store(0, std::memory_order_relaxed);
  err_ns_.store(0, std::memory_order_release);
}

// Targets that have a socket keep the same Live, and with it their counts and times. One without a
// socket is opened anew with its old back-off, so earlier failures still count. Repeated targets
// give one entry, and `old` itself is not changed.
std::map<SockAddr, std::shared_ptr<Live>> rebuild(const std::map<SockAddr, std::shared_ptr<Live>>& old,
                                                  const std::vector<SockAddr>& targets, Instant now,
                                                  const Log& log) {
  std::map<SockAddr, std::shared_ptr<Live>> out;
  for (const auto& target : targets) {
    if (out.contains(target)) continue;
    auto it = old.find(target);
    if (it != old.end() && it->second->has_socket()) {
      out.emplace(target, it->second);
    } else {
      out.emplace(target, Live::open_after(target, it != old.end() ? it->second->backoff() : send_backoff(),
                                           now, log));
    }
  }
  return out;
}

// Messages per second over windows of at least one second. The first window opens at `start` with
// count 0 and gives running estimates until it is a second old: 10 messages after 0.5 s read as
// 20. With 30 after 2 s the rate is 15, the window closes, and 15 is returned until another second
// has passed.
float Rates::of(const SockAddr& addr, std::uint64_t count, Instant now, Instant start) {
  auto [it, fresh] = windows_.try_emplace(addr, Window{start, 0, 0, false});
  auto& w = it->second;
  // A `now` before the window's start counts as no time passed.
  auto d = std::max<Clock::duration>(now - w.since, Clock::duration::zero());
  if (d < 1s && w.primed) return w.rate;
  // The floor of 0.05 s avoids a division by zero and tames the first estimate: 3 messages at once
  // read as 60, not infinity.
  double seconds = std::max(std::chrono::duration<double>(d).count(), 0.05);
  // A count below the window's start, as after a counter began again, gives 0 where the unsigned
  // subtraction would wrap.
  w.rate = static_cast<float>(static_cast<double>(count > w.count_at ? count - w.count_at : 0) / seconds);
  if (d >= 1s) {
    w.since = now;
    w.count_at = count;
    w.primed = true;
  }
  return w.rate;
}

// `addr`, `rtp` and the error inside `rtp` are left out when absent, not written as null. Keys
// appear in the order they are set here.
nlohmann::ordered_json to_json(const DestStatus& s) {
  // Rates are 32-bit floats: written with their own shortest digits.
  auto number = [](float v) { return nlohmann::ordered_json::parse(ovanti_base::text::json_number(v)); };
  nlohmann::ordered_json j;
  j["name"] = s.name;
  j["target"] = s.target;
  if (s.addr) j["addr"] = *s.addr;
  j["lookup"] = s.lookup;
  j["state"] = s.state;
  j["detail"] = s.detail;
  j["osc_rate"] = number(s.osc_rate);
  if (s.rtp) {
    nlohmann::ordered_json rtp;
    rtp["port"] = s.rtp->port;
    rtp["rate"] = number(s.rtp->rate);
    if (s.rtp->error) rtp["error"] = *s.rtp->error;
    j["rtp"] = std::move(rtp);
  }
  return j;
}

// The first case that matches sets state and detail, so the order is the priority: a destination
// that cannot be addressed, then a loop, send errors, a full buffer, a lost name, and last whether
// anything was sent lately.
DestStatus status(const DestView& dest, const Reach* conn, const std::optional<RtpView>& rtp, Instant now,
                  float osc_rate) {
  auto shown_error = [&](const Reach& r) -> std::optional<std::string> {
    // An error of a path still failing shows however old it is; any other fades after `recent`.
    if (r.error && (r.failing || now - r.error_at < recent)) return r.error;
    return std::nullopt;
  };
  const Reach* live = rtp && rtp->live ? &*rtp->live : nullptr;
  auto osc_error = conn ? shown_error(*conn) : std::nullopt;
  auto audio_error = live ? shown_error(*live) : std::nullopt;
  bool full = conn && within(conn->full_at, now, recent);
  bool sending = (conn && within(conn->ok_at, now, recent)) || (live && within(live->ok_at, now, recent));

  DestStatus out;
  out.name = dest.name;
  // A MIDI port is named, not looked up: its key in the table is no address.
  out.target = dest.midi ? dest.midi->port : dest.host + ":" + std::to_string(dest.port);
  if (dest.addr && !dest.midi) out.addr = dest.addr->to_string();
  out.lookup = std::string(words(dest.lookup));
  bool again = false;  // a known host being looked up anew
  if (dest.midi && dest.midi->error) {
    out.state = "error", out.detail = "MIDI: " + *dest.midi->error;
  } else if (dest.lookup == Lookup::no_host) {
    out.state = "error", out.detail = "no host in config (host = \"…\")";
  } else if (!dest.addr && dest.lookup == Lookup::pending) {
    out.state = "pending", out.detail = "looking up " + dest.host + "…";
  } else if (!dest.addr) {
    out.state = "error", out.detail = dest.host + " doesn't resolve";
  } else {
    // Here an address is known, so sending goes on during a new lookup and the row keeps its
    // state, with only a remark added at the end.
    again = dest.lookup == Lookup::pending;
    if (dest.loops) {
      out.state = "error";
      out.detail =
          "port " + std::to_string(dest.port) + " is this hub's own OSC port: it would loop back on itself";
    } else if (osc_error || audio_error) {
      out.state = "error";
      if (osc_error) out.detail = "OSC: " + *osc_error;
      if (audio_error) out.detail += (osc_error ? "; audio: " : "audio: ") + *audio_error;
    } else if (full) {
      out.state = "warn", out.detail = "OSC: send buffer full; some messages dropped";
    } else if (dest.lookup == Lookup::failed) {
      out.state = "warn", out.detail = dest.host + " stopped resolving; still sending to the last address";
    } else if (sending) {
      out.state = "ok", out.detail = "sending; no error reported";
    } else {
      out.state = "idle", out.detail = "nothing sent yet (no subscribed traffic)";
    }
  }
  if (again) out.detail += " · looking up again…";
  // Audio the hub could not send in time (a busy machine held it back) is
  // said beside whatever else the row says, while the latest drop is recent.
  if (live && live->dropped > 0 && dropped_lately(*live, now))
    out.detail += " · audio: " + std::to_string(live->dropped) + " packets dropped";
  out.osc_rate = one_decimal(osc_rate);
  if (rtp) out.rtp = RtpStatus{rtp->port, one_decimal(rtp->rate), audio_error};
  return out;
}

Machine::Machine(std::shared_ptr<ovanti_platform::host::Host> host, std::function<Instant()> clock)
    : host_(std::move(host)), clock_(std::move(clock)) {}

bool Machine::this_machine(const IpAddr& ip) {
  if (auto v4 = ip.mapped_v4()) return this_machine(*v4);
  auto now = clock_();
  // The list is read again once it is 5 s old, so a changed address can go unnoticed for that
  // long.
  if (!read_at_ || now - *read_at_ >= 5s) {
    own_ = host_->own_addresses();
    read_at_ = now;
  }
  // The binary search relies on the host giving its addresses in ascending order.
  return std::binary_search(own_.begin(), own_.end(), ip);
}

bool Machine::is_local(const IpAddr& ip) {
  if (auto v4 = ip.mapped_v4()) return is_local(*v4);
  // The cheap tests come first, so the address list is consulted only for an address they do not
  // settle.
  return ip.is_unspecified() || ip.is_loopback() || this_machine(ip);
}

// Accepts "localhost", a local address or the machine's own name, ignoring case, surrounding
// blanks and trailing dots. Other names are not resolved.
bool Machine::names_this_machine(std::string_view host) {
  auto text = trim_ascii(host);
  while (text.ends_with('.')) text.remove_suffix(1);
  if (ovanti_base::text::equal_ignoring_ascii_case(text, "localhost")) return true;
  // Text that parses as an address is settled here and never compared with the host name.
  if (auto ip = IpAddr::parse(text)) return is_local(*ip);
  // Asked once and kept. The outer optional says whether it was asked, the inner one whether there
  // is a name, so a missing name is remembered too.
  if (!hostname_) hostname_ = host_->hostname();
  if (!*hostname_ || text.empty()) return false;
  return without_local(text) == without_local(**hostname_);
}

}  // namespace zelmor::reach
