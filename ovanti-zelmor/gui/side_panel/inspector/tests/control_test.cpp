/*
 * Checks how the control block reads device names, finds the controller behind a port and turns a
 * channel's state and traffic into a shown state and a dot. The functions are called directly with
 * small tables of input, without drawing anything.
 */
#include "ovanti-zelmor/gui/side_panel/inspector/control.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::inspector::control {
namespace {

// A result needs at least one port word and one other word: "keys" has no port word, "midi in
// port" has nothing else. Extra spaces vanish.
TEST(DeviceOf, DropsThePortWordsAndNeedsOneOfEach) {
  const struct {
    const char* name;
    std::optional<std::string> words;
  } cases[] = {{"launch control xl midi in", "launch control xl"},
               {"keys", std::nullopt},
               {"midi in port", std::nullopt},
               {"  pads   out  ", "pads"}};
  for (const auto& c : cases) EXPECT_EQ(device_of(c.name), c.words) << c.name;
  // Upper-case words are kept: the names compared are lower-cased first.
  EXPECT_EQ(device_of("Launch MIDI In"), std::nullopt);
}

ControllerInfo controller(std::string name, std::string model, std::vector<std::string> ports) {
  ControllerInfo c;
  c.name = std::move(name);
  c.model = std::move(model);
  c.ports = std::move(ports);
  return c;
}

TEST(ControllerOf, ByPortThenTheOnlyOneOfTheKnownModel) {
  const std::vector<ControllerInfo> list{controller("desk", "osc", {"Desk MIDI 1"}),
                                         controller("xl", "launch-control-xl", {"LCXL MIDI In"}),
                                         controller("xl-2", "launch-control-xl", {"Other"})};
  EXPECT_EQ(controller_of("desk midi 1", list)->name, "desk");
  EXPECT_EQ(controller_of("Desk MIDI 1 extra", list)->name, "desk");
  // Neither name contains the other, but both come down to "lcxl" once the port words are dropped.
  EXPECT_EQ(controller_of("lcxl in", list)->name, "xl");
  // Two of the model and no port named: none.
  EXPECT_EQ(controller_of("Launch Control XL", list), nullptr);
  // With a single controller of the model, the model's name is enough although its port "p" does
  // not match.
  const std::vector<ControllerInfo> one{controller("xl", "launch-control-xl", {"p"})};
  EXPECT_EQ(controller_of("Launch Control XL", one)->name, "xl");
  EXPECT_EQ(controller_of("keys", one), nullptr);
}

TEST(State, APlainChannelWithoutTrafficReadsSilent) {
  using K = RowState::Kind;
  EXPECT_EQ(shown_state({K::Live}, false).kind, K::Silent);
  EXPECT_EQ(shown_state({K::Live}, true).kind, K::Live);
  // With the flag set the dot is 4, even over Failed, which gives 3 without it.
  EXPECT_EQ(dot_of({K::Failed}, true), 4);
  const struct {
    K kind;
    std::uint8_t dot;
  } dots[] = {{K::Live, 0}, {K::Muted, 0}, {K::Silent, 1}, {K::Unavailable, 1}, {K::Disabled, 1},
              {K::NeedsAccess, 3}, {K::Waiting, 2}, {K::NotShown, 1}, {K::Failed, 3}};
  for (const auto& d : dots) EXPECT_EQ(dot_of({d.kind}, false), d.dot) << static_cast<int>(d.kind);
  // Pins the threshold to above 0.04 and at most 0.05.
  EXPECT_LT(0.04f, kMoving);
  EXPECT_GE(0.05f, kMoving);
}

}  // namespace
}  // namespace zelmor::gui::inspector::control
