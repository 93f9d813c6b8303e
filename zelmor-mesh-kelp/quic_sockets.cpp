// The endpoint's sockets: read in batches by the run time's workers, or by
// a caller that waits on its connection's socket itself and keeps it for
// its next wait, with the tick that gives a socket left alone back to the
// workers.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

#include "zelmor-mesh-kelp/quic_state.hpp"

namespace zelmor_mesh_kelp::quic {

namespace {

void read_sockets(std::weak_ptr<EndpointState> weak);

}  // namespace

void wait_sockets(const std::shared_ptr<EndpointState>& ep) {
  ep->polled->async_wait(asio::posix::descriptor_base::wait_read,
                         [weak = std::weak_ptr(ep)](const boost::system::error_code& ec) {
                           if (!ec) read_sockets(weak);
                         });
}

namespace {

// Puts the socket in the workers' set for its next wake, or takes it out.
void watch_socket(EndpointState& ep, std::size_t index, bool on) {
  epoll_event event{};
  event.events = on ? EPOLLIN | EPOLLONESHOT : 0;
  event.data.u64 = index;
  (void)::epoll_ctl(ep.poller, EPOLL_CTL_MOD, ep.sockets[index], &event);
}

// Where one read lays out the packets it takes: `kInbox` slots of an area.
struct Inbox {
  std::array<mmsghdr, kInbox> msgs;
  std::array<iovec, kInbox> iov;
  std::array<SockAddrStorage, kInbox> from;

  explicit Inbox(std::uint8_t* area) {
    for (std::size_t k = 0; k < kInbox; ++k) iov[k] = {area + k * kInboxSlot, kInboxSlot};
    reset();
  }
  void reset() {
    for (std::size_t k = 0; k < kInbox; ++k) {
      msgs[k] = {};
      msgs[k].msg_hdr.msg_name = &from[k].ss;
      msgs[k].msg_hdr.msg_namelen = sizeof from[k].ss;
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
  }
};

// Reads what waits on the socket (up to 256 packets, `taken` of them read
// into `box` already) and answers it; lets the lock go. A read that finds
// fewer packets than it has room for found the socket empty, and no further
// read asks again. An empty datagram is a knock, not a packet. The one packet a
// caller's blocking read took for `lone` is all that is read when it woke
// that connection's callers: what else came is read by the caller's next
// wait, or by the workers once the caller leaves the socket.
void drain(const std::shared_ptr<EndpointState>& ep, std::size_t index, Lock& lock, Inbox& box,
           int taken = 0, const ConnState* lone = nullptr) {
  Touched touched;
  const int fd = ep->sockets[index];
  for (std::size_t round = 0; round < 256 / kInbox; ++round) {
    const int n =
        round == 0 && taken > 0 ? taken : ::recvmmsg(fd, box.msgs.data(), kInbox, MSG_DONTWAIT, nullptr);
    if (n <= 0) break;
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
      if (box.msgs[k].msg_len == 0) {
        if (ep->holds[index].knocks_out.load() > 0) --ep->holds[index].knocks_out;
        continue;
      }
      box.from[k].len = box.msgs[k].msg_hdr.msg_namelen;
      receive(ep, index, box.from[k], static_cast<const std::uint8_t*>(box.iov[k].iov_base),
              box.msgs[k].msg_len, touched);
    }
    if ((round == 0 && lone) ? lone->wake : static_cast<std::size_t>(n) < kInbox) break;
    box.reset();
  }
  answer_received(*ep, touched, lock);
}

void drain(const std::shared_ptr<EndpointState>& ep, std::size_t index, Lock& lock) {
  Inbox box(ep->inbox.get());
  drain(ep, index, lock, box);
}

// Sets the tick `kHoldTick` from now. While one socket is held the tick
// fires once, and each wait on that socket that ends sets it on again: it
// fires only when the socket has been left alone that long, so that a
// socket a link's reader waits on nearly all the time costs the workers no
// wake. While more are held it fires every `kHoldTick`, so that the waits
// on one never hold back another's return.
void arm_tick(EndpointState& ep, Clock::duration after = kHoldTick) {
  if (ep.tick < 0) return;
  const bool every =
      std::count_if(ep.holds.begin(), ep.holds.end(), [](const auto& h) { return h.held.load(); }) > 1;
  if (every && ep.ticking && ep.tick_every) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(every ? kHoldTick : after).count();
  const itimerspec spec{{0, every ? ns : 0}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ep.ticking = ::timerfd_settime(ep.tick, 0, &spec, nullptr) == 0;
  ep.tick_every = every && ep.ticking;
  ep.tick_due = Clock::now() + std::chrono::nanoseconds(ns);
}

// Keeps the socket with the callers: out of the workers' set, with the tick
// set to give it back once it is left alone.
void hold_socket(EndpointState& ep, std::size_t index) {
  auto& hold = ep.holds[index];
  if (hold.held) return;
  hold.held = true;
  watch_socket(ep, index, false);
  arm_tick(ep);
}

void release_socket(EndpointState& ep, std::size_t index) {
  ep.holds[index].held = false;
  watch_socket(ep, index, true);
}

// Whether a caller that tries without waiting read the socket within
// `kHoldTick`, and so comes back to it.
bool polled_lately(const EndpointState::Hold& hold, Clock::time_point now) {
  return now - Clock::time_point(Clock::duration(hold.polled.load())) < kHoldTick;
}

// Gives every held socket no caller waits on or polls back to the workers:
// for a caller about to wait for what the workers' reads bring.
void release_idle(EndpointState& ep) {
  const auto now = Clock::now();
  for (std::size_t index = 0; index < ep.holds.size(); ++index)
    if (ep.holds[index].held && !(ep.direct.load() && ep.direct_socket.load() == index) &&
        !polled_lately(ep.holds[index], now))
      release_socket(ep, index);
}

}  // namespace

// Waits on one of the endpoint's conditions for what the workers' reads bring.
std::cv_status wait_for(std::condition_variable& cv, EndpointState& ep, Lock& lock, Clock::time_point deadline) {
  release_idle(ep);
  if (deadline == Clock::time_point::max()) {
    cv.wait(lock);
    return std::cv_status::no_timeout;
  }
  return cv.wait_until(lock, deadline);
}

namespace {

// Whether the callers keep the held socket: one waits on it, or one did
// within `kHoldIdle`, or one polls it.
bool kept(const EndpointState& ep, std::size_t index, Clock::time_point now) {
  return (ep.direct.load() && ep.direct_socket.load() == index) ||
         now - Clock::time_point(Clock::duration(ep.holds[index].waited.load())) < kHoldIdle ||
         polled_lately(ep.holds[index], now);
}

// The tick: a held socket no caller has waited on for `kHoldIdle` goes back
// to the workers, after this worker reads what waits on it; the tick stops
// once no socket is held. A socket a caller waits on, or waited on just
// now, stays: the end of that wait sets the tick again. Called without the
// lock.
void on_tick(const std::shared_ptr<EndpointState>& ep) {
  std::uint64_t expirations;
  (void)!::read(ep->tick, &expirations, sizeof expirations);
  auto now = Clock::now();
  bool any = false, due = false;
  for (std::size_t index = 0; index < ep->holds.size(); ++index) {
    if (!ep->holds[index].held.load()) continue;
    any = true;
    due = due || !kept(*ep, index, now);
  }
  if (any && !due) return;
  Lock lock(ep->mu);
  now = Clock::now();
  for (std::size_t index = 0; index < ep->holds.size(); ++index) {
    auto& hold = ep->holds[index];
    if (!hold.held || kept(*ep, index, now)) continue;
    // A caller that takes the socket meanwhile holds it again.
    hold.held = false;
    drain(ep, index, lock);
    lock.lock();
    if (!ep->holds[index].held) watch_socket(*ep, index, true);
  }
  if (ep->ticking && std::none_of(ep->holds.begin(), ep->holds.end(), [](const auto& h) { return h.held.load(); })) {
    const itimerspec off{};
    (void)::timerfd_settime(ep->tick, 0, &off, nullptr);
    ep->ticking = false;
    ep->tick_every = false;
  }
}

void read_sockets(std::weak_ptr<EndpointState> weak) {
  auto ep = weak.lock();
  if (!ep) return;
  std::array<epoll_event, 3> ready{};
  const int n = ::epoll_wait(ep->poller, ready.data(), static_cast<int>(ready.size()), 0);
  for (int i = 0; i < n; ++i) {
    const auto index = static_cast<std::size_t>(ready[static_cast<std::size_t>(i)].data.u64);
    if (index == kTickEvent) {
      on_tick(ep);
      continue;
    }
    Lock lock(ep->mu);
    // A socket the callers hold goes back to the workers through the tick.
    if (index >= ep->sockets.size() || ep->holds[index].held) continue;
    drain(ep, index, lock);
    lock.lock();
    if (!ep->holds[index].held) watch_socket(*ep, index, true);
  }
  wait_sockets(ep);
}

}  // namespace

namespace {

// Sets the socket's receive time-out for a blocking read that must end by
// `deadline`: the longest power of two in milliseconds that ends in time
// after the system's rounding up, at most `kBlockingMost`, kept while the
// next waits ask the same, as a benchmark's or a link's steady waits do.
// False when the wait is too short for it.
bool block_until(EndpointState::Hold& hold, int fd, Clock::time_point deadline) {
  Clock::duration timeout = kBlockingMost;
  if (deadline != Clock::time_point::max()) {
    const auto left = deadline - Clock::now();
    if (left < kBlockingWait) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left - kBlockingWait / 2).count();
    timeout = std::min<Clock::duration>(
        timeout, std::chrono::milliseconds(std::bit_floor(static_cast<std::uint64_t>(ms))));
  }
  if (timeout == hold.timeout) return true;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  const timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  hold.timeout = timeout;
  return true;
}

}  // namespace

// Waits, under the lock, until something the callers of the connection wait
// for may have happened or the deadline passes. When no other caller does,
// this one waits on the connection's socket itself and reads what comes:
// the packet's wake and the answer then cost no thread hop. Where the socket
// takes knocks, the wait is the read itself, blocking.
std::cv_status await(ConnState& c, Lock& lock, Clock::time_point deadline) {
  if (deadline <= Clock::now()) return std::cv_status::timeout;
  auto& ep = *c.ep;
  const std::size_t index = c.socket;
  const bool relayed = from_sockaddr(reinterpret_cast<const sockaddr*>(&c.remote.ss)).is_relay();
  if (ep.bell < 0 || relayed || ep.closing || c.ended || index >= ep.sockets.size() || ep.direct.load() ||
      polled_lately(ep.holds[index], Clock::now()))
    return wait_for(c.cv, ep, lock, deadline);
  auto& hold = ep.holds[index];
  const int fd = ep.sockets[index];
  const bool blocking = hold.knocks.load() && block_until(hold, fd, deadline);
  ep.direct_socket = index;
  ep.knocked = blocking;
  ep.direct = true;
  hold_socket(ep, index);
  const auto keep = c.ep;
  if (blocking) {
    Inbox box(ep.direct_inbox.get());
    // A datagram's reader waits for one packet, and reads one as a plain
    // receiver does: a batch's read would ask the socket again for nothing.
    // A stream's reader takes what came in one read.
    const bool lone = c.datagram_readers > 0;
    lock.unlock();
    int n = 0;
    if (lone) {
      const ssize_t got = ::recvmsg(fd, &box.msgs[0].msg_hdr, 0);
      if (got >= 0) box.msgs[0].msg_len = static_cast<unsigned>(got);
      n = got >= 0 ? 1 : -1;
    } else {
      n = ::recvmmsg(fd, box.msgs.data(), kInbox, MSG_WAITFORONE, nullptr);
    }
    const bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    lock.lock();
    ep.direct = false;
    // What came as the wait ran out is read too.
    if (n > 0 || timed_out) {
      drain(keep, index, lock, box, n, lone && n > 0 ? &c : nullptr);
      lock.lock();
    }
    // A knock sent before a wait that ran out, and not read since, was lost
    // on the way.
    if (timed_out && hold.knocks_out.exchange(0) > 0) hold.knocks = false;
  } else {
    std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{ep.bell, POLLIN, 0}};
    timespec wait{};
    const timespec* until = nullptr;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      until = &wait;
    }
    lock.unlock();
    const int ready = ::ppoll(fds.data(), fds.size(), until, nullptr);
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t rung;
      (void)!::read(ep.bell, &rung, sizeof rung);
    }
    lock.lock();
    ep.direct = false;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      drain(keep, index, lock);
      lock.lock();
    }
  }
  // The socket stays held for the next wait, given back by the tick, which
  // this end of a wait sets on; with no tick running it goes back now.
  const auto now = Clock::now();
  hold.waited = now.time_since_epoch().count();
  if (ep.ticking)
    arm_tick(ep);
  else
    release_socket(ep, index);
  return now >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

bool poll_socket(ConnState& c, Lock& lock) {
  auto& ep = *c.ep;
  const std::size_t index = c.socket;
  if (ep.tick < 0 || ep.closing || c.ended || index >= ep.sockets.size() ||
      from_sockaddr(reinterpret_cast<const sockaddr*>(&c.remote.ss)).is_relay())
    return false;
  auto& hold = ep.holds[index];
  const auto now = Clock::now();
  // The tries of one turn, one per link, read the socket once.
  const bool read_just_now = now - Clock::time_point(Clock::duration(hold.polled.load())) < kPollAgain;
  hold.polled = now.time_since_epoch().count();
  // A caller waiting on the socket itself reads it, and waits on the
  // connection's condition from its next wait on.
  if (read_just_now || (ep.direct.load() && ep.direct_socket.load() == index)) return false;
  // A socket held already has its tick pushed back, to twice `kHoldTick`
  // once it comes within one: it fires at least `kHoldTick` after the last
  // try, and a try every turn costs a system call every few turns only. One
  // held now had it set.
  if (!hold.held)
    hold_socket(ep, index);
  else if (!ep.ticking || ep.tick_every || ep.tick_due - now < kHoldTick)
    arm_tick(ep, 2 * kHoldTick);
  drain(c.ep, index, lock);
  lock.lock();
  return true;
}

// Pulls a caller waiting on a socket itself out of its wait.
void ring(EndpointState& ep) {
  if (!ep.direct.load()) return;
  if (ep.knocked.load()) {
    auto& hold = ep.holds[ep.direct_socket.load()];
    ++hold.knocks_out;
    if (::sendto(hold.knocker, nullptr, 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&hold.knock_at.ss),
                 hold.knock_at.len) != 0)
      hold.knocks = false;
    return;
  }
  const std::uint64_t one = 1;
  (void)!::write(ep.bell, &one, sizeof one);
}

// Gives the socket a knocker where an empty datagram sent to its address
// arrives on it at once, as it does along the system's loopback; the socket
// then blocks in its reads, which all but the caller's wait make with
// MSG_DONTWAIT.
void set_knocker(EndpointState& ep, std::size_t index) {
  auto& hold = ep.holds[index];
  const int fd = ep.sockets[index];
  auto at = ep.bound[index];
  if (at.ss.ss_family == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&at.ss);
    if (sin->sin_addr.s_addr == htonl(INADDR_ANY)) sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in6*>(&at.ss);
    if (IN6_IS_ADDR_UNSPECIFIED(&sin->sin6_addr)) sin->sin6_addr = in6addr_loopback;
  }
  const int knocker = ::socket(at.ss.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (knocker < 0) return;
  std::uint8_t probe;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::sendto(knocker, nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&at.ss), at.len) != 0 ||
      ::recv(fd, &probe, sizeof probe, MSG_DONTWAIT) != 0 || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(knocker);
    return;
  }
  hold.knocker = knocker;
  hold.knock_at = at;
  hold.knocks = true;
  if (!ep.direct_inbox) ep.direct_inbox.reset(new std::uint8_t[kInbox * kInboxSlot]);
}

// What the packets just received ask: sends, timers, then the wakes of
// whoever waits on what changed, after the lock is let go.
void answer_received(EndpointState& ep, Touched& touched, Lock& lock) {
  for (auto& c : touched) {
    // A reader handed a datagram, or all the stream bytes it waited for,
    // often answers at once: its answer then carries the acknowledgement,
    // and the peer reads one packet, not two. Only for one packet, so that
    // a flow of them is acknowledged as the transport asks, and only while
    // nothing else waits to be sent.
    if (std::exchange(c->answer_soon, false) && c->unflushed == 1 && !c->ended && !has_output(*c)) {
      c->answer_waited = Clock::now();
      c->answer_by = c->answer_waited + kAnswerWait;
      arm_at(*c, c->answer_by);
      continue;
    }
    // A packet that brought a datagram and no stream bytes is acknowledged
    // by the next packet this end sends, within `kAckRide`: a packet of its
    // own would cost both ends a send and a wake. Only for one packet, so
    // that the peer never waits on it for room in its window.
    if (c->datagram_in && !c->stream_in && c->unflushed == 1 && c->handshake_done && !c->ended && !has_output(*c)) {
      c->ride_waited = Clock::now();
      c->answer_by = c->ride_waited + kAckRide;
      arm_at(*c, c->answer_by);
      continue;
    }
    flush(*c);
    arm(*c);
  }
  touched.erase(std::remove_if(touched.begin(), touched.end(), [](const auto& c) { return !take_wake(*c); }),
                touched.end());
  const bool changed = take_changed(ep);
  lock.unlock();
  wake(ep, touched, changed);
}

}  // namespace zelmor_mesh_kelp::quic
