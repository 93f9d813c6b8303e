/*
 * Checks the operations on a collection of takes: listing and describing them, finding one by
 * argument, renaming it and moving it to the trash. Each test lays out real folders with make_take
 * inside a TempDir and then looks at both the returned value and what is left on disk. Library
 * adds the two folder layouts for the tests in which a take may lie in either. Several tests reuse
 * one take from step to step, so their steps depend on the order in which they stand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <toml++/toml.h>

#include "ovanti-zelmor/takes/record/library.hpp"
#include "ovanti-zelmor/takes/record/tests/take_fixture.hpp"

namespace zelmor::takes {
namespace {

namespace fs = std::filesystem;

using testing::make_take;
using testing::TempDir;

// Returns the contents as one string, so a test can compare a file byte for byte or hand it to the
// TOML parser.
std::string text_of(const fs::path& p) {
  const auto bytes = testing::read_bytes(p);
  return {bytes.begin(), bytes.end()};
}

// A takes folder in the current layout, with its older layout beside it.
struct Library {
  // Has to stay the first member: the two paths below are initialized from t.path, and members are
  // initialized in the order of their declaration.
  TempDir t;
  fs::path takes = t.path / "Music" / "ovanti.audio" / "zelmor" / "takes";
  fs::path older = t.path / "Music" / "zelmor" / "takes";
  Library() {
    fs::create_directories(takes);
    fs::create_directories(older);
  }
};

TEST(TakeLibrary, ListsTakesOldestFirstEachOnce) {
  Library lib;
  // Made with the newer take first, so the ascending order expected below does not simply repeat
  // the order of creation.
  make_take(lib.takes / "2024-05-01T10-00-00-a", "");
  make_take(lib.takes / "2024-04-01T09-00-00-b", "");
  make_take(lib.older / "2024-04-01T09-00-00-b", "");  // in both layouts: the current one wins
  make_take(lib.older / "2023-01-01T00-00-00-old", "");
  fs::create_directories(lib.takes / "2024-06-01T00-00-00-empty");              // no take.toml
  fs::create_directories(lib.takes / "2024-07-01T00-00-00-dir" / "take.toml");  // not a file
  testing::write_bytes(lib.takes / "2024-08-01T00-00-00-file", {});

  // Both layouts merge into one list ordered by folder name, which starts with the date. That is
  // why the take from the older layout comes first here, although its folder is the second one
  // searched.
  EXPECT_EQ(list(lib.takes),
            (std::vector<fs::path>{lib.older / "2023-01-01T00-00-00-old", lib.takes / "2024-04-01T09-00-00-b",
                                   lib.takes / "2024-05-01T10-00-00-a"}));
  // A takes folder that does not exist gives an empty list, not a failure.
  EXPECT_TRUE(list(lib.t.path / "missing").empty());

  const TakeList catalogue = catalog(lib.takes);
  EXPECT_EQ(catalogue.dir, lib.takes.string());
  ASSERT_EQ(catalogue.takes.size(), 3u);
  // Index 1 is the name present in both layouts; the path checked next shows that the copy in the
  // current layout was kept.
  EXPECT_EQ(catalogue.takes[1].name, "2024-04-01T09-00-00-b");
  EXPECT_EQ(catalogue.takes[1].path, (lib.takes / "2024-04-01T09-00-00-b").string());
}

TEST(TakeLibrary, DescribesATake) {
  TempDir t;
  const fs::path folder = make_take(t.path / "2024-05-01T10-00-00-a",
                                    "started_unix_ms = 1714557600123\n"
                                    "duration_us = 75500999\n"
                                    "events = 42\n"
                                    "vibe = \"neon\"\n"
                                    "custom_name = \"Opening\"\n"
                                    "future_key = 1\n"
                                    "[layers]\n"
                                    "inputs = \"studio\"\n"
                                    "vibe = \"\"\n"
                                    "[[switch]]\n"
                                    "t_us = 5\n"
                                    "layer = \"vibe\"\n"
                                    "name = \"calm\"\n",
                                    480);
  const TakeInfo row = info(folder);
  EXPECT_EQ(row.name, "2024-05-01T10-00-00-a");
  // The date is derived from started_unix_ms in UTC, with the 123 ms dropped. The folder's name
  // plays no part: the next test gets a date from a folder called "take".
  EXPECT_EQ(row.date, "2024-05-01 10:00:00");
  EXPECT_EQ(row.started_unix_ms, 1714557600123u);
  // Microseconds are cut down to whole milliseconds, not rounded: 75500999 / 1000 gives 75500.
  EXPECT_EQ(row.duration_ms, 75500u);
  EXPECT_EQ(row.events, 42u);
  EXPECT_FALSE(row.signals_only);
  EXPECT_EQ(row.custom_name, "Opening");
  ASSERT_TRUE(row.layers);
  EXPECT_EQ(row.layers->inputs, "studio");
  EXPECT_EQ(row.layers->vibe, "neon");  // empty in [layers]: the top-level vibe
  ASSERT_EQ(row.switches.size(), 1u);
  EXPECT_EQ(row.switches[0].name, "calm");
  EXPECT_TRUE(row.videos.empty());
  // The row has to agree with size for the same folder. The next check asks for more than 480 * 4
  // = 1920 bytes, so the audio has to be counted, not just the short take.toml.
  EXPECT_EQ(row.size_bytes, size(folder));
  EXPECT_GT(row.size_bytes, 480u * 4);
}

TEST(TakeLibrary, AnUnreadableRecordListsWithEmptyValues) {
  struct Case {
    const char* what;
    std::string toml;
    // Passed on to make_take: 10 gives audio with frames, 0 gives audio without frames, and -1
    // gives no audio.
    long frames;
  };
  // The last case holds a valid events = 3 beside the wrong type, yet 0 events are expected: one
  // bad value discards the whole record instead of leaving it half read.
  const Case cases[] = {
      {"empty text", "", 10},
      {"not TOML", "started_unix_ms = [", -1},
      {"a wrong type", "started_unix_ms = \"soon\"\nevents = 3\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const TakeInfo row = info(make_take(t.path / "take", c.toml, c.frames));
    EXPECT_EQ(row.name, "take");
    // Zero milliseconds since the epoch, formatted like any other start time; an unreadable record
    // has no special date.
    EXPECT_EQ(row.date, "1970-01-01 00:00:00");
    EXPECT_EQ(row.duration_ms, 0u);
    EXPECT_EQ(row.events, 0u);
    EXPECT_FALSE(row.custom_name);
    EXPECT_FALSE(row.layers);
    // Audio without frames, or none at all, is a take of signals alone.
    EXPECT_EQ(row.signals_only, c.frames <= 0);
    // The size comes from the files on disk, so it is there even when the record cannot be read.
    EXPECT_GT(row.size_bytes, 0u);
  }
}

TEST(TakeLibrary, ResolvesTheTakeArgument) {
  Library lib;
  const fs::path a = make_take(lib.takes / "2024-05-01T10-00-00-a", "");
  const fs::path b = make_take(lib.takes / "2024-04-01T09-00-00-b", "");
  const fs::path older_a = make_take(lib.older / "2023-01-01T00-00-00-a", "");
  const fs::path elsewhere = make_take(lib.t.path / "elsewhere" / "my take", "");
  // Has to exist so that the argument ending in "x/.." can be followed on disk back to the take.
  fs::create_directory(elsewhere / "x");
  // A case with a take expects success and that folder; a case without one expects failure with
  // exactly this error text.
  struct Case {
    std::string argument;
    std::optional<fs::path> take;
    std::string error;
  };
  const std::string shown = lib.takes.string();
  // The argument may be the word latest, a path, a full name or the end of a name. "00-a" ends
  // both 2024-05-01T10-00-00-a and 2023-01-01T00-00-00-a, and the later date wins even though the
  // other lies in a different layout. A quote inside an unknown name is escaped in the message.
  const Case cases[] = {
      {"latest", a, ""},
      {elsewhere.string(), elsewhere, ""},
      {(elsewhere / ".").string(), elsewhere, ""},  // named by the folder it leads to
      {(elsewhere / "x" / "..").string(), elsewhere, ""},
      {"2024-04-01T09-00-00-b", b, ""},
      {"2023-01-01T00-00-00-a", older_a, ""},  // a name in the older layout
      {"00-a", a, ""},                         // two end with it: the newer
      {"-b", b, ""},
      {"nothing", std::nullopt, "no take \"nothing\" in " + shown},
      {"say \"hi\"", std::nullopt, "no take \"say \\\"hi\\\"\" in " + shown},
      // Empty, it names none: not the newest, though every name ends with it.
      {"", std::nullopt, "no take \"\" in " + shown + " (name one as list_takes gives it, or say latest)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    auto got = resolve(lib.takes, c.argument);
    if (c.take) {
      ASSERT_TRUE(got) << got.error().to_string();
      // Compares with the plain folder path, so a result that still ended in "." or ".." would
      // fail.
      EXPECT_EQ(*got, *c.take);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
  // Never created, so it holds no takes; latest then has an error of its own instead of the "no
  // take" text with the argument in it.
  const fs::path empty = lib.t.path / "empty";
  auto none = resolve(empty, "latest");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "no takes in " + empty.string());
}

TEST(TakeLibrary, RenameSetsOnlyTheCustomName) {
  TempDir t;
  // Holds what a rewrite from parsed fields could lose: comments, an unknown key and a blank line.
  // It also ends inside a table, so a key simply appended to the text would land in [layers].
  const std::string original =
      "# written by the recorder\n"
      "version = 1\n"
      "name = \"jam\"\n"
      "future_key = \"kept\"   # a key this hub does not know\n"
      "\n"
      "[layers]\n"
      "vibe = \"neon\"\n";
  const fs::path folder = make_take(t.path / "take", original);

  struct Step {
    std::string name;
    std::optional<std::string> stored;
  };
  // The steps run in order on the same folder: the first adds the key, the second replaces its
  // value and the third removes it. The comparison after the loop relies on the removal coming
  // last.
  const Step steps[] = {
      {"  Opening\xE2\x80\x83\t", "Opening"},  // Unicode white space trimmed
      {"Second \"best\"", "Second \"best\""},
      {" \xE2\x80\x83 ", std::nullopt},  // white space alone removes it
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Qualified because the fs::path argument would otherwise bring std::filesystem::rename into
    // the overload set through argument-dependent lookup.
    ASSERT_TRUE(takes::rename(folder, s.name));
    const std::string text = text_of(folder / "take.toml");
    toml::table doc;
    ASSERT_NO_THROW(doc = toml::parse(text)) << text;
    EXPECT_EQ(doc["future_key"].value<std::string>(), "kept");
    EXPECT_EQ(doc["layers"]["vibe"].value<std::string>(), "neon");
    // Looks for the key at the top level, so a name written below the [layers] heading would not
    // be found. For the last step both sides are nullopt.
    EXPECT_EQ(doc["custom_name"].value<std::string>(), s.stored) << text;
    EXPECT_EQ(info(folder).custom_name, s.stored);
  }
  EXPECT_EQ(text_of(folder / "take.toml"), original);  // removed: back to the same bytes
  EXPECT_FALSE(fs::exists(folder / ".take.toml.new"));
}

TEST(TakeLibrary, RenameRefusesWhatIsNoTakeAndChangesNothing) {
  TempDir t;
  // The folder does not exist, and rename must report that rather than create a take.
  auto missing = takes::rename(t.path / "nothing", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (t.path / "nothing").string() + " is not a take");

  const fs::path folder = make_take(t.path / "take", "events = [\n");
  auto broken = takes::rename(folder, "x");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "reading take.toml");
  // Text that does not parse is left exactly as it was, so a failed rename cannot damage it
  // further.
  EXPECT_EQ(text_of(folder / "take.toml"), "events = [\n");
}

TEST(TakeLibrary, TrashMovesTheTakeBesideItsTakesFolder) {
  Library lib;
  // A fixed time makes the stamp in the trash path predictable: 1714557600 seconds is
  // 2024-05-01T10-00-00 in UTC.
  const auto at = std::chrono::system_clock::time_point{} + std::chrono::seconds(1714557600);
  const fs::path take = make_take(lib.takes / "2024-05-01T10-00-00-a", "");
  const fs::path stamp = "takes-2024-05-01T10-00-00";
  // The trash lies beside the takes folder, not inside it, with one folder per second of trashing.
  const fs::path trash = lib.takes.parent_path() / ".trash" / stamp;

  auto moved = takes::trash(take, at);
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(*moved, trash / "2024-05-01T10-00-00-a");
  EXPECT_TRUE(fs::exists(*moved / "take.toml"));
  EXPECT_FALSE(fs::exists(take));
  // The list is empty again, so a trashed take no longer shows up in the library.
  EXPECT_TRUE(list(lib.takes).empty());

  // The same name again within the same second: refused, the take stays.
  make_take(take, "");
  auto clash = takes::trash(take, at);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().to_string(), (trash / "2024-05-01T10-00-00-a").string() + " exists already");
  EXPECT_TRUE(fs::exists(take / "take.toml"));
  // One second later the stamp differs, so the same take name finds a free place.
  auto later = takes::trash(take, at + std::chrono::seconds(1));
  ASSERT_TRUE(later) << later.error().to_string();

  // A take of the older layout goes beside the older layout's folder.
  const fs::path old = make_take(lib.older / "2023-01-01T00-00-00-o", "");
  auto moved_old = takes::trash(old, at);
  ASSERT_TRUE(moved_old);
  // The stamp is the same as for the first take, but the trash folder is the one next to the older
  // layout.
  EXPECT_EQ(*moved_old, lib.older.parent_path() / ".trash" / stamp / "2023-01-01T00-00-00-o");
}

TEST(TakeLibrary, TrashPlaces) {
  const auto at = std::chrono::system_clock::time_point{};
  const std::string stamp = "takes-1970-01-01T00-00-00";
  struct Case {
    fs::path take;
    std::optional<fs::path> place;
  };
  // These folders are not created, since the test asks just for the place. A trailing slash
  // changes nothing, and a relative take gets a relative place. "/" has no last name to move, and
  // a path ending in ".." names no take either, so both are refused.
  const Case cases[] = {
      {"/music/takes/t1", "/music/.trash/" + stamp + "/t1"},
      {"/music/takes/t1/", "/music/.trash/" + stamp + "/t1"},
      {"/takes/t1", "/.trash/" + stamp + "/t1"},
      {"/t1", "/.trash/" + stamp + "/t1"},  // a holding folder without parent: the root itself
      {"takes/t1", ".trash/" + stamp + "/t1"},
      {"/", std::nullopt},
      {"takes/..", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.take.string());
    auto place = trash_path(c.take, at);
    if (c.place) {
      ASSERT_TRUE(place) << place.error().to_string();
      EXPECT_EQ(*place, *c.place);
    } else {
      ASSERT_FALSE(place);
      // The message quotes the path as it was given.
      EXPECT_EQ(place.error().to_string(), c.take.string() + " is not in a takes directory");
    }
  }
}

TEST(TakeLibrary, LayerNamesFollowTheLayerNameRule) {
  Meta meta;
  // An empty name passes, as a layer that is not set. A space or a dot inside a name passes too,
  // as in "neon v2" and "calm.1".
  meta.layers = TakeLayers{"studio", "", "main", "neon v2", "pads"};
  meta.switches.push_back({1, Layer::vibe, "calm.1"});
  EXPECT_TRUE(check_layer_names(meta));
  // Refused are a slash anywhere in the name and a dot or a space at its start.
  for (const std::string bad : {"../../etc", "a/b", ".hidden", " padded"}) {
    SCOPED_TRACE(bad);
    // Each copy starts from the accepted meta and gets the bad name in a single place: the
    // top-level vibe, a layer, or a switch. A refusal therefore shows that this place is checked.
    Meta vibe = meta;
    vibe.vibe = bad;
    EXPECT_FALSE(check_layer_names(vibe));
    Meta routing = meta;
    routing.layers->routing = bad;
    EXPECT_FALSE(check_layer_names(routing));
    Meta switched = meta;
    switched.switches[0].name = bad;
    EXPECT_FALSE(check_layer_names(switched));
  }
}

}  // namespace
}  // namespace zelmor::takes
