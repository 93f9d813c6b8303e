/*
 * Checks the chain summary, the bypass gesture and the colour scaling on views and colours built
 * by hand; the painting functions are not called. Slots come from one helper and are matched
 * against one shared chain point, and ops are compared as text, so their order and their contents
 * are checked together.
 */
#include "ovanti-zelmor/gui/mix_tab/chain/chain.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::chain {
namespace {

using zelmor_api::plugins::PluginStatus;

// The defaults give an active, ready slot without a plug-in name, whose label therefore falls back
// to its id: slot "a" is shown as "id.a".
PluginSlot slot(std::string name, std::optional<std::string> mix, bool bypass = false,
                PluginStatus status = PluginStatus::ready, std::optional<std::string> plugin_name = std::nullopt) {
  PluginSlot s;
  s.name = std::move(name);
  s.mix = std::move(mix);
  s.bypass = bypass;
  s.status = status;
  // Reads s.name, as the name parameter has already been moved from.
  s.plugin.id = "id." + s.name;
  s.plugin.name = std::move(plugin_name);
  return s;
}

std::vector<std::string> debug(const std::vector<op::Op>& ops) {
  std::vector<std::string> out;
  for (const auto& o : ops) out.push_back(op::debug(o));
  return out;
}

// Only the mix is set. slot() leaves the channel and the output untouched, so a slot whose mix is
// "main" matches this point and one in "monitor" does not.
const ChainPoint kMain{std::nullopt, "main", std::nullopt};

TEST(Summary, CountsBypassAndMissingAtThePointOnly) {
  struct Case {
    const char* what;
    std::vector<PluginSlot> slots;
    Summary expected;
    std::optional<std::string> words;
    std::string chip;
  };
  // A failed slot counts as missing just like one with the missing status. The last case fixes the
  // precedence: the words name the missing plug-in while the chip still says "fx off".
  const std::vector<Case> cases{
      {"no slots", {}, {{}, 0, false}, std::nullopt, "fx 0"},
      {"another point's slots do not count", {slot("a", "monitor", true)}, {{}, 0, false}, std::nullopt, "fx 0"},
      {"one missing of two", {slot("a", "main"), slot("b", "main", false, PluginStatus::missing, "Verb")},
       {{"Verb"}, 2, false}, "Verb not installed", "fx 2"},
      {"three missing", {slot("a", "main", false, PluginStatus::failed), slot("b", "main", false, PluginStatus::missing),
                         slot("c", "main", false, PluginStatus::missing)},
       {{"id.a", "id.b", "id.c"}, 3, false}, "id.a and 2 more not installed", "fx 3"},
      {"all bypassed", {slot("a", "main", true), slot("b", "main", true)}, {{}, 2, true}, "chain bypassed", "fx off"},
      {"all bypassed and one missing says what is missing",
       {slot("a", "main", true, PluginStatus::missing), slot("b", "main", true)}, {{"id.a"}, 2, true},
       "id.a not installed", "fx off"},
  };
  for (const auto& c : cases) {
    view::View v;
    v.plugins = c.slots;
    const Summary s = Summary::of(v, kMain);
    EXPECT_EQ(s, c.expected) << c.what;
    EXPECT_EQ(s.words(), c.words) << c.what;
    EXPECT_EQ(s.chip_label(), c.chip) << c.what;
  }
}

TEST(BypassAll, BypassesOnlyTheActiveSlotsThenTurnsAllOn) {
  view::View v;
  // An empty chain yields no ops at all, not a gesture with nothing in it.
  EXPECT_TRUE(bypass_all(v, kMain).empty());
  // "b" is bypassed already and "elsewhere" belongs to another mix, so neither may appear among
  // the ops.
  v.plugins = {slot("a", "main"), slot("b", "main", true), slot("c", "main"), slot("elsewhere", "monitor")};
  EXPECT_EQ(debug(bypass_all(v, kMain)),
            (std::vector<std::string>{R"(GestureBegin("bypass the chain"))",
                                      R"(PluginBypass { slot: "a", bypass: true })",
                                      R"(PluginBypass { slot: "c", bypass: true })", "GestureEnd(true)"}));
  // This bypasses "elsewhere" too, yet it must stay out of the ops: the point decides, not the
  // bypass alone.
  for (auto& s : v.plugins) s.bypass = true;
  EXPECT_EQ(debug(bypass_all(v, kMain)),
            (std::vector<std::string>{R"(GestureBegin("turn the chain on"))",
                                      R"(PluginBypass { slot: "a", bypass: false })",
                                      R"(PluginBypass { slot: "b", bypass: false })",
                                      R"(PluginBypass { slot: "c", bypass: false })", "GestureEnd(true)"}));
}

TEST(Times, FloorsTheAlphaAndKeepsTheChannelsInProportion) {
  EXPECT_EQ(times(kit::rgb(0xDE4E4BFF), 1.0F), kit::rgb(0xDE4E4BFF));
  EXPECT_EQ(times(kit::rgb(0xDE4E4BFF), 0.0F), (kit::Rgba{0, 0, 0, 0}));
  // 255 × 0.8 = 204: each channel × 204 / 255, rounded.
  EXPECT_EQ(times(kit::rgb(0xDE4E4BFF), 0.8F), (kit::Rgba{178, 62, 60, 204}));
  // The alpha 14 halves to 7, and each channel follows as 14 × 7 / 14 = 7.
  EXPECT_EQ(times(kit::rgb(0x0E0E0E0E), 0.5F), (kit::Rgba{7, 7, 7, 7}));
  // A factor above 1 raises the alpha from 16 to 32 and takes the channels up with it.
  EXPECT_EQ(times(kit::rgb(0x10101010), 2.0F), (kit::Rgba{32, 32, 32, 32}));
}

}  // namespace
}  // namespace zelmor::gui::chain
