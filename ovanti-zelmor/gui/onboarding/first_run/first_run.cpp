/*
 * Draws two states with ImGui afresh each frame, `begin` first and then `inputs`, `outputs` or
 * both. A click leaves in one of two ways: "Use" queues an edit on `frame.pending`, while a wish
 * for an add sheet is returned as `Open`. `State` carries the once-only request flags from frame
 * to frame and holds this frame's rectangles. Both states offer the NDI notice a place through it,
 * and the first to do so wins.
 */
#include "ovanti-zelmor/gui/onboarding/first_run/first_run.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/sheets/add/tiles.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::first_run {

namespace {

namespace st = zelmor_api::state;
using kit::Rect;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

constexpr std::string_view kParagraph =
    "Pick where zelmor plays. Start jamming, in Settings \u203a Setup, plays what this computer plays on its "
    "default output, the apps muted, so nothing plays twice.";

using add::tiles::sense;
using add::tiles::Sensed;

// Asks for the NDI runtime once and keeps the notice's place when no state
// drawn this frame took it yet.
void ndi_under(State& state, const frame::Frame& frame, float x, float y, float width) {
  // `std::exchange` returns the old flag while setting it, so the request is queued on the first
  // call alone.
  if (!std::exchange(state.asked_ndi_runtime, true)) frame.pending.emplace_back(op::NdiRuntime{});
  if (!state.ndi_at) state.ndi_at = {{x, y}, width};
}

}  // namespace

// `fit` must be at least 1, as `fitting_rows` ensures: at 0 the subtraction would wrap round. The
// "more" row takes up a slot itself, so 3 devices with 1 slot give {0, true}, the "more" row
// alone.
std::pair<std::size_t, bool> shown_rows(std::size_t devices, std::size_t fit) {
  if (devices <= fit) return {devices, false};
  return {fit - 1, true};
}

// Takes off the 78 and the paragraph above the rows and the 32 below them, then counts rows of 42
// with a gap of 8. A height of 402 with a paragraph of 42 leaves 250, so 5 rows. The test against
// 1 comes before the cast, as a negative float must not become a size.
std::size_t fitting_rows(float height, float paragraph) {
  const float room = std::floor((height - (78 + paragraph) - 32) / 50);
  return room < 1 ? 1 : static_cast<std::size_t>(room);
}

// Must run before `inputs` and `outputs` in a frame: otherwise the notice keeps its old place and
// `uses` grows with each drawing. The asked flags stay as they are, or the requests would go out
// again.
void begin(State& state) {
  state.ndi_at.reset();
  state.tiles.clear();
  state.uses.clear();
}

std::optional<Open> inputs(State& state, const frame::Frame& frame, float x0, float x1, float top) {
  const float width = x1 - x0;
  ImGui::SetCursorScreenPos({x0, top});
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  // The area ends with the tiles: a control below them stays reachable.
  const float height = std::min(add::tiles::first_run_height(width), frame.rect.max.y - top);
  // ImGui reads a child height of 0 or less as relative to the room left, so the height is kept at
  // 1 or more.
  ImGui::BeginChild("first-run", {width, std::max(height, 1.0f)}, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  const auto clicked = add::tiles::first_run(width, &state.tiles);
  const float bottom = ImGui::GetCursorScreenPos().y;
  ImGui::EndChild();
  ImGui::PopStyleVar();
  if (frame.view.channels.empty()) ndi_under(state, frame, x0, bottom + 12, width);
  if (!clicked) return std::nullopt;
  return Open{add::Side::inputs, clicked->opens()};
}

std::optional<Open> outputs(State& state, const frame::Frame& frame,
                            std::span<const zelmor_api::monitor::OutputDevice> devices, float x0, float x1, float y0,
                            float bottom) {
  if (!std::exchange(state.asked_output_devices, true)) frame.pending.emplace_back(op::ListOutputDevices{});
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const auto paragraph = kit::typeface::wrap_words(Type::Body, kParagraph, (x1 - x0) - 48);
  const float line_h = kit::typeface::height(Type::Body);
  const float T = line_h * static_cast<float>(paragraph.size());
  const std::size_t fit = fitting_rows(bottom - y0, T);
  const auto [rows, more] = shown_rows(devices.size(), fit);
  // `min(devices, fit)` counts the "more" row too. The 78 is the 22 above the icon box, its 30,
  // and the gaps of 14 and 12 around the paragraph, so it changes together with the `y` steps
  // below and with `fitting_rows`.
  const float card_bottom = y0 + 78 + T + 32 + 50 * static_cast<float>(std::min(devices.size(), fit));
  d->AddRectFilled(vec({x0, y0}), vec({x1, card_bottom}), colour(p.faint), 10);
  const Rect box{{x0 + 24, y0 + 22}, {x0 + 54, y0 + 52}};
  d->AddRectFilled(vec(box.min), vec(box.max), colour(p.control_fill), 8);
  kit::kind::icon(d, kind::Kind::Speakers, p.ink, box.centre(), 18);
  kit::fit_with_tip(d, {0, 1}, "Where should sound go?", Type::Title, {box.max.x + 12, box.centre().y},
                    x1 - 24 - (box.max.x + 12), p.ink_bright);
  float y = box.max.y + 14;
  for (const auto& l : paragraph) {
    kit::typeface::text(d, {0, 0}, Type::Body, l, {x0 + 24, y}, p.ink);
    y += line_h;
  }
  y = box.max.y + 14 + T + 12;
  std::optional<Open> out;
  const float rx0 = x0 + 24, rx1 = x1 - 24;
  for (std::size_t i = 0; i < rows; ++i) {
    const auto& device = devices[i];
    const Rect r{{rx0, y}, {rx1, y + 42}};
    const Sensed s = sense(fmt::format("use:{}", device.name), r);
    d->AddRectFilled(vec(r.min), vec(r.max), colour(s.hovered ? kit::hovered(p.surface) : p.surface), 8);
    kit::kind::icon(d, kind::Kind::Speakers, p.ink, {x0 + 42, r.centre().y}, 16);
    kit::fit_with_tip(d, {0, 1}, device.name, Type::Body, {x0 + 60, r.centre().y}, std::max(r.width() - 90, 1.0f),
                      p.ink_bright);
    kit::typeface::text(d, {2, 1}, Type::Small, "Use", {r.max.x - 14, r.centre().y}, p.accent);
    state.uses.emplace_back(device.name, r);
    if (s.clicked) frame.pending.push_back(outputs::main_on(frame.view, device.name));
    y += 50;
  }
  if (more) {
    const Rect r{{rx0, y}, {rx1, y + 42}};
    const Sensed s = sense("use-more", r);
    d->AddRectFilled(vec(r.min), vec(r.max), colour(s.hovered ? kit::hovered(p.surface) : p.surface), 8);
    kit::typeface::text(d, {0, 1}, Type::Body, fmt::format("{} more\u2026", devices.size() - rows),
                        {x0 + 36, r.centre().y}, p.ink);
    kit::typeface::text(d, {2, 1}, Type::Small, "More\u2026", {r.max.x - 14, r.centre().y}, p.accent);
    if (s.clicked) out = Open{add::Side::outputs, add::AddKind::AudioOut};
    y += 50;
  }
  // `y` is already 50 past the last row's top: taking off the gap of 8 and adding 4 sets the link
  // 4 under that row.
  const Rect link = kit::paint::fit(d, {0, 0}, "Or send to an app, a machine or a controller", Type::Small,
                                    {x0 + 24, y - 8 + 4}, (x1 - 24) - (x0 + 24), p.ink_muted)
                        .rect;
  if (sense("send-elsewhere", link.grown(3, 3)).clicked) out = Open{add::Side::outputs, add::AddKind::OscOut};
  ndi_under(state, frame, x0, card_bottom + 12, x1 - x0);
  return out;
}

}  // namespace zelmor::gui::first_run
