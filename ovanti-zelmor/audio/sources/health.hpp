// The inputs' failures in words: which privacy permission a capture error
// stands for, the sentence that says why a capture failed, and the count of
// capture callbacks by which a silent device is noticed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

namespace zelmor::sources {

enum class Permission { Microphone, SystemAudioRecording };

// "needs {} permission ({})": the permission's name and its place in the
// system settings.
std::string needs(Permission permission);

// What an opening failed with: the error's chain, and the capture error
// beneath it when the capture layer gave one.
struct Failure {
  ovanti_base::Error error;
  std::optional<audio_dev::Error> capture;
  // The device name when the failure is that it is not plugged in.
  std::optional<std::string> unplugged;

  static Failure of(audio_dev::Error capture);
  static Failure of(ovanti_base::Error error) { return {std::move(error), std::nullopt, std::nullopt}; }
};

// The permission a refused capture stands for; none for any other failure.
std::optional<Permission> refused(const Failure& failure);
// Why a capture failed: the permission's sentence, else the error's chain.
std::string why(const Failure& failure);
// "failed: {}; trying again".
std::string failed(const Failure& failure);

// Counts the blocks that pass through wrapped sinks (one atomic add each).
struct Pulse {
  std::shared_ptr<std::atomic<std::uint64_t>> count = std::make_shared<std::atomic<std::uint64_t>>(0);
  audio_dev::Sink wrap(audio_dev::Sink sink) const;
  std::uint64_t get() const { return count->load(std::memory_order_acquire); }
};

}  // namespace zelmor::sources
