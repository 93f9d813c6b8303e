// The short name a request's edit gets in the undo history ("gain main mic
// 0.5", "add destination stage"), built from the request alone.
#pragma once

#include <string>

#include "zelmor-api/request.hpp"

namespace zelmor_api::history {

// The request's label: a fixed text or pattern per operation, filled with
// its parameters; an operation without one is labelled with its own name.
// Reads nothing but the request and cannot fail.
std::string label(const ZelmorRequest& request);

}  // namespace zelmor_api::history
