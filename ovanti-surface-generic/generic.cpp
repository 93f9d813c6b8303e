#include "ovanti-surface-generic/generic.hpp"

#include <charconv>
#include <string>

namespace ovanti_surface_generic {

namespace {

std::uint8_t value_of(const Light& light) {
  if (const Level* level = std::get_if<Level>(&light)) return byte7(level->level);
  const Solid& solid = std::get<Solid>(light);
  if (!solid.colour) return 0;
  return static_cast<std::uint8_t>((solid.colour->red + solid.colour->green + solid.colour->blue) / 3);
}

bool related(std::string_view a, std::string_view b) {
  return a.starts_with(b) || b.starts_with(a);
}

}  // namespace

std::optional<std::uint8_t> note_of(std::string_view path) {
  constexpr std::string_view kPrefix = "note/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = path.substr(kPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n > 127) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

bool LayoutFile::applies_to(std::string_view port) const {
  for (const std::string& pattern : ports)
    if (port.find(pattern) != std::string_view::npos) return true;
  return false;
}

Layout default_layout(std::string_view surface) {
  Layout layout{std::string(surface), {}, {}};
  layout.controls.reserve(256);
  for (int n = 0; n < 128; ++n)
    add_control(layout, "cc/" + std::to_string(n), std::nullopt, ControlKind::knob(), LightKind::none(),
                std::nullopt);
  for (int n = 0; n < 128; ++n)
    add_control(layout, "note/" + std::to_string(n), std::nullopt, ControlKind::pad(true, Pressure::None),
                LightKind::single(), std::nullopt);
  add_page_of_all(layout, "Main");
  return layout;
}

Layout LayoutFile::to_layout(std::string_view surface) const {
  Layout layout{std::string(surface), {}, {}};
  auto add = [&layout](auto&&... args) { add_control(layout, std::forward<decltype(args)>(args)...); };
  for (const PadDef& pad : pads)
    add("pad/" + std::to_string(pad.row) + "/" + std::to_string(pad.column), pad.label,
        ControlKind::pad(pad.velocity, Pressure::None), pad.light ? LightKind::rgb() : LightKind::none(),
        Position{pad.row, pad.column});
  for (const ButtonDef& button : buttons)
    add("button/" + button.name, button.alias, ControlKind::button(),
        button.light ? LightKind::single() : LightKind::none(), std::nullopt);
  for (const KnobDef& knob : knobs)
    add(knob.path, knob.alias, ControlKind::knob(), LightKind::none(), std::nullopt);
  for (const KnobDef& fader : faders)
    add(fader.path, fader.alias, ControlKind::fader(), LightKind::none(), std::nullopt);
  add_page_of_all(layout, "Main");
  return layout;
}

std::optional<std::pair<Match, Confidence>> GenericDriver::matches(const DevicePorts& ports) const {
  if (ports.inputs.size() != 1) return std::nullopt;
  const std::string& input = ports.inputs.front();
  for (const std::string& output : ports.outputs)
    if (related(input, output))
      return std::pair{Match{"generic-" + normalise_(input), {input}, {output}}, Confidence::Lowest};
  return std::nullopt;
}

Result<std::unique_ptr<ActiveSurface>> GenericDriver::claim(const Match& match, const SurfaceCfg& cfg,
                                                            SurfaceOut&) const {
  const LayoutFile* chosen = nullptr;
  for (const auto& [name, definition] : definitions)
    if (name == cfg.name) {
      chosen = &definition;
      break;
    }
  if (chosen == nullptr && !definitions.empty() && !match.inputs.empty())
    for (const auto& [name, definition] : definitions)
      if (definition.applies_to(match.inputs.front())) {
        chosen = &definition;
        break;
      }
  if (chosen == nullptr)
    return std::make_unique<GenericSurface>(cfg.name, default_layout(cfg.name), std::nullopt);
  return std::make_unique<GenericSurface>(cfg.name, chosen->to_layout(cfg.name), *chosen);
}

GenericSurface::GenericSurface(std::string name, Layout layout, std::optional<LayoutFile> definition)
    : name_(std::move(name)),
      layout_(std::move(layout)),
      last_(layout_.controls.size(), Solid{}),
      definition_(std::move(definition)) {
  constexpr std::string_view kCc = "cc/";
  notes_.reserve(layout_.controls.size());
  for (const Control& c : layout_.controls) {
    notes_.push_back(note_of(c.path));
    std::string_view path = c.path;
    const bool note = path.starts_with("note/");
    if (!note && !path.starts_with(kCc)) continue;
    // Only the exact decimal form (as the device's number prints) receives events.
    path.remove_prefix(note ? 5 : kCc.size());
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), n);
    if (ec != std::errc() || end != path.data() + path.size() || n > 127 || std::to_string(n) != path)
      continue;
    auto& slot = note ? by_note_[n] : by_cc_[n];
    if (!slot) slot = c.id;
  }
}

void GenericSurface::input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) {
  messages(bytes, [&](std::span<const std::uint8_t> m) {
    if (m.size() != 3) return;
    const std::uint8_t kind = m[0] & 0xF0;
    const std::uint8_t number = m[1];
    if (number > 127) return;  // a status byte taken as data
    const std::uint8_t value = m[2];
    if (kind == 0x80 || kind == 0x90) {
      const auto id = by_note_[number];
      if (!id) return;
      if (kind == 0x80 || value == 0)
        emit(Release{*id, time});
      else
        emit(Press{*id, time, unit7(value)});
    } else if (kind == 0xB0) {
      if (const auto id = by_cc_[number]) emit(Move{*id, time, unit7(value)});
    }
  });
}

Result<std::size_t> GenericSurface::render(const FeedbackState& state, SurfaceOut& out) {
  std::size_t sent = 0;
  const std::size_t count = std::min(state.lights.size(), layout_.controls.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i < last_.size() && last_[i] == state.lights[i]) continue;
    const auto note = notes_[i];
    if (!note) continue;
    const std::uint8_t message[] = {0x90, *note, value_of(state.lights[i])};
    if (auto ok = out.send(0, message); !ok) return std::unexpected(ok.error());
    ++sent;
  }
  last_ = state.lights;
  return 3 * sent;
}

void GenericSurface::release(SurfaceOut& out) {
  for (const auto& note : notes_) {
    if (!note) continue;
    const std::uint8_t off[] = {0x80, *note, 0x00};
    (void)out.send(0, off);
  }
}

}  // namespace ovanti_surface_generic
