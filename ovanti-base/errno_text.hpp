// The system's words for an errno value.
#pragma once

#include <string>

namespace ovanti_base {

// The system's own text for an errno value ("Permission denied"), as
// `Error::from_errno` words it.
std::string errno_text(int errno_value);

}  // namespace ovanti_base
