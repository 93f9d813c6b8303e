/*
 * Checks how the folders and the config file are found from an Env, and how config files are read
 * and written. resolve turns the Env into a ConfigFile, whose source (command line, user, repo or
 * built-in) decides what display, save_target and live_only do with it. save_target also changes
 * that ConfigFile in place, so the order of calls on one object matters. Folder lookups use plain
 * made-up paths; tests that touch files get a scratch home.
 */
#include "ovanti-zelmor/setup/config/folders.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/tests/env.hpp"

namespace zelmor::config {
namespace {

using testing_support::env_in;
using testing_support::LogCapture;
using testing_support::Scratch;

// Lets a table tell an unset variable from an empty one: s(nullptr) is nullopt, s("") is an empty
// string.
std::optional<std::string> s(const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; }

TEST(Folders, UserPathAndMusicFolderFromTheEnvironment) {
  // A relative config_home or music folder is passed over for the one under HOME: "relative/cfg"
  // gives /Users/me/.config. An empty HOME counts as unset. In the last row the absolute /m is
  // enough for a vibes folder without HOME, while the user path stays empty.
  struct Case {
    std::optional<std::string> config_home, home, music;
    std::optional<Path> user, vibes;
  } cases[] = {
      {s("relative/cfg"), s("/Users/me"), s(nullptr), Path("/Users/me/.config/zelmor/zelmor.toml"),
       Path("/Users/me/Music/ovanti.audio/zelmor/vibes")},
      {s("/x/cfg"), s("/Users/me"), s("/Volumes/Music"), Path("/x/cfg/zelmor/zelmor.toml"),
       Path("/Volumes/Music/ovanti.audio/zelmor/vibes")},
      {s(nullptr), s("/Users/me"), s("Music"), Path("/Users/me/.config/zelmor/zelmor.toml"),
       Path("/Users/me/Music/ovanti.audio/zelmor/vibes")},
      {s(nullptr), s(""), s(nullptr), std::nullopt, std::nullopt},
      {s(nullptr), s(nullptr), s("/m"), std::nullopt, Path("/m/ovanti.audio/zelmor/vibes")},
  };
  for (const Case& c : cases) {
    Env env;
    env.config_home = c.config_home;
    env.home = c.home;
    env.music_home = c.music;
    EXPECT_EQ(user_path(env), c.user);
    EXPECT_EQ(default_vibes_dir(env), c.vibes);
  }
}

TEST(Folders, OverridesWinOverTheCallersFolderAndDefaultsFillInOrder) {
  Env env;
  env.home = "/h";
  // With no override set, the caller's folder beats the default. Once vibes_override is set, the
  // same call returns the override instead.
  EXPECT_EQ(vibes_dir(env, Path("/mine")), Path("/mine"));
  EXPECT_EQ(vibes_dir(env, std::nullopt), Path("/h/Music/ovanti.audio/zelmor/vibes"));
  env.vibes_override = Path("/env/vibes");
  EXPECT_EQ(vibes_dir(env, Path("/mine")), Path("/env/vibes"));
  EXPECT_EQ(routing_dir(env, std::nullopt), Path("/h/Music/ovanti.audio/zelmor/routing"));

  // The defaults leave the override out: vibes is still the music folder's although vibes_override
  // is set, and the override is reported apart in vibes_env.
  FolderDefaults d = folder_defaults(env);
  EXPECT_EQ(d.vibes, Path("/h/Music/ovanti.audio/zelmor/vibes"));
  // Mappings sit in the config folder, unlike the others, which sit in the music folder.
  EXPECT_EQ(d.mappings, Path("/h/.config/zelmor/mappings"));
  EXPECT_EQ(d.shaders, Path("/h/Music/ovanti.audio/zelmor/shaders"));
  EXPECT_EQ(d.clipboard, Path("/h/Music/ovanti.audio/zelmor/clipboard"));
  EXPECT_EQ(d.vibes_env, Path("/env/vibes"));
  EXPECT_EQ(d.routing_env, std::nullopt);
}

TEST(Folders, RelativeOverrideFromTheProcessIsIgnored) {
  Scratch home;
  setenv("ZELMOR_VIBES_DIR", "relative/vibes", 1);
  setenv("ZELMOR_ROUTING_DIR", "/abs/routing", 1);
  Result<Env> env = Env::from_process();
  // Unset before the ASSERT, which returns at once on failure and would leave both variables set
  // for later tests in this process.
  unsetenv("ZELMOR_VIBES_DIR");
  unsetenv("ZELMOR_ROUTING_DIR");
  ASSERT_TRUE(env);
  // The relative value is dropped without failing the whole call, and the absolute one beside it
  // is still taken.
  EXPECT_EQ(env->vibes_override, std::nullopt);
  EXPECT_EQ(env->routing_override, Path("/abs/routing"));
}

TEST(Resolve, UserThenWalkUpThenBuiltIn) {
  Scratch home;
  Env env = env_in(home);
  home.mkdir("work/deep");
  // Starts one folder below work, so that work/zelmor.toml can be found only by walking up.
  env.current_dir = home.path() / "work/deep";

  ConfigFile built_in = resolve(std::nullopt, env);
  EXPECT_EQ(built_in.source, Source::BuiltIn);
  // The path of a built-in configuration names the place where a user file would go; nothing
  // exists there yet, and text returns the shipped example.
  EXPECT_EQ(built_in.path, home.path() / ".config/zelmor/zelmor.toml");
  EXPECT_EQ(path_command(built_in), "(built-in example; ovanti-zelmor config init writes " +
                                        (home.path() / ".config/zelmor/zelmor.toml").string() + ")\n");
  EXPECT_EQ(text(built_in).value(), shipped::config());

  // A folder at the user path is not the user's file: the walk-up decides.
  home.mkdir(".config/zelmor/zelmor.toml");
  Path repo = home.write("work/zelmor.toml", "[osc]\n");
  ConfigFile found = resolve(std::nullopt, env);
  EXPECT_EQ(found.source, Source::Repo);
  EXPECT_EQ(found.path, repo);
  EXPECT_EQ(found.display(), repo.string() + " (repo)");

  // The folder has to go before a file of the same name can be written.
  std::filesystem::remove(home.path() / ".config/zelmor/zelmor.toml");
  // An empty file is enough to count as the user's, and it wins over work/zelmor.toml, which is
  // still there.
  Path user = home.write(".config/zelmor/zelmor.toml", "");
  ConfigFile mine = resolve(std::nullopt, env);
  EXPECT_EQ(mine.source, Source::User);
  EXPECT_EQ(mine.display(), user.string() + " (user)");
}

TEST(Resolve, CommandLineNamingTheWalkUpFileIsTheRepoExample) {
  Scratch home;
  Env env = env_in(home);
  home.mkdir("work");
  Path repo = home.write("work/zelmor.toml", "");
  std::filesystem::create_symlink(repo, home.path() / "link.toml");

  // The link and the walk-up file are recognised as one file, which makes the source Repo, yet the
  // path stays as it was given and is not replaced by the link's target.
  ConfigFile via_link = resolve(home.path() / "link.toml", env);
  EXPECT_EQ(via_link.source, Source::Repo);
  EXPECT_EQ(via_link.path, home.path() / "link.toml");
  // The test does not change the process's own folder, so this relative name can match only by way
  // of env.current_dir.
  EXPECT_EQ(resolve(Path("./zelmor.toml"), env).source, Source::Repo);

  // A named file that does not exist is no error for resolve; it shows only when text reads it.
  ConfigFile missing = resolve(home.path() / "none.toml", env);
  EXPECT_EQ(missing.source, Source::CommandLine);
  EXPECT_EQ(missing.display(), (home.path() / "none.toml").string() + " (--config)");
  Result<std::string> read = text(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(),
            "reading config " + (home.path() / "none.toml").string() + ": No such file or directory");
}

TEST(SaveTarget, BuiltInBecomesTheUsersFileOnce) {
  Scratch home;
  Env env = env_in(home);
  ConfigFile file = resolve(std::nullopt, env);
  const Path user = home.path() / ".config/zelmor/zelmor.toml";
  LogCapture log;
  EXPECT_EQ(save_target(file).value(), user);
  EXPECT_EQ(home.read(".config/zelmor/zelmor.toml"), shipped::config());
  // save_target has switched the object from BuiltIn to User. That is why the second call below
  // returns the same path without copying or logging again.
  EXPECT_EQ(file.source, Source::User);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "I config: the built-in example stays as shipped; edits go to " + user.string());
  EXPECT_EQ(log.lines()[1], "I config: " + user.string() + " (user)");
  EXPECT_EQ(save_target(file).value(), user);
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(SaveTarget, RepoIsCopiedAndNamedFileLeftAlone) {
  Scratch home;
  Env env = env_in(home);
  Path repo = home.write("work/zelmor.toml", "# mine\n[osc]\nlisten_port = 9100\n");
  // Although named outright, the file is Repo, because env_in makes work the current folder and
  // the walk-up finds this same file there.
  ConfigFile file = resolve(repo, env);
  ASSERT_EQ(file.source, Source::Repo);
  LogCapture log;
  ASSERT_TRUE(save_target(file));
  // Copied as it is, the comment line included.
  EXPECT_EQ(home.read(".config/zelmor/zelmor.toml"), "# mine\n[osc]\nlisten_port = 9100\n");
  EXPECT_EQ(log.lines().at(0).rfind("I config: the repo example stays as shipped", 0), 0u);
}

TEST(SaveTarget, Refusals) {
  Env no_home;
  no_home.home = "";
  ConfigFile file = resolve(std::nullopt, no_home);
  // Without HOME there is no place for a user file, so the path is empty and save_target has
  // nowhere to copy to.
  EXPECT_EQ(file.path, Path());
  EXPECT_EQ(file.display(), "(built-in example; HOME is unset, so no user config)");
  EXPECT_EQ(save_target(file).error().to_string(), "no user config path (HOME unset); start with --config");

  Scratch home;
  Env env = env_in(home);
  // The order matters: late is resolved while no user file exists, and the file appears
  // afterwards. save_target must then refuse, since copying the example there would destroy the
  // text just written.
  ConfigFile late = resolve(std::nullopt, env);
  Path user = home.write(".config/zelmor/zelmor.toml", "[osc]\n");
  EXPECT_EQ(save_target(late).error().to_string(),
            user.string() + ": appeared after the hub started; restart the hub to use it");
  EXPECT_EQ(home.read(".config/zelmor/zelmor.toml"), "[osc]\n");
}

mode_t mode_of(const Path& p) {
  // Zeroed first, so a failed stat gives mode 0, which matches none of the modes expected below.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(WriteFiles, NewFilesNeverOverwriteAndPrivateKeysStayOwnerOnly) {
  Scratch home;
  Path target = home.path() / "a/b/zelmor.toml";
  // The folders a and b do not exist yet, so write_new has to make them as well.
  ASSERT_TRUE(write_new(target, "x = 1\n"));
  Result<void> again = write_new(target, "y = 2\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "writing " + target.string() + ": File exists");
  EXPECT_EQ(home.read("a/b/zelmor.toml"), "x = 1\n");

  Path keyed = home.path() / "keyed.toml";
  // A text with a key under [mesh] gets mode 0600 as soon as the file is made.
  ASSERT_TRUE(write_new(keyed, "[mesh]\nkey = \"00ff\"\n"));
  EXPECT_EQ(mode_of(keyed), 0600u);
  ::chmod(keyed.c_str(), 0600);
  // The new text holds no key, yet the mode stays 0600: rewriting a file does not open it up to
  // others.
  ASSERT_TRUE(write_atomic(keyed, "[mesh]\nenabled = true\n"));
  EXPECT_EQ(mode_of(keyed), 0600u);
  EXPECT_EQ(home.read("keyed.toml"), "[mesh]\nenabled = true\n");
  // The half-written text must not remain beside the target under this name once the write is
  // done.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "keyed.toml.saving"));
}

TEST(WriteFiles, ALinkedFileIsWrittenWhereItLives) {
  Scratch home;
  Path real = home.write("dotfiles/zelmor.toml", "old\n");
  std::filesystem::create_directories(home.path() / "cfg");
  std::filesystem::create_symlink(real, home.path() / "cfg/zelmor.toml");
  ASSERT_TRUE(write_atomic(home.path() / "cfg/zelmor.toml", "new\n"));
  // Renaming a finished file onto the link would turn the link into a plain file and leave the old
  // text in dotfiles, so both ends are checked.
  EXPECT_TRUE(std::filesystem::is_symlink(home.path() / "cfg/zelmor.toml"));
  EXPECT_EQ(home.read("dotfiles/zelmor.toml"), "new\n");
}

TEST(WriteFiles, TextHoldingTheSigningSeedStaysOwnerOnly) {
  Scratch home;
  // Hides the function of the same name above. The wider mask 07777 also keeps the set-user-id,
  // set-group-id and sticky bits, so a stray one of those would fail the comparison.
  auto mode_of = [](const Path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  const Path plain = home.path() / "plain.toml";
  const Path secret = home.path() / "secret.toml";
  const Path widened = home.path() / "widened.toml";
  ASSERT_TRUE(write_atomic(plain, "[osc]\nlisten_port = 9000\n"));
  ASSERT_TRUE(write_atomic(secret, "[mesh]\nkey = \"00ff\"\n"));
  ASSERT_TRUE(write_atomic(widened, "[osc]\n"));
  ::chmod(widened.c_str(), 0664);
  // The file now exists with 0664, open to the group and to others. Keeping that mode would expose
  // the key, so the new text has to bring it down to 0600.
  ASSERT_TRUE(write_atomic(widened, "[mesh]\nkey = \"00ff\"\n"));
  EXPECT_EQ(mode_of(plain), 0644u);
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(mode_of(widened), 0600u);
}

TEST(WriteFiles, PrivateKeyDetection) {
  // TOML can spell the same key in three ways: under a table heading, dotted, or in an inline
  // table. All three must be found, or a file would be written with a wider mode.
  EXPECT_TRUE(holds_private_key("[mesh]\n  key = \"ab\"\n"));
  EXPECT_TRUE(holds_private_key("mesh.key = \"ab\"\n"));
  EXPECT_TRUE(holds_private_key("mesh = { enabled = true, key = \"ab\" }\n"));
  EXPECT_FALSE(holds_private_key(shipped::config()));
  // The name keyboard merely begins with "key" and must not be taken for one.
  EXPECT_FALSE(holds_private_key("[osc]\nkeyboard = 1\n"));
}

TEST(ReadFiles, WholeTextOrTheSystemsWordsAndNewerFormats) {
  Scratch home;
  std::string big(200000, 'x');  // more than one read's worth
  Path file = home.write("a.toml", big);
  EXPECT_EQ(read_file(file), big);
  const Path gone = home.path() / "gone.toml";
  // Without a second argument the error is the system's words alone; with one, that text and a
  // colon go in front.
  EXPECT_EQ(read_file(gone).error().to_string(), "No such file or directory");
  EXPECT_EQ(read_file(gone, "reading it").error().to_string(), "reading it: No such file or directory");
  // A folder can be opened for reading on POSIX systems but not read, so this failure comes from
  // the read and not from the open.
  EXPECT_EQ(read_file(home.path()).error().to_string(), "Is a directory");

  // Only a whole number above the limit counts as newer. With a limit of 3, 4 is reported, while 3
  // itself, the string "9", a text that does not parse and a missing format give nothing.
  struct Case {
    std::string text;
    std::optional<std::int64_t> newer;
  } cases[] = {{"format = 4\n", 4}, {"format = 3\n", std::nullopt}, {"format = \"9\"\n", std::nullopt},
               {"format = [\n", std::nullopt}, {"locked = true\n", std::nullopt}};
  for (const Case& c : cases) {
    Path f = home.write("f.toml", c.text);
    EXPECT_EQ(newer_format(f, 3), c.newer) << c.text;
  }
  // A missing file is not newer either, so a first write to that path is not held up by this
  // check.
  EXPECT_EQ(newer_format(gone, 3), std::nullopt);
  Path f = home.write("f.toml", "format = 4\n");
  EXPECT_EQ(refuse_newer(f, 3).error().to_string(),
            f.string() + ": format 4 is newer than this hub's 3: it plays, and is never written");
  // The same file passes once the limit is 4, because an equal format is not newer.
  EXPECT_TRUE(refuse_newer(f, 4));
}

// Only a configuration that is never written has the words, and they say
// what keeps edits where the user is.
TEST(LiveOnly, SaidForTheExamplesOnly) {
  const Path user = "/h/.config/zelmor/zelmor.toml";
  const std::string keeps = "; `ovanti-zelmor ctl create_user_config` keeps them from now on";
  const std::string no_home = "; HOME is unset, so only a hub started with --config keeps them";
  const std::string built_in = "edits to the built-in example apply live only and end when the hub stops";
  const std::string repo = "edits to the repository's zelmor.toml apply live only and leave it as shipped";
  // Two separate choices make up the words. The source picks the beginning, and whether a user
  // path is known picks the ending: with one the command is offered, without one only --config is
  // left. A User or CommandLine file gives no words at all.
  const struct {
    ConfigFile file;
    std::optional<std::string> words;
  } cases[] = {
      {{user, user, Source::User}, std::nullopt},
      {{"/show.toml", user, Source::CommandLine}, std::nullopt},
      {{user, user, Source::BuiltIn}, built_in + keeps},
      {{"", std::nullopt, Source::BuiltIn}, built_in + no_home},
      {{"/src/zelmor.toml", user, Source::Repo}, repo + keeps},
      {{"/src/zelmor.toml", std::nullopt, Source::Repo}, repo + no_home},
  };
  for (const auto& c : cases) EXPECT_EQ(live_only(c.file), c.words) << c.file.display();
}

}  // namespace
}  // namespace zelmor::config
