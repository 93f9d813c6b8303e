#include "video-in/ring.hpp"

#include <array>
#include <limits>
#include <thread>

#include "ovanti-rt/park.hpp"
#include "ovanti-rt/sync.hpp"

namespace zelmor_video_in::ring {
namespace detail {

void release(Record* r) noexcept {
  if (r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r;
}

namespace {

constexpr std::size_t kRetired = 16;
constexpr std::size_t kArrivals = 256;
constexpr std::uint8_t kFree = 0, kPushing = 1, kReclaiming = 2;
constexpr std::int64_t kQuietFloor = 50'000'000;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

std::int64_t quiet(std::int64_t period) {
  return period > kQuietFloor / 4 ? 4 * period : kQuietFloor;
}

// One published copy of the pace; every field an atomic so that a reader
// racing the writer reads torn values only to throw them away.
struct PaceSlot {
  std::atomic<std::uint64_t> seq{0};
  std::atomic<std::uint64_t> display{0};
  std::atomic<std::uint64_t> time{0};
  std::atomic<std::int64_t> period{0};
  std::atomic<bool> has_period{false};
  std::atomic<std::uint64_t> ticks{0};
};

struct PaceCopy {
  std::uint64_t display = 0;
  std::uint64_t time = 0;
  std::optional<std::int64_t> period;
  std::uint64_t ticks = 0;
};

struct PaceState {
  std::weak_ptr<Listener> listener;
  std::uint64_t ticks = 0;
  std::uint64_t display = 0;
  std::uint64_t time = 0;
  std::optional<std::int64_t> period;
};

struct Listeners {
  std::vector<std::weak_ptr<Listener>> list;
};

}  // namespace

struct Pool {
  explicit Pool(std::size_t n)
      : capacity(n == 0 ? 1 : n),
        slots(capacity),
        listeners(ovanti_rt::sync::Mutex<Listeners>::ready(Listeners{})),
        pace(ovanti_rt::sync::Mutex<PaceState>::ready(PaceState{})) {
    pool.reserve(4 * (capacity + 6));
    for (std::size_t i = 0; i < capacity + 6; ++i) pool.push_back(new Record(VideoFrame{}, 1));
    retired.reserve(kRetired);
  }
  ~Pool() {
    for (auto& s : slots)
      if (Record* r = s.exchange(nullptr)) release(r);
    for (Record* r : retired) release(r);
    for (Record* r : pool) release(r);
  }

  static bool alone(const Record* r) { return r->refs.load(std::memory_order_acquire) == 1; }

  // Runs only while `busy` is held.
  void reclaim() {
    if (!retired.empty() && readers.load(std::memory_order_seq_cst) == 0) {
      for (Record* r : retired) release(r);
      retired.clear();
    }
    std::size_t held = 0;
    for (Record* r : pool) {
      if (!alone(r)) {
        ++held;
        continue;
      }
      VideoFrame& f = r->frame;
      if (f.width != 0 || f.height != 0) f = VideoFrame{};
    }
    const std::uint64_t w = written.load(std::memory_order_relaxed);
    pending.store(!retired.empty() || held > std::min<std::uint64_t>(capacity, w), std::memory_order_release);
  }

  // A reader reclaims when it finds the work left for it and nobody busy.
  void try_reclaim() {
    if (!pending.load(std::memory_order_acquire)) return;
    std::uint8_t expected = kFree;
    if (!busy.compare_exchange_strong(expected, kReclaiming, std::memory_order_acquire)) return;
    reclaim();
    busy.store(kFree, std::memory_order_release);
  }

  template <typename F>
  auto holding(F read) {
    std::uint8_t expected = kFree;
    while (!busy.compare_exchange_weak(expected, kReclaiming, std::memory_order_acquire)) {
      expected = kFree;
      pause();
    }
    auto answer = read(pool);
    busy.store(kFree, std::memory_order_release);
    return answer;
  }

  void enter() const { readers.fetch_add(1, std::memory_order_seq_cst); }
  void leave() {
    if (readers.fetch_sub(1, std::memory_order_seq_cst) == 1) try_reclaim();
  }

  // The newest frame in a slot, of those `fits`, while the caller is
  // counted among the readers. Every slot is read, not the one the store
  // count names: a reader that read the count and then the slot can find
  // there a frame two stores newer, and on its next look the count may not
  // yet name it, so the slot it names holds an older frame. Each slot only
  // ever moves to a newer frame, so the newest of all of them never goes
  // back for one reader.
  template <typename Fits>
  Record* newest(Fits fits) const {
    Record* best = nullptr;
    for (const auto& slot : slots) {
      Record* r = slot.load(std::memory_order_seq_cst);
      if (r != nullptr && (best == nullptr || r->stored > best->stored) && fits(r->frame)) best = r;
    }
    return best;
  }
  // A new reference to a record that a counted reader found in a slot.
  static std::optional<FrameRef> take(Record* r) {
    if (r == nullptr) return std::nullopt;
    r->refs.fetch_add(1, std::memory_order_relaxed);
    return FrameRef(r);
  }

  void notify() {
    if (live == 0) return;
    auto guard = listeners.try_lock();
    if (!guard) {
      missed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    std::uint64_t called = 0;
    for (const auto& weak : (**guard).list) {
      if (auto l = weak.lock()) {
        (*l)();
        ++called;
      }
    }
    live.store(called, std::memory_order_relaxed);
  }

  void publish(const PaceState& s) {
    bool expected = false;
    while (!pace_spin.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
      expected = false;
      pause();
    }
    const std::uint32_t next = 1 - pace_current.load(std::memory_order_relaxed);
    PaceSlot& slot = pace_slots[next];
    const std::uint64_t seq = slot.seq.load(std::memory_order_relaxed);
    slot.seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.display.store(s.display, std::memory_order_relaxed);
    slot.time.store(s.time, std::memory_order_relaxed);
    slot.period.store(s.period.value_or(0), std::memory_order_relaxed);
    slot.has_period.store(s.period.has_value(), std::memory_order_relaxed);
    slot.ticks.store(s.ticks, std::memory_order_relaxed);
    slot.seq.store(seq + 2, std::memory_order_release);
    pace_current.store(next, std::memory_order_release);
    pace_published.store(true, std::memory_order_release);
    pace_spin.store(false, std::memory_order_release);
  }

  std::optional<PaceCopy> snapshot() const {
    if (!pace_published.load(std::memory_order_acquire)) return std::nullopt;
    for (;;) {
      const PaceSlot& slot = pace_slots[pace_current.load(std::memory_order_acquire)];
      const std::uint64_t before = slot.seq.load(std::memory_order_acquire);
      if (before % 2 == 1) {
        pause();
        continue;
      }
      PaceCopy c;
      c.display = slot.display.load(std::memory_order_relaxed);
      c.time = slot.time.load(std::memory_order_relaxed);
      const std::int64_t period = slot.period.load(std::memory_order_relaxed);
      const bool has = slot.has_period.load(std::memory_order_relaxed);
      c.ticks = slot.ticks.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.seq.load(std::memory_order_relaxed) != before) continue;
      if (has) c.period = period;
      return c;
    }
  }

  const std::size_t capacity;
  std::vector<std::atomic<Record*>> slots;
  std::atomic<std::uint64_t> written{0};
  mutable std::atomic<std::uint64_t> readers{0};
  std::vector<Record*> pool;
  std::vector<Record*> retired;
  std::atomic<std::uint64_t> pushed{0};
  std::atomic<std::uint64_t> dropped{0};
  std::array<std::atomic<std::uint64_t>, kArrivals> arrivals{};
  std::atomic<std::int64_t> upstream{0};

  ovanti_rt::sync::Mutex<Listeners> listeners;
  std::atomic<std::uint64_t> live{0};
  std::atomic<std::uint64_t> missed{0};

  ovanti_rt::sync::Mutex<PaceState> pace;
  std::array<PaceSlot, 2> pace_slots;
  std::atomic<std::uint32_t> pace_current{0};
  std::atomic<bool> pace_published{false};
  std::atomic<bool> pace_spin{false};

  std::atomic<std::uint8_t> busy{kFree};
  std::atomic<bool> pending{false};
};

}  // namespace detail

using detail::Pool;
using detail::Record;

FrameRing::FrameRing() : FrameRing(std::make_shared<Pool>(2)) {}

FrameRing FrameRing::make(std::size_t n) {
  return FrameRing(std::make_shared<Pool>(n));
}

bool FrameRing::push(VideoFrame frame) {
  Pool& p = *pool_;
  const std::uint64_t attempt = p.pushed.fetch_add(1, std::memory_order_relaxed);
  p.arrivals[attempt % detail::kArrivals].store(frame.time, std::memory_order_relaxed);
  for (;;) {
    std::uint8_t expected = detail::kFree;
    if (p.busy.compare_exchange_strong(expected, detail::kPushing, std::memory_order_acquire)) break;
    if (expected == detail::kPushing) {
      p.dropped.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    detail::pause();
  }
  p.reclaim();
  if (p.retired.size() >= detail::kRetired) {
    p.busy.store(detail::kFree, std::memory_order_release);
    p.dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Record* record = nullptr;
  for (Record* r : p.pool) {
    if (Pool::alone(r)) {
      record = r;
      break;
    }
  }
  if (record != nullptr) {
    record->frame = std::move(frame);
    record->refs.fetch_add(1, std::memory_order_relaxed);
  } else {
    record = new Record(std::move(frame), 2);
    p.pool.push_back(record);
  }
  const std::uint64_t w = p.written.load(std::memory_order_relaxed);
  record->stored = w;
  // seq_cst with the readers' count: a reader that loaded the old frame
  // before this exchange is counted when the reclaim below looks.
  Record* old = p.slots[w % p.capacity].exchange(record, std::memory_order_seq_cst);
  p.written.store(w + 1, std::memory_order_release);
  if (old != nullptr) p.retired.push_back(old);
  p.reclaim();
  p.busy.store(detail::kFree, std::memory_order_release);
  p.notify();
  return true;
}

std::optional<FrameRef> FrameRing::latest() const {
  Pool& p = *pool_;
  p.enter();
  std::optional<FrameRef> out = Pool::take(p.newest([](const VideoFrame&) { return true; }));
  p.leave();
  return out;
}

std::optional<FrameRef> FrameRing::for_refresh(ovanti_time::HostTime time, std::chrono::nanoseconds period) const {
  const std::int64_t ns = std::max<std::int64_t>(period.count(), 0);
  const std::uint64_t secs = static_cast<std::uint64_t>(ns / 1'000'000'000);
  const std::uint64_t sub = static_cast<std::uint64_t>(ns % 1'000'000'000);
  const std::uint64_t half = (secs / 2) * 1'000'000'000 + sub / 2 + (secs % 2 == 1 ? 500'000'000 : 0);
  const std::uint64_t target =
      time.nanos > std::numeric_limits<std::uint64_t>::max() - half ? std::numeric_limits<std::uint64_t>::max()
                                                                     : time.nanos + half;
  Pool& p = *pool_;
  p.enter();
  std::optional<FrameRef> best = Pool::take(p.newest([&](const VideoFrame& f) { return f.time <= target; }));
  std::optional<FrameRef> newest;
  if (!best) newest = Pool::take(p.newest([](const VideoFrame&) { return true; }));
  p.leave();
  if (best) return best;
  if (!newest) return std::nullopt;
  const auto ahead = static_cast<std::int64_t>((*newest)->time - time.nanos);
  if (ahead > 2 * ns) return newest;
  return std::nullopt;
}

void FrameRing::let_go() const {
  pool_->try_reclaim();
}

std::uint64_t FrameRing::pushed() const {
  return pool_->pushed.load(std::memory_order_acquire);
}
std::uint64_t FrameRing::dropped() const {
  return pool_->dropped.load(std::memory_order_relaxed);
}
std::uint64_t FrameRing::missed() const {
  return pool_->missed.load(std::memory_order_relaxed);
}
std::uint64_t FrameRing::arrival(std::uint64_t p) const {
  return pool_->arrivals[p % detail::kArrivals].load(std::memory_order_relaxed);
}
std::size_t FrameRing::capacity() const {
  return pool_->capacity;
}

// Both read the pool's list, which only a push or a reclaim changes: they
// wait for the busy byte as a reclaim would take it. For tests and status,
// never on a writer's path.
std::size_t FrameRing::records() const {
  return pool_->holding([](const std::vector<Record*>& pool) { return pool.size(); });
}
std::size_t FrameRing::filled() const {
  return pool_->holding([](const std::vector<Record*>& pool) {
    std::size_t n = 0;
    for (const Record* r : pool) n += (r->frame.width != 0 || r->frame.height != 0) ? 1 : 0;
    return n;
  });
}

namespace {
// The calling thread's parking spot, shared with the listeners that wake it.
const std::shared_ptr<ovanti_rt::Parker>& parker() {
  thread_local const auto mine = std::make_shared<ovanti_rt::Parker>();
  return mine;
}
}  // namespace

Waiter FrameRing::waiter() const {
  auto listener = std::make_shared<Listener>([p = parker()] { p->unpark(); });
  on_push(listener);
  return Waiter(*this, std::move(listener));
}

Newer FrameRing::wait_parked(std::uint64_t seen, std::chrono::nanoseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pushed() > seen) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    parker()->park_for(deadline - now);
  }
  const std::uint64_t c = pushed();
  if (c > seen) return {c, latest()};
  return {c, std::nullopt};
}

Newer FrameRing::wait_newer(std::uint64_t seen, std::chrono::nanoseconds timeout) const {
  const Waiter w = waiter();
  return w.wait_newer(seen, timeout);
}

void FrameRing::on_push(const std::shared_ptr<Listener>& listener) const {
  auto guard = pool_->listeners.lock();
  auto& list = guard->list;
  std::erase_if(list, [](const std::weak_ptr<Listener>& w) { return w.expired(); });
  bool known = false;
  for (const auto& w : list) known = known || w.lock() == listener;
  if (!known) list.push_back(listener);
  pool_->live.store(list.size(), std::memory_order_relaxed);
}

std::uint64_t FrameRing::listeners() const {
  Pool& p = *pool_;
  if (p.live.load(std::memory_order_relaxed) == 0) return 0;
  auto guard = p.listeners.try_lock();
  if (!guard) return p.live.load(std::memory_order_relaxed);
  std::uint64_t n = 0;
  for (const auto& w : (**guard).list) n += w.expired() ? 0 : 1;
  p.live.store(n, std::memory_order_relaxed);
  return n;
}

void FrameRing::on_refresh(const std::shared_ptr<Listener>& listener) const {
  auto guard = pool_->pace.lock();
  guard->listener = listener;
}

bool FrameRing::refresh(std::uint64_t display, Tick tick) const {
  Pool& p = *pool_;
  auto guard = p.pace.try_lock();
  if (!guard) {
    const auto s = p.snapshot();
    return s && s->period && s->display == display;
  }
  detail::PaceState& s = **guard;
  const std::int64_t period = tick.period.count();
  bool rang = false;
  auto take_over = [&] {
    s.display = display;
    s.time = tick.time.nanos;
    s.period = period;
    s.ticks += 1;
    rang = true;
  };
  if (!s.period) {
    take_over();
  } else if (s.display == display) {
    s.period = period;
    if (tick.time.nanos != s.time) {
      s.time = tick.time.nanos;
      s.ticks += 1;
      rang = true;
    }
  } else {
    const auto since = static_cast<std::int64_t>(tick.time.nanos - s.time);
    const bool quiet_driver = since > detail::quiet(*s.period);
    const bool slower = static_cast<__int128>(*s.period) * 11 < static_cast<__int128>(period) * 10;
    if (!quiet_driver && !slower) return false;
    take_over();
  }
  p.publish(s);
  std::shared_ptr<Listener> listener = rang ? s.listener.lock() : nullptr;
  guard.reset();
  if (listener) (*listener)();
  return true;
}

std::optional<Paced> FrameRing::paced(ovanti_time::HostTime now) const {
  const auto s = pool_->snapshot();
  if (!s || !s->period) return std::nullopt;
  if (static_cast<std::int64_t>(now.nanos - s->time) > detail::quiet(*s->period)) return std::nullopt;
  return Paced{s->ticks, ovanti_time::HostTime{s->time}, std::chrono::nanoseconds(*s->period)};
}

void FrameRing::set_upstream(std::chrono::nanoseconds d) const {
  pool_->upstream.store(d.count(), std::memory_order_relaxed);
}
std::chrono::nanoseconds FrameRing::upstream() const {
  return std::chrono::nanoseconds(pool_->upstream.load(std::memory_order_relaxed));
}

}  // namespace zelmor_video_in::ring
