/*
 * Chooses audio outputs and plays a mix on one. Text from the user goes through pick, which
 * matches it against device names; an empty choice passes on as no name, and select or
 * resolve_output then turns that into the system's default. play_mix opens the stream on a thread
 * of its own, waits a limited time for the result, and returns a PlayingDevice. That object and
 * the thread share a Running block, whose stop flag ends playback.
 */
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::audio_dev {

using ovanti_base::text::lower_ascii;

std::string trim(std::string_view text) {
  return std::string(ovanti_base::text::trim_ascii(text));
}

std::string unplugged_words(std::string_view name) {
  return fmt::format("{} isn't plugged in", name);
}

std::expected<std::optional<std::string>, std::string> pick(const std::vector<std::string>& names,
                                                            std::string_view wanted) {
  const std::string w = trim(wanted);
  if (w.empty()) return std::optional<std::string>{};
  // An exact name wins before parts of names are tried. With "Speakers" and "Speakers 2" present,
  // "Speakers" is therefore not ambiguous, while "speak" matches both and is an error.
  if (std::ranges::find(names, w) != names.end()) return std::optional<std::string>{w};
  const std::string lw = lower_ascii(w);
  std::vector<std::string> hits;
  for (const auto& n : names) {
    if (lower_ascii(n).find(lw) != std::string::npos) hits.push_back(n);
  }
  if (hits.empty()) return std::unexpected(unplugged_words(w));
  if (hits.size() == 1) return std::optional<std::string>{hits.front()};
  std::string joined;
  for (const auto& h : hits) joined += (joined.empty() ? "" : ", ") + h;
  return std::unexpected(
      fmt::format("{} matches several audio outputs: {}", ovanti_base::text::quoted(w), joined));
}

std::expected<std::string, std::string> resolve_output(const std::vector<Device>& devices,
                                                       std::string_view wanted) {
  std::vector<std::string> names;
  for (const auto& d : devices) {
    if (d.has_output) names.push_back(d.name);
  }
  auto picked = pick(names, wanted);
  if (!picked) return std::unexpected(picked.error());
  // An empty optional inside a successful result means no device was named, which is different
  // from a failed match.
  if (*picked) return **picked;
  for (const auto& d : devices) {
    if (d.is_default) return d.name;
  }
  return std::unexpected("there is no default output device");
}

std::optional<std::string> check_channels(const std::vector<std::uint16_t>& channels,
                                          std::optional<std::uint16_t> device_channels) {
  auto debug = [&] {
    std::string s = "[";
    for (std::size_t i = 0; i < channels.size(); ++i) s += (i ? ", " : "") + std::to_string(channels[i]);
    return s + "]";
  };
  // The result is the complaint to show, and none means the choice is fine. An empty list is
  // turned away first, so later steps can count on one or two channels.
  if (channels.empty()) return "name one channel or two";
  if (channels.size() > 2) {
    return fmt::format(
        "{} is more than two: an output plays a mix's left and right, or the two summed on one", debug());
  }
  if (channels.size() == 2 && channels[0] == channels[1]) {
    return fmt::format("{} names channel {} twice", debug(), channels[0]);
  }
  for (auto c : channels) {
    if (c == 0) return "channel 0: channels count from 1";
  }
  // The upper bound is checked just when the device's channel count is known: channels 1 and 3 on
  // a device with two give "channel 3: the device has 2".
  if (device_channels) {
    for (auto c : channels) {
      if (c > *device_channels) return fmt::format("channel {}: the device has {}", c, *device_channels);
    }
  }
  return std::nullopt;
}

bool is_loopback(std::string_view name, const std::vector<std::string>& loopbacks) {
  if (std::ranges::find(loopbacks, name) != loopbacks.end()) return true;
  const std::string l = lower_ascii(name);
  // These words must stay in lower case, because they are searched for in the lowered name.
  for (const char* word : {"blackhole", "loopback", "soundflower", "zelmor", "virtual", "vb-cable"}) {
    if (l.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> first_run_output(pa::System& system) {
  std::vector<Device> outputs;
  for (const auto& d : list_devices(system)) {
    if (d.has_output) outputs.push_back(d);
  }
  auto def = std::ranges::find_if(outputs, [](const Device& d) { return d.is_default; });
  // Three outcomes: an empty string when the default output is usable as it is, a built-in
  // output's name when there is no default or it is one of these three names, and none when no
  // built-in output exists either.
  if (def != outputs.end() && def->name != "Zelmor In 1" && def->name != "Zelmor In 2" &&
      def->name != "Zelmor Out") {
    return std::string();
  }
  const auto built_in = names_by_transport(system, {pa::Transport::BuiltIn});
  for (const auto& d : outputs) {
    if (std::ranges::find(built_in, d.name) != built_in.end()) return d.name;
  }
  return std::nullopt;
}

std::vector<std::string> device_names(pa::System& system, pa::Direction direction) {
  std::vector<std::string> out;
  for (const auto& d : system.devices()) {
    if ((direction == pa::Direction::Input ? d.inputs : d.outputs) > 0 && !d.name.empty())
      out.push_back(d.name);
  }
  return out;
}

std::expected<pa::DeviceInfo, std::string> select(pa::System& system, pa::Direction direction,
                                                  const std::optional<std::string>& name) {
  const auto devices = system.devices();
  const bool input = direction == pa::Direction::Input;
  if (!name) {
    const auto defaults = system.defaults();
    const std::string& id = input ? defaults.input : defaults.output;
    // The empty id is ruled out explicitly, so a system without a default does not end up with a
    // device whose id is empty.
    if (auto d = pa::find(devices, id); d && !id.empty()) return *d;
    return std::unexpected(fmt::format("no default audio {} device", pa::text(direction)));
  }
  for (const auto& d : devices) {
    // The direction counts as well as the name, so an input-only entry is passed over in favour of
    // an output entry of the same name.
    if (d.name == *name && (input ? d.inputs : d.outputs) > 0) return d;
  }
  return std::unexpected(
      fmt::format("{} device {} not found", pa::text(direction), ovanti_base::text::quoted(*name)));
}

// ---- playing ----------------------------------------------------------------

struct PlayingDevice::Running {
  // Guards stop, which the playing thread waits on through cv. The thread holds its own reference
  // to this block, so the block outlives a caller that gave up waiting.
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

PlayingDevice::PlayingDevice(PlayingDevice&&) noexcept = default;

PlayingDevice& PlayingDevice::operator=(PlayingDevice&& other) noexcept {
  if (this != &other) {
    // The current playback has to end before running_ is replaced. Its thread keeps the old block
    // alive by itself and would otherwise go on waiting for a stop that nobody can set any more.
    stop();
    name_ = std::move(other.name_);
    rate_ = other.rate_;
    channels_ = other.channels_;
    running_ = std::move(other.running_);
  }
  return *this;
}

PlayingDevice::~PlayingDevice() {
  stop();
}

void PlayingDevice::stop() {
  if (!running_) return;
  {
    std::lock_guard lock(running_->mutex);
    // Set under the mutex so the change cannot slip in between the thread's check of the flag and
    // its going to sleep, which would lose the wake-up.
    running_->stop = true;
  }
  running_->cv.notify_all();
  // Once the join returns, the stream has been released, since the thread does that before it
  // ends.
  if (running_->thread.joinable()) running_->thread.join();
  running_.reset();
}

std::expected<PlayingDevice, std::string> play_mix(pa::System& system, const std::string& name,
                                                   pa::OutputCallback render,
                                                   const std::atomic<std::uint32_t>* buffer,
                                                   std::chrono::milliseconds limit) {
  auto picked = pick(output_device_names(system), name);
  if (!picked) return std::unexpected(picked.error());
  auto device = select(system, pa::Direction::Output, *picked);
  if (!device) return std::unexpected(device.error());
  // Read once, when playback starts; later changes to the value do not reach the stream from here.
  const std::uint32_t wished = buffer ? buffer->load() : 0;
  struct Ready {
    std::uint32_t rate;
    std::uint16_t channels;
  };
  // Shared with the thread, which may still report after this function has timed out and returned.
  auto ready = std::make_shared<std::promise<std::expected<Ready, std::string>>>();
  auto reported = ready->get_future();
  auto running = std::make_shared<PlayingDevice::Running>();
  try {
    // The audio system is captured by reference and must outlive the thread, even one that is
    // detached after a timeout. The stream is opened, held and released on this one thread.
    running->thread = std::thread(
        [&system, running, ready, device = *device, wished, render = std::move(render)]() mutable {
          ovanti_base::threads::set_name("ovanti-zelmor audio out");
          pa::StreamConfig config{
              .device = device.id, .channels = device.outputs, .rate = device.rate, .buffer_frames = wished};
          const std::string quoted = ovanti_base::text::quoted(device.name);
          // Only logged: the outputs close a device whose callbacks stop.
          auto stream = system.open_output(config, std::move(render), [quoted](const std::string& e) {
            zelmor::logger::warn("zelmor_hub::audio_out", "audio out {}: {}", quoted, e);
          });
          if (!stream) {
            ready->set_value(std::unexpected(fmt::format("audio device error: {}", stream.error().message)));
            return;
          }
          // Reports the rate and channels of the opened stream, which may differ from those
          // requested.
          ready->set_value(Ready{(*stream)->rate(), (*stream)->channels()});
          std::unique_lock lock(running->mutex);
          // The condition is tested before sleeping, so a stop set while the device was still
          // opening ends the wait at once.
          running->cv.wait(lock, [&] { return running->stop; });
          lock.unlock();
          stream->reset();
        });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("cannot start the audio output thread: {}", e.what()));
  }
  if (reported.wait_for(limit) != std::future_status::ready) {
    {
      std::lock_guard lock(running->mutex);
      // Set before detaching, so a device that opens after this point is closed again straight
      // away. Joining instead would block the caller for as long as the opening takes, which the
      // limit is there to prevent.
      running->stop = true;
    }
    running->thread.detach();
    return std::unexpected(fmt::format("opening {} took longer than {} s",
                                       ovanti_base::text::quoted(device->name),
                                       ovanti_base::text::number(limit.count() / 1000.0)));
  }
  std::expected<Ready, std::string> result = [&]() -> std::expected<Ready, std::string> {
    try {
      return reported.get();
    } catch (const std::future_error&) {
      return std::unexpected("the audio output thread died");
    }
  }();
  if (!result) {
    // The thread reported its failure and is about to return, so this is short. It is required
    // because destroying a joinable std::thread terminates the process.
    running->thread.join();
    return std::unexpected(result.error());
  }
  PlayingDevice playing;
  playing.name_ = device->name;
  playing.rate_ = result->rate;
  playing.channels_ = result->channels;
  playing.running_ = std::move(running);
  return playing;
}

}  // namespace zelmor::audio_dev
