// Any other MIDI controller with an input and an output of related names:
// every controller number a knob (cc/<n>), every note a pad (note/<n>) lit
// by echoing the note with a velocity; or the controls a layout definition
// names.
#pragma once

#include <array>

#include "ovanti-surface/surface.hpp"

namespace ovanti_surface_generic {

using namespace ovanti_surface;

struct PadDef {
  std::optional<std::string> label;
  bool velocity = false;
  bool light = false;
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  bool operator==(const PadDef&) const = default;
};

struct ButtonDef {
  std::string name;
  std::optional<std::string> alias;
  bool light = false;
  bool operator==(const ButtonDef&) const = default;
};

struct KnobDef {
  std::string path;
  std::optional<std::string> alias;
  bool operator==(const KnobDef&) const = default;
};

// A layout definition for one controller.
struct LayoutFile {
  std::string name;
  std::vector<std::string> ports;  // port-name patterns; "" applies to every port
  std::vector<PadDef> pads;
  std::vector<ButtonDef> buttons;
  std::vector<KnobDef> knobs;
  std::vector<KnobDef> faders;

  // Whether the definition applies to an input port of that name.
  bool applies_to(std::string_view port) const;
  Layout to_layout(std::string_view surface) const;
  bool operator==(const LayoutFile&) const = default;
};

// cc/0 … cc/127 as knobs, then note/0 … note/127 as pads, on one page "Main".
Layout default_layout(std::string_view surface);

// The note a control's path names: "note/" and a decimal note number with
// an optional "+". Numbers past 127 are no note: they cannot go on the wire.
std::optional<std::uint8_t> note_of(std::string_view path);

// Makes an address segment of a port name (the hub's own naming of devices).
using Normalise = std::function<std::string(std::string_view)>;

class GenericDriver : public SurfaceDriver {
 public:
  // `normalise` makes the model's name from the input port's: it becomes
  // an address segment and a file name.
  explicit GenericDriver(Normalise normalise) : normalise_(std::move(normalise)) {}

  std::string_view id() const override { return "generic"; }
  // Only a device with one input, and an output whose name equals it or of
  // which one is a prefix of the other.
  std::optional<std::pair<Match, Confidence>> matches(const DevicePorts& ports) const override;
  // Sends nothing and cannot fail.
  Result<std::unique_ptr<ActiveSurface>> claim(const Match& match, const SurfaceCfg& cfg,
                                               SurfaceOut& out) const override;

  // Layout definitions by surface name; nothing fills them yet.
  std::vector<std::pair<std::string, LayoutFile>> definitions;

 private:
  Normalise normalise_;
};

class GenericSurface : public ActiveSurface {
 public:
  GenericSurface(std::string name, Layout layout, std::optional<LayoutFile> definition);

  void input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) override;
  Result<std::size_t> render(const FeedbackState& state, SurfaceOut& out) override;
  void release(SurfaceOut& out) override;
  const Layout& layout() const override { return layout_; }
  std::size_t page() const override { return 0; }

  const std::string& name() const { return name_; }
  const std::optional<LayoutFile>& definition() const { return definition_; }

 private:
  std::string name_;
  Layout layout_;
  std::vector<Light> last_;
  std::optional<LayoutFile> definition_;
  // The first control of each note/<n> and cc/<n> path, looked up once.
  std::array<std::optional<std::uint16_t>, 128> by_note_{};
  std::array<std::optional<std::uint16_t>, 128> by_cc_{};
  std::vector<std::optional<std::uint8_t>> notes_;  // per control id
};

}  // namespace ovanti_surface_generic
