// Novation Launch Control XL (the first model): pinned to its first factory
// template, 24 knobs, 8 faders and 24 buttons, red/green LEDs lit with the
// template LED message.
#pragma once

#include <array>

#include "ovanti-surface/surface.hpp"

namespace ovanti_surface_novation::launch_control_xl {

using namespace ovanti_surface;

// Whether a port name is this model's (and not the XL 3's).
bool is_port(std::string_view name);

Layout make_layout();

class Driver : public SurfaceDriver {
 public:
  std::string_view id() const override { return "novation.launch-control-xl"; }
  std::optional<std::pair<Match, Confidence>> matches(const DevicePorts& ports) const override;
  Result<std::unique_ptr<ActiveSurface>> claim(const Match& match, const SurfaceCfg& cfg,
                                               SurfaceOut& out) const override;
};

class LaunchControlXl : public ActiveSurface {
 public:
  LaunchControlXl();

  void input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) override;
  Result<std::size_t> render(const FeedbackState& state, SurfaceOut& out) override;
  void release(SurfaceOut& out) override;
  const Layout& layout() const override { return layout_; }
  std::size_t page() const override { return 0; }

  std::uint8_t template_in_force() const { return template_; }

 private:
  struct Sent {
    bool sent = false;
    std::uint8_t velocity = 0;
  };

  Layout layout_;
  std::vector<std::uint8_t> buffer_;
  std::array<Sent, 48> leds_{};
  std::uint8_t template_ = 8;
};

}  // namespace ovanti_surface_novation::launch_control_xl
