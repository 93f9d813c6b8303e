/*
 * Checks the host parts that need no plug-in: error texts, descriptor JSON, value normalization,
 * MIDI packet decoding, the bounded queues and the audio buffer. The queues share one pattern: a
 * push into a full queue returns failure and keeps what is already there. For notices the refused
 * pushes are also counted, first in the ring and then in the pending list it drains into, and
 * reported in a single warning.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "halvo-host/host.hpp"
#include "halvo-host/midi.hpp"
#include "halvo-host/notice.hpp"
#include "halvo-host/process.hpp"
#include "halvo-host/tests/support.hpp"
#include "ovanti-base/json.hpp"

namespace {

using namespace halvo_host;
using host::HostError;

TEST(HostCore, ErrorTexts) {
  EXPECT_EQ(HostError::unsupported(host::PluginFormat::Vst3).message(),
            "loading Vst3 plugins is not implemented yet");
  EXPECT_EQ(HostError::unsupported(host::PluginFormat::Clap).message(),
            "loading Clap plugins is not implemented yet");
  EXPECT_EQ(HostError::load("x").message(), "failed to load plugin: x");
  EXPECT_EQ(HostError::preset("x").message(), "preset error: x");
  EXPECT_EQ(HostError::other("x").message(), "x");
}

TEST(HostCore, DescriptorJson) {
  const host::PluginDescriptor d{"com.example.a", std::nullopt, "V", "1.0"};
  EXPECT_EQ(host::to_json_text(d), R"({"id":"com.example.a","name":null,"vendor":"V","version":"1.0"})");
  EXPECT_EQ(host::descriptor_from_json(nlohmann::json::parse(host::to_json_text(d))), d);
  // An array is read by position, in the order id, name, vendor, version. A missing id or a name
  // of the wrong type is refused, while null stands for an absent name.
  EXPECT_EQ(host::descriptor_from_json(nlohmann::json::parse(R"(["com.example.a",null,"V","1.0"])")), d);
  auto short_array = host::descriptor_from_json(nlohmann::json::parse(R"(["a"])"));
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().find("struct PluginDescriptor"), std::string::npos);
  EXPECT_FALSE(host::descriptor_from_json(nlohmann::json::parse(R"({"name":"x"})")));
  EXPECT_FALSE(host::descriptor_from_json(nlohmann::json::parse(R"({"id":"a","name":3})")));
}

// Fills 33 evenly spaced points, which makes 32 segments. From 0 to 320 the points lie 10 apart;
// with from greater than to the table descends.
host::Table table(double from, double to) {
  host::Table t;
  for (int k = 0; k <= 32; ++k) t.points[k] = from + (to - from) * k / 32.0;
  return t;
}

TEST(HostCore, Normalizer) {
  host::Normalizer n;
  // Ids and curves are matched by index: id 3 uses the ascending table and id 4 the descending
  // one.
  n.ids = {1, 2, 3, 4};
  n.curves = {host::Linear{-12, 12}, host::Linear{5, 5}, table(0, 320), table(100, 0)};
  struct Case {
    std::uint32_t id;
    double plain;
    double normalized;
  };
  // For id 3, plain 5 lies halfway between points 0 and 1, so it gives 0.5 / 32 = 0.015625. Id 2
  // has an empty range, where dividing by max - min would be a division by zero, so it yields 0.
  const Case cases[] = {
      {1, 0, 0.5},   {1, -20, 0},      {1, 12, 1},  // linear, clamped
      {2, 7, 0},                                    // min = max
      {9, 0.3, 0.3}, {9, 1.7, 1},      {9, -1, 0},  // not listed: clamped
      {3, 0, 0},     {3, 5, 0.015625}, {3, 160, 0.5}, {3, 320, 1},
      {3, 400, 1},   {4, 100, 0},      {4, -1, 1},    {4, 50, 0.5},  // descending
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(n.normalize(c.id, c.plain), c.normalized, 1e-12) << "id " << c.id << " plain " << c.plain;
  }
  // The way back for a linear curve: -12 + 0.25 * 24 = -6. An unlisted id returns its input
  // unchanged when that is within 0..1.
  EXPECT_DOUBLE_EQ(n.denormalize(1, 0.25), -6);
  EXPECT_DOUBLE_EQ(n.denormalize(3, 1.0), 320);
  EXPECT_DOUBLE_EQ(n.denormalize(3, 0.5), 160);
  EXPECT_DOUBLE_EQ(n.denormalize(4, 0.0), 100);
  EXPECT_DOUBLE_EQ(n.denormalize(9, 0.4), 0.4);

  auto param = [](std::uint32_t id, double min, double max) {
    host::ParamInfo p;
    p.id = id, p.min = min, p.max = max;
    return p;
  };
  // Ids come out sorted, and for a repeated id the first entry wins: id 5 keeps 0..10 and the
  // later 100..200 is dropped.
  const auto linear = host::Normalizer::linear({param(5, 0, 10), param(2, 1, 2), param(5, 100, 200)});
  EXPECT_EQ(linear.ids, (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(linear.curves[1], host::Curve(host::Linear{0, 10}));
}

TEST(HostCore, ChannelVoiceFromUmp) {
  using midi::Action;
  using midi::ChannelVoice;
  using Kind = midi::Controller::Kind;
  struct Case {
    std::vector<std::uint32_t> words;
    std::optional<ChannelVoice> want;
  };
  // In 0x20913C64 the digits are message type 2, group 0, status 9 and channel 1, then note 0x3C
  // and velocity 0x64, giving 100 / 127. MIDI 1.0 pitch bend sends the low seven bits first, so 00
  // 40 means 0x40 * 128 = 8192. MIDI 2.0 packets take two words, with a 16-bit velocity in the
  // upper half of the second, or a 32-bit controller value.
  const Case cases[] = {
      {{0x20913C64}, ChannelVoice{Action::NoteOn, 1, 0x3C, {}, 100 / 127.0}},
      {{0x20903C00}, ChannelVoice{Action::NoteOff, 0, 0x3C, {}, 0}},  // velocity 0 is a note off
      {{0x25833C40}, ChannelVoice{Action::NoteOff, 3, 0x3C, {}, 64 / 127.0}},
      {{0x20A23C7F}, ChannelVoice{Action::PolyPressure, 2, 0x3C, {}, 1}},
      {{0x20B50740}, ChannelVoice{Action::Control, 5, 0, {Kind::Number, 7}, 64 / 127.0}},
      {{0x20D05000}, ChannelVoice{Action::Control, 0, 0, {Kind::ChannelPressure, 0}, 80 / 127.0}},
      {{0x20E00040}, ChannelVoice{Action::Control, 0, 0, {Kind::PitchBend, 0}, 8192 / 16383.0}},
      {{0x40903C00, 0x00000000}, ChannelVoice{Action::NoteOn, 0, 0x3C, {}, 0}},  // stays a note on
      {{0x40813C00, 0xFFFF0000}, ChannelVoice{Action::NoteOff, 1, 0x3C, {}, 1}},
      {{0x40B00700, 0x80000000},
       ChannelVoice{Action::Control, 0, 0, {Kind::Number, 7}, 0x80000000 / 4294967295.0}},
      {{0x40E00000, 0xFFFFFFFF}, ChannelVoice{Action::Control, 0, 0, {Kind::PitchBend, 0}, 1}},
      {{0x20C01000}, std::nullopt},              // program change
      {{0x40000000, 0x12345678}, std::nullopt},  // per-note controller
      {{0x10F80000}, std::nullopt},              // system message
      {{0x40903C00}, std::nullopt},              // a MIDI 2.0 packet cut short
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The first word is printed in hex to identify a failing case; the test for an empty list
    // avoids reading a word that does not exist.
    EXPECT_EQ(ChannelVoice::from_ump(c.words), c.want) << std::hex << (c.words.empty() ? 0 : c.words[0]);
  }
}

TEST(HostCore, NoticeRingCountsWhatDoesNotFitAndReportsOnce) {
  halvo_test::CapturedLog log;
  auto [sender, receiver] = notice::ring();
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(sender.push(notice::Latency{static_cast<std::uint32_t>(i)}));
  EXPECT_FALSE(sender.push(notice::Restart{}));
  notice::Pending pending;
  receiver.drain_into(pending);
  // The second drain finds the ring empty and the drop count already reported, so it must not log
  // again.
  receiver.drain_into(pending);
  EXPECT_EQ(pending.list.size(), 1024u);
  // The newest notice is the one refused: the last entry is number 1023 from the loop, not the
  // Restart.
  EXPECT_EQ(pending.list.back(), notice::Notice(notice::Latency{1023}));
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, ovanti_rt::log::Level::warn);
  EXPECT_EQ(lines[0].message, "1 plugin notices dropped: the ring of 1024 filled between two pumps");
}

TEST(HostCore, PendingNoticesAreBoundedAndTakenOnce) {
  halvo_test::CapturedLog log;
  notice::Pending pending;
  for (std::size_t i = 0; i < notice::kPendingCapacity; ++i) ASSERT_TRUE(pending.push(notice::Restart{}));
  EXPECT_FALSE(pending.push(notice::Restart{}));
  EXPECT_FALSE(pending.push(notice::Restart{}));
  // Taking empties the list, so the next take returns nothing, and the two refused pushes share
  // one warning.
  EXPECT_EQ(pending.take().size(), 65536u);
  EXPECT_TRUE(pending.take().empty());
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "2 plugin notices dropped: 65536 were waiting to be taken");
}

TEST(HostCore, ParamChangeQueue) {
  auto [producer, consumer] = ovanti_rt::spsc<host::ParamChange>(host::kParamRingCapacity);
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(host::ParamChange::queue(&producer, {1.0, 1, 0}));
  auto full = host::ParamChange::queue(&producer, {1.0, 1, 0});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "failed to load plugin: parameter ring full");
  // A null producer stands for a ring end that was handed out, so it gets its own error instead of
  // being dereferenced.
  EXPECT_EQ(host::ParamChange::queue(nullptr, {}).error().message(),
            "failed to load plugin: the parameter ring was taken; push to it instead");
}

TEST(HostCore, AudioBuffer) {
  process::AudioBuffer b(2, 8);
  EXPECT_EQ(b.capacity(), 8u);
  EXPECT_EQ(b.frames(), 8u);
  // Shortens the visible part of the channels to 3 samples; the capacity remains 8, so the frame
  // count can grow again later.
  b.set_frames(3);
  ASSERT_TRUE(b.channel_mut(1));
  EXPECT_EQ(b.channel_mut(1)->size(), 3u);
  // With two channels the valid indexes are 0 and 1, and index 2 gives an empty result.
  EXPECT_FALSE(b.channel(2));
  EXPECT_EQ(process::AudioBuffer().capacity(), 0u);
  halvo_test::CapturedLog log;
  b.set_frames(9);  // a caller's fault: clamped and logged, never past the samples
  EXPECT_EQ(b.frames(), 8u);
  EXPECT_EQ(log.take().at(0).message, "frames 9 exceeds capacity 8");
}

}  // namespace
