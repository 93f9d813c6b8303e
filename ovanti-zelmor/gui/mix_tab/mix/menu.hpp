// The context menu of a Mix tab row: the actions the row allows, in the
// toolkit's popup; the row turns the item picked into its own edits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::gui::mix {

struct Menu {
  // Whether the row is muted; none hides the item.
  std::optional<bool> muted;
  // Whether the row is enabled; none hides the item.
  std::optional<bool> enabled;
  bool rename = false;
  bool reset = false;
  // What a deletion removes, or why it is refused; neither hides the item.
  std::optional<std::string> deletes;
  std::optional<std::string> refused;
  bool empty() const { return !muted && !enabled && !rename && !reset && !deletes && !refused; }
};

enum class Picked : std::uint8_t { nothing, mute, enabled, rename, reset, remove };

// One item of the popup: its mark, its label, what picking it means, and
// its tooltip (a refused deletion is greyed and says why).
struct Item {
  std::string_view mark;
  std::string_view label;
  Picked picked;
  bool enabled = true;
  std::string tip;
};

// The items top to bottom, as the popup draws them.
std::vector<Item> items(const Menu& menu);

// Opens the popup `id` when `open`, and draws it while it is open; its
// items are marked "menu:mute", "menu:enabled", "menu:rename", "menu:reset"
// and "menu:delete".
Picked menu(std::string_view id, const Menu& m, bool open);

}  // namespace zelmor::gui::mix
