#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ovanti-zelmor/midi/pad/engine.hpp"

namespace zelmor::pad {
namespace {

constexpr std::string_view kPrefix = "/zelmor/local/pad/stage-pad/";

Message sent(std::string_view control, float value) {
  return Message(std::string(kPrefix) + std::string(control)).arg(value);
}

struct Driven {
  explicit Driven(config::PadConfig config = {}) : engine("stage-pad", config, 0) { apply(Reading{}); }
  std::vector<Message> apply(const Notice& n) {
    std::vector<Message> out;
    engine.apply(n, out);
    return out;
  }
  Engine engine;
};

TEST(PadEngine, EveryButtonSendsItsValueAndAPressOnlyWhenItChanges) {
  for (std::size_t i = 0; i < kButtons.size(); ++i) {
    Driven pad;
    const std::string name(kButtons[i]);
    EXPECT_EQ(pad.apply(ButtonHeld{i, true}), (std::vector{sent(name, 1.0f), sent(name + "/press", 1.0f)})) << name;
    EXPECT_TRUE(pad.apply(ButtonHeld{i, true}).empty()) << name;
    EXPECT_EQ(pad.apply(ButtonHeld{i, false}), std::vector{sent(name, 0.0f)}) << name;
    EXPECT_TRUE(pad.apply(ButtonHeld{i, false}).empty()) << name;
  }
}

TEST(PadEngine, SticksSendTheirValueAndTheirUnitFormWhenTheyMove) {
  Driven pad;
  const struct {
    std::size_t stick;
    float value;
    std::vector<Message> messages;
  } cases[] = {
      {0, 0.5f, {sent("lx", 0.5f), sent("n/lx", 0.75f)}},
      {0, 0.5f, {}},  // the same value again
      {1, -2.0f, {sent("ly", -1.0f), sent("n/ly", 0.0f)}},
      {1, -1.0f, {}},  // clamped, so unchanged
      {2, 1.5f, {sent("rx", 1.0f), sent("n/rx", 1.0f)}},
      {3, -0.5f, {sent("ry", -0.5f), sent("n/ry", 0.25f)}},
      {3, 0.0f, {sent("ry", 0.0f), sent("n/ry", 0.5f)}},
  };
  for (const auto& c : cases) EXPECT_EQ(pad.apply(Stick{c.stick, c.value}), c.messages) << c.stick << " " << c.value;
}

TEST(PadEngine, ATriggerPressesAtItsPressLevelAndAgainOnlyAfterFallingToItsRelease) {
  Driven pad;
  std::vector<float> pressed_at;
  const auto pull = [&](float from, float to) {
    const float step = from < to ? 0.05f : -0.05f;
    for (int i = 0; i <= 20; ++i) {
      const float v = from + step * static_cast<float>(i);
      if ((step > 0 && v > to + 1e-4f) || (step < 0 && v < to - 1e-4f)) break;
      const auto out = pad.apply(Trigger{1, v});
      for (const Message& m : out) {
        if (m.address == std::string(kPrefix) + "r2/press") pressed_at.push_back(v);
      }
    }
  };
  pull(0.0f, 1.0f);
  pull(1.0f, 0.45f);  // falls, but not far enough to re-arm
  pull(0.45f, 1.0f);
  EXPECT_EQ(pressed_at.size(), 1u);
  EXPECT_NEAR(pressed_at.at(0), 0.6f, 1e-4);
  pull(1.0f, 0.4f);
  pull(0.4f, 0.7f);
  ASSERT_EQ(pressed_at.size(), 2u);
  EXPECT_NEAR(pressed_at[1], 0.6f, 1e-4);

  // The value itself is sent on every change, clamped to 0..1.
  EXPECT_EQ(pad.apply(Trigger{0, 1.5f}), (std::vector{sent("l2", 1.0f), sent("l2/press", 1.0f)}));
  EXPECT_TRUE(pad.apply(Trigger{0, 1.0f}).empty());
}

TEST(PadEngine, ARefreshSendsTheWholeStateInOrderAndOnlyActiveOnceStopped) {
  config::PadConfig config;
  config.refresh_ms = 100;
  Driven pad(config);
  pad.apply(Stick{1, 0.5f});
  pad.apply(Trigger{1, 0.25f});
  pad.apply(ButtonHeld{13, true});
  std::vector<Message> out;
  pad.engine.tick(99, out);
  EXPECT_TRUE(out.empty());
  pad.engine.tick(100, out);
  std::vector<Message> whole{sent("active", 1.0f)};
  for (const auto& [stick, v] : {std::pair{"lx", 0.0f}, {"ly", 0.5f}, {"rx", 0.0f}, {"ry", 0.0f}}) {
    whole.push_back(sent(stick, v));
    whole.push_back(sent(std::string("n/") + stick, (v + 1) / 2));
  }
  whole.push_back(sent("l2", 0.0f));
  whole.push_back(sent("r2", 0.25f));
  for (std::string_view b : kButtons) whole.push_back(sent(b, b == "select" ? 1.0f : 0.0f));
  ASSERT_EQ(whole.size(), 25u);
  EXPECT_EQ(out, whole);

  out.clear();
  pad.engine.tick(150, out);  // the next is due at 200
  EXPECT_TRUE(out.empty());

  // Read twice, stopped twice: active goes to 0 only at the last stop.
  EXPECT_TRUE(pad.apply(Reading{}).empty());
  EXPECT_TRUE(pad.apply(Stopped{}).empty());
  EXPECT_EQ(pad.apply(Stopped{}), std::vector{sent("active", 0.0f)});
  EXPECT_TRUE(pad.apply(Stopped{}).empty());
  pad.engine.tick(200, out);
  EXPECT_EQ(out, std::vector{sent("active", 0.0f)});
}

TEST(PadEngine, ARefreshOfZeroComesEveryMillisecond) {
  config::PadConfig config;
  config.refresh_ms = 0;
  Driven pad(config);
  for (std::uint64_t ms = 1; ms <= 3; ++ms) {
    std::vector<Message> out;
    pad.engine.tick(ms, out);
    EXPECT_EQ(out.size(), 25u) << ms;
  }
}

TEST(FakePad, PlaysTheSameFromTheSameSeedWithinRange) {
  FakePad a(midi::kFakeSeed), b(midi::kFakeSeed), other(midi::kFakeSeed + 1);
  std::vector<Notice> first = a.tick();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], Notice{Reading{}});
  EXPECT_EQ(b.tick(), first);
  bool differs = first != other.tick();
  std::array<float, 4> last{};
  std::size_t presses = 0;
  std::set<float> trigger;
  for (int step = 0; step < 400; ++step) {
    const std::vector<Notice> notices = a.tick();
    EXPECT_EQ(b.tick(), notices);
    differs = differs || other.tick() != notices;
    for (const Notice& n : notices) {
      EXPECT_FALSE(std::holds_alternative<Reading>(n));
      if (const auto* s = std::get_if<Stick>(&n)) {
        EXPECT_LE(std::abs(s->value - last[s->index]), 0.0601f);
        EXPECT_LE(std::abs(s->value), 1.0f);
        last[s->index] = s->value;
      }
      if (const auto* t = std::get_if<Trigger>(&n)) {
        EXPECT_EQ(t->index, 0u);
        EXPECT_GE(t->value, 0.0f);
        EXPECT_LE(t->value, 1.0f);
        trigger.insert(t->value);
      }
      if (const auto* h = std::get_if<ButtonHeld>(&n)) presses += h->held;
    }
  }
  EXPECT_TRUE(differs);
  EXPECT_GT(presses, 10u);
  // The trigger sweeps the whole way both ends.
  EXPECT_EQ(*trigger.begin(), 0.0f);
  EXPECT_EQ(*trigger.rbegin(), 1.0f);
}

}  // namespace
}  // namespace zelmor::pad
