/*
 * Checks lock file names, the holder's text and its refusal sentence, and then real claims on
 * files in a temporary folder. The claim test needs no second process: flock treats two separate
 * opens of one file as rivals even within one process. Claims must stay in scope while they are
 * meant to block others, because destroying their Lock objects frees the files.
 */
#include "ovanti-zelmor/shell/instance/instance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

namespace zelmor::instance {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string of its own.
    std::string pattern = (fs::temp_directory_path() / "zelmor-locks-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(FileName, KeysAndHash) {
  EXPECT_EQ(file_name(App{}), "app.lock");
  EXPECT_EQ(file_name(Console{9098}), "console-9098.lock");
  EXPECT_EQ(file_name(Console{0}), std::nullopt);
  EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  // The path cannot be resolved, so the hash is taken from its text as given.
  EXPECT_EQ(file_name(Config{"/does/not/exist.toml"}), fmt::format("config-{:016x}.lock", fnv1a("/does/not/exist.toml")));
}

TEST(FileName, ALinkAndItsTargetShareOneLock) {
  TempDir dir;
  // The target must exist, or canonical() would fail and the two spellings would hash differently.
  std::ofstream(dir.path / "zelmor.toml") << "";
  fs::create_symlink(dir.path / "zelmor.toml", dir.path / "link.toml");
  EXPECT_EQ(file_name(Config{dir.path / "link.toml"}), file_name(Config{dir.path / "zelmor.toml"}));
}

TEST(Holder, TextRoundTripsOnFourLines) {
  Holder h{"run", "/a/zelmor.toml (--config)\nsecond", 4242, 9098};
  EXPECT_EQ(h.text(), "pid=4242\nwhat=run\nconsole=9098\nconfig=/a/zelmor.toml (--config) second\n");
  // One input for the parser's edge cases: a plus sign and a carriage return around 7, a port that
  // is no number and becomes 0, a line without '=', an unknown key, and a value that contains '='
  // itself.
  EXPECT_EQ(Holder::parse("pid=+7\r\nwhat=app\nconsole=x\nnoise\nother=1\nconfig=a=b\n"),
            (Holder{"app", "a=b", 7, 0}));
}

TEST(Holder, Refusals) {
  EXPECT_EQ(Holder({"run", "/c/zelmor.toml (user)", 12, 9098}).refusal(),
            "zelmor is already running here (run, pid 12, config /c/zelmor.toml (user)): reach it at "
            "http://127.0.0.1:9098 or `ovanti-zelmor ctl get_state --console 127.0.0.1:9098`. Not starting a second "
            "hub beside it: two would tap and play the same audio. Stop it first, or give this one a config of its own "
            "(`--config FILE`) with ports of its own (`[osc] listen_port` and `[console] port`)");
  // An empty Holder is what a claim returns when the owner's text could not be read in time, so it
  // too must give a full sentence.
  EXPECT_TRUE(Holder{}.refusal().starts_with(
      "zelmor is already running here (a hub, pid unknown): it has no console; stop it from its terminal or its "
      "menu. "));
}

TEST(Claim, SecondOpenFileIsRefusedWithTheHolderAndReleasingFreesIt) {
  TempDir dir;
  Locks locks = Locks::for_user(dir.path / "zelmor" / "zelmor.toml");
  ASSERT_EQ(locks.folder(), dir.path / "zelmor" / "run");
  Holder me = Holder::me("run", 9098, "cfg");
  std::vector<LockKey> keys{Config{dir.path / "zelmor.toml"}, Console{9098}};
  auto first = locks.claim(keys, me);
  ASSERT_TRUE(std::holds_alternative<std::vector<Lock>>(first));
  ASSERT_EQ(std::get<0>(first).size(), 2u);

  // Another key set that shares only the console port: refused by the console
  // lock, and the config lock it took first is given back.
  std::vector<LockKey> other{Config{dir.path / "other.toml"}, Console{9098}};
  // The lock for other.toml is free and taken first; the console lock then fails against `first`.
  auto second = locks.claim(other, Holder::me("replay", 9098, "other"));
  ASSERT_TRUE(std::holds_alternative<Holder>(second));
  EXPECT_EQ(std::get<Holder>(second), me);
  // Had the refused claim kept its config lock, this one would return a Holder and std::get<0>
  // would throw.
  auto other_config_only = locks.claim({Config{dir.path / "other.toml"}}, me);
  EXPECT_EQ(std::get<0>(other_config_only).size(), 1u);

  // Destroys the Lock objects, which closes their descriptors, so the same keys can be claimed
  // again.
  std::get<0>(first).clear();
  auto third = locks.claim(keys, Holder::me("run", 9098, "again"));
  ASSERT_TRUE(std::holds_alternative<std::vector<Lock>>(third));
  // The lock is advisory, so a plain read works while `third` holds it. The text must be the new
  // owner's alone, with nothing left of the first claim's.
  std::ifstream file(std::get<0>(third)[0].path());
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text, Holder::me("run", 9098, "again").text());
}

TEST(Claim, WithoutAFolderNothingIsLocked) {
  // The result is an empty list of locks and not a Holder: a missing folder must not look like a
  // refusal.
  auto taken = Locks::for_user(std::nullopt).claim({App{}}, Holder::me("app", 0, ""));
  EXPECT_TRUE(std::get<0>(taken).empty());
}

}  // namespace
}  // namespace zelmor::instance
