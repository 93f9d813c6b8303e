// A CLAP plug-in's editor: in the host's own window, floating in a window the
// plug-in makes, or embedded in a caller's window. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "halvo-host/clap/abi.hpp"
#include "halvo-host/clap/plugin.hpp"
#include "halvo-host/editor_window/editor_window.hpp"
#include "halvo-host/host.hpp"

namespace halvo_host::clap::gui {

namespace hh = halvo_host::host;

class ClapEditor {
 public:
  enum class Kind : std::uint8_t { Window, Floating, Embedded };

  static hh::Result<ClapEditor> open(ClapPlugin& plugin);
  static hh::Result<std::pair<ClapEditor, hh::Size>> open_in(ClapPlugin& plugin, hh::WindowHandle parent);

  ClapEditor(ClapEditor&& other) noexcept;
  ClapEditor& operator=(ClapEditor&& other) noexcept;
  ~ClapEditor();

  hh::Result<hh::Size> resize(std::uint32_t width, std::uint32_t height);
  // Removes the GUI and closes the host's window if there is one.
  void destroy();
  // The plug-in's own size, if it says.
  std::optional<hh::Size> size() const;
  // Upkeep: false when the user closed the host's window; a window still
  // shown is fitted to the plug-in's view.
  bool keep();

  Kind kind() const { return kind_; }
  editor_window::EditorWindow* window() const { return window_.get(); }

 private:
  ClapEditor(Kind kind, const clap_plugin_gui_t* gui, const clap_plugin_t* plugin,
             std::unique_ptr<editor_window::EditorWindow> window)
      : kind_(kind), gui_(gui), plugin_(plugin), window_(std::move(window)) {}
  Kind kind_;
  const clap_plugin_gui_t* gui_ = nullptr;
  const clap_plugin_t* plugin_ = nullptr;
  std::unique_ptr<editor_window::EditorWindow> window_;
};

// Gives the plug-in's GUI its parent and shows it.
hh::Status attach(const clap_plugin_gui_t* gui, const clap_plugin_t* plugin, hh::WindowHandle parent);

}  // namespace halvo_host::clap::gui
