// The CPU reference device: textures in memory, the engine's own pipelines
// run as reference code of their formulas (recognised by their SPIR-V, which
// whoever makes the instance registers), every other pipeline's pass logged
// and drawing its first image. Timestamps read a clock tests step, and maps
// finish at once, fail, or never answer as a test asks.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/gpu/gpu.hpp"

namespace ovanti_platform::gpu {

// What a registered pipeline computes per pixel.
enum class Builtin : std::uint8_t { Copy, Uyvy, Primaries, Crossfade };

// One pass of a pipeline the device cannot run: what rendered, where, with
// what.
struct LoggedPass {
  std::string pipeline;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Format format = Format::Rgba8Unorm;
  // Labels of the views at bindings 1 and 4–11.
  std::vector<std::string> views;
  std::vector<std::uint8_t> globals;
  std::vector<std::uint8_t> params;
  bool operator==(const LoggedPass&) const = default;
};

enum class MapMode : std::uint8_t { Answer, Fail, Never };

// Shared between the instance, its devices and the test that drives them.
struct CpuControl {
  std::mutex lock;
  std::atomic<std::uint64_t> clock{0};
  // Stamps a pass writes before the clock is read again, oldest first.
  std::deque<std::uint64_t> stamps;
  std::atomic<MapMode> maps{MapMode::Answer};
  std::atomic<bool> polls_fail{false};
  std::vector<std::pair<std::vector<std::uint32_t>, Builtin>> builtins;
  // A fragment module whose words are listed here is refused with the text.
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> refused;
  std::vector<LoggedPass> log;

  void step(std::uint64_t ticks) { clock += ticks; }
  std::vector<LoggedPass> logged() {
    std::lock_guard held(lock);
    return log;
  }
};

struct CpuOptions {
  // No adapter at all, with this reason.
  std::optional<std::string> no_adapter;
  bool timestamps = true;
};

// An instance offering one CPU adapter, "cpu (reference)" by name.
std::shared_ptr<Instance> cpu_instance(std::shared_ptr<CpuControl> control, CpuOptions options = {});

// The texel at (x, y) of a texture of the CPU device as four floats, for tests.
std::array<float, 4> cpu_texel(const Texture& texture, std::uint32_t x, std::uint32_t y);

}  // namespace ovanti_platform::gpu
