/*
 * Builds and tears down Dear ImGui contexts, wraps the page in one full-frame window, and turns a
 * finished frame into pixels in a GL framebuffer, either whole or just where a Damage finds
 * changes. StillRenderer strings these steps together off screen: it sizes a canvas, runs one
 * complete frame in a context of its own and reads the pixels back. The current ImGui context is
 * shared state that these functions switch, so StillRenderer puts the caller's back after each
 * use. GL calls run throughout, so a GL context has to be current as well.
 */
#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"

// Has to stand before glext.h, which declares functions such as glBindFramebuffer only when this
// is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <cmath>
#include <filesystem>

#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"

namespace zelmor::gui::shell {

namespace {

// The window's theme, then the kit's palette over it and its font set: the
// still renderer's contexts the same as the window's, so a still looks like
// the window.
void dress() {
  ImGui::StyleColorsDark();
  kit::install(kit::typeface::definitions(true), kit::Palette{});
}

}  // namespace

ImGuiContext* make_context(void* glfw_window) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  // The window keeps its own files; the toolkit writes none.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  dress();
  // Without a GLFW window no platform back end fills in the display size and frame time, so the
  // caller sets them before each NewFrame, as StillRenderer::render does.
  if (glfw_window != nullptr) ImGui_ImplGlfw_InitForOpenGL(static_cast<GLFWwindow*>(glfw_window), true);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  return context;
}

void drop_context(ImGuiContext* context, bool glfw) {
  if (context == nullptr) return;
  // The back ends' shutdown calls act on the current context, so it is switched first and
  // destroyed last. `glfw` must match whether make_context was given a window.
  ImGui::SetCurrentContext(context);
  ImGui_ImplOpenGL3_Shutdown();
  if (glfw) ImGui_ImplGlfw_Shutdown();
  kit::forget(context);
  ImGui::DestroyContext(context);
}

void begin_page(float width, float height) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  // The window's own area never scrolls: what scrolls is drawn in areas of its own.
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                     ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("page", nullptr, flags);
}

void end_page() { ImGui::End(); }

std::span<const Part> draw_frame(unsigned framebuffer, int width, int height, Damage* damage) {
  ImGui::Render();
  return draw(*ImGui::GetDrawData(), framebuffer, width, height, damage);
}

std::span<const Part> draw(ImDrawData& data, unsigned framebuffer, int width, int height, Damage* damage) {
  // An empty span with a non-null pointer. It is returned both when nothing changed and when no
  // damage was passed, so the caller tells the two apart by its own argument.
  static constexpr Part kNone{};
  std::span<const Part> parts(&kNone, 0);
  if (damage != nullptr) {
    parts = damage->compare(data, width, height);
    // Returns before any GL call, leaving the framebuffer's pixels as they were.
    if (parts.empty()) return parts;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  const ImVec4 back = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(back.x, back.y, back.z, 1.0F);
  if (damage == nullptr || damage->whole()) {
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
  } else {
    // Each part cleared and drawn again from its triangles alone; the rest
    // of the framebuffer keeps the last frame's pixels.
    glEnable(GL_SCISSOR_TEST);
    for (const Part& p : parts) {
      // GL counts scissor rows from the bottom, parts from the top: in a frame 600 high, a part at
      // y 100 and 50 high starts at 600 - 100 - 50 = 450.
      glScissor(p.x, height - p.y - p.height, p.width, p.height);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(&damage->cut(data));
    damage->give_back(data);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return parts;
}

StillRenderer::StillRenderer() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = make_context(nullptr);
  ImGui::SetCurrentContext(previous);
}

StillRenderer::~StillRenderer() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  canvas_.reset();
  drop_context(context_, false);
  // If the destroyed context was the current one, putting it back would leave a dangling pointer,
  // so none is current instead.
  ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
}

ovanti_base::Result<std::vector<std::uint8_t>> StillRenderer::render(const App& app, const Still& still) {
  const ovanti_platform::window::Size size{static_cast<int>(std::lround(still.width)),
                                           static_cast<int>(std::lround(still.height))};
  // The canvas is kept while the rounded size stays the same. If making a new one fails, the old
  // one is already gone, and the next call tries again; the early return comes before the context
  // is switched.
  if (!canvas_ || canvas_->size() != size) {
    canvas_.reset();
    auto made = ovanti_platform::window::Canvas::make(size);
    if (!made) return std::unexpected(made.error());
    canvas_.emplace(std::move(*made));
  }
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(still.width, still.height);
  // A fixed step, since no clock drives this context.
  io.DeltaTime = 1.0F / 60.0F;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  begin_page(still.width, still.height);
  app.draw(still);
  end_page();
  draw_frame(canvas_->framebuffer(), size.width, size.height);
  kit::marks::end_frame(false);
  ImGui::SetCurrentContext(previous);
  return canvas_->read();
}

}  // namespace zelmor::gui::shell
