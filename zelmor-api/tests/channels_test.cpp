// Inputs, their sources, channels and channel kinds as JSON.
#include <gtest/gtest.h>

#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::state {
namespace {

using testing::Case;
using testing::round_trip;

// The keys every channel row carries, before its kind's.
#define ROW R"("id":"local·mic","key":3,"name":"mic","offset_ms":0,"source":"Built-in")"

// Reads JSON text into the hub's input records, writes it back and compares the whole text, so a
// missing, extra or reordered key fails. A table row holds the function to run, the text to read
// and the text expected, which is either the record as written or "error: " and the message.
// Written keys come out in alphabetical order whatever order they were read in. The three table
// tests cover channels, inputs with their sources, and enumerations; the last two tests build a
// channel in code and write it.
TEST(ChannelJson, ReadsAndWritesEachKind) {
  // A kind is tried as its typed form first. If the keys do not fit, the row is kept as it came,
  // provided the tag is a string. With "kind":"osc", a port of 70000 is past 16 bits, so the row
  // comes back with that port and without rewrites. The same kind with a fitting filter and prefix
  // gains "rewrites":[], the mark that the typed form was taken. The tag 1 stands for osc by
  // position, but with no filter it fails outright, since a number cannot serve as the tag of a
  // kept row.
  const Case cases[] = {
      // Every flag off and nothing optional: exactly these keys.
      {round_trip<Channel>, R"({"name":"mic","id":"local·mic","key":3,"source":"Built-in","offset_ms":0,
                               "kind":"audio","mute":false,"sample_rate":48000,"channels":2})",
       R"({"absent":false,"channels":2,"id":"local·mic","key":3,"kind":"audio","mute":false,"name":"mic","offset_ms":0,"sample_rate":48000,"source":"Built-in"})"},
      // An unknown key on a typed kind is dropped.
      {round_trip<Channel>,
       "{" ROW R"(,"kind":"audio","mute":true,"sample_rate":44100,"channels":1,"gain":0.5})",
       R"({"absent":false,"channels":1,"id":"local·mic","key":3,"kind":"audio","mute":true,"name":"mic","offset_ms":0,"sample_rate":44100,"source":"Built-in"})"},
      // A typed tag whose keys do not fit keeps the row as it came.
      {round_trip<Channel>, "{" ROW R"(,"kind":"audio","mute":false,"sample_rate":44100.5,"channels":2})",
       R"({"absent":false,"channels":2,"id":"local·mic","key":3,"kind":"audio","mute":false,"name":"mic","offset_ms":0,"sample_rate":44100.5,"source":"Built-in"})"},
      {round_trip<Channel>,
       "{" ROW R"(,"kind":"audio","mute":null,"sample_rate":48000,"channels":2,"tap_mute":"Muted"})",
       R"({"absent":false,"channels":2,"id":"local·mic","key":3,"kind":"audio","mute":null,"name":"mic","offset_ms":0,"sample_rate":48000,"source":"Built-in","tap_mute":"Muted"})"},
      {round_trip<Channel>, "{" ROW R"(,"kind":"osc","prefix":"/x"})",
       R"({"absent":false,"id":"local·mic","key":3,"kind":"osc","name":"mic","offset_ms":0,"prefix":"/x","source":"Built-in"})"},
      {round_trip<Channel>, "{" ROW R"(,"kind":"osc","filter":[],"prefix":"","port":70000})",
       R"({"absent":false,"filter":[],"id":"local·mic","key":3,"kind":"osc","name":"mic","offset_ms":0,"port":70000,"prefix":"","source":"Built-in"})"},
      // The OSC kind writes its empty lists and prefix; a tag given as its position reads too.
      {round_trip<Channel>, "{" ROW R"(,"kind":"osc","filter":[],"prefix":""})",
       R"({"absent":false,"filter":[],"id":"local·mic","key":3,"kind":"osc","name":"mic","offset_ms":0,"prefix":"","rewrites":[],"source":"Built-in"})"},
      {round_trip<Channel>, "{" ROW R"(,"kind":1,"filter":["/a/"],"prefix":"/p","port":0})",
       R"({"absent":false,"filter":["/a/"],"id":"local·mic","key":3,"kind":"osc","name":"mic","offset_ms":0,"port":0,"prefix":"/p","rewrites":[],"source":"Built-in"})"},
      {round_trip<Channel>, "{" ROW R"(,"kind":1,"prefix":"/p"})",
       "error: data did not match any variant of untagged enum ChannelKind"},
      {round_trip<Channel>, "{" ROW "}",
       "error: data did not match any variant of untagged enum ChannelKind"},
      // A test kind keeps its settings; channel keys never reach them.
      {round_trip<Channel>, "{" ROW R"(,"kind":"test","port":9000,"foo":[1],"replaced_by":null})",
       R"({"absent":false,"foo":[1],"id":"local·mic","key":3,"kind":"test","name":"mic","offset_ms":0,"port":9000,"source":"Built-in"})"},
      // Video: a want asking for nothing is left out.
      {round_trip<Channel>,
       "{" ROW R"(,"kind":"video","source_kind":"camera","want":{},"state":"live","own":false})",
       R"({"absent":false,"id":"local·mic","key":3,"kind":"video","name":"mic","offset_ms":0,"source":"Built-in","source_kind":"camera","state":"live"})"},
      {round_trip<Channel>,
       "{" ROW R"(,"kind":"video","source_kind":"clip","want":{"fps":30},"clip":{"bpm":120},"length_s":8})",
       R"({"absent":false,"clip":{"bpm":120.0},"id":"local·mic","key":3,"kind":"video","length_s":8.0,"name":"mic","offset_ms":0,"source":"Built-in","source_kind":"clip","want":{"fps":30.0}})"},
      // Optional flags: three states each; `apart` only when true.
      {round_trip<Channel>,
       "{" ROW
       R"(,"live_mute":false,"kind":"audio","mute":false,"sample_rate":48000,"channels":2,"one_mix":false,"apart":false,"main_gain":0.1,"device_channels":[],"tap_mute":{"muted":null}})",
       R"({"absent":false,"channels":2,"device_channels":[],"id":"local·mic","key":3,"kind":"audio","live_mute":false,"main_gain":0.10000000149011612,"mute":false,"name":"mic","offset_ms":0,"one_mix":false,"sample_rate":48000,"source":"Built-in","tap_mute":"muted"})"},
      {round_trip<Channel>,
       "{" ROW
       R"(,"missing":true,"paused":true,"kind":"audio","mute":false,"sample_rate":48000,"channels":2,"app":{"of":"djay","pid":-1},"net":{},"clipped":true,"read_short":4})",
       R"({"absent":false,"app":{"of":"djay","pid":-1},"channels":2,"clipped":true,"id":"local·mic","key":3,"kind":"audio","missing":true,"mute":false,"name":"mic","net":{"buffer_ms":0.0,"concealed":0,"jitter_ms":0.0,"late":0,"lost":0},"offset_ms":0,"paused":true,"read_short":4,"sample_rate":48000,"source":"Built-in"})"},
      // The channel's own keys: required in order, checked by type.
      {round_trip<Channel>, R"({"key":1,"source":"s","offset_ms":0,"kind":"x"})",
       "error: missing field `name`"},
      {round_trip<Channel>, R"({"name":"a","key":1,"source":"s","offset_ms":0,"kind":"x"})",
       "error: missing field `id`"},
      {round_trip<Channel>, R"({"name":null,"id":"a","key":1,"source":"s","offset_ms":0,"kind":"x"})",
       "error: invalid type: unit value, expected a string"},
      {round_trip<Channel>,
       R"({"name":"mic","id":"local·mic","key":3,"source":"Built-in","offset_ms":6000,"kind":"x"})",
       R"({"absent":false,"id":"local·mic","key":3,"kind":"x","name":"mic","offset_ms":6000,"source":"Built-in"})"},
      {round_trip<Channel>, R"({"name":"a","id":"a","key":1,"source":"s","offset_ms":-1,"kind":"x"})",
       "error: invalid value: integer `-1`, expected u32"},
      {round_trip<Channel>, "{" ROW R"(,"paused":null,"kind":"x"})",
       "error: invalid type: unit value, expected a boolean"},
      {round_trip<Channel>, R"(["mic","local·mic",3,"s",0])",
       "error: invalid type: sequence, expected struct Channel"},
  };
  // Some rows differ from their input on purpose. main_gain goes in as 0.1 and comes out as
  // 0.10000000149011612, the nearest float widened to a double. An empty net is filled with zeros,
  // and absent is written even when it was not given. one_mix keeps a given false, while a false
  // apart is dropped. The input is printed on failure, because the loop gives every row the same
  // line number.
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

// A source with a string tag that fits no typed form is kept by that tag alone, and its other keys
// are lost: a replay without a take comes back as just {"type":"replay"}. That differs from a
// channel kind, which keeps its keys. Hence a short answer here can mean that the typed form was
// refused, not that it was read.
TEST(InputJson, ReadsSourcesWithTheirCatchAll) {
  // loop_bars must hold exactly two numbers: [3,5] is read, while [3] and [3,5,7] send the whole
  // replay to the catch-all. State 1 is playing, 3 is past the last, and a state left out becomes
  // preparing. A mesh source needs its edge as well as its peer. The catch-all needs an object
  // whose type is a string, so true, a bare "local" and {} are errors. An Input, unlike a Channel,
  // may also be an array, with exactly three elements; two and four give different messages.
  const Case cases[] = {
      {round_trip<InputSource>, R"({"type":"local","take":"x"})", R"({"type":"local"})"},
      {round_trip<InputSource>, R"({"type":"test","port":9})", R"({"type":"test"})"},
      {round_trip<InputSource>, R"({"type":"Local"})", R"({"type":"Local"})"},
      {round_trip<InputSource>, R"({"type":"replay"})", R"({"type":"replay"})"},
      {round_trip<InputSource>, R"({"type":"replay","take":"t","state":"done"})", R"({"type":"replay"})"},
      // A state given by its position reads as that state; past the last, the row is kept by its tag.
      {round_trip<InputSource>, R"({"type":"replay","take":"t","state":1})",
       R"({"leads_link":false,"state":"playing","take":"t","type":"replay"})"},
      {round_trip<InputSource>, R"({"type":"replay","take":"t","state":3})", R"({"type":"replay"})"},
      {round_trip<InputSource>, R"({"type":"replay","take":"t","loop_bars":[3]})", R"({"type":"replay"})"},
      {round_trip<InputSource>, R"({"type":"replay","take":"t","loop_bars":[3,5,7]})",
       R"({"type":"replay"})"},
      {round_trip<InputSource>, R"({"type":"mesh","peer":"a1b2c3d4e5f6"})", R"({"type":"mesh"})"},
      {round_trip<InputSource>, R"({"type":"replay","take":"t"})",
       R"({"leads_link":false,"state":"preparing","take":"t","type":"replay"})"},
      {round_trip<InputSource>,
       R"({"type":"replay","take":"t","loop_bars":[3,5],"error":null,"state":"failed"})",
       R"({"leads_link":false,"loop_bars":[3,5],"state":"failed","take":"t","type":"replay"})"},
      {round_trip<InputSource>, R"({"type":"mesh","peer":"a1b2c3d4e5f6","edge":"return"})",
       R"({"edge":"return","peer":"a1b2c3d4e5f6","type":"mesh"})"},
      {round_trip<InputSource>, R"({"type":true})",
       "error: data did not match any variant of untagged enum InputSource"},
      {round_trip<InputSource>, R"({"kind":"local"})",
       "error: data did not match any variant of untagged enum InputSource"},
      {round_trip<InputSource>, R"("local")",
       "error: data did not match any variant of untagged enum InputSource"},
      {round_trip<InputSource>, R"({})",
       "error: data did not match any variant of untagged enum InputSource"},
      {round_trip<Input>, R"({"name":"local","source":{"type":"local"},"channels":[]})",
       R"({"channels":[],"name":"local","source":{"type":"local"}})"},
      {round_trip<Input>, R"(["local",{"type":"local"},[]])",
       R"({"channels":[],"name":"local","source":{"type":"local"}})"},
      {round_trip<Input>, R"({"name":"local","source":{"type":3},"channels":[]})",
       "error: data did not match any variant of untagged enum InputSource"},
      {round_trip<Input>, R"({"source":{"type":"local"}})", "error: missing field `name`"},
      {round_trip<Input>, R"({"name":"local"})", "error: missing field `source`"},
      {round_trip<Input>, R"({"name":5,"source":{"type":"local"},"channels":[]})",
       "error: invalid type: integer `5`, expected a string"},
      {round_trip<Input>, R"(["local",{"type":"local"}])",
       "error: invalid length 2, expected struct Input with 3 elements"},
      {round_trip<Input>, R"(["local",{"type":"local"},[],1])",
       "error: invalid length 4, expected fewer elements in array"},
  };
  // {"name":"local"} lacks both source and channels, yet the error names source: the first missing
  // field in declared order is reported. A source that cannot be read fails the whole input with
  // the source's own message.
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

// These types have no catch-all, so an unknown or differently cased word is an error that lists
// the accepted ones. That is stricter than an input source, where "Local" is kept as an unknown
// tag.
TEST(InputJson, EnumerationsRefuseOtherSpellings) {
  // A value may come as a plain word or as a map with one key and null, and is written back as the
  // plain word. {"pad":1} fails because the key's value must be null, and a map with two keys
  // fails whatever they are. AppOf has three fields, but two are enough, and the third is then not
  // written; one is too few. The pid 2147483648 is one more than an i32 can hold.
  const Case cases[] = {
      {round_trip<InputKind>, R"({"osc":null})", R"("osc")"},
      {round_trip<InputKind>, R"("OSC")",
       "error: unknown variant `OSC`, expected one of `osc`, `audio`, `video`, `midi`, `device`, `pad`"},
      {round_trip<InputKind>, R"({"pad":1})", "error: invalid type: integer `1`, expected unit"},
      {round_trip<TapMute>, R"({"muted_when_tapped":null})", R"("muted_when_tapped")"},
      {round_trip<TapMute>, R"("loud")",
       "error: unknown variant `loud`, expected one of `unmuted`, `muted`, `muted_when_tapped`"},
      {round_trip<TapMute>, R"("Muted")",
       "error: unknown variant `Muted`, expected one of `unmuted`, `muted`, `muted_when_tapped`"},
      {round_trip<AudioRoute>, R"("both")", "error: unknown variant `both`, expected `mix` or `swap`"},
      {round_trip<AudioRoute>, R"({"mix":null,"swap":null})",
       "error: invalid value: map, expected map with a single key"},
      {round_trip<AudioRoute>, "5", "error: invalid type: integer `5`, expected string or map"},
      {round_trip<AppOf>, R"({"of":"apps","pid":812})", R"({"of":"apps","pid":812})"},
      {round_trip<AppOf>, R"(["apps",812])", R"({"of":"apps","pid":812})"},
      {round_trip<AppOf>, R"(["apps"])", "error: invalid length 1, expected struct AppOf with 3 elements"},
      {round_trip<AppOf>, R"({"of":"apps","pid":2147483648})",
       "error: invalid value: integer `2147483648`, expected i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

// Builds the channel in code instead of reading it, so the expected text also shows the defaults
// of what is left unset: key 0, offset 0 and an empty source.
TEST(ChannelJson, IdIsTheHubAndTheName) {
  Channel channel;
  channel.name = "mic";
  // The name has to be set first, because the id is joined from the hub and the name as it stands
  // at this moment.
  channel.id = channel_id("local", channel.name);
  // An empty OSC kind still writes its filter, prefix and rewrites, while the unset port leaves no
  // key behind.
  channel.kind = OscKind{};
  EXPECT_EQ(
      testing::written(channel),
      R"({"absent":false,"filter":[],"id":"local·mic","key":0,"kind":"osc","name":"mic","offset_ms":0,"prefix":"","rewrites":[],"source":""})");
}

// JSON has no way to write infinity, so this value does not survive the round trip: it goes out as
// null and comes back as no gain at all.
TEST(ChannelJson, NonFiniteOptionalGainIsWrittenAsNull) {
  Channel channel;
  AudioKind audio;
  audio.main_gain = std::numeric_limits<float>::infinity();
  channel.kind = audio;
  const auto text = testing::written(channel);
  // Looks for the one key instead of comparing the whole text, so a change to another audio
  // default does not break this test.
  EXPECT_NE(text.find(R"("main_gain":null)"), std::string::npos) << text;
  auto back = ovanti_serial::from_json_text<Channel>(text);
  // Stops here if the text could not be read, since the next line reads through the result.
  ASSERT_TRUE(back) << back.error().to_string();
  // std::get throws if another alternative is held, so this also shows that the null did not push
  // the row out of the typed audio kind and into the one that keeps rows as they came.
  EXPECT_EQ(std::get<AudioKind>(back->kind).main_gain, std::nullopt);
}

}  // namespace
}  // namespace zelmor_api::state
