// The parts of a fresh hub's state, as the state carries them, read back equal.
#include <gtest/gtest.h>

#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api/state/link.hpp"
#include "zelmor-api/state/recorder.hpp"
#include "zelmor-api/state/settings.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::state {
namespace {

// Compares the written text exactly before reading it back, so a renamed key or a changed default
// shows up even when writer and reader agree with each other. A failed read ends this helper
// alone: ASSERT_TRUE returns from the function it stands in, and the calling test goes on to its
// next part.
template <class T>
void expect_round_trip(const T& value, std::string_view text) {
  const auto written = testing::written(value);
  EXPECT_EQ(written, text);
  auto back = ovanti_serial::from_json_text<T>(written);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, value) << written;
}

TEST(FreshHub, EveryPartReadsBackEqual) {
  OscKind osc;
  Channel osc_channel;
  osc_channel.name = "osc";
  osc_channel.id = channel_id("local", "osc");
  osc_channel.key = frames::ChannelKey{1};
  osc_channel.source = "OSC :9000";
  osc_channel.absent = true;
  osc_channel.kind = osc;
  expect_round_trip(
      Input{"local", InputSource{input_source::Local{}}, {osc_channel}},
      R"({"channels":[{"absent":true,"filter":[],"id":"local·osc","key":1,"kind":"osc","name":"osc","offset_ms":0,"prefix":"","rewrites":[],"source":"OSC :9000"}],"name":"local","source":{"type":"local"}})");
  // 72 samples at 48000 Hz are 1.5 ms, and the text carries them as 2. MixTiming::room has no key
  // in the text, yet the mix must still compare equal after the read.
  expect_round_trip(
      Mix{"main", false, {}, MixLimiter::at(true, DEFAULT_CEILING_DB, 48000), monitor::MixTiming::room},
      R"({"gains":[],"internal":false,"limiter":{"ceiling_db":0.0,"latency_ms":2,"latency_samples":72,"on":true},"name":"main"})");
  expect_round_trip(Recording{}, R"({"off":null,"on":false,"started_us":null,"take":null})");
  expect_round_trip(RecordSettings{}, R"({"video":true,"video_cap":"1080p"})");
  expect_round_trip(ApiSettings{}, R"({"mcp":true,"mcp_port":9097})");
  expect_round_trip(OscQueryState{}, R"({"enabled":false})");
  expect_round_trip(BufferFrames{}, "512");
  expect_round_trip(NdiFps{}, "30");
  expect_round_trip(BeatFollow{}, R"({"proposes":false})");
  const Target target{"127.0.0.1", 9001, std::nullopt, std::nullopt, std::nullopt};
  // The three unset arguments leave send, filter and timing to the preset, and the fields copied
  // below pin what it gave: OSC, four filter entries and raw timing. DestPreset::music ends up in
  // the text as "engine", which here is the preset's written form and not the destination's name.
  const auto made = NewDest::fill(target, DestPreset::music, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(target.check("engine", made.send), std::nullopt);
  Destination engine;
  engine.name = "engine";
  engine.target = target;
  engine.send = made.send;
  engine.filter = made.filter;
  engine.timing = made.timing;
  engine.preset = made.preset;
  expect_round_trip(
      engine,
      R"({"announced":false,"delay":{"audio_ms":0,"osc_ms":0},"filter":["/zelmor/","/ext/","-/zelmor/hub/","-/zelmor/*/midi/*/raw"],"mix":null,"modes":[],"name":"engine","preset":"engine","send":"osc","target":{"audio_out":null,"host":"127.0.0.1","port":9001,"rtp_port":null},"timing":{"device_delay":false,"mode":"raw"}})");
}

}  // namespace
}  // namespace zelmor_api::state
