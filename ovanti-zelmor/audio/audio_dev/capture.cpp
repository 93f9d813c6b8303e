/*
 * Turns device blocks into blocks at the caller's rate, and maps the audio system's devices,
 * failures and permission onto this library's types. CaptureFeed hands blocks straight to its sink
 * when both rates agree; otherwise it drives a converter and counts frames in and out across
 * calls, which is how converted blocks get their host time. Finding a device takes two steps:
 * list_devices merges the system's entries by name, and resolve picks a source from that list.
 */
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor::audio_dev {

namespace {

using ovanti_base::text::q;

}  // namespace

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

// ---- CaptureFeed -----------------------------------------------------------

inline constexpr std::size_t kBlockFrames = 4096;

CaptureFeed::CaptureFeed(Sink sink, std::uint16_t channels, std::uint32_t device_rate, std::uint32_t rate)
    : sink_(std::move(sink)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      device_rate_(std::max(device_rate, 1u)) {
  // Both rates are raised to at least 1, which keeps the division in push defined. Equal rates
  // build no converter, and push takes its absence as the cue to pass blocks through untouched.
  if (std::max(device_rate, 1u) != std::max(rate, 1u)) {
    converter_.emplace(channels_, kBlockFrames);
    converter_->reset(std::max(device_rate, 1u), std::max(rate, 1u));
    out_.assign(kBlockFrames * channels_, 0.0f);
  }
}

void CaptureFeed::push(std::span<const float> samples, std::uint64_t time) {
  if (!converter_) {
    sink_(samples, time);
    return;
  }
  const std::size_t frames = samples.size() / channels_;
  const std::uint64_t first = received_;
  std::size_t fill = 0;
  std::uint64_t stamp = 0;
  auto flush = [&] {
    if (fill > 0) sink_(std::span<const float>(out_.data(), fill * channels_), stamp);
    fill = 0;
  };
  std::size_t taken = 0;
  while (true) {
    taken += converter_->push(samples.subspan(taken * channels_, (frames - taken) * channels_));
    while (true) {
      if (fill == 0 && time != 0) {
        // The host time of the input position the next output frame stands for.
        const double position = static_cast<double>(produced_) * converter_->step();
        // Frames produced times the step give a position counted in input frames since the feed
        // began, so it may lie before this block. With a step of 2, 235 frames produced and 480
        // received earlier, the position is 470; at 48000 Hz the stamp falls 10 frames, about 208
        // µs, before time.
        const double at =
            static_cast<double>(time) + (position - static_cast<double>(first)) * 1e9 / device_rate_;
        // Clamped to 1 because a stamp of 0 tells the sink there is no host time.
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
  flush();
}

std::vector<Device> list_devices(pa::System& system) {
  const std::string default_output = system.defaults().output;
  std::vector<Device> out;
  for (const auto& d : system.devices()) {
    // Without the empty check, a device with an empty id would pass for the default when the
    // system names no default output.
    Device x{d.name, d.inputs > 0, d.outputs > 0, !default_output.empty() && d.id == default_output};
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
    // A device with both directions is captured from its input; an output source is the choice for
    // one without inputs.
    if (d.name == name) return Source{d.has_input ? Source::Kind::Input : Source::Kind::Output, d.name};
  }
  std::string names;
  for (const auto& d : devices) names += (names.empty() ? "" : ", ") + d.name;
  return std::unexpected(
      Error{ErrorKind::NotFound, fmt::format("audio device {} not found; available: {}", q(name), names)});
}

PermissionState permission(pa::System& system) {
  return system.permission(pa::Direction::Input) == pa::Permission::Granted ? PermissionState::Granted
                                                                            : PermissionState::Denied;
}

}  // namespace zelmor::audio_dev
