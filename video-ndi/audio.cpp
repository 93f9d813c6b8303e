#include "video-ndi/audio.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-time/host_time.hpp"
#include "video-ndi/receive.hpp"

namespace zelmor_video_ndi::audio {

namespace {

constexpr std::string_view audio_target = "zelmor_video_ndi::audio";

std::uint32_t count(int n) {
  return n < 0 ? 0u : static_cast<std::uint32_t>(n);
}

}  // namespace

void set(Problem& problem, std::optional<std::string> text) {
  std::lock_guard lock(problem.mutex);
  problem.text = std::move(text);
}

std::span<const float> AudioFrame::channel(std::uint32_t index) const {
  if (index >= channels || !data) return {};
  return {data + std::size_t{index} * stride, samples};
}

std::optional<std::string> AudioReceiver::problem() const {
  std::lock_guard lock(problem_->mutex);
  return problem_->text;
}

ovanti_base::Result<void> receive(std::shared_ptr<const Lib> lib, const std::string& name,
                                  const std::string& url, const Deliver& deliver,
                                  const std::atomic<bool>& stop, Problem& problem) {
  auto connected = connect(*lib, name, url, NDIlib_recv_bandwidth_audio_only, "ovanti-zelmor audio");
  if (!connected) return std::unexpected(connected.error());
  NDIlib_recv_instance_t recv = *connected;
  const Functions& fn = lib->fn();
  log(LogLevel::info, audio_target, fmt::format("ndi: receiving {}'s audio", name));

  bool first = true;
  while (!stop.load(std::memory_order_acquire)) {
    NDIlib_audio_frame_v2_t frame{};
    NDIlib_frame_type_e type = fn.recv_capture_v2(recv, nullptr, &frame, nullptr, 500);
    if (type == NDIlib_frame_type_audio) {
      AudioFrame view;
      view.time = ovanti_time::HostTime::now().nanos;
      view.channels = count(frame.no_channels);
      view.samples = count(frame.no_samples);
      view.stride = count(frame.channel_stride_in_bytes) / 4;
      view.rate = count(frame.sample_rate);
      view.timecode = frame.timecode;
      view.data = frame.p_data;
      if (view.stride >= view.samples && view.channels >= 1 && view.samples >= 1 && view.data) {
        if (first) {
          log(LogLevel::info, audio_target,
              fmt::format("ndi: {}: first audio, {} channel(s) at {} Hz", name, view.channels, view.rate));
          set(problem, std::nullopt);
        }
        // The input copies what it keeps; a frame it cannot hold is lost,
        // not the receiver.
        try {
          deliver(view);
        } catch (const std::bad_alloc&) {
        }
        first = false;
      }
      fn.recv_free_audio_v2(recv, &frame);
    } else if (type == NDIlib_frame_type_error) {
      set(problem, "disconnected");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      first = true;
    }
  }
  fn.recv_destroy(recv);
  return {};
}

}  // namespace zelmor_video_ndi::audio

namespace zelmor_video_ndi {

ovanti_base::Result<audio::AudioReceiver> Ndi::audio(const std::string& name, audio::Deliver deliver) const {
  auto runtime = lib();
  if (!runtime) return std::unexpected(runtime.error());
  auto seen = senders();
  if (!seen) return std::unexpected(seen.error());
  auto it = std::ranges::find_if(*seen, [&](const Visible& s) { return s.name == name; });
  if (it == seen->end())
    return ovanti_base::fail(fmt::format("no NDI sender {} is visible", ovanti_base::text::quoted(name)));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto problem = std::make_shared<audio::Problem>();
  problem->text = fmt::format("connecting to {}", name);
  try {
    std::thread([lib = *runtime, name, url = it->url, deliver = std::move(deliver), stop, problem]() mutable {
      ovanti_base::threads::set_name(fmt::format("zelmor ndi audio {}", name));
      auto done = audio::receive(std::move(lib), name, url, deliver, *stop, *problem);
      deliver = nullptr;
      if (!done) {
        std::string error = done.error().to_string();
        log(LogLevel::warn, "zelmor_video_ndi::audio", fmt::format("ndi: {} audio: {}", name, error));
        audio::set(*problem, std::move(error));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return ovanti_base::fail(e.what());
  }
  return audio::AudioReceiver(name, std::move(stop), std::move(problem));
}

}  // namespace zelmor_video_ndi
