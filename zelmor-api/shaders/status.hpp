// How the video side runs now: each mix's inputs and looks, each output's
// sender and window, and what the engine has done since it started.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/shaders/looks.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor_api::shaders {

struct ShaderErrorInfo {
  std::optional<std::uint32_t> line;
  std::string message;
  bool operator==(const ShaderErrorInfo&) const = default;
};
OVANTI_DESCRIBED(ShaderErrorInfo)

struct ShaderParamStatus {
  std::string name;
  std::string kind;
  float min = 0;
  float max = 0;
  float default_ = 0;
  std::optional<float> value;
  ParamSource source;
  float now = 0;
  std::string action;
  bool operator==(const ShaderParamStatus&) const = default;
};
OVANTI_DESCRIBED(ShaderParamStatus)

struct ShaderStatus {
  std::string name;
  std::string file;
  std::string path;
  std::optional<std::string> title;
  bool running = false;
  float amount = 1.0f;
  std::optional<float> live_amount;
  bool ran = false;
  std::optional<ShaderErrorInfo> error;
  std::vector<ShaderParamStatus> params;
  std::vector<std::string> ignored;
  std::vector<ShaderParam> unknown;
  std::optional<PassTime> time;
  bool depth = false;
  std::vector<ImageReads> reads;

  // A running look that did not run because its own `amount` parameter is
  // at 0: shown as skipped, not failed.
  bool skipped_by_own_amount() const;
  bool operator==(const ShaderStatus&) const = default;
};
OVANTI_DESCRIBED(ShaderStatus)

struct VideoSlotStatus {
  std::string name;
  std::string channel;
  bool picture = false;
  std::optional<float> fade;
  bool operator==(const VideoSlotStatus&) const = default;
};
OVANTI_DESCRIBED(VideoSlotStatus)

struct ShaderChainStatus {
  std::string mix;
  std::optional<std::array<std::uint32_t, 2>> size;
  std::vector<VideoSlotStatus> inputs;
  std::vector<ShaderStatus> shaders;
  std::optional<PassTime> time;
  std::vector<ShaderSwap> swaps;
  std::vector<std::string> missing;
  std::optional<std::string> audio;
  bool operator==(const ShaderChainStatus&) const = default;
};
OVANTI_DESCRIBED(ShaderChainStatus)

struct VideoOutputStatus {
  std::string output;
  std::optional<std::string> mix;
  std::string name;
  std::uint64_t sent = 0;
  std::optional<std::string> error;
  bool paused = false;
  std::optional<std::string> window;
  std::optional<std::uint32_t> receivers;
  bool operator==(const VideoOutputStatus&) const = default;
};
OVANTI_DESCRIBED(VideoOutputStatus)

struct VideoEngineStatus {
  std::string adapter;
  float fps = 0;
  std::uint64_t frames = 0;
  std::uint64_t passes = 0;
  std::uint64_t uploads = 0;
  std::uint64_t imports = 0;
  std::uint64_t shared = 0;
  std::uint64_t readbacks = 0;
  bool operator==(const VideoEngineStatus&) const = default;
};
OVANTI_DESCRIBED(VideoEngineStatus)

// A chain's time: the looks that ran and were timed, summed; on the GPU
// only when every one was. None when none was.
std::optional<PassTime> chain_time(const std::vector<ShaderStatus>& looks);

}  // namespace zelmor_api::shaders
