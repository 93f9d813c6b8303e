// What the mesh service's own sources share and nothing outside uses.
#pragma once

#include <string_view>

#include "ovanti-base/text.hpp"

namespace zelmor::mesh::inner {

// Where the mesh service's log lines go.
inline constexpr std::string_view kTarget = "zelmor_hub::mesh";

// Mesh names, tickets and key texts are taken without the white space around them.
inline std::string_view trim(std::string_view text) {
  return ovanti_base::text::trim_white_space(text);
}

}  // namespace zelmor::mesh::inner
