// A toolkit context with the kit installed and its fonts built, for tests
// that draw frames without a window.
#pragma once

#include <imgui.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"

namespace zelmor::gui::kit::testing {

struct Headless {
  explicit Headless(ImVec2 size) {
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0F / 60.0F;
    // As the window's OpenGL 3.3 renderer says: a draw list past 65,536
    // vertices is drawn in parts, not refused.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    install(typeface::definitions(true), Palette{});
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  }
  ~Headless() {
    forget(context);
    ImGui::DestroyContext(context);
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // One frame with the pointer at `mouse` (its first button down or not):
  // `draw` runs inside a borderless window over the whole context, and the
  // frame's marks are ended as the window ends them.
  template <typename Draw>
  void frame(ImVec2 mouse, bool down, Draw&& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::Render();
    marks::end_frame(false);
  }

  ImGuiContext* context = nullptr;
};

}  // namespace zelmor::gui::kit::testing
