/*
 * Loads a machine configuration together with its inputs and outputs files and checks the joined
 * Config, which file a failure is blamed on and what is logged on the way. Tests with a machine
 * file put the layer files in a scratch home first, then write and resolve the machine file and
 * pass the result to load_blamed_with_log. The others call the steps below that directly:
 * OpenedConfig for one layer's text, read, write and list for a folder, join for the merge.
 * Message texts are compared word for word, so rewording one in the code means changing it here
 * too.
 */
#include "ovanti-zelmor/setup/config/files.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/doc.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"
#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/tests/env.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::config::files {
namespace {

using testing_support::env_in;
using testing_support::LogCapture;
using testing_support::Scratch;

// Members are initialised in the order they are declared, so home must stay first: env and
// config_path are both computed from its path.
struct Machine {
  Scratch home;
  Env env = env_in(home);
  Path config_path = home.path() / ".config/zelmor/zelmor.toml";

  // The text has to be on disk before resolve runs, because the lookup goes by which files exist.
  // With no command-line path, the user path in the scratch home is the one found.
  ConfigFile with(std::string_view machine_text) {
    home.write(".config/zelmor/zelmor.toml", machine_text);
    return resolve(std::nullopt, env);
  }
  // The path is relative to .config/zelmor, as in "inputs/default.toml".
  void file(std::string_view relative, std::string_view text) { home.write(".config/zelmor/" + std::string(relative), text); }
};

// Both layers run a shipped text here, but not alike. Inputs is not named, falls to "default" and
// stays unlocked without a warning; outputs names "studio", which has no file, so it is locked and
// warned about.
TEST(Files, ShippedFilesStandInUntilMade) {
  Machine m;
  LogCapture log;
  std::expected<Loaded, Blamed> loaded = load_blamed_with_log(m.with("[layers]\noutputs = \"studio\"\n"), std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().error.to_string();
  EXPECT_TRUE(loaded->parts.inputs.shipped);
  EXPECT_EQ(loaded->parts.inputs.name, "default");
  EXPECT_FALSE(loaded->parts.inputs.locked);
  EXPECT_EQ(loaded->parts.outputs.name, "studio");
  EXPECT_TRUE(loaded->parts.outputs.locked);
  // A layer without a file on disk reports no path, even though the warning below spells out where
  // that file would be.
  EXPECT_EQ(loaded->parts.path(Layer::outputs), std::nullopt);
  const std::string outputs = (m.home.path() / ".config/zelmor/outputs/studio.toml").string();
  // The whole list is compared, so an extra line, for instance one about the inputs layer, fails
  // the test too.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"W outputs: no outputs file (" + outputs +
                                                  "); running the shipped one, locked, until it is made"});
  EXPECT_EQ(loaded->config.input.size(), 1u);  // the shipped inputs file's local input
}

// An empty HOME counts as unset, so there is no user path and no folder to look for layer files
// in. The shipped outputs text is then not locked, unlike the missing "studio" above.
TEST(Files, BuiltInWithoutHomeRunsTheShippedTexts) {
  Env env;
  env.home = "";
  ConfigFile file = resolve(std::nullopt, env);
  std::expected<Loaded, Blamed> loaded = load_blamed_with_log(file, std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->parts.inputs_dir, std::nullopt);
  EXPECT_TRUE(loaded->parts.outputs.shipped);
  EXPECT_FALSE(loaded->parts.outputs.locked);
}

TEST(Files, BlameNamesTheFileAndItsPath) {
  // An empty message skips the comparison of the text and leaves only the blame and the path to
  // check. In the last row port 9000 is both the machine's listen_port and an osc channel's port,
  // and the blame falls on the inputs file.
  struct Case {
    std::string machine, inputs, outputs;
    Blame blame;
    std::string message;
    bool has_path;
  } cases[] = {
      {"[layers]\ninputs = \"current\"\n", "", "", Blame::config, "\"current\" is reserved (layer_new's from)", true},
      {"[osc]\nlisten_port = 70000\n", "", "", Blame::config, "", true},
      {"", "format = \"one\"\n", "", Blame::inputs, "", true},
      {"", "", "[[video]]\nname = \"a\"\n[[video]]\nname = \"a\"\n", Blame::outputs,
       "OUT: [[video]] \"a\" is declared twice, at line 2 and line 4; keep one row and remove the other", true},
      {"", "", "[[dest]]\nname = \"x\"\n", Blame::outputs,
       "OUT: destination \"x\" has neither a port (OSC) nor an rtp_port, audio_out or midi", true},
      // The machine configuration's own faults are its own, whatever the
      // inputs file beside it holds.
      {"[audio]\nbuffer_frames = 8\n", "", "", Blame::config, "", true},
      {"[audio]\nsample_rate = 7\n", "format = 1\n[[input]]\nname = \"local\"\n", "", Blame::config,
       "CFG (user): [audio] sample_rate at line 2: a sample rate is 8000..384000 Hz, got 7", true},
      {"[osc]\nlisten_port = 9000\n", "format = 1\n[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"a\"\nkind = \"osc\"\nport = 9000\n",
       "", Blame::inputs, "", true},
  };
  for (const Case& c : cases) {
    // A fresh home for each row, since a layer file left by one row would otherwise be loaded by
    // the next.
    Machine m;
    // An empty string leaves the file out rather than writing an empty one, so the shipped text
    // stands in for that layer.
    if (!c.inputs.empty()) m.file("inputs/default.toml", c.inputs);
    if (!c.outputs.empty()) m.file("outputs/default.toml", c.outputs);
    std::expected<Loaded, Blamed> loaded = load_blamed_with_log(m.with(c.machine), std::nullopt);
    ASSERT_FALSE(loaded) << c.machine << c.inputs << c.outputs;
    EXPECT_EQ(loaded.error().blame, c.blame) << loaded.error().error.to_string();
    if (!c.message.empty()) {
      std::string want = c.message;
      const std::string out_path = (m.home.path() / ".config/zelmor/outputs/default.toml").string();
      // The scratch path is known only at run time, so a message starts with a three-letter mark
      // that is swapped for the real path: "CFG (user): ..." turns into the path of zelmor.toml
      // followed by " (user): ...".
      if (want.rfind("OUT", 0) == 0) want = out_path + want.substr(3);
      if (want.rfind("CFG", 0) == 0) want = m.config_path.string() + want.substr(3);
      EXPECT_EQ(loaded.error().error.to_string(), want);
    }
    EXPECT_EQ(loaded.error().path.has_value(), c.has_path) << loaded.error().error.to_string();
  }
}

// Each file carries something that lives elsewhere: [[dest]] in inputs, [[input]] in the machine
// file, filter in outputs. None of it reaches the Config, and the load still succeeds. The [audio]
// table in outputs does count, so sample_rate 44100 from the machine file and sample_clock "dac"
// from outputs end up side by side.
TEST(Files, KeysInTheWrongFileAreNotJoinedAndAreNoted) {
  Machine m;
  m.file("inputs/default.toml", "format = 1\nlocked = true\n[[dest]]\nname = \"x\"\nport = 1\n");
  m.file("outputs/default.toml", "[audio]\nsample_clock = \"dac\"\n[[dest]]\nname = \"td\"\nport = 9001\nfilter = [\"/a/\"]\n");
  ConfigFile file = m.with("[audio]\nsample_rate = 44100\n[[input]]\nname = \"local\"\ncolour = 1\n");
  // The test does not make the state folder, so writing the log has to create it.
  const Path log_path = m.home.path() / "state/start.log";
  LogCapture log;
  std::expected<Loaded, Blamed> loaded = load_blamed_with_log(file, log_path);
  ASSERT_TRUE(loaded) << loaded.error().error.to_string();
  const Config& c = loaded->config;
  EXPECT_EQ(c.audio.sample_rate, 44100u);
  EXPECT_EQ(c.audio.sample_clock, "dac");
  ASSERT_EQ(c.dest.size(), 1u);
  EXPECT_EQ(c.dest[0].name, "td");
  EXPECT_TRUE(c.dest[0].filter.empty());
  EXPECT_TRUE(c.input.empty());  // the machine's rows are not read; the inputs file has none
  EXPECT_TRUE(loaded->parts.inputs.locked);
  EXPECT_EQ(loaded->parts.inputs.unread,
            std::vector<std::string>{"[[dest]] (lives in ~/.config/zelmor/outputs/default.toml)"});
  const std::string cfg = (m.home.path() / ".config/zelmor").string();
  // The notes come in the order machine, inputs, outputs. The unknown colour key inside [[input]]
  // gets no note of its own; the one for the whole table covers it.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "W " + cfg + "/zelmor.toml (user): ignored keys this hub doesn't read, left in the file: "
                                          "[[input]] (lives in ~/.config/zelmor/inputs/default.toml)",
                             "W " + cfg + "/inputs/default.toml: ignored keys this hub doesn't read, left in the file: "
                                          "[[dest]] (lives in ~/.config/zelmor/outputs/default.toml)",
                             "W " + cfg + "/outputs/default.toml: ignored keys this hub doesn't read, left in the "
                                          "file: [[dest]] \"td\" filter (lives in "
                                          "~/Music/ovanti.audio/zelmor/routing/default/routing.toml)"}));
  std::string start_log = m.home.read("state/start.log");
  EXPECT_NE(start_log.find("ignored keys this hub doesn't read"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // log begins with the heading's rule.
  EXPECT_EQ(start_log.rfind("── ", 0), 0u);
  // Reading never changes a file.
  EXPECT_EQ(m.home.read(".config/zelmor/outputs/default.toml"),
            "[audio]\nsample_clock = \"dac\"\n[[dest]]\nname = \"td\"\nport = 9001\nfilter = [\"/a/\"]\n");
}

TEST(Files, AStartLogThatCannotBeWrittenGivesItsNoteToStandardErrorWhole) {
  Machine m;
  // The log's folder cannot be made: a file stands where it would be.
  m.home.write("state", "not a folder");
  // Making state/logs fails because state is a plain file, which the system reports as "Not a
  // directory".
  const Path log_path = m.home.path() / "state/logs/start.log";
  testing::internal::CaptureStderr();
  loose::start_log_note(log_path, "set aside x\n  now   y  \n");
  const std::string said = testing::internal::GetCapturedStderr();
  // The heading holds the time of the run, so only the parts around it are compared: this start,
  // and the " UTC · ovanti-zelmor " that follows the time.
  const std::string head = "ovanti-zelmor: could not write " + log_path.string() + ": Not a directory\n── ";
  EXPECT_EQ(said.rfind(head, 0), 0u) << said;
  EXPECT_NE(said.find(" UTC · ovanti-zelmor "), std::string::npos) << said;
  // The indent and the inner spaces of the note are kept, the spaces at its end are cut, and an
  // empty line closes it.
  EXPECT_TRUE(said.ends_with("\nset aside x\n  now   y\n\n")) << said;
}

// A static list lets the writer below reach the lines without capturing anything. It outlives the
// test that fills it, so it has to be cleared before use.
std::vector<std::string>& hub_log() {
  static std::vector<std::string> lines;
  return lines;
}

// Without a sink of a test's, a warning of the files is one of the hub's
// log lines (standard error, the hub's own form), never a line of another
// logger's making on standard output before the banner.
TEST(Files, WithoutASinkTheirWarningsAreTheHubsLogLines) {
  hub_log().clear();
  logger::set_writer_for_tests([](std::string_view line) { hub_log().emplace_back(line); });
  log_warn("routing.toml: ignored keys this hub doesn't read, left in the file: dest.filtr");
  // Taken out before the checks: a failing ASSERT returns at once and would leave this writer in
  // place for later tests.
  logger::set_writer_for_tests(nullptr);
  ASSERT_EQ(hub_log().size(), 1u);
  EXPECT_NE(hub_log()[0].find("WARN"), std::string::npos) << hub_log()[0];
  EXPECT_NE(hub_log()[0].find("zelmor::config] routing.toml: ignored keys"), std::string::npos)
      << hub_log()[0];
}

TEST(Files, OpenedFormatsAndWarnings) {
  // A newer format is not an error. The text still parses, with the format warning first and the
  // unread keys after it.
  Result<OpenedConfig> newer = OpenedConfig::parse(Layer::outputs, "x", false,
                                                   "format = 2\nlocked = false\ncolour = 1\n", std::nullopt);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->warnings(), (std::vector<std::string>{
                                   "outputs file format 2 is newer than this hub's 1: it plays, and is never written",
                                   "ignored keys this hub doesn't read, left in the file: colour"}));
  // Format 0 is below the hub's 1 and gives no warning; only a higher number does.
  Result<OpenedConfig> zero = OpenedConfig::parse(Layer::outputs, "x", false, "format = 0\n", std::nullopt);
  EXPECT_TRUE(zero->warnings().empty());
  // With no path passed, the message speaks of the shipped inputs file. Column 10 is where the
  // value begins: "locked = " takes up the first nine.
  Result<OpenedConfig> bad = OpenedConfig::parse(Layer::inputs, "x", false, "locked = 1\n", std::nullopt);
  EXPECT_EQ(bad.error().to_string(),
            "parsing the shipped inputs file: invalid type: an integer, expected a boolean for key `locked` at line 1 "
            "column 10");
  // Guards the shipped texts themselves: a key in them that the hub doesn't read, or a format
  // other than 1, fails here.
  for (Layer layer : {Layer::inputs, Layer::outputs}) {
    OpenedConfig shipped = OpenedConfig::shipped_as(layer, "default");
    EXPECT_TRUE(shipped.unread.empty());
    EXPECT_EQ(shipped.format, 1u);
  }
}

TEST(Files, ReadWriteAndList) {
  Scratch dir;
  // In the same empty folder a missing "stage" is an error, while a missing "default" is answered
  // with the shipped text.
  EXPECT_EQ(read(dir.path(), Layer::inputs, "stage").error().to_string(),
            "no inputs file \"stage\" (" + (dir.path() / "stage.toml").string() + ")");
  EXPECT_TRUE(read(dir.path(), Layer::inputs, "default")->shipped);
  EXPECT_EQ(write(dir.path(), "empty", "x").error().to_string(), "\"empty\" is reserved (layer_new's from)");
  // The sub folder does not exist yet, so write has to make it.
  ASSERT_TRUE(write(dir.path() / "sub", "stage", "format = 1\nlocked = true\n"));
  EXPECT_TRUE(read(dir.path() / "sub", Layer::inputs, "stage")->locked);
  // Puts a newer file in place first: write looks at the format on disk, not just at the text it
  // is given, and must leave that file untouched.
  dir.write("sub/new.toml", "format = 2\n");
  EXPECT_EQ(write(dir.path() / "sub", "new", "format = 1\n").error().to_string(),
            (dir.path() / "sub/new.toml").string() + ": format 2 is newer than this hub's 1: it plays, and is never written");
  EXPECT_EQ(dir.read("sub/new.toml"), "format = 2\n");

  // Only b.toml of these may be listed: "current" is a reserved name, .hidden.toml starts with a
  // dot, Notes.TOML has its ending in capitals and x.toml is a folder. The files inside sub do not
  // count either.
  dir.write("current.toml", "");
  dir.write(".hidden.toml", "");
  dir.write("Notes.TOML", "");
  dir.write("b.toml", "[[broken\n");
  dir.mkdir("x.toml");
  std::vector<LayerInfo> rows = list(dir.path(), Layer::outputs);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "b");
  // A file that does not parse keeps its row, with format 0 and the parse error, so one broken
  // file neither disappears nor fails the whole list.
  EXPECT_EQ(rows[0].format, 0u);
  ASSERT_TRUE(rows[0].error);
  EXPECT_EQ(rows[0].error->rfind("parsing " + (dir.path() / "b.toml").string() + ": ", 0), 0u) << *rows[0].error;
  EXPECT_GT(rows[0].modified_unix_ms, 0u);
}

TEST(Files, JoinMergesTablesAndReplacesRows) {
  // The texts are given as machine, inputs, outputs. Tables merge key by key, so sample_rate and
  // sample_clock both survive, but an array of tables is replaced whole: the machine's "old" row
  // is gone, not kept beside "new".
  Result<doc::Document> joined =
      join("[audio]\nsample_rate = 44100\n[[dest]]\nname = \"old\"\n", "[midi]\nrefresh_ms = 10\n",
           "[audio]\nsample_clock = \"dac\"\n[[dest]]\nname = \"new\"\nport = 1\n");
  ASSERT_TRUE(joined);
  Result<Config> c = Config::parse_document(*joined, "j");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->audio.sample_rate, 44100u);
  EXPECT_EQ(c->audio.sample_clock, "dac");
  EXPECT_EQ(c->midi.refresh_ms, 10u);
  ASSERT_EQ(c->dest.size(), 1u);
  EXPECT_EQ(c->dest[0].name, "new");
  // A refusal's line is counted within the file its value came from.
  Result<doc::Document> bad = join("[osc]\nlisten_port = 1\n", "", "\n[[dest]]\nname = \"x\"\nport = \"1\"\n");
  ASSERT_TRUE(bad);
  EXPECT_EQ(Config::parse_document(*bad, "j").error().to_string(),
            "parsing j: invalid type: a string, expected an unsigned integer for key `dest.port` at line 4 column 8");
  // A layer's table written inline, or by dotted keys, is merged all the
  // same: the machine's own keys of that table stay.
  for (std::string_view outputs :
       {"audio = { sample_clock = \"dac\" }\n", "audio.sample_clock = \"dac\"\n"}) {
    Result<doc::Document> inline_joined =
        join("[audio]\nsample_rate = 44100\nbuffer_frames = 256\n", "", outputs);
    ASSERT_TRUE(inline_joined);
    Result<Config> merged = Config::parse_document(*inline_joined, "j");
    ASSERT_TRUE(merged) << merged.error().to_string();
    // These two keys appear in the machine's text alone, so replacing [audio] whole instead of
    // merging it would lose them.
    EXPECT_EQ(merged->audio.sample_rate, 44100u) << outputs;
    EXPECT_EQ(merged->audio.buffer_frames, 256u) << outputs;
    EXPECT_EQ(merged->audio.sample_clock, "dac") << outputs;
  }
  // join is given texts without paths, so its errors can tell only the machine's text from a
  // layer's.
  EXPECT_EQ(join("[x", "", "").error().to_string().rfind("parsing the config: ", 0), 0u);
  EXPECT_EQ(join("", "[x", "").error().to_string().rfind("parsing a layer's file: ", 0), 0u);
}

}  // namespace
}  // namespace zelmor::config::files
