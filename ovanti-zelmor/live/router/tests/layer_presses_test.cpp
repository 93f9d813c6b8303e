#include "ovanti-zelmor/live/router/layer_presses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovanti-zelmor/setup/vibes/vibes.hpp"

namespace zelmor::router {
namespace {

using control::offers::Offered;
namespace ly = zelmor_api::layers;

Offered offered() {
  Offered o = Offered::of("warm", {"warm", "cold", "dusk"}, {}, {});
  o = Offered::with_routings(std::move(o), "main", {"main", "stage"});
  return Offered::with_at_once(std::move(o), ly::Layer::mappings, "default", {"default", "live"});
}

// What one press asked, as a line: "vibe cold @7", "routing stage @7",
// "mappings live", "-" for nothing asked, "not a layer's" for other actions.
std::string asked(LayerPresses& presses, std::string_view action, float value) {
  const LayerPresses::Asked a = presses.press(action, value, offered(), 7);
  if (!a.layer) return "not a layer's";
  if (!a.event) return "-";
  if (const auto* v = std::get_if<event::SwitchVibe>(&*a.event)) return "vibe " + v->name + " @" + std::to_string(v->at_us);
  if (const auto* r = std::get_if<event::SwitchRouting>(&*a.event))
    return "routing " + r->name + " @" + std::to_string(r->at_us);
  if (const auto* l = std::get_if<event::SwitchLayer>(&*a.event)) return l->layer + " " + l->name;
  return "?";
}

TEST(LayerPresses, APressPicksAnOfferedDocumentOnceUntilItIsLetGo) {
  LayerPresses presses;
  struct Case {
    std::string_view action;
    float value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"vibe/cold", 1.0f, "vibe cold @7"},
      {"vibe/cold", 1.0f, "-"},  // held down: no second press
      {"vibe/cold", 0.5f, "-"},  // let go at 0.5
      {"vibe/cold", 0.6f, "vibe cold @7"},
      {"vibe/next", 1.0f, "vibe cold @7"},  // next after the running warm
      {"vibe/nowhere", 1.0f, "-"},          // not offered
      {"routing/stage", 1.0f, "routing stage @7"},
      {"mappings/live", 1, "mappings live"},
      {"inputs/studio", 1.0f, "-"},  // the layer offers nothing to switch to
      {"vibes/cold", 1.0f, "not a layer's"},
      {"vibe", 1.0f, "not a layer's"},
      {"mix/main/gain", 1.0f, "not a layer's"},
  };
  for (const Case& c : cases) EXPECT_EQ(asked(presses, c.action, c.value), c.want) << c.action << " " << c.value;
}

TEST(LayerPresses, TheOldestHeldActionIsLetGoPastTheBound) {
  LayerPresses presses;
  EXPECT_EQ(asked(presses, "vibe/cold", 1.0f), "vibe cold @7");
  for (std::size_t i = 0; i < LayerPresses::kHeld; ++i)
    EXPECT_EQ(asked(presses, "vibe/x" + std::to_string(i), 1.0f), "-");
  // vibe/cold was let go to make room: holding it again is a new press.
  EXPECT_EQ(asked(presses, "vibe/cold", 1.0f), "vibe cold @7");
}

}  // namespace
}  // namespace zelmor::router
