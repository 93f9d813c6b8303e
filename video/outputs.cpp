// The video outputs and their send threads.
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/log.hpp"
#include "video/driver.hpp"

namespace zelmor_video::driver {

namespace {

constexpr std::string_view OUTPUTS_TARGET = "zelmor_video::driver";
using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a send thread needs, all by shared pointer: the thread never reaches into its `Output`,
// which moves about in the vector and may be gone before a stuck send returns.
struct Sending {
  std::string name;
  std::shared_ptr<Point> point;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  std::shared_ptr<ovanti_rt::sync::Mutex<std::string>> error;
  std::shared_ptr<std::atomic<bool>> stopped;
  std::shared_ptr<std::atomic<std::int32_t>> receivers;
  std::shared_ptr<std::atomic<bool>> ended;
};

// The count to wait from so that the newest picture counts as new: after 5 pushes it gives 4, and
// the fifth is delivered at once. Zero stays zero instead of wrapping.
std::uint64_t before(std::uint64_t pushed) {
  return pushed == 0 ? 0 : pushed - 1;
}

// Runs until `stop` is set. Each turn follows changes to the point, reports the receivers, then
// waits at most 20 ms for a picture, which also bounds how long an idle loop takes to notice the
// flag.
void send_loop(Sending& s, Sink& sink) {
  FrameRing ring;
  Tune tune;
  // Read before the point, so that a change made meanwhile is followed.
  std::uint64_t revision = s.point->revision.load();
  {
    auto r = s.point->ring.lock();
    ring = *r;
    auto t = s.point->tune.lock();
    tune = *t;
  }
  std::uint64_t seen = before(ring.pushed());
  std::optional<zelmor_video_in::ring::Waiter> waiter = ring.waiter();
  std::array<std::vector<std::uint8_t>, 2> buffers;
  std::size_t current = 0;
  gpu::Readback readback;
  // The next due time of a capped output, while `has_due`.
  steady::time_point due{};
  bool has_due = false;
  bool holding = false;
  bool failed_before = false;

  auto send = [&](const zelmor_video_in::ring::FrameRef& frame) {
    // Whatever goes out now is at least as new as the picture held back.
    holding = false;
    const auto* gpu_image = std::get_if<zelmor_video_in::ring::Gpu>(&frame->image);
    const frame::GpuFrame* picture = gpu_image ? frame::engine_picture(gpu_image->image) : nullptr;
    // A frame that is no engine picture is passed over, leaving the count and the error text
    // alone.
    if (!picture) return false;
    const auto [w, h] = size_for(tune.size, frame->width, frame->height);
    const HostTime time{frame->time};
    std::expected<void, std::string> result;
    // An empty answer means the sink did not take the GPU picture, and its bytes are read back
    // instead.
    if (auto offered = sink.send_gpu(*picture, w, h, time)) {
      result = std::move(*offered);
    } else {
      const auto format = sink.pixel_format() ? gpu::Format::Rgba8Unorm : gpu::Format::Bgra8Unorm;
      if (!picture->gpu.read_format_into(readback, picture->target.view, w, h, format, buffers[current]))
        return false;
      result = sink.send(buffers[current], w, h, time);
    }
    if (result) s.sent->fetch_add(1);
    const bool failed = !result;
    if (failed || failed_before)
      if (auto slot = s.error->try_lock()) **slot = failed ? result.error() : std::string();
    failed_before = failed;
    // The next read-back fills the other vector, so the bytes just handed over stay unchanged
    // through the following send.
    current = 1 - current;
    return true;
  };
  auto next_due = [&](steady::time_point now, std::chrono::nanoseconds period) {
    // Stepping from the old due time keeps the rate even: with a 40 ms period and due 100, a send
    // at 97 or 110 makes 140 the next. After a gap of a whole period or more the count starts from
    // now, so no burst makes up for it.
    due = has_due && now - due < period ? due + period : now + period;
    has_due = true;
  };

  while (!s.stop->load()) {
    // Follow the point.
    if (const auto r = s.point->revision.load(); r != revision) {
      auto t = s.point->tune.try_lock();
      auto g = s.point->ring.try_lock();
      // If either lock is taken, `revision` stays old and the next turn tries again; sending does
      // not wait for whoever holds the point.
      if (t && g) {
        revision = r;
        const Tune fresh = **t;
        if (!(**g == ring)) {
          ring = **g;
          if (waiter) waiter = ring.waiter();
        }
        // Steps back even when only the tune changed, so the newest picture is sent again under
        // the new settings.
        seen = before(ring.pushed());
        // Both locks are released before the sink is told, so a slow `tuned` does not block
        // callers that change the point.
        t.reset();
        g.reset();
        if (differs(fresh, tune)) {
          tune = fresh;
          sink.tuned(tune);
        }
      }
    }
    // Receivers.
    const auto count = sink.receivers();
    const std::int32_t now_count = count ? static_cast<std::int32_t>(*count) : -1;
    const std::int32_t was = s.receivers->exchange(now_count);
    // The listener hears only of a change between zero and not zero. An unknown count, -1, stands
    // with the non-zero ones, so 2 to 3 or -1 to 1 is silent.
    if ((now_count == 0) != (was == 0)) {
      std::function<void()> listener;
      {
        std::lock_guard held(s.shared->listener_lock);
        listener = s.shared->receivers_listener;
      }
      // Called on a copy with the lock released, so the listener may take its time or replace
      // itself.
      if (listener) listener();
    }
    const bool listen = now_count != 0;
    if (!listen) {
      // With nobody receiving, the loop gives up its waiter and looks again every 20 ms.
      waiter.reset();
      std::this_thread::sleep_for(20ms);
      has_due = false;
      holding = false;
      continue;
    }
    if (!waiter) {
      waiter = ring.waiter();
      seen = before(ring.pushed());
    }
    const auto period = period_of(tune.max_fps);
    auto now = steady::now();
    auto limit = std::chrono::nanoseconds(20ms);
    // A held picture shortens the wait to its due time, so that it does not go out late when no
    // newer one arrives.
    if (holding && has_due && due - now < limit) limit = std::max(std::chrono::nanoseconds(0), due - now);
    auto [pushed, newer] = waiter->wait_newer(seen, limit);
    now = steady::now();
    if (newer) {
      seen = pushed;
      if (!period) {
        send(*newer);
      } else if (!has_due) {
        next_due(now, *period);
        send(*newer);
      } else if (now + 4ms < due) {
        // Too early for the cap: the picture is not stored, only noted. With due at 100, one
        // arriving at 90 is held, while one at 97 is within the 4 ms and goes out.
        holding = true;
      } else {
        next_due(now, *period);
        send(*newer);
      }
    } else if (holding && has_due && now + 4ms >= due) {
      // Takes the ring's newest picture at the due time, not necessarily the one that set
      // `holding`.
      if (auto latest = ring.latest()) {
        next_due(now, period.value_or(0ns));
        send(*latest);
      }
    }
  }
}

}  // namespace

// Moves itself into a list to share the stopping code. `let_go_all` resets the thread there, so
// the moved copy's own destructor returns at once.
Output::~Output() {
  if (!thread || !thread->joinable()) return;
  std::vector<Output> one;
  one.push_back(std::move(*this));
  let_go_all(one);
}

void let_go_all(std::vector<Output>& outputs) {
  // All flags are set before any wait, so the threads wind down together and share a single
  // one-second deadline.
  for (auto& o : outputs) o.stop->store(true);
  const auto deadline = steady::now() + 1s;
  for (auto& o : outputs) {
    if (!o.thread || !o.thread->joinable()) continue;
    while (!o.ended->load() && steady::now() < deadline) std::this_thread::sleep_for(2ms);
    if (o.ended->load()) {
      o.thread->join();
    } else {
      o.thread->detach();
      ovanti_rt::log::write(
          ovanti_rt::log::Level::warn, OUTPUTS_TARGET,
          fmt::format("video: output {} is stuck in its send; let go of (it ends when the send returns)",
                      o.name));
    }
    o.thread.reset();
  }
}

void Driver::add_output(std::string name, FrameRing ring, std::unique_ptr<Sink> sink) {
  const std::string names[1] = {name};
  remove_outputs(names);
  Output out;
  out.name = name;
  out.point = std::make_shared<Point>(std::move(ring));
  // Made before `out` moves into the list; both sides then share the same flags and counters.
  auto sending = std::make_shared<Sending>(Sending{name, out.point, shared_, out.stop, out.sent, out.error,
                                                   out.stopped, out.receivers, out.ended});
  try {
    out.thread.emplace([sending, sink = std::shared_ptr<Sink>(std::move(sink))]() mutable {
      ovanti_base::threads::set_name("zelmor video out " + sending->name);
      try {
        send_loop(*sending, *sink);
      } catch (...) {
        auto text = fmt::format("stopped: its sender panicked ({})", panic_words(std::current_exception()));
        ovanti_rt::log::write(ovanti_rt::log::Level::error, OUTPUTS_TARGET,
                              fmt::format("video: output {}: {}", sending->name, text));
        *sending->error->lock() = std::move(text);
        sending->stopped->store(true);
      }
      // The sink is destroyed on its own thread before `ended` is set, so the join that follows
      // does not wait for its teardown.
      sink.reset();
      sending->ended->store(true);
    });
  } catch (const std::system_error& e) {
    *out.error->lock() = fmt::format("stopped: no thread to send from ({})", e.what());
    // The output is still listed, with its reason; having no thread, it is skipped when outputs
    // are let go.
    out.stopped->store(true);
  }
  std::lock_guard held(outputs_lock_);
  outputs_.push_back(std::move(out));
}

bool Driver::tune_output(std::string_view name, const Tune& tune) {
  std::lock_guard held(outputs_lock_);
  for (auto& o : outputs_)
    if (o.name == name) {
      auto t = o.point->tune.lock();
      if (differs(*t, tune)) {
        *t = tune;
        // Raised only on a real change, since each new revision makes the sender repeat its newest
        // picture.
        o.point->revision.fetch_add(1);
      }
      return true;
    }
  return false;
}

bool Driver::point_output(std::string_view name, const FrameRing& ring) {
  std::lock_guard held(outputs_lock_);
  for (auto& o : outputs_)
    if (o.name == name) {
      auto r = o.point->ring.lock();
      if (!(*r == ring)) {
        *r = ring;
        o.point->revision.fetch_add(1);
      }
      return true;
    }
  return false;
}

void Driver::remove_outputs(std::span<const std::string> names) {
  std::vector<Output> removed;
  {
    std::lock_guard held(outputs_lock_);
    std::vector<Output> kept;
    for (auto& o : outputs_)
      (std::ranges::find(names, o.name) != names.end() ? removed : kept).push_back(std::move(o));
    outputs_ = std::move(kept);
  }
  // Outside the lock, because letting go can take a second and other calls need the list
  // meanwhile.
  let_go_all(removed);
}

std::vector<SinkStatus> Driver::outputs() const {
  std::vector<SinkStatus> out;
  std::lock_guard held(outputs_lock_);
  for (const auto& o : outputs_) {
    SinkStatus status{o.name, std::nullopt, std::nullopt, o.sent->load(), o.stopped->load()};
    if (auto e = o.error->lock(); !e->empty()) status.error = *e;
    // A negative count means the sink could not tell, and the status then leaves the field unset.
    if (const auto r = o.receivers->load(); r >= 0) status.receivers = static_cast<std::uint32_t>(r);
    out.push_back(std::move(status));
  }
  return out;
}

}  // namespace zelmor_video::driver
