// Mixes, destinations, targets, timing, rewrites and MIDI ports as JSON.
#include <gtest/gtest.h>

#include <limits>

#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::state {
namespace {

using testing::Case;
using testing::round_trip;

TEST(MixJson, DefaultsAndOmissions) {
  // Defaults are left out in some places and written in others. Timing `room` and a false `mute`
  // vanish, while `live` and a true `mute` stay. The limiter is written in full even when the
  // input has none, but an explicit null for it is an error, not an absence. As an array, a mix
  // needs its first three elements, so `["m",false]` fails at length 2, and the error still gives
  // the full count of 5.
  const Case cases[] = {
      {round_trip<Mix>, R"({"name":"main","internal":false,"gains":[],"timing":"room"})",
       R"({"gains":[],"internal":false,"limiter":{"ceiling_db":0.0,"latency_ms":0,"latency_samples":0,"on":false},"name":"main"})"},
      {round_trip<Mix>,
       R"({"name":"m","internal":false,"gains":[{"channel":"local·mic","gain":0.5,"mute":false}],"timing":"live",
                            "limiter":{"on":true,"ceiling_db":-3}})",
       R"({"gains":[{"channel":"local·mic","gain":0.5}],"internal":false,"limiter":{"ceiling_db":-3.0,"latency_ms":0,"latency_samples":0,"on":true},"name":"m","timing":"live"})"},
      {round_trip<Mix>, R"({"name":"m","internal":true,"gains":[{"channel":"a","gain":1,"mute":true}]})",
       R"({"gains":[{"channel":"a","gain":1.0,"mute":true}],"internal":true,"limiter":{"ceiling_db":0.0,"latency_ms":0,"latency_samples":0,"on":false},"name":"m"})"},
      {round_trip<Mix>, R"({"internal":true})", "error: missing field `name`"},
      {round_trip<Mix>, R"({"name":"m","internal":true})", "error: missing field `gains`"},
      {round_trip<Mix>, R"({"name":"m","internal":true,"gains":[],"timing":"Live"})",
       "error: unknown variant `Live`, expected `room` or `live`"},
      {round_trip<Mix>, R"({"name":"m","internal":true,"gains":[],"limiter":null})",
       "error: invalid type: unit value, expected struct MixLimiter"},
      {round_trip<Mix>, R"(["m",false,[]])",
       R"({"gains":[],"internal":false,"limiter":{"ceiling_db":0.0,"latency_ms":0,"latency_samples":0,"on":false},"name":"m"})"},
      {round_trip<Mix>, R"(["m",false])", "error: invalid length 2, expected struct Mix with 5 elements"},
      {round_trip<MixGain>, R"(["a"])", "error: invalid length 1, expected struct MixGain with 3 elements"},
      {round_trip<MixLimiter>, R"([true,-1.5])",
       R"({"ceiling_db":-1.5,"latency_ms":0,"latency_samples":0,"on":true})"},
      {round_trip<Sends>, R"("both")", R"("both")"},
      {round_trip<Delays>, R"({"osc_ms":5})", "error: missing field `audio_ms`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(MixJson, ARequiredGainThatIsNotFiniteIsNeverWritten) {
  MixGain gain{"a", std::numeric_limits<float>::quiet_NaN(), false};
  // `rfind` with position 0 tests for a prefix. Writing the NaN must fail outright; a null in its
  // place would not read back as a gain.
  EXPECT_EQ(testing::written(gain).rfind("write error: ", 0), 0u);
  // `sane_gain` turns the NaN into 0, after which the same record can be written. The false `mute`
  // is left out as usual.
  gain.gain = sane_gain(gain.gain);
  EXPECT_EQ(testing::written(gain), R"({"channel":"a","gain":0.0})");
}

// A whole `target` member with its key, but no braces around it or commas beside it, so that it
// can be joined into larger literals.
#define TARGET R"("target":{"host":"10.0.0.2","port":9000,"rtp_port":null,"audio_out":null})"
// The required keys plus nothing optional. `mix` is missing on purpose, and the outer braces are
// left to each case so it can append further keys.
#define DEST_KEYS          \
  R"("name":"td",)" TARGET \
  R"(,"send":"osc","filter":["/zelmor/"],"timing":{"mode":"aligned"},"delay":{"osc_ms":1,"audio_ms":2},"preset":"td","announced":false,"modes":[])"

TEST(DestinationJson, WritesTheRequiredKeysAndMixAsNull) {
  // The first case gives empty `rewrites` and `mixes` and false flags; all of these disappear,
  // while the missing `mix` is written as null. In the second, a `gain_db` of -0.0 is dropped
  // because it equals zero, and -6 is kept as -6.0. An `output` that is present writes its unknown
  // `name`, `rate` and `error` as null. The last case mixes in array forms for `timing` and
  // `delay`, so the preset is what it fails on.
  const Case cases[] = {
      {round_trip<Destination>, "{" DEST_KEYS R"(,"rewrites":[],"mixes":[],"missing":false,"paused":false})",
       R"({"announced":false,"delay":{"audio_ms":2,"osc_ms":1},"filter":["/zelmor/"],"mix":null,"modes":[],"name":"td","preset":"td","send":"osc","target":{"audio_out":null,"host":"10.0.0.2","port":9000,"rtp_port":null},"timing":{"device_delay":false,"mode":"aligned"}})"},
      {round_trip<Destination>,
       "{" DEST_KEYS
       R"(,"mix":"main","mixes":[{"mix":"main","gain_db":-0.0},{"mix":"replays","gain_db":-6}],"unplugged":true,
                      "output":{"device":"","status":"off"},"rewrites":[{"from":"/a/","to":"/b/","range":[0,1]}],"not_removable":"announced"})",
       R"({"announced":false,"delay":{"audio_ms":2,"osc_ms":1},"filter":["/zelmor/"],"mix":"main","mixes":[{"mix":"main"},{"gain_db":-6.0,"mix":"replays"}],"modes":[],"name":"td","not_removable":"announced","output":{"device":"","error":null,"name":null,"rate":null,"status":"off"},"preset":"td","rewrites":[{"from":"/a/","keep":false,"range":[0.0,1.0],"to":"/b/"}],"send":"osc","target":{"audio_out":null,"host":"10.0.0.2","port":9000,"rtp_port":null},"timing":{"device_delay":false,"mode":"aligned"},"unplugged":true})"},
      {round_trip<Destination>,
       R"({"name":"td",)" TARGET
       R"(,"send":"osc","filter":[],"timing":{"mode":"raw"},"preset":"td","announced":false,"modes":[]})",
       "error: missing field `delay`"},
      {round_trip<Destination>, R"({"target":{"host":""}})", "error: missing field `name`"},
      {round_trip<Destination>,
       R"({"name":"td",)" TARGET
       R"(,"send":"osc","filter":[],"timing":["raw"],"delay":[0,0],"preset":"visuals","announced":false,"modes":[]})",
       "error: unknown variant `visuals`, expected one of `engine`, `td`, `monitor`, `device`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(DestinationJson, ArrayFormNeedsElevenElements) {
  // Nine elements, left open so that each check can add its own tail and closing bracket.
  const std::string first_nine = R"(["td",["h",null,null,null],"osc",[],["raw"],[0,0],"engine",false,[])";
  // `rewrites` may be left off, `mix` may not: the first missing element it
  // needs is named.
  EXPECT_EQ(round_trip<Destination>(first_nine + "]"),
            "error: invalid length 10, expected struct Destination with 19 elements");
  // The 10 is the zero-based position of `mix`, not the number of elements given. Nine elements
  // and ten therefore produce the same message.
  EXPECT_EQ(round_trip<Destination>(first_nine + ",[]]"),
            "error: invalid length 10, expected struct Destination with 19 elements");
  // The eleventh element is `mix`, and an explicit null satisfies it. The other eight of the 19
  // may be missing and are left out when written.
  EXPECT_EQ(
      round_trip<Destination>(first_nine + ",[],null]"),
      R"({"announced":false,"delay":{"audio_ms":0,"osc_ms":0},"filter":[],"mix":null,"modes":[],"name":"td","preset":"engine","send":"osc","target":{"audio_out":null,"host":"h","port":null,"rtp_port":null},"timing":{"device_delay":false,"mode":"raw"}})");
}

TEST(TargetJson, PortsAndMidi) {
  // The object form needs `host` alone, but the array form needs its first four elements, with
  // null for an unset port. Only the fifth, `midi`, may be left off, and it is also the one
  // omitted on writing instead of becoming null. 70000 is over 65535, the largest u16, while port
  // 0 is accepted. For `device_delay`, null is not the same as absent and fails. A rewrite writes
  // `keep` even when false, but `range` only when it was given.
  const Case cases[] = {
      {round_trip<Target>, R"({"host":"h"})", R"({"audio_out":null,"host":"h","port":null,"rtp_port":null})"},
      {round_trip<Target>, R"(["h"])", "error: invalid length 1, expected struct Target with 5 elements"},
      {round_trip<Target>, R"(["h",null,null,null])",
       R"({"audio_out":null,"host":"h","port":null,"rtp_port":null})"},
      {round_trip<Target>, R"({"host":"h","port":70000})",
       "error: invalid value: integer `70000`, expected u16"},
      {round_trip<Target>, R"({"host":"h","port":0,"midi":{"port":"IAC"}})",
       R"({"audio_out":null,"host":"h","midi":{"clock":"link","port":"IAC","virtual":false},"port":0,"rtp_port":null})"},
      {round_trip<Timing>, R"({"mode":"aligned"})", R"({"device_delay":false,"mode":"aligned"})"},
      {round_trip<Timing>, R"({"device_delay":true})", "error: missing field `mode`"},
      {round_trip<Timing>, R"({"mode":"aligned","device_delay":null})",
       "error: invalid type: unit value, expected a boolean"},
      {round_trip<Rewrite>, R"({"from":"/a/","to":"/b/"})", R"({"from":"/a/","keep":false,"to":"/b/"})"},
      {round_trip<Rewrite>, R"({"to":"/b/"})", "error: missing field `from`"},
      {round_trip<Rewrite>, R"(["/a","/b",[1,2]])",
       R"({"from":"/a","keep":false,"range":[1.0,2.0],"to":"/b"})"},
      {round_trip<Rewrite>, R"({"from":"/a","to":"/b","range":[1]})",
       "error: invalid length 1, expected an array of length 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(TargetJson, EqualityComparesAllFiveFields) {
  Target a{"h", 9000, std::nullopt, std::nullopt, std::nullopt};
  // The copy must be equal first; without that, the differences below would prove nothing.
  Target b = a;
  EXPECT_EQ(a, b);
  b.port.reset();
  EXPECT_NE(a, b);
  // Starts over from `a`, so `midi` is the one difference left and the earlier change to `port`
  // cannot cause the result.
  b = a;
  b.midi = MidiPort{"IAC", false, MidiClock::link, MidiProtocol::midi1};
  EXPECT_NE(a, b);
}

TEST(MidiPortJson, ProtocolOnlyWhenMidi2) {
  // `midi1` is left out on writing even when the input named it, but the default clock `link` is
  // written. The unknown key `x` is dropped. The array form needs just the port, so `["IAC"]` is
  // enough, `[]` is too short and a fifth element is too many. A bare string is not taken as
  // shorthand for the port. Names are case-sensitive, and a repeated key is an error, not a
  // last-one-wins.
  const Case cases[] = {
      {round_trip<MidiPort>, R"({"port":"IAC"})", R"({"clock":"link","port":"IAC","virtual":false})"},
      {round_trip<MidiPort>, R"({"port":"IAC","protocol":"midi1","virtual":true,"clock":"off","x":1})",
       R"({"clock":"off","port":"IAC","virtual":true})"},
      {round_trip<MidiPort>, R"({"port":"IAC","protocol":"midi2"})",
       R"({"clock":"link","port":"IAC","protocol":"midi2","virtual":false})"},
      {round_trip<MidiPort>, R"(["IAC"])", R"({"clock":"link","port":"IAC","virtual":false})"},
      {round_trip<MidiPort>, R"([])", "error: invalid length 0, expected struct MidiPort with 4 elements"},
      {round_trip<MidiPort>, R"(["IAC",false,"link","midi1",1])",
       "error: invalid length 5, expected fewer elements in array"},
      {round_trip<MidiPort>, R"("IAC")", R"(error: invalid type: string "IAC", expected struct MidiPort)"},
      {round_trip<MidiPort>, R"({"virtual":true})", "error: missing field `port`"},
      {round_trip<MidiPort>, R"({"port":"IAC","clock":"Link"})",
       "error: unknown variant `Link`, expected one of `link`, `thru`, `off`"},
      {round_trip<MidiPort>, R"({"port":"IAC","protocol":"MIDI2"})",
       "error: unknown variant `MIDI2`, expected `midi1` or `midi2`"},
      {round_trip<MidiPort>, R"({"port":"a","port":"b"})", "error: duplicate field `port`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
  // Here `protocol` differs from its default, so all four keys appear.
  const MidiPort port{"IAC", true, MidiClock::thru, MidiProtocol::midi2};
  // `written_in_order` keeps the order of the fields, with `port` first, whereas the cases above
  // expect sorted keys.
  EXPECT_EQ(testing::written_in_order(port),
            R"({"port":"IAC","virtual":true,"clock":"thru","protocol":"midi2"})");
}

TEST(PresetJson, EnumerationsListTheirValuesInOrder) {
  // A variant may come as a string or as a map with that one key and a null value:
  // `{"audio_mix":null}` reads the same as `"audio_mix"` and is written back as the string. Two
  // keys, or a value other than null, are refused. `RowKind` and `RetryKind` share `input` but not
  // `output`, so they cannot stand in for each other. Two choices are worded "`a` or `b`" in the
  // error, three or more "one of".
  const Case cases[] = {
      {round_trip<DestPreset>, R"("Visuals")",
       "error: unknown variant `Visuals`, expected one of `visuals`, `music`, `speakers`"},
      {round_trip<RowKind>, R"({"audio_mix":null})", R"("audio_mix")"},
      {round_trip<RowKind>, R"({"audio_mix":null,"input":null})",
       "error: invalid value: map, expected map with a single key"},
      {round_trip<RowKind>, R"({"video_mix":true})", "error: invalid type: boolean `true`, expected unit"},
      {round_trip<RowKind>, R"("audio-mix")",
       "error: unknown variant `audio-mix`, expected one of `input`, `output`, `audio_mix`, `video_mix`"},
      {round_trip<RetryKind>, R"("input")", R"("input")"},
      {round_trip<RetryKind>, R"("output")",
       "error: unknown variant `output`, expected one of `input`, `destination`, `video_output`"},
      {round_trip<TimingMode>, R"("Raw")", "error: unknown variant `Raw`, expected `raw` or `aligned`"},
  };
  // The input is printed when a case fails, since every case in the table shares this one line.
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zelmor_api::state
