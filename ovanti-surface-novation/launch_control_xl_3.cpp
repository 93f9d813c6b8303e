#include "ovanti-surface-novation/launch_control_xl_3.hpp"

#include <string>

namespace ovanti_surface_novation::launch_control_xl_3 {

namespace {

struct Named {
  const char* name;
  std::uint8_t controller;
};
// Ids 48 to 56, with the controller each sends and is lit by on channel 1.
constexpr Named kNamed[] = {{"page-up", 106},     {"page-down", 107},  {"track-left", 103},
                            {"track-right", 102}, {"record", 118},     {"play", 116},
                            {"solo-arm", 65},     {"mute-select", 66}, {"function", 104}};
constexpr std::uint16_t kFirstNamed = 48;
constexpr std::uint16_t kShift = 57;

// The controller that lights a control, for those with an LED.
std::optional<std::uint8_t> address_of(std::size_t id) {
  if (id < 24) return static_cast<std::uint8_t>(13 + id);
  if (id >= 32 && id < 48) return static_cast<std::uint8_t>(id + 5);
  if (id >= kFirstNamed && id < kShift) return kNamed[id - kFirstNamed].controller;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> daw_key(std::string_view name) {
  const std::string lower = ascii_lower(name);
  const std::size_t at = lower.find("lcxl3");
  if (at == std::string::npos) return std::nullopt;
  const bool daw =
      lower.find("daw") != std::string::npos || lower.starts_with("midiin2") || lower.starts_with("midiout2");
  if (!daw) return std::nullopt;
  std::size_t i = at + 5;
  while (i < lower.size() && is_space(lower[i])) ++i;
  std::string key;
  while (i < lower.size() && lower[i] >= '0' && lower[i] <= '9') key.push_back(lower[i++]);
  return key;
}

Layout make_layout() {
  Layout layout{"launch-control-xl-3", {}, {}};
  auto add = [&layout](auto&&... args) { add_control(layout, std::forward<decltype(args)>(args)...); };
  for (int row = 1; row <= 3; ++row)
    for (int col = 1; col <= 8; ++col) {
      const int id = 8 * (row - 1) + col - 1;
      add("knob/" + std::to_string(row) + "/" + std::to_string(col), "knob/" + std::to_string(id + 1),
          ControlKind::knob(), LightKind::rgb(),
          Position{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col)});
    }
  for (int n = 1; n <= 8; ++n)
    add("fader/" + std::to_string(n), "fader/" + std::to_string(n), ControlKind::fader(), LightKind::none(),
        Position{4, static_cast<std::uint8_t>(n)});
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col <= 8; ++col) {
      const std::string path = "button/" + std::to_string(row) + "/" + std::to_string(col);
      add(path, path, ControlKind::button(), LightKind::rgb(),
          Position{static_cast<std::uint8_t>(4 + row), static_cast<std::uint8_t>(col)});
    }
  for (const Named& n : kNamed)
    add(std::string("button/") + n.name, n.name, ControlKind::button(), LightKind::rgb(), std::nullopt);
  add("button/shift", "shift", ControlKind::button(), LightKind::none(), std::nullopt);
  add_page_of_all(layout, "daw");
  return layout;
}

std::optional<std::pair<Match, Confidence>> Driver::matches(const DevicePorts& ports) const {
  return pair_by_key(ports, "launch-control-xl-3", daw_key);
}

Result<std::unique_ptr<ActiveSurface>> Driver::claim(const Match&, const SurfaceCfg&, SurfaceOut& out) const {
  static constexpr std::uint8_t daw_on[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x15, 0x02, 0x7F, 0xF7};
  static constexpr std::uint8_t c69[] = {0xB6, 0x45, 0x00};
  static constexpr std::uint8_t c72[] = {0xB6, 0x48, 0x00};
  static constexpr std::uint8_t c73[] = {0xB6, 0x49, 0x00};
  static constexpr std::uint8_t c70[] = {0xB6, 0x46, 0x00};
  if (auto sent = send_each(out, {daw_on, c69, c72, c73, c70}); !sent) return std::unexpected(sent.error());
  return std::make_unique<LaunchControlXl3>();
}

LaunchControlXl3::LaunchControlXl3() : layout_(make_layout()) {}

void LaunchControlXl3::input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) {
  messages(bytes, [&](std::span<const std::uint8_t> m) {
    if (m.size() != 3 || (m[0] & 0xF0) != 0xB0) return;
    const int channel = (m[0] & 0x0F) + 1;
    const std::uint8_t controller = m[1];
    const std::uint8_t value = m[2];
    if (channel == 1) {
      if (controller >= 37 && controller <= 52) {
        emit(button_event(static_cast<std::uint16_t>(32 + controller - 37), time, value));
        return;
      }
      for (std::size_t i = 0; i < std::size(kNamed); ++i)
        if (kNamed[i].controller == controller) {
          emit(button_event(static_cast<std::uint16_t>(kFirstNamed + i), time, value));
          return;
        }
    } else if (channel == 7) {
      if (controller == 30) {
        if ((value == 1 || value == 2) && page_ != 1 && page_ != 2) leds_.fill(Sent{});
        page_ = value;
        emit(PageChanged{value});
      } else if (controller == 63) {
        emit(button_event(kShift, time, value));
      }
    } else if (channel == 16) {
      if (controller >= 5 && controller <= 12)
        emit(Move{static_cast<std::uint16_t>(24 + controller - 5), time, unit7(value)});
      else if (controller >= 13 && controller <= 36)
        emit(Move{static_cast<std::uint16_t>(controller - 13), time, unit7(value)});
      else if (controller >= 77 && controller <= 100 && value != 64)
        emit(Step{static_cast<std::uint16_t>(controller - 77), time, static_cast<std::int32_t>(value) - 64});
    }
  });
}

Result<std::size_t> LaunchControlXl3::render(const FeedbackState& state, SurfaceOut& out) {
  if (page_ != 1 && page_ != 2) return 0;
  std::size_t sent = 0;
  const std::size_t count = std::min(state.lights.size(), leds_.size());
  for (std::size_t id = 0; id < count; ++id) {
    const auto address = address_of(id);
    if (!address) continue;
    const Rgb c = scaled(state.lights[id]);
    Sent& record = leds_[id];
    if (record.sent && record.colour == c) continue;
    const std::uint8_t message[] = {0xF0,
                                    0x00,
                                    0x20,
                                    0x29,
                                    0x02,
                                    0x15,
                                    0x01,
                                    0x53,
                                    static_cast<std::uint8_t>(*address & 0x7F),
                                    static_cast<std::uint8_t>(c.red / 2),
                                    static_cast<std::uint8_t>(c.green / 2),
                                    static_cast<std::uint8_t>(c.blue / 2),
                                    0xF7};
    if (auto ok = out.send(0, message); !ok) return std::unexpected(ok.error());
    record = Sent{true, c};
    ++sent;
  }
  return 13 * sent;
}

void LaunchControlXl3::release(SurfaceOut& out) {
  static constexpr std::uint8_t daw_off[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x15, 0x02, 0x00, 0xF7};
  (void)out.send(0, daw_off);
  leds_.fill(Sent{});
}

}  // namespace ovanti_surface_novation::launch_control_xl_3
