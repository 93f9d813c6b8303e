// The toolkit's contexts as the shell makes them: one for the window and one
// for each off-screen renderer, each with its own font atlas. Dear ImGui
// keeps one current context for the process: everything here runs on the
// main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/gui/desktop/shell/damage.hpp"
#include "platform/window/canvas.hpp"
#include "platform/window/window.hpp"

struct ImGuiContext;
struct ImDrawData;

namespace zelmor::gui::shell {

class App;
struct Still;

// Makes a context with the window's face and the OpenGL 3 back end (and the
// GLFW one when `glfw_window` is given), current when it returns.
ImGuiContext* make_context(void* glfw_window);
void drop_context(ImGuiContext* context, bool glfw);
// Opens the page: one undecorated panel over the whole frame, `width` ×
// `height` points, into which the application object draws; `end_page`
// closes it.
void begin_page(float width, float height);
void end_page();
// Ends the toolkit's frame and draws it into the GL framebuffer
// `framebuffer` of `width` × `height` pixels over the page's colour; with
// `damage` (a framebuffer that keeps its pixels), only the parts that
// changed since the last frame it drew. The parts drawn: none when nothing
// changed, and nothing to say without `damage`.
std::span<const Part> draw_frame(unsigned framebuffer, int width, int height, Damage* damage = nullptr);
// The same for a frame already ended.
std::span<const Part> draw(ImDrawData& data, unsigned framebuffer, int width, int height, Damage* damage = nullptr);

// The keys of this frame that move the hub's history: Escape, and Ctrl+Z or
// Ctrl+Shift+Z unless a text field has the keyboard (it keeps both). Read
// from the window's own key events, so a tap shorter than a frame counts.
struct HistoryKeys {
  bool escape = false;
  bool undo = false;
  bool redo = false;
};
HistoryKeys history_keys();

// Draws `still` through `app` into a canvas of its size with a context of
// its own, on the GL context current now; the pixels, RGBA rows top first.
class StillRenderer {
 public:
  StillRenderer();
  ~StillRenderer();
  StillRenderer(const StillRenderer&) = delete;
  StillRenderer& operator=(const StillRenderer&) = delete;
  ovanti_base::Result<std::vector<std::uint8_t>> render(const App& app, const Still& still);

 private:
  ImGuiContext* context_ = nullptr;
  std::optional<ovanti_platform::window::Canvas> canvas_;
};

}  // namespace zelmor::gui::shell
