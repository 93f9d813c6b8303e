// Plug-in records and the rules the control plane, the engine and the window
// share about slots, parameters and chains.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::plugins {
namespace {

using testing::Case;
using testing::round_trip;

// These are the members for one plug-in without outer braces or commas, so that adjacent string
// literals can splice them into a larger object. Each row supplies the commas around it.
#define INFO R"("plugin":{"format":"clap","id":"com.x.eq","path":"/p/eq.clap"})"

TEST(PluginJson, RecordsReadAndWriteBack) {
  // Rows show which members may be left out. False flags such as bypass and editor vanish on
  // writing, while latencies of 0 and an empty params list stay. A slot without params or plugin
  // is refused. The point of a slot or chain is written as a plain channel or mix member, not as a
  // nested object. Whole numbers given for a parameter's range come back as floating point: -60
  // becomes -60.0.
  const Case cases[] = {
      {round_trip<PluginInfo>, R"({"format":"vst3","id":"A1","path":"/p/A.vst3","extra":1})",
       R"({"format":"vst3","id":"A1","path":"/p/A.vst3"})"},
      {round_trip<PluginInfo>, R"({"format":"au","id":"x","path":"p"})",
       "error: unknown variant `au`, expected `clap` or `vst3`"},
      {round_trip<PluginInfo>, R"({"format":"clap","id":"x"})", "error: missing field `path`"},
      {round_trip<PluginList>, R"({"plugins":[],"failures":[]})", R"({"failures":[],"plugins":[]})"},
      {round_trip<PluginSlot>,
       R"({"name":"eq","mix":"main",)" INFO
       R"(,"status":"ready","latency_samples":0,"latency_ms":0,"params":[],"bypass":false,"editor":false})",
       R"({"latency_ms":0,"latency_samples":0,"mix":"main","name":"eq","params":[],)" INFO
       R"(,"status":"ready"})"},
      {round_trip<PluginSlot>,
       R"({"name":"eq",)" INFO
       R"(,"status":"failed","error":"no","latency_samples":1,"latency_ms":0,"params":[],"params_waiting":true,"touched":{"param":3,"n":9}})",
       R"({"error":"no","latency_ms":0,"latency_samples":1,"name":"eq","params":[],"params_waiting":true,)" INFO
       R"(,"status":"failed","touched":{"n":9,"param":3}})"},
      {round_trip<PluginSlot>,
       R"({"name":"eq",)" INFO R"(,"status":"ready","latency_samples":0,"latency_ms":0})",
       "error: missing field `params`"},
      {round_trip<PluginSlot>,
       R"({"name":"eq","status":"ready","latency_samples":0,"latency_ms":0,"params":[]})",
       "error: missing field `plugin`"},
      {round_trip<PluginParam>,
       R"({"id":1,"label":"Gain","min":-60,"max":12,"default":0,"value":0.5,"stepped":false})",
       R"({"default":0.0,"id":1,"label":"Gain","max":12.0,"min":-60.0,"stepped":false,"value":0.5})"},
      {round_trip<PluginParam>, R"({"id":1,"label":"G","min":0,"max":1,"default":0,"value":0})",
       "error: missing field `stepped`"},
      {round_trip<PluginParams>, R"({"slot":"eq","params":[]})", R"({"params":[],"slot":"eq"})"},
      {round_trip<PluginChain>, R"({"channel":"local·mic","slots":["a"],"latency_samples":3,"latency_ms":0})",
       R"({"channel":"local·mic","latency_ms":0,"latency_samples":3,"slots":["a"]})"},
      {round_trip<OutputDelay>,
       R"({"output":"phones","mix":"main","latency_samples":0,"latency_ms":0,"delay_samples":48000,"delay_ms":1000,"status":"needs 1500 ms to align, more than 1000 ms: leaves early"})",
       R"({"delay_ms":1000,"delay_samples":48000,"latency_ms":0,"latency_samples":0,"mix":"main","output":"phones","status":"needs 1500 ms to align, more than 1000 ms: leaves early"})"},
      {round_trip<OutputDelay>,
       R"({"output":"x","mix":"main","latency_samples":0,"latency_ms":0,"delay_samples":0})",
       "error: missing field `delay_ms`"},
      {round_trip<PluginStatus>, R"("Ready")",
       "error: unknown variant `Ready`, expected one of `ready`, `missing`, `failed`, `loading`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

// The default name drops the local· prefix and turns the separators ·, / and : into hyphens, so
// studio·kick/snare gives studio-kick-snare; spaces and letters such as ü stay. The label keeps
// the original text and puts the kind of point in front.
TEST(ChainPoint, NamesLabelsAndOneness) {
  struct Row {
    ChainPoint point;
    std::string name;
    std::string label;
    bool one;
  };
  // A point lists channel, mix and output in that order, and is_one holds when exactly one is set.
  // With both channel and mix set, the channel supplies the name and label though is_one is false.
  // An empty point still gets a usable name, plugin.
  const Row rows[] = {
      {{"local·Mic 1", {}, {}}, "Mic 1", "channel local·Mic 1", true},
      {{"studio·kick/snare", {}, {}}, "studio-kick-snare", "channel studio·kick/snare", true},
      {{"a·b·c", {}, {}}, "a-b-c", "channel a·b·c", true},
      {{"plain", {}, {}}, "plain", "channel plain", true},
      {{{}, "main", {}}, "main", "mix main", true},
      {{{}, {}, "monitor:Phones"}, "monitor-Phones", "output monitor:Phones", true},
      {{{}, {}, "Bühne"}, "Bühne", "output Bühne", true},
      {{"local·x", "main", {}}, "x", "channel local·x", false},
      {{}, "plugin", "nowhere", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.point.default_name(), r.name) << r.label;
    EXPECT_EQ(r.point.label(), r.label);
    EXPECT_EQ(r.point.is_one(), r.one) << r.label;
  }
}

TEST(PluginParam, PlainAndNormalClampAndRound) {
  PluginParam gain{1, "Gain", -60, 12, 0, 0, {}, false};
  // The range spans 72, so 0.5 gives -60 + 0.5 * 72 = -24.
  EXPECT_DOUBLE_EQ(gain.plain(0.5), -24);
  EXPECT_DOUBLE_EQ(gain.plain(-1), -60);
  EXPECT_DOUBLE_EQ(gain.plain(2), 12);
  // NaN lands on the minimum. Plain comparisons against NaN are false, so a clamp built on them
  // alone could let it through.
  EXPECT_DOUBLE_EQ(gain.plain(std::nan("")), -60);
  // The way back divides by the span: (-24 + 60) / 72 = 0.5.
  EXPECT_DOUBLE_EQ(gain.normal(-24), 0.5);
  EXPECT_DOUBLE_EQ(gain.normal(100), 1);
  PluginParam steps{2, "Mode", 0, 3, 0, 0, {}, true};
  EXPECT_DOUBLE_EQ(steps.plain(0.5), 2);  // 1.5 rounds away from zero
  // With min equal to max the span is 0, so normal must answer 0 without dividing by it.
  PluginParam flat{3, "Flat", 5, 5, 5, 0, {}, false};
  EXPECT_DOUBLE_EQ(flat.normal(7), 0);
}

TEST(PluginParam, FiguresThatAreNotFiniteAreMadeFiniteOnEntry) {
  const double inf = std::numeric_limits<double>::infinity();
  PluginParam odd{1, "Odd", -inf, inf, std::nan(""), std::nan(""), {}, false};
  // JSON has no form for infinity or NaN, so writing the raw record yields an error text. This is
  // why figures have to go through finite before they are sent.
  EXPECT_EQ(testing::written(odd).substr(0, 6), "write ");
  const PluginParam fixed = odd.finite();
  // Infinite bounds become 0 rather than a large number, and the NaN default and value become 0 as
  // well.
  EXPECT_EQ(fixed, (PluginParam{1, "Odd", 0, 0, 0, 0, {}, false}));
  // Finite figures are corrected too: 7 lies outside 0 to 1 and is pulled down to 1.
  EXPECT_EQ(PluginParam({1, "x", 0, 1, 0, 7, {}, false}).finite().value, 1);
}

TEST(PluginLatency, WholeMillisecondsAndFormats) {
  EXPECT_EQ(latency_ms(480, 48000), 10u);
  EXPECT_EQ(latency_ms(24, 48000), 1u);  // 0.5 goes up
  // A sample rate of 0 is counted as 1, giving 100 * 1000 / 1 instead of a division by zero.
  EXPECT_EQ(latency_ms(100, 0), 100000u);
  // The product with 1000 does not fit 32 bits, so it needs a wider type before the result is
  // clamped.
  EXPECT_EQ(latency_ms(4294967295u, 1), 4294967295u);  // clamped
  // Trailing slashes are ignored, however many there are, and the extension must match in lower
  // case. Anything not recognised as vst3 counts as clap, including an empty path or one made of
  // slashes.
  EXPECT_EQ(format_of_path("/p/Synth.vst3/"), PluginFormat::vst3);
  EXPECT_EQ(format_of_path("/p/Synth.vst3//"), PluginFormat::vst3);
  EXPECT_EQ(format_of_path("/p/Synth.VST3"), PluginFormat::clap);
  EXPECT_EQ(format_of_path("/p/Synth.clap"), PluginFormat::clap);
  EXPECT_EQ(format_of_path("///"), PluginFormat::clap);
  EXPECT_EQ(format_of_path(""), PluginFormat::clap);
}

// Builds a slot with the fields the chain rules read and leaves the others at their defaults. The
// point is copied as given, without a check that it names one place.
PluginSlot slot(std::string name, ChainPoint at, std::uint32_t samples, std::uint32_t ms, bool bypass = false,
                PluginStatus status = PluginStatus::ready) {
  PluginSlot s;
  s.name = std::move(name);
  s.channel = at.channel;
  s.mix = at.mix;
  s.output = at.output;
  s.bypass = bypass;
  s.status = status;
  s.latency_samples = samples;
  s.latency_ms = ms;
  return s;
}

TEST(PluginChains, OnePerPointInOrderOfFirstAppearance) {
  const ChainPoint main{{}, "main", {}}, mic{"local·mic", {}, {}};
  const auto chains =
      chains_of({slot("a", main, 256, 5), slot("b", mic, 64, 1), slot("c", main, 128, 3, true),
                 slot("d", mic, 32, 1, false, PluginStatus::failed)});
  ASSERT_EQ(chains.size(), 2u);
  // A bypassed slot keeps its place in the chain but adds no latency: c is listed, yet the sum
  // stays 256 and 5 rather than 384 and 8. The failed d is treated the same way in the next chain.
  EXPECT_EQ(chains[0], (PluginChain{main, {"a", "c"}, 256, 5}));
  EXPECT_EQ(chains[1], (PluginChain{mic, {"b", "d"}, 64, 1}));
  EXPECT_TRUE(chains_of({}).empty());
  // Sums stick at the top.
  const auto big = chains_of({slot("x", main, 4000000000u, 4000000000u), slot("y", main, 4000000000u, 1)});
  // Two times 4000000000 is past the 32-bit limit and sticks at 4294967295. The milliseconds add
  // up to 4000000001, which still fits, so each sum is limited on its own.
  EXPECT_EQ(big[0].latency_samples, 4294967295u);
  EXPECT_EQ(testing::written(big[0]),
            R"({"latency_ms":4000000001,"latency_samples":4294967295,"mix":"main","slots":["x","y"]})");
}

TEST(PluginChains, PathLatencyIsTheSlowestPath) {
  const ChainPoint main{{}, "main", {}}, phones{{}, {}, "phones"};
  const std::vector<PluginSlot> slots{slot("a", main, 0, 3), slot("b", main, 0, 4), slot("c", phones, 0, 2),
                                      slot("d", phones, 0, 50, false, PluginStatus::missing),
                                      slot("e", {"local·mic", {}, {}}, 0, 90)};
  // Without outputs the main mix still counts: 3 + 4 = 7. The channel slot e adds nothing here,
  // despite its 90 ms.
  EXPECT_EQ(path_latency_ms(slots, {}), 7u);
  // The output's own slot comes after its mix, giving 7 + 2 = 9. The missing slot d is left out,
  // or the answer would be 59.
  EXPECT_EQ(path_latency_ms(slots, {{"phones", "main"}}), 9u);
  // A path without slots cannot lower the answer, which stays at the 7 ms of main.
  EXPECT_EQ(path_latency_ms(slots, {{"other", "replays"}}), 7u);
  EXPECT_EQ(path_latency_ms({}, {{"phones", "main"}}), 0u);
  // A slot on both the heard mix and the output counts once.
  auto both = slot("f", main, 0, 5);
  both.output = "phones";
  EXPECT_EQ(path_latency_ms({both}, {{"phones", "main"}}), 5u);
  EXPECT_EQ(path_latency_ms({slot("g", main, 0, 4294967295u), slot("h", main, 0, 9)}, {}), 4294967295u);
}

TEST(PluginChains, AudioOutputsAreTheDestinationsSentAudio) {
  state::Destination osc, audio, both, midi;
  osc.name = "td";
  osc.send = state::Sends::osc;
  audio.name = "speakers";
  audio.send = state::Sends::audio;
  both.name = "phones";
  both.send = state::Sends::both;
  both.mix = "replays";
  midi.name = "synth";
  midi.send = state::Sends::both;
  midi.target.midi = state::MidiPort{};
  // The midi destination is left out although it sends both, because its target is a MIDI port.
  // The speakers set no mix and come out on main. Order follows the input list.
  EXPECT_EQ(audio_outputs({osc, audio, both, midi}),
            (std::vector<AudioOutput>{{"speakers", "main"}, {"phones", "replays"}}));
}

TEST(PluginList, SortedByNameCaseIgnoredThenByScanOrder) {
  PluginList list{{PluginInfo{PluginFormat::clap, "z.id", "beta", {}, "1"},
                   PluginInfo{PluginFormat::clap, "alpha.id", {}, {}, "2"},
                   PluginInfo{PluginFormat::vst3, "b2", "Beta", {}, "3"},
                   PluginInfo{PluginFormat::clap, "c", "Alpha", {}, "4"}},
                  {}};
  list.sort_by_name();
  std::vector<std::string> paths;
  for (const auto& p : list.plugins) paths.push_back(p.path);
  // An entry without a name is sorted by its id, so alpha.id falls between Alpha and beta. Names
  // that differ in case alone tie, which is why the sort must be stable to keep 1 before 3.
  EXPECT_EQ(paths, (std::vector<std::string>{"4", "2", "1", "3"}));
}

TEST(PluginSlot, ParamByIdAndPoint) {
  auto s = slot("eq", {{}, "main", {}}, 0, 0);
  s.params = {PluginParam{4, "a", 0, 1, 0, 0, {}, false}, PluginParam{4, "b", 0, 1, 0, 0, {}, false}};
  // Ids may occur twice, and the first match in list order wins.
  EXPECT_EQ(s.param(4)->label, "a");
  EXPECT_EQ(s.param(5), std::nullopt);
  EXPECT_EQ(s.point(), (ChainPoint{{}, "main", {}}));
}

}  // namespace
}  // namespace zelmor_api::plugins
