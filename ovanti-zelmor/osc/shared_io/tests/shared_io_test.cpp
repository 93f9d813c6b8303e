#include <gtest/gtest.h>

#include "ovanti-zelmor/osc/shared_io/generator.hpp"
#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"

namespace zelmor::shared_io {
namespace {

using Names = std::vector<std::string>;

TEST(Wanted, StoresSortedWithoutRepeatsAndWakesOnlyOnChange) {
  Wanted wanted;
  auto [tx, rx] = news::Wake::channel();
  wanted.news().subscribe(tx);

  wanted.set({});  // empty over empty: nothing
  EXPECT_EQ(wanted.generation(), 0u);
  EXPECT_FALSE(rx.try_take());

  wanted.set({"b", "a", "b"});
  EXPECT_EQ(wanted.get(), (Names{"a", "b"}));
  EXPECT_EQ(wanted.generation(), 1u);
  EXPECT_TRUE(rx.try_take());

  wanted.set({"a", "b", "a"});  // same names in another order
  EXPECT_EQ(wanted.generation(), 1u);
  EXPECT_EQ(wanted.news().count(), 1u);
  EXPECT_FALSE(rx.try_take());

  wanted.set({});
  EXPECT_EQ(wanted.get(), Names{});
  EXPECT_EQ(wanted.generation(), 2u);
  EXPECT_TRUE(rx.try_take());
}

TEST(Present, CopiesWithTheGenerationOfTheList) {
  Present present;
  EXPECT_EQ(present.generation(), 0u);
  present.set({{"1", "Synth"}});
  present.set({{"2", "Pads"}});
  auto got = present.try_get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 2u);
  EXPECT_EQ(present.get(), (Present::List{{"2", "Pads"}}));
}

TEST(Health, NotesByKeyAndPort) {
  auto ports = std::make_shared<osc_in::Health>();
  Health health(ports);
  Health copy = health;  // copies share the board

  health.set("mic", Note{"failed: gone; trying again", false});
  copy.set("mic", Note{"mic stopped delivering (unplugged?); waiting for it", true});
  EXPECT_EQ(health.note("mic"), (Note{"mic stopped delivering (unplugged?); waiting for it", true}));
  health.set("other", std::nullopt);  // clearing what is not there changes nothing
  health.set("rtp", Note{"x", false});
  health.set_port(9000, Note{"cannot listen on :9000: in use; trying again", false});
  EXPECT_EQ(ports->of(9000), health.port_note(9000));

  health.keep({"rtp"});
  EXPECT_FALSE(health.note("mic"));
  EXPECT_TRUE(health.note("rtp"));
  health.keep({});
  EXPECT_FALSE(copy.note("rtp"));
  EXPECT_TRUE(health.port_note(9000));  // keep leaves the ports alone
  health.set_port(9000, std::nullopt);
  EXPECT_FALSE(health.port_note(9000));

  EXPECT_EQ(health.shorts()->slots[255].value.load(), 0xffffffffu);
  EXPECT_EQ(health.shorts()->slots[0].first.load(), 0u);
  EXPECT_EQ(health.base(), std::chrono::seconds(1));
}

TEST(StartAll, AFailingGeneratorIsLeftOutAndTheOthersStartInOrder) {
  struct Kind : Generator {
    Kind(std::string n, bool fails, std::vector<std::string>& started)
        : n(std::move(n)), fails(fails), started(started) {}
    std::string n;
    bool fails;
    std::vector<std::string>& started;
    std::string_view name() const override { return n; }
    ovanti_base::Result<void> start(Sender sender) override {
      if (fails) return ovanti_base::fail("no device");
      started.push_back(n);
      sender.send(Stamped{1, ovanti_osc::types::Message("/" + n), nullptr});
      return {};
    }
  };
  std::vector<std::string> started, heard;
  auto [sender, signals] = signal_channel(std::make_shared<ovanti_rt::Parker>());
  start_all({}, sender);
  EXPECT_TRUE(started.empty());
  start_all({std::make_shared<Kind>("midi", false, started), std::make_shared<Kind>("pad", true, started),
             std::make_shared<Kind>("audio", false, started)},
            sender);
  EXPECT_EQ(started, (std::vector<std::string>{"midi", "audio"}));
  while (auto s = signals.try_recv()) heard.push_back(s->message.address);
  EXPECT_EQ(heard, (std::vector<std::string>{"/midi", "/audio"}));
}

}  // namespace
}  // namespace zelmor::shared_io
