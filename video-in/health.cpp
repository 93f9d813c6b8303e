#include "video-in/health.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor_video_in::health {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

std::uint64_t whole(double v) {
  const double r = std::round(v);  // half away from zero
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint64_t>(r);
}

}  // namespace

std::string rate_text(float fps) {
  const double v = fps;
  if (std::abs(v - std::round(v)) <= 0.01) return std::to_string(whole(v));
  return fmt::format("{:.2f}", v);
}

std::string debug(const State& state) {
  struct {
    std::string operator()(const Opening&) const { return "Opening"; }
    std::string operator()(const Waiting& w) const { return "Waiting(" + ovanti_base::text::quoted(w.text) + ")"; }
    std::string operator()(const Live&) const { return "Live"; }
    std::string operator()(const NeedsPermission& p) const {
      return "NeedsPermission(" + zelmor_api::video::permission(p.permission).name + ")";
    }
    std::string operator()(const Gone& g) const { return "Gone(" + ovanti_base::text::quoted(g.text) + ")"; }
    std::string operator()(const Failed& f) const { return "Failed(" + ovanti_base::text::quoted(f.text) + ")"; }
  } show;
  return std::visit(show, state);
}

std::string Health::line() const {
  struct {
    const Health& h;
    std::string operator()(const Opening&) const { return "opening"; }
    std::string operator()(const Waiting& w) const { return w.text; }
    std::string operator()(const Live&) const {
      if (h.stalled) {
        const auto secs = h.age ? std::chrono::duration_cast<std::chrono::seconds>(*h.age).count() : 0;
        return fmt::format("no new frame for {} s", secs);
      }
      return h.noted(fmt::format("live · {}×{} · {} fps", h.width, h.height, rate_text(h.fps)));
    }
    std::string operator()(const NeedsPermission& p) const { return zelmor_api::video::needed(p.permission); }
    std::string operator()(const Gone& g) const { return "gone: " + g.text; }
    std::string operator()(const Failed& f) const { return "failed: " + f.text; }
  } show{*this};
  return std::visit(show, state);
}

std::string Health::noted(std::string_view line) const {
  if (note) return fmt::format("{} · {}", line, *note);
  return std::string(line);
}

Edge::Edge(ring::FrameRing ring, const ovanti_time::Clock& clock)
    : ring_(std::move(ring)),
      clock_(clock),
      state_(ovanti_rt::sync::Mutex<State>::ready(Opening{})),
      rate_(ovanti_rt::sync::Mutex<Rate>::ready(Rate{})) {}

State Edge::state() const {
  return *state_.lock();
}

void Edge::set_state(State state) {
  auto guard = state_.lock();
  live_.store(std::holds_alternative<Live>(state), std::memory_order_relaxed);
  *guard = std::move(state);
}

std::optional<std::string> Edge::read_note() const {
  if (!note_published_.load(std::memory_order_acquire)) return std::nullopt;
  for (;;) {
    const NoteSlot& slot = notes_[note_current_.load(std::memory_order_acquire)];
    const std::uint64_t before = slot.seq.load(std::memory_order_acquire);
    if (before % 2 == 1) continue;
    const char* text = slot.text.load(std::memory_order_relaxed);
    const std::size_t size = slot.size.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.seq.load(std::memory_order_relaxed) != before) continue;
    return std::string(text, size);
  }
}

Health Edge::health() const {
  const std::uint64_t now = clock_.now().nanos;
  Health h;
  h.frames = frames_.load(std::memory_order_acquire);
  h.dropped = dropped_.load(std::memory_order_relaxed);
  const std::uint64_t size = size_.load(std::memory_order_relaxed);
  const std::uint64_t last = last_.load(std::memory_order_relaxed);
  const std::uint64_t arrived = arrived_.load(std::memory_order_relaxed);
  if (last != 0) h.last = last;
  if (arrived != 0) h.age = std::chrono::nanoseconds(now > arrived ? now - arrived : 0);
  {
    auto rate = rate_.lock();
    if (rate->since == 0) {
      *rate = Rate{now, h.frames, 0};
    } else if (now > rate->since && now - rate->since >= 9 * kSecond / 10) {
      const double secs = static_cast<double>(now - rate->since) / 1e9;
      rate->fps = static_cast<float>(static_cast<double>(h.frames - rate->frames_at) / secs);
      rate->since = now;
      rate->frames_at = h.frames;
    }
    const bool fresh = !h.age || std::chrono::duration_cast<std::chrono::seconds>(*h.age).count() < 2;
    h.fps = fresh ? rate->fps : 0;
  }
  h.state = state();
  h.note = read_note();
  h.stalled = std::holds_alternative<Live>(h.state) && h.age &&
              std::chrono::duration_cast<std::chrono::seconds>(*h.age).count() > 1;
  h.width = static_cast<std::uint32_t>(size >> 32);
  h.height = static_cast<std::uint32_t>(size);
  return h;
}

const ovanti_time::Clock& FrameWriter::real_clock() {
  static const ovanti_time::RealClock clock;
  return clock;
}

FrameWriter::FrameWriter(ring::FrameRing ring, const ovanti_time::Clock& clock)
    : edge_(std::make_shared<Edge>(std::move(ring), clock)) {}

std::uint64_t FrameWriter::push(std::uint64_t time, std::uint32_t width, std::uint32_t height, std::uint32_t color,
                                ring::Image image) {
  Edge& e = *edge_;
  const std::uint64_t last = e.last_.load(std::memory_order_relaxed);
  const std::uint64_t stamp = (last != 0 && last >= time) ? last + 1 : (time == 0 ? 1 : time);
  e.last_.store(stamp, std::memory_order_relaxed);
  const std::uint64_t sequence = e.frames_.fetch_add(1, std::memory_order_acq_rel);
  e.size_.store(std::uint64_t{width} << 32 | height, std::memory_order_relaxed);
  e.arrived_.store(e.clock_.now().nanos, std::memory_order_relaxed);
  if (!e.live_.load(std::memory_order_relaxed)) {
    if (auto guard = e.state_.try_lock()) {
      **guard = Live{};
      e.live_.store(true, std::memory_order_relaxed);
    }
  }
  if (!e.ring_.push(ring::VideoFrame{std::move(image), stamp, sequence, width, height, color}))
    e.dropped_.fetch_add(1, std::memory_order_relaxed);
  return stamp;
}

void FrameWriter::publish_note(std::string_view text) {
  Edge& e = *edge_;
  bool expected = false;
  while (!e.note_spin_.compare_exchange_weak(expected, true, std::memory_order_acquire)) expected = false;
  const std::uint32_t next = 1 - e.note_current_.load(std::memory_order_relaxed);
  Edge::NoteSlot& slot = e.notes_[next];
  const std::uint64_t seq = slot.seq.load(std::memory_order_relaxed);
  slot.seq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.text.store(text.data(), std::memory_order_relaxed);
  slot.size.store(text.size(), std::memory_order_relaxed);
  slot.seq.store(seq + 2, std::memory_order_release);
  e.note_current_.store(next, std::memory_order_release);
  e.note_published_.store(true, std::memory_order_release);
  e.note_spin_.store(false, std::memory_order_release);
}

}  // namespace zelmor_video_in::health
