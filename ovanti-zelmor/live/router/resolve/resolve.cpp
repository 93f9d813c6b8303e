/*
 * Looks host names up away from the router and reports each outcome per destination. One resolver
 * thread runs the loop: it starts a detached thread per distinct host, gives up waiting on slow
 * ones, and turns answers into batches for the router's queue. The lookup threads touch only the
 * shared `Inbox` and the host, so the table of running lookups needs no lock. Kicks and answers
 * wake the loop through the same parker.
 */
#include "ovanti-zelmor/live/router/resolve/resolve.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::router::resolve {

using namespace std::chrono_literals;

namespace {
constexpr std::string_view resolve_target = "zelmor_hub::hub";
// Setting the stop flag wakes nobody, so this cap on each wait is what makes the loop notice it.
constexpr Clock::duration longest_wait = 50ms;
}  // namespace

// Where the lookup threads leave their answers, and the resolver's wait for
// a kick or an answer.
struct Inbox {
  std::shared_ptr<Wake> wake;
  std::mutex mutex;
  // Guarded by `mutex`; lookup threads append, the resolver empties it.
  std::vector<std::pair<std::string, std::optional<SockAddr>>> answers;

  void answer(std::string host, std::optional<SockAddr> found) {
    {
      std::lock_guard lock(mutex);
      answers.emplace_back(std::move(host), found);
    }
    // Called after the lock is released, so the woken resolver does not run straight into it.
    wake->parker_.unpark();
  }
  void wait_until(Clock::time_point until) {
    const auto left = until - Clock::now();
    if (left > Clock::duration::zero()) wake->parker_.park_for(left);
  }
  // Reading clears the flag, so several kicks before one reading lead to a single pass.
  bool take_kicks() { return wake->kicked_.exchange(false, std::memory_order_acq_rel); }
  std::vector<std::pair<std::string, std::optional<SockAddr>>> take_answers() {
    std::lock_guard lock(mutex);
    // Takes the whole list at once, so the batches are sent without holding the lock.
    return std::exchange(answers, {});
  }
};

namespace {

// An entry lives from the start of a lookup until its answer is taken, time-out or not; while it
// is there, no second lookup of that host starts.
struct InFlight {
  Clock::time_point since;
  bool timed_out = false;
};

class Resolver {
 public:
  Resolver(ovanti_rt::Sender<Batch> resolved, std::shared_ptr<Wake> wake, std::shared_ptr<HostList> hosts,
           std::shared_ptr<const std::atomic<bool>> stop, std::shared_ptr<ovanti_platform::host::Host> host,
           Settings settings)
      : resolved_(std::move(resolved)),
        inbox_(std::make_shared<Inbox>()),
        hosts_(std::move(hosts)),
        stop_(std::move(stop)),
        host_(std::move(host)),
        settings_(settings) {
    inbox_->wake = std::move(wake);
  }

  void run() {
    // Due at once, so the first pass does not wait a period.
    Clock::time_point next_pass = Clock::now();
    while (!stopped()) {
      Clock::time_point now = Clock::now();
      if (now >= next_pass) {
        // Counted from now rather than from the last due time, so a delayed loop does not make up
        // for missed passes.
        next_pass = now + settings_.period;
        pass(now);
      }
      for (auto& [host, flight] : in_flight_) {
        if (flight.timed_out || now - flight.since < settings_.bound) continue;
        // Reported once; the lookup is not started again until it ends.
        flight.timed_out = true;
        if (!send(batch_for(host, std::nullopt))) return;
      }
      inbox_->wait_until(std::min(next_pass, now + longest_wait));
      // Only moves the due time; the pass itself runs at the top of the next turn.
      if (inbox_->take_kicks()) next_pass = Clock::now();
      for (auto& [host, found] : inbox_->take_answers()) {
        // A late answer after a time-out reports the host again.
        in_flight_.erase(host);
        if (!send(batch_for(host, found))) return;
      }
    }
  }

 private:
  bool stopped() const { return stop_->load(std::memory_order_acquire); }

  // Copies the list so its lock is not held during lookups or sends. A failed lock reads as an
  // empty list: that pass looks nothing up.
  std::vector<HostQuery> copy_hosts() {
    auto guard = hosts_->lock();
    if (guard.failed()) return {};
    return *guard;
  }

  void pass(Clock::time_point now) {
    std::vector<std::string> names;
    for (const HostQuery& q : copy_hosts()) names.push_back(q.host);
    // `unique` drops only neighbours that are equal, so the sort has to come first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::erase_if(names, [&](const std::string& h) { return in_flight_.contains(h); });
    for (const std::string& name : names) {
      try {
        std::jthread lookup =
            ovanti_base::threads::spawn("ovanti-zelmor lookup", [inbox = inbox_, host = host_, name] {
              inbox->answer(name, dest_table::resolve_host(name, 0, *host));
            });
        lookup.detach();
        // Entered only once the thread has started, so a failed start is tried again next pass. An
        // answer that comes sooner waits in the inbox, which this same thread empties later.
        in_flight_[name] = InFlight{now};
      } catch (const std::system_error& e) {
        logger::warn(resolve_target, "no lookup of {}: {}", name, e.code().message());
      }
    }
  }

  // Goes by the list as it is now, so a destination removed during the lookup gets no outcome. One
  // answer serves several: `stage` wanted on ports 9001 and 9002 gives two entries with the same
  // address.
  Batch batch_for(const std::string& host, const std::optional<SockAddr>& found) {
    Batch batch;
    for (const HostQuery& q : copy_hosts()) {
      if (q.host != host) continue;
      std::optional<SockAddr> addr = found;
      if (addr) addr->port = q.port;
      batch.push_back(Resolved{q.name, q.host, addr});
    }
    return batch;
  }

  // Waits while the router's queue is full; false when the router is gone
  // (or the hub stops meanwhile).
  bool send(const Batch& batch) {
    // No destination uses the host any more; that is no reason to end the loop.
    if (batch.empty()) return true;
    for (;;) {
      switch (resolved_.send(batch)) {
        case ovanti_rt::Sent::sent:
          return true;
        case ovanti_rt::Sent::closed:
          return false;
        case ovanti_rt::Sent::full:
          // Checked on each retry, so a queue nobody empties cannot hold the thread past a stop.
          if (stopped()) return false;
          std::this_thread::sleep_for(5ms);
          break;
      }
    }
  }

  ovanti_rt::Sender<Batch> resolved_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<HostList> hosts_;
  std::shared_ptr<const std::atomic<bool>> stop_;
  std::shared_ptr<ovanti_platform::host::Host> host_;
  Settings settings_;
  std::map<std::string, InFlight> in_flight_;
};

}  // namespace

ovanti_base::Result<void> start(ovanti_rt::Sender<Batch> resolved, std::shared_ptr<Wake> wake,
                                std::shared_ptr<HostList> hosts,
                                std::shared_ptr<const std::atomic<bool>> stop,
                                std::shared_ptr<ovanti_platform::host::Host> resolver, Settings settings) {
  // The thread's closure shares ownership, so the resolver lives until `run` returns, well after
  // this call.
  auto body = std::make_shared<Resolver>(std::move(resolved), std::move(wake), std::move(hosts),
                                         std::move(stop), std::move(resolver), settings);
  try {
    ovanti_base::threads::spawn("ovanti-zelmor resolve", [body] { body->run(); }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(ovanti_base::Error::from_errno(e.code().value()));
  }
  return {};
}

}  // namespace zelmor::router::resolve
