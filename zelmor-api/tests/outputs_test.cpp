// Output mix lists and devices, seen addresses, screenshots, Discord shares
// and privacy permissions.
#include <gtest/gtest.h>

#include <cmath>

#include "ovanti-base/json.hpp"

#include "ovanti-serial/define.hpp"
#include "ovanti-serial/toml.hpp"
#include "zelmor-api/discord/discord.hpp"
#include "zelmor-api-rings/channel_key.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/monitor/devices.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/screenshot/screenshot.hpp"
#include "zelmor-api/setup/permissions.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api::monitor {

// A `[[dest]]` table's mix list, as the routing file holds it.
struct DestMixes {
  // In TOML an entry may be a table or an array, with the gain left out if it is 0; the reads
  // further down try each form.
  std::vector<OutputMix> mixes;
  bool operator==(const DestMixes&) const = default;
};
OVANTI_DESCRIBED(DestMixes)
using namespace ovanti_serial::declare;
// The key given here has to match the one in the TOML and JSON texts of the tests below.
constexpr auto describe(type<DestMixes>) {
  return record<DestMixes>("DestMixes", "", field("mixes", &DestMixes::mixes, ""));
}
OVANTI_DEFINE(DestMixes)

namespace {

using testing::Case;
using testing::round_trip;

// `problem` gives one message, the first it meets, or nothing for a good list.
TEST(OutputMixList, ProblemsInOrder) {
  const float nan = std::nanf("");
  struct Row {
    std::vector<OutputMix> list;
    std::optional<std::string> problem;
  };
  // Names are compared without their outer spaces but quoted as written, hence the two spaces in "
  // main  is". Both ends of the range are allowed: 12 and -60 pass, 12.5 and -61 don't. Where a
  // list has two faults, the first entry's level is named before the second entry's repeated name.
  // NaN compares false with either bound, so it needs a check that doesn't let it through.
  const Row rows[] = {
      {{}, "an output plays at least one mix"},
      {{{"main", 0}, {"replays", -3}}, std::nullopt},
      {{{"main", 0}, {" main ", 0}}, " main  is listed twice"},
      {{{"main", 12}, {"replays", 12.5f}}, "replays's level 12.5 dB is outside -60..=12 dB"},
      {{{"main", -61}, {"main", 0}}, "main's level -61 dB is outside -60..=12 dB"},
      {{{"main", nan}}, "main's level NaN dB is outside -60..=12 dB"},
      {{{"main", -60}, {"x", 12}}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(OutputMix::problem(r.list), r.problem);
}

// Taking a mix out of an output's list, by the same reading of names as the checks above.
TEST(OutputMixList, WithoutComparesNamesTrimmed) {
  using L = std::vector<OutputMix>;
  EXPECT_EQ(OutputMix::without(L{{"main", 0}, {"replays", -3}}, "main"), (L{{"replays", -3}}));
  // Removing the last mix leaves one entry with an empty name and not an empty list, which
  // `problem` would refuse.
  EXPECT_EQ(OutputMix::without(L{{"main", 0}}, "main"), (L{{"", 0}}));
  // An entry written with spaces names the same mix, as the checks read it.
  EXPECT_EQ(OutputMix::without(L{{" main ", -6}, {"drums", 0}}, "main"), (L{{"drums", 0}}));
  // The name asked for is trimmed too, not just those in the list.
  EXPECT_EQ(OutputMix::without(L{{"main", 0}}, " main"), (L{{"", 0}}));
  // Case counts, so nothing matches and the list comes back unchanged.
  EXPECT_EQ(OutputMix::without(L{{"Main", 0}}, "main"), (L{{"Main", 0}}));
}

TEST(OutputMixList, JsonTomlAndDebugForms) {
  // A gain of -0.0 equals zero and is left out like it. A key given twice is refused instead of
  // the last one winning. A timing may also be an object with its word as the key and null inside.
  // A monitor's `mix` is trimmed as it is read, so "  replays\n" comes back as "replays".
  const Case cases[] = {
      {round_trip<OutputMix>, R"({"mix":"main","gain_db":-0.0})", R"({"mix":"main"})"},
      {round_trip<OutputMix>, R"({"mix":"main","gain_db":-6})", R"({"gain_db":-6.0,"mix":"main"})"},
      {round_trip<OutputMix>, R"({"gain_db":1})", "error: missing field `mix`"},
      {round_trip<OutputMix>, R"({"mix":"a","mix":"b"})", "error: duplicate field `mix`"},
      {round_trip<MixTiming>, R"("Room")", "error: unknown variant `Room`, expected `room` or `live`"},
      {round_trip<MixTiming>, R"({"live":null})", R"("live")"},
      {round_trip<MonitorOutput>, R"({"device":"d","status":"playing","mix":"  replays\n"})",
       R"({"device":"d","error":null,"mix":"replays","name":null,"rate":null,"status":"playing"})"},
      {round_trip<MonitorOutput>, R"({"device":"d","status":"playing","mix":1})",
       "error: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
  // Reads TOML and writes the result as JSON, so one string shows either the record or the
  // refusal.
  auto read = [](std::string_view text) -> std::string {
    auto r = ovanti_serial::from_toml<DestMixes>(text);
    return r ? testing::written(r->value) : "error: " + r.error().to_string();
  };
  // The three forms of an entry: a name alone, a name with its gain, and a table. The first has
  // gain 0, which the JSON leaves out.
  EXPECT_EQ(read("mixes = [[\"replays\"], [\"replays\", 3.5], { mix = \"main\", gain_db = -6 }]\n"),
            R"({"mixes":[{"mix":"replays"},{"gain_db":3.5,"mix":"replays"},{"gain_db":-6.0,"mix":"main"}]})");
  // Column 10, counted from 1, is the inner bracket: the error points at the entry and not at the
  // list.
  EXPECT_EQ(read("mixes = [[]]\n"),
            "error: line 1, column 10: invalid length 0, expected struct OutputMix with 2 elements");
  // A bare name isn't an entry. The first 42 characters are compared, which covers the position
  // and the kind of error but not the rest of the wording.
  EXPECT_EQ(read("mixes = [\"main\"]\n").substr(0, 42), "error: line 1, column 10: invalid type: st");
  // Unlike the JSON, the debug form keeps a gain of 0.
  EXPECT_EQ(debug(OutputMix{"main", 0}), R"(OutputMix { mix: "main", gain_db: 0.0 })");
  // The outer spaces are gone before printing, and the quote inside is escaped.
  EXPECT_EQ(debug(MonitorMix::make(" a\"b ")), R"("a\"b")");
  // The debug form has a capital where JSON has `room`, which is why the table above refuses
  // "Room".
  EXPECT_EQ(debug(MixTiming::room), "Room");
  EXPECT_EQ(debug(MixTiming::live), "Live");
  // A mix name's schema is a plain string, in place.
  const auto schema = ovanti_serial::schema_of<MonitorOutput>();
  // The name may be absent, so null stands beside string in its type.
  EXPECT_EQ(schema.at("properties").at("mix").at("type").dump(), R"(["string","null"])");
  EXPECT_FALSE(schema.at("$defs").contains("string"));
}

// What a device or ping may leave out, and what is then written in its place.
TEST(OutputDeviceJson, DevicesAndLatencyPings) {
  // An unknown channel count is written as 0, but an absent round trip stays out, so it can't be
  // taken for a measured 0. `heard_ms` must be given even if no click was heard. A monitor output
  // without a `mix` omits that key, while its `error`, `name` and `rate` are written as null.
  const Case cases[] = {
      {round_trip<OutputDevice>, R"({"name":"Speakers","default":true,"inputs":false,"monitored":true})",
       R"({"channels":0,"default":true,"inputs":false,"monitored":true,"name":"Speakers"})"},
      {round_trip<OutputDevice>, R"({"name":"x","default":true,"inputs":false})",
       "error: missing field `monitored`"},
      {round_trip<OutputDevices>, R"({"devices":[]})", R"({"devices":[]})"},
      {round_trip<LatencyPing>, R"({"output":"o","input":"i","clicks":3,"heard_ms":[]})",
       R"({"clicks":3,"heard_ms":[],"input":"i","output":"o"})"},
      {round_trip<LatencyPing>,
       R"({"output":"o","input":"i","clicks":3,"heard_ms":[10.5,11],"round_trip_ms":10.5,"reported_ms":8})",
       R"({"clicks":3,"heard_ms":[10.5,11.0],"input":"i","output":"o","reported_ms":8.0,"round_trip_ms":10.5})"},
      {round_trip<LatencyPing>, R"({"output":"o","input":"i","clicks":3})",
       "error: missing field `heard_ms`"},
      {round_trip<MonitorOutput>, R"({"device":"","status":"off"})",
       R"({"device":"","error":null,"name":null,"rate":null,"status":"off"})"},
      {round_trip<MonitorOutput>, R"({"device":""})", "error: missing field `status`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zelmor_api::monitor

namespace zelmor_api {
namespace {

using testing::Case;
using testing::round_trip;

TEST(SeenAddrJson, EveryKeyAndTheWayItWasSeen) {
  using frames::Direction;
  // The first flag stands for in and the second for out; both set gives `both`.
  EXPECT_EQ(frames::direction(false, true), Direction::out);
  EXPECT_EQ(frames::direction(true, true), Direction::both);
  EXPECT_EQ(frames::direction(true, false), Direction::in);
  EXPECT_EQ(testing::written(frames::SeenAddr{"/a", 7, 1.5f, 1, 1, 1, 3, Direction::out}),
            R"({"addr":"/a","count":3,"dir":"out","last_ts":7,"max":1.0,"min":1.0,"rate":1.5,"v":1.0})");
  // A channel key is written as a bare number, without an object around it.
  EXPECT_EQ(testing::written(frames::ChannelKey{7}), "7");
}

// The record as JSON, then the same record turned into a text block and an image block.
TEST(ScreenshotJson, RecordAndAgentContent) {
  // The path is needed even when the image data is empty.
  const Case cases[] = {
      {round_trip<screenshot::Screenshot>,
       R"({"width":1600,"height":1000,"pixels_per_point":2,"window_open":true,"png_path":"/tmp/s.png","png_base64":"iVBO","x":1})",
       R"({"height":1000,"pixels_per_point":2.0,"png_base64":"iVBO","png_path":"/tmp/s.png","width":1600,"window_open":true})"},
      {round_trip<screenshot::Screenshot>,
       R"({"width":1,"height":1,"pixels_per_point":1,"window_open":true,"png_base64":""})",
       "error: missing field `png_path`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
  using Block = screenshot::ContentBlock;
  // The text comes first and the image second, its data passed on as the base64 text it already
  // was. A scale of 2 prints as "2x", with no decimal.
  const auto open = screenshot::into_content_blocks({1600, 1000, 2, true, "/tmp/s.png", "iVBO"});
  EXPECT_EQ(
      open,
      (std::vector<Block>{
          {Block::Kind::text,
           "screenshot: 1600x1000 px of the zelmor window (open, 2x scale); also saved to /tmp/s.png", ""},
          {Block::Kind::image, "iVBO", "image/png"}}));
  // A hidden window changes the words in the brackets, and a scale of 1.5 keeps its fraction.
  const auto hidden = screenshot::into_content_blocks({800, 600, 1.5f, false, "/p", ""});
  EXPECT_EQ(
      hidden[0].data,
      "screenshot: 800x600 px of the zelmor window (hidden: lanes empty until it opens, 1.5x scale); also "
      "saved to /p");
}

TEST(DiscordRecords, LinksSharesAndTitles) {
  using namespace discord;
  // An empty `shared` list is left out, so an unlinked state is written as its one key.
  const Case cases[] = {
      {round_trip<DiscordLink>, R"({"state":"unlinked","shared":[]})", R"({"state":"unlinked"})"},
      {round_trip<DiscordLink>, R"({"shared":[]})", "error: missing field `state`"},
      {round_trip<DiscordLink>,
       R"({"state":"linked","member":"ana","shared":[{"session":"s","title":"t","delivery":"retrying","why":"busy"}]})",
       R"({"member":"ana","shared":[{"delivery":"retrying","session":"s","title":"t","why":"busy"}],"state":"linked"})"},
      {round_trip<DiscordShare>, R"({"session":"s","title":"t"})", "error: missing field `delivery`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
  DiscordLink link;
  link.shared = {DiscordShare{"Jam", "t", "sent", {}}};
  // A share is looked up by its session, with case counting; no match gives an empty optional.
  EXPECT_EQ(link.share("jam"), std::nullopt);
  EXPECT_EQ(link.share("Jam")->title, "t");
  // The arguments run product, version, link, title, session, all of them strings, so a swapped
  // pair would compile; the different letters catch it.
  EXPECT_EQ(shared_data("zelmor", "1.0", "l", "t", "s").dump(),
            R"({"link":"l","product":"zelmor","session":"s","title":"t","version":"1.0"})");
  EXPECT_EQ(ended_data("zelmor", "s").dump(), R"({"product":"zelmor","session":"s"})");

  // Outer blanks go, and a run of blanks inside becomes one space.
  EXPECT_EQ(title_of("  Friday\n\tjam  "), "Friday jam");
  // The wide space U+3000 counts as blank too, so nothing is left.
  EXPECT_EQ(title_of(" \t\n \u3000"), "");
  // The length is given because the string would otherwise end at its zero byte. Control
  // characters turn into spaces, as does 0x7f below.
  EXPECT_EQ(title_of(std::string("a\0b", 3)), "a b");
  // The literal is split because `b` is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(title_of("a\x7f"
                     "b"),
            "a b");
  // Titles are cut at 60 characters, not bytes: each é takes 2 bytes in UTF-8, so 61 of them are
  // 122 bytes and the cut leaves 120, never half a character.
  std::string e61;
  for (int i = 0; i < 61; ++i) e61 += "é";
  EXPECT_EQ(title_of(e61), e61.substr(0, 120));
  // With no name, or one made of blanks, the title falls back to a fixed phrase.
  EXPECT_EQ(default_title(""), "A zelmor jam");
  EXPECT_EQ(default_title(" \t "), "A zelmor jam");
  EXPECT_EQ(default_title(" Ana "), "Ana’s jam");
  // The 60-character limit holds here as well: 58 letters, the apostrophe and the s fill it, so "
  // jam" is cut off.
  const std::string name58(58, 'n');
  EXPECT_EQ(default_title(name58), name58 + "’s");
  // One letter fewer leaves room for the space, which stays at the end: the title isn't trimmed
  // again after the cut.
  const std::string name57(57, 'n');
  EXPECT_EQ(default_title(name57), name57 + "’s ");
}

TEST(PermissionRecords, KindsRowsAndAnswers) {
  using namespace setup;
  // One complete row, shared by the input of the first case and spelled out again with sorted keys
  // in what it expects.
  const std::string row =
      R"({"permission":"camera","name":"Camera","state":"not_yet","used_for":"u","line":"l","prompts":true,"restart":false,"pane":"p","url":"x"})";
  // A kind must be one of the listed words, but `state` is plain text: the second row gives it "s"
  // and is refused only for the missing `restart`.
  const Case cases[] = {
      {round_trip<PermissionStatus>, row,
       R"({"line":"l","name":"Camera","pane":"p","permission":"camera","prompts":true,"restart":false,"state":"not_yet","url":"x","used_for":"u"})"},
      {round_trip<PermissionStatus>,
       R"({"permission":"camera","name":"Camera","state":"s","used_for":"u","line":"l","prompts":true,"pane":"p","url":"x"})",
       "error: missing field `restart`"},
      {round_trip<PermissionKind>, R"("Camera")",
       "error: unknown variant `Camera`, expected one of `screen_recording`, `system_audio_recording`, "
       "`microphone`, `camera`"},
      {round_trip<Permissions>, R"({"permissions":[]})", R"({"permissions":[]})"},
      {round_trip<PermissionAsked>, R"({"asked":"settings"})", "error: missing field `status`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
  // A kind has three spellings: snake case in JSON, joined capitals in the debug form, and spaced
  // words from `name`.
  EXPECT_EQ(debug(PermissionKind::system_audio_recording), "SystemAudioRecording");
  EXPECT_EQ(name(PermissionKind::screen_recording), "Screen Recording");
}

}  // namespace
}  // namespace zelmor_api
