/*
 * Turns a device name into a running stream whose blocks reach the caller's sink at the caller's
 * rate. `start` looks the device up, then a new thread builds a `Feed`, opens the stream and
 * answers through a promise with the stream's rate or an error. From then on the thread sleeps on
 * `Running` until `Capture::stop` sets the flag there; it closes the stream and is joined.
 * `Running` belongs to both sides through a shared pointer, so a thread left behind at the time
 * limit still has its state.
 */
#include "ovanti-zelmor/audio_dev/capture.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"

namespace zelmor::audio_dev {

namespace {

std::string q(std::string_view v) {
  return ovanti_base::text::quoted(v);
}

}  // namespace

// A device that is not found keeps the system's message as it is, the other kinds get a prefix. A
// timeout has no kind of its own here and is reported as `Device`.
Error from_system(const pa::Failure& failure) {
  switch (failure.kind) {
    case pa::Failure::Kind::NotFound:
      return {ErrorKind::NotFound, failure.message};
    case pa::Failure::Kind::Denied:
      return {ErrorKind::PermissionDenied, "audio device error: " + failure.message};
    case pa::Failure::Kind::Unsupported:
      return {ErrorKind::Unsupported, "audio device error: " + failure.message};
    case pa::Failure::Kind::Device:
    case pa::Failure::Kind::TimedOut:
      break;
  }
  return {ErrorKind::Device, "audio device error: " + failure.message};
}

// ---- Feed ------------------------------------------------------------------

inline constexpr std::size_t kBlockFrames = 4096;

Feed::Feed(Sink sink, std::uint16_t channels, std::uint32_t device_rate, std::uint32_t rate)
    : sink_(std::move(sink)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      device_rate_(std::max(device_rate, 1u)) {
  // The converter exists only when the rates differ, and its presence is what `push` decides on.
  // Both rates count 0 as 1, here and in `device_rate_`, so the stamp arithmetic cannot divide by
  // zero.
  if (std::max(device_rate, 1u) != std::max(rate, 1u)) {
    converter_.emplace(channels_, kBlockFrames);
    converter_->reset(std::max(device_rate, 1u), std::max(rate, 1u));
    out_.assign(kBlockFrames * channels_, 0.0f);
  }
}

void Feed::push(std::span<const float> samples, std::uint64_t time) {
  if (!converter_) {
    sink_(samples, time);
    return;
  }
  // A trailing part of a frame is dropped here, while the path without a converter hands the span
  // on whole.
  const std::size_t frames = samples.size() / channels_;
  // The stream position that `time` belongs to: the count of input frames before this block.
  const std::uint64_t first = received_;
  std::size_t fill = 0;
  std::uint64_t stamp = 0;
  auto flush = [&] {
    if (fill > 0) sink_(std::span<const float>(out_.data(), fill * channels_), stamp);
    fill = 0;
  };
  std::size_t taken = 0;
  while (true) {
    // The converter may take less than it is offered, so the loop pulls until it is empty and then
    // offers the rest.
    taken += converter_->push(samples.subspan(taken * channels_, (frames - taken) * channels_));
    while (true) {
      if (fill == 0 && time != 0) {
        // The host time of the input position the next output frame stands for.
        const double position = static_cast<double>(produced_) * converter_->step();
        // `step()` is input frames per output frame. From 24000 to 48000 Hz it is 0.5, so after
        // 4096 output frames the position is 2048 and the stamp lies 2048 / 24000 s, about 85.3
        // ms, after the first. Output held back from the previous push has a position before
        // `first` and gets a stamp earlier than `time`.
        const double at =
            static_cast<double>(time) + (position - static_cast<double>(first)) * 1e9 / device_rate_;
        // 0 means "no host time", so a real time that would fall below 1 becomes 1.
        stamp = at < 1.0 ? 1 : static_cast<std::uint64_t>(at);
      }
      const std::size_t got = converter_->pull(std::span<float>(out_).subspan(fill * channels_));
      if (got == 0) break;
      fill += got;
      produced_ += got;
      if (fill == kBlockFrames) flush();
    }
    if (taken >= frames) break;
  }
  received_ += frames;
  // Hands out what is left, so the sink also gets blocks shorter than `kBlockFrames` and no pulled
  // frame waits for the next push.
  flush();
}

// ---- captures ---------------------------------------------------------------

struct Capture::Running {
  // Guards `stop` and `failed`, which the capture thread, the stream's error callback and the
  // owner share.
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::optional<std::string> failed;
  std::thread thread;
};

Capture::Capture(Capture&&) noexcept = default;

Capture& Capture::operator=(Capture&& other) noexcept {
  if (this != &other) {
    // The old thread holds its own reference to its `Running`, so merely overwriting `running_`
    // would leave that stream playing into its sink with nobody able to stop it.
    stop();
    is_tap_ = other.is_tap_;
    name_ = std::move(other.name_);
    device_rate_ = other.device_rate_;
    running_ = std::move(other.running_);
  }
  return *this;
}

Capture::~Capture() {
  stop();
}

void Capture::stop() {
  if (!running_) return;
  {
    std::lock_guard lock(running_->mutex);
    // Set under the lock, so the thread cannot miss the wake-up between testing the flag and going
    // to sleep. The join then lasts until the stream is closed.
    running_->stop = true;
  }
  running_->cv.notify_all();
  if (running_->thread.joinable()) running_->thread.join();
  running_.reset();
}

std::optional<std::string> Capture::failed() const {
  if (!running_) return std::nullopt;
  std::lock_guard lock(running_->mutex);
  return running_->failed;
}

namespace {

struct Target {
  std::string id;
  std::uint32_t rate = 0;
  std::string name;
};

// The device a source names: the first with that exact name on the wanted side.
Result<Target> target(pa::System& system, const Source& source) {
  const auto devices = system.devices();
  const bool output = source.kind == Source::Kind::Output;
  if (output && source.name.empty()) {
    const std::string id = system.defaults().output;
    // The default is matched by id, not by name, since two devices may share a name.
    if (auto d = pa::find(devices, id); d && !id.empty()) return Target{d->id, d->rate, d->name};
    return std::unexpected(Error{ErrorKind::NotFound, "there is no default output device"});
  }
  for (const auto& d : devices) {
    if (d.name == source.name && (output ? d.outputs : d.inputs) > 0) return Target{d.id, d.rate, d.name};
  }
  return std::unexpected(
      Error{ErrorKind::NotFound,
            fmt::format("{} device {} not found", output ? "output" : "input", q(source.name))});
}

}  // namespace

Result<Capture> start(pa::System& system, const Source& source, std::uint32_t rate, std::uint16_t channels,
                      Sink sink, std::chrono::milliseconds limit) {
  rate = std::max(rate, 1u);
  channels = std::max<std::uint16_t>(channels, 1);
  auto running = std::make_shared<Capture::Running>();
  // Shared with the thread, which may still set its answer after the caller gave up waiting.
  auto ready = std::make_shared<std::promise<Result<std::uint32_t>>>();
  auto reported = ready->get_future();
  const bool tap = source.kind == Source::Kind::Output;
  auto found = target(system, source);
  if (!found) return std::unexpected(found.error());
  try {
    // `system` is captured by reference and must outlive the thread, also one that is detached
    // below; the device entry is copied.
    running->thread = std::thread([&system, running, ready, tap, rate, channels, sink = std::move(sink),
                                   device = *found]() mutable {
      ovanti_base::threads::set_name("audio capture");
      // A device that reports no rate is opened at the rate the caller wants, which needs no
      // conversion.
      const std::uint32_t device_rate = device.rate != 0 ? device.rate : rate;
      Feed feed(std::move(sink), channels, device_rate, rate);
      pa::StreamConfig config{.device = device.id, .monitor = tap, .channels = channels, .rate = device_rate};
      auto stream = system.open_input(
          config, [&feed](std::span<const float> s, pa::BlockTime t) { feed.push(s, t.first_frame); },
          [running](const std::string& message) {
            std::lock_guard lock(running->mutex);
            if (!running->failed) running->failed = message;
          });
      if (!stream) {
        ready->set_value(std::unexpected(from_system(stream.error())));
        return;
      }
      ready->set_value((*stream)->rate());
      std::unique_lock lock(running->mutex);
      running->cv.wait(lock, [&] { return running->stop; });
      // Closing the stream with the mutex held could block against an error callback that waits
      // for the same mutex. The stream goes before `feed`, which its callback refers to.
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
    // A join could last as long as the open hangs, and destroying a thread that is still joinable
    // would end the process.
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
    // The thread returns right after reporting an error, so this join is short.
    running->thread.join();
    return std::unexpected(result.error());
  }
  Capture capture;
  capture.is_tap_ = tap;
  capture.name_ = found->name;
  capture.device_rate_ = *result;
  capture.running_ = std::move(running);
  return capture;
}

std::vector<Device> list_devices(pa::System& system) {
  const std::string default_output = system.defaults().output;
  std::vector<Device> out;
  for (const auto& d : system.devices()) {
    Device x{d.name, d.inputs > 0, d.outputs > 0, !default_output.empty() && d.id == default_output};
    // Devices of one name merge into the first entry: an input-only and an output-only "Twin" give
    // one entry with both flags.
    auto same = std::ranges::find_if(out, [&](const Device& k) { return k.name == x.name; });
    if (same == out.end()) {
      out.push_back(std::move(x));
    } else {
      same->has_input |= x.has_input;
      same->has_output |= x.has_output;
      same->is_default |= x.is_default;
    }
  }
  return out;
}

Result<Source> resolve(const std::vector<Device>& devices, const std::string& name) {
  if (name.empty()) {
    for (const auto& d : devices) {
      if (d.is_default) return Source{Source::Kind::Output, d.name};
    }
    return std::unexpected(Error{ErrorKind::NotFound, "there is no default output device"});
  }
  for (const auto& d : devices) {
    // A name with both sides resolves to its input; what a device plays is captured by name only
    // when it has no input.
    if (d.name == name) return Source{d.has_input ? Source::Kind::Input : Source::Kind::Output, d.name};
  }
  std::string names;
  for (const auto& d : devices) names += (names.empty() ? "" : ", ") + d.name;
  return std::unexpected(
      Error{ErrorKind::NotFound, fmt::format("audio device {} not found; available: {}", q(name), names)});
}

PermissionState permission(pa::System& system) {
  // Any answer but Granted counts as Denied; `Unknown` is not returned here.
  return system.permission(pa::Direction::Input) == pa::Permission::Granted ? PermissionState::Granted
                                                                            : PermissionState::Denied;
}

}  // namespace zelmor::audio_dev
