/*
 * Runs the store's work on one thread. Each turn sleeps until a call arrives or timed work is due,
 * runs that call, takes in the router's waiting events, ticks the store and passes the recorded
 * patches to the sink. Callers reach the thread through the shared channel and hear back through
 * the reply carried in their call. The loop takes the Exec lock anew for each step and does not
 * hold it while the thread sleeps or the sink runs. Stopping ends the thread first and then writes
 * what is due.
 */
#include "ovanti-zelmor/plane/plane.hpp"

#include <exception>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/logger/logger.hpp"

namespace zelmor::plane {
namespace {
constexpr std::string_view target = "plane";
// Events from the router do not wake the loop, so this also bounds how long they wait in an idle
// plane.
constexpr auto kLongestSleep = std::chrono::milliseconds(100);
}  // namespace

Plane::Plane(std::shared_ptr<Exec> exec, osc_in::Receiver<hub::Event> events)
    : exec_(std::move(exec)), events_(std::move(events)) {
  thread_ = ovanti_base::threads::spawn("zelmor plane", [this](std::stop_token stop) { loop(stop); });
}

Plane::~Plane() {
  stop();
}

// Dropping the settles and flushing come after the join, when the loop no longer touches either. A
// second call, such as the destructor's after an explicit stop, returns at once.
void Plane::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  channel_->close();
  thread_.join();
  settles_.clear();
  auto held = exec_->lock();
  held->flush_all(Clock::now());
}

std::shared_ptr<ToApiThread> Plane::caller(Author author) const {
  return std::make_shared<ToApiThread>(channel_, author);
}

void Plane::on_patches(std::function<void(std::vector<StatePatch>)> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void Plane::handle(PlaneCall call) {
  std::visit(
      [this](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, call::Call>) {
          auto request = ZelmorRequest::from_call(c.method, std::move(c.params));
          if (!request) return std::move(c.reply).send(std::unexpected(request.error()));
          auto done = exec_->execute(std::move(*request), c.author);
          if (!done) return std::move(c.reply).send(std::unexpected(done.error()));
          std::move(c.reply).send(std::move(*done).into_json());
        } else if constexpr (std::is_same_v<C, call::Typed>) {
          std::move(c.reply).send(exec_->execute(std::move(c.request), c.author));
        } else if constexpr (std::is_same_v<C, call::Replay>) {
          std::move(c.reply).send(exec_->replay(c.entries));
        } else if constexpr (std::is_same_v<C, call::Settle>) {
          // Kept rather than answered: loop replies once a tick leaves no worker jobs out.
          settles_.push_back(std::move(c.reply));
        } else if constexpr (std::is_same_v<C, call::Job>) {
          auto held = exec_->lock();
          c.run(held.store);
        } else if constexpr (std::is_same_v<C, call::Heard>) {
          logger::debug(target, "plug-in news from {} is not taken in by this hub yet", c.name);
        }
      },
      call);
}

void Plane::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::chrono::nanoseconds sleep;
    {
      // The lock goes at the end of this block, so other users of the store are not held up by the
      // sleep.
      auto held = exec_->lock();
      sleep = held->wait(Clock::now(), kLongestSleep);
    }
    if (auto call = channel_->recv_for(sleep)) {
      // One failing call never ends the plane: its caller hears "mid-call".
      try {
        handle(std::move(*call));
      } catch (const std::exception& e) {
        logger::error(target, "a call failed: {}", e.what());
      } catch (...) {
        logger::error(target, "a call failed");
      }
    }
    while (events_) {
      auto event = events_.try_recv();
      if (!event) break;
      try {
        auto held = exec_->lock();
        held->observe(*event);
      } catch (const std::exception& e) {
        logger::error(target, "the router's report failed: {}", e.what());
      }
    }
    std::vector<StatePatch> patches;
    try {
      auto held = exec_->lock();
      held->tick(Clock::now());
      if (held->worker().jobs_out() == 0) {
        for (auto& settle : settles_) std::move(settle).send(std::monostate{});
        settles_.clear();
      }
      patches = held->take_page_queue();
    } catch (const std::exception& e) {
      logger::error(target, "the plane's timed work failed: {}", e.what());
    }
    if (!patches.empty()) {
      // The store lock is already released here, so the sink may take it; it must not call
      // on_patches, which would lock sink_mutex_ a second time.
      std::lock_guard lock(sink_mutex_);
      if (sink_) sink_(std::move(patches));
    }
  }
}

}  // namespace zelmor::plane
