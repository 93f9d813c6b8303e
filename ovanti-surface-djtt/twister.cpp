#include "ovanti-surface-djtt/twister.hpp"

#include <algorithm>
#include <cmath>
#include <string>


namespace ovanti_surface_djtt::twister {

namespace {

struct Shown {
  std::uint8_t ring;
  std::uint8_t hue;
  std::uint8_t brightness;  // 0 … 30
};

std::uint8_t hue_of(Rgb c) {
  const double r = c.red, g = c.green, b = c.blue;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double d = max - min;
  if (d < 1.0) return 0;
  double h;
  if (r == max) {
    h = std::fmod((g - b) / d, 6.0);
    if (h < 0) h += 6.0;
  } else if (g == max) {
    h = (b - r) / d + 2.0;
  } else {
    h = (r - g) / d + 4.0;
  }
  double x = std::fmod(240.0 - 60.0 * h, 360.0);
  if (x < 0) x += 360.0;
  return static_cast<std::uint8_t>(std::clamp(std::round(x * 21.0 / 60.0 + 1.0), 1.0, 126.0));
}

Shown shown(const Light& light) {
  std::optional<Rgb> colour;
  std::uint8_t ring = 0;
  if (const Solid* solid = std::get_if<Solid>(&light)) {
    colour = solid->colour.value_or(Rgb{});
  } else {
    const Level& level = std::get<Level>(light);
    ring = byte7(level.level);
    colour = level.colour;
  }
  if (!colour) return {ring, 0, 30};
  const double max = std::max({colour->red, colour->green, colour->blue});
  return {ring, hue_of(*colour), static_cast<std::uint8_t>(std::round(max / 255.0 * 30.0))};
}

}  // namespace

bool is_port(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.find("twister") != std::string::npos &&
         (lower.find("fighter") != std::string::npos || lower.find("mft") != std::string::npos);
}

Layout make_layout() {
  Layout layout{"midi-fighter-twister", {}, {}};
  auto where = [](int e) {
    return std::to_string(e / 16 + 1) + "/" + std::to_string((e / 4) % 4 + 1) + "/" +
           std::to_string(e % 4 + 1);
  };
  auto position = [](int e) {
    return Position{static_cast<std::uint8_t>((e / 4) % 4 + 1), static_cast<std::uint8_t>(e % 4 + 1)};
  };
  for (int e = 0; e < 64; ++e)
    layout.controls.push_back(Control{"encoder/" + where(e), "encoder/" + std::to_string(e + 1), std::nullopt,
                                      true, LightKind::rgb(), ControlKind::encoder(),
                                      static_cast<std::uint16_t>(e), position(e)});
  for (int e = 0; e < 64; ++e)
    layout.controls.push_back(
        Control{"push/" + where(e), "push/" + std::to_string(e + 1), static_cast<std::uint16_t>(e), false,
                LightKind::none(), ControlKind::button(), static_cast<std::uint16_t>(64 + e), position(e)});
  std::uint16_t id = 128;
  for (const char* side : {"left", "right"})
    for (int n = 1; n <= 3; ++n)
      layout.controls.push_back(Control{std::string("button/") + side + "/" + std::to_string(n),
                                        std::string("side/") + side + "/" + std::to_string(n), std::nullopt,
                                        false, LightKind::none(), ControlKind::button(), id++, std::nullopt});
  for (int k = 1; k <= 4; ++k) {
    Page page{"bank/" + std::to_string(k), {}};
    for (int j = 0; j < 16; ++j) {
      const auto encoder = static_cast<std::uint16_t>(16 * (k - 1) + j);
      page.controls.push_back(encoder);
      page.controls.push_back(static_cast<std::uint16_t>(encoder + 64));
    }
    for (std::uint16_t side = 128; side < 134; ++side) page.controls.push_back(side);
    layout.pages.push_back(std::move(page));
  }
  return layout;
}

std::optional<std::pair<Match, Confidence>> Driver::matches(const DevicePorts& ports) const {
  const auto input =
      std::find_if(ports.inputs.begin(), ports.inputs.end(), [](const auto& n) { return is_port(n); });
  const auto output =
      std::find_if(ports.outputs.begin(), ports.outputs.end(), [](const auto& n) { return is_port(n); });
  if (input == ports.inputs.end() || output == ports.outputs.end()) return std::nullopt;
  return std::pair{Match{"midi-fighter-twister", {*input}, {*output}}, Confidence::Lowest};
}

Result<std::unique_ptr<ActiveSurface>> Driver::claim(const Match&, const SurfaceCfg& cfg,
                                                     SurfaceOut& out) const {
  static constexpr std::uint8_t bank_1[] = {0xB3, 0x00, 0x7F};
  if (auto sent = out.send(0, bank_1); !sent) return std::unexpected(sent.error());
  const auto encoders = option(cfg, "encoders");
  const bool absolute = encoders && *encoders == kEncodersAbsolute;
  return std::make_unique<Twister>(absolute);
}

Twister::Twister(bool absolute) : layout_(make_layout()), absolute_(absolute) {}

void Twister::input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) {
  messages(bytes, [&](std::span<const std::uint8_t> m) {
    if (m.size() != 3 || (m[0] & 0xF0) != 0xB0) return;
    const int channel = (m[0] & 0x0F) + 1;
    const std::uint8_t controller = m[1];
    const std::uint8_t value = m[2];
    if (channel == 1 && controller < 64) {
      if (absolute_)
        emit(Move{controller, time, unit7(value)});
      else if (value != 64)
        emit(Step{controller, time, static_cast<std::int32_t>(value) - 64});
    } else if (channel == 2 && controller < 64) {
      emit(button_event(static_cast<std::uint16_t>(64 + controller), time, value));
    } else if (channel == 4 && controller < 4) {
      if (value == 0) return;
      bank_ = controller;
      emit(PageChanged{controller});
    } else if (channel == 4 && controller >= 8 && controller <= 31) {
      emit(button_event(static_cast<std::uint16_t>(128 + (controller - 8) % 6), time, value));
    }
  });
}

Result<std::size_t> Twister::render(const FeedbackState& state, SurfaceOut& out) {
  static constexpr std::uint8_t kStatus[4] = {0xB0, 0xB1, 0xB2, 0xB5};
  std::size_t sent = 0;
  const std::size_t count = std::min<std::size_t>(state.lights.size(), 64);
  for (std::size_t e = 0; e < count; ++e) {
    const Shown s = shown(state.lights[e]);
    const std::uint8_t values[4] = {s.ring, s.hue, static_cast<std::uint8_t>(17 + s.brightness),
                                    static_cast<std::uint8_t>(65 + s.brightness)};
    for (std::size_t k = 0; k < 4; ++k) {
      Sent& record = leds_[e][k];
      if (record.sent && record.value == values[k]) continue;
      const std::uint8_t message[] = {kStatus[k], static_cast<std::uint8_t>(e), values[k]};
      if (auto ok = out.send(0, message); !ok) return std::unexpected(ok.error());
      record = Sent{true, values[k]};
      ++sent;
    }
  }
  return 3 * sent;
}

void Twister::release(SurfaceOut& out) {
  for (std::uint8_t e = 0; e < 64; ++e) {
    const std::uint8_t ring[] = {0xB0, e, 0x00};
    const std::uint8_t hue[] = {0xB1, e, 0x00};
    const std::uint8_t colour[] = {0xB2, e, 0x2F};
    const std::uint8_t brightness[] = {0xB5, e, 0x5F};
    for (const auto& message :
         {std::span<const std::uint8_t>(ring), std::span<const std::uint8_t>(hue),
          std::span<const std::uint8_t>(colour), std::span<const std::uint8_t>(brightness)})
      (void)out.send(0, message);
  }
  for (auto& records : leds_) records.fill(Sent{});
}

}  // namespace ovanti_surface_djtt::twister
