// What the running vibe offers to controller mappings: the switch words that
// lead to other vibes, routings and documents, and the knobs it names. The
// plane builds one value whenever the running documents or libraries change
// and hands it to the router with the sync state; equal values are not sent
// again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/layers/takes.hpp"

namespace zelmor::vibes {
struct VibeOffer;
}

namespace zelmor::control::offers {

// A switch word and the document it leads to.
using Step = std::pair<std::string, std::string>;

// The switches of one other layer, which land at once.
struct AtOnce {
  std::string current;
  std::vector<Step> steps;
  zelmor_api::layers::Layer layer = zelmor_api::layers::Layer::inputs;
  bool operator==(const AtOnce&) const = default;
};

struct Offered {
  std::string vibe;
  std::vector<Step> vibe_steps;
  std::vector<std::string> knobs;
  std::vector<AtOnce> at_once;
  std::vector<Step> routing_steps;
  std::string routing;
  // `next` and `prev` follow the set list rather than the library's order.
  bool in_set = false;
  bool operator==(const Offered&) const = default;

  // `next`, `prev`, then every name; the running one's neighbours wrap
  // around, and one not among the names steps to the first and the last.
  static std::vector<Step> steps(std::string_view current, const std::vector<std::string>& names);
  // The vibe switches over the set list's names that the library has (the
  // library's order when none), the vibe's own `vibe` offers over them, and
  // its knobs.
  static Offered of(std::string_view vibe, const std::vector<std::string>& library,
                    const std::vector<std::string>& set, const std::vector<vibes::VibeOffer>& offers);
  static Offered with_routings(Offered offered, std::string_view current,
                               const std::vector<std::string>& names);
  // Replaces the layer's entry, appended after the others.
  static Offered with_at_once(Offered offered, zelmor_api::layers::Layer layer, std::string_view current,
                              const std::vector<std::string>& names);

  // The document a switch word leads to: `next`, `prev` or a name.
  std::optional<std::string> vibe_to(std::string_view target) const;
  std::optional<std::string> routing_to(std::string_view target) const;
  std::optional<std::string> switch_to(zelmor_api::layers::Layer layer, std::string_view target) const;

  // Whether a mapped action does nothing under the running vibe: a knob it
  // does not offer, a switch to nothing. A text that is no action is not
  // deaf (the mapping's problems say what is wrong with it).
  bool deaf(std::string_view action) const;
  // Every offered switch and knob, labelled: the vibe steps, the knobs, the
  // routing steps, then the other layers' switches.
  std::vector<zelmor_api::control::ActionInfo> actions() const;
};

}  // namespace zelmor::control::offers
