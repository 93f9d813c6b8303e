// Whole files.
#pragma once

#include <filesystem>
#include <string>

#include "ovanti-base/error.hpp"

namespace ovanti_base {

// The whole of a file as it is, read through interruptions; the system's
// error words alone, for the caller to put in context.
Result<std::string> read_all(const std::filesystem::path& path);

}  // namespace ovanti_base
