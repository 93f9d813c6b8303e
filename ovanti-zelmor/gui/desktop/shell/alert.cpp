// The start failure's alert: a window of its own on the same layer and
// toolkit as the main window, drawn until it is dismissed.
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::gui::shell {

namespace {
constexpr std::string_view alert_log = "zelmor_hub::gui::shell";
// GLFW's key codes, which the window layer's input carries.
constexpr int kEscape = 256;
// Both Enter keys are listed because GLFW reports the keypad's under a code of its own.
constexpr int kEnter = 257;
constexpr int kKeypadEnter = 335;
}  // namespace

// Blocks the caller until the window is dismissed by Enter, Escape, a close request or the button.
// When the display or the window cannot be opened, the text goes to the error log instead and the
// call returns at once.
void alert(std::string_view title, std::string_view message) {
  auto display = window::open_x11();
  if (!display) {
    logger::error(alert_log, "{}: {}", title, message);
    return;
  }
  window::Spec spec;
  spec.title = std::string(title);
  spec.size = {520, 200};
  spec.minimum = {320, 140};
  auto opened = (*display)->open(spec);
  if (!opened) {
    logger::error(alert_log, "{}: {}", title, message);
    return;
  }
  window::Window& win = **opened;
  win.make_current();
  ImGuiContext* context = make_context(win.glfw_window());
  win.show();
  win.raise();
  bool dismissed = false;
  while (!dismissed) {
    for (const auto& input : win.take_input()) {
      if (const auto* key = std::get_if<window::Key>(&input);
          key && key->down && (key->key == kEnter || key->key == kKeypadEnter || key->key == kEscape))
        dismissed = true;
    }
    if (win.take_close_request()) dismissed = true;
    // Leaves before another frame is begun. A click on the button is only noticed while drawing,
    // so that frame is still finished and presented before the loop's condition ends it.
    if (dismissed) break;
    win.make_current();
    ImGui::SetCurrentContext(context);
    ImGui_ImplGlfw_NewFrame();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    const window::Size size = win.size();
    begin_page(static_cast<float>(size.width), static_cast<float>(size.height));
    ImGui::TextUnformatted(spec.title.c_str());
    ImGui::Separator();
    // A wrap position of 0 wraps the text at the window's right edge.
    ImGui::PushTextWrapPos(0);
    // Both ends are passed because a string_view need not end in a null; the title is drawn from
    // the copy in spec.
    ImGui::TextUnformatted(message.data(), message.data() + message.size());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("OK", ImVec2(80, 0))) dismissed = true;
    end_page();
    const window::Size pixels = win.pixels();
    draw_frame(win.framebuffer(), pixels.width, pixels.height);
    win.present();
    (*display)->wait(std::chrono::milliseconds(100));
  }
  // Done while the window and display still exist, as both are locals destroyed on return.
  drop_context(context, true);
  ImGui::SetCurrentContext(nullptr);
}

}  // namespace zelmor::gui::shell
