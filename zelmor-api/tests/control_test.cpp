// Mapping rows in JSON and TOML, controllers and the action catalogue, and
// the arithmetic a row's enumerations stand for.
#include <gtest/gtest.h>

#include "ovanti-serial/toml.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::control {
namespace {

using testing::Case;
using testing::round_trip;

// The two required keys without braces. Adjacent string literals join, so a case can add more keys
// before closing the object, or repeat `action` to get the duplicate error.
#define MAPPING_ROW R"("control":"fader/1","action":"mix/main/channel/#1/gain")"

TEST(MappingJson, RowsAndTheirEnumerations) {
  // Each case holds a function, its input and the expected text, which is the value written back
  // as JSON or "error: " and the reason. Written keys come out sorted, so `action` precedes
  // `control`. A null `response` counts as absent, the unknown `mode` is dropped, and the whole
  // numbers in `[1,0]` return as `[1.0,0.0]`. A range must have exactly two elements, and variant
  // names must match in case and spelling.
  const Case cases[] = {
      {round_trip<MappingRow>, "{" MAPPING_ROW "}",
       R"({"action":"mix/main/channel/#1/gain","control":"fader/1"})"},
      {round_trip<MappingRow>, "{" MAPPING_ROW R"(,"response":null,"mode":"x"})",
       R"({"action":"mix/main/channel/#1/gain","control":"fader/1"})"},
      {round_trip<MappingRow>,
       "{" MAPPING_ROW R"(,"range":[1,0],"curve":"log","relative":"offset","response":"scale"})",
       R"({"action":"mix/main/channel/#1/gain","control":"fader/1","curve":"log","range":[1.0,0.0],"relative":"offset","response":"scale"})"},
      {round_trip<MappingRow>, "{" MAPPING_ROW R"(,"range":[0.5]})",
       "error: invalid length 1, expected an array of length 2"},
      {round_trip<MappingRow>, "{" MAPPING_ROW R"(,"range":[0,0.5,1]})",
       "error: invalid length 3, expected fewer elements in array"},
      {round_trip<MappingRow>, "{" MAPPING_ROW R"(,"response":"Pickup"})",
       "error: unknown variant `Pickup`, expected one of `jump`, `pickup`, `scale`, `toggle`, `momentary`, "
       "`trigger`, `reset`"},
      {round_trip<MappingRow>, "{" MAPPING_ROW R"(,"response":"pick-up"})",
       "error: unknown variant `pick-up`, expected one of `jump`, `pickup`, `scale`, `toggle`, `momentary`, "
       "`trigger`, `reset`"},
      {round_trip<MappingRow>, "{" MAPPING_ROW R"(,"curve":"exponential"})",
       "error: unknown variant `exponential`, expected one of `linear`, `exp`, `log`"},
      {round_trip<MappingRow>, R"({"control":"fader/1"})", "error: missing field `action`"},
      {round_trip<MappingRow>, "{" MAPPING_ROW R"(,"action":"x"})", "error: duplicate field `action`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(MappingToml, RowsReadFromMapTables) {
  // TOML keeps integers and floats apart, so `[0, 0.75]` also checks that an integer is accepted
  // where a float is wanted.
  auto row = ovanti_serial::from_toml<MappingRow>(
      "control = \"knob/3/2\"\naction = \"osc/td/x\"\nrange = [0, 0.75]\nrelative = \"twos_complement\"\n"
      "controller = \"lcxl\"\n");
  ASSERT_TRUE(row);
  // The two empty braces are the keys this table leaves out, `response` and `curve`, which stay
  // absent instead of taking a default.
  EXPECT_EQ(row->value,
            (MappingRow{
                "knob/3/2", "osc/td/x", {}, std::array<float, 2>{0, 0.75f}, Relative::twos_complement, {}}));
  // An unknown key does not fail the read, but unlike in the JSON cases it is reported back by
  // name.
  EXPECT_EQ(row->unread, std::vector<std::string>{"controller"});
  // Variant names are case-sensitive in TOML as well: `Log` is refused where `log` would be read.
  auto refused = ovanti_serial::from_toml<MappingRow>("control = \"a\"\naction = \"b\"\ncurve = \"Log\"\n");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("unknown variant `Log`"), std::string::npos);
  auto setting = ovanti_serial::from_toml<ControllerSetting>("name = \"twister\"\nencoders = \"absolute\"\n");
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->value, (ControllerSetting{"twister", Encoders::absolute}));
  // `encoders` may be left out of a setting, `name` may not.
  auto nameless = ovanti_serial::from_toml<ControllerSetting>("encoders = \"relative\"\n");
  ASSERT_FALSE(nameless);
  EXPECT_NE(nameless.error().to_string().find("missing field `name`"), std::string::npos);
}

TEST(MappingArithmetic, RelativeStepsCurvesAndWords) {
  // Offset encoding counts from the middle of the 7-bit range, value minus 64: 64 gives 0, 0 gives
  // -64 and 65 gives 1.
  EXPECT_EQ(steps(Relative::offset, 64), 0);
  EXPECT_EQ(steps(Relative::offset, 0), -64);
  EXPECT_EQ(steps(Relative::offset, 65), 1);
  // In 7-bit two's complement, values from 64 up stand for value minus 128: 127 gives -1 and 64
  // gives -64, the lowest step.
  EXPECT_EQ(steps(Relative::twos_complement, 1), 1);
  EXPECT_EQ(steps(Relative::twos_complement, 127), -1);
  EXPECT_EQ(steps(Relative::twos_complement, 64), -64);
  // Here 64 is the sign bit and the lower six bits are the size. 65 is the sign plus 1, so -1; 63
  // has no sign bit, so 63; and 64 is a sign with size 0, so 0.
  EXPECT_EQ(steps(Relative::sign_magnitude, 65), -1);
  EXPECT_EQ(steps(Relative::sign_magnitude, 63), 63);
  EXPECT_EQ(steps(Relative::sign_magnitude, 64), 0);
  // 0.25 becomes 0.5 under `log`, its square root, and 0.0625 under `exp`, its square.
  EXPECT_FLOAT_EQ(bend(Curve::log, 0.25f), 0.5f);
  EXPECT_FLOAT_EQ(bend(Curve::exp, 0.25f), 0.0625f);
  // The plain square root of a negative number is NaN, which would fail this comparison. Input
  // below zero has to come out as 0.
  EXPECT_FLOAT_EQ(bend(Curve::log, -0.5f), 0.0f);
  EXPECT_FLOAT_EQ(bend(Curve::linear, 0.3f), 0.3f);
  // `display` gives the name in capitalized form, while `text` gives the lowercase word that JSON
  // and TOML use.
  EXPECT_EQ(display(Response::momentary), "Momentary");
  EXPECT_EQ(display(Relative::sign_magnitude), "SignMagnitude");
  EXPECT_EQ(text(Encoders::absolute), "absolute");
  EXPECT_EQ(text(Encoders::relative), "relative");
}

TEST(ControllerJson, ListsMappingsAndSettings) {
  // Empty lists are not all treated alike: `ports`, `controls` and `actions` are written as `[]`,
  // but an empty `deaf` is left out. A control without a `value` is written with null. `default`
  // has to be present even when false. A setting may also come as an array, filled by position:
  // `["twister","absolute"]` sets `name`, then `encoders`.
  const Case cases[] = {
      {round_trip<ControllerList>,
       R"({"controllers":[{"name":"lcxl","model":"launch-control-xl","ports":[],"connected":false,"default":false,"controls":[]}]})",
       R"({"controllers":[{"connected":false,"controls":[],"default":false,"model":"launch-control-xl","name":"lcxl","ports":[]}]})"},
      {round_trip<ControllerInfo>,
       R"({"name":"t","model":"twister","ports":["p"],"connected":true,"controls":[]})",
       "error: missing field `default`"},
      {round_trip<ControlLive>,
       R"({"control":"fader/1","kind":"fader","actions":["a"],"moving":false,"waiting":true,"deaf":[]})",
       R"({"actions":["a"],"control":"fader/1","kind":"fader","moving":false,"value":null,"waiting":true})"},
      {round_trip<ControlLive>,
       R"({"control":"k","kind":"knob","value":0.5,"actions":[],"moving":true,"waiting":false,"deaf":["vibe/x"]})",
       R"({"actions":[],"control":"k","deaf":["vibe/x"],"kind":"knob","moving":true,"value":0.5,"waiting":false})"},
      {round_trip<ControllerMapping>,
       R"({"controller":"lcxl","model":"m","default":true,"rows":[{)" MAPPING_ROW R"(}]})",
       R"({"controller":"lcxl","default":true,"model":"m","rows":[{"action":"mix/main/channel/#1/gain","control":"fader/1"}]})"},
      {round_trip<ControllerSetting>, R"({"name":"twister"})", R"({"name":"twister"})"},
      {round_trip<ControllerSetting>, R"({"name":"twister","encoders":"steps"})",
       "error: unknown variant `steps`, expected `relative` or `absolute`"},
      {round_trip<ControllerSetting>, R"(["twister","absolute"])",
       R"({"encoders":"absolute","name":"twister"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(ActionJson, CatalogueAndLocalAddresses) {
  // `deaf` may be missing and is left out again when empty, but `actions` is required. The array
  // form of `ActionInfo` takes `action`, `kind`, `what` in that order and has no defaults, so two
  // elements fail with the count that was found.
  const Case cases[] = {
      {round_trip<ActionList>,
       R"({"actions":[{"action":"osc/td","kind":"send","what":"Send to td"}],"deaf":[]})",
       R"({"actions":[{"action":"osc/td","kind":"send","what":"Send to td"}]})"},
      {round_trip<ActionList>, R"({"deaf":["knob/x"]})", "error: missing field `actions`"},
      {round_trip<ActionInfo>, R"(["mix/main/channel/#1/mute","switch","Mute of audio in main"])",
       R"({"action":"mix/main/channel/#1/mute","kind":"switch","what":"Mute of audio in main"})"},
      {round_trip<ActionInfo>, R"(["a","switch"])",
       "error: invalid length 2, expected struct ActionInfo with 3 elements"},
      {round_trip<ActionInfo>, R"({"action":"a","kind":"Switch","what":"w"})",
       "error: unknown variant `Switch`, expected one of `continuous`, `switch`, `send`, `layer`, `swap`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
  // An empty name leaves the bare prefix with its closing slash.
  EXPECT_EQ(knob_address(""), "/zelmor/local/knob/");
  // A slash inside the name is kept as it is, so one name can span several address segments.
  EXPECT_EQ(knob_address("a/b"), "/zelmor/local/knob/a/b");
  // Model and control are joined with a slash, and the control's own slash stays, giving two
  // segments for `fader/1`.
  EXPECT_EQ(surface_address("launch-control-xl", "fader/1"),
            "/zelmor/local/surface/launch-control-xl/fader/1");
}

}  // namespace
}  // namespace zelmor_api::control
