// The one rename in progress on a page, and how a page's remembered
// selections follow an item whose name changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/model/rename/target.hpp"

namespace zelmor::gui::rename {

struct Renaming {
  std::string text;  // the edit buffer
  std::string was;   // the name when the rename started
  Target target;
  // 0 a row in a list, 1 a title or header: two views of one item apart.
  std::uint8_t place = 0;
  // Drawn once and given the keyboard focus.
  bool started = false;
  // Why the hub refused the name last sent from this field, shown under it
  // while the field stays open with what was typed.
  std::optional<std::string> why;

  static Renaming start(Target target, std::uint8_t place, std::string name) {
    return {name, name, std::move(target), place, false, std::nullopt};
  }
  bool is(const Target& other, std::uint8_t at) const { return target == other && place == at; }
};

// Moves `remembered` to the item's new name when the item kept its place in
// the list and its new name is new to it; additions, removals and
// reorderings never move it.
void follow(std::string& remembered, const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace zelmor::gui::rename
