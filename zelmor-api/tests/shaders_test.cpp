// Video mixes, looks, outputs, the clipboard and the running status of the
// video side: their JSON forms and the checks that keep them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovanti-serial/toml.hpp"
#include "zelmor-api/shaders/library.hpp"
#include "zelmor-api/shaders/outputs.hpp"
#include "zelmor-api/tests/json_cases.hpp"

// Designated initialisers name only the members a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelmor_api::shaders {
namespace {

using testing::Case;
using testing::round_trip;
namespace ps = param_source;

// Settings at their default are left out when written: a "fixed" source and an amount of 1 vanish.
// A source without data may be read as `{"beat":null}` but is written as plain "beat", one with
// data needs its map form, and a map with two keys is refused. Lists are read by field position.
// 4294967296 is one more than a u32 holds. A range may run downwards, as [1,0] does.
TEST(ShadersJson, LooksAndWhatDrivesThem) {
  const Case cases[] = {
      {round_trip<ShaderParam>, R"({"name":"glow"})", R"({"name":"glow"})"},
      {round_trip<ShaderParam>, R"({"name":"glow","value":0.5,"source":"fixed"})",
       R"({"name":"glow","value":0.5})"},
      {round_trip<ShaderParam>, R"(["glow",0.5])", R"({"name":"glow","value":0.5})"},
      {round_trip<ShaderParam>,
       R"({"name":"g","source":{"level":"main"},"range":[1,0],"smooth_ms":40,"live":0.25})",
       R"({"live":0.25,"name":"g","range":[1.0,0.0],"smooth_ms":40,"source":{"level":"main"}})"},
      {round_trip<ShaderParam>, R"({"name":"g","source":{"beat":null}})", R"({"name":"g","source":"beat"})"},
      {round_trip<ShaderParam>, R"([])",
       "error: invalid length 0, expected struct ShaderParam with 6 elements"},
      {round_trip<ShaderParam>, R"(3)", "error: invalid type: integer `3`, expected struct ShaderParam"},
      {round_trip<ShaderParam>, R"({"name":"x","source":"osc"})",
       "error: invalid type: unit variant, expected newtype variant"},
      {round_trip<ShaderParam>, R"({"name":"x","source":{"osc":"/a","level":"main"}})",
       "error: invalid value: map, expected map with a single key"},
      {round_trip<ShaderParam>, R"({"name":"x","source":"Beat"})",
       "error: unknown variant `Beat`, expected one of `fixed`, `controller`, `beat`, `bar`, `aligned_beat`, "
       "`aligned_bar`, `osc`, `level`"},
      {round_trip<ShaderParam>, R"({"name":"x","source":null})",
       "error: invalid type: unit value, expected string or map"},
      {round_trip<ShaderParam>, R"({"name":"x","range":[0.2]})",
       "error: invalid length 1, expected an array of length 2"},
      {round_trip<ShaderParam>, R"({"name":"x","smooth_ms":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {round_trip<ShaderSlot>, R"({"name":"blur","file":"blur.wgsl","amount":1})",
       R"({"file":"blur.wgsl","name":"blur"})"},
      {round_trip<ShaderSlot>, R"({"name":"b","file":"f","amount":0.5,"bind":{"tex2":"cam","tex1":"a"}})",
       R"({"amount":0.5,"bind":{"tex1":"a","tex2":"cam"},"file":"f","name":"b"})"},
      {round_trip<ShaderSlot>, R"({"name":"b","file":"f","amount":null})",
       "error: invalid type: unit value, expected f32"},
      {round_trip<ShaderSlot>, R"({"name":"b","file":"f","params":null})",
       "error: invalid type: unit value, expected a sequence"},
      {round_trip<ImageReads>, R"(["tex","slot:cam"])", R"({"name":"tex","reads":"slot:cam"})"},
      {round_trip<PassTime>, R"({"ms":1.5})", "error: missing field `gpu`"},
  };
  RUN(cases);
  // An absent amount reads as 1, the full look, which is why the writer can leave a 1 out without
  // losing anything.
  EXPECT_EQ(ovanti_serial::from_json_text<ShaderSlot>(R"({"name":"b","file":"f"})")->amount, 1.0f);
}

// `inputs` must be given even when empty, and an empty `audio` is kept because it differs from
// none. A null list is refused in `swaps`, yet a null `running` inside a swap just means unset. An
// input is either a bare name or an object with both name and channel. When neither form fits, the
// error names the type and not the field that was wrong.
TEST(ShadersJson, MixesAndTheirInputForms) {
  const Case cases[] = {
      {round_trip<VideoMix>, R"({"name":"m","inputs":[]})", R"({"inputs":[],"name":"m"})"},
      {round_trip<VideoMix>, R"({"name":"m"})", "error: missing field `inputs`"},
      {round_trip<VideoMix>, R"({"name":"m","inputs":[],"swaps":null})",
       "error: invalid type: unit value, expected a sequence"},
      {round_trip<VideoMix>,
       R"({"name":"m","inputs":[{"name":"cam","channel":"local·cam"}],"swaps":[{"list":["a","b"]}],"audio":""})",
       R"({"audio":"","inputs":[{"channel":"local·cam","name":"cam"}],"name":"m","swaps":[{"list":["a","b"]}]})"},
      {round_trip<VideoInputSpec>, R"("cam")", R"("cam")"},
      {round_trip<VideoInputSpec>, R"({"name":"plate","channel":"td"})",
       R"({"channel":"td","name":"plate"})"},
      {round_trip<VideoInputSpec>, R"(["plate","td"])",
       "error: data did not match any variant of untagged enum VideoInputSpec"},
      {round_trip<VideoInputSpec>, R"({"name":"plate"})",
       "error: data did not match any variant of untagged enum VideoInputSpec"},
      {round_trip<VideoInputSpec>, R"(5)",
       "error: data did not match any variant of untagged enum VideoInputSpec"},
      {round_trip<ShaderSwap>, R"({"list":["a"],"running":null})", R"({"list":["a"]})"},
  };
  RUN(cases);
  auto kind = ovanti_serial::from_json_text<MixKind>(R"("Video")");
  // Stops the test here if the read succeeded, since the next line needs an error to look at.
  // Variant names are matched by case, so "Video" isn't "video".
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().to_string(), "unknown variant `Video`, expected one of `audio`, `video`, `control`");
}

// `record` defaults to true, so here false is the value that gets written, whereas `window` and
// `disabled` are written only when true. Reading keeps names as they are, trailing space included
// ("n "). A null clipboard stack is the same as none, but a null `window` is an error.
TEST(ShadersJson, OutputsAndTheClipboard) {
  const Case cases[] = {
      {round_trip<VideoOutput>, R"({"name":"proj"})", R"({"name":"proj"})"},
      {round_trip<VideoOutput>, R"({"name":"proj","record":true,"window":false,"disabled":false})",
       R"({"name":"proj"})"},
      {round_trip<VideoOutput>,
       R"({"name":"p","mix":"m","ndi":"n ","window":true,"display":"1","disabled":true,"record":false,"size":[1280,720],"max_fps":25})",
       R"({"disabled":true,"display":"1","max_fps":25,"mix":"m","name":"p","ndi":"n ","record":false,"size":[1280,720],"window":true})"},
      {round_trip<VideoOutput>, R"({"name":"p","display":1})",
       "error: invalid type: integer `1`, expected a string"},
      {round_trip<VideoOutput>, R"({"name":"p","window":null})",
       "error: invalid type: unit value, expected a boolean"},
      {round_trip<VideoOutput>, R"({"name":"p","size":[1,-1]})",
       "error: invalid value: integer `-1`, expected u32"},
      {round_trip<Clipboard>, R"({})", R"({})"},
      {round_trip<Clipboard>, R"({"stack":null})", R"({})"},
      {round_trip<Clipboard>, R"({"stack":{"vibe":"v","mix":"m","looks":2,"rows":2,"controls":1}})",
       R"({"stack":{"controls":1,"looks":2,"mix":"m","rows":2,"vibe":"v"}})"},
      {round_trip<CopiedStack>, R"({"vibe":"v","mix":"m","looks":2,"rows":1.5,"controls":1})",
       "error: invalid type: floating point `1.5`, expected u32"},
      {round_trip<CopiedStack>, R"(["v","m",1,1])",
       "error: invalid length 4, expected struct CopiedStack with 6 elements"},
      {round_trip<StackControls>, R"("share")", R"("share")"},
      {round_trip<StackControls>, R"("all")",
       "error: unknown variant `all`, expected one of `take`, `share`, `none`"},
  };
  RUN(cases);
}

// In list form, trailing optional fields may be left off once the last required one is there. A
// `ShaderStatus` of four items stops before `running` and fails, though five would do, and a
// `ShaderChainStatus` needs four to reach `shaders`. Some fallbacks are written out, such as an
// empty `name`, `sent` 0 and `shared` 0, so those keys are there for a reader. The state of a
// depth model is free text, which is why "someday" passes through.
TEST(ShadersJson, RunningStatusAndTheLibraries) {
  const Case cases[] = {
      {round_trip<ShaderStatus>, R"({"name":"b","file":"f","path":"/v/f","running":true})",
       R"({"file":"f","name":"b","path":"/v/f","running":true})"},
      {round_trip<ShaderStatus>, R"(["b","f","/v/f",null,true,0.5])",
       R"({"amount":0.5,"file":"f","name":"b","path":"/v/f","running":true})"},
      {round_trip<ShaderStatus>, R"(["b","f","/v/f",null])",
       "error: invalid length 4, expected struct ShaderStatus with 15 elements"},
      {round_trip<ShaderParamStatus>,
       R"({"name":"a","kind":"float","min":0,"max":1,"default":0.5,"source":"fixed","now":0.5,"action":""})",
       R"({"action":"","default":0.5,"kind":"float","max":1.0,"min":0.0,"name":"a","now":0.5})"},
      {round_trip<ShaderParamStatus>, R"(["a","float",0,1,0.5,null,"beat",0.5,""])",
       R"({"action":"","default":0.5,"kind":"float","max":1.0,"min":0.0,"name":"a","now":0.5,"source":"beat"})"},
      {round_trip<ShaderChainStatus>, R"({"mix":"m","shaders":[]})", R"({"mix":"m","shaders":[]})"},
      {round_trip<ShaderChainStatus>, R"(["m",null,[]])",
       "error: invalid length 3, expected struct ShaderChainStatus with 8 elements"},
      {round_trip<ShaderChainStatus>, R"(["m",null,[],[]])", R"({"mix":"m","shaders":[]})"},
      {round_trip<VideoSlotStatus>, R"(["cam","local·cam",true])",
       R"({"channel":"local·cam","name":"cam","picture":true})"},
      {round_trip<VideoOutputStatus>, R"({"output":"wall"})", R"({"name":"","output":"wall","sent":0})"},
      {round_trip<VideoEngineStatus>,
       R"({"adapter":"gpu","fps":60,"frames":1,"passes":2,"uploads":3,"imports":4,"readbacks":5})",
       R"({"adapter":"gpu","fps":60.0,"frames":1,"imports":4,"passes":2,"readbacks":5,"shared":0,"uploads":3})"},
      {round_trip<VideoEngineStatus>,
       R"({"adapter":"gpu","fps":60,"frames":1,"passes":2,"uploads":3,"imports":4})",
       "error: missing field `readbacks`"},
      {round_trip<ShaderErrorInfo>, R"([null,"boom"])", R"({"message":"boom"})"},
      {round_trip<ShaderCheck>, R"({"ok":false,"error":{"line":3,"message":"x"},"path":"/f"})",
       R"({"error":{"line":3,"message":"x"},"ok":false,"path":"/f"})"},
      {round_trip<ShaderList>, R"({"chains":[]})", R"({"chains":[]})"},
      {round_trip<ShaderLibrary>, R"({"name":"Standard","path":"/s","read_only":true})",
       R"({"files":[],"name":"Standard","path":"/s","read_only":true})"},
      {round_trip<ShaderPack>,
       R"({"name":"jam","title":"Jam","version":"2","installed":"1","update":true,"newer":{"version":"3","zelmor":"0.9"}})",
       R"({"description":"","installed":"1","name":"jam","newer":{"version":"3","zelmor":"0.9"},"title":"Jam","update":true,"version":"2"})"},
      {round_trip<ShaderPackList>, R"({"packs":[],"error":"offline"})", R"({"error":"offline","packs":[]})"},
      {round_trip<DepthModelStatus>, R"({"state":"someday","line":"x","done":1,"total":2})",
       R"({"done":1,"line":"x","state":"someday","total":2})"},
  };
  RUN(cases);
}

TEST(ShadersJson, SchemasOfTheForms) {
  using ovanti_serial::json;
  // The two ways to write an input appear as two alternatives, a string or an object that needs
  // both fields.
  const json spec = ovanti_serial::schema_of<VideoInputSpec>();
  EXPECT_EQ(spec["anyOf"], json::parse(R"([{"type":"string"},
      {"properties":{"channel":{"type":"string"},"name":{"type":"string"}},"required":["name","channel"],
       "type":"object"}])"));
  const json source = ovanti_serial::schema_of<ParamSource>();
  // One entry for each kind of source. Stopping here on a wrong count keeps the next line from
  // indexing past the end, and since `level` is looked up as the eighth, the order of the kinds
  // counts too.
  ASSERT_EQ(source["oneOf"].size(), 8u);
  EXPECT_EQ(source["oneOf"][7]["properties"], json::parse(R"({"level":{"type":"string"}})"));
  // The source schema is written out in place, with no shared definitions to refer to.
  EXPECT_FALSE(source.contains("$defs"));
  const json slot = ovanti_serial::schema_of<ShaderSlot>();
  EXPECT_EQ(slot["required"], json::parse(R"(["name","file"])"));
  // Reading fills in 1 for a missing amount, but the schema doesn't say so. It only leaves
  // `amount` out of the required fields.
  EXPECT_FALSE(slot["properties"]["amount"].contains("default"));
}

// TOML keeps whole numbers and fractions apart, so this covers `value = 1` and the mixed list `[1,
// 0.5]` both landing in float fields. A source works as an inline table and as a plain string.
TEST(ShadersToml, ASettingInAVibeFile) {
  auto read =
      ovanti_serial::from_toml<ShaderParam>("name = \"glow\"\nvalue = 1\nsource = { level = \"main\" }\n");
  // The value is used right below, so a failed read has to end the test here and show its reason.
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value, (ShaderParam{.name = "glow", .value = 1.0f, .source = ps::Level{"main"}}));
  auto beat = ovanti_serial::from_toml<ShaderParam>("name = \"glow\"\nsource = \"beat\"\nrange = [1, 0.5]\n");
  ASSERT_TRUE(beat) << beat.error().to_string();
  EXPECT_EQ(beat->value.range, (std::array<float, 2>{1.0f, 0.5f}));
}

// A small mix for the checks below: one input, "cam", then look "a" before look "b". The bind
// tests depend on that order, and they compare against a fresh copy to see that nothing changed.
VideoMix stage() {
  VideoMix m;
  m.name = "stage";
  m.inputs = {{"cam", "local·cam"}};
  m.shaders = {ShaderSlot{.name = "a", .file = "a.wgsl"}, ShaderSlot{.name = "b", .file = "b.wgsl"}};
  return m;
}

TEST(VideoMixChecks, ALookIsFoundByItsExactName) {
  VideoMix m = stage();
  EXPECT_EQ(m.slot("b")->file, "b.wgsl");
  // No match gives a null pointer, so callers have to test the result before using it.
  EXPECT_EQ(m.slot("B"), nullptr);
}

TEST(VideoMixChecks, BindsReadInputsOrEarlierLooks) {
  VideoMix m = stage();
  // Looks run in list order, so "a" can't read "b", which comes after it.
  EXPECT_EQ(m.set_bind("a", {{"tex", "b"}}),
            "tex can't read \"b\": it is neither an input of stage nor a shader before a");
  // Both binds are wrong, but the one for "a" is reported although it was written second: binds
  // are gone through in key order, and the first bad one ends the check.
  EXPECT_EQ(m.set_bind("b", {{"b", "nope"}, {"a", "gone"}}),
            "a can't read \"gone\": it is neither an input of stage nor a shader before b");
  // A look can't read itself either. Only those strictly before it count.
  EXPECT_EQ(m.set_bind("b", {{"b", "b"}}),
            "b can't read \"b\": it is neither an input of stage nor a shader before b");
  EXPECT_EQ(m.set_bind("z", {}), "stage has no shader \"z\"");
  // After four refusals the mix still equals a fresh one, so a bind list is checked in full before
  // any of it is stored.
  EXPECT_EQ(m, stage());
  EXPECT_EQ(m.set_bind("b", {{"t1", "a"}, {"t2", "cam"}}), std::nullopt);
  EXPECT_EQ(m.slot("b")->bind.size(), 2u);
  // An empty target takes that bind away: `t1` is gone afterwards and only `t2` is left.
  EXPECT_EQ(m.set_bind("b", {{"t1", ""}, {"t2", "cam"}}), std::nullopt);
  EXPECT_EQ(m.slot("b")->bind, (std::map<std::string, std::string>{{"t2", "cam"}}));
  // The new list replaces the old one instead of being merged into it, so an empty list clears
  // every bind.
  EXPECT_EQ(m.set_bind("b", {}), std::nullopt);
  EXPECT_TRUE(m.slot("b")->bind.empty());
}

TEST(VideoMixChecks, ChannelNamesAmountsAndLevels) {
  // Both ends of the range are allowed. Negative zero passes as well, and as it compares equal to
  // zero this doesn't pin its sign.
  EXPECT_EQ(check_amount(0.0f), 0.0f);
  EXPECT_EQ(check_amount(-0.0f), -0.0f);
  EXPECT_EQ(check_amount(1.0f), 1.0f);
  // The refusal repeats the number it was given. NaN needs care because its comparisons with 0 and
  // 1 are all false, so a test written only as "below 0 or above 1" would let it through.
  for (auto [bad, words] : {std::pair{1.0001f, "1.0001"},
                            {-0.5f, "-0.5"},
                            {std::numeric_limits<float>::quiet_NaN(), "NaN"},
                            {std::numeric_limits<float>::infinity(), "inf"}})
    EXPECT_EQ(check_amount(bad).error(),
              std::string("a look's amount is 0..1 (0 off, 1 the full look), not ") + words);

  ShaderSlot look{.name = "l", .file = "/x/y.wgsl"};
  look.params = {ShaderParam{.name = "a", .source = ps::Level{"main"}},
                 ShaderParam{.name = "b", .source = ps::Level{"mainly"}},
                 ShaderParam{.name = "c", .source = ps::Level{"main"}},
                 ShaderParam{.name = "d", .source = ps::Osc{"main"}}};
  // Counts "a" and "c" only. The name must match in full, so "mainly" is out, and "d" has the same
  // text but as an OSC address, not a level.
  EXPECT_EQ(look.levels_of("main"), 2u);
  look.silence_levels("main");
  EXPECT_EQ(look.levels_of("main"), 0u);
  // Silencing keeps the setting driven by a level and empties the name. That is why the two
  // silenced ones are now found under "", while "b" is untouched.
  EXPECT_EQ(look.levels_of(""), 2u);
  EXPECT_EQ(look.params[1].source, ParamSource{ps::Level{"mainly"}});

  // `live` doesn't count when deciding if a setting is at its default. A smoothing time does as
  // soon as it is given, even as 0.
  EXPECT_TRUE((ShaderParam{.name = "a", .live = 0.5f}).is_default());
  EXPECT_FALSE((ShaderParam{.name = "a", .smooth_ms = 0u}).is_default());
  EXPECT_FALSE((ShaderParam{.name = "a", .source = ps::Beat{}}).is_default());

  // Both kinds of slash split a path, whatever the platform and even mixed in one path. With no
  // slash the whole text is the name.
  EXPECT_EQ(file_name("C:\\shaders\\glow.wgsl"), "glow.wgsl");
  EXPECT_EQ(file_name("a/b\\c"), "c");
  EXPECT_EQ(file_name("glow"), "glow");
  // No leftover settings means nothing to report. One or several change the wording between "a
  // setting" and "settings", and only the file's own name is shown, not its folder.
  EXPECT_EQ(unknown_words("/x/y.wgsl", {}), std::nullopt);
  EXPECT_EQ(unknown_words("/x/y.wgsl", {ShaderParam{.name = "a"}}), "a: not a setting of y.wgsl");
  EXPECT_EQ(unknown_words("/x/y.wgsl", {ShaderParam{.name = "a"}, ShaderParam{.name = "b"}}),
            "a, b: not settings of y.wgsl");
}

TEST(VideoOutputChecks, WhereAPictureGoes) {
  VideoOutput out{.name = "proj"};
  // Names made only of blanks count as missing. A display also needs the window switched on, since
  // it only says where that window goes.
  EXPECT_EQ(out.set_outputs(std::string("  "), false, " "), "an NDI source needs a name");
  EXPECT_EQ(out.set_outputs(std::nullopt, true, "\t"), "a display needs a name or a number");
  EXPECT_EQ(out.set_outputs(std::nullopt, false, "1"), "a display is where a window goes: window: true");
  // All three refusals left the output exactly as it was.
  EXPECT_EQ(out, VideoOutput{.name = "proj"});
  EXPECT_EQ(out.set_outputs(std::string("wall "), true, " Studio Display\n"), std::nullopt);
  // The NDI name keeps its trailing space, while the display is stored with the blanks around it
  // trimmed. The duplicate checks further down rely on "wall " being kept this way.
  EXPECT_EQ(out.ndi, "wall ");
  EXPECT_EQ(out.display, "Studio Display");
  EXPECT_TRUE(out.window);

  // The rows run in order on one output, so each starts from what the last one left. The second
  // and third are refused for their size and still hold 8192 by 8192 at 240, and in the second the
  // rate of 0 isn't applied either. Size comes before rate, which is why the fourth keeps its new
  // size though 241 is refused. Zeros in the last row clear both.
  struct SizeCase {
    std::optional<std::array<std::uint32_t, 2>> size;
    std::optional<std::uint32_t> fps;
    std::optional<std::string> refusal;
    std::optional<std::array<std::uint32_t, 2>> size_after;
    std::optional<std::uint32_t> fps_after;
  } cases[] = {
      {std::array<std::uint32_t, 2>{8192, 8192}, 240, std::nullopt, std::array<std::uint32_t, 2>{8192, 8192},
       240},
      {std::array<std::uint32_t, 2>{0, 720}, 0, "a size is [width, height], each 1..8192 (got [0, 720])",
       std::array<std::uint32_t, 2>{8192, 8192}, 240},
      {std::array<std::uint32_t, 2>{8193, 100}, std::nullopt,
       "a size is [width, height], each 1..8192 (got [8193, 100])", std::array<std::uint32_t, 2>{8192, 8192},
       240},
      // a refused cap keeps the size just set
      {std::array<std::uint32_t, 2>{1280, 720}, 241, "max_fps is 1..240 (or 0: the hub's), got 241",
       std::array<std::uint32_t, 2>{1280, 720}, 240},
      {std::array<std::uint32_t, 2>{0, 0}, 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(out.set_size_and_rate(c.size, c.fps), c.refusal);
    EXPECT_EQ(out.size, c.size_after);
    EXPECT_EQ(out.max_fps, c.fps_after);
  }

  // Switching an output off takes away its NDI name and window in the running form only. The
  // display stays, and `off` itself isn't changed by the call. An output that isn't disabled comes
  // back equal to itself.
  VideoOutput off = out;
  off.disabled = true;
  VideoOutput runs = off.running();
  EXPECT_EQ(runs.ndi, std::nullopt);
  EXPECT_FALSE(runs.window);
  EXPECT_EQ(runs.display, "Studio Display");
  EXPECT_EQ(out.running(), out);

  const std::vector<VideoOutput> outputs{out, VideoOutput{.name = "side", .ndi = "Side"}};
  // An output may keep its own NDI name: "proj" already sends as "wall " and isn't in conflict
  // with itself, whereas "other" is refused the same name.
  EXPECT_EQ(check_ndi("proj", std::string("wall "), outputs, {}), std::nullopt);
  EXPECT_EQ(check_ndi("other", std::string("wall "), outputs, {}), "proj sends as \"wall \" already");
  EXPECT_EQ(check_ndi("proj", std::string("side"), outputs, {"side"}),
            "\"side\" is a destination's name already");
  // A blank name passes here even though the list of taken names holds the same blank. Refusing
  // blanks is left to `set_outputs`.
  EXPECT_EQ(check_ndi("proj", std::string(" "), outputs, {" "}), std::nullopt);
  // The length is passed because a string built from the literal alone would end at the zero byte
  // and lose the "b". The message shows the byte escaped.
  EXPECT_EQ(check_ndi("proj", std::string("wall\0b", 6), outputs, {}),
            "the NDI name \"wall\\0b\" holds a control character");
  EXPECT_EQ(check_ndi("proj", std::string("a\tb"), outputs, {}), "the NDI name \"a\\tb\" holds a control character");

  const std::vector<VideoMix> mixes{stage()};
  VideoOutput shows{.name = "o", .mix = "stage"};
  // The result points into the list passed in, so it is good only as long as that list lives and
  // isn't resized.
  EXPECT_EQ(mix_of(shows, mixes), &mixes[0]);
  shows.mix = "gone";
  EXPECT_EQ(mix_of(shows, mixes), nullptr);
}

TEST(StatusChecks, ChainTimeAndLooksSkippedByTheirOwnAmount) {
  ShaderStatus a{.ran = true, .time = PassTime{1.5f, true}};
  ShaderStatus b{.ran = true, .time = PassTime{2.0f, false}};
  // This look didn't run but still carries a time, 9 ms, to show that such a time isn't added.
  ShaderStatus idle{.ran = false, .time = PassTime{9.0f, true}};
  EXPECT_EQ(chain_time({idle}), std::nullopt);
  // 1.5 and 2.0 make 3.5 ms, without the idle look. The total is marked as GPU time only if every
  // look that ran was timed there, so one false makes the sum false. With no look that ran there
  // is no total at all, rather than 0.
  EXPECT_EQ(chain_time({a, idle, b}), (PassTime{3.5f, false}));
  EXPECT_EQ(chain_time({a}), (PassTime{1.5f, true}));

  // A controller's amount: what it sent last.
  auto look = [](float now, std::string name = "amount") {
    ShaderStatus s{.running = true};
    s.params = {ShaderParamStatus{
        .name = std::move(name), .min = 0, .max = 1, .source = param_source::Controller{}, .now = now}};
    return s;
  };
  // Off means too small to see, not exactly 0: 0.002 is skipped and 0.004 is not, so the limit
  // lies between them. A negative amount and NaN are skipped too.
  EXPECT_TRUE(look(0.002f).skipped_by_own_amount());
  EXPECT_TRUE(look(-0.001f).skipped_by_own_amount());
  EXPECT_TRUE(look(std::nanf("")).skipped_by_own_amount());
  EXPECT_FALSE(look(0.004f).skipped_by_own_amount());
  // Only a setting called exactly "amount" can hold a look off.
  EXPECT_FALSE(look(0.0f, "Amount").skipped_by_own_amount());
  // A fixed amount: its setting, else its default, though no frame has
  // rendered yet (`now` still 0).
  auto fixed = [](std::optional<float> value, float default_) {
    ShaderStatus s{.running = true};
    s.params = {ShaderParamStatus{.name = "amount", .min = 0, .max = 1, .default_ = default_, .value = value}};
    return s;
  };
  // `now` is 0 in all four cases, so judging by it would skip every one. The value decides first
  // (0.38 runs, and 0 is skipped despite a default of 1), and the default only when no value is
  // set.
  EXPECT_FALSE(fixed(0.38f, 0).skipped_by_own_amount());
  EXPECT_FALSE(fixed(std::nullopt, 1).skipped_by_own_amount());
  EXPECT_TRUE(fixed(0.0f, 1).skipped_by_own_amount());
  EXPECT_TRUE(fixed(std::nullopt, 0).skipped_by_own_amount());
  // The clock's drive never holds it off.
  ShaderStatus beat = look(0.0f);
  // Same zero amount as before, but driven by the beat, so it will move again by itself.
  beat.params[0].source = param_source::Beat{};
  EXPECT_FALSE(beat.skipped_by_own_amount());
  // A look that ran wasn't skipped, whatever its amount says now.
  ShaderStatus ran = look(0.0f);
  ran.ran = true;
  EXPECT_FALSE(ran.skipped_by_own_amount());
  // A look with an error isn't running for that reason, so the amount mustn't be given as the
  // cause.
  ShaderStatus broken = look(0.0f);
  broken.error = ShaderErrorInfo{std::nullopt, "x"};
  EXPECT_FALSE(broken.skipped_by_own_amount());
}

}  // namespace
}  // namespace zelmor_api::shaders
