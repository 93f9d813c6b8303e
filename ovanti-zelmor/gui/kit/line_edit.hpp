// A frameless one-line text field over a string that grows with what is
// typed: the page draws the box around it.
#pragma once

#include <string>

#include "ovanti-zelmor/gui/kit/geometry.hpp"
#include "ovanti-zelmor/gui/kit/typeface.hpp"

namespace zelmor::gui::kit {

struct LineEdit {
  Type type = Type::Body;
  Rgba ink;
  // Asks for the keyboard on this frame.
  bool focus = false;
  // Typing replaces the whole text at first.
  bool select_all = false;
  const char* hint = nullptr;
  Rgba hint_ink;
  // Return lets the keyboard go (`Edited::enter`).
  bool enter_returns = false;
};

struct Edited {
  // The field has the keyboard after this frame.
  bool active = false;
  // It let the keyboard go this frame, and whether Return did it.
  bool left = false;
  bool enter = false;
  operator bool() const { return active; }  // NOLINT(google-explicit-constructor)
};

// Edits `text` in place inside `rect`, vertically centred.
Edited line_edit(const char* id, Rect rect, std::string& text, const LineEdit& how);

}  // namespace zelmor::gui::kit
