/*
 * Flattens a tree of rows, parent before children, and copies flattened rows out by value.
 */
#include "ovanti-zelmor/gui/menu/menu.hpp"

namespace zelmor::gui::menu {

namespace {
void walk(const std::vector<Row>& rows, std::vector<const Row*>& out) {
  for (const auto& row : rows) {
    out.push_back(&row);
    walk(row.rows, out);
  }
}
}  // namespace

// The pointers aim into this menu's own rows, so changing those vectors can leave them dangling.
std::vector<const Row*> Menu::flat() const {
  std::vector<const Row*> out;
  walk(rows, out);
  return out;
}

std::vector<Row> menu_entries(std::vector<const Row*> flat) {
  std::vector<Row> out;
  out.reserve(flat.size());
  for (const Row* row : flat) out.push_back(*row);
  return out;
}

}  // namespace zelmor::gui::menu
