#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "ovanti-toml/data.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-toml/tests/peer.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::save {
namespace {

namespace fs = std::filesystem;
using ovanti_toml::ArrayOfTables;
using ovanti_toml::Document;
using ovanti_toml::Item;
using ovanti_toml::Table;
using ovanti_toml::Value;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zelmor-save-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The values our module reads from a written text are the ones toml++ reads.
void expect_peer_agrees(const std::string& text) {
  auto ours = ovanti_toml::data::read(text);
  auto peer = ovanti_toml::testing::peer_read(text);
  ASSERT_TRUE(ours) << ours.error().to_string() << "\n" << text;
  ASSERT_TRUE(peer) << peer.error().to_string() << "\n" << text;
  EXPECT_TRUE(*ours == *peer) << text;
}

// An edit that parses, runs `f` on the document and prints it.
Edit doc_edit(std::function<void(Document&)> f) {
  return [f](std::string_view text) -> Result<std::string> {
    auto doc = ovanti_toml::parse(text);
    if (!doc) return std::unexpected(doc.error());
    f(*doc);
    return doc->render();
  };
}

ArrayOfTables& rows_of(Document& d, std::string_view key) {
  return *d.root.get(key)->array_of_tables();
}

Table named(std::string name) {
  Table t;
  t.insert("name", Value(std::move(name)));
  return t;
}

struct Case {
  const char* what;
  const char* before;
  std::function<void(Document&)> edit;
  const char* after;
};

TEST(Save, DocumentOperationsKeepTheLayout) {
  const Case cases[] = {
      {"a changed value keeps its trailing comment and the comments above",
       "[audio]\n# frames per buffer\nbuffer_frames = 256   # small\nrate = 48000\n",
       [](Document& d) {
         save::set_value(save::table_at(d.root, "audio", false), "buffer_frames", Value(128));
       },
       "[audio]\n# frames per buffer\nbuffer_frames = 128   # small\nrate = 48000\n"},
      {"an inline table becomes a standard table with the same pairs",
       "a = 1\n# the mesh\nmesh = { enabled = true, peers = [\"x\"] }   # inline\n\n[audio]\nrate = 1\n",
       [](Document& d) { save::set_value(save::table_at(d.root, "mesh", false), "port", Value(7000)); },
       "a = 1\n\n# the mesh\n[mesh]\nenabled = true\npeers = [\"x\"]\nport = 7000\n\n[audio]\nrate = 1\n"},
      {"a plain value where a table is needed is replaced by an empty table", "audio = 5\n[osc]\nport = 1\n",
       [](Document& d) { save::set_value(save::table_at(d.root, "audio", false), "rate", Value(48000)); },
       "[audio]\nrate = 48000\n[osc]\nport = 1\n"},
      {"an existing dotted table stays dotted", "link.tempo = 120.0\n",
       [](Document& d) { save::set_value(save::table_at(d.root, "link", false), "tempo", float32(128.5f)); },
       "link.tempo = 128.5\n"},
      {"a missing table is made; an implicit one prints only its sub-tables", "a = 1\n",
       [](Document& d) {
         auto& device = save::table_at(save::table_at(save::table_at(d.root, "sync", false), "device", true),
                                       "Main Deck", false);
         save::set_value(device, "follow", Value("music"));
       },
       "a = 1\n\n[sync]\n\n[sync.device.\"Main Deck\"]\nfollow = \"music\"\n"},
      {"a new key goes to the end, an existing one keeps its place", "[t]\na = 1\nb = 2\n",
       [](Document& d) {
         auto& t = save::table_at(d.root, "t", false);
         save::set_value(t, "c", Value(3));
         save::set_value(t, "a", Value("x"));
       },
       "[t]\na = \"x\"\nb = 2\nc = 3\n"},
      {"floats print widened from 32 bits; whole values as integers when asked", "[x]\n",
       [](Document& d) {
         auto& t = save::table_at(d.root, "x", false);
         save::set_value(t, "gain", float32(0.1f));
         save::set_value(t, "level", float32(2.0f));
         save::set_value(t, "frames", float32(256.0f, true));
         save::set_value(t, "half", float32(0.5f, true));
       },
       "[x]\ngain = 0.10000000149011612\nlevel = 2.0\nframes = 256\nhalf = 0.5\n"},
      {"renumbering an array made in memory changes nothing", "a = 1\n",
       [](Document& d) {
         ArrayOfTables rows;
         rows.rows.push_back(named("x"));
         rows.rows.push_back(named("y"));
         ovanti_toml::renumber(*d.root.insert("dest", std::move(rows)).array_of_tables());
       },
       "a = 1\n\n[[dest]]\nname = \"x\"\n\n[[dest]]\nname = \"y\"\n"},
      {"an appended input prints after the last old input and before the next table",
       "[[input]]\nname = \"a\"\n[[input.channel]]\nname = \"L\"\n\n[audio]\nrate = 1\n",
       [](Document& d) {
         auto& rows = rows_of(d, "input");
         rows.rows.push_back(named("b"));
         ovanti_toml::renumber(rows);
       },
       "[[input]]\nname = \"a\"\n[[input.channel]]\nname = \"L\"\n\n[[input]]\nname = \"b\"\n\n[audio]\nrate "
       "= 1\n"},
      {"swapped destinations swap with their comments and sub-tables, in the lines they held",
       "top = 1\n\n# first\n[[dest]]\nname = \"a\"\n[dest.timing]\nfollow = \"music\"\n\n# second\n[[dest]]\n"
       "name = \"b\"  # b\n\n[audio]\nrate = 1\n",
       [](Document& d) {
         const std::string order[] = {"b", "a"};
         ovanti_toml::follow_order(rows_of(d, "dest"), order);
       },
       "top = 1\n\n# second\n[[dest]]\nname = \"b\"  # b\n\n# first\n[[dest]]\nname = \"a\"\n[dest.timing]\n"
       "follow = \"music\"\n\n[audio]\nrate = 1\n"},
      {"a table below a row through an implicit one moves with its row",
       "[[d]]\nname = \"a\"\n[d.x.y]\nk = 1\n[[d]]\nname = \"b\"\n[tail]\n",
       [](Document& d) {
         const std::string order[] = {"b", "a"};
         ovanti_toml::follow_order(rows_of(d, "d"), order);
       },
       "[[d]]\nname = \"b\"\n[[d]]\nname = \"a\"\n[d.x.y]\nk = 1\n[tail]\n"},
      {"rows not wanted keep their slots",
       "[[d]]\nname = \"a\"\n[[d]]\nname = \"x\"\n[[d]]\nname = \"b\"\n[[d]]\nid = 1\n",
       [](Document& d) {
         const std::string order[] = {"b", "gone", "a"};
         ovanti_toml::follow_order(rows_of(d, "d"), order);
       },
       "[[d]]\nname = \"b\"\n[[d]]\nname = \"x\"\n[[d]]\nname = \"a\"\n[[d]]\nid = 1\n"},
      {"rows already in order are left alone", "[[d]]\nname = \"a\"\n[[d]]\nname = \"b\"\n",
       [](Document& d) {
         const std::string order[] = {"a", "b"};
         ovanti_toml::follow_order(rows_of(d, "d"), order);
       },
       "[[d]]\nname = \"a\"\n[[d]]\nname = \"b\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = doc_edit(c.edit)(c.before);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(*out, c.after);
    expect_peer_agrees(*out);
  }
}

TEST(Save, RewriteWritesOnlyAChangedText) {
  TempDir dir;
  const auto file = dir.path() / "vibe.toml";
  put(file, "# my vibe\nlocked = false   # not yet\n");
  const auto sibling = dir.path() / "vibe.toml.saving";
  const auto before = fs::last_write_time(file);

  auto lock = [](bool on) {
    return doc_edit([on](Document& d) { save::set_value(d.root, "locked", Value(on)); });
  };
  auto same = rewrite(file, lock(false));
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_FALSE(*same);
  EXPECT_EQ(fs::last_write_time(file), before);
  EXPECT_FALSE(fs::exists(sibling));

  auto changed = rewrite(file, lock(true));
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(slurp(file), "# my vibe\nlocked = true   # not yet\n");
  EXPECT_FALSE(fs::exists(sibling));
  expect_peer_agrees(slurp(file));
}

TEST(Save, FailuresSayWhatAndLeaveTheFileAlone) {
  TempDir dir;
  const auto missing = dir.path() / "missing.toml";
  auto r =
      rewrite(missing, [](std::string_view t) -> Result<std::string> { return std::string(t) + "x = 1\n"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "reading " + missing.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(missing));

  const auto bad = dir.path() / "bad.toml";
  put(bad, "a = \n");
  auto parse_error = rewrite(bad, doc_edit([](Document&) {}));
  ASSERT_FALSE(parse_error);
  EXPECT_EQ(parse_error.error().to_string(),
            "line 1, column 5: expected a value after \"=\", found a line end");
  EXPECT_EQ(slurp(bad), "a = \n");

  const auto binary = dir.path() / "binary.toml";
  put(binary, "a = \"\xff\"\n");
  auto not_utf8 = rewrite(binary, doc_edit([](Document&) {}));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().to_string(), "reading " + binary.string() + ": the file is not UTF-8 text");

  // the sibling cannot be made: the folder is gone
  const auto nowhere = dir.path() / "gone" / "x.toml";
  auto w = write_atomic(nowhere, "a = 1\n");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(),
            "writing " + (dir.path() / "gone" / "x.toml.saving").string() + ": No such file or directory");

  // the rename fails: the target is a folder; the complete sibling stays
  const auto folder = dir.path() / "folder.toml";
  fs::create_directory(folder);
  fs::create_directory(folder / "inside");
  auto rn = write_atomic(folder, "a = 1\n");
  ASSERT_FALSE(rn);
  EXPECT_EQ(rn.error().chain().front(), "replacing " + folder.string());
  EXPECT_EQ(slurp(dir.path() / "folder.toml.saving"), "a = 1\n");
}

TEST(Save, AWriteThatFailsLeavesNoHalfWrittenSibling) {
  // A file as large as the limit allows: the write of a longer text fails
  // as on a full disk.
  TempDir dir;
  const auto target = dir.path() / "big.toml";
  put(target, "a = 1\n");
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto w = write_atomic(target, std::string(8192, '#'));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(),
            "writing " + (dir.path() / "big.toml.saving").string() + ": File too large");
  EXPECT_FALSE(fs::exists(dir.path() / "big.toml.saving"));
  EXPECT_EQ(slurp(target), "a = 1\n");
}

TEST(Save, AtomicWriteKeepsModesAndTruncatesAnOldSibling) {
  TempDir dir;
  const auto secret = dir.path() / "secret.toml";
  put(secret, "token = \"old\"\n");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  put(dir.path() / "secret.toml.saving", std::string(1000, 'x'));  // left by a failed save
  ASSERT_TRUE(write_atomic(secret, "token = \"new\"\n"));
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(secret), "token = \"new\"\n");

  const auto fresh = dir.path() / "fresh";
  ASSERT_TRUE(write_atomic(fresh, "a = 1\n", 0640));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(fs::exists(dir.path() / "fresh"));
  EXPECT_FALSE(fs::exists(dir.path() / "fresh.toml.saving"));
}

TEST(Save, ALinkedFileIsWrittenWhereTheLinkPoints) {
  TempDir dir;
  fs::create_directory(dir.path() / "dotfiles");
  const auto real = dir.path() / "dotfiles" / "zelmor.toml";
  put(real, "a = 1\n");
  const auto link = dir.path() / "zelmor.toml";
  fs::create_symlink(real, link);
  ASSERT_TRUE(write_atomic(link, "a = 2\n"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), "a = 2\n");
}

TEST(Save, SavingSiblingNames) {
  EXPECT_EQ(saving_sibling("/c/zelmor.toml"), fs::path("/c/zelmor.toml.saving"));
  EXPECT_EQ(saving_sibling("/c/current"), fs::path("/c/current.toml.saving"));
  EXPECT_EQ(saving_sibling("/c/notes.txt"), fs::path("/c/notes.toml.saving"));
}

TEST(Save, ConfigSaveGoesToTheTargetAndGivesItsPath) {
  TempDir dir;
  const auto user = dir.path() / "zelmor.toml";
  put(user, "# mine\nmode = \"run\"\n");
  int targets = 0;
  auto target = [&]() -> Result<fs::path> {
    ++targets;
    return user;
  };
  auto unchanged =
      save_config_with(target, [](std::string_view t) -> Result<std::string> { return std::string(t); });
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, user);
  auto changed = save_config_with(
      target, doc_edit([](Document& d) { save::set_value(d.root, "mode", Value("replay")); }));
  ASSERT_TRUE(changed);
  EXPECT_EQ(slurp(user), "# mine\nmode = \"replay\"\n");
  EXPECT_EQ(targets, 2);

  auto refused = save_config_with([]() -> Result<fs::path> { return ovanti_base::fail("no user folder"); },
                                  [](std::string_view t) -> Result<std::string> { return std::string(t); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "no user folder");
}

}  // namespace
}  // namespace zelmor::save
