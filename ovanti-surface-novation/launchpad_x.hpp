// Novation Launchpad X, through its MIDI port pair in programmer mode: 64
// velocity- and pressure-sensitive pads and 16 buttons, all 80 RGB LEDs lit
// in one batched message; the release puts back the layout and setting the
// device first reported.
#pragma once

#include <array>

#include "ovanti-surface/surface.hpp"

namespace ovanti_surface_novation::launchpad_x {

using namespace ovanti_surface;

// The key that pairs a MIDI (not DAW) port's input and output names.
std::optional<std::string> midi_key(std::string_view name);

Layout make_layout();

class Driver : public SurfaceDriver {
 public:
  std::string_view id() const override { return "novation.launchpad-x"; }
  std::optional<std::pair<Match, Confidence>> matches(const DevicePorts& ports) const override;
  Result<std::unique_ptr<ActiveSurface>> claim(const Match& match, const SurfaceCfg& cfg,
                                               SurfaceOut& out) const override;
};

class LaunchpadX : public ActiveSurface {
 public:
  LaunchpadX();

  void input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) override;
  Result<std::size_t> render(const FeedbackState& state, SurfaceOut& out) override;
  void release(SurfaceOut& out) override;
  const Layout& layout() const override { return layout_; }
  std::size_t page() const override { return 0; }

  // The all-black batch that ends a claim.
  Result<void> blackout(SurfaceOut& out);

 private:
  struct Sent {
    bool sent = false;
    Rgb colour;
  };

  // Fills the buffer with the LEDs that differ (all when forced); closes it
  // with F7 and gives true when any was written.
  bool batch(bool force, const FeedbackState* state);

  Layout layout_;
  std::vector<std::uint8_t> buffer_;
  std::array<Sent, 80> leds_{};
  std::array<std::uint8_t, 64> pressures_{};
  std::optional<std::uint8_t> layout_reply_;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> setting_reply_;
};

}  // namespace ovanti_surface_novation::launchpad_x
