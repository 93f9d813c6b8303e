/*
 * Measures how long a click takes from an output back to an input. `measure` starts a detached
 * thread that opens the input, then `clicks` arms a `Detector` and requests each click through the
 * atomics in `OutputShared`. The input's callback runs `Detector::listen`, which stamps the first
 * loud frame; that time minus the output's played time is one reading. The thread reports progress
 * through `Steps`, while the caller waits with one time limit for opening and another for
 * clicking. A process-wide `Gate` keeps pings from overlapping.
 */
#include "ovanti-zelmor/audio/monitor/ping.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/audio/capture/capture.hpp"

namespace zelmor::monitor {

using zelmor_api::monitor::LatencyPing;

namespace {

constexpr std::uint32_t kClicks = 3;

// Never 0, because 0 in `armed_at` and `click_at` means that nothing is armed or requested.
std::uint64_t host_now() {
  const std::uint64_t t = ovanti_time::HostTime::now().nanos;
  return t == 0 ? 1 : t;
}

// Atomic maximum: a failed exchange reloads `seen`, so the loop ends once the value is stored or
// the cell already holds one at least as large.
void raise(std::atomic<float>& cell, float value) {
  float seen = cell.load(std::memory_order_relaxed);
  while (value > seen && !cell.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// One ping at a time, until the thread of the one before has let its output
// and input go: the last holder of the pass lets the next ping in.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool busy = false;
};

Gate& gate() {
  static Gate g;
  return g;
}

// Held through a `shared_ptr` by both `measure` and its thread. A caller that gives up therefore
// doesn't free the gate while its thread is still opening or closing the input; the next ping
// blocks in this constructor until then.
struct Pass {
  Pass() {
    std::unique_lock lock(gate().mutex);
    gate().cv.wait(lock, [] { return !gate().busy; });
    gate().busy = true;
  }
  ~Pass() {
    {
      std::lock_guard lock(gate().mutex);
      gate().busy = false;
    }
    gate().cv.notify_all();
  }
};

// Sent between opening and clicking, so that the caller can time the two stages separately.
struct InputOpened {};
struct Failed {
  std::string text;
};
using Step = std::variant<Failed, InputOpened, LatencyPing>;

// The steps the ping thread tells its caller, and whether it ended.
struct Steps {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Step> queue;
  bool ended = false;
  // Atomic because the click loop polls it without the mutex; `caller_gone` is read and written
  // under it.
  std::atomic<bool> stop{false};
  bool caller_gone = false;

  // False when the caller no longer listens.
  bool send(Step step) {
    {
      std::lock_guard lock(mutex);
      if (caller_gone) return false;
      queue.push_back(std::move(step));
    }
    cv.notify_all();
    return true;
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    cv.notify_all();
  }
  // The next step; or that the thread ended without one, or that `until` passed.
  enum class Got { step, ended, late };
  // A queued step wins over `ended`, so a result sent just before the thread finishes is still
  // delivered. `out` is written only for `Got::step`.
  Got next(std::chrono::steady_clock::time_point until, Step& out) {
    std::unique_lock lock(mutex);
    cv.wait_until(lock, until, [&] { return !queue.empty() || ended; });
    if (!queue.empty()) {
      out = std::move(queue.front());
      queue.pop_front();
      return Got::step;
    }
    return ended ? Got::ended : Got::late;
  }
  void leave() {
    std::lock_guard lock(mutex);
    caller_gone = true;
  }
};

void sleep_for(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

// Runs on the ping thread. `stop` is checked only before each click, so a stopped ping still
// finishes the click it is on. Clicks that aren't heard add no reading, so `heard_ms` can be
// shorter than `clicks`.
LatencyPing clicks(const std::string& output, const std::string& input, worker::OutputShared& shared,
                   Detector& detector, Steps& steps, const PingTimes& times) {
  sleep_for(times.noise);
  // The loudest sample since listening began, taken before any click is requested, so it reflects
  // the background alone.
  const float noise = detector.peak.exchange(0.0f);
  const float threshold = threshold_of(noise);
  std::vector<float> heard;
  for (std::uint32_t i = 0; i < kClicks && !steps.stop.load(); ++i) {
    const std::uint64_t t = host_now();
    // The old result and the threshold are set before `armed_at`, since the callback acts on them
    // as soon as it sees a nonzero arming time. The click is requested last, so the detector is
    // already listening when it plays.
    detector.heard.store(0);
    detector.threshold.store(threshold);
    detector.armed_at.store(t);
    shared.click_played_at.store(0);
    shared.click_at.store(t);
    const auto give_up = std::chrono::steady_clock::now() + times.wait;
    while (std::chrono::steady_clock::now() < give_up) {
      const std::uint64_t played = shared.click_played_at.load();
      const std::uint64_t at = detector.heard.load();
      if (played != 0 && at != 0) {
        // Nanoseconds to milliseconds: played at 1,000,000,000 and heard at 1,012,500,000 gives
        // 12.5. The times are unsigned, so a sound stamped before the click counts as 0 instead of
        // wrapping round.
        heard.push_back(static_cast<float>(static_cast<double>(at > played ? at - played : 0) / 1e6));
        break;
      }
      sleep_for(std::chrono::milliseconds(2));
    }
    detector.armed_at.store(0);
    shared.click_at.store(0);
    sleep_for(times.between);
  }
  LatencyPing ping;
  ping.output = output;
  ping.input = input;
  ping.clicks = kClicks;
  // `heard_ms` takes its copy before `heard` is moved away, and keeps the order of the clicks
  // because `middle` sorts its own vector.
  ping.heard_ms = heard;
  ping.round_trip_ms = middle(std::move(heard));
  if (const std::uint64_t reported = shared.output_latency.load(); reported != 0)
    ping.reported_ms = static_cast<float>(static_cast<double>(reported) / 1e6);
  return ping;
}

}  // namespace

// Runs for each block of input. The peak is updated even while disarmed, which is how the noise
// gets measured; detection also needs a nonzero block time, an armed detector and no earlier hit.
void Detector::listen(std::span<const float> samples, std::uint16_t channels, std::uint64_t time,
                      double frame_ns) {
  float loudest = 0;
  for (float s : samples) {
    if (!std::isnan(s)) loudest = std::max(loudest, std::abs(s));
  }
  raise(peak, loudest);
  const std::uint64_t armed = armed_at.load(std::memory_order_acquire);
  if (time == 0 || armed == 0 || heard.load(std::memory_order_relaxed) != 0) return;
  const std::size_t ch = std::max<std::uint16_t>(channels, 1);
  const float over = threshold.load(std::memory_order_relaxed);
  for (std::size_t f = 0; f * ch < samples.size(); ++f) {
    // Each frame gets its own time: at 48000 Hz, frame 48 lies 1 ms after the block's start.
    // Frames from before the arming are skipped, even within a block that spans it.
    const auto at = time + static_cast<std::uint64_t>(static_cast<double>(f) * frame_ns);
    if (at < armed) continue;
    for (std::size_t c = 0; c < ch && f * ch + c < samples.size(); ++c) {
      if (std::abs(samples[f * ch + c]) > over) {
        // The first hit disarms the detector, so later echoes can't replace its time.
        heard.store(at, std::memory_order_release);
        armed_at.store(0, std::memory_order_release);
        return;
      }
    }
  }
}

// Three times the noise, within limits: 0.05 gives 0.15, near silence still needs 0.02, and noise
// of 0.3 is capped at 0.5 rather than 0.9.
float threshold_of(float noise) {
  return std::clamp(3.0f * noise, 0.02f, 0.5f);
}

// The upper middle for an even count: 10 and 14 give 14. One stray reading among three doesn't
// shift the result far.
std::optional<float> middle(std::vector<float> heard) {
  if (heard.empty()) return std::nullopt;
  std::ranges::sort(heard);
  return heard[heard.size() / 2];
}

StartInput system_input(std::shared_ptr<ovanti_platform::audio::System> system) {
  return [system](const std::string& device, std::uint32_t rate, std::uint16_t channels,
                  audio_dev::Sink sink) -> ovanti_base::Result<std::shared_ptr<void>> {
    // A device without inputs is heard through what it plays (its monitor).
    auto source = audio_dev::resolve(audio_dev::list_devices(*system), device);
    if (!source) return ovanti_base::fail(source.error().message);
    auto started = capture::start(system, *source, rate, channels, sink);
    if (!started) return ovanti_base::fail(started.error().message);
    // Erased to `void` so callers needn't know the type; dropping the last pointer still destroys
    // the `Capture`.
    return std::shared_ptr<void>(std::make_shared<capture::Capture>(std::move(*started)));
  };
}

ovanti_base::Result<LatencyPing> measure(const std::string& output,
                                         std::shared_ptr<worker::OutputShared> shared,
                                         const StartInput& start, const std::string& input,
                                         std::uint32_t rate, std::uint16_t channels, PingTimes times) {
  auto pass = std::make_shared<Pass>();
  auto steps = std::make_shared<Steps>();
  try {
    // Everything is captured by value because the thread may outlive this call once the caller
    // gives up.
    std::thread([pass, steps, shared, start, output, input, rate, channels, times] {
      ovanti_base::threads::set_name("zelmor ping");
      auto detector = std::make_shared<Detector>();
      const std::uint16_t ch = std::max<std::uint16_t>(channels, 1);
      const double frame_ns = 1e9 / std::max<std::uint32_t>(rate, 1);
      auto opened =
          start(input, rate, ch, [detector, ch, frame_ns](std::span<const float> s, std::uint64_t t) {
            detector->listen(s, ch, t, frame_ns);
          });
      if (!opened) {
        steps->send(Failed{fmt::format("cannot open {}: {}", input, opened.error().to_string())});
      } else if (!steps->stop.load() && steps->send(InputOpened{})) {
        steps->send(clicks(output, input, *shared, *detector, *steps, times));
      }
      // The input closes before the next ping may start.
      if (opened) opened->reset();
      shared->click_at.store(0);
      steps->end();
    }).detach();
  } catch (const std::system_error& e) {
    return ovanti_base::fail(fmt::format("cannot start a ping: {}", e.code().message()));
  }
  auto finish = [&](Step step) -> ovanti_base::Result<LatencyPing> {
    if (auto* failed = std::get_if<Failed>(&step)) return ovanti_base::fail(failed->text);
    if (auto* ping = std::get_if<LatencyPing>(&step)) return std::move(*ping);
    return ovanti_base::fail("the ping stopped");
  };
  auto give_up = [&](std::string text) -> ovanti_base::Result<LatencyPing> {
    // `stop` ends the clicking early and `leave` makes later sends fail; the thread isn't joined,
    // so the caller returns at once.
    steps->stop.store(true);
    steps->leave();
    return ovanti_base::fail(std::move(text));
  };
  Step step;
  switch (steps->next(std::chrono::steady_clock::now() + times.open, step)) {
    case Steps::Got::late:
      return give_up(fmt::format("{} did not open within {} s: is it busy or asleep?", input,
                                 std::chrono::duration_cast<std::chrono::seconds>(times.open).count()));
    case Steps::Got::ended:
      return give_up("the ping stopped");
    case Steps::Got::step:
      if (!std::holds_alternative<InputOpened>(step)) return finish(std::move(step));
  }
  // This limit covers the noise measurement and all the clicks, so it must exceed `noise` plus
  // three times `wait` and `between` for a ping that hears nothing to return its empty result
  // instead of timing out.
  switch (steps->next(std::chrono::steady_clock::now() + times.clicks, step)) {
    case Steps::Got::late:
      return give_up(fmt::format("the clicks on {} took too long", output));
    case Steps::Got::ended:
      return give_up("the ping stopped");
    case Steps::Got::step:
      if (std::holds_alternative<InputOpened>(step)) return give_up("the ping stopped");
      return finish(std::move(step));
  }
  return give_up("the ping stopped");
}

}  // namespace zelmor::monitor
