#include "ovanti-surface-novation/launch_control_xl.hpp"

#include <string>

namespace ovanti_surface_novation::launch_control_xl {

namespace {

constexpr std::uint8_t kTemplateHeader[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x77};
constexpr std::uint8_t kLedHeader[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x78};
constexpr std::size_t kLeds = 48;

// The LED of a control id; faders have none.
std::optional<std::uint8_t> led_of(std::size_t id) {
  if (id < 24) return static_cast<std::uint8_t>(id);
  if (id >= 32 && id < 48) return static_cast<std::uint8_t>(id - 8);
  if (id >= 48 && id < 52) return static_cast<std::uint8_t>(id - 4);
  if (id >= 52 && id < 56) return static_cast<std::uint8_t>(id - 12);
  return std::nullopt;
}

// The button id of a note: the focus and control rows, then device, mute, solo, arm.
std::optional<std::uint16_t> button_of_note(std::uint8_t note) {
  struct Run {
    std::uint8_t first;
    std::uint16_t id;
  };
  static constexpr Run runs[] = {{41, 32}, {57, 36}, {73, 40}, {89, 44}, {105, 52}};
  for (const Run& r : runs)
    if (note >= r.first && note < r.first + 4) return static_cast<std::uint16_t>(r.id + note - r.first);
  return std::nullopt;
}

}  // namespace

bool is_port(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.find("launch control xl") != std::string::npos && lower.find("xl3") == std::string::npos &&
         lower.find("xl 3") == std::string::npos;
}

Layout make_layout() {
  Layout layout{"launch-control-xl", {}, {}};
  auto add = [&layout](auto&&... args) { add_control(layout, std::forward<decltype(args)>(args)...); };
  const LightKind red_green = LightKind::red_green(4);
  for (int row = 1; row <= 3; ++row)
    for (int col = 1; col <= 8; ++col) {
      const int id = 8 * (row - 1) + col - 1;
      add("knob/" + std::to_string(row) + "/" + std::to_string(col), "knob/" + std::to_string(id + 1),
          ControlKind::knob(), red_green,
          Position{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col)});
    }
  for (int n = 1; n <= 8; ++n)
    add("fader/" + std::to_string(n), "fader/" + std::to_string(n), ControlKind::fader(), LightKind::none(),
        Position{4, static_cast<std::uint8_t>(n)});
  for (int n = 1; n <= 8; ++n)
    add("button/focus/" + std::to_string(n), "focus/" + std::to_string(n), ControlKind::button(), red_green,
        Position{5, static_cast<std::uint8_t>(n)});
  for (int n = 1; n <= 8; ++n)
    add("button/control/" + std::to_string(n), "control/" + std::to_string(n), ControlKind::button(),
        red_green, Position{6, static_cast<std::uint8_t>(n)});
  for (const char* name : {"up", "down", "left", "right"})
    add(std::string("button/") + name, std::string("nav/") + name, ControlKind::button(), red_green,
        std::nullopt);
  for (const char* name : {"device", "mute", "solo", "arm"})
    add(std::string("button/") + name, name, ControlKind::button(), red_green, std::nullopt);
  add_page_of_all(layout, "factory-1");
  return layout;
}

std::optional<std::pair<Match, Confidence>> Driver::matches(const DevicePorts& ports) const {
  for (const std::string& input : ports.inputs) {
    if (!is_port(input)) continue;
    const std::string* output = nullptr;
    for (const std::string& o : ports.outputs)
      if (o == input) {
        output = &o;
        break;
      }
    if (output == nullptr)
      for (const std::string& o : ports.outputs)
        if (is_port(o)) {
          output = &o;
          break;
        }
    if (output == nullptr) return std::nullopt;
    return std::pair{Match{"launch-control-xl", {input}, {*output}}, Confidence::Lowest};
  }
  return std::nullopt;
}

Result<std::unique_ptr<ActiveSurface>> Driver::claim(const Match&, const SurfaceCfg&, SurfaceOut& out) const {
  auto surface = std::make_unique<LaunchControlXl>();
  static constexpr std::uint8_t pick_template[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x77, 0x08, 0xF7};
  static constexpr std::uint8_t all_off[] = {0xB8, 0x00, 0x00};
  if (auto sent = send_each(out, {pick_template, all_off}); !sent) return std::unexpected(sent.error());
  return surface;
}

LaunchControlXl::LaunchControlXl() : layout_(make_layout()) {
  buffer_.reserve(8 + 2 * kLeds + 1);
}

void LaunchControlXl::input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) {
  messages(bytes, [&](std::span<const std::uint8_t> m) {
    if (m[0] == 0xF0) {
      if (m.size() >= 9 && std::equal(std::begin(kTemplateHeader), std::end(kTemplateHeader), m.begin())) {
        const std::uint8_t t = m[7] & 0x0F;
        if (t != template_) {
          template_ = t;
          leds_.fill(Sent{});
        }
        emit(PageChanged{t});
      }
      return;
    }
    if (m.size() != 3) return;
    const std::uint8_t kind = m[0] & 0xF0;
    const std::uint8_t number = m[1];
    const std::uint8_t value = m[2];
    if (kind == 0xB0) {
      if (number >= 13 && number <= 20)
        emit(Move{static_cast<std::uint16_t>(number - 13), time, unit7(value)});
      else if (number >= 29 && number <= 36)
        emit(Move{static_cast<std::uint16_t>(number - 29 + 8), time, unit7(value)});
      else if (number >= 49 && number <= 56)
        emit(Move{static_cast<std::uint16_t>(number - 49 + 16), time, unit7(value)});
      else if (number >= 77 && number <= 84)
        emit(Move{static_cast<std::uint16_t>(number - 77 + 24), time, unit7(value)});
      else if (number >= 104 && number <= 107)
        emit(button_event(static_cast<std::uint16_t>(number - 104 + 48), time, value));
      return;
    }
    if (kind != 0x90 && kind != 0x80) return;
    const auto id = button_of_note(number);
    if (!id) return;
    if (kind == 0x90 && value > 0)
      emit(Press{*id, time, unit7(value)});
    else
      emit(Release{*id, time});
  });
}

Result<std::size_t> LaunchControlXl::render(const FeedbackState& state, SurfaceOut& out) {
  buffer_.assign(std::begin(kLedHeader), std::end(kLedHeader));
  buffer_.push_back(template_);
  const std::size_t count = std::min<std::size_t>(state.lights.size(), 56);
  for (std::size_t id = 0; id < count; ++id) {
    const auto led = led_of(id);
    if (!led) continue;
    const Rgb c = scaled(state.lights[id]);
    const auto velocity = static_cast<std::uint8_t>(c.red / 64 + 16 * (c.green / 64) + 12);
    Sent& record = leds_[*led];
    if (record.sent && record.velocity == velocity) continue;
    record = Sent{true, velocity};
    buffer_.push_back(*led);
    buffer_.push_back(velocity);
  }
  if (buffer_.size() == 8) return 0;
  buffer_.push_back(0xF7);
  if (auto sent = out.send(0, buffer_); !sent) {
    // None of it reached the device: the next render sends every light.
    leds_.fill(Sent{});
    return std::unexpected(sent.error());
  }
  return buffer_.size();
}

void LaunchControlXl::release(SurfaceOut& out) {
  const std::uint8_t off[] = {static_cast<std::uint8_t>(0xB0 + (template_ & 15)), 0x00, 0x00};
  (void)out.send(0, off);
  leds_.fill(Sent{});
}

}  // namespace ovanti_surface_novation::launch_control_xl
