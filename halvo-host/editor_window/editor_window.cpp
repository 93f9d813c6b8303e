#include "halvo-host/editor_window/editor_window.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace halvo_host::editor_window {

using host::HostError;

namespace {
std::atomic<Kind> g_kind{Kind::x11};
}  // namespace

bool on_main_thread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

void use(Kind kind) {
  g_kind.store(kind, std::memory_order_release);
}

Kind in_use() {
  return g_kind.load(std::memory_order_acquire);
}

host::Result<std::unique_ptr<EditorWindow>> open(std::string_view title, std::uint32_t width,
                                                 std::uint32_t height) {
  // Windows belong to the main thread's event handling.
  if (!on_main_thread())
    return std::unexpected(HostError::other("editor windows must be opened on the main thread"));
  return in_use() == Kind::headless ? headless::open(title, width, height) : x11::open(title, width, height);
}

bool keep(EditorWindow& window) {
  window.pump();
  if (!window.visible() && !window.minimised()) return false;
  window.fit_to_plugin_view();
  return true;
}

host::Status reachable() {
  if (!on_main_thread())
    return std::unexpected(HostError::other("editor windows must be opened on the main thread"));
  return in_use() == Kind::headless ? host::Status{} : x11::reachable();
}

namespace headless {
namespace {
struct Table {
  std::mutex mutex;
  std::vector<Shown> windows;
  std::uintptr_t next = 1;
};
Table& table() {
  static Table t;
  return t;
}

template <typename F>
bool with(std::uintptr_t id, F&& f) {
  std::lock_guard lock(table().mutex);
  for (Shown& w : table().windows) {
    if (w.id != id) continue;
    f(w);
    return true;
  }
  return false;
}

class Window final : public EditorWindow {
 public:
  explicit Window(std::uintptr_t id) : id_(id) {}
  ~Window() override {
    std::lock_guard lock(table().mutex);
    std::erase_if(table().windows, [&](const Shown& w) { return w.id == id_; });
  }
  host::WindowHandle content() const override { return {host::WindowHandle::Kind::X11, id_}; }
  bool visible() override {
    bool v = false;
    with(id_, [&](Shown& w) { v = w.visible; });
    return v;
  }
  bool minimised() override {
    bool m = false;
    with(id_, [&](Shown& w) { m = w.minimised; });
    return m;
  }
  void fit_to_plugin_view() override {
    with(id_, [&](Shown& w) {
      if (!w.child || w.child->width < 1 || w.child->height < 1) return;
      w.size = *w.child;
    });
  }
  host::Size content_size() override {
    host::Size s;
    with(id_, [&](Shown& w) { s = w.size; });
    return s;
  }
  void pump() override {}

 private:
  std::uintptr_t id_;
};
}  // namespace

host::Result<std::unique_ptr<EditorWindow>> open(std::string_view title, std::uint32_t width,
                                                 std::uint32_t height) {
  std::lock_guard lock(table().mutex);
  Shown w;
  w.id = table().next++;
  w.title = std::string(title);
  w.size = {std::max(width, kLeastWidth), std::max(height, kLeastHeight)};
  table().windows.push_back(w);
  return std::make_unique<Window>(w.id);
}

std::vector<Shown> windows() {
  std::lock_guard lock(table().mutex);
  return table().windows;
}

bool close(std::uintptr_t id) {
  return with(id, [](Shown& w) {
    w.visible = false;
    w.minimised = false;
  });
}

bool minimise(std::uintptr_t id, bool minimised) {
  return with(id, [&](Shown& w) {
    w.minimised = minimised;
    w.visible = !minimised;
  });
}

bool set_child(std::uintptr_t id, host::Size size) {
  return with(id, [&](Shown& w) { w.child = size; });
}
}  // namespace headless

}  // namespace halvo_host::editor_window
