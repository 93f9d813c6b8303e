// The plug-in side's parts on their own: the audio engine, with an engine
// link no worker reads; the plug-in texts, asked for one ask at a time; and
// the plug-ins' news, heard on another thread and taken at the plane's turn.
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-mix/link.hpp"
#include "ovanti-zelmor/control_plane/plane/plugin_news.hpp"
#include "ovanti-zelmor/control_plane/plane/store_engine.hpp"
#include "ovanti-zelmor/control_plane/plane/store_plugin_texts.hpp"

namespace zelmor::plane::store_plugin_parts_test {
namespace {

// Handing chains over without an engine does nothing, so callers need not check running() first.
TEST(EnginePart, ChainsReachAnEngineOnlyOnceThereIsOne) {
  parts::Engine engine;
  EXPECT_FALSE(engine.running());
  engine.hand({}, {});  // no engine: nothing to hand to
  EXPECT_TRUE(engine.short_reads().empty());

  auto link = std::make_shared<ovanti_mix::AudioLink>(48000, 2, [] { return std::uint64_t{0}; });
  // No worker reads this link, so its count of changes is what shows that something reached it.
  const std::uint64_t before = link->changes();
  engine.set(link, {});
  ASSERT_TRUE(engine.running());
  engine.hand({}, {});
  EXPECT_GT(link->changes(), before);
}

// The part remembers the last layout it was asked about and compares the next with it. It starts
// from an empty one, which is why the first question, with {}, finds no change.
TEST(EnginePart, TheLayoutBesideTheChainsCountsAsChangedOnce) {
  parts::Engine engine;
  ovanti_mix::ChainLayout limited;
  limited.limiters.push_back({ovanti_mix::InsertAt::main(), true, 0.5F});
  EXPECT_FALSE(engine.beside_changed({}));
  EXPECT_TRUE(engine.beside_changed(limited));
  EXPECT_FALSE(engine.beside_changed(limited));
  // Setting an engine, even a null one, replaces the remembered layout with the one passed in,
  // here empty, so the same limiter counts as changed again.
  engine.set(nullptr, {});
  EXPECT_TRUE(engine.beside_changed(limited)) << "a new engine starts from the layout it was given";
}

// Wanted values are kept per pair, and a later one overwrites an earlier: 0.25 then 0.5 for (1, 7)
// leaves one entry at 0.5.
TEST(PluginTextsPart, OneAskAtATimeWithTheNewestValueAndStaleAnswersKnown) {
  parts::PluginTexts texts;
  EXPECT_FALSE(texts.ready()) << "nothing wanted";
  texts.want({1, 7}, 0.25);
  texts.want({1, 7}, 0.5);
  texts.want({2, 3}, 1.0);
  ASSERT_TRUE(texts.ready());
  // Taking empties the wanted set. The caller then marks the ask as out, which holds back the next
  // one.
  const auto asked = texts.take();
  EXPECT_EQ(asked, (std::map<parts::PluginTexts::At, double>{{{1, 7}, 0.5}, {{2, 3}, 1.0}}));
  texts.set_out(true);

  texts.want({1, 7}, 0.75);
  EXPECT_FALSE(texts.ready()) << "one ask is out";
  // A pair is stale when it has been wanted again since the take: (1, 7) has a newer 0.75 waiting,
  // (2, 3) has nothing.
  EXPECT_TRUE(texts.stale({1, 7})) << "its answer for (1, 7) is older than the value wanted now";
  EXPECT_FALSE(texts.stale({2, 3}));
  // With the ask back, the 0.75 that waited can go out; drop then discards it unasked.
  texts.set_out(false);
  EXPECT_TRUE(texts.ready());
  texts.drop();
  EXPECT_FALSE(texts.ready());
}

// Each listener writes to the queue made for it. The second listen() puts a new queue in place, so
// "stale", sent through the old listener, never shows up among the items taken.
TEST(PluginNewsPart, BatchesHeardOnAnotherThreadAreTakenInOrderAndAFreshQueueForgetsTheOld) {
  namespace h = plugins::heard;
  parts::PluginNews news;
  news.take();  // no host listens yet: nothing to take
  EXPECT_FALSE(news.next());

  plugins::Listener old = news.listen();
  plugins::Listener heard = news.listen();
  std::thread([&] {
    old("stale", {h::End{}});
    heard("verb", {h::Begin{}, h::Value{3, 0.5}});
    heard("comp", {h::End{}});
  }).join();
  EXPECT_FALSE(news.next()) << "nothing is applied before the turn takes it";
  // News passes in two steps: take() fetches what was heard, then next() gives it out one item at
  // a time, so the batch of two for "verb" comes out as two entries.
  news.take();
  std::vector<std::pair<std::string, plugins::Heard>> got;
  while (auto item = news.next()) got.push_back(std::move(*item));
  const std::vector<std::pair<std::string, plugins::Heard>> want{
      {"verb", h::Begin{}}, {"verb", h::Value{3, 0.5}}, {"comp", h::End{}}};
  EXPECT_EQ(got, want);

  EXPECT_FALSE(news.settle_shown());
  // The mark is cleared by the call that reads it, so one shown() leads to one true answer.
  news.shown();
  EXPECT_TRUE(news.settle_shown());
  EXPECT_FALSE(news.settle_shown()) << "published once";
}

// open() answers in two layers: the outer is empty when no gesture is to be opened, the inner
// holds the grabbed parameter, here 7.
TEST(PluginNewsPart, AnEditorsEditOpensItsGestureOnceAndEndsOnlyInItsSlot) {
  parts::PluginNews news;
  EXPECT_FALSE(news.open("verb")) << "no edit under way";
  news.begin("verb");
  EXPECT_TRUE(news.in_edit("verb"));
  EXPECT_FALSE(news.in_edit("comp"));
  news.grabbed(7);
  const auto opened = news.open("verb");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, std::optional<std::uint32_t>(7));
  EXPECT_FALSE(news.open("verb")) << "the gesture is open already";
  // An end for another slot returns nothing and leaves the edit of "verb" under way. For the right
  // slot the bool says whether a gesture had been opened and so has to be closed.
  EXPECT_FALSE(news.end("comp"));
  EXPECT_EQ(news.end("verb"), std::optional<bool>(true));
  EXPECT_FALSE(news.in_edit("verb"));

  news.begin("comp");
  EXPECT_EQ(news.end("comp"), std::optional<bool>(false)) << "a click that moved nothing opened no gesture";
}

}  // namespace
}  // namespace zelmor::plane::store_plugin_parts_test
