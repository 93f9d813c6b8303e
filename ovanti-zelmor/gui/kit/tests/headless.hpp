// A toolkit context with the kit installed and its fonts built, for tests
// that draw frames without a window.
#pragma once

#include <imgui.h>

#include "ovanti-zelmor/gui/kit/kit.hpp"

namespace zelmor::gui::kit::testing {

struct Headless {
  explicit Headless(ImVec2 size) {
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = size;
    io.DeltaTime = 1.0F / 60.0F;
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
  ImGuiContext* context = nullptr;
};

}  // namespace zelmor::gui::kit::testing
