/*
 * Shows the hub's channels and destinations as a plain list of text lines. `poll_at` fetches the
 * state, turns it into lines with `page_lines` and keeps them; `ui` draws a `Still`, a snapshot of
 * those lines with the size and time. Drawing fetches nothing, so the page shows what the last
 * successful poll left.
 */
#include "ovanti-zelmor/gui/shell/lines.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/kit/kit.hpp"

#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::shell {

namespace {

class Lines final : public App {
 public:
  explicit Lines(std::shared_ptr<zelmor_api::ZelmorApi> api) : api_(std::move(api)) {}

  void set_display_hooks(DisplayHooks hooks) override { hooks_ = std::move(hooks); }

  std::optional<std::chrono::nanoseconds> ui(std::uint64_t now) override {
    draw(still(now));
    return std::nullopt;
  }

  std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t /*now*/) override {
    // Holds the caller until the request is done. On failure the earlier lines stay on the page.
    auto state = main_loop::block_on(api_->get_state({}));
    if (!state) {
      logger::debug("zelmor_hub::gui::app", "gui: {}", state.error().message);
      return std::nullopt;
    }
    auto lines = page_lines(*state);
    // Unchanged lines return nothing; changed ones are stored and return a zero duration.
    if (lines == lines_) return std::nullopt;
    lines_ = std::move(lines);
    return std::chrono::nanoseconds(0);
  }

  void follow_seen(bool visible) override { shown_ = visible; }

  std::vector<AppOp> app_ops() override { return std::exchange(ops_, {}); }

  Still still(std::uint64_t now) const override {
    Still s;
    // Works without an ImGui context, and a missing or non-positive size falls back to 1224 by
    // 612.
    const ImVec2 size = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().DisplaySize : ImVec2(1224, 612);
    s.width = size.x > 0 ? size.x : 1224;
    s.height = size.y > 0 ? size.y : 612;
    s.now = now;
    s.shown = shown_;
    s.lines = lines_;
    return s;
  }

  void draw(const Still& still) const override {
    const kit::Palette palette = kit::Palette::installed();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    kit::Point at{start.x, start.y};
    // Captures `at` by reference: each call moves it down by the text height plus 8, so the order
    // of calls is the order on the page.
    const auto put = [&](kit::Type type, std::string_view text, kit::Rgba colour) {
      const auto rect = kit::typeface::text(painter, {}, type, text, at, colour);
      kit::marks::record("line", rect);
      at.y += kit::typeface::height(type) + 8;
    };
    put(kit::Type::Title, "zelmor", palette.ink_bright);
    // Also shown before the first successful poll, when no lines are stored.
    if (still.lines.empty()) put(kit::Type::Small, "no channels yet", palette.ink_muted);
    for (const auto& line : still.lines) put(kit::Type::Strong, line, palette.ink);
    // Painting into the draw list does not move ImGui's cursor, so the used height is claimed here
    // for the layout.
    ImGui::Dummy(ImVec2(1, at.y - start.y));
  }

  // No page takes files yet: the log says what came, in drop order.
  void dropped(std::vector<std::filesystem::path> paths) override {
    std::string list;
    for (const auto& path : paths) list += (list.empty() ? "" : ", ") + path.string();
    logger::info("zelmor_hub::gui::app", "gui: files dropped: {}", list);
  }

 private:
  std::shared_ptr<zelmor_api::ZelmorApi> api_;
  DisplayHooks hooks_;
  std::vector<std::string> lines_;
  std::vector<AppOp> ops_;
  bool shown_ = false;
};

}  // namespace

// Channels come first, input by input, then destinations. The order counts: `poll_at` compares
// whole lists, so a mere reordering is a change.
std::vector<std::string> page_lines(const zelmor_api::state::HubState& state) {
  std::vector<std::string> lines;
  for (const auto& input : state.inputs)
    for (const auto& channel : input.channels) lines.push_back(fmt::format("channel {}", channel.id));
  for (const auto& dest : state.destinations) lines.push_back(fmt::format("destination {}", dest.name));
  return lines;
}

// `Lines` is local to its source file, so callers get it only as an `App`, which they own.
std::unique_ptr<App> lines_app(std::shared_ptr<zelmor_api::ZelmorApi> api) {
  return std::make_unique<Lines>(std::move(api));
}

}  // namespace zelmor::gui::shell
