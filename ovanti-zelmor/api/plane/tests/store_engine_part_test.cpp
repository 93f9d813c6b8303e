// The audio engine part on its own, with an engine link no worker reads;
// and the plug-in texts part, which asks for printed values one ask at a time.
#include <gtest/gtest.h>

#include "ovanti-mix/link.hpp"
#include "ovanti-zelmor/api/plane/store_engine.hpp"
#include "ovanti-zelmor/api/plane/store_plugin_texts.hpp"

namespace zelmor::plane {
namespace {

TEST(EnginePart, ChainsReachAnEngineOnlyOnceThereIsOne) {
  parts::Engine engine;
  EXPECT_FALSE(engine.running());
  engine.hand({}, {});  // no engine: nothing to hand to
  EXPECT_TRUE(engine.short_reads().empty());

  auto link = std::make_shared<ovanti_mix::AudioLink>(48000, 2, [] { return std::uint64_t{0}; });
  const std::uint64_t before = link->changes();
  engine.set(link, {});
  ASSERT_TRUE(engine.running());
  engine.hand({}, {});
  EXPECT_GT(link->changes(), before);
}

TEST(EnginePart, TheLayoutBesideTheChainsCountsAsChangedOnce) {
  parts::Engine engine;
  ovanti_mix::ChainLayout limited;
  limited.limiters.push_back({ovanti_mix::InsertAt::main(), true, 0.5F});
  EXPECT_FALSE(engine.beside_changed({}));
  EXPECT_TRUE(engine.beside_changed(limited));
  EXPECT_FALSE(engine.beside_changed(limited));
  engine.set(nullptr, {});
  EXPECT_TRUE(engine.beside_changed(limited)) << "a new engine starts from the layout it was given";
}

TEST(PluginTextsPart, OneAskAtATimeWithTheNewestValueAndStaleAnswersKnown) {
  parts::PluginTexts texts;
  EXPECT_FALSE(texts.ready()) << "nothing wanted";
  texts.want({1, 7}, 0.25);
  texts.want({1, 7}, 0.5);
  texts.want({2, 3}, 1.0);
  ASSERT_TRUE(texts.ready());
  const auto asked = texts.take();
  EXPECT_EQ(asked, (std::map<parts::PluginTexts::At, double>{{{1, 7}, 0.5}, {{2, 3}, 1.0}}));
  texts.set_out(true);

  texts.want({1, 7}, 0.75);
  EXPECT_FALSE(texts.ready()) << "one ask is out";
  EXPECT_TRUE(texts.stale({1, 7})) << "its answer for (1, 7) is older than the value wanted now";
  EXPECT_FALSE(texts.stale({2, 3}));
  texts.set_out(false);
  EXPECT_TRUE(texts.ready());
  texts.drop();
  EXPECT_FALSE(texts.ready());
}

}  // namespace
}  // namespace zelmor::plane
