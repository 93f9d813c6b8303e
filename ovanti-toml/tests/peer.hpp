// An independent TOML reader (toml++) whose view of a text the tests compare
// with ours.
#pragma once

#include <string_view>

#include "ovanti-base/error.hpp"
#include "ovanti-toml/data.hpp"

namespace ovanti_toml::testing {

// `text` as toml++ reads it, converted to our plain data (no positions).
ovanti_base::Result<data::Table> peer_read(std::string_view text);

}  // namespace ovanti_toml::testing
