/*
 * Tests the latency table's model without drawing anything: reading and clamping typed offsets,
 * grouping outputs by bus, building a row from a destination, the summary line, the words of a
 * ping and the choice of input. Rows come from the dest helper, which builds a destination with an
 * output, and of_dest or by_bus turns those into what the table shows. The ping tests fill the
 * answer slots by hand, so no audio device takes part.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ovanti-zelmor/gui/timing/latency/model.hpp"

namespace zelmor::gui::latency {
namespace {

using monitor::LatencyPing;
using monitor::OutputDevice;
using monitor::OutputStatus;

// Halves round away from zero (3.5 to 4, −3.5 to −4), both minus signs are read, and repeated "ms"
// endings are dropped. Finite numbers too large for 32 bits stop at the type's limits, while
// infinities, NaN, hex and trailing words give nothing.
TEST(ParseMs, ReadsTypedMillisecondsOrNothing) {
  constexpr auto most = std::numeric_limits<std::int32_t>::max();
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"12", 12},           {" 12 ms ", 12},  {"12ms", 12},          {"12 msms", 12}, {"\u22123.5 ms", -4},
      {"-3.5", -4},         {"3.5", 4},       {"0.4", 0},            {"ms", {}},      {"abc", {}},
      {"12 apples", {}},    {"", {}},         {"   ", {}},           {"1e9", 1'000'000'000},
      {"1e30", most},       {"1e30 ms", most}, {"-1e30", std::numeric_limits<std::int32_t>::min()},
      {"inf", {}},          {"-inf", {}},     {"nan", {}},           {"NaN ms", {}},  {"0x10", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_ms(text), want) << text;
}

// Both ways of editing yield a whole number within ±1000, or nothing when the value would stay the
// same, so that no needless op is sent.
TEST(Offsets, StepsAndTypingClampToAThousandAndSkipNoChange) {
  EXPECT_EQ(stepped(1000, 1), std::nullopt);
  EXPECT_EQ(stepped(1000, -1), 999);
  // The held offset may be a fraction: 0.4 less 1 is −0.6, which comes out as −1.
  EXPECT_EQ(stepped(0.4F, -1), -1);
  EXPECT_EQ(stepped(-1000, -1), std::nullopt);
  EXPECT_EQ(typed("\u22123.5 ms", 0), -4);
  EXPECT_EQ(typed("5000", 0), 1000);
  // Clamped twice: parse_ms stops at the smallest 32-bit value, then the offset stops at −1000.
  EXPECT_EQ(typed("-1e30", 0), -1000);
  EXPECT_EQ(typed("1000", 1000), std::nullopt);
  for (const char* nonsense : {"nan", "inf", "twelve", ""}) EXPECT_EQ(typed(nonsense, 3), std::nullopt) << nonsense;
  EXPECT_EQ(offset_words(0.3F), "0 ms");
  EXPECT_EQ(offset_words(3), "+3 ms");
  EXPECT_EQ(offset_words(-4), "\u22124 ms");
  // What the table shows reads back as what it holds.
  EXPECT_EQ(parse_ms(offset_words(-4)), -4);
  const auto edit = op::get<op::UpdateDestination>(offset_edit("phones", -4));
  // Only offset_ms is set, so the comparison also shows that the edit touches no other field.
  op::DestEdit only;
  only.offset_ms = -4;
  EXPECT_EQ(edit, (op::UpdateDestination{"phones", only}));
}

// Builds a destination that has an output. An empty device name stands for the default device, and
// the mix name follows from live.
view::DestRow dest(std::string name, bool live, OutputStatus status, std::string device = "",
                   std::optional<float> latency = {}) {
  view::DestRow row;
  row.name = std::move(name);
  row.live = live;
  row.mix = monitor::MonitorMix::make(live ? "band" : "main");
  monitor::MonitorOutput out;
  out.device = std::move(device);
  out.status = status;
  out.latency_ms = latency;
  row.output = out;
  return row;
}

TEST(ByBus, GroupsOutputsRoomFirstAndSkipsThoseWithoutADevice) {
  view::View v;
  v.dests.push_back(dest("band-out", true, OutputStatus::playing, "USB", 5));
  // Has no output at all, so it must not show up in any group.
  view::DestRow osc;
  osc.name = "osc-only";
  v.dests.push_back(osc);
  const std::vector<OutputDevice> devices;
  auto groups = by_bus(v, devices);
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].first, Bus::Live);
  EXPECT_EQ(groups[0].second[0].key(), "dest:band-out");

  // Added after the live one, yet its group has to come first.
  v.dests.push_back(dest("speakers", false, OutputStatus::playing, "", 11.5F));
  groups = by_bus(v, devices);
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0].first, Bus::Room);
  EXPECT_EQ(groups[0].second[0].name, "speakers");
  EXPECT_TRUE(by_bus(view::View{}, devices).empty());
}

// A row that is not playing takes its figure from the device list; a playing one uses the latency
// its own output gives.
TEST(OfDest, LabelsTheDefaultDeviceAndTakesItsListedFigureWhileNotPlaying) {
  const std::vector<OutputDevice> devices = {{"Other", false, false, false, 3.0F}, {"Built-in", true, false, false, 9.5F}};
  auto row = of_dest(dest("speakers", false, OutputStatus::off), devices);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->line, "destination · default output · main");
  EXPECT_EQ(row->reports, 9.5F);
  EXPECT_FALSE(row->playing);
  EXPECT_TRUE(row->status);
  EXPECT_FALSE(row->lined_up());

  // The list says 3.0 for this device, but the playing output's 4.0 has to win.
  auto playing = dest("phones", false, OutputStatus::playing, "Other", 4.0F);
  playing.output->delay_ms = 2.5F;
  playing.output->offset_ms = -6.0F;
  row = of_dest(playing, devices);
  EXPECT_EQ(row->line, "destination · Other · main");
  EXPECT_EQ(row->reports, 4.0F);
  EXPECT_FALSE(row->status);
  // The offset never makes the device earlier than at once.
  EXPECT_EQ(row->heard(), 2.5F);
  const auto ping = op::get<op::MeasureOutputLatency>(row->ping("mic"));
  // The last member is the row's key, by which the table looks up the ping.
  EXPECT_EQ(ping, (op::MeasureOutputLatency{"phones", "mic", "dest:phones"}));
}

// An output that is off adds to the count but has no time at which it is heard, so a bus with only
// such rows gets no figure.
TEST(Summary, CountsOutputsAndSaysEachBusSlowestHeard) {
  Groups groups;
  auto a = *of_dest(dest("a", false, OutputStatus::playing, "A", 41.3F), {});
  auto b = *of_dest(dest("b", false, OutputStatus::off, "B"), {});
  groups.emplace_back(Bus::Room, std::vector{a, b});
  EXPECT_EQ(summary(groups), "2 outputs · room heard at 41.3 ms");
  groups.emplace_back(Bus::Live, std::vector{b});
  EXPECT_EQ(summary(groups), "3 outputs · room heard at 41.3 ms");
  EXPECT_EQ(summary({{Bus::Live, {b}}}), "1 output");
}

// The spread is the latest heard click less the earliest: 41.7 − 40.9 is 0.8. Without a round trip
// the words are "not heard", even if one of the four clicks came through.
TEST(PingWords, SayEachStateAndTheDetailOfWhatWasHeard) {
  LatencyPing heard{"phones", "mic", 4, {40.9F, 41.7F, 41.2F}, 41.3F, 11.6F};
  const std::vector<std::tuple<Ping, std::string, std::optional<std::string>>> cases = {
      {Ping{Ping::Measuring{}}, "measuring…", std::nullopt},
      {Ping{Ping::Failed{"no such input: mic"}}, "no such input: mic", std::nullopt},
      {Ping{Ping::Done{heard}}, "round trip 41.3 ms", "3 of 4 heard, 0.8 ms apart · reports 11.6 ms · on mic"},
      {Ping{Ping::Done{{"phones", "mic", 4, {41.0F}, std::nullopt, std::nullopt}}}, "not heard on mic",
       "1 of 4 heard · on mic"},
      {Ping{Ping::Done{{"phones", "mic", 4, {}, std::nullopt, std::nullopt}}}, "not heard on mic",
       "0 of 4 heard · on mic"},
  };
  for (const auto& [ping, words, detail] : cases) {
    EXPECT_EQ(ping.words(), words);
    EXPECT_EQ(ping.detail(), detail);
  }
}

// Asking again replaces the entry and with it the slot being waited on, so an answer to the first
// request changes nothing.
TEST(PollPings, TakesAnswersInAndAskingAgainDropsTheFirst) {
  Pings pings;
  fetch::Slot<Heard> first, second;
  pings.insert_or_assign("dest:a", Ping{Ping::Measuring{first}});
  pings.insert_or_assign("dest:a", Ping{Ping::Measuring{second}});
  first.put(LatencyPing{"a", "mic", 4, {}, 9.0F, {}});
  // True means that a ping is still out, not that something arrived.
  EXPECT_TRUE(poll_pings(pings));
  EXPECT_TRUE(pings.at("dest:a").measuring());
  second.put(std::string("the input heard nothing"));
  EXPECT_FALSE(poll_pings(pings));
  EXPECT_EQ(pings.at("dest:a").words(), "the input heard nothing");
}

// Devices whose flag is false are passed over, and stepping past the last input wraps round to the
// first.
TEST(PingInput, CyclesThroughInputsAndFallsBackToTheFirst) {
  Table t;
  EXPECT_EQ(t.current_input(), std::nullopt);
  t.next_input();
  EXPECT_EQ(t.ping_input, std::nullopt);
  t.input_devices = {{"mic", true}, {"speakers", false}, {"line", true}, {"usb", true}};
  EXPECT_EQ(t.current_input(), "mic");
  t.next_input();
  EXPECT_EQ(t.current_input(), "line");
  t.next_input();
  t.next_input();
  EXPECT_EQ(t.current_input(), "mic");
  // A chosen input that is no longer listed falls back to the first but stays stored, so the
  // choice is not overwritten.
  t.ping_input = "gone";
  EXPECT_EQ(t.current_input(), "mic");
  EXPECT_EQ(t.ping_input, "gone");
}

}  // namespace
}  // namespace zelmor::gui::latency
