/*
 * Starts and ends a capture from one of three sources: a tap on the default output, a tap on a
 * named output, or an input device. `start` picks the source and returns a `Capture` that owns it.
 * Taps are objects released directly, while an input stream is opened, held and released on a
 * thread of its own. That thread and the `Capture` share an `Input`, whose mutex guards the stop
 * request and the first failure. `start` waits for the thread to report the open, but no longer
 * than the limit.
 */
#include "ovanti-zelmor/audio/capture/capture.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/audio/apps/default_out.hpp"
#include "ovanti-zelmor/audio/apps/output_tap.hpp"

namespace zelmor::capture {

namespace {

using ovanti_base::text::q;

struct Target {
  std::string id;
  std::uint32_t rate = 0;
  std::string name;
};

// The input device of that exact name.
Result<Target> input_device(pa::System& system, const std::string& name) {
  // The first match wins when names repeat; a device without inputs is passed over even if its
  // name fits.
  for (const auto& d : system.devices()) {
    if (d.name == name && d.inputs > 0) return Target{d.id, d.rate, d.name};
  }
  return std::unexpected(Error{ErrorKind::NotFound, fmt::format("input device {} not found", q(name))});
}

}  // namespace

// Held by both the `Capture` and the thread, so it stays valid for whichever ends last, also after
// a detach.
struct Capture::Input {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::optional<std::string> failed;
  std::thread thread;
};

Capture::Capture() = default;
Capture::Capture(Capture&&) noexcept = default;

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    // Ends the capture held so far. Replacing `input_` without this would leave its thread
    // waiting, with nobody left to set `stop`.
    stop();
    is_tap_ = other.is_tap_;
    name_ = std::move(other.name_);
    device_rate_ = other.device_rate_;
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    default_ = std::move(other.default_);
  }
  return *this;
}

Capture::~Capture() {
  stop();
}

void Capture::stop() {
  output_.reset();
  default_.reset();
  if (!input_) return;
  {
    // Set under the mutex, so the thread can't miss the wake-up between testing `stop` and going
    // to sleep.
    std::lock_guard lock(input_->mutex);
    input_->stop = true;
  }
  input_->cv.notify_all();
  if (input_->thread.joinable()) input_->thread.join();
  input_.reset();
}

std::string Capture::device() const {
  // The default tap is asked at each call, since the name kept at the start may no longer be the
  // current one.
  if (default_) return default_->now().name;
  return name_;
}

std::uint32_t Capture::device_rate() const {
  if (default_) return default_->now().rate;
  if (output_) return output_->rate();
  return device_rate_;
}

std::optional<std::string> Capture::failed() const {
  if (!input_) return std::nullopt;
  // The stream's error callback writes this text from outside the caller's thread.
  std::lock_guard lock(input_->mutex);
  return input_->failed;
}

Result<Capture> start(std::shared_ptr<pa::System> system, const Source& source, std::uint32_t rate,
                      std::uint16_t channels, Sink sink, std::chrono::milliseconds limit) {
  // Zero is raised to 1, so the code below never works with a rate or channel count of zero.
  rate = std::max(rate, 1u);
  channels = std::max<std::uint16_t>(channels, 1);
  if (source.kind == Source::Kind::Output) {
    if (system->permission(pa::Direction::Input) == pa::Permission::Denied) {
      return std::unexpected(
          Error{ErrorKind::PermissionDenied,
                "tapping an output needs System Audio Recording permission, which is denied: " +
                    std::string(apps::kPermissionHint)});
    }
    Capture capture;
    capture.is_tap_ = true;
    if (source.name.empty()) {
      auto tap = apps::default_out::DefaultTap::start(std::move(system), rate, channels, std::move(sink));
      if (!tap) return std::unexpected(tap.error());
      capture.name_ = (*tap)->now().name;
      capture.default_ = std::move(*tap);
    } else {
      auto tap = apps::OutputTap::start(std::move(system), source.name, rate, channels, std::move(sink));
      if (!tap) return std::unexpected(tap.error());
      capture.name_ = (*tap)->name();
      capture.output_ = std::move(*tap);
    }
    return capture;
  }

  auto found = input_device(*system, source.name);
  if (!found) return std::unexpected(found.error());
  auto running = std::make_shared<Capture::Input>();
  auto ready = std::make_shared<std::promise<Result<std::uint32_t>>>();
  auto reported = ready->get_future();
  try {
    running->thread = std::thread(
        [system, running, ready, rate, channels, sink = std::move(sink), device = *found]() mutable {
          ovanti_base::threads::set_name("audio capture");
          // The stream runs at the device's rate and the feed converts: a 44100 Hz device asked
          // for 48000 is opened at 44100. A device that gives no rate is opened at the wanted one.
          const std::uint32_t device_rate = device.rate != 0 ? device.rate : rate;
          audio_dev::CaptureFeed feed(std::move(sink), channels, device_rate, rate);
          pa::StreamConfig config{
              .device = device.id, .monitor = false, .channels = channels, .rate = device_rate};
          // The callback refers to `feed` on this thread's stack, so the stream must be gone
          // before `feed` is.
          auto stream = system->open_input(
              config, [&feed](std::span<const float> s, pa::BlockTime t) { feed.push(s, t.first_frame); },
              [running](const std::string& message) {
                std::lock_guard lock(running->mutex);
                // Only the first failure is kept; later ones don't overwrite it.
                if (!running->failed) running->failed = message;
              });
          if (!stream) {
            ready->set_value(std::unexpected(audio_dev::from_system(stream.error())));
            return;
          }
          ready->set_value((*stream)->rate());
          std::unique_lock lock(running->mutex);
          running->cv.wait(lock, [&] { return running->stop; });
          // The error callback takes this same mutex; releasing the stream while holding it could
          // block for good if the release waits for a running callback.
          lock.unlock();
          stream->reset();
        });
  } catch (const std::system_error& e) {
    return std::unexpected(
        Error{ErrorKind::Device, fmt::format("cannot start the capture thread: {}", e.what())});
  }
  if (reported.wait_for(limit) != std::future_status::ready) {
    // The thread ends by itself once the open returns: a later release finds
    // `stop` set and lets the stream go.
    {
      std::lock_guard lock(running->mutex);
      running->stop = true;
    }
    // The thread owns copies of the shared pointers it uses, so it can outlast this call.
    running->thread.detach();
    return std::unexpected(
        Error{ErrorKind::Device, fmt::format("opening {} took longer than {} s", q(found->name),
                                             ovanti_base::text::number(limit.count() / 1000.0))});
  }
  Result<std::uint32_t> result = [&]() -> Result<std::uint32_t> {
    try {
      return reported.get();
    } catch (const std::future_error&) {
      return std::unexpected(Error{ErrorKind::Device, "the capture thread died before reporting"});
    }
  }();
  if (!result) {
    // After reporting a failed open the thread returns at once, so this join is short; destroying
    // a joinable `std::thread` would end the program.
    running->thread.join();
    return std::unexpected(result.error());
  }
  Capture capture;
  capture.name_ = found->name;
  capture.device_rate_ = *result;
  capture.input_ = std::move(running);
  return capture;
}

}  // namespace zelmor::capture
