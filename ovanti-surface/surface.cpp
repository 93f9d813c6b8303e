#include "ovanti-surface/surface.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-base/text.hpp"

namespace ovanti_surface {

std::string debug(const ControlKind& kind) {
  switch (kind.kind) {
    case ControlKind::Case::Pad: {
      const char* pressure = kind.pressure == Pressure::Poly      ? "Poly"
                             : kind.pressure == Pressure::Channel ? "Channel"
                                                                  : "None";
      return std::string("Pad { velocity: ") + (kind.velocity ? "true" : "false") +
             ", pressure: " + pressure + " }";
    }
    case ControlKind::Case::Button:
      return "Button";
    case ControlKind::Case::Knob:
      return "Knob";
    case ControlKind::Case::Encoder:
      return "Encoder";
    case ControlKind::Case::Fader:
      return "Fader";
  }
  return "Button";
}

std::optional<Control> Layout::by_path(std::string_view path) const {
  for (const Control& c : controls)
    if (c.path == path) return c;
  return std::nullopt;
}

std::optional<Control> Layout::control(std::uint16_t id) const {
  for (const Control& c : controls)
    if (c.id == id) return c;
  return std::nullopt;
}

FeedbackState FeedbackState::for_layout(const Layout& layout) {
  return FeedbackState{std::vector<Light>(layout.controls.size(), Solid{})};
}

Rgb scaled(const Light& light) {
  if (const Solid* solid = std::get_if<Solid>(&light)) return solid->colour.value_or(Rgb{});
  const Level& level = std::get<Level>(light);
  if (std::isnan(level.level)) return Rgb{};
  const float f = std::clamp(level.level, 0.0f, 1.0f);
  const Rgb c = level.colour.value_or(Rgb{0, 255, 0});
  const auto scale = [f](std::uint8_t x) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(x) * f, 0.0f, 255.0f));
  };
  return Rgb{scale(c.red), scale(c.green), scale(c.blue)};
}

std::uint8_t byte7(float v) {
  if (std::isnan(v)) return 0;
  const double c = std::max(static_cast<double>(v), 0.0);
  double x;
  if (c > 1.0)
    x = 127.0;
  else if (c <= 0.5)
    x = c * 128.0;
  else
    x = (c - 0.5) * 126.0 + 64.0;
  return static_cast<std::uint8_t>(std::clamp(std::round(x), 0.0, 255.0));
}

float unit7(std::uint8_t b) {
  const std::uint8_t m = std::min<std::uint8_t>(b, 127);
  if (b <= 64) return static_cast<float>(m) / 128.0f;
  return static_cast<float>(m - 64) / 126.0f + 0.5f;
}

std::string ascii_lower(std::string_view name) {
  return ovanti_base::text::lower_ascii(name);
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void add_control(Layout& layout, std::string path, std::optional<std::string> alias, ControlKind kind,
                 LightKind light, std::optional<Position> position) {
  const auto id = static_cast<std::uint16_t>(layout.controls.size());
  layout.controls.push_back(
      Control{std::move(path), std::move(alias), std::nullopt, false, light, kind, id, position});
}

void add_page_of_all(Layout& layout, std::string name) {
  Page page{std::move(name), {}};
  page.controls.reserve(layout.controls.size());
  for (const Control& c : layout.controls) page.controls.push_back(c.id);
  layout.pages.push_back(std::move(page));
}

SurfaceEvent button_event(std::uint16_t id, HostTime time, std::uint8_t value) {
  if (value == 0) return Release{id, time};
  return Press{id, time, 1.0f};
}

Result<void> send_each(SurfaceOut& out, std::initializer_list<std::span<const std::uint8_t>> list) {
  for (const auto message : list)
    if (auto sent = out.send(0, message); !sent) return sent;
  return {};
}

std::optional<std::string_view> option(const SurfaceCfg& cfg, std::string_view key) {
  for (const auto& [k, v] : cfg.options)
    if (k == key) return std::string_view(v);
  return std::nullopt;
}

}  // namespace ovanti_surface
