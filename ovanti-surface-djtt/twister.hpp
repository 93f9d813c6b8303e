// DJ TechTools Midi Fighter Twister: 64 endless encoders in four banks, each
// with a push and an RGB LED and ring, and six side buttons. Encoders read
// as steps or positions, as the controller's encoder setting says.
#pragma once

#include <array>

#include "ovanti-surface/surface.hpp"

namespace ovanti_surface_djtt::twister {

using namespace ovanti_surface;

bool is_port(std::string_view name);

Layout make_layout();

class Driver : public SurfaceDriver {
 public:
  std::string_view id() const override { return "djtt.midi-fighter-twister"; }
  std::optional<std::pair<Match, Confidence>> matches(const DevicePorts& ports) const override;
  // Encoders send positions when the "encoders" option is "absolute".
  Result<std::unique_ptr<ActiveSurface>> claim(const Match& match, const SurfaceCfg& cfg,
                                               SurfaceOut& out) const override;
};

class Twister : public ActiveSurface {
 public:
  explicit Twister(bool absolute);

  void input(HostTime time, std::span<const std::uint8_t> bytes, const Emit& emit) override;
  Result<std::size_t> render(const FeedbackState& state, SurfaceOut& out) override;
  void release(SurfaceOut& out) override;
  const Layout& layout() const override { return layout_; }
  std::size_t page() const override { return bank_; }

  bool absolute() const { return absolute_; }

 private:
  struct Sent {
    bool sent = false;
    std::uint8_t value = 0;
  };

  Layout layout_;
  // Per encoder: ring, hue, colour brightness, ring brightness.
  std::array<std::array<Sent, 4>, 64> leds_{};
  std::uint8_t bank_ = 0;
  bool absolute_ = false;
};

}  // namespace ovanti_surface_djtt::twister
