// The render thread that owns the engine and runs it in turns, and the video
// outputs, each with a send thread of its own that reads its mix's newest
// picture at the output's size and rate and hands it to its sink.
//
// `driver` (`driver.hpp`, `driver.cpp`, `outputs.cpp`): `Driver::start` runs
// the render thread "zelmor video" (setups taken with a try-lock, a later one
// replacing one not yet taken; turns paced to 60 a second while busy and about
// 10 idle, no catch-up burst; statuses refreshed at most every 100 ms when
// asked, at once after a setup or an engine change; "the render thread
// stopped: {}" on a panic); outputs (`add_output`, `tune_output`,
// `point_output`, `remove_outputs`, `outputs`) each with a send thread "zelmor
// video out <name>" that follows its `Point`, listens only while its `Sink`
// has receivers, caps its rate (1..240 a second; pictures in between skipped,
// the newest sent at the due time), reads the picture back at
// `Exact`/`Fit`/`Native` size and calls the sink; a panicking sink stops its
// output with its words, and removing outputs whose sinks hang lets them go
// after one second in all. Nothing in the hub but the video-mix service
// (`ovanti-zelmor/video/mixes`) makes an engine or a driver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "ovanti-rt/sync.hpp"
#include "video/engine.hpp"

namespace zelmor_video::driver {

using engine::Clock;
using engine::ClockFn;
using engine::Engine;
using engine::HostTime;
using engine::OutputStatus;
using zelmor_video_in::ring::FrameRing;

// A panic's words: its message, or "a panic" when it carries none.
std::string panic_words(std::exception_ptr panic);

struct Native {
  bool operator==(const Native&) const = default;
};
using Size = std::variant<Native, engine::Exact, engine::Fit>;

struct Tune {
  // The most pictures a second.
  std::optional<float> max_fps;
  Size size = Native{};
};
// Whether a new tune changes anything: another rule or box, or another rate.
bool differs(const Tune& a, const Tune& b);
// The size an output sends a picture of width × height at.
std::pair<std::uint32_t, std::uint32_t> size_for(const Size& size, std::uint32_t width, std::uint32_t height);
// The send period of a rate cap: none without a positive, finite rate; the
// rate is held within 1..240 a second.
std::optional<std::chrono::nanoseconds> period_of(std::optional<float> max_fps);

// A receiver of one output's pictures. Owned by its send thread.
class Sink {
 public:
  virtual ~Sink() = default;
  // width × height pixels of 4 bytes, rows packed, in `pixel_format`'s order.
  virtual std::expected<void, std::string> send(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                std::uint32_t height, HostTime time) = 0;
  // How many receivers are connected; none when the sink cannot tell.
  virtual std::optional<std::uint32_t> receivers() = 0;
  virtual void tuned(const Tune& tune) = 0;
  // A sink that takes the picture on the GPU answers; none: read it back.
  virtual std::optional<std::expected<void, std::string>> send_gpu(const frame::GpuFrame&, std::uint32_t,
                                                                   std::uint32_t, HostTime) {
    return std::nullopt;
  }
  // True: RGBA byte order; false: BGRA.
  virtual bool pixel_format() { return true; }
};

// What the hub changes of an output and its send thread follows.
struct Point {
  ovanti_rt::sync::Mutex<Tune> tune;
  ovanti_rt::sync::Mutex<FrameRing> ring;
  // Raised after each change of either.
  std::atomic<std::uint64_t> revision{0};
  explicit Point(FrameRing r) : tune(Tune{}), ring(std::move(r)) {}
};

struct SinkStatus {
  std::string name;
  std::optional<std::string> error;
  std::optional<std::uint32_t> receivers;
  std::uint64_t sent = 0;
  bool stopped = false;
  bool operator==(const SinkStatus&) const = default;
};

struct Shared {
  ClockFn clock;
  std::atomic<bool> started{false};
  std::mutex pending_lock;
  std::optional<engine::Setup> pending;
  // Settings carried on their own since the setup applied last (a setup
  // placed after them holds them already, and drops them).
  std::vector<engine::ValueEdit> values;
  std::mutex statuses_lock;
  std::vector<OutputStatus> statuses;
  std::atomic<std::uint64_t> status_revision{0};
  std::atomic<std::uint64_t> refreshes{0};
  // When the statuses were last refreshed, steady-clock nanoseconds.
  std::atomic<std::int64_t> refreshed_at{0};
  std::mutex stopped_lock;
  std::string stopped;
  std::atomic<std::uint64_t> turns{0};
  std::mutex listener_lock;
  std::function<void()> receivers_listener;
  float fps = 60.0F;
  std::atomic<bool> wake{false};
  std::atomic<bool> status_wanted{true};
  std::atomic<bool> stop{false};
  // The render thread parks here.
  std::mutex park_lock;
  std::condition_variable parked;

  // Wakes the render thread.
  void ring();
  // For a caller that asks once after a quiet spell: when the statuses were
  // last refreshed longer than `stale` ago, asks for a refresh and waits for
  // it, at most `patience` (the render thread never waits for the caller).
  void await_status(std::chrono::milliseconds stale, std::chrono::milliseconds patience);
  // Parks until rung or `until`.
  void park_until(std::chrono::steady_clock::time_point until);
};

// One listed output.
struct Output {
  std::string name;
  std::shared_ptr<Point> point;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<ovanti_rt::sync::Mutex<std::string>> error =
      std::make_shared<ovanti_rt::sync::Mutex<std::string>>(std::string());
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::int32_t>> receivers = std::make_shared<std::atomic<std::int32_t>>(-1);
  // Set by the send thread as its last act.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::thread> thread;

  Output() = default;
  Output(Output&&) = default;
  Output& operator=(Output&&) = default;
  // Stops the send thread and gives it up to one second.
  ~Output();
};

// Stops every output's send thread and gives them one second in all; a
// thread still in its sink then is let go with a warning.
void let_go_all(std::vector<Output>& outputs);

class Driver {
 public:
  // Starts the render thread "zelmor video" with the engine.
  static std::unique_ptr<Driver> start(Engine engine, ClockFn clock);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Places the next setup (one not taken yet is dropped) and rings.
  void set(engine::Setup setup);
  // Places one look's setting: into the setup not taken yet when there is
  // one, else beside the one applied; and rings.
  void set_value(const engine::ValueEdit& edit);
  // The status revision and the mixes' statuses; asks for a fresh refresh.
  std::pair<std::uint64_t, std::vector<OutputStatus>> status();
  std::optional<std::string> stopped() const;
  void on_receivers(std::function<void()> listener);
  const std::shared_ptr<Shared>& shared() const { return shared_; }

  void add_output(std::string name, FrameRing ring, std::unique_ptr<Sink> sink);
  bool tune_output(std::string_view name, const Tune& tune);
  bool point_output(std::string_view name, const FrameRing& ring);
  void remove_outputs(std::span<const std::string> names);
  std::vector<SinkStatus> outputs() const;

 private:
  Driver() = default;
  std::shared_ptr<Shared> shared_;
  std::optional<std::thread> thread_;
  mutable std::mutex outputs_lock_;
  std::vector<Output> outputs_;
};

}  // namespace zelmor_video::driver
