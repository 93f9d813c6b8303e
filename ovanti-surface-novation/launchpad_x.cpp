#include "ovanti-surface-novation/launchpad_x.hpp"

#include <string>

#include "ovanti-base/text.hpp"

namespace ovanti_surface_novation::launchpad_x {

namespace {

constexpr std::uint8_t kHeader[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C};
constexpr std::size_t kLeds = 80;

using ovanti_base::text::trim_ascii;

// The device address of LED i.
std::uint8_t address_of(std::size_t i) {
  if (i < 64) return static_cast<std::uint8_t>(10 * (8 - i / 8) + i % 8 + 1);
  if (i < 72) return static_cast<std::uint8_t>(i + 27);
  return static_cast<std::uint8_t>(89 - 10 * (i - 72));
}

// The pad id of a note 10 × r + c, r and c in 1 … 8.
std::optional<std::uint16_t> pad_of(std::uint8_t note) {
  const int r = note / 10;
  const int c = note % 10;
  if (r < 1 || r > 8 || c < 1 || c > 8) return std::nullopt;
  return static_cast<std::uint16_t>(8 * (8 - r) + c - 1);
}

bool starts(std::span<const std::uint8_t> m, std::uint8_t command) {
  return std::equal(std::begin(kHeader), std::end(kHeader), m.begin()) && m[6] == command;
}

}  // namespace

std::optional<std::string> midi_key(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.find("lpx") == std::string::npos || lower.find("daw") != std::string::npos) return std::nullopt;
  if (lower.size() > 6) {
    for (std::string_view prefix : {std::string_view("midiin2"), std::string_view("midiout2")})
      if (lower.starts_with(prefix)) return "midi2" + lower.substr(prefix.size());
  }
  constexpr std::string_view kMark = "lpx midi";
  const std::size_t at = lower.find(kMark);
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = trim_ascii(std::string_view(lower).substr(at + kMark.size()));
  const std::size_t space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  const std::string_view remainder =
      space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  if (word != "in" && word != "out") return std::nullopt;
  std::string key = lower.substr(0, at + kMark.size()) + " " + std::string(remainder);
  while (!key.empty() && is_space(key.back())) key.pop_back();
  return key;
}

Layout make_layout() {
  Layout layout{"launchpad-x", {}, {}};
  auto add = [&layout](auto&&... args) { add_control(layout, std::forward<decltype(args)>(args)...); };
  auto pad_path = [](int id) {
    return "pad/" + std::to_string(8 - id / 8) + "/" + std::to_string(id % 8 + 1);
  };
  for (int id = 0; id < 64; ++id)
    add(pad_path(id), "slot/" + std::to_string(id + 1), ControlKind::pad(true, Pressure::Poly),
        LightKind::rgb(),
        Position{static_cast<std::uint8_t>(id / 8 + 2), static_cast<std::uint8_t>(id % 8 + 1)});
  for (int id = 64; id < 128; ++id)
    add(pad_path(id - 64) + "/pressure", "pressure/" + std::to_string(id - 63), ControlKind::fader(),
        LightKind::none(), std::nullopt);
  std::uint8_t column = 1;
  for (const char* name : {"up", "down", "left", "right", "session", "note", "custom", "capture"})
    add(std::string("button/") + name, std::string("nav/") + name, ControlKind::button(), LightKind::rgb(),
        Position{1, column++});
  for (int n = 1; n <= 8; ++n)
    add("button/scene/" + std::to_string(n), "scene/" + std::to_string(n), ControlKind::button(),
        LightKind::rgb(), Position{static_cast<std::uint8_t>(n + 1), 9});
  add_page_of_all(layout, "programmer");
  return layout;
}

std::optional<std::pair<Match, Confidence>> Driver::matches(const DevicePorts& ports) const {
  return pair_by_key(ports, "launchpad-x", midi_key);
}

Result<std::unique_ptr<ActiveSurface>> Driver::claim(const Match&, const SurfaceCfg&, SurfaceOut& out) const {
  static constexpr std::uint8_t ask_layout[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x00, 0xF7};
  static constexpr std::uint8_t ask_setting[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0B, 0xF7};
  static constexpr std::uint8_t programmer_on[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x01, 0xF7};
  static constexpr std::uint8_t set_setting[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0B, 0x00, 0x01, 0xF7};
  if (auto sent = send_each(out, {ask_layout, ask_setting, programmer_on, set_setting}); !sent)
    return std::unexpected(sent.error());
  auto surface = std::make_unique<LaunchpadX>();
  if (auto dark = surface->blackout(out); !dark) return std::unexpected(dark.error());
  return surface;
}

LaunchpadX::LaunchpadX() : layout_(make_layout()) {
  buffer_.reserve(7 + 5 * kLeds + 1);
}

void LaunchpadX::input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) {
  messages(bytes, [&](std::span<const std::uint8_t> m) {
    if (m[0] == 0xF0) {
      if (m.size() >= 9 && starts(m, 0x00) && !layout_reply_) {
        layout_reply_ = m[7];
        emit(Answered{});
      } else if (m.size() >= 10 && starts(m, 0x0B) && !setting_reply_) {
        setting_reply_ = std::pair{m[7], m[8]};
        emit(Answered{});
      }
      return;
    }
    if (m.size() != 3) return;
    const std::uint8_t kind = m[0] & 0xF0;
    const std::uint8_t number = m[1];
    const std::uint8_t value = m[2];
    if (kind == 0x90 || kind == 0x80 || kind == 0xA0) {
      const auto pad = pad_of(number);
      if (!pad) return;
      const auto pressure_id = static_cast<std::uint16_t>(*pad + 64);
      if (kind == 0xA0) {
        if (pressures_[*pad] != value) {
          pressures_[*pad] = value;
          emit(Move{pressure_id, time, unit7(value)});
        }
      } else if (kind == 0x90 && value > 0) {
        emit(Press{*pad, time, unit7(value)});
      } else {
        emit(Release{*pad, time});
        if (pressures_[*pad] != 0) {
          pressures_[*pad] = 0;
          emit(Move{pressure_id, time, 0.0f});
        }
      }
      return;
    }
    if (kind != 0xB0) return;
    if (number >= 91 && number <= 98)
      emit(button_event(static_cast<std::uint16_t>(number + 37), time, value));
    else if (number % 10 == 9 && number / 10 >= 1 && number / 10 <= 8)
      emit(button_event(static_cast<std::uint16_t>(144 - number / 10), time, value));
  });
}

bool LaunchpadX::batch(bool force, const FeedbackState* state) {
  buffer_.assign(std::begin(kHeader), std::end(kHeader));
  buffer_.push_back(0x03);
  const auto colour_of = [state](std::size_t id) {
    if (state == nullptr || id >= state->lights.size()) return Rgb{};
    return scaled(state->lights[id]);
  };
  for (std::size_t i = 0; i < kLeds; ++i) {
    const std::size_t id = i < 64 ? i : i + 64;
    Rgb c = colour_of(id);
    if (i < 64 && c == Rgb{}) c = colour_of(i + 64);
    Sent& record = leds_[i];
    if (!force && record.sent && record.colour == c) continue;
    record = Sent{true, c};
    const std::uint8_t entry[] = {0x03, address_of(i), static_cast<std::uint8_t>(c.red / 2),
                                  static_cast<std::uint8_t>(c.green / 2),
                                  static_cast<std::uint8_t>(c.blue / 2)};
    buffer_.insert(buffer_.end(), std::begin(entry), std::end(entry));
  }
  if (buffer_.size() == 7) return false;
  buffer_.push_back(0xF7);
  return true;
}

Result<void> LaunchpadX::blackout(SurfaceOut& out) {
  batch(true, nullptr);
  return out.send(0, buffer_);
}

Result<std::size_t> LaunchpadX::render(const FeedbackState& state, SurfaceOut& out) {
  if (!batch(false, &state)) return 0;
  if (auto sent = out.send(0, buffer_); !sent) {
    // None of it reached the device: the next render sends every light.
    leds_.fill(Sent{});
    return std::unexpected(sent.error());
  }
  return buffer_.size();
}

void LaunchpadX::release(SurfaceOut& out) {
  (void)blackout(out);
  if (setting_reply_) {
    const std::uint8_t restore[] = {0xF0,
                                    0x00,
                                    0x20,
                                    0x29,
                                    0x02,
                                    0x0C,
                                    0x0B,
                                    static_cast<std::uint8_t>(setting_reply_->first & 0x7F),
                                    static_cast<std::uint8_t>(setting_reply_->second & 0x7F),
                                    0xF7};
    (void)out.send(0, restore);
  }
  static constexpr std::uint8_t programmer_off[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x00, 0xF7};
  const bool known = layout_reply_ && (*layout_reply_ == 1 || (*layout_reply_ >= 4 && *layout_reply_ <= 7));
  if (layout_reply_ && *layout_reply_ == 127) {
    // The device was in programmer mode already: leave it there.
  } else {
    (void)out.send(0, programmer_off);
    if (known) {
      const std::uint8_t back[] = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x00, *layout_reply_, 0xF7};
      (void)out.send(0, back);
    }
  }
  leds_.fill(Sent{});
}

}  // namespace ovanti_surface_novation::launchpad_x
