/*
 * Runs the engine on one render thread, in turns that take edits, render, refresh statuses and
 * park. Callers never touch the engine: they leave setups, settings and requests in `Shared` and
 * ring, and the thread collects them with try-locks so that it does not wait for a caller.
 * Statuses travel back the same way, copied under their own lock with a revision. On destruction
 * the outputs go first, then the render thread is stopped, rung and joined.
 */
#include "video/driver.hpp"

#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/log.hpp"
#include "video-in/source.hpp"

namespace zelmor_video::driver {

namespace {

constexpr std::string_view DRIVER_TARGET = "zelmor_video::driver";
using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

void log(ovanti_rt::log::Level level, std::string text) {
  ovanti_rt::log::write(level, DRIVER_TARGET, text);
}

void render_thread(Engine engine, std::shared_ptr<Shared> shared) {
  shared->started.store(true);
  // The engine's wake callback holds no ownership; once `Shared` is gone it does nothing.
  std::weak_ptr<Shared> weak = shared;
  engine.wake_with([weak] {
    if (auto s = weak.lock()) s->ring();
  });
  auto next_due = steady::now();
  // Backdated so that the first turn may refresh the statuses at once.
  auto last_refresh = next_due - 100ms;
  const auto period =
      std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(1.0 / shared->fps));
  // The settings taken each turn, swapped with the shared list so that
  // neither side allocates once both have room.
  std::vector<engine::ValueEdit> values;
  values.reserve(16);
  while (!shared->stop.load()) {
    bool applied = false;
    {
      // A busy lock just leaves the edits for a later turn.
      std::unique_lock pending(shared->pending_lock, std::try_to_lock);
      if (pending && shared->pending) {
        engine::Setup setup = std::move(*shared->pending);
        // Moving out of an optional leaves it engaged, so it must be reset or the emptied setup
        // would be applied again.
        shared->pending.reset();
        // Unlocked before the engine works, so that callers placing edits do not wait for it.
        pending.unlock();
        engine.set(setup);
        applied = true;
      } else if (pending && !shared->values.empty()) {
        values.swap(shared->values);
        pending.unlock();
        for (const engine::ValueEdit& edit : values) engine.set_value(edit);
        // Emptied but with its room kept; anything left in it would be swapped back into the
        // shared list and applied twice.
        values.clear();
      }
    }
    shared->turns.fetch_add(1);
    const auto now = steady::now();
    const bool due = now >= next_due;
    if (due) {
      next_due += period;
      // After a stall the missed turns are dropped. With a 16.7 ms period, a turn due at 0 but run
      // at 40 ms moves the next to 40 ms, not 16.7, so at most one more is due immediately.
      if (next_due <= now) next_due = now;
    }
    engine::Turn turn{std::nullopt, shared->clock, HostTime::from_instant(now), false, due};
    engine.render(turn);

    const bool changed = !applied && engine.take_status_changed();
    if (applied || changed || (shared->status_wanted.load() && now - last_refresh >= 100ms)) {
      std::unique_lock statuses(shared->statuses_lock, std::try_to_lock);
      if (statuses) {
        // Counted before the statuses are written, but under their lock: a caller released by
        // `await_status` that then calls `status` waits there until the write is done.
        shared->refreshes.fetch_add(1);
        // The revision rises only when `status_into` returns true, so a refresh alone does not
        // raise it.
        if (engine.status_into(shared->statuses)) shared->status_revision.fetch_add(1);
        last_refresh = now;
        shared->refreshed_at.store(now.time_since_epoch().count());
        shared->status_wanted.store(false);
      }
    }

    auto wake_at = turn.busy ? next_due : now + 100ms;
    if (turn.wake) {
      const auto at = shared->clock(turn.now).at;
      // `turn.wake` is in the engine's clock, so only its distance from this turn's time carries
      // over to the steady clock: 5 ms against 2 ms wakes 3 ms after `now`. A time already past
      // gives no delay.
      const auto delay =
          turn.wake->nanos > at.nanos ? std::chrono::nanoseconds(turn.wake->nanos - at.nanos) : 0ns;
      wake_at = std::min(wake_at, now + std::chrono::duration_cast<steady::duration>(delay));
    }
    shared->park_until(wake_at);
  }
}

}  // namespace

std::string panic_words(std::exception_ptr panic) {
  try {
    // Rethrowing is how the type is found. A null pointer, an empty message or an unknown type
    // falls through to the default words.
    if (panic) std::rethrow_exception(panic);
  } catch (const std::exception& e) {
    if (*e.what()) return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
  }
  return "a panic";
}

bool differs(const Tune& a, const Tune& b) {
  if (a.size != b.size) return true;
  // Presence is compared first, so that both rates exist when they are read below.
  if (a.max_fps.has_value() != b.max_fps.has_value()) return true;
  return a.max_fps && !(*a.max_fps == *b.max_fps);
}

std::pair<std::uint32_t, std::uint32_t> size_for(const Size& size, std::uint32_t width,
                                                 std::uint32_t height) {
  // An exact size of zero is raised to one pixel a side.
  if (const auto* e = std::get_if<engine::Exact>(&size))
    return {std::max(e->width, 1U), std::max(e->height, 1U)};
  if (const auto* f = std::get_if<engine::Fit>(&size))
    return zelmor_video_in::source::fit_within(width, height, std::pair{f->width, f->height});
  return {width, height};
}

std::optional<std::chrono::nanoseconds> period_of(std::optional<float> max_fps) {
  if (!max_fps || !std::isfinite(*max_fps) || *max_fps <= 0) return std::nullopt;
  // 30 gives 33,333,333 ns; 0.5 is held to 1, a full second; 1000 is held to 240, or 4,166,666 ns.
  const double rate = std::clamp(static_cast<double>(*max_fps), 1.0, 240.0);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
}

void Shared::await_status(std::chrono::milliseconds stale, std::chrono::milliseconds patience) {
  if (!started.load() || stop.load()) return;
  const auto now = steady::now();
  if (now - steady::time_point(steady::duration(refreshed_at.load())) < stale) return;
  // Read before asking, so that a refresh finishing right after the ring still counts.
  const std::uint64_t seen = refreshes.load();
  status_wanted.store(true);
  ring();
  const auto deadline = now + patience;
  while (refreshes.load() == seen && steady::now() < deadline) std::this_thread::sleep_for(1ms);
}

void Shared::ring() {
  {
    // The flag is set under the lock `park_until` holds between its check and its wait; otherwise
    // a ring could fall in that gap and be slept through.
    std::lock_guard held(park_lock);
    wake.store(true);
  }
  // Before the start nobody is parked; the flag alone keeps the ring for the first park.
  if (started.load()) parked.notify_all();
}

void Shared::park_until(steady::time_point until) {
  std::unique_lock held(park_lock);
  // The exchange uses up the ring, so several rings before a park count as one and the park
  // returns at once. The loop also absorbs spurious wakeups.
  while (!wake.exchange(false)) {
    if (stop.load() || steady::now() >= until) return;
    parked.wait_until(held, until);
  }
}

std::unique_ptr<Driver> Driver::start(Engine engine, ClockFn clock) {
  std::unique_ptr<Driver> driver(new Driver());
  driver->shared_ = std::make_shared<Shared>();
  driver->shared_->clock = std::move(clock);
  auto shared = driver->shared_;
  try {
    driver->thread_.emplace([engine = std::move(engine), shared]() mutable {
      ovanti_base::threads::set_name("zelmor video");
      try {
        render_thread(std::move(engine), shared);
      } catch (...) {
        auto text = fmt::format("the render thread stopped: {}", panic_words(std::current_exception()));
        log(ovanti_rt::log::Level::error, fmt::format("video: {}", text));
        std::lock_guard held(shared->stopped_lock);
        shared->stopped = std::move(text);
      }
    });
  } catch (const std::system_error& e) {
    std::lock_guard held(shared->stopped_lock);
    shared->stopped = fmt::format("no render thread: {}", e.what());
  }
  return driver;
}

Driver::~Driver() {
  std::vector<Output> outputs;
  {
    std::lock_guard held(outputs_lock_);
    // Moved out so that the outputs are let go without holding their lock.
    outputs = std::move(outputs_);
  }
  let_go_all(outputs);
  // Set before the ring, so that the woken thread finds it; the join then lasts until the current
  // turn ends.
  shared_->stop.store(true);
  shared_->ring();
  if (thread_ && thread_->joinable()) thread_->join();
}

void Driver::set(engine::Setup setup) {
  {
    std::lock_guard held(shared_->pending_lock);
    shared_->pending = std::move(setup);
    // With `set_value` writing into a waiting setup, this keeps `values` empty whenever `pending`
    // is filled.
    shared_->values.clear();
  }
  shared_->ring();
}

void Driver::set_value(const engine::ValueEdit& edit) {
  {
    std::lock_guard held(shared_->pending_lock);
    if (shared_->pending)
      (void)edit.into(shared_->pending->outputs);
    else
      shared_->values.push_back(edit);
  }
  shared_->ring();
}

std::pair<std::uint64_t, std::vector<OutputStatus>> Driver::status() {
  std::pair<std::uint64_t, std::vector<OutputStatus>> out;
  {
    std::lock_guard held(shared_->statuses_lock);
    out.second = shared_->statuses;
    // Read under the lock the refresh raises it in, so the revision matches the copied statuses.
    out.first = shared_->status_revision.load();
  }
  // Only the first request since the last refresh rings, so frequent polling does not keep waking
  // the thread.
  if (!shared_->status_wanted.exchange(true)) shared_->ring();
  return out;
}

std::optional<std::string> Driver::stopped() const {
  std::lock_guard held(shared_->stopped_lock);
  if (shared_->stopped.empty()) return std::nullopt;
  return shared_->stopped;
}

void Driver::on_receivers(std::function<void()> listener) {
  // Declared before the lock, hence destroyed after it: the old listener's captures are freed with
  // the lock released.
  std::function<void()> old;
  std::lock_guard held(shared_->listener_lock);
  old = std::exchange(shared_->receivers_listener, std::move(listener));
}

}  // namespace zelmor_video::driver
