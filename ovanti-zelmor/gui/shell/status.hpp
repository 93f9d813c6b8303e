// The status item: a StatusNotifierItem on the session bus with a
// com.canonical.dbusmenu menu, which the desktop's tray shows. Until the
// window's own menu comes it holds two rows: show the window, and quit.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zelmor::gui::shell {

class StatusItem {
 public:
  enum class Row { show, quit };
  using Choose = std::function<void(Row)>;

  // Registered with the bus's StatusNotifierWatcher; none without a session
  // bus or a watcher, which the log says once.
  static std::unique_ptr<StatusItem> start(Choose choose);
  virtual ~StatusItem() = default;

  // The bus connection's descriptor, for the loop's wait.
  virtual int fd() const = 0;
  // Handles what the bus has; false once the bus is gone (said once in the
  // log), and the item with it.
  virtual bool process() = 0;
  virtual bool registered() const = 0;
  // The name the item holds on the bus.
  virtual std::string name() const = 0;
};

}  // namespace zelmor::gui::shell
