// A test-only window on the shell: a fader and the rename field, driven from
// outside with real input (xdotool under Xvfb). It prints each gain the fader
// sends and each name the field commits, one line each, and draws the marks
// (ZELMOR_UI_MARKS) the window cases click by.
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/rename_field.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace {

namespace kit = zelmor::gui::kit;
namespace shell = zelmor::gui::shell;
namespace rename = zelmor::gui::rename;

class Gallery final : public shell::App {
 public:
  void set_display_hooks(shell::DisplayHooks /*hooks*/) override {}
  std::optional<std::chrono::nanoseconds> ui(std::uint64_t /*now*/) override {
    const kit::Palette palette = kit::Palette::installed();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    kit::typeface::text(painter, {}, kit::Type::Heading, "Kit gallery · −12.0 dB … straße", {24, 20}, palette.ink);
    ImGui::SetCursorScreenPos(ImVec2(24, 70));
    if (kit::fader::fader("gallery-fader", gain_, std::string_view("Gain"), 400, 60).changed) say("gain", fmt::format("{:.4f}", gain_));
    // The name opens for renaming on "Rename", as a page's title does on a
    // double click; the field ends when it loses the keyboard.
    ImGui::SetCursorScreenPos(ImVec2(340, 128));
    if (kit::button::button(kit::ButtonKind::Outline, "Rename", false).clicked)
      renaming_ = rename::Renaming::start(target_, 0, name_);
    const kit::Rect field{{24, 130}, {324, 154}};
    if (auto op = rename::field(field, renaming_, target_, 0, kit::Type::Body, palette)) {
      name_ = zelmor::gui::op::get_if<zelmor::gui::op::Rename>(&*op)->to;
      say("renamed", name_);
    }
    kit::typeface::text(painter, {}, kit::Type::Body, "name: " + name_, {24, 170}, palette.ink_muted);
    // As the window's pages do: frames keep coming while a drag holds a control.
    if (ImGui::IsAnyItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left))
      return std::chrono::milliseconds(16);
    return std::nullopt;
  }
  std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t /*now*/) override { return std::nullopt; }
  void follow_seen(bool /*visible*/) override {}
  std::vector<shell::AppOp> app_ops() override { return {}; }
  shell::Still still(std::uint64_t now) const override {
    shell::Still s;
    s.now = now;
    return s;
  }
  void draw(const shell::Still& /*still*/) const override {}

 private:
  static void say(std::string_view what, const std::string& value) {
    fmt::print("{} {}\n", what, value);
    std::fflush(stdout);
  }
  float gain_ = 0.5F;
  std::string name_ = "drums";
  rename::Target target_{rename::target::Input{"drums"}};
  std::optional<rename::Renaming> renaming_;
};

}  // namespace

int main() {
  auto opened = shell::open_x11();
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error().to_string());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  shell::Hooks hooks;
  hooks.clock = [start] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  };
  auto ran = shell::run(std::move(*opened), std::make_unique<Gallery>(), std::move(hooks));
  if (!ran) {
    fmt::print(stderr, "{}\n", ran.error().to_string());
    return 1;
  }
  return 0;
}
