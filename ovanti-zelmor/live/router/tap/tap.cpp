/*
 * Carries live events from the feeding threads to the plane through two queues: send drops what it
 * cannot queue at once, control waits for its lock and keeps what it is given. Both wake the
 * reader after queueing, and close turns later events away. SeenTable works apart from the queues,
 * pairing a map with a list in order of last sight, and builds its report when asked. The time
 * helpers convert between host time and microseconds since one shared epoch.
 */
#include "ovanti-zelmor/live/router/tap/tap.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::router {

namespace {

// The hub's one zero of microseconds: the beat's snapshots count from it
// too, and a zero of our own, taken a little earlier or later, put every
// frame that much off the beat.
std::uint64_t epoch_ns() { return ovanti_time::epoch().nanos; }

constexpr auto kWindow = std::chrono::milliseconds(20);

}  // namespace

void fix_epoch() {
  (void)epoch_ns();
}

std::uint64_t us_of(TapClock::time_point at) {
  const std::uint64_t epoch = epoch_ns();
  const std::uint64_t host = ovanti_time::HostTime::from_instant(at).nanos;
  // The comparison guards an unsigned subtraction that would wrap to a huge count for a time
  // before the epoch. The division drops the remainder: 1999 ns after the epoch gives 1.
  return host < epoch ? 0 : (host - epoch) / 1000;
}

std::uint64_t us_at(std::uint64_t host_ns) {
  const std::uint64_t epoch = epoch_ns();
  return host_ns < epoch ? 0 : (host_ns - epoch) / 1000;
}

TapClock::time_point instant_at_us(std::uint64_t us) {
  return ovanti_time::HostTime{epoch_ns() + us * 1000}.instant();
}

std::uint64_t now_us() {
  // The epoch is read before the clock, so a call that fixes it does not then measure a time from
  // before it.
  const std::uint64_t epoch = epoch_ns();
  const std::uint64_t host = ovanti_time::HostTime::now().nanos;
  return host < epoch ? 0 : (host - epoch) / 1000;
}

Tap::Tap(std::function<void()> wake) : wake_(std::move(wake)) {}

void Tap::note_activity(std::uint32_t key, std::uint64_t at_us) {
  const std::lock_guard lock(activity_mutex_);
  activity_[key % kActivityMeters].note(at_us);
}

zelmor_api::frames::Activity Tap::activity(std::uint32_t key) const {
  const std::lock_guard lock(activity_mutex_);
  return activity_[key % kActivityMeters];
}

void Tap::send(Event event) {
  if (closed_.load(std::memory_order_acquire)) return;
  {
    // A contended lock is treated like a full queue. The size is tested second, so events_ is read
    // only with the lock held.
    std::unique_lock lock(events_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || events_.size() >= kEvents) {
      add_drop();
      return;
    }
    events_.push_back(std::move(event));
  }
  // Called once the lock is released, so a reader that wakes at once does not find it held by this
  // sender.
  if (wake_) wake_();
}

void Tap::control(Event event) {
  if (closed_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(control_mutex_);
    control_.push_back(std::move(event));
  }
  if (wake_) wake_();
}

std::optional<Event> Tap::take_control() {
  std::lock_guard lock(control_mutex_);
  if (control_.empty()) return std::nullopt;
  Event e = std::move(control_.front());
  control_.pop_front();
  return e;
}

std::optional<Event> Tap::take_event() {
  std::lock_guard lock(events_mutex_);
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void Tap::close() {
  closed_.store(true, std::memory_order_release);
  // Both deques are declared ahead of the control lock and so destroyed after it: the events'
  // destructors run with neither lock held.
  std::deque<Event> events, control;
  {
    std::lock_guard lock(events_mutex_);
    events.swap(events_);
  }
  std::lock_guard lock(control_mutex_);
  control.swap(control_);
}

void Tap::attach_rings(zelmor_api::ring::Producers producers) {
  if (!rings_->set(std::move(producers))) logger::warn("zelmor::router", "console: the live rings were already attached");
}

void Tap::remove_observer() {
  std::uint64_t now = observers_.load(std::memory_order_relaxed);
  // A failed exchange reloads `now`, so the zero test is made again on the fresh count; a plain
  // decrement at 0 would wrap.
  while (now > 0 && !observers_.compare_exchange_weak(now, now - 1, std::memory_order_relaxed)) {
  }
}

SeenTable::SeenTable(std::size_t capacity, std::function<void(std::string_view)> warn)
    : capacity_(std::max<std::size_t>(capacity, 1)), warn_(std::move(warn)) {
  if (!warn_) {
    warn_ = [](std::string_view line) { logger::warn("zelmor::router", "{}", line); };
  }
}

void SeenTable::note(std::string_view address, std::uint64_t at_us, float value, int kind) {
  const std::uint8_t bit = kind == 2 ? 2 : 1;
  auto found = seen_.find(address);
  if (found != seen_.end()) {
    Record& r = found->second;
    r.last_us = at_us;
    ++r.count;
    ++r.window;
    r.value = value;
    // A range that began with NaN restarts at the next value. A NaN arriving later leaves it
    // alone, as min and max keep their first argument when the comparison fails.
    r.min = std::isnan(r.min) ? value : std::min(r.min, value);
    r.max = std::isnan(r.max) ? value : std::max(r.max, value);
    r.kinds |= bit;
    r.changed = true;
    // Moves the list node to the back without a copy; the iterator in the record stays valid.
    order_.splice(order_.end(), order_, r.order);
    return;
  }
  if (seen_.size() >= capacity_) {
    if (!warned_) {
      warned_ = true;
      warn_(
          fmt::format("router: {} distinct OSC addresses seen — some sender is minting addresses; the "
                      "console's list keeps the {} seen last",
                      seen_.size() + 1, capacity_));
    }
    // The least recently seen address makes room.
    seen_.erase(order_.front());
    // The string is moved out only after the map entry was erased by it.
    evicted_.push_back(std::move(order_.front()));
    order_.pop_front();
    ++evictions_;
  }
  order_.emplace_back(address);
  Record r;
  r.last_us = at_us;
  r.count = 1;
  r.window = 1;
  r.value = r.min = r.max = value;
  r.kinds = bit;
  r.changed = true;
  r.order = std::prev(order_.end());
  seen_.emplace(std::string(address), r);
}

event::SeenAddrs SeenTable::changes(TapClock::time_point now) {
  const double elapsed = std::max(0.001, std::chrono::duration<double>(now - last_look_).count());
  last_look_ = now;
  event::SeenAddrs out;
  for (auto& [address, r] : seen_) {
    const float fresh = static_cast<float>(r.window / elapsed);
    // A rate of 0 takes the fresh figure whole, otherwise old and new count half each: 10 per
    // second followed by silence reads 5, then 2.5, then 1.25.
    r.rate = r.rate == 0 ? fresh : 0.5f * r.rate + 0.5f * fresh;
    r.window = 0;
    const float shown = std::round(r.rate * 10.0f) / 10.0f;
    // The rounded rate is compared, so an idle address goes quiet once its rate is below 0.05 and
    // shows as 0.0.
    if (!r.changed && r.shown_once && shown == r.shown) continue;
    r.changed = false;
    r.shown = shown;
    r.shown_once = true;
    zelmor_api::frames::SeenAddr row;
    row.addr = address;
    row.last_ts = r.last_us;
    row.count = r.count;
    row.rate = shown;
    row.v = r.value;
    row.min = r.min;
    row.max = r.max;
    row.dir = zelmor_api::frames::direction((r.kinds & 1) != 0, (r.kinds & 2) != 0);
    out.changed.push_back(std::move(row));
  }
  std::sort(out.changed.begin(), out.changed.end(),
            [](const auto& a, const auto& b) { return a.addr < b.addr; });
  // Leaves the member empty, so an eviction is reported once. An address let go of and heard again
  // between two looks is in both lists.
  out.evicted = std::exchange(evicted_, {});
  return out;
}

std::string local_id(std::string_view channel) {
  if (channel.empty()) return std::string(zelmor_api::state::LOCAL_HUB);
  return zelmor_api::state::full_id(channel);
}

float live_value(const std::vector<ovanti_osc::types::Value>& args) {
  using ovanti_osc::types::Kind;
  if (args.empty()) return 0;
  const auto& v = args[0];
  switch (v.kind()) {
    case Kind::Int32:
      return static_cast<float>(std::get<std::int32_t>(v));
    case Kind::Int64:
      return static_cast<float>(std::get<std::int64_t>(v));
    case Kind::Float32:
      return std::get<float>(v);
    case Kind::Double:
      return static_cast<float>(std::get<double>(v));
    case Kind::Bool:
      return std::get<bool>(v) ? 1.0f : 0.0f;
    default:
      return 0;
  }
}

bool by_left(TapClock::time_point left, TapClock::time_point due, TapClock::time_point now) {
  // Strict at the edge and inclusive at the end: at exactly 20 ms this can still hold while
  // left_gone does not, so the two are never true together.
  return due < left && now <= left + kWindow;
}

bool left_gone(TapClock::time_point left, TapClock::time_point now) {
  return now > left + kWindow;
}

}  // namespace zelmor::router
