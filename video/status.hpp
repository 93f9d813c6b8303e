// What each video mix is doing, as the render thread reports it: which
// channel feeds each slot, which looks run or failed and why, what each
// parameter is set to and got, how long each look takes and what each image
// input reads. The list is refreshed in place: nothing is allocated when
// nothing changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "video/setup.hpp"
#include "zelmor-shader/shader.hpp"

namespace zelmor_video::engine {

struct SlotStatus {
  std::string name;
  // The source feeding the slot now, else the one its setup names.
  std::string channel;
  std::optional<float> fade;
  bool bound = false;
  bool picture = false;
  bool operator==(const SlotStatus&) const = default;
};

struct ParamStatus {
  // The setup's drive (fixed when the look sets nothing).
  Drive drive;
  std::string name;
  float min = 0;
  float max = 1;
  float default_ = 0;
  std::uint8_t kind = 0;
  std::optional<float> value;
  // What the shader got on the last frame.
  float now = 0;
  bool operator==(const ParamStatus&) const = default;
};

struct ImageRead {
  enum class Reads : std::uint8_t { Slot, Look, SoFar, None };
  std::string name;
  Reads reads = Reads::None;
  // The slot's or look's name.
  std::string of;
  bool operator==(const ImageRead&) const = default;
};

struct NodeStatus {
  std::string name;
  std::string path;
  std::optional<std::string> title;
  bool running = false;
  std::optional<zelmor_shader::shader::ShaderError> error;
  std::vector<ParamStatus> params;
  std::vector<std::string> ignored;
  bool depth = false;
  float amount = 0;
  bool ran = false;
  std::optional<float> gpu_ms;
  std::optional<float> cpu_ms;
  std::vector<ImageRead> reads;
  bool operator==(const NodeStatus&) const = default;
};

struct OutputStatus {
  std::string name;
  std::vector<SlotStatus> slots;
  std::vector<NodeStatus> nodes;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  bool operator==(const OutputStatus&) const = default;
};

}  // namespace zelmor_video::engine
