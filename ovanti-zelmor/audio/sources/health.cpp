/*
 * Turns capture failures into sentences and counts blocks on their way to a sink. `failed` builds
 * on `why`, which prefers the permission sentence whenever `refused` recognises one.
 */
#include "ovanti-zelmor/audio/sources/health.hpp"

#include <fmt/format.h>

#include "zelmor-api-sources/sources.hpp"

namespace zelmor::sources {

std::string needs(Permission permission) {
  return zelmor_api::video::needed(permission == Permission::SystemAudioRecording
                                       ? zelmor_api::video::Permission::system_audio_recording
                                       : zelmor_api::video::Permission::microphone);
}

Failure Failure::of(audio_dev::Error capture) {
  // Braced initialisers run left to right, so the message is copied before `capture` is moved.
  return {ovanti_base::Error(capture.message), std::move(capture), std::nullopt};
}

std::optional<Permission> refused(const Failure& failure) {
  if (!failure.capture || failure.capture->kind != audio_dev::ErrorKind::PermissionDenied)
    return std::nullopt;
  // The error kind is the same for both permissions; only this text in the message tells them
  // apart.
  if (failure.capture->message.find("System Audio Recording") != std::string::npos) {
    return Permission::SystemAudioRecording;
  }
  return Permission::Microphone;
}

std::string why(const Failure& failure) {
  if (auto permission = refused(failure)) return needs(*permission);
  return failure.error.to_string();
}

std::string failed(const Failure& failure) {
  return fmt::format("failed: {}; trying again", why(failure));
}

audio_dev::Sink Pulse::wrap(audio_dev::Sink sink) const {
  // The lambda shares the counter, so the wrapped sink may outlive its `Pulse`.
  return [count = count, sink = std::move(sink)](std::span<const float> samples, std::uint64_t time) {
    count->fetch_add(1, std::memory_order_acq_rel);
    sink(samples, time);
  };
}

}  // namespace zelmor::sources
