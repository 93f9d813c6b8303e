#include "ovanti-zelmor/gui/sheets/add/tiles.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::add::tiles {

namespace {

using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

constexpr std::string_view kTitle = "Nothing coming in yet";
constexpr std::string_view kSentence = "Add the things you play. Each one gets a meter, so you can see it arrive.";
constexpr std::string_view kMore = "More kinds: network, OSC, gamepad, a take";

std::string_view tile_label(AddKind k) {
  switch (k) {
    case AddKind::AudioDevice:
      return "Audio device";
    case AddKind::AppSound:
      return "An app\u2019s sound";
    case AddKind::MidiIn:
      return "Controller";
    default:
      return "Video";
  }
}

kind::Kind tile_icon(AddKind k) {
  switch (k) {
    case AddKind::AudioDevice:
      return kind::Kind::Interface;
    case AddKind::AppSound:
      return kind::Kind::App;
    case AddKind::MidiIn:
      return kind::Kind::Midi;
    default:
      return kind::Kind::Camera;
  }
}

// The outline's corners as quarter circles of five points, clockwise from
// the top edge's right end.
std::vector<ImVec2> outline(Rect r, float radius) {
  std::vector<ImVec2> points;
  const std::array<Point, 4> centres{Point{r.max.x - radius, r.min.y + radius}, Point{r.max.x - radius, r.max.y - radius},
                                     Point{r.min.x + radius, r.max.y - radius}, Point{r.min.x + radius, r.min.y + radius}};
  for (int corner = 0; corner < 4; ++corner) {
    const double start = -std::numbers::pi / 2 + corner * std::numbers::pi / 2;
    for (int i = 0; i < 5; ++i) {
      const double a = start + i * std::numbers::pi / 8;
      points.emplace_back(centres[corner].x + radius * static_cast<float>(std::cos(a)),
                          centres[corner].y + radius * static_cast<float>(std::sin(a)));
    }
  }
  points.push_back(points.front());
  return points;
}

// Dashes 4 long with gaps of 3 along the closed path.
void dashed(ImDrawList* d, const std::vector<ImVec2>& path, Rgba ink) {
  constexpr float kDash = 4, kGap = 3;
  float phase = 0;  // distance into the current dash-and-gap period
  for (std::size_t i = 1; i < path.size(); ++i) {
    const ImVec2 a = path[i - 1], b = path[i];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float t = 0;
    while (t < len) {
      const bool on = phase < kDash;
      const float left = (on ? kDash : kDash + kGap) - phase;
      const float step = std::min(left, len - t);
      if (on) {
        const ImVec2 p{a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len};
        const ImVec2 q{a.x + (b.x - a.x) * (t + step) / len, a.y + (b.y - a.y) * (t + step) / len};
        d->AddLine(p, q, colour(ink), 1);
      }
      t += step;
      phase = std::fmod(phase + step, kDash + kGap);
    }
  }
}

// A tile's label in whole words at tw − 28. A single word wider than that
// stays whole while it fits the tile less its left inset, rather than being
// cut in two on a narrow page.
std::vector<std::string> label_rows(std::string_view label, float tw) {
  const float room = tw - 28;
  float widest = 0;
  for (std::size_t at = 0; at <= label.size();) {
    const std::size_t end = std::min(label.find(' ', at), label.size());
    widest = std::max(widest, kit::typeface::width(Type::Body, label.substr(at, end - at)));
    at = end + 1;
  }
  return kit::typeface::wrap_words(Type::Body, label, widest > room && widest <= tw - 14 ? tw - 14 : room);
}

// Whether every tile's label stands under its icon, clear of it, in whole
// words within the tile.
bool labels_fit(float tw) {
  // From just under the icon (its foot 31 below the tile's top) to the
  // label's foot, 12 above the tile's bottom.
  constexpr float kUnderIcon = 70 - 12 - 31;
  for (AddKind k : kTiles) {
    const auto rows = label_rows(tile_label(k), tw);
    if (kit::typeface::height(Type::Body) * static_cast<float>(rows.size()) > kUnderIcon) return false;
    for (const auto& row : rows)
      if (kit::typeface::width(Type::Body, row) > tw - 14) return false;
  }
  return true;
}

// Tile `i` from the tiles' top-left corner: two a row, 70 high; or, narrow,
// one a row, 34 high, in about the same height.
Rect tile_rect(float x0, float y0, float W, std::size_t i, bool narrow) {
  if (narrow) {
    const float top = y0 + 38 * static_cast<float>(i);
    return {{x0, top}, {x0 + W - 60, top + 34}};
  }
  const float tw = tile_width(W);
  const float x = x0 + static_cast<float>(i % 2) * (tw + 10), top = y0 + 80 * static_cast<float>(i / 2);
  return {{x, top}, {x + tw, top + 70}};
}

}  // namespace

Sensed sense(const std::string& id, Rect r) {
  ImGui::SetCursorScreenPos(vec(r.min));
  ImGui::InvisibleButton(id.c_str(), {std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)});
  kit::marks::mark(id, r);
  return {ImGui::IsItemDeactivated() && ImGui::IsItemHovered(), ImGui::IsItemHovered()};
}

float tile_width(float width) {
  return (width - 70) / 2;
}

float first_run_height(float W) {
  const auto title = kit::typeface::wrap_words(Type::Display, kTitle, W - 60);
  const auto sentence = kit::typeface::wrap_words(Type::Body, kSentence, W - 60);
  return 38 * static_cast<float>(title.size()) + 21 * static_cast<float>(sentence.size()) + 292;
}

std::optional<Clicked> first_run(float W, std::vector<std::pair<AddKind, kit::Rect>>* places) {
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const auto title = kit::typeface::wrap_words(Type::Display, kTitle, W - 60);
  const auto sentence = kit::typeface::wrap_words(Type::Body, kSentence, W - 60);
  const float title_h = 38 * static_cast<float>(title.size()), sub_h = 21 * static_cast<float>(sentence.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float L = at.x, T = at.y;
  ImGui::Dummy({W, first_run_height(W)});
  const Rect block{{L, T}, {L + W, T + first_run_height(W)}};
  dashed(d, outline({{block.min.x + 0.5f, block.min.y + 0.5f}, {block.max.x - 0.5f, block.max.y - 0.5f}}, 12),
         p.hairline);
  float y = T + 32;
  for (const auto& l : title) {
    kit::typeface::text(d, {0, 0}, Type::Display, l, {L + 30, y}, p.ink_bright);
    y += 38;
  }
  y = T + 32 + title_h + 14;
  for (const auto& l : sentence) {
    kit::typeface::text(d, {0, 0}, Type::Body, l, {L + 30, y}, p.ink_bright);
    y += 21;
  }
  std::optional<Clicked> out;
  const float Y0 = T + 32 + title_h + 14 + sub_h + 18, tw = tile_width(W);
  const bool narrow = !labels_fit(tw);
  for (std::size_t i = 0; i < kTiles.size(); ++i) {
    const AddKind k = kTiles[i];
    const Rect r = tile_rect(L + 30, Y0, W, i, narrow);
    const Sensed s = sense(fmt::format("add-first-run:{}", static_cast<int>(k)), r);
    d->AddRectFilled(vec(r.min), vec(r.max), colour(s.hovered ? p.surface : p.faint), 10);
    if (narrow) {
      // Too narrow for two tiles a row with their labels under their
      // icons: one a row, the label beside the icon.
      kit::kind::icon(d, tile_icon(k), p.accent, {r.min.x + 22, r.centre().y}, 18);
      const float lx = r.min.x + 38, h = kit::typeface::height(Type::Body);
      const auto rows = kit::typeface::wrap_words(Type::Body, tile_label(k), r.max.x - 6 - lx, 2);
      float ly = r.centre().y - h * static_cast<float>(rows.size()) / 2;
      for (const auto& row : rows) {
        kit::typeface::text(d, {0, 0}, Type::Body, row, {lx, ly}, p.ink_bright);
        ly += h;
      }
      if (s.hovered && !rows.empty() && rows.back().ends_with("\u2026")) kit::whole_tip(tile_label(k));
    } else {
      kit::kind::icon(d, tile_icon(k), p.accent, {r.min.x + 22, r.min.y + 22}, 18);
      const auto label = label_rows(tile_label(k), tw);
      float ly = r.max.y - 12 - kit::typeface::height(Type::Body) * static_cast<float>(label.size());
      for (const auto& l : label) {
        kit::typeface::text(d, {0, 0}, Type::Body, l, {r.min.x + 14, ly}, p.ink_bright);
        ly += kit::typeface::height(Type::Body);
      }
    }
    if (places != nullptr) places->emplace_back(k, r);
    if (s.clicked) out = Clicked{k, false};
  }
  const Rect words = kit::typeface::text(d, {0, 1}, Type::Small, kMore, {L + 30, Y0 + 172}, p.ink_muted);
  const Sensed more = sense("add-first-run-more", words.grown(4, 4));
  if (more.hovered)
    d->AddLine(vec({words.min.x, words.max.y + 1}), vec({words.max.x, words.max.y + 1}), colour(p.ink_muted), 1);
  // Looked at after the tiles, so it decides when both took a click.
  if (more.clicked) out = Clicked{std::nullopt, true};
  ImGui::SetCursorScreenPos({L, block.max.y});
  return out;
}

}  // namespace zelmor::gui::add::tiles
