#include "zelmor-api/state/inputs.hpp"

#include <array>

namespace zelmor_api::state {

std::string_view display_name(InputKind kind) {
  static constexpr std::array<std::string_view, 6> kNames{"Osc", "Audio", "Video", "Midi", "Device", "Pad"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace zelmor_api::state
