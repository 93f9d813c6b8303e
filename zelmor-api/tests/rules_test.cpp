// Folders, rates, replay hub names and list placement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zelmor-api/folders/folders.hpp"
#include "zelmor-api/rates/rates.hpp"
#include "zelmor-api/state/names.hpp"
#include "zelmor-api/state/placement.hpp"
#include "zelmor-api/tests/json_cases.hpp"

namespace zelmor_api {
namespace {

using testing::round_trip;

// Each row pairs a reader with input JSON and the text expected back, so refusals sit in the same
// column as successes, as text starting with "error: ". A null `set` counts as unset and
// disappears, while a null `path` is refused. Unknown keys such as `comment` are dropped, `path`
// and `default` are written even when empty, and a repeated key is an error rather than last one
// wins.
TEST(Folders, WrittenAndReadTable) {
  const testing::Case cases[] = {
      {round_trip<folders::Folder>, "{}", R"({"default":"","path":""})"},
      {round_trip<folders::Folder>, R"({"set":null,"comment":"x"})", R"({"default":"","path":""})"},
      {round_trip<folders::Folder>,
       R"({"path":"/p","set":"/s","default":"/d","next":"/n","overridden":"o","problem":"q"})",
       R"({"default":"/d","next":"/n","overridden":"o","path":"/p","problem":"q","set":"/s"})"},
      {round_trip<folders::Folder>, R"({"path":3})", "error: invalid type: integer `3`, expected a string"},
      {round_trip<folders::Folder>, R"({"path":null})", "error: invalid type: unit value, expected a string"},
      {round_trip<folders::Folders>, "{}",
       R"({"mappings":{"default":"","path":""},"routing":{"default":"","path":""},"shaders":{"default":"","path":""},"vibes":{"default":"","path":""}})"},
      {round_trip<folders::Folders>, R"({"vibes":{},"vibes":{}})", "error: duplicate field `vibes`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;

  // Nothing is required because every folder falls back to its own empty form, which the schema
  // gives as the default. A field added without a fallback would break both this and the "{}" rows
  // above.
  auto schema = ovanti_serial::schema_of<folders::Folders>();
  EXPECT_FALSE(schema.contains("required"));
  EXPECT_EQ(schema["properties"]["vibes"]["default"],
            ovanti_serial::json::parse(R"({"default":"","path":""})"));
}

TEST(Folders, CheckFolderAndPendingWords) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folders.
  const fs::path dir = fs::temp_directory_path() / ("zelmor-folders-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  fs::create_directory_symlink(dir, dir.string() + "-link");

  // No folder at all is accepted, and so is a link that leads to a folder.
  EXPECT_EQ(folders::check_folder(std::nullopt), std::nullopt);
  EXPECT_EQ(folders::check_folder(dir.string()), std::nullopt);
  EXPECT_EQ(folders::check_folder(dir.string() + "-link"), std::nullopt);
  // A relative path is refused for its form, with an example of a full path. The second case shows
  // the quoted text escaped, so a quote or line break in the input can't garble the message.
  EXPECT_EQ(folders::check_folder("Shows/vibes"),
            "\"Shows/vibes\" is not an absolute path (a folder: /home/me/Shows/vibes)");
  EXPECT_EQ(folders::check_folder("a\"b\n"),
            "\"a\\\"b\\n\" is not an absolute path (a folder: /home/me/Shows/vibes)");
  // A plain file and a path that doesn't exist get the same words.
  EXPECT_EQ(folders::check_folder((dir / "file").string()),
            "\"" + (dir / "file").string() + "\" is not a folder on this machine");
  EXPECT_EQ(folders::check_folder((dir / "nothing").string()),
            "\"" + (dir / "nothing").string() + "\" is not a folder on this machine");
  // The link lies beside the folder, not inside it, so `remove_all` on the folder would leave it
  // behind.
  fs::remove(dir.string() + "-link");
  fs::remove_all(dir);

  folders::Folder f;
  EXPECT_EQ(f.pending_words(), std::nullopt);
  // Only `next` is set here: a waiting folder alone is enough to produce the words.
  f.next = "/Volumes/Show/vibes";
  EXPECT_EQ(f.pending_words(), "/Volumes/Show/vibes when zelmor restarts");
}

TEST(Rates, CheckRateAndKhz) {
  for (std::uint32_t ok : {44100u, 48000u, 88200u, 96000u}) EXPECT_EQ(rates::check_rate(ok), std::nullopt);
  // The match is exact: 44101 is refused though it is one off a good rate, and so are common rates
  // outside the list, such as 32000 and 192000.
  for (std::uint32_t bad : {0u, 32000u, 44101u, 192000u}) EXPECT_TRUE(rates::check_rate(bad)) << bad;
  EXPECT_EQ(rates::check_rate(22050), "sample rate 22050 Hz: the hub runs at 44100, 48000, 88200, 96000 Hz");

  // At most two decimals, rounded, with trailing zeros and a bare point dropped: 44999 is 44.999
  // and becomes "45", 11025 is 11.025 and becomes "11.03", 10 becomes "0.01".
  const std::pair<std::uint32_t, const char*> khz[] = {
      {96000, "96"},   {48000, "48"},    {8000, "8"},   {0, "0"},         {44100, "44.1"},
      {88200, "88.2"}, {22050, "22.05"}, {44999, "45"}, {11025, "11.03"}, {10, "0.01"}};
  for (auto [rate, text] : khz) EXPECT_EQ(rates::khz_number(rate), text) << rate;
  EXPECT_EQ(rates::khz(44100), "44.1 kHz");

  // The first number is the rate running now and the second the saved one. Equal rates leave
  // nothing pending.
  EXPECT_EQ((rates::AudioRate{48000, 48000}.pending_words()), std::nullopt);
  EXPECT_EQ((rates::AudioRate{48000, 44100}.pending_words()), "44.1 kHz when zelmor restarts (now 48 kHz)");
}

// One device is changed step by step, so the order of the lines matters. With no rate known, or
// one equal to the hub's, there is nothing to say. A device that is read puts its own rate first
// (44.1 → 48), one that only plays puts the hub's first (48 → 96), and one doing both gets the
// two-way arrow.
TEST(Rates, ResampledWordsFollowTheWayAudioGoes) {
  rates::DeviceRate d;
  EXPECT_EQ(d.resampled(48000), std::nullopt);
  d.rate = 48000;
  EXPECT_EQ(d.resampled(48000), std::nullopt);
  d.rate = 44100;
  d.reads = true;
  EXPECT_EQ(d.resampled(48000), "resampled 44.1 \u2192 48 kHz");
  d.plays = true;
  EXPECT_EQ(d.resampled(48000), "resampled 44.1 \u2194 48 kHz");
  d.reads = false;
  d.rate = 96000;
  EXPECT_EQ(d.resampled(48000), "resampled 48 \u2192 96 kHz");
}

TEST(Rates, DeviceRateReading) {
  const testing::Case cases[] = {
      {round_trip<rates::DeviceRate>, R"({"device":"d","uses":[],"reads":true})",
       "error: missing field `plays`"},
      {round_trip<rates::DeviceRate>,
       R"({"device":"d","uses":["x"],"reads":true,"plays":false,"rate":null,"more":1})",
       R"({"device":"d","plays":false,"reads":true,"uses":["x"]})"},
      {round_trip<rates::AudioRate>, R"({"running":48000})", "error: missing field `saved`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

// Numbers 0 and 1 share the bare name, so the first suffix given out is 2.
TEST(ReplayHubs, NamedAndRecognised) {
  EXPECT_EQ(state::replay_hub(0), "replay");
  EXPECT_EQ(state::replay_hub(1), "replay");
  EXPECT_EQ(state::replay_hub(2), "replay-2");
  EXPECT_EQ(state::replay_hub(4294967295u), "replay-4294967295");
  // Recognition is wider than naming: any run of digits after the dash will do, including
  // "replay-1" and "replay-007", which `replay_hub` doesn't produce.
  for (const char* yes : {"replay", "replay-2", "replay-4294967295", "replay-1", "replay-0", "replay-007"})
    EXPECT_TRUE(state::is_replay_hub(yes)) << yes;
  for (const char* no : {"replay-", "replay-x", "replay-2 ", "replay-2a", "REPLAY", "Replay", "replays", ""})
    EXPECT_FALSE(state::is_replay_hub(no)) << no;
  EXPECT_EQ(state::unplugged_words("Phones"), "Phones isn't plugged in");
}

// Equality covers `moves` as well as the name, so comparing whole lists also shows that no flag
// changed rows.
struct Row {
  std::string name;
  bool moves = true;
  bool operator==(const Row&) const = default;
};

std::string names(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += r.name;
  return out;
}

// An index counts places after the row has been taken out: "a" to 2 leaves b, c, d and goes in
// after c, giving "bcad". An index past the end means last, as does a "before" name that isn't in
// the list, and a row placed before itself stays put.
TEST(Place, MoversTable) {
  using state::PlaceAt, state::PlaceBefore, state::PlaceLast;
  struct Case {
    const char* name;
    state::Placement to;
    const char* out;
  } cases[] = {
      {"c", PlaceAt{0}, "cabd"},       {"a", PlaceAt{2}, "bcad"},       {"a", PlaceAt{99}, "bcda"},
      {"a", PlaceBefore{"d"}, "bcad"}, {"a", PlaceBefore{"a"}, "abcd"}, {"b", PlaceLast{}, "acdb"},
      {"b", PlaceBefore{"x"}, "acdb"}, {"d", PlaceBefore{"a"}, "dabc"}, {"c", PlaceBefore{"b"}, "acbd"},
  };
  for (const Case& c : cases) {
    // Fresh rows for each case, since `place` reorders the list it is given.
    std::vector<Row> rows{{"a"}, {"b"}, {"c"}, {"d"}};
    EXPECT_TRUE(state::place(rows, c.name, c.to));
    EXPECT_EQ(names(rows), c.out) << c.name;
  }
  std::vector<Row> one{{"a"}};
  EXPECT_TRUE(state::place(one, "a", PlaceAt{5}));
  EXPECT_EQ(names(one), "a");
}

TEST(Place, RowsThatStayKeepTheirPositions) {
  const auto moves = [](const Row& r) { return r.moves; };
  const std::vector<Row> start{{"mic"}, {"pad1", false}, {"osc"}, {"cam"}};
  auto rows = start;
  // Only the movers are reordered, and they then fill the places movers held. With "cam" first
  // they read cam, mic, osc and take places 0, 2 and 3, while "pad1" keeps place 1.
  EXPECT_TRUE(state::place(rows, "cam", state::PlaceAt{0}, moves));
  EXPECT_EQ(rows, (std::vector<Row>{{"cam"}, {"pad1", false}, {"mic"}, {"osc"}}));
  rows = start;
  // "pad1" isn't a mover, so it can't serve as a target. The result fits the rule for an unknown
  // name, which is last, and "cam" is last already.
  EXPECT_TRUE(state::place(rows, "cam", state::PlaceBefore{"pad1"}, moves));
  EXPECT_EQ(rows, start);
  // A row that stays, or a name not in the list, gives false and leaves the list as it was.
  EXPECT_FALSE(state::place(rows, "pad1", state::PlaceAt{0}, moves));
  EXPECT_FALSE(state::place(rows, "nobody", state::PlaceLast{}, moves));
  EXPECT_EQ(rows, start);
}

// A "before" name wins over an index given with it, an index alone is used as such, and neither
// means last.
TEST(Place, AReorderCallsPlacement) {
  EXPECT_TRUE(std::holds_alternative<state::PlaceBefore>(state::placement("x", 3)));
  EXPECT_TRUE(std::holds_alternative<state::PlaceAt>(state::placement(std::nullopt, 3)));
  EXPECT_TRUE(std::holds_alternative<state::PlaceLast>(state::placement(std::nullopt, std::nullopt)));
}

}  // namespace
}  // namespace zelmor_api
