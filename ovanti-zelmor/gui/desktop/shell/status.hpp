// The status item: a StatusNotifierItem on the session bus with a
// com.canonical.dbusmenu menu, which the desktop's tray shows. The menu is
// the application object's model: its items are built in the order of
// `Menu::flat`, each row's id its position there plus one (0 is the root),
// and the entries copied in that order find the row a chosen id names.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ovanti-zelmor/gui/desktop/menu/menu.hpp"

namespace zelmor::gui::shell {

class StatusItem {
 public:
  struct Hooks {
    // The menu as it stands now.
    std::function<menu::Menu()> menu;
    // Just before the menu opens.
    std::function<void()> opening;
    // A row with an edit was chosen: its edit.
    std::function<void(const op::Op&)> choose;
    // The item itself was clicked.
    std::function<void()> activate;
  };

  // Registered with the bus's StatusNotifierWatcher; none without a session
  // bus or a watcher, which the log says once.
  static std::unique_ptr<StatusItem> start(Hooks hooks);
  virtual ~StatusItem() = default;

  // The bus connection's descriptor, for the loop's wait.
  virtual int fd() const = 0;
  // Handles what the bus has; false once the bus is gone (said once in the
  // log), and the item with it.
  virtual bool process() = 0;
  virtual bool registered() const = 0;
  // The name the item holds on the bus.
  virtual std::string name() const = 0;
  // Takes the menu as it stands now; when it differs from the one shown,
  // the desktop is told its layout changed. Answers whether it did.
  virtual bool refresh() = 0;
};

// One native item: its dbusmenu properties, the separators kept apart.
struct ItemProps {
  std::string label;
  bool enabled = false;
  bool submenu = false;
  // "checkmark" items only: 0 or 1.
  std::optional<int> toggle;
  // The shortcut's keys as dbusmenu names them: {"Control", "q"}.
  std::vector<std::string> shortcut;
  bool operator==(const ItemProps&) const = default;
};
ItemProps item_props(const menu::Row& row);

}  // namespace zelmor::gui::shell
