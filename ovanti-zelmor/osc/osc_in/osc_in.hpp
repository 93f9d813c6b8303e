// The hub's OSC listening ports: the shared port that every device and every
// input without a port of its own sends to, and one port per input that names
// its own. Each port has a receive thread that parses datagrams and hands
// them to the router thread without ever waiting; what does not parse, finds
// its queue full, or was dropped by the system before it was read, is
// counted under its own name in the shared `Drops`. The receive
// threads apply no filter or rewrite: claiming and admission are the router's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-osc/recv.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/osc/osc_in/backlog.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::osc_in {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using ovanti_osc::recv::Inbound;
using ovanti_platform::host::SockAddr;

// One message from an input's own port: who sent it, when the datagram came
// in (microseconds since the hub's epoch) and the owning input's channel key.
struct Tagged {
  ovanti_osc::types::Message message;
  std::optional<SockAddr> from;
  std::uint64_t at = 0;
  std::uint32_t key = 0;

  bool operator==(const Tagged&) const = default;
};

inline constexpr std::size_t queue_capacity = 1024;

// The datagrams the input ports did not hand to the router, since start.
struct Drops {
  std::atomic<std::uint64_t> malformed{0};  // did not parse
  std::atomic<std::uint64_t> overflow{0};   // the router's queue was full
  std::atomic<std::uint64_t> kernel{0};     // the system's receive buffer was full
};

// The receive buffer each port asks for. The system's default (about 208 KB)
// holds a few hundred small datagrams; 4 MiB (booked as twice that) holds
// several thousand, a few hundred ms of a burst at tens of thousands of
// messages a second, while the router or the receive thread is held up. A
// system whose limit is lower gives what it allows.
inline constexpr int receive_buffer_bytes = 4 << 20;

// The inputs' health board as far as the ports write it: one problem text per
// port that cannot listen, and whether its retries have paused. Shared with
// the plane, which shows it.
class Health {
 public:
  struct Note {
    std::string text;
    bool paused = false;
    bool operator==(const Note&) const = default;
  };
  void note(std::uint16_t port, Note note);
  void clear(std::uint16_t port);
  std::optional<Note> of(std::uint16_t port) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint16_t, Note> notes_;
};

// "cannot listen on :{}: {}; trying again", the reason in the hub's words
// for a refused permission and a port in use (`listen_reason`), else the
// system's text. Every listener of the hub that retries says it so.
std::string listen_reason(int error);
std::string cannot_listen(std::uint16_t port, int error);
std::string cannot_listen(std::uint16_t port, std::string_view reason);

struct PortsOptions {
  // Where every port binds; tests use 127.0.0.1.
  std::string host = "0.0.0.0";
  // How often a port given up and wanted again looks whether its old
  // receive thread has let the socket go.
  Clock::duration settle_poll = std::chrono::milliseconds(100);
  std::shared_ptr<retry::Asks> asks;
  // The receive buffer each port asks for, in bytes.
  int receive_buffer = receive_buffer_bytes;
  // Where the receive threads of `follow` and `retry` are started: the job
  // is handed here (the hub's main loop), so that the router's turn starts
  // none. None: the job runs at once on the caller's thread.
  std::function<void(std::function<void()>)> starter = nullptr;
};

class Ports : public std::enable_shared_from_this<Ports> {
 public:
  using Options = PortsOptions;

  // Opens the shared port; when it cannot be bound the address returned is
  // the bind host with `listen_port`, and the port is retried like any other.
  static std::pair<std::shared_ptr<Ports>, SockAddr> open(std::uint16_t listen_port,
                                                          ovanti_rt::Sender<Inbound> shared,
                                                          ovanti_rt::Sender<Tagged> tagged,
                                                          std::shared_ptr<Health> health,
                                                          Options options = {}, Instant now = Clock::now());

  Ports(const Ports&) = delete;
  Ports& operator=(const Ports&) = delete;
  // Sets every stop flag, then waits for every receive thread.
  ~Ports();

  // (Re)starts one port's receive thread here: its bound address, or the
  // failure (already logged and on the health board).
  ovanti_base::Result<SockAddr> want(std::uint16_t port, bool own, std::uint32_t key, Instant now);
  // Makes the own ports those of `wanted` (port → channel key): the ports
  // no longer wanted are let go at once, the new ones are started by the
  // starter. Only tries: false, with nothing changed, while a start runs.
  bool follow(const std::map<std::uint16_t, std::uint32_t>& wanted, Instant now);
  // Hands the ports that wait to the starter, as their back-off and the
  // retry asks allow. Only tries, as `follow` does.
  bool retry(Instant now);

  // Datagrams dropped since start, by why.
  const std::shared_ptr<Drops>& drops() const { return drops_; }
  // What the shared port's queue holds, by sender; its consumer counts what
  // it takes (`Backlog::taken`).
  const std::shared_ptr<Backlog>& backlog() const { return backlog_; }
  std::uint16_t listen_port() const { return listen_port_; }
  // Whether a port has a running receive thread.
  bool listening(std::uint16_t port) const;

 private:
  struct Thread {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  struct Ear {
    retry::Backoff backoff{std::chrono::seconds(1), true};
    bool own = false;
    std::uint32_t key = 0;
    std::optional<Thread> running;
    std::optional<SockAddr> local;
    // Waiting for an old receive thread of this port to let its socket go:
    // the next look at it.
    std::optional<Instant> settling;
    // Handed to the starter, not started yet.
    bool start_due = false;
  };

  Ports(std::uint16_t listen_port, ovanti_rt::Sender<Inbound> shared, ovanti_rt::Sender<Tagged> tagged,
        std::shared_ptr<Health> health, Options options);
  ovanti_base::Result<SockAddr> want_held(std::uint16_t port, bool own, std::uint32_t key, Instant now);
  // Hands the ports marked due to the starter, once until it has run.
  void hand_over(std::unique_lock<std::mutex>& held);
  void start_due(Instant now);
  void let_go(Ear& ear, std::uint16_t port);
  bool old_thread_holds(std::uint16_t port);
  ovanti_base::Result<SockAddr> start(std::uint16_t port, Ear& ear);

  ovanti_rt::Sender<Inbound> shared_;
  ovanti_rt::Sender<Tagged> tagged_;
  std::shared_ptr<Health> health_;
  Options options_;
  std::shared_ptr<Drops> drops_;
  std::shared_ptr<Backlog> backlog_;
  // Held by whoever reads or changes the ears; the router only tries it.
  mutable std::mutex mutex_;
  bool start_handed_ = false;
  std::map<std::uint16_t, Ear> ears_;
  // Threads told to stop whose sockets may still be bound, by port.
  std::multimap<std::uint16_t, Thread> leaving_;
  std::uint16_t listen_port_ = 0;
};

}  // namespace zelmor::osc_in
