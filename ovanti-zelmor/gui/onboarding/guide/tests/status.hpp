// A permission record as the hub gives it, for the guide's tests.
#pragma once

#include <string>
#include <utility>

#include "ovanti-zelmor/gui/onboarding/guide/question.hpp"

namespace zelmor::gui::guide::testing {

inline PermissionStatus status(PermissionKind kind, std::string state, bool prompts = true) {
  PermissionStatus s;
  s.permission = kind;
  s.state = std::move(state);
  s.prompts = prompts;
  return s;
}

}  // namespace zelmor::gui::guide::testing
