/*
 * Turns named controller values into layer switch events. An action such as "layer/pick" is split
 * at its first slash, reduced to one press per push, looked up in the current offers and, if
 * found, passed to the console's tap. The list of held actions carries over between calls, so
 * releases must come through here too.
 */
#include "ovanti-zelmor/live/router/layer_presses.hpp"

#include <algorithm>

#include "ovanti-zelmor/live/router/hub.hpp"
#include "zelmor-api/layers/takes.hpp"

namespace zelmor::router {

namespace ly = zelmor_api::layers;

bool LayerPresses::rising(std::string_view action, float value) {
  const auto down = std::ranges::find(held_, action);
  if (down != held_.end()) {
    if (value <= 0.5f) held_.erase(down);
    return false;
  }
  // Written as a negation so that NaN is no press; 0.7, 0.9, 0.5, 0.7 gives true, false, false,
  // true.
  if (!(value > 0.5f)) return false;
  // The oldest entry makes room; if still down, its next value above 0.5 counts as a new press.
  if (held_.size() >= kHeld) held_.pop_front();
  held_.emplace_back(action);
  return true;
}

LayerPresses::Asked LayerPresses::press(std::string_view action, float value,
                                        const control::offers::Offered& offered, std::uint64_t at_us) {
  const std::size_t slash = action.find('/');
  if (slash == std::string_view::npos) return {};
  const std::optional<ly::Layer> layer = ly::parse_layer(action.substr(0, slash));
  if (!layer) return {};
  Asked asked{true, std::nullopt};
  // Repeats and releases still report a layer action, just without an event.
  if (!rising(action, value)) return asked;
  const std::string_view pick = action.substr(slash + 1);
  switch (*layer) {
    case ly::Layer::vibe:
      if (auto name = offered.vibe_to(pick)) asked.event = event::SwitchVibe{std::move(*name), at_us};
      break;
    case ly::Layer::routing:
      if (auto name = offered.routing_to(pick)) asked.event = event::SwitchRouting{std::move(*name), at_us};
      break;
    default:
      if (auto name = offered.switch_to(*layer, pick))
        asked.event = event::SwitchLayer{std::string(ly::word(*layer)), std::move(*name)};
      break;
  }
  return asked;
}

bool Loop::layer_press(std::string_view name, float value, Instant at) {
  static const control::offers::Offered nothing_offered;
  LayerPresses::Asked asked = presses_.press(name, value, sync_ ? sync_->offered : nothing_offered, us_of(at));
  // Without a control plane nothing switches layers.
  if (asked.event && setup_.console) setup_.console->tap->control(std::move(*asked.event));
  return asked.layer;
}

}  // namespace zelmor::router
