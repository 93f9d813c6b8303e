// The plug-in slots' part on its own: where a slot goes in its chain, the
// keys running slots keep, and which parameters a capture leaves out.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_plugins.hpp"

namespace zelmor::plane::store_plugins_part_test {
namespace {

using Slot = parts::Plugins::Slot;

Slot on_mix(std::string name, std::string mix) {
  Slot s;
  s.name = std::move(name);
  s.mix = std::move(mix);
  return s;
}

std::vector<std::string> names(const parts::Plugins& p) {
  std::vector<std::string> out;
  for (const Slot& s : p.slots()) out.push_back(s.name);
  return out;
}

TEST(PluginsPart, ASlotGoesIntoItsChainAmongTheOtherPoints) {
  parts::Plugins p;
  p.into_chain(on_mix("a", "main"), std::nullopt);
  p.into_chain(on_mix("x", "dry"), std::nullopt);
  p.into_chain(on_mix("b", "main"), std::nullopt);  // after the chain's last, before "x"
  EXPECT_EQ(names(p), (std::vector<std::string>{"a", "b", "x"}));
  p.into_chain(on_mix("c", "main"), 0);  // the chain's first
  p.into_chain(on_mix("d", "main"), 9);  // past the chain: after its last
  EXPECT_EQ(names(p), (std::vector<std::string>{"c", "a", "b", "d", "x"}));

  // Replaced on the same point with no index: in place; elsewhere: into the new chain.
  Slot a = on_mix("a", "main");
  a.bypass = true;
  p.replace(a, std::nullopt);
  EXPECT_EQ(names(p), (std::vector<std::string>{"c", "a", "b", "d", "x"}));
  EXPECT_TRUE(p.find("a")->bypass);
  p.replace(on_mix("a", "dry"), std::nullopt);
  EXPECT_EQ(names(p), (std::vector<std::string>{"c", "b", "d", "x", "a"}));
  p.move_to("a", 99);
  EXPECT_EQ(names(p), (std::vector<std::string>{"c", "b", "d", "x", "a"}));
  p.move_to("a", 0);
  EXPECT_EQ(names(p), (std::vector<std::string>{"a", "c", "b", "d", "x"}));
}

TEST(PluginsPart, AnUnknownSlotIsRefusedWithTheSlotsThereAre) {
  parts::Plugins p;
  p.insert(0, on_mix("eq", "main"));
  p.insert(5, on_mix("comp", "main"));
  ASSERT_EQ(p.index("comp").value(), 1u);
  EXPECT_EQ(p.index("verb").error().message, "no plugin slot \"verb\"; slots: eq, comp");
  EXPECT_TRUE(p.erase("eq"));
  EXPECT_FALSE(p.erase("eq"));
  EXPECT_EQ(p.find("eq"), nullptr);
}

TEST(PluginsPart, ASlotKeepsItsKeyWhileItRunsAndNewOnesCountOn) {
  parts::Plugins p;
  p.insert(0, on_mix("eq", "main"));
  p.insert(1, on_mix("comp", "main"));
  EXPECT_EQ(p.key_for("eq"), 1u);
  p.note_key(1);
  p.set_run("eq", {1, ovanti_mix::InsertAt::main(), {}});
  EXPECT_EQ(p.key_for("eq"), 1u);  // loaded again: the same key
  EXPECT_EQ(p.key_for("comp"), 2u);
  p.note_key(2);
  p.set_run("comp", {2, ovanti_mix::InsertAt::main(), {}});
  ASSERT_NE(p.of_key(2), nullptr);
  EXPECT_EQ(p.of_key(2)->name, "comp");
  EXPECT_EQ(p.drop_run("comp"), 2u);
  EXPECT_EQ(p.of_key(2), nullptr);
  EXPECT_EQ(p.drop_run("comp"), std::nullopt);
  EXPECT_EQ(p.key_for("comp"), 3u);  // a key is never given twice
}

TEST(PluginsPart, AMetersReadingIsNoSetting) {
  parts::Plugins p;
  Slot s = on_mix("comp", "main");
  for (std::uint32_t id : {1u, 2u}) {
    zelmor_api::plugins::PluginParam param;
    param.id = id;
    param.min = 0;
    param.max = 10;
    param.value = 0.5;
    s.params.push_back(param);
  }
  p.insert(0, s);
  p.set_run("comp", {1, ovanti_mix::InsertAt::main(), {2}});
  EXPECT_TRUE(p.output("comp", 2));
  EXPECT_FALSE(p.output("comp", 1));
  EXPECT_EQ(p.values(s), (parts::Plugins::Values{{1, 5.0}}));
}

TEST(PluginsPart, KeptStateAndMarks) {
  parts::Plugins p;
  EXPECT_EQ(p.kept("eq"), nullptr);
  p.keep("eq", {1, 2, 3});
  ASSERT_NE(p.kept("eq"), nullptr);
  EXPECT_EQ(*p.kept("eq"), (std::vector<std::uint8_t>{1, 2, 3}));
  p.forget_kept("eq");
  EXPECT_EQ(p.kept("eq"), nullptr);

  EXPECT_FALSE(p.take_from_editor());
  p.set_from_editor(true);
  EXPECT_TRUE(p.take_from_editor());
  EXPECT_FALSE(p.take_from_editor());  // taken once
  EXPECT_EQ(p.host(), nullptr);
  EXPECT_EQ(p.rate(), 48000u);

  // The way to ask for state, taken for a text made without waiting, comes back.
  p.set_state_ask([](const std::string& slot) -> std::expected<std::vector<std::uint8_t>, std::string> {
    return std::vector<std::uint8_t>(slot.begin(), slot.end());
  });
  auto ask = p.take_state_ask();
  EXPECT_FALSE(p.state_ask());
  p.set_state_ask(std::move(ask));
  ASSERT_TRUE(p.state_ask());
  EXPECT_EQ(p.state_ask()("eq").value(), (std::vector<std::uint8_t>{'e', 'q'}));
}

}  // namespace
}  // namespace zelmor::plane::store_plugins_part_test
