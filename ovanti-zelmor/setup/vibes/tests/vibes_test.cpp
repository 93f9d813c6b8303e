/*
 * Checks how vibe texts are read, named, listed, stored and started, mostly by comparing exact
 * messages. Reading has three outcomes: the whole text is refused, it reads with some entries left
 * out, or it reads with warnings about keys or a newer format. The later tests put vibes into a
 * scratch directory through Library and run start(), which changes the config it is given. Steps
 * within a test often build on files or config values left by earlier steps, so their order
 * matters.
 */
#include "ovanti-zelmor/setup/vibes/vibes.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/tests/env.hpp"

namespace zelmor::vibes {
namespace {

using config::testing_support::LogCapture;
using config::testing_support::Scratch;

// Success gives "(read)", so one string comparison covers both outcomes and a failing test prints
// the actual message.
std::string refusal(std::string_view text) {
  Result<Vibe::Read> r = Vibe::read(text, "v.toml");
  return r ? std::string("(read)") : r.error().to_string();
}

const std::string older_head =
    "v.toml is a format 1 vibe, from before the sound left the vibe: this hub reads format 3 and converts nothing; "
    "nothing was changed.\nRewrite it by hand: ";

// An empty refusal means the name is accepted. The cases sit on the limits: 64 letters pass and 65
// do not, a space is fine inside but not in front, and the reserved words are case-sensitive, so
// "Current" passes.
TEST(Names, VibeNames) {
  struct Case {
    std::string name, refusal;
  } cases[] = {
      {std::string(65, 'a'), "\"" + std::string(65, 'a') +
                                 "\" is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with ."},
      {".x", "\".x\" is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with ."},
      {" x", "\" x\" is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with ."},
      {"a/b", "\"a/b\" is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with ."},
      {"current", "\"current\" is reserved (vibe_new's from)"},
      {"empty", "\"empty\" is reserved (vibe_new's from)"},
      {"Current", ""},
      {"Late set 2.b_x-y", ""},
      {std::string(64, 'a'), ""},
  };
  for (const Case& c : cases) {
    Result<void> r = check_name(c.name);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.refusal);
  }
}

TEST(Read, FormatsAndOlderVibes) {
  // A text with no format key counts as format 1. It holds no tables to list, so the message has
  // neither an "It holds:" part nor a trailing line break.
  std::string empty = refusal("");
  EXPECT_EQ(empty.rfind(older_head, 0), 0u);
  EXPECT_EQ(empty.find("It holds:"), std::string::npos);
  EXPECT_NE(empty.back(), '\n');
  EXPECT_EQ(refusal("format = \"3\"\n"), "v.toml: `format` is not a number");
  // Whole numbers outside the range are reported as format 0, hence as too old. If -1 wrapped to
  // 4294967295 it would pass for a newer format; 4294967296 is one past the largest 32-bit value.
  EXPECT_EQ(refusal("format = -1\n").rfind("v.toml is a format 0 vibe", 0), 0u);
  EXPECT_EQ(refusal("format = 4294967296\n").rfind("v.toml is a format 0 vibe", 0), 0u);
  std::string two = refusal("format = 2\n\n[[mix]]\nname = \"drums\"\n");
  EXPECT_EQ(two.rfind("v.toml is a format 2 vibe", 0), 0u);
  const std::string tail =
      "Then set format = 3; [link] and [[offer]] stay.\nIt holds:\n  line 3: [[mix]] \"drums\" → "
      "~/Music/ovanti.audio/zelmor/routing/default/routing.toml";
  EXPECT_EQ(two.substr(two.size() - tail.size()), tail);

  // The text holds the integer 120, which is accepted where the field is a floating-point number.
  Result<Vibe::Read> three = Vibe::read("format = 3\n[link]\ntempo = 120\n", "v.toml");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->vibe.link->tempo, 120.0);
  EXPECT_TRUE(three->vibe.warnings().empty());
  // A newer format is read with a warning, not refused. The last test in this file covers the
  // other half, that such a file is not overwritten.
  Result<Vibe::Read> four = Vibe::read("format = 4\n", "v.toml");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->vibe.warnings(),
            std::vector<std::string>{"format 4 is newer than this hub's 3: it plays, and is never written"});
}

TEST(Read, LooksOffersAndUnreadKeys) {
  // Neither look has a file, yet the duplicate is what gets reported, so that check comes first.
  // The lines given are those of the two name keys, 3 and 6, not of the headers.
  EXPECT_EQ(refusal("format = 3\n[[look]]\nname = \"a\"\nmix = \"m\"\n[[look]]\nname = \"a\"\nmix = \"m\"\n"),
            "v.toml: [[look]] \"a\" (mix = \"m\") is declared twice, at line 3 and line 6; keep one row and remove the other");
  // The same name on two mixes is allowed: a look is identified by mix and name together.
  EXPECT_EQ(
      refusal(
          "format = 3\n[[look]]\nname = \"a\"\nmix = \"m\"\nfile = \"a.wgsl\"\n[[look]]\nname = \"a\"\nmix = "
          "\"n\"\nfile = \"a.wgsl\"\n"),
      "(read)");
  // The file is missing too, but the mix is reported first.
  EXPECT_EQ(refusal("format = 3\n[[look]]\nname = \"a\"\n"),
            "v.toml: look \"a\" names no mix (mix = \"stage\")");
  EXPECT_EQ(refusal("format = 3\n[[look]]\nname = \"a\"\nmix = \"m\"\nfile = \"a.wgsl\"\namount = 1.5\n"),
            "v.toml: look \"a\" on \"m\": a look's amount is 0..1 (0 off, 1 the full look), not 1.5");

  Scratch dir;
  Library lib(dir.path());
  // parse takes the text directly, so nothing needs to exist on disk. The unknown top-level key
  // colour must turn up as a warning, while the nested source table counts as read.
  Result<OpenedVibe> opened =
      lib.parse("show",
                "format = 3\ncolour = 1\n[[look]]\nname = \"a\"\nmix = \"m\"\nfile = \"a.wgsl\"\n"
                "[[look.param]]\nname = \"p\"\nsource = { level = \"main\" }\n"
                "[[offer]]\nname = \"drop\"\nkind = \"knob\"\n");
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->vibe.look.at(0).param.at(0).source->at("level"), "main");
  EXPECT_EQ(opened->warnings(),
            std::vector<std::string>{"ignored keys this hub doesn't read, left in the file: colour"});
}

TEST(Read, AnEntryThatDoesNotReadIsLeftOutNamedByPathAndTheRestReads) {
  const std::string param =
      "format = 3\n[[look]]\nname = \"a\"\nmix = \"m\"\nfile = \"a.wgsl\"\n[[look.param]]\nname = \"p\"\n";
  // Each text has exactly one bad entry. The label uses the entry's name where there is one; the
  // offer without a name is identified by its line instead.
  struct Case {
    std::string text;
    config::LeftOut left_out;
  } cases[] = {
      {param + "range = [1]\n",
       {"[[look.param]] \"p\"",
        "invalid length 1, expected an array of length 2 for key `look.param.range` at line 8 column 9"}},
      {param + "smooth_ms = -1\n",
       {"[[look.param]] \"p\"",
        "invalid value: integer `-1`, expected 0..=4294967295 for key `look.param.smooth_ms` at line 8 "
        "column 13"}},
      {param + "value = \"x\"\n",
       {"[[look.param]] \"p\"",
        "invalid type: a string, expected a number for key `look.param.value` at line 8 column 9"}},
      {"format = 3\n[[offer]]\nkind = \"knob\"\n",
       {"[[offer]] at line 2", "missing field `name` for key `offer` at line 2 column 1"}},
      {"format = 3\n[[offer]]\nname = \"n\"\nkind = \"dial\"\n",
       {"[[offer]] \"n\"",
        "unknown variant `dial`, expected `knob` or `vibe` for key `offer.kind` at line 4 column 8"}},
      {"format = 3\n[link]\ntempo = 1979-05-27\nquantum = 3\n",
       {"link.tempo",
        "invalid type: a date-time, expected a number for key `link.tempo` at line 3 column 9"}},
  };
  for (const Case& c : cases) {
    Result<Vibe::Read> read = Vibe::read(c.text, "v.toml");
    // The read must succeed: a wrongly typed entry costs only itself, while a look without a mix
    // refuses the whole vibe.
    ASSERT_TRUE(read) << c.text << read.error().to_string();
    EXPECT_EQ(read->left_out, std::vector<config::LeftOut>{c.left_out}) << c.text;
  }
  // The rest of each reads: the look without its parameter, the link's
  // other key.
  Result<Vibe::Read> look = Vibe::read(param + "range = [1]\n", "v.toml");
  ASSERT_TRUE(look);
  ASSERT_EQ(look->vibe.look.size(), 1u);
  // Only the parameter is dropped, and its look stays.
  EXPECT_TRUE(look->vibe.look[0].param.empty());
  Result<Vibe::Read> link = Vibe::read("format = 3\n[link]\ntempo = 1979-05-27\nquantum = 3\n", "v.toml");
  ASSERT_TRUE(link);
  // In [link] the loss is a single key: the bad tempo is unset while quantum keeps its value.
  EXPECT_EQ(link->vibe.link->tempo, std::nullopt);
  EXPECT_EQ(link->vibe.link->quantum, 3.0);

  // What drives a parameter is kept whole, whatever it is; unread keys are
  // listed by path in document order, repeats folded.
  Result<Vibe::Read> read = Vibe::read(
      "format = 3\n[[look]]\nname = \"a\"\nmix = \"m\"\nfile = \"a.wgsl\"\nhue = 1\n[look.bind]\nx = "
      "\"y\"\n[[look.param]]\nname = "
      "\"p\"\nsource = 2024-01-01\nsmooth = { a = 1 }\n[[look]]\nname = \"b\"\nmix = \"m\"\nfile = "
      "\"b.wgsl\"\nhue = 2\n",
      "v.toml");
  ASSERT_TRUE(read) << read.error().to_string();
  // A date is no known drive, yet the source is still there after reading.
  EXPECT_TRUE(read->vibe.look.at(0).param.at(0).source);
  EXPECT_EQ(read->vibe.look.at(0).bind, (std::map<std::string, std::string>{{"x", "y"}}));
  // hue is unread in both looks and is listed once, where it first occurs, with its count. The
  // table under smooth is listed by its own path, without the inner key a.
  EXPECT_EQ(read->ignored, (std::vector<std::string>{"look.hue ×2", "look.param.smooth"}));
}

TEST(Shipped, DefaultVibeReadsCleanly) {
  OpenedVibe shipped = OpenedVibe::shipped_default();
  EXPECT_TRUE(shipped.shipped);
  EXPECT_EQ(shipped.name, "default");
  EXPECT_TRUE(shipped.ignored.empty());
  EXPECT_EQ(shipped.vibe.format, 3u);
  // Tempo 120 and quantum 4, the same values the start test expects whenever the shipped default
  // runs.
  EXPECT_EQ(shipped.vibe.link, (VibeLink{120.0, 4.0}));
  EXPECT_TRUE(shipped.vibe.look.empty());
  EXPECT_EQ(shipped.text, config::shipped::vibe());
}

TEST(Start, NamedVibeOrTheShippedDefault) {
  Scratch dir;
  Library lib(dir.path());
  config::Config c;
  // A tempo unlike the default's, so the check below proves that start() overwrites the config.
  // The same config object then goes through each later step.
  c.link.tempo = 99;
  EXPECT_TRUE(start(c, lib).shipped);
  EXPECT_EQ(c.link.tempo, 120.0);
  EXPECT_EQ(c.link.quantum, 4.0);

  ASSERT_TRUE(lib.write("show", "format = 3\n[link]\ntempo = 90\n"));
  c.layers.vibe = "show";
  OpenedVibe show = start(c, lib);
  EXPECT_EQ(show.name, "show");
  EXPECT_EQ(c.link.tempo, 90.0);
  // This vibe sets only the tempo, so quantum is still 4.
  EXPECT_EQ(c.link.quantum, 4.0);

  {
    // The log shows the beat in force, not one the clock cannot keep.
    LogCapture odd;
    ASSERT_TRUE(lib.write("odd", "format = 3\n[link]\ntempo = -5.0\nquantum = 0.0\n"));
    c.layers.vibe = "odd";
    start(c, lib);
    // The previous step left 90 in the config. Getting 120 shows that a refused tempo falls back
    // to the default, not to the last vibe's tempo.
    EXPECT_EQ(c.link.tempo, 120.0);
    EXPECT_EQ(c.link.quantum, 4.0);
    EXPECT_EQ(odd.lines(),
              (std::vector<std::string>{
                  "W vibe \"odd\": [link] tempo must be 20..999 beats per minute, not -5; keeping 120 BPM",
                  "W vibe \"odd\": [link] quantum must be a number of beats above 0 and at most 64, not 0; "
                  "keeping 4"}));
  }

  LogCapture log;
  c.layers.vibe = "gone";
  // A named vibe that cannot be found does not stop the start: the shipped default runs and the
  // log gives the path that was tried.
  EXPECT_TRUE(start(c, lib).shipped);
  EXPECT_EQ(log.lines().at(0), "W vibe: no vibe \"gone\" (" + (dir.path() / "gone/vibe.toml").string() +
                                   "): No such file or directory; running the shipped default");
  // The config still names "gone", but with no library there is no path to report, so the second
  // log line has a different message.
  EXPECT_TRUE(start(c, std::nullopt).shipped);
  EXPECT_EQ(log.lines().at(1),
            "W vibe: the config names vibe \"gone\", but there is no vibes directory (HOME unset?); running the "
            "shipped default");
}

TEST(Library, WriteListOldFolderAndChannelIds) {
  Scratch dir;
  Library lib(dir.path() / "vibes");
  // The name is checked before anything touches the disk, so the vibes directory has not been
  // created after this refusal.
  EXPECT_EQ(lib.write("current", "x").error().to_string(), "\"current\" is reserved (vibe_new's from)");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "vibes"));
  dir.mkdir("scenes");
  // The hint appears while a scenes folder exists and vibes does not. The write below creates
  // vibes, and the hint stops although scenes is still there.
  EXPECT_EQ(old_folder(dir.path() / "vibes"),
            "move " + (dir.path() / "scenes").string() + " to " + (dir.path() / "vibes").string() +
                " and rename each scene.toml to vibe.toml; until then the shipped default vibe runs");
  ASSERT_TRUE(lib.write("a", "format = 3\nlocked = true\n"));
  EXPECT_EQ(old_folder(dir.path() / "vibes"), std::nullopt);
  // write accepts a text that reading would refuse. The listing then shows the row with an error
  // and format 0, not the 1 in its text.
  ASSERT_TRUE(lib.write("b", "format = 1\n"));
  std::vector<layers::LayerInfo> rows = lib.list(lib.entries().names());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].locked);
  EXPECT_EQ(rows[0].format, 3u);
  EXPECT_EQ(rows[1].format, 0u);
  EXPECT_TRUE(rows[1].error);
  ASSERT_TRUE(lib.write("c", "format = 4\n"));
  // The refusal depends on the file already on disk, which is format 4; the new text is an
  // ordinary format 3. Writing format 4 where no file existed was accepted just before.
  EXPECT_EQ(lib.write("c", "format = 3\n").error().to_string(),
            (dir.path() / "vibes/c/vibe.toml").string() + ": format 4 is newer than this hub's 3: it plays, and is never written");
}

}  // namespace
}  // namespace zelmor::vibes
