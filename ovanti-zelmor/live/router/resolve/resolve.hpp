// The host names of the static destinations are looked up off the router
// thread: the resolver thread, "ovanti-zelmor resolve", looks every name up
// again every period (and at once when kicked), each lookup on a short-lived
// thread "ovanti-zelmor lookup" whose answer it waits for at most `bound`,
// and hands the outcomes to the router as batches. The router only tries
// the host list's lock and only offers kicks; it never waits on the resolver.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-rt/park.hpp"
#include "ovanti-rt/sync.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"
#include "platform/host/host.hpp"

namespace zelmor::router::resolve {

using Clock = std::chrono::steady_clock;
using ovanti_platform::host::SockAddr;
using dest_table::HostQuery;

// (destination name, host text, port) of every static destination named by
// host; written by the router, read by the resolver.
using HostList = ovanti_rt::sync::Mutex<std::vector<HostQuery>>;

// One outcome: the destination, the host it was looked up as, and the
// address found with the destination's port (none: it did not resolve, or
// its lookup ran past the bound).
struct Resolved {
  std::string name;
  std::string host;
  std::optional<SockAddr> addr;
  bool operator==(const Resolved&) const = default;
};
using Batch = std::vector<Resolved>;

inline constexpr std::size_t resolved_capacity = 64;

// Wakes the resolver: a kick asks for a pass at once (one pending kick is
// enough), a lookup's answer wakes it too. Never waits.
class Wake {
 public:
  void kick() {
    kicked_.store(true, std::memory_order_release);
    parker_.unpark();
  }

 private:
  friend struct Inbox;
  std::atomic<bool> kicked_{false};
  ovanti_rt::Parker parker_;
};

struct Settings {
  Clock::duration period = std::chrono::seconds(5);
  Clock::duration bound = std::chrono::seconds(5);
};

// Starts the resolver thread; the system's error when it cannot start. The
// thread ends when `stop` is set (within 50 ms) or the router's end of the
// resolved queue is gone; it is never joined.
ovanti_base::Result<void> start(ovanti_rt::Sender<Batch> resolved, std::shared_ptr<Wake> wake,
                                std::shared_ptr<HostList> hosts,
                                std::shared_ptr<const std::atomic<bool>> stop,
                                std::shared_ptr<ovanti_platform::host::Host> resolver,
                                Settings settings = {});

}  // namespace zelmor::router::resolve
