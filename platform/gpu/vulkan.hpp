// The GPU layer on Vulkan: the system's first adapter ("{name}", back end
// "Vulkan"), one graphics queue that every thread's submissions take in
// turn, the one bind-group layout as one descriptor set layout, bind groups
// as descriptor sets, pipelines from SPIR-V, timestamp queries where the
// queue writes them, and read-back buffers mapped once the GPU is done with
// them.
//
// Refusals come in words: from the validation layer where it is installed
// and wanted, otherwise from the create calls' results and a check of a
// fragment module's resources against the pass layout (a driver is never
// handed a module that reaches outside it). A lost device fails every later
// submit, poll and map at once, never hangs, and says why in `lost()`.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/gpu/gpu.hpp"

namespace ovanti_platform::gpu {

struct VulkanOptions {
  // Run the validation layer when it is installed.
  bool validation = false;
  // What the driver or the validation layer says outside any error scope:
  // warnings and errors, each once as it is said.
  std::function<void(std::string_view)> said;
};

// The system's Vulkan; `adapter()` answers the reason when the loader finds
// no driver or no device.
std::shared_ptr<Instance> vulkan_instance(VulkanOptions options = {});

// The problems a fragment module's resources have against the pass layout
// (set 0: bindings 0 and 3 uniform blocks, 1 and 4–11 sampled 2-D float
// images, 2 a sampler; no push constants), in words; empty when it fits.
std::string layout_misfit(std::span<const std::uint32_t> spirv);

}  // namespace ovanti_platform::gpu
