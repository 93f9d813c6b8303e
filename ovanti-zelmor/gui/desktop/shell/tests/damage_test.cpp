#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/desktop/shell/damage.hpp"
#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/textures.hpp"
#include "platform/window/canvas.hpp"

namespace {

using zelmor::gui::shell::Damage;
using zelmor::gui::shell::Part;
namespace window = ovanti_platform::window;

constexpr int kWidth = 640, kHeight = 480;

// One draw list of quads, each in a command of its own, over a frame of
// kWidth × kHeight points.
struct Frame {
  ImDrawList list{nullptr};
  ImDrawList* lists[1] = {&list};
  ImDrawData data;

  explicit Frame(float scale = 1) {
    data.Valid = true;
    data.CmdListsCount = 1;
    data.DisplaySize = ImVec2(kWidth / scale, kHeight / scale);
    data.FramebufferScale = ImVec2(scale, scale);
  }
  Frame& quad(ImVec4 r, ImU32 colour, unsigned texture = 1) {
    ImDrawCmd cmd;
    cmd.ClipRect = ImVec4(0, 0, kWidth, kHeight);
    cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
    cmd.IdxOffset = static_cast<unsigned>(list.IdxBuffer.Size);
    cmd.ElemCount = 6;
    const auto first = static_cast<ImDrawIdx>(list.VtxBuffer.Size);
    for (const ImVec2 at : {ImVec2(r.x, r.y), ImVec2(r.z, r.y), ImVec2(r.z, r.w), ImVec2(r.x, r.w)})
      list.VtxBuffer.push_back(ImDrawVert{at, ImVec2(0, 0), colour});
    for (const int i : {0, 1, 2, 0, 2, 3}) list.IdxBuffer.push_back(static_cast<ImDrawIdx>(first + i));
    list.CmdBuffer.push_back(cmd);
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    return *this;
  }
  ImDrawData& bound() {
    lists[0] = &list;
    data.CmdLists = lists;
    return data;
  }
};

std::vector<Part> compare(Damage& damage, Frame& f, int width = kWidth, int height = kHeight) {
  const auto parts = damage.compare(f.bound(), width, height);
  return {parts.begin(), parts.end()};
}

constexpr ImU32 kBack = 0xFF202020, kInk = 0xFFFFFFFF, kRed = 0xFF0000FF;
const ImVec4 kAll(0, 0, kWidth, kHeight), kA(100, 100, 140, 120), kB(400, 300, 410, 310);

// The tiles a change touches, and only when something changed; the whole
// framebuffer whenever the last picture can't be trusted.
TEST(Damage, GivesTheTilesThatChangedAndTheWholeFrameWhenItCantTell) {
  Damage damage;
  const auto whole = std::vector<Part>{{0, 0, kWidth, kHeight}};
  EXPECT_EQ(compare(damage, Frame().quad(kAll, kBack).quad(kA, kInk)), whole);
  EXPECT_TRUE(damage.whole());
  EXPECT_EQ(compare(damage, Frame().quad(kAll, kBack).quad(kA, kInk)), std::vector<Part>{});

  // A quad's colour: the tiles under it and a pixel round it (96…160 × 96…128).
  EXPECT_EQ(compare(damage, Frame().quad(kAll, kBack).quad(kA, kRed)), (std::vector<Part>{{96, 96, 64, 32}}));
  EXPECT_FALSE(damage.whole());
  // Two changes far apart are two parts; a quad that went is a change.
  EXPECT_EQ(compare(damage, Frame().quad(kAll, kBack).quad(kB, kInk)),
            (std::vector<Part>{{96, 96, 64, 32}, {384, 288, 32, 32}}));
  // Parts a row of tiles apart stay apart; one spanning rows is one part.
  EXPECT_EQ(compare(damage, Frame().quad(kAll, kBack).quad(kB, kInk).quad({200, 40, 210, 90}, kRed)),
            (std::vector<Part>{{192, 32, 32, 64}}));

  Frame same;
  same.quad(kAll, kBack).quad(kB, kInk);
  (void)compare(damage, same);
  EXPECT_EQ(compare(damage, same, kWidth, kHeight - 10), (std::vector<Part>{{0, 0, kWidth, kHeight - 10}}));
  damage.invalidate();
  EXPECT_EQ(compare(damage, same, kWidth, kHeight - 10), (std::vector<Part>{{0, 0, kWidth, kHeight - 10}}));
  // Most of the frame changed: drawn whole.
  EXPECT_EQ(compare(damage, Frame().quad(kAll, kRed), kWidth, kHeight - 10), (std::vector<Part>{{0, 0, kWidth, kHeight - 10}}));
}

TEST(Damage, ATextureUploadedAgainUnderItsNameIsAChangeWhereItIsDrawn) {
  Damage damage;
  Frame f;
  f.quad(kAll, kBack).quad(kB, kInk, 77);
  (void)compare(damage, f);
  EXPECT_EQ(compare(damage, f), std::vector<Part>{});
  zelmor::gui::kit::textures::changed(77);
  EXPECT_EQ(compare(damage, f), (std::vector<Part>{{384, 288, 32, 32}}));
  EXPECT_EQ(compare(damage, f), std::vector<Part>{});
}

// Two pixels a point: the parts are in pixels. A scale that doesn't divide
// evenly is drawn whole every frame.
TEST(Damage, PartsAreInPixelsAndAnUnevenScaleIsDrawnWhole) {
  Damage damage;
  (void)compare(damage, Frame(2).quad({0, 0, 320, 240}, kBack).quad({50, 50, 70, 60}, kInk));
  EXPECT_EQ(compare(damage, Frame(2).quad({0, 0, 320, 240}, kBack).quad({50, 50, 70, 60}, kRed)),
            (std::vector<Part>{{96, 96, 64, 32}}));
  Damage uneven;
  for (const ImU32 c : {kInk, kRed, kRed})
    EXPECT_TRUE(compare(uneven, Frame(1.5F).quad({0, 0, 400, 300}, kBack).quad({50, 50, 70, 60}, c)) ==
                (std::vector<Part>{{0, 0, kWidth, kHeight}}));
}

// The cut holds the triangles a part needs, each clipped to its part, and
// gives the frame its vertices back.
TEST(Damage, TheCutDrawsOnlyWhatThePartsNeedWithinThem) {
  Damage damage;
  (void)compare(damage, Frame().quad(kAll, kBack).quad(kA, kInk).quad(kB, kInk));
  Frame f;
  f.quad(kAll, kBack).quad(kA, kRed).quad(kB, kInk);
  ASSERT_EQ(compare(damage, f), (std::vector<Part>{{96, 96, 64, 32}}));
  ImDrawData& cut = damage.cut(f.bound());
  ASSERT_EQ(cut.CmdListsCount, 1);
  const ImDrawList& list = *cut.CmdLists[0];
  ASSERT_EQ(list.CmdBuffer.Size, 2);  // the background and kA; kB lies elsewhere
  EXPECT_EQ(cut.TotalIdxCount, 12);
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    EXPECT_GE(cmd.ClipRect.x, 96);
    EXPECT_GE(cmd.ClipRect.y, 96);
    EXPECT_LE(cmd.ClipRect.z, 160);
    EXPECT_LE(cmd.ClipRect.w, 128);
  }
  EXPECT_EQ(list.VtxBuffer.Size, 12);
  damage.give_back(f.bound());
  EXPECT_EQ(f.list.VtxBuffer.Size, 12);
  EXPECT_EQ(f.list.VtxBuffer[4].col, kRed);
}

// Drawn through the window's renderer, frames drawn in parts over the last
// picture come out pixel for pixel as the same frames drawn whole: text
// that changes, translucent shapes that move over others, a bar that
// grows, and a frame where nothing changed.
TEST(Damage, FramesDrawnInPartsMatchTheSameFramesDrawnWhole) {
  auto display = window::open_headless();
  if (!display) GTEST_SKIP() << display.error().to_string();
  window::Spec spec;
  spec.size = {kWidth, kHeight};
  auto win = (*display)->open(spec);
  ASSERT_TRUE(win) << win.error().to_string();
  (*win)->make_current();
  auto whole = window::Canvas::make({kWidth, kHeight});
  auto parts = window::Canvas::make({kWidth, kHeight});
  ASSERT_TRUE(whole && parts);
  ImGuiContext* context = zelmor::gui::shell::make_context(nullptr);
  Damage damage;
  int drawn_in_parts = 0;
  for (int frame = 0; frame < 12; ++frame) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0F / 60.0F;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    zelmor::gui::shell::begin_page(kWidth, kHeight);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const int t = frame == 6 ? 5 : frame;  // frame 6 repeats frame 5
    ImGui::Text("static line");
    ImGui::Text("frame %d of many, %s", t, t % 2 == 0 ? "even" : "odd");
    painter->AddRectFilled({20, 200}, {300, 260}, IM_COL32(40, 90, 160, 255), 6);
    painter->AddCircleFilled({60.0F + 23.0F * static_cast<float>(t), 230}, 25, IM_COL32(250, 200, 40, 120));
    painter->AddRectFilled({20, 300}, {20.0F + 37.0F * static_cast<float>(t), 312}, IM_COL32(90, 220, 90, 255));
    painter->AddLine({400, 40}, {600.0F, 40.0F + 30.0F * static_cast<float>(t)}, IM_COL32(255, 255, 255, 200), 1.5F);
    zelmor::gui::shell::end_page();
    ImGui::Render();
    ImDrawData& data = *ImGui::GetDrawData();
    (void)zelmor::gui::shell::draw(data, whole->framebuffer(), kWidth, kHeight);
    const auto drawn = zelmor::gui::shell::draw(data, parts->framebuffer(), kWidth, kHeight, &damage);
    if (frame == 6) {
      EXPECT_TRUE(drawn.empty());
    }
    if (!drawn.empty() && !damage.whole()) ++drawn_in_parts;
    const auto a = whole->read(), b = parts->read();
    ASSERT_EQ(a.size(), b.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i] ? 1 : 0;
    EXPECT_EQ(differ, 0U) << "frame " << frame;
    zelmor::gui::kit::marks::end_frame(false);
  }
  EXPECT_GE(drawn_in_parts, 8);
  zelmor::gui::shell::drop_context(context, false);
}

}  // namespace
