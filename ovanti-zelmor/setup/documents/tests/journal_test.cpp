/*
 * Checks the journal against real files, then the functions that compare and rename settings
 * documents. The tests that write files work in a temporary folder declared before the journal, so
 * the journal is destroyed first and the folder removed after it. The journal opens its file at
 * the first append and keeps the last run's file under another name. The write_some hook replaces
 * the write call to bring about short and failing writes, and reading the file back, with its
 * count of unreadable lines, shows whether a broken line was cut out whole.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ovanti-base/json.hpp"
#include "ovanti-zelmor/setup/documents/disk.hpp"
#include "ovanti-zelmor/setup/documents/journal.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::documents {
namespace {

namespace fs = std::filesystem;
using zelmor_api::history::Author;

struct Folder {
  fs::path dir;
  Folder() {
    dir = fs::temp_directory_path() / ("journal-test-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir);
  }
  // Gives the owner all rights back before removing, and passes an error code to both calls
  // because an exception must not leave a destructor.
  ~Folder() {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, ignored);
    fs::remove_all(dir, ignored);
  }
  fs::path journal() const { return dir / "journal.jsonl"; }
};

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

JournalEntry entry(std::uint64_t seq, std::uint32_t ms, std::string vibe = "dusk \"late\"") {
  return {seq, Author::ctl, std::move(vibe),
          zelmor_api::ZelmorRequest(zelmor_api::ZelmorApiSetDeviceDelayParams{ms})};
}

TEST(Journal, OnlyAConfigurationOfTheUsersOwnGetsAJournal) {
  using config::Source;
  EXPECT_EQ(journal_path_for(config::ConfigFile{"/c/zelmor.toml", std::nullopt, Source::CommandLine}),
            fs::path("/c/journal.jsonl"));
  EXPECT_EQ(journal_path_for(config::ConfigFile{"/u/zelmor.toml", std::nullopt, Source::User}),
            fs::path("/u/journal.jsonl"));
  // A journal lies beside a configuration given on the command line or belonging to the user; one
  // from the repository or built in gets none, and neither does a missing one.
  EXPECT_FALSE(journal_path_for(config::ConfigFile{"/r/zelmor.toml", std::nullopt, Source::Repo}));
  EXPECT_FALSE(journal_path_for(config::ConfigFile{"/b/zelmor.toml", std::nullopt, Source::BuiltIn}));
  EXPECT_FALSE(journal_path_for(std::nullopt));
  EXPECT_EQ(previous_of("/c/journal.jsonl"), fs::path("/c/journal.prev.jsonl"));
}

TEST(Journal, LinesHoldTheirKeysInDeclaredOrderAndReadBack) {
  Folder f;
  std::ofstream(f.journal()) << "last run\n";
  std::ofstream(f.dir / "journal.prev.jsonl") << "older run\n";
  {
    Journal journal(f.journal());
    EXPECT_FALSE(journal.is_open()) << "opened by the first append only";
    journal.append(entry(0, 20));
    journal.append(entry(1, 30, "ünï"));
  }
  EXPECT_EQ(read(f.dir / "journal.prev.jsonl"), "last run\n");
  const std::string text = read(f.journal());
  EXPECT_TRUE(text.starts_with(
      R"({"seq":0,"author":"ctl","vibe":"dusk \"late\"","request":{"set_device_delay":{"ms":20}}})"
      "\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n"));
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The ordered variant keeps the keys as they stand in the text; plain nlohmann::json would
    // sort them, and the check would say nothing about the file.
    const auto json = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"seq", "author", "vibe", "request"}));
  }
  auto back = read_journal(f.journal());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->entries, (std::vector<JournalEntry>{entry(0, 20), entry(1, 30, "ünï")}));
  EXPECT_EQ(back->unreadable, 0u);

  struct stat st {};
  ASSERT_EQ(::stat(f.journal().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Journal, ShortWritesAreContinuedAndAFailedOneIsCutBack) {
  Folder f;
  Journal journal(f.journal());
  int calls = 0;
  journal.write_some = [&](int fd, const void* data, std::size_t size) -> ssize_t {
    ++calls;
    return ::write(fd, data, std::min<std::size_t>(size, 7));
  };
  journal.append(entry(0, 1));
  // The line is 88 bytes long with its newline, so at 7 bytes a call it takes at least 13 calls,
  // well past 5.
  EXPECT_GT(calls, 5);

  // The disk fills half-way through the next line.
  journal.write_some = [](int fd, const void* data, std::size_t size) -> ssize_t {
    // 88 bytes go out as 44, 22 and 11; with 11 left the disk is full, so 77 bytes of a broken
    // line are in the file when the failure is seen.
    if (size > 20) return ::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
  };
  journal.append(entry(1, 2));
  EXPECT_TRUE(journal.is_open()) << "a write failure keeps the file";

  journal.write_some = nullptr;
  journal.append(entry(2, 3));
  auto back = read_journal(f.journal());
  ASSERT_TRUE(back);
  // Entry 1 is lost as a whole, and the count of no unreadable lines below means that its 77 bytes
  // were cut off before entry 2 was written.
  EXPECT_EQ(back->entries, (std::vector<JournalEntry>{entry(0, 1), entry(2, 3)}));
  EXPECT_EQ(back->unreadable, 0u);
}

TEST(Journal, ACrashLikePartialLineIsCutBeforeTheNextGoodEntry) {
  Folder f;
  Journal journal(f.journal());
  journal.append(entry(0, 1));
  // What a write cut short leaves when cutting it back failed too.
  std::ofstream(f.journal(), std::ios::app) << R"({"seq":1,"author":"ctl","vi)";
  // The stray text has no newline, so writing straight after it would join it with this entry and
  // make both unreadable.
  journal.append(entry(2, 3));
  auto back = read_journal(f.journal());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, (std::vector<JournalEntry>{entry(0, 1), entry(2, 3)}));
  EXPECT_EQ(back->unreadable, 0u);

  // A reader of a file left by another run skips what is not a whole entry.
  std::ofstream(f.journal(), std::ios::app) << "{\"seq\":3,\n";
  back = read_journal(f.journal());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries.size(), 2u);
  EXPECT_EQ(back->unreadable, 1u);
}

TEST(Journal, WithoutAPlaceOrAMovableOldJournalNothingIsWritten) {
  Folder f;
  {
    Journal none;
    none.append(entry(0, 1));
    EXPECT_FALSE(none.is_open());
  }

  // The previous run's journal cannot be moved aside: appending to it would
  // mix two runs' numbers, so this run keeps none.
  std::ofstream(f.journal()) << "last run\n";
  // A folder with something in it holds the previous journal's name, and a file cannot be renamed
  // onto that.
  fs::create_directories(f.dir / "journal.prev.jsonl" / "busy");
  Journal blocked(f.journal());
  blocked.append(entry(0, 1));
  EXPECT_FALSE(blocked.path());
  EXPECT_EQ(read(f.journal()), "last run\n");

  // Root may write whatever the permission bits say, so for root the append would succeed and the
  // case would prove nothing.
  if (::geteuid() != 0) {
    const fs::path locked = f.dir / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    Journal unwritable(locked / "journal.jsonl");
    unwritable.append(entry(0, 1));
    EXPECT_FALSE(unwritable.path()) << "no later append tries again";
    fs::permissions(locked, fs::perms::owner_all);
  }
}

TEST(Journal, TheMeshKeyNeverReachesTheJournal) {
  const std::string text = "[mesh]\nkey = \"s3cret\" # ours\nenabled = true\n";
  auto request = redacted(zelmor_api::ZelmorRequest(zelmor_api::ZelmorApiReloadParams{text}));
  const std::string line = line_of({0, Author::gui, "", request});
  EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  // The mark must be there too, or a request dropped entirely would also pass the check above.
  EXPECT_NE(line.find(std::string(kRedacted)), std::string::npos) << line;
  EXPECT_EQ(redact_secrets("not = [toml"), "not = [toml");
}

// ---- the documents on disk ----

TEST(Disk, StartOnlySectionsTable) {
  struct Case {
    const char* before;
    const char* after;
    std::vector<std::string> sections;
  };
  // The answer depends on the key, not just on the section: in [mesh], `enabled` gives no notice
  // and `port` does, and the same goes for `mcp` and `mcp_port` in [api]. The notice for "osc"
  // comes before the one for "mesh" although the text has them the other way round. Text that does
  // not parse gives no notice, and neither does a mere change in the order of keys.
  const Case cases[] = {
      {"[mesh]\nenabled = false\n[api]\nmcp = false\n[audio]\nbuffer_frames = 256\n",
       "[mesh]\nenabled = true\n[api]\nmcp = true\n[audio]\nbuffer_frames = 128\nsample_clock = \"dac\"\n",
       {}},
      {"[api]\nmcp_port = 1\n", "[api]\nmcp_port = 2\n", {"api"}},
      {"[midi]\nx = 1\n", "", {"midi"}},
      {"", "[pad]\nx = 1\n", {"pad"}},
      {"[mesh]\nenabled = true\n", "", {}},
      {"[mesh]\nport = 1\n[osc]\nport = 1\n", "[mesh]\nport = 2\n[osc]\nport = 2\n", {"osc", "mesh"}},
      {"[osc]\nport = 1\n", "[osc\nport = 2\n", {}},
      {"[osc]\na = 1\nb = 2\n", "[osc]\nb = 2\na = 1\n", {}},
      {"[set]\nvibes = [\"a\"]\n", "[set]\nvibes = [\"b\"]\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want;
    for (const auto& s : c.sections)
      want.push_back("[" + s + "] changed: it takes effect when the hub restarts");
    EXPECT_EQ(at_start(c.before, c.after), want) << c.before << " → " << c.after;
    EXPECT_EQ(at_start(c.after, c.before), want) << "symmetric";
  }
}

TEST(Disk, Renames) {
  const std::map<std::string, std::string> renames{{"a", "b"}, {"b", "c"}, {"x", "y"}, {"y", "x"}};
  EXPECT_EQ(follow_renames(renames, "a"), "c") << "renamed twice";
  EXPECT_EQ(follow_renames(renames, "q"), "q");
  (void)follow_renames(renames, "x");  // a cycle ends
  const auto rekeyed = rekey({{"a", "from a"}, {"b", "from b"}, {"q", "q"}},
                             [&](std::string_view n) { return follow_renames(renames, n); });
  // "a" and "b" both end at "c", and of these two the text of "b" is the one kept; "q" has no
  // rename and keeps its key.
  EXPECT_EQ(rekeyed, (std::map<std::string, std::string>{{"c", "from b"}, {"q", "q"}}));
  // A text kept under an old name came from the history: it wins over the
  // one the name now has, whichever sorts first.
  const auto back = rekey({{"a", "from the history"}, {"c", "now"}, {"z", "from z"}},
                          [](std::string_view n) { return n == "a" ? "c" : n == "z" ? "b" : std::string(n); });
  EXPECT_EQ(back, (std::map<std::string, std::string>{{"b", "from z"}, {"c", "from the history"}}));
}

}  // namespace
}  // namespace zelmor::documents
