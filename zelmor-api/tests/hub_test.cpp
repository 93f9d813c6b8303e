// The hub state: its JSON form, the figures derived from it, and the
// placeholder rows of names the routing misses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::state {
namespace {

using ovanti_serial::json;

// Has no braces, so a case can append further keys before closing the object. It already holds
// alignment_ms, which the duplicate case below relies on.
constexpr const char* kRequired =
    R"("rev":4,"inputs":[],"mixes":[],"destinations":[],"device_delay_ms":10,"alignment_ms":20)";

// Gives "read" on success, so one table can hold accepted and refused texts side by side.
std::string read_error(std::string_view text) {
  auto s = ovanti_serial::from_json_text<HubState>(text);
  return s ? "read" : s.error().to_string();
}

TEST(HubStateJson, AnEmptyStateLeavesOutItsEmptyListsAndReadsBackEqual) {
  HubState s;
  json j = *ovanti_serial::to_json(s);
  // These keys disappear while empty, but the next group is written as [] even when empty. A
  // consumer of the JSON may count on the second group being present and must treat the first as
  // optional.
  for (const char* gone : {"video_mixes", "video", "changed_on_disk", "soloed", "set_aside", "ignored",
                           "controllers", "clipboard"})
    EXPECT_FALSE(j.contains(gone)) << gone;
  for (const char* kept : {"plugins", "chains", "compensation", "input_devices", "take_list"})
    EXPECT_EQ(j[kept], json::array()) << kept;
  EXPECT_EQ(j["ndi_max_fps"], 30);
  EXPECT_EQ(j["buffer_frames"], 512);

  // Fills three of the fields that were left out above, so that their written form is read back as
  // well and not just their absence.
  s.soloed = {"local\u00B7mic"};
  s.controllers = {control::ControllerSetting{"pad", std::nullopt}};
  s.set_aside = {SetAside{}};
  auto back = ovanti_serial::from_json<HubState>(*ovanti_serial::to_json(s));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

TEST(HubStateJson, TheSixRequiredFieldsAloneGiveEveryDefault) {
  // The unknown key from_v9 must be skipped without an error. The alignment_ms of 20 is kept as
  // read: reading does not run derive(), which would work the figure out anew.
  auto s = ovanti_serial::from_json_text<HubState>(std::string("{") + kRequired + R"(,"from_v9":{"x":[1]}})");
  ASSERT_TRUE(s) << s.error().to_string();
  HubState expected;
  expected.rev = 4;
  expected.device_delay_ms = 10;
  expected.alignment_ms = 20;
  EXPECT_EQ(*s, expected);
  EXPECT_EQ(s->audio_rate, (rates::AudioRate{48000, 48000}));
  EXPECT_EQ(s->api, (ApiSettings{true, 9097}));
  EXPECT_EQ(s->record, (RecordSettings{true, VideoCap::p1080}));
}

TEST(HubStateJson, RefusalsTable) {
  // With rev and alignment_ms both absent, the error names rev, the earlier field. Null is not the
  // same as absent: video and clipboard may be left out but not be null. A repeated key is refused
  // as a duplicate before its value counts, so the -1 is never the complaint. In the array form
  // signal_delay_ms, at index 5, may be absent but alignment_ms, at index 6, may not: five and six
  // elements both fail with "invalid length 6", and seven are enough.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"rev":1,"inputs":[],"mixes":[],"destinations":[],"device_delay_ms":0})",
       "missing field `alignment_ms`"},
      {R"({"inputs":[],"mixes":[],"destinations":[],"device_delay_ms":0})", "missing field `rev`"},
      {std::string("{") + kRequired + R"(,"video":null})", "invalid type: unit value, expected a sequence"},
      {std::string("{") + kRequired + R"(,"clipboard":null})",
       "invalid type: unit value, expected struct Clipboard"},
      {R"({"rev":null,"inputs":[],"mixes":[],"destinations":[],"device_delay_ms":0,"alignment_ms":0})",
       "invalid type: unit value, expected u64"},
      {std::string("{") + kRequired + R"(,"alignment_ms":-1})", "duplicate field `alignment_ms`"},
      {R"([4,[],[],[],10])", "invalid length 6, expected struct HubState with 32 elements"},
      {R"([4,[],[],[],10,0])", "invalid length 6, expected struct HubState with 32 elements"},
      {R"([4,[],[],[],10,0,20])", "read"},
      {R"("state")", "invalid type: string \"state\", expected struct HubState"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error(text), error) << text;
  // The positional form takes the fields in their order, and no more.
  const json state = *ovanti_serial::to_json(HubState{});
  json fields = json::array();
  // The key order here is the declared order the array form depends on; a field inserted in the
  // middle of HubState shifts those after it and must be added at the same place. Keys that an
  // empty state leaves out still need an element to hold their position: an empty object for
  // clipboard, a struct, and an empty array for the lists.
  for (const char* key : {"rev",
                          "inputs",
                          "mixes",
                          "destinations",
                          "device_delay_ms",
                          "signal_delay_ms",
                          "alignment_ms",
                          "recording",
                          "record",
                          "ndi_max_fps",
                          "buffer_frames",
                          "api",
                          "mesh_enabled",
                          "oscquery",
                          "audio_rate",
                          "folders",
                          "beat_follow",
                          "layers",
                          "plugins",
                          "chains",
                          "video_mixes",
                          "video",
                          "compensation",
                          "history",
                          "changed_on_disk",
                          "input_devices",
                          "take_list",
                          "soloed",
                          "set_aside",
                          "ignored",
                          "controllers",
                          "clipboard"})
    fields.push_back(state.contains(key)                    ? state[key]
                     : key == std::string_view("clipboard") ? json::object()
                                                            : json::array());
  EXPECT_EQ(read_error(fields.dump()), "read");
  // The 32 fields are filled, so a 33rd element is refused and not ignored, unlike an unknown key
  // in the object form.
  fields.push_back(0);
  EXPECT_EQ(read_error(fields.dump()), "invalid length 33, expected fewer elements in array");
}

TEST(HubStateJson, SchemaRequiresWhatTheReaderRequires) {
  json schema = ovanti_serial::schema_of<HubState>();
  EXPECT_EQ(schema["required"],
            json::parse(R"(["rev","inputs","mixes","destinations","device_delay_ms","alignment_ms"])"));
  EXPECT_EQ(schema["properties"]["plugins"]["default"], json::array());
  EXPECT_EQ(schema["properties"]["ndi_max_fps"]["default"], 30);
  EXPECT_EQ(schema["properties"]["ndi_max_fps"]["$ref"], "#/$defs/NdiFps");
  // soloed is left out of the JSON when empty and has no default in the schema, while plugins,
  // which is written even when empty, has one.
  EXPECT_FALSE(schema["properties"]["soloed"].contains("default"));
  EXPECT_EQ(schema["title"], "HubState");
}

// ---- derive -----------------------------------------------------------------

Channel audio(std::string hub, std::string name, std::uint32_t rate, std::uint32_t offset = 0) {
  // The id is built from hub and name as in the real state, because slots, gains and lookups refer
  // to a channel by it. The rate matters too: derive() needs it to turn samples into milliseconds.
  Channel c;
  c.name = name;
  c.id = channel_id(hub, name);
  c.offset_ms = offset;
  AudioKind k;
  k.sample_rate = rate;
  c.kind = k;
  return c;
}

Destination output(std::string name, std::optional<std::string> mix, Sends send = Sends::audio) {
  // A mix left unset means the main mix: derive() reports "main" for such an output in its
  // compensation row. Sends decides whether the output gets a row at all.
  Destination d;
  d.name = name;
  d.mix = mix;
  d.send = send;
  return d;
}

plugins::PluginSlot slot(std::string name, std::uint32_t samples, std::uint32_t ms) {
  // The slot belongs nowhere until the test sets its channel, mix or output. Samples and
  // milliseconds are separate figures and are not checked against each other, so a test can give 0
  // samples with 5 ms.
  plugins::PluginSlot s;
  s.name = name;
  s.latency_samples = samples;
  s.latency_ms = ms;
  return s;
}

TEST(Derive, CompensationDelaysTheFasterOutputs) {
  HubState s;
  s.inputs = {Input{"local", InputSource{input_source::Local{}}, {audio("local", "mic", 48000)}}};
  s.mixes = {Mix{"main", false, {}, MixLimiter{true, 0, 64, 1}, {}}, Mix{"cue", false, {}, {}, {}}};
  s.destinations = {output("speakers", std::nullopt), output("phones", "cue"),
                    output("osc", std::nullopt, Sends::osc)};
  s.derive();
  // Three destinations give two rows, since the OSC one carries no audio to align. The limiter on
  // main makes speakers 64 samples late and phones 0, so phones waits 64 samples, which at 48000
  // Hz is 1.33 ms and is shown as 1.
  ASSERT_EQ(s.compensation.size(), 2u);
  EXPECT_EQ(s.compensation[0].output, "speakers");
  EXPECT_EQ(s.compensation[0].mix, "main");
  EXPECT_EQ(s.compensation[0].latency_samples, 64u);
  EXPECT_EQ(s.compensation[0].delay_samples, 0u);
  EXPECT_EQ(s.compensation[1].mix, "cue");
  EXPECT_EQ(s.compensation[1].delay_samples, 64u);
  EXPECT_EQ(s.compensation[1].delay_ms, 1u);

  // A slot on the output itself counts; bypassed and failed slots do not.
  auto on_phones = slot("eq", 72000 + 64, 1501);
  on_phones.output = "phones";
  auto bypassed = slot("off", 5000, 100);
  bypassed.mix = "main";
  bypassed.bypass = true;
  s.plugins = {on_phones, bypassed};
  s.derive();
  // Phones now takes 72064 samples and speakers 64, so speakers would have to wait 72000 samples,
  // or 1500 ms. The delay stops at 48000 samples (1000 ms) and the status tells the rest. Had the
  // bypassed 5000 samples on main counted, the status would name a smaller figure.
  EXPECT_EQ(s.compensation[0].delay_samples, 48000u);
  EXPECT_EQ(s.compensation[0].delay_ms, 1000u);
  EXPECT_EQ(s.compensation[0].status, "needs 1500 ms to align, more than 1000 ms: leaves early");
  EXPECT_EQ(s.compensation[1].status, std::nullopt);
  ASSERT_EQ(s.chains.size(), 2u);
  EXPECT_EQ(s.chains[0].slots, (std::vector<std::string>{"eq"}));
  EXPECT_EQ(s.chains[1].latency_ms, 0u);
}

TEST(Derive, AlignmentAndDestinationDelays) {
  HubState s;
  Channel cam;
  cam.name = "cam";
  cam.id = channel_id("local", "cam");
  // Far larger than the other delays, so a video channel wrongly taken into the alignment would
  // show at once.
  cam.offset_ms = 4000;
  cam.kind = VideoKind{};
  s.inputs = {Input{"local", {}, {audio("local", "mic", 44100, 30), cam}}};
  s.signal_delay_ms = 20;
  s.device_delay_ms = 40;
  Destination aligned = output("td", std::nullopt, Sends::osc);
  aligned.timing = Timing{TimingMode::aligned, true};
  Destination raw = output("raw", std::nullopt, Sends::osc);
  // Stale figures on purpose: derive() must overwrite them, and raw timing brings both down to 0.
  raw.delay = Delays{9, 9};
  s.destinations = {aligned, raw};
  auto on_mic = slot("verb", 441, 10);
  on_mic.channel = "local\u00B7mic";
  auto on_main = slot("glue", 0, 5);
  on_main.mix = "main";
  s.plugins = {on_mic, on_main};
  s.derive();
  // The slowest path on main (5) plus the slower of the signal delay (20) and
  // the slowest non-video channel (30 + 10).
  EXPECT_EQ(s.alignment_ms, 45u);
  // Both destinations send OSC, so there are no audio outputs to compensate.
  EXPECT_TRUE(s.compensation.empty());
  // The first figure is the alignment of 45 plus the device delay of 40, the second the device
  // delay alone.
  EXPECT_EQ(s.destinations[0].delay, (Delays{85, 40}));
  EXPECT_EQ(s.destinations[1].delay, (Delays{0, 0}));

  // 4998 now beats the channel's 40, and with the 5 on main gives 5003, cut to 5000. The
  // destination's sum of 5000 + 40 is cut to the same limit, so its first figure stays at 5000.
  s.signal_delay_ms = 4998;
  s.derive();
  EXPECT_EQ(s.alignment_ms, 5000u);
  EXPECT_EQ(s.destinations[0].delay, (Delays{5000, 40}));
}

TEST(Derive, SumsSaturateAndFiguresBecomeFinite) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  HubState s;
  s.inputs = {Input{"local", {}, {audio("local", "mic", 48000, 5000)}}};
  // Two such slots sit on one channel. Their sum would wrap to 4294967294 in 32 bits; it must stay
  // at 4294967295, and the alignment must still end at its limit of 5000.
  auto huge = slot("huge", 4294967295u, 4294967295u);
  huge.channel = "local\u00B7mic";
  huge.params = {plugins::PluginParam{1, "x", nan, inf, -inf, nan, std::nullopt, false}};
  auto also = huge;
  also.name = "also";
  s.plugins = {huge, also};
  s.mixes = {Mix{"main", false, {MixGain{"local\u00B7mic", nan, false}}, MixLimiter{false, -inf, 0, 0}, {}}};
  Destination d = output("phones", std::nullopt);
  d.rewrites = {Rewrite{"/a", "/b", std::array<float, 2>{nan, inf}, false}};
  d.mixes = {monitor::OutputMix{"main", inf}};
  s.destinations = {d};
  s.derive();
  EXPECT_EQ(s.alignment_ms, 5000u);
  EXPECT_EQ(s.chains[0].latency_samples, 4294967295u);
  // NaN becomes 0, while an infinity goes to the end of the range on its side: the lowest ceiling
  // for minus infinity, the highest mix gain for plus infinity.
  EXPECT_EQ(s.mixes[0].gains[0].gain, 0.0f);
  EXPECT_EQ(s.mixes[0].limiter.ceiling_db, MIN_CEILING_DB);
  EXPECT_EQ(s.destinations[0].mixes[0].gain_db, monitor::MAX_OUTPUT_MIX_DB);
  auto written = ovanti_serial::to_json(s);
  ASSERT_TRUE(written) << written.error().to_string();
  auto back = ovanti_serial::from_json<HubState>(*written);
  ASSERT_TRUE(back) << back.error().to_string();
  // The comparison also covers the plugin parameters and the rewrite range set above. A NaN left
  // in any compared float would fail here, since NaN is not equal to itself.
  EXPECT_EQ(*back, s);
}

TEST(Derive, NoAudioChannelRunsAtTheDefaultRate) {
  HubState s;
  s.mixes = {Mix{"main", false, {}, MixLimiter{true, 0, 0, 0}, {}}};
  s.destinations = {output("a", std::nullopt)};
  auto slow = slot("slow", 96000, 2000);
  slow.output = "a";
  s.destinations.push_back(output("b", std::nullopt));
  s.plugins = {slow};
  s.derive();
  // With no inputs there is no channel to take a rate from, so 48000 Hz is used: the limit of 1000
  // ms is 48000 samples, and the 96000 samples on the other output are the 2000 ms in the status.
  EXPECT_EQ(s.compensation[1].delay_samples, 48000u);
  EXPECT_EQ(s.compensation[1].status, "needs 2000 ms to align, more than 1000 ms: leaves early");
}

// ---- lookups and placeholders ------------------------------------------------

TEST(Lookups, ChannelAndDestination) {
  HubState s;
  s.inputs = {Input{"local", {}, {audio("local", "mic", 48000)}},
              Input{"replay-2", {}, {audio("replay-2", "audio", 48000)}},
              Input{"", {}, {audio("", "x", 48000)}}, Input{"a", {}, {audio("a", "b\u00B7c", 48000)}}};
  s.destinations = {output("td", std::nullopt)};
  // channel() gives pointers to the input and to the channel inside the state's own lists, so they
  // hold only while those lists are unchanged. A bare name such as "mic" finds the channel on
  // local; other hubs need the full id.
  EXPECT_EQ(s.channel("mic").second, &s.inputs[0].channels[0]);
  EXPECT_EQ(s.channel("local\u00B7mic").first, &s.inputs[0]);
  EXPECT_EQ(s.channel("replay-2\u00B7audio").second, &s.inputs[1].channels[0]);
  // An empty hub name is still a hub name, so an id may start with the separator. In the next
  // lookup the name itself holds one: the hub is a and the channel b·c, not hub a·b with channel
  // c.
  EXPECT_EQ(s.channel("\u00B7x").second, &s.inputs[2].channels[0]);
  EXPECT_EQ(s.channel("a\u00B7b\u00B7c").second, &s.inputs[3].channels[0]);
  // Names match by exact case. A miss gives null pointers, so callers must test before use.
  EXPECT_EQ(s.channel("Mic").second, nullptr);
  EXPECT_EQ(s.channel("nobody\u00B7mic").first, nullptr);
  EXPECT_EQ(s.destination("td"), &s.destinations[0]);
  EXPECT_EQ(s.destination("TD"), nullptr);
}

TEST(Placeholders, TheRoutingsMissingNamesGetRowsOnce) {
  HubState s;
  s.inputs = {Input{"local", {}, {}}};
  s.destinations = {output("td", std::nullopt)};
  // Mixes the cases on purpose: a new name, one that already has a row (td), a kind that gets no
  // row (video_mix), a hub not yet present (replay) and a repeat (mic).
  s.layers.routing.missing = {{"dest", "lights"},
                              {"dest", "td"},
                              {"channel", "mic"},
                              {"video_mix", "v"},
                              {"channel", "replay\u00B7audio"},
                              {"channel", "mic"}};
  const auto missing = s.layers.routing.missing;
  placeholders(s);
  // The list is only read, never consumed, since the next state built from the same layers needs
  // it again.
  EXPECT_EQ(s.layers.routing.missing, missing);
  ASSERT_EQ(s.destinations.size(), 2u);
  EXPECT_TRUE(s.destinations[1].missing);
  EXPECT_FALSE(s.destinations[0].missing);
  ASSERT_EQ(s.inputs.size(), 2u);
  EXPECT_EQ(s.inputs[0].channels.size(), 1u);
  // "replay·audio" names a hub with no input, so an input is added for it; the bare "mic" goes
  // under the existing local.
  EXPECT_EQ(s.inputs[1].name, "replay");

  // Once a real row of the name exists, the state built next holds it alone.
  HubState next;
  // The copied layers still list the names as missing although real rows now exist. The rows win:
  // no placeholder may join a row that has the same name.
  next.layers = s.layers;
  next.destinations = {output("lights", std::nullopt), output("td", std::nullopt)};
  next.inputs = {Input{"local", {}, {audio("local", "mic", 48000)}},
                 Input{"replay", {}, {audio("replay", "audio", 48000)}}};
  placeholders(next);
  EXPECT_EQ(next.destinations.size(), 2u);
  EXPECT_EQ(next.inputs[0].channels.size(), 1u);
  EXPECT_EQ(next.inputs[1].channels.size(), 1u);
}

TEST(Placeholders, MissingDestinationsAndChannelsGetRows) {
  HubState s;
  s.inputs = {Input{"local", {}, {}}};
  // Adding the same name twice must leave one row, as the sizes below confirm for both
  // destinations and channels.
  add_placeholder(s, "dest", "lights");
  add_placeholder(s, "dest", "lights");
  add_placeholder(s, "channel", "mic");
  add_placeholder(s, "channel", "replay\u00B7audio");
  add_placeholder(s, "channel", "replay\u00B7drums");
  add_placeholder(s, "channel", "replay\u00B7audio");
  // These kinds have no placeholder row, so the calls must leave the state as it was.
  for (const char* kind : {"video_mix", "video_output", "mix"}) add_placeholder(s, kind, "x");

  ASSERT_EQ(s.destinations.size(), 1u);
  // The row has no host and no ports, so nothing can be sent to it. "missing" appears in the text
  // because it is set here; the ordinary destination in the fresh hub test is written without that
  // key.
  EXPECT_EQ(
      testing::written(s.destinations[0]),
      R"({"announced":false,"delay":{"audio_ms":0,"osc_ms":0},"filter":[],"missing":true,"mix":null,"modes":[],"name":"lights","preset":"engine","send":"osc","target":{"audio_out":null,"host":"","port":null,"rtp_port":null},"timing":{"device_delay":false,"mode":"raw"}})");
  ASSERT_EQ(s.inputs.size(), 2u);
  // The key is the largest 32-bit value, and the source text tells a reader of the list why the
  // row is there. The id still has the usual form, so a lookup by id works as for a real channel.
  EXPECT_EQ(
      testing::written(s.inputs[0].channels.at(0)),
      R"({"absent":false,"filter":[],"id":"local·mic","key":4294967295,"kind":"osc","missing":true,"name":"mic","offset_ms":0,"prefix":"","rewrites":[],"source":"mic · missing on this machine"})");
  EXPECT_EQ(testing::written(s.inputs[1].source), R"({"type":"missing"})");
  // audio and drums share the one input made for replay, and the second request for audio adds
  // nothing.
  ASSERT_EQ(s.inputs[1].channels.size(), 2u);
  EXPECT_EQ(s.inputs[1].channels[1].id, "replay\u00B7drums");
}

}  // namespace
}  // namespace zelmor_api::state
