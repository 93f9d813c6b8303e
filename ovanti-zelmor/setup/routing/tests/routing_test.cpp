/*
 * Pins what reading, listing and starting a routing give back, down to the wording of refusals and
 * warnings. The first tests parse text in memory, where the name passed beside the text becomes
 * the prefix of a refusal. The `Folder` tests put files in a temporary home and go through `read`,
 * `list` and `start`, and the last of them follows an applied routing into the destination table.
 * Three outcomes are kept apart: a text refused as a whole, a row left out while the rest reads,
 * and a key that only draws a warning.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "platform/host/host.hpp"

// Fixtures name only the keys a case sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelmor::routing {
namespace {

// Turns a successful read into the empty string, so a table row with an empty message expects its
// text to be accepted.
std::string refusal(std::string_view text) {
  auto read = Routing::read(text, "r.toml");
  return read ? "" : read.error().to_string();
}

// Accepted rows sit beside refused ones to fix where a rule ends. `mix` with a filled `mixes` is
// refused, yet `mix` with `mixes = []` reads; parameter id -1 is refused, yet 4294967295, the
// largest 32-bit unsigned number, is accepted. An audio mix is refused for `inputs` even when the
// list is empty.
TEST(RoutingRead, RefusalsNameTheSourceAndTheTable) {
  // `message` is the whole expected text, not a part of it. It is compared by content, because
  // `refusal` returns a std::string.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", ""},
      {"[[mix]]\nname = \"keys\"\ninputs = []\n",
       "r.toml: [[mix]] \"keys\": `inputs` and `audio` are a video mix's (kind = \"video\")"},
      {"[[mix]]\nname = \"c\"\nkind = \"control\"\n",
       "r.toml: [[mix]] \"c\": control mixes (kind = \"control\") are not built yet"},
      {"[[mix]]\nname = \"v\"\nkind = \"video\"\naudio = 5\n",
       "r.toml: [[mix]] \"v\": `audio` names the audio mix it goes with (`audio = \"main\"`); a video mix's "
       "audio slots "
       "are not built yet"},
      {"[[mix]]\nname = \"a/b\"\nkind = \"video\"\n",
       "r.toml: [[mix]] \"a/b\": a video mix's name is one path segment"},
      {"[[mix]]\nname = \"  \"\nkind = \"video\"\n",
       "r.toml: [[mix]] \"  \": a video mix's name is one path segment"},
      {"[[mix]]\nname = \"v\"\nkind = \"video\"\ninputs = [\"local·a\"]\n[[mix]]\nname = \"v\"\nkind = "
       "\"video\"\n",
       "r.toml: [[mix]] \"v\" (kind = \"video\") is declared twice, at line 2 and line 6; keep one row and "
       "remove the "
       "other"},
      {"[[video]]\nname = \" \"\n", "r.toml: a [[video]] row has no name"},
      {"[[dest]]\nname = \"td\"\nmix = \"main\"\nmixes = [{ mix = \"keys\" }]\n",
       "r.toml: destination \"td\": `mix` and `mixes` both say what it plays: keep one"},
      {"[[dest]]\nname = \"td\"\nmix = \"main\"\nmixes = []\n", ""},
      {"[[dest]]\nname = \"td\"\nmixes = [{ mix = \"a\" }, { mix = \"a\", gain_db = -6 }]\n",
       "r.toml: destination \"td\": mixes: a is listed twice"},
      {"[[dest]]\nname = \"td\"\nfilter = [\"x\"]\n",
       "r.toml: destination \"td\": filter rule \"x\": a rule is an address pattern starting with /"},
      {"[[dest]]\nname = \"td\"\n[[dest.rewrite]]\nfrom = \"/a/\"\nto = \"/b\"\n",
       "r.toml: destination \"td\": rewrite \"/a/\" → \"/b\": a subtree (ending in /) rewrites to a subtree, "
       "an address "
       "to an address"},
      {"[[dest]]\nname = \"td\"\nmodes = [\"live\"]\n",
       "r.toml: destination \"td\": unknown mode \"live\" in `modes` (run | replay | mesh)"},
      {"[[plugin]]\nname = \"eq\"\n", "r.toml: [[plugin]] \"eq\": give one of channel, mix or output"},
      {"[[plugin]]\nmix = \"main\"\n",
       "r.toml: [[plugin]] \"\" is not a vibe name: letters, digits, - _ . and spaces, at most 64, not "
       "starting with ."},
      {"[[plugin]]\nname = \"../eq\"\nmix = \"main\"\n",
       "r.toml: [[plugin]] \"../eq\" is not a vibe name: letters, digits, - _ . and spaces, at most 64, not "
       "starting with ."},
      {"[[plugin]]\nname = \"current\"\nmix = \"main\"\n",
       "r.toml: [[plugin]] \"current\" is reserved (vibe_new's from)"},
      {"[[plugin]]\nname = \"eq\"\nmix = \"main\"\nformat = \"au\"\n",
       "r.toml: [[plugin]] \"eq\": unknown format \"au\" (clap | vst3)"},
      {"[[plugin]]\nname = \"eq\"\nmix = \"main\"\nparams = { gain = 1.0 }\n",
       "r.toml: [[plugin]] \"eq\": params: \"gain\" is no parameter id (a whole number)"},
      {"[[plugin]]\nname = \"eq\"\nmix = \"main\"\nparams = { \"-1\" = 1.0 }\n",
       "r.toml: [[plugin]] \"eq\": params: \"-1\" is no parameter id (a whole number)"},
      {"[[plugin]]\nname = \"eq\"\nmix = \"main\"\nparams = { 10 = nan }\n",
       "r.toml: [[plugin]] \"eq\": params: \"10\" is not a number"},
      {"[[plugin]]\nname = \"eq\"\nmix = \"main\"\nparams = { 10 = -12, 4294967295 = 0.5 }\n", ""},
      {"[[mix]]\nname = \"main\"\ntiming = \"live\"\n",
       "r.toml: [[mix]] \"main\": main is the program, in time with the room; make a mix of your own to set "
       "live"},
  };
  // All rows share this one assertion, so the TOML text is streamed to show which row failed.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;

  // A wrong type on a top-level key refuses the whole text, as there is no row to leave out. Only
  // the start of the message is compared, so the column and the parser's own wording may change.
  EXPECT_TRUE(refusal("locked = 1\n").starts_with("parsing r.toml: line 1, column"));
}

// Three rows fail, at two depths. A bad channel takes only itself out: its input stays, with the
// sibling channel that reads.
TEST(RoutingRead, ARowThatDoesNotReadIsLeftOutAndTheRestReads) {
  auto read = Routing::read(
      "[[mix]]\nkind = \"sound\"\n"
      "[[mix]]\nname = \"booth\"\n"
      "[[dest]]\nname = \"td\"\nsubscribe = 5\n"
      "[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"mic\"\nmute = \"yes\"\n"
      "[[input.channel]]\nname = \"keys\"\nmute = true\n",
      "r.toml");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->left_out,
            (std::vector<LeftOut>{
                {"[[dest]] \"td\"", "line 7, column 13: invalid type: integer `5`, expected a sequence"},
                {"[[input.channel]] \"mic\"",
                 "line 12, column 8: invalid type: string \"yes\", expected a boolean"},
                {"[[mix]] at line 1",
                 "line 2, column 8: unknown variant `sound`, expected one of `audio`, "
                 "`video`, `control`"},
            }));
  // The sizes are asserted, not just expected, because the lines after them index into the
  // vectors.
  ASSERT_EQ(read->routing.mix.size(), 1u);
  EXPECT_EQ(read->routing.mix[0].name, "booth");
  EXPECT_TRUE(read->routing.dest.empty());
  ASSERT_EQ(read->routing.input.size(), 1u);
  ASSERT_EQ(read->routing.input[0].channel.size(), 1u);
  EXPECT_EQ(read->routing.input[0].channel[0].name, "keys");
}

TEST(RoutingRead, VideoMixesReadApartFromAudioMixes) {
  auto read = Routing::read(
      "[[mix]]\nname = \"keys\"\n"
      "[[mix]]\nname = \"wall\"\nkind = \"video\"\naudio = \"main\"\ninputs = [\"local·cam\", { name = "
      "\"b\", channel = "
      "\"local·x\" }]\n"
      "[[mix]]\nname = \"side\"\nkind = \"video\"\naudio = \"  \"\n",
      "r.toml");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->routing.mix.size(), 1u);
  ASSERT_EQ(read->routing.video_mixes.size(), 2u);
  // Video mixes keep their file order in a list of their own, so `wall` is first here although it
  // is the second `[[mix]]` row.
  const MixSlots& wall = read->routing.video_mixes[0];
  // `audio = "main"` reads back as unset, while a blank `audio` reads back as an empty string.
  // Code that uses the field has to tell these two apart.
  EXPECT_EQ(wall.audio, std::nullopt);
  // An input given as a bare string takes its slot name from the part after the dot: `local·cam`
  // becomes slot `cam`. The table form names the slot itself.
  EXPECT_EQ(wall.slots, (std::vector<VideoSlot>{{"cam", "local·cam"}, {"b", "local·x"}}));
  EXPECT_EQ(read->routing.video_mixes[1].audio, "");
}

TEST(RoutingRead, WarningsListANewerFormatBeforeIgnoredKeys) {
  // A text without `format` leaves the field unset rather than filling in 1, and draws no warning.
  OpenedRouting empty = *OpenedRouting::parse("x", false, "", std::nullopt);
  EXPECT_FALSE(empty.routing.format);
  EXPECT_TRUE(empty.warnings().empty());
  EXPECT_TRUE(OpenedRouting::parse("x", false, "format = 1\n", std::nullopt)->warnings().empty());
  // One text carries both causes, so the order of the two warnings is fixed too. An unknown key
  // inside a row is reported by its table path, `dest.hue`, without the row's name.
  OpenedRouting newer = *OpenedRouting::parse(
      "x", false, "format = 2\ncolour = 1\n[[dest]]\nname = \"a\"\nhue = 2\n", std::nullopt);
  EXPECT_EQ(
      newer.warnings(),
      (std::vector<std::string>{"routing format 2 is newer than this hub's 1: it plays, and is never written",
                                "ignored keys this hub doesn't read, left in the file: colour, dest.hue"}));
}

TEST(RoutingRead, KeysOfAnotherFileAreNamedWithWhereTheyLiveAndDoNotRead) {
  // An older routing still holds a destination's timing and mute, and a
  // channel's prefix: each is said with its file, and the row still reads.
  OpenedRouting opened = *OpenedRouting::parse(
      "x", false,
      "format = 1\n[[dest]]\nname = \"td\"\ntiming = { mode = \"raw\" }\nmute = true\nsubscribe = [\"/a/\"]\n"
      "hue = 2\n[[dest]]\nname = \"b\"\nhue = 3\n"
      "[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"mic\"\nprefix = \"/m\"\n",
      std::nullopt);
  // All ignored keys share one warning. Keys that live in another file come first, each with its
  // row and its new place; plain unknown keys follow, merged by path, so `hue` in two `[[dest]]`
  // rows becomes `dest.hue ×2`.
  EXPECT_EQ(
      opened.warnings(),
      (std::vector<std::string>{
          "ignored keys this hub doesn't read, left in the file: "
          "[[dest]] \"td\" timing (lives in ~/.config/zelmor/outputs/default.toml, an announced device's as "
          "[sync.device.<name>] follow = \"music\"), "
          "[[dest]] \"td\" mute (lives in ~/.config/zelmor/outputs/default.toml, an output's mute is this "
          "machine's choice of speakers), "
          "[[input.channel]] \"mic\" prefix (lives in ~/.config/zelmor/inputs/default.toml), dest.hue ×2"}));
  ASSERT_EQ(opened.routing.dest.size(), 2u);
  EXPECT_EQ(opened.routing.dest[0].subscribe, (std::vector<std::string>{"/a/"}));
  // A row left out below a moved key still names its line and column as written.
  auto read = Routing::read("[[dest]]\nname = \"td\"\nmute = true\nsubscribe = 5\n", "r.toml");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->left_out,
            (std::vector<LeftOut>{
                {"[[dest]] \"td\"", "line 4, column 13: invalid type: integer `5`, expected a sequence"}}));
}

// The two nameless destinations give one entry. `mic` is asked for twice, as a channel of `local`
// and as a bare key in `gains`, and is also reported once, as `local·mic`. The bare key `gtr` is
// looked up as `local·gtr`, which the hub has, so it is absent from the result. Channel `a/b` is
// not reported either, though the predicate would deny it.
TEST(RoutingMissing, NamesWhatTheHubLacksOnce) {
  auto read = Routing::read(
      "[[dest]]\n[[dest]]\nname = \"td\"\n"
      "[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"mic\"\n[[input.channel]]\nname = \"a/b\"\n"
      "[[mix]]\nname = \"keys\"\ngains = { mic = 1, \"peer·x\" = 1, gtr = 1 }\n"
      "[[video]]\nname = \"wall\"\n",
      "r.toml");
  ASSERT_TRUE(read) << read.error().to_string();
  // The predicates answer for destinations, channels and video outputs, in that order. Channels
  // are asked for by full id, with the input's name in front.
  Routing::Present present{[](std::string_view d) { return d == "td"; },
                           [](std::string_view id) { return id == "local·gtr"; },
                           [](std::string_view) { return false; }};
  EXPECT_EQ(read->routing.missing(present),
            (std::vector<std::pair<std::string, std::string>>{
                {"dest", ""}, {"channel", "local·mic"}, {"channel", "peer·x"}, {"video_output", "wall"}}));
}

// Gives each test its own home directory with an empty routing folder inside, and deletes both
// afterwards.
struct Folder : ::testing::Test {
  Path home;
  Path folder;

  Folder() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer of its own and not a
    // string literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "routing-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    setenv("HOME", home.c_str(), 1);
    // Set along with HOME, since a value inherited from the environment would otherwise still
    // point at the user's real configuration.
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    folder = home / "routing";
    std::filesystem::create_directories(folder);
  }
  ~Folder() override { std::filesystem::remove_all(home); }

  // Uses the layout that `read` and `list` expect, one directory per routing with a routing.toml
  // in it. The stream is a temporary, so the text is flushed and the file closed before the next
  // statement reads it.
  void write(std::string_view name, std::string_view text) {
    std::filesystem::create_directories(folder / name);
    std::ofstream(folder / name / "routing.toml") << text;
  }
};

TEST_F(Folder, ReadingByName) {
  // No file exists yet. `default` then falls back to the shipped routing, whereas `gig` in the
  // same state is an error that names the path tried.
  auto shipped = read(folder, "default");
  ASSERT_TRUE(shipped);
  EXPECT_TRUE(shipped->shipped);
  EXPECT_EQ(shipped->routing.format, 1u);
  EXPECT_EQ(read(folder, "gig").error().to_string(),
            "no routing \"gig\" (" + (folder / "gig" / "routing.toml").string() + ")");
  EXPECT_EQ(read(folder, "current").error().to_string(), "\"current\" is reserved (layer_new's from)");
  EXPECT_EQ(
      read(folder, ".x").error().to_string(),
      "\".x\" is not a routing name: letters, digits, - _ . and spaces, at most 64, not starting with .");

  // Format 3 is newer than the hub's 1, and the file still reads: a newer format is not a refusal.
  write("gig", "locked = true\nformat = 3\n");
  auto gig = read(folder, "gig");
  ASSERT_TRUE(gig);
  EXPECT_FALSE(gig->shipped);
  EXPECT_TRUE(gig->routing.locked);
  // The time is optional, and value_or(0) makes a missing one fail this check.
  EXPECT_GT(gig->modified_ms.value_or(0), 0u);
}

// Four directories are written and two are listed. A routing that can't be read keeps its entry
// and carries the reason in `error`. With no `default` directory on disk, no entry for it appears.
TEST_F(Folder, ListingSkipsReservedAndHiddenNamesAndKeepsBrokenOnes) {
  write("current", "");
  write(".hidden", "");
  write("broken", "[[mix]]\nname = \"c\"\nkind = \"control\"\n");
  write("gig", "format = 2\nlocked = true\n");
  std::vector<Listed> listed = list(folder);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "broken");
  EXPECT_EQ(listed[0].error, (folder / "broken" / "routing.toml").string() +
                                 ": [[mix]] \"c\": control mixes (kind = \"control\") are not built yet");
  // A file that was refused still reports format 1 and unlocked, so these two fields mean
  // something only when `error` is empty.
  EXPECT_EQ(listed[0].format, 1u);
  EXPECT_FALSE(listed[0].locked);
  // The modification time is taken from the result itself, so the whole struct can be compared
  // without knowing when the file was written.
  EXPECT_EQ(listed[1], (Listed{"gig", std::nullopt, listed[1].modified_ms, 2, true}));
}

// Sets only what identifies and reaches a destination; subscriptions, mix and modes stay at their
// defaults for the test to fill in.
config::DestConfig dest(std::string name, std::uint16_t port) {
  config::DestConfig d;
  d.name = std::move(name);
  d.host = "127.0.0.1";
  d.port = port;
  return d;
}

// A routing that is refused does not stop the start. The result keeps the name the config asked
// for and reports `shipped` as false, and it is locked.
TEST_F(Folder, StartRunsTheShippedRoutingLockedWhenTheNamedOneFails) {
  write("gig", "[[mix]]\nname = \"c\"\nkind = \"control\"\n");
  config::Config cfg;
  cfg.layers.routing = "gig";
  std::vector<std::string> warnings;
  OpenedRouting running = start(cfg, folder, &warnings);
  EXPECT_EQ(running.name, "gig");
  EXPECT_TRUE(running.routing.locked);
  EXPECT_FALSE(running.shipped);
  // Exactly one warning is expected. Its start and its end are checked, so the wording of the
  // refusal in between is free to change.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("routing: " + (folder / "gig" / "routing.toml").string() + ": [[mix]]"));
  EXPECT_TRUE(warnings[0].ends_with("; running the shipped routing until it is fixed"));
}

// `start` changes the config in place, so the assertions look at `cfg` and not at the returned
// routing. The file and the config overlap only in part: destination `tarnel` and channel `mic`
// are in both, `nowhere` and `gone` only in the file, `td` only in the config.
TEST_F(Folder, AppliedRoutingGivesTheDestinationTableItsSubscriptions) {
  write("default",
        "[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"mic\"\nmute = "
        "true\n[[input.channel]]\nname = "
        "\"gone\"\nmute = true\n"
        "[[mix]]\nname = \"keys\"\ntiming = \"live\"\n"
        "[[dest]]\nname = \"tarnel\"\nsubscribe = [\"/zelmor/local/\"]\nexclude = [\"/zelmor/local/pad/\"]\n"
        "[[dest.rewrite]]\nfrom = \"/zelmor/local/x\"\nto = \"/x\"\n"
        "[[dest]]\nname = \"nowhere\"\nsubscribe = [\"/\"]\n");
  config::Config cfg;
  cfg.dest = {dest("tarnel", 9001), dest("td", 7000)};
  // These values stand in the config before the routing is applied, to show which of them survive
  // on a destination that has no row in the file.
  cfg.dest[1].subscribe = {"/old/"};
  cfg.dest[1].modes = std::vector<std::string>{"run"};
  cfg.dest[1].mix = "keys";
  cfg.input = {config::InputConfig{.name = "local", .channel = {{.name = "mic", .source = "Card"}}}};
  start(cfg, folder);

  // The row for `nowhere` adds no destination; a routing only fills in the ones the config already
  // has.
  ASSERT_EQ(cfg.dest.size(), 2u);
  EXPECT_EQ(cfg.dest[0].subscribe, std::vector<std::string>{"/zelmor/local/"});
  EXPECT_FALSE(cfg.dest[0].modes);
  // `td` has no row, so its old subscription and its mix are cleared and not kept as a fallback.
  // Its `modes` do stay.
  EXPECT_TRUE(cfg.dest[1].subscribe.empty());
  EXPECT_FALSE(cfg.dest[1].mix);
  EXPECT_EQ(cfg.dest[1].modes, std::vector<std::string>{"run"});
  // The config's own `local` input is kept, and the routing's part is appended as a second entry.
  // That entry holds `mic` alone, since the config has no channel `gone`.
  ASSERT_EQ(cfg.input.size(), 2u);
  ASSERT_EQ(cfg.input[1].channel.size(), 1u);
  EXPECT_EQ(cfg.input[1].channel[0].mute, true);
  EXPECT_EQ(cfg.mix.at(0).kind, config::MixKind::audio);
  EXPECT_EQ(cfg.mix.at(0).timing, config::MixTiming::live);

  auto host = std::make_shared<ovanti_platform::host::SimulatedHost>();
  dest_table::Env env{host, [](dest_table::LogLevel, std::string_view) {}};
  // The rows keep the order of `cfg.dest`, so index 0 is `tarnel` and index 1 is `td`.
  std::vector<dest_table::DestRow> rows = dest_rows(cfg.dest);
  auto tarnel = dest_table::StaticDest::of(rows[0], env);
  ASSERT_TRUE(tarnel) << tarnel.error().to_string();
  // Both addresses lie under the subscribed `/zelmor/local/`. The second also lies under the
  // excluded `/zelmor/local/pad/`, and the exclusion wins.
  EXPECT_TRUE(tarnel->receives("/zelmor/local/midi/x", dest_table::Origin::run));
  EXPECT_FALSE(tarnel->receives("/zelmor/local/pad/a", dest_table::Origin::run));
  EXPECT_EQ(tarnel->rewrites.rules.size(), 1u);
  auto td = dest_table::StaticDest::of(rows[1], env);
  ASSERT_TRUE(td);
  EXPECT_FALSE(td->receives("/old/a", dest_table::Origin::run));
}

TEST(Shipped, TheShippedInputsTakeEveryOscMessage) {
  auto machine = config::loose_parse(config::shipped::inputs(), "inputs.toml");
  ASSERT_TRUE(machine) << machine.error().to_string();
  inputs::Inputs in = inputs::Inputs::from_config(machine->config.input);
  ASSERT_TRUE(in.validate(machine->config.osc.listen_port));
  inputs::ApplyingFrom from;
  // A pointer is handed over here, so `in` has to outlive the call to `make` below.
  from.inputs = &in;
  inputs::Applying applying = inputs::Applying::make(from);
  // A successful claim is an index into `applying.applied`. An address that nothing was set up for
  // has to land on the `osc` input.
  auto claimed = applying.claim("/anything/at/all");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(applying.applied[*claimed].name, "osc");

  OpenedRouting shipped = OpenedRouting::shipped_routing();
  // No warnings means that the shipped text has no key this hub ignores and no format newer than
  // its own.
  EXPECT_TRUE(shipped.warnings().empty());
  EXPECT_EQ(shipped.routing.format, 1u);
}

}  // namespace
}  // namespace zelmor::routing
