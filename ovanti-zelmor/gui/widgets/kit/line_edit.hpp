// A frameless one-line text field over a string that grows with what is
// typed: the page draws the box around it.
#pragma once

#include <string>
#include <string_view>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

struct ImGuiIO;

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
  // Escape lets the keyboard go and leaves the text as typed: the toolkit's
  // field would put back the text it held when it took the keyboard.
  bool escape_keeps = false;
};

struct Edited {
  // The field has the keyboard after this frame.
  bool active = false;
  // It let the keyboard go this frame, and whether Return did it.
  bool left = false;
  bool enter = false;
  operator bool() const { return active; }  // NOLINT(google-explicit-constructor)
};

// Edits `text` in place inside `rect`, vertically centred. The text is
// UTF-8 as typed, every character whole, and never holds a NUL.
Edited line_edit(const char* id, Rect rect, std::string& text, const LineEdit& how);

// The keyboard's characters reach the fields through these, in the order
// typed: `type` queues them, `deliver` hands the toolkit, before each frame,
// what the fields can take in that frame.
namespace typing {

void type(char32_t code);
// Each character of UTF-8 `text`; a broken sequence counts as U+FFFD.
void type(std::string_view text);
void deliver(ImGuiIO& io);

// The toolkit holds a character in 16 bits: one beyond them (an emoji)
// travels through a field as a stand-in of the private-use area, the same
// one for the whole run, and is put back when the field's text is read.
std::string to_field(std::string_view text);
std::string from_field(std::string_view text);

}  // namespace typing

}  // namespace zelmor::gui::kit
