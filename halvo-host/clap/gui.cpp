#include "halvo-host/clap/gui.hpp"

#include <fmt/format.h>

namespace halvo_host::clap::gui {

using hh::HostError;

namespace {
// CLAP's calls answer a bare false: these are the words for each.
constexpr const char* kCreateFailed = "Failed to create plugin GUI";
constexpr const char* kParentFailed = "Failed to set plugin window parent";
constexpr const char* kShowFailed = "Failed to show plugin window";
constexpr const char* kSizeFailed = "Failed to set plugin window size";
constexpr hh::Size kNoSize{800, 600};

bool supports(const clap_plugin_gui_t* gui, const clap_plugin_t* plugin, bool floating) {
  return gui->is_api_supported != nullptr && gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, floating);
}

bool create(const clap_plugin_gui_t* gui, const clap_plugin_t* plugin, bool floating) {
  return gui->create != nullptr && gui->create(plugin, CLAP_WINDOW_API_X11, floating);
}

void destroy_gui(const clap_plugin_gui_t* gui, const clap_plugin_t* plugin) {
  if (gui->destroy != nullptr) gui->destroy(plugin);
}

std::optional<hh::Size> reported(const clap_plugin_gui_t* gui, const clap_plugin_t* plugin) {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  if (gui->get_size == nullptr || !gui->get_size(plugin, &w, &h)) return std::nullopt;
  return hh::Size{w, h};
}
}  // namespace

hh::Status attach(const clap_plugin_gui_t* gui, const clap_plugin_t* plugin, hh::WindowHandle parent) {
  if (parent.kind != hh::WindowHandle::Kind::X11)
    return std::unexpected(HostError::load("unsupported window handle for CLAP"));
  clap_window_t window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = static_cast<unsigned long>(parent.handle);
  if (gui->set_parent == nullptr || !gui->set_parent(plugin, &window))
    return std::unexpected(HostError::load(fmt::format("gui set_parent: {}", kParentFailed)));
  if (gui->show == nullptr || !gui->show(plugin))
    return std::unexpected(HostError::load(fmt::format("gui show: {}", kShowFailed)));
  return {};
}

hh::Result<ClapEditor> ClapEditor::open(ClapPlugin& plugin) {
  const auto* gui = plugin.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  if (gui == nullptr) return std::unexpected(HostError::load("plugin has no GUI"));
  const clap_plugin_t* raw = plugin.raw();
  bool floating = false;
  if (supports(gui, raw, false))
    floating = false;
  else if (supports(gui, raw, true))
    floating = true;
  else
    return std::unexpected(HostError::load("plugin GUI not supported by host"));
  // Checked before the plug-in makes anything it would tie to this thread
  // or a display.
  if (!floating)
    if (auto ready = editor_window::reachable(); !ready) return std::unexpected(ready.error());
  if (!create(gui, raw, floating))
    return std::unexpected(HostError::load(fmt::format("gui create: {}", kCreateFailed)));
  if (floating) {
    if (gui->suggest_title != nullptr) gui->suggest_title(raw, "Halvo");
    if (gui->show == nullptr || !gui->show(raw)) {
      destroy_gui(gui, raw);
      return std::unexpected(HostError::load(fmt::format("gui show: {}", kShowFailed)));
    }
    return ClapEditor(Kind::Floating, gui, raw, nullptr);
  }
  const hh::Size size = reported(gui, raw).value_or(kNoSize);
  auto window = editor_window::open(editor_window::kTitle, size.width, size.height);
  if (!window) {
    destroy_gui(gui, raw);
    return std::unexpected(window.error());
  }
  if (auto attached = attach(gui, raw, (*window)->content()); !attached) {
    destroy_gui(gui, raw);
    return std::unexpected(attached.error());
  }
  (*window)->fit_to_plugin_view();
  return ClapEditor(Kind::Window, gui, raw, std::move(*window));
}

hh::Result<std::pair<ClapEditor, hh::Size>> ClapEditor::open_in(ClapPlugin& plugin,
                                                                    hh::WindowHandle parent) {
  const auto* gui = plugin.extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
  if (gui == nullptr) return std::unexpected(HostError::load("plugin has no GUI"));
  const clap_plugin_t* raw = plugin.raw();
  if (!supports(gui, raw, false))
    return std::unexpected(HostError::load("plugin GUI cannot be embedded (floating only)"));
  if (parent.kind != hh::WindowHandle::Kind::X11)
    return std::unexpected(HostError::load("unsupported window handle for CLAP"));
  if (!create(gui, raw, false))
    return std::unexpected(HostError::load(fmt::format("gui create: {}", kCreateFailed)));
  if (auto attached = attach(gui, raw, parent); !attached) {
    destroy_gui(gui, raw);
    return std::unexpected(attached.error());
  }
  const hh::Size size = reported(gui, raw).value_or(kNoSize);
  return std::pair{ClapEditor(Kind::Embedded, gui, raw, nullptr), size};
}

ClapEditor::ClapEditor(ClapEditor&& other) noexcept
    : kind_(other.kind_),
      gui_(std::exchange(other.gui_, nullptr)),
      plugin_(std::exchange(other.plugin_, nullptr)),
      window_(std::move(other.window_)) {}

ClapEditor& ClapEditor::operator=(ClapEditor&& other) noexcept {
  if (this == &other) return *this;
  destroy();
  kind_ = other.kind_;
  gui_ = std::exchange(other.gui_, nullptr);
  plugin_ = std::exchange(other.plugin_, nullptr);
  window_ = std::move(other.window_);
  return *this;
}

ClapEditor::~ClapEditor() {
  destroy();
}

void ClapEditor::destroy() {
  if (gui_ != nullptr) destroy_gui(gui_, plugin_);
  gui_ = nullptr;
  window_.reset();
}

std::optional<hh::Size> ClapEditor::size() const {
  if (gui_ == nullptr) return std::nullopt;
  return reported(gui_, plugin_);
}

hh::Result<hh::Size> ClapEditor::resize(std::uint32_t width, std::uint32_t height) {
  if (gui_->can_resize != nullptr && gui_->can_resize(plugin_)) {
    std::uint32_t w = width;
    std::uint32_t h = height;
    if (gui_->adjust_size != nullptr && !gui_->adjust_size(plugin_, &w, &h)) {
      w = width;
      h = height;
    }
    if (gui_->set_size == nullptr || !gui_->set_size(plugin_, w, h))
      return std::unexpected(HostError::load(fmt::format("gui set_size: {}", kSizeFailed)));
    if (window_) window_->fit_to_plugin_view();
    return hh::Size{w, h};
  }
  if (auto now = size()) return *now;
  return std::unexpected(HostError::load("the editor reports no size"));
}

bool ClapEditor::keep() {
  return !window_ || editor_window::keep(*window_);
}

}  // namespace halvo_host::clap::gui
