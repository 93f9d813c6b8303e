// Novation Launch Control XL 3, through its DAW port pair in DAW mode: 24
// encoders (absolute or relative), 8 faders, 26 buttons, one RGB LED
// message a light.
#pragma once

#include <array>

#include "ovanti-surface/surface.hpp"

namespace ovanti_surface_novation::launch_control_xl_3 {

using namespace ovanti_surface;

// The device key of a DAW port's name (digits, possibly none); no key for
// any other port.
std::optional<std::string> daw_key(std::string_view name);

Layout make_layout();

class Driver : public SurfaceDriver {
 public:
  std::string_view id() const override { return "novation.launch-control-xl-3"; }
  std::optional<std::pair<Match, Confidence>> matches(const DevicePorts& ports) const override;
  Result<std::unique_ptr<ActiveSurface>> claim(const Match& match, const SurfaceCfg& cfg,
                                               SurfaceOut& out) const override;
};

class LaunchControlXl3 : public ActiveSurface {
 public:
  LaunchControlXl3();

  void input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) override;
  Result<std::size_t> render(const FeedbackState& state, SurfaceOut& out) override;
  void release(SurfaceOut& out) override;
  const Layout& layout() const override { return layout_; }
  std::size_t page() const override { return 0; }

  // The device's page as it last reported it.
  std::uint8_t device_page() const { return page_; }

 private:
  struct Sent {
    bool sent = false;
    Rgb colour;
  };

  Layout layout_;
  std::array<Sent, 58> leds_{};
  std::uint8_t page_ = 1;
};

}  // namespace ovanti_surface_novation::launch_control_xl_3
