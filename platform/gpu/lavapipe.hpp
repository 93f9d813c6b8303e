// For tests and benchmarks: Mesa's software Vulkan driver as the one driver
// the loader sees, so that a machine with a GPU measures and tests the same
// device as one without.
//
// `lavapipe.hpp` points the loader at Mesa's software driver for tests and
// benchmarks. Vulkan's loader (`vulkan_library.hpp`) is opened by the first
// instance, not linked: a hub without video never maps it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ovanti_platform::gpu {

// Points the loader at lavapipe; the reason when it is not installed. Call
// before the first Vulkan instance of the process.
inline std::optional<std::string> use_lavapipe() {
  for (const char* folder :
       {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d", "/usr/local/share/vulkan/icd.d"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      auto name = entry.path().filename().string();
      if (name.starts_with("lvp_icd") && name.ends_with(".json")) {
        ::setenv("VK_ICD_FILENAMES", entry.path().c_str(), 1);
        ::setenv("VK_DRIVER_FILES", entry.path().c_str(), 1);
        return std::nullopt;
      }
    }
  }
  return "lavapipe is not installed (mesa-vulkan-drivers: scripts/setup)";
}

}  // namespace ovanti_platform::gpu
