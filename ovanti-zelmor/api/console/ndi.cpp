/*
 * Holds one frame slot for the whole process behind a mutex: publishing overwrites it and wakes
 * all waiters, so a slow reader skips frames instead of queueing them. Readers pass back the
 * sequence number they last got to ask for a newer one.
 */
#include "ovanti-zelmor/api/console/ndi.hpp"

#include <condition_variable>
#include <mutex>

namespace zelmor::console::ndi {

namespace {

struct NdiFeed {
  std::mutex mutex;
  std::condition_variable fresh;
  std::uint64_t seq = 0;
  Frame frame;
  std::chrono::steady_clock::time_point at;
  std::uint64_t pages = 0;
  std::uint64_t sent = 0;
};

NdiFeed& feed() {
  static NdiFeed f;
  return f;
}

}  // namespace

std::optional<std::pair<std::uint64_t, Frame>> next(std::uint64_t last, std::chrono::milliseconds wait) {
  NdiFeed& f = feed();
  std::unique_lock lock(f.mutex);
  // Returns at once if a newer frame is already held: with `last` 4 and `seq` 7, frame 7 is given
  // and 5 and 6 are skipped.
  f.fresh.wait_for(lock, wait, [&] { return f.seq > last && f.frame; });
  if (f.seq <= last || !f.frame) return std::nullopt;
  return std::make_pair(f.seq, f.frame);
}

void publish(Frame frame) {
  NdiFeed& f = feed();
  {
    std::lock_guard lock(f.mutex);
    ++f.seq;
    f.frame = std::move(frame);
    f.at = std::chrono::steady_clock::now();
  }
  f.fresh.notify_all();
}

void page(std::int64_t delta) {
  NdiFeed& f = feed();
  std::lock_guard lock(f.mutex);
  if (delta < 0 && static_cast<std::uint64_t>(-delta) > f.pages) {
    f.pages = 0;
  } else {
    // A negative delta wraps as unsigned and the sum wraps back: 3 pages and -1 give 2, while -5
    // took the branch above.
    f.pages += static_cast<std::uint64_t>(delta);
  }
}

void sent() {
  NdiFeed& f = feed();
  std::lock_guard lock(f.mutex);
  ++f.sent;
}

nlohmann::json status() {
  NdiFeed& f = feed();
  std::lock_guard lock(f.mutex);
  // Stays JSON null while no frame is held.
  nlohmann::json age;
  if (f.frame) {
    age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - f.at)
              .count();
  }
  return nlohmann::json{
      {"state", f.frame ? "live" : "idle"},
      {"source", nullptr},
      {"error", f.frame ? nlohmann::json() : nlohmann::json("no NDI output runs in this hub")},
      {"width", 0},
      {"height", 0},
      {"fourcc", nullptr},
      {"fps_in", 0},
      {"fps_out", 0},
      {"pages", f.pages},
      {"age_ms", age}};
}

}  // namespace zelmor::console::ndi
