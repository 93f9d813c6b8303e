/*
 * Tests what happens at start to a routing that cannot be read or that declares a row twice: which
 * file is moved or copied, what is recorded and logged, and which routing runs. The fixture gives
 * each test its own temporary folder, a fixed clock and a list that collects warning lines. Tests
 * write a routing, usually call start_with, then compare the disk, `aside.records`, `logged` and
 * the start log. The two name tests at the top need no fixture and call the helpers directly.
 */
#include "ovanti-zelmor/setup/routing/aside.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zelmor::routing {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2026-12-16 20:49:15 UTC
const system_clock::time_point at = system_clock::time_point{} + 1797454155s;
// The 15 seconds are dropped: a stamp is exact to the minute, so two files set aside within one
// minute want the same name.
constexpr std::string_view at_stamp = "2026-12-16-2049";

// Reads in binary so that contents compare byte for byte. A file that is not there gives an empty
// string, not a failure.
std::string slurp(const Path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SetAsideNames, StampIsTheUtcMinuteAndNeverBefore1970) {
  EXPECT_EQ(stamp(at), at_stamp);
  // One hour before the epoch is expected to give the epoch's own minute, not 23:00 on the day
  // before.
  EXPECT_EQ(stamp(system_clock::time_point{} - 3600s), "1970-01-01-0000");
}

TEST(SetAsideNames, WhyKeepsTheReasonAlone) {
  const Path file = "/m/routing/gig/routing.toml";
  // The first case loses the path, the position and both copies of the trailing remark; the second
  // loses just the path and keeps its own colons.
  struct Case {
    std::string error;
    std::string why;
  } cases[] = {
      {file.string() + " (line 3, column 2): expected a value; nothing was changed; nothing was changed",
       "expected a value"},
      {file.string() + ": [[mix]] \"c\": control mixes are not built yet",
       "[[mix]] \"c\": control mixes are not built yet"},
      // Only the first line counts; a text not led by the path is kept whole.
      {"parsing " + file.string() + ": line 1\nmore", "parsing " + file.string() + ": line 1"},
      // Nothing left after the path: the line itself.
      {file.string() + ":", file.string() + ":"},
  };
  for (const Case& c : cases) EXPECT_EQ(why(file, ovanti_base::Error(c.error)), c.why) << c.error;
  // The added context puts "reading" in front, so the line no longer starts with the path and is
  // kept whole.
  EXPECT_EQ(why(file, ovanti_base::Error("line 2: bad").context("reading " + file.string())),
            "reading " + file.string() + ": line 2: bad");
}

class Aside_ : public ::testing::Test {
 protected:
  Path home, folder;
  Aside aside;
  std::vector<std::string> logged;

  Aside_() {
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer that
    // outlives the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "aside-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    folder = home / "routing";
    std::filesystem::create_directories(folder);
    // The "state" folder is not created here, so a log found there means the code under test made
    // the folder too.
    aside.start_log = home / "state" / "start.log";
    aside.warn = [this](std::string_view line) { logged.emplace_back(line); };
    // A fixed time lets the tests spell out the stamped file names exactly.
    aside.now = [] { return at; };
  }
  ~Aside_() override { std::filesystem::remove_all(home); }

  Path write(std::string_view name, std::string_view text) {
    std::filesystem::create_directories(folder / name);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // test starts a routing.
    std::ofstream(folder / name / "routing.toml") << text;
    return folder / name / "routing.toml";
  }

  // The configuration is local and thrown away; tests judge the returned routing and the traces
  // left in `aside`.
  OpenedRouting start_with(std::string_view name, std::vector<std::string>* warnings = nullptr) {
    config::Config cfg;
    cfg.layers.routing = std::string(name);
    return start_setting_aside(cfg, folder, aside, warnings);
  }

  std::string start_log() { return slurp(*aside.start_log); }
};

// Valid TOML whose values all read, but a control mix is refused by rule, which fails the whole
// text. A value of the wrong type would not serve here: it would cost one row and the file would
// still open.
constexpr std::string_view broken = "[[mix]]\nname = \"c\"\nkind = \"control\"\n";

TEST_F(Aside_, AnUnreadableRoutingIsSetAsideUntouchedAndTheShippedOneRuns) {
  const Path file = write("default", broken);
  std::vector<std::string> warnings;
  OpenedRouting running = start_with("default", &warnings);

  // The new name is the old path with a suffix, so the file stays in its folder.
  const Path moved = file.string() + ".unreadable-" + std::string(at_stamp);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(slurp(moved), broken);
  // The shipped routing under its own name, free to be written as a fresh file.
  EXPECT_TRUE(running.shipped);
  // Once the file is gone, "default" without a file is simply the shipped routing, hence no lock
  // and no warning.
  EXPECT_FALSE(running.routing.locked);
  EXPECT_TRUE(warnings.empty());

  const std::string why = "[[mix]] \"c\": control mixes (kind = \"control\") are not built yet";
  const std::string fix =
      "zelmor runs the shipped routing. Copy what you need from the old file into the routing by hand";
  ASSERT_EQ(aside.records.size(), 1u);
  EXPECT_EQ(aside.records[0],
            (SetAside{SetAsideKind::routing, file.string(), moved.string(), why, fix, false, {}}));
  EXPECT_EQ(logged, std::vector<std::string>{file.string() + " could not be read and was set aside as " +
                                             moved.string() + ": " + why + ". " + fix});
  std::string log = start_log();
  // Searching backwards from position 0 can match just at the start, so this tests that the log
  // begins with its heading.
  EXPECT_EQ(log.rfind("── ", 0), 0u);
  EXPECT_NE(log.find("\nset aside " + file.string() + "\n  now   " + moved.string() + "\n  why   " + why +
                     "\n  so    " + fix + "\n"),
            std::string::npos)
      << log;
}

TEST_F(Aside_, ATakenNameGetsANumberAndANamedRoutingRunsShippedLocked) {
  const Path file = write("gig", broken);
  const Path first = file.string() + ".unreadable-" + std::string(at_stamp);
  // The plain stamped name and "-2" are both taken, so the next free one is "-3", and the two
  // earlier files must keep their contents.
  std::ofstream(first) << "an earlier one";
  std::ofstream(first.string() + "-2") << "and another";

  std::vector<std::string> warnings;
  OpenedRouting running = start_with("gig", &warnings);
  ASSERT_EQ(aside.records.size(), 1u);
  EXPECT_EQ(aside.records[0].moved_to, first.string() + "-3");
  EXPECT_EQ(slurp(first), "an earlier one");
  EXPECT_EQ(slurp(first.string() + "-3"), broken);
  // The named file is gone: the shipped routing stands in, locked, under its name.
  EXPECT_EQ(running.name, "gig");
  EXPECT_TRUE(running.routing.locked);
  ASSERT_EQ(warnings.size(), 1u);
  // The warning speaks of the missing file, because the routing is looked up after the move; the
  // original reason is in the record.
  EXPECT_EQ(warnings[0], "routing: no routing \"gig\" (" + file.string() +
                             "); running the shipped routing until it is fixed");
}

TEST_F(Aside_, ANewerFormatIsNeverMovedNorRepaired) {
  // Unreadable here, and holding a row twice that this hub would repair.
  const std::string newer =
      "format = 2\n" + std::string(broken) + "[[mix]]\nname = \"keys\"\n[[mix]]\nname = \"keys\"\n";
  const Path file = write("default", newer);
  std::vector<std::string> warnings;
  OpenedRouting running = start_with("default", &warnings);

  EXPECT_EQ(slurp(file), newer);
  // A single entry in the folder shows that neither a moved file nor a copy was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
  EXPECT_TRUE(aside.records.empty());
  // The file is still there and still refused, so start takes its failure branch even for
  // "default": locked, and not marked as shipped.
  EXPECT_FALSE(running.shipped);
  EXPECT_TRUE(running.routing.locked);  // nothing writes over it either
  const std::string kept =
      file.string() +
      " is left where it is: its routing format 2 is newer than this hub's 1, so this hub "
      "never moves or writes it";
  EXPECT_EQ(logged, std::vector<std::string>{kept});
  EXPECT_NE(start_log().find(kept), std::string::npos);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(Aside_, ARowDeclaredTwiceIsRepairedAfterACopyIsKept) {
  // The reported lines are those of the `name` keys: "keys" on 3 and 5, "drums" on 7 and 9. The
  // "keys" rows are identical, while the second "drums" row adds gains, so the test covers both
  // kinds of repeat.
  const std::string twice =
      "# mixes\n[[mix]]\nname = \"keys\"\n[[mix]]\nname = \"keys\"\n[[mix]]\nname = \"drums\"\n[[mix]]\nname "
      "= "
      "\"drums\"\ngains = { mic = 0.5 }\n";
  const Path file = write("default", twice);
  OpenedRouting running = start_with("default");

  const Path copy = file.string() + ".before-repair-" + std::string(at_stamp);
  EXPECT_EQ(slurp(copy), twice);
  EXPECT_FALSE(running.shipped);
  ASSERT_EQ(running.routing.mix.size(), 2u);
  // The routing that runs was read from the repaired file, not from the text as it was before.
  EXPECT_EQ(running.text, slurp(file));
  ASSERT_EQ(aside.records.size(), 1u);
  const SetAside& r = aside.records[0];
  EXPECT_TRUE(r.repaired);
  EXPECT_EQ(r.moved_to, copy.string());
  EXPECT_EQ(r.why,
            "[[mix]] \"keys\" was there twice (line 3 and line 5); "
            "[[mix]] \"drums\" was there twice (line 7 and line 9)");
  EXPECT_EQ(r.fix,
            "zelmor kept the first and took out the later row, which differed (below). The file as it was "
            "is kept beside it: copy what you need from it by hand");
  // One entry for two repeats: the second "keys" row said nothing new, so just the differing
  // "drums" row is listed.
  ASSERT_EQ(r.dropped.size(), 1u);
  EXPECT_NE(r.dropped[0].find("gains"), std::string::npos);
  const std::string log = start_log();
  EXPECT_NE(
      log.find(
          "repaired " + file.string() + "\n  kept  " + copy.string() +
          " (the file as it was)"
          "\n  twice [[mix]] \"keys\" at line 3 and line 5: the same; the later one taken out"
          "\n  twice [[mix]] \"drums\" at line 7 and line 9: they differ; the first kept, the later one "
          "taken out:\n          [[mix]]\n          name = \"drums\"\n          gains = { mic = 0.5 }\n"),
      std::string::npos)
      << log;
}

TEST_F(Aside_, NothingIsTouchedWithoutAFileOrForANameThatIsNoRouting) {
  // The name is reserved, so it is refused before its file is looked at, and the broken text must
  // stay where it is.
  write("current", broken);
  OpenedRouting missing = start_with("default");
  EXPECT_TRUE(missing.shipped);
  OpenedRouting reserved = start_with("current");
  EXPECT_TRUE(reserved.routing.locked);
  EXPECT_EQ(slurp(folder / "current" / "routing.toml"), broken);
  EXPECT_TRUE(aside.records.empty());
  EXPECT_TRUE(logged.empty());
  // The log must not even be created when there is nothing to report.
  EXPECT_FALSE(std::filesystem::exists(*aside.start_log));
}

TEST_F(Aside_, AFileThatCannotBeMovedStaysAndIsReported) {
  // Never written, so the move must fail with ENOENT.
  const Path gone = folder / "gone.toml";
  ovanti_base::Error read_error("it broke");
  aside.put_or_keep(SetAsideKind::routing, gone, read_error);
  // A record stands for a move that took place; a failed one shows up in the log lines alone.
  EXPECT_TRUE(aside.records.empty());
  const std::string put_error = "could not set " + gone.string() + " aside as " + gone.string() +
                                ".unreadable-" + std::string(at_stamp) + ": " +
                                ovanti_base::Error::from_errno(ENOENT).to_string();
  // The failed move comes first, then the original read error, so neither hides the other.
  EXPECT_EQ(logged,
            std::vector<std::string>{put_error + "; " + gone.string() + " is left where it is: it broke"});
  EXPECT_NE(start_log().find("could not read " + gone.string() + ", nor set it aside (" + put_error +
                             "): it broke"),
            std::string::npos);
}

TEST_F(Aside_, IgnoredKeysOfTheStartedRoutingGoToTheStartLog) {
  // The file reads without trouble apart from `shiny`, which no field takes. It is reported by
  // name, and the file is not moved.
  const Path file = write("default", "format = 1\nshiny = true\n");
  start_with("default");
  EXPECT_NE(start_log().find(file.string() + ": ignored keys this hub doesn't read, left in the file: shiny"),
            std::string::npos);
  EXPECT_TRUE(aside.records.empty());
}

}  // namespace
}  // namespace zelmor::routing
