/*
 * Works out, from the page's state and a microsecond clock, whether a frame is live and how long
 * the window may wait before the next one. The two results of is_live, live and calm, are
 * arguments of next_repaint, which falls back on beat_tick and the second of a running take when
 * nothing moves. prober_repaint is a separate timer with its own last tick. No state is kept here
 * between calls, so the same arguments give the same delay.
 */
#include "ovanti-zelmor/gui/application/app/pace.hpp"

#include <cmath>
#include <limits>

namespace zelmor::gui::app {

namespace {

using std::chrono::microseconds;
using namespace std::chrono_literals;

constexpr microseconds kFrame = 16ms;

bool metered(Tab tab) { return tab == Tab::mix || tab == Tab::align; }

// A time before `since` counts as no time after it.
std::uint64_t after(std::uint64_t now, std::uint64_t since) { return now >= since ? now - since : 0; }

}  // namespace

bool is_live(const Moving& m, std::uint64_t now, bool& calm) {
  // The branches share one result, so their order matters only for reading. Mix and Align look at
  // sound first, then signals, while Control and Messages look at signals alone. Align also stays
  // live for two seconds after its last sound, unless it is paused or shows only the strip.
  bool live = false;
  const bool signals = metered(m.tab) || m.tab == Tab::control || m.tab == Tab::messages;
  if (metered(m.tab) && m.sounding) {
    live = true;
  } else if (signals && m.signalling) {
    live = true;
  } else if (m.drag) {
    live = true;
  } else if (m.tab == Tab::align && !m.strip_only && !m.paused && m.last_sound &&
             after(now, *m.last_sound) < 2'000'000) {
    live = true;
  }
  calm = m.tab == Tab::messages && !m.drag;
  // A message keeps the Messages tab live for one second, at the slower calm rate that
  // next_repaint picks.
  if (calm && !live && m.last_message && after(now, *m.last_message) < 1'000'000) live = true;
  return live;
}

std::optional<microseconds> beat_tick(const view::View& view, std::uint64_t now) {
  const auto& link = view.link;
  const bool beat = link.mode != zelmor_api::state::LinkMode::waiting && link.bpm > 0 && link.playing;
  const auto& l = view.layers;
  const bool pending = l.inputs.pending || l.outputs.pending || l.routing.pending || l.vibe.pending ||
                       l.mappings.pending;
  if (!beat && !pending) return std::nullopt;
  const double len = link.bpm > 0 ? 60'000'000.0 / link.bpm : 500'000.0;
  // The origin is the time at which beat 0 fell, or would have fallen. At 120 bpm a beat lasts
  // 500,000; with ts 1,000,000 and beat 2 the origin is 0, so at 1,200,000 the next beat is the
  // third, at 1,500,000, and 300,000 is left.
  const double origin = static_cast<double>(link.ts) - link.beat * len;
  const double at = static_cast<double>(now);
  const double next = origin + (std::floor((at - origin) / len) + 1) * len;
  const double left = std::max(next - at, 0.0);
  // As a double the largest int64 rounds up to 2^63, which no longer fits. The test is therefore
  // >=, because casting such a value back would be undefined.
  constexpr double most = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  return microseconds(left >= most ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(left));
}

std::optional<microseconds> next_repaint(const Moving& m, bool live, bool calm, const view::View& view,
                                         std::uint64_t now) {
  if ((m.tab == Tab::mix || m.tab == Tab::control) && !m.drag) {
    if (live) return m.add_open ? kFrame : microseconds(49'333);
  } else if (live) {
    return calm ? 116ms : kFrame;
  } else if (m.tab == Tab::messages && m.last_message && after(now, *m.last_message) <= 59'999'999) {
    const std::uint64_t e = after(now, *m.last_message);
    // Wakes when the message's age reaches its next whole second, plus one frame: at an age of
    // 2,300,000 the delay is 700,000 + 16,000.
    return microseconds(1'000'000 - static_cast<std::int64_t>(e % 1'000'000)) + kFrame;
  }
  const auto b = beat_tick(view, now);
  if (view.recording.on) {
    std::int64_t ms = 1000;
    if (view.recording.started_us)
      ms = 1000 - static_cast<std::int64_t>((after(now, *view.recording.started_us) / 1000) % 1000);
    // The wait runs to the take's next whole second: 12,340 ms after the start, 660 ms are left. A
    // take without a start time waits a full second.
    const microseconds second = std::chrono::milliseconds(ms);
    return b ? std::min(*b, second) : second;
  }
  const bool sounding_elsewhere = !metered(m.tab) && m.sounding;
  if (!b) return sounding_elsewhere ? std::optional<microseconds>(250ms) : std::nullopt;
  if (sounding_elsewhere && *b > 250ms) return 266ms;
  return *b + kFrame;
}

std::optional<microseconds> prober_repaint(bool active, bool probing, bool live,
                                           std::optional<std::uint64_t> last_tick, std::uint64_t now) {
  if (!active || live) return std::nullopt;
  if (!last_tick) return kFrame;
  const std::uint64_t due = *last_tick + (probing ? 33'000 : 250'000);
  if (due <= now) return std::nullopt;
  // The early return above keeps this unsigned subtraction from wrapping.
  return microseconds(due - now) + kFrame;
}

}  // namespace zelmor::gui::app
