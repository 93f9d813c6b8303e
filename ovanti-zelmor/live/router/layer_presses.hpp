// Layer switches asked by action messages: `/zelmor/action/<layer>/<pick>`
// pressed (a value above 0.5 after one at or below it, or after none) picks
// a document (`next`, `prev` or a name) among those the running vibe offers
// and asks the control plane to switch to it. A replay switches the routing
// and the vibe as its take did this way. Router thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-zelmor/live/router/tap.hpp"
#include "ovanti-zelmor/setup/control/offers.hpp"

namespace zelmor::router {

class LayerPresses {
 public:
  static constexpr std::size_t kHeld = 256;

  struct Asked {
    // The action is a layer's: no other handler takes it.
    bool layer = false;
    // The switch to ask of the control plane, on a press that picks a document.
    std::optional<Event> event;
  };
  // `action` is the address after "/zelmor/action/"; `at_us` the message's
  // time on the console's clock.
  Asked press(std::string_view action, float value, const control::offers::Offered& offered, std::uint64_t at_us);

 private:
  // Whether this value presses the action; the held keys remember which
  // actions are down, the oldest let go first past `kHeld`.
  bool rising(std::string_view action, float value);
  std::deque<std::string> held_;
};

}  // namespace zelmor::router
