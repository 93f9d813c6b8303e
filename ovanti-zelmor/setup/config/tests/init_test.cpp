/*
 * Runs the init command in scratch homes and checks which texts land where, what it reports and
 * when it refuses. The example it copies is work/zelmor.toml if the test wrote one, since env_in
 * makes work the current folder, and the shipped text otherwise. Layer, routing and vibe files are
 * set up along with it, and files already there are kept.
 */
#include "ovanti-zelmor/setup/config/init.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/tests/env.hpp"

namespace zelmor::config {
namespace {

using testing_support::env_in;
using testing_support::Scratch;

TEST(Init, FreshMachineGetsEverythingAndALayersVibe) {
  Scratch home;
  Env env = env_in(home);
  Result<std::string> out = init_command(env);
  ASSERT_TRUE(out) << out.error().to_string();
  const std::string music = (home.path() / "Music/ovanti.audio/zelmor").string();
  EXPECT_EQ(*out, "copied the shipped example to " + (home.path() / ".config/zelmor/zelmor.toml").string() +
                      "\nits routing: " + music + "/routing/default/routing.toml\nits vibe: " + music +
                      "/vibes/default/vibe.toml\n");
  // The shipped text is kept whole and the vibe is added at its end, so the new config names the
  // vibe that init has just made.
  EXPECT_EQ(home.read(".config/zelmor/zelmor.toml"),
            std::string(shipped::config()) + "\n[layers]\nvibe = \"default\"\n");
  EXPECT_EQ(home.read(".config/zelmor/inputs/default.toml"), shipped::inputs());
  EXPECT_EQ(home.read(".config/zelmor/outputs/default.toml"), shipped::outputs());
  EXPECT_EQ(home.read("Music/ovanti.audio/zelmor/routing/default/routing.toml"), shipped::routing());
  EXPECT_EQ(home.read("Music/ovanti.audio/zelmor/vibes/default/vibe.toml"), shipped::vibe());
}

TEST(Init, KeepsWhatIsThereAndNeverOverwrites) {
  Scratch home;
  Env env = env_in(home);
  // Only the outputs file exists, not zelmor.toml, so init goes ahead and fills in what is missing
  // around it.
  home.write(".config/zelmor/outputs/default.toml", "mine\n");
  ASSERT_TRUE(init_command(env));
  EXPECT_EQ(home.read(".config/zelmor/outputs/default.toml"), "mine\n");
  EXPECT_EQ(home.read(".config/zelmor/inputs/default.toml"), shipped::inputs());

  home.write(".config/zelmor/inputs/default.toml", "edited\n");
  // Now zelmor.toml exists from the first run, and that alone refuses the whole command.
  Result<std::string> again = init_command(env);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            (home.path() / ".config/zelmor/zelmor.toml").string() + " already exists; not overwriting it");
  EXPECT_EQ(home.read(".config/zelmor/inputs/default.toml"), "edited\n");
}

TEST(Init, RepoFileCopiedAsItIsOrWithTheVibeAdded) {
  // The first row names a vibe already and is copied unchanged. In the second the line goes after
  // the last key of [layers], before the empty line. The third keeps the dotted spelling. The
  // fourth has no layers and no newline at its end, so one is supplied before the new table.
  struct Case {
    std::string repo, written;
  } cases[] = {
      {"# mine\n[layers]\nvibe = \"stage\" # kept\n", "# mine\n[layers]\nvibe = \"stage\" # kept\n"},
      {"[layers]\nrouting = \"r\"\n\n# next\n[osc]\n", "[layers]\nrouting = \"r\"\nvibe = \"default\"\n\n# next\n[osc]\n"},
      {"layers.routing = \"r\"\n[osc]\n", "layers.routing = \"r\"\nlayers.vibe = \"default\"\n[osc]\n"},
      {"[osc]\nlisten_port = 9001", "[osc]\nlisten_port = 9001\n\n[layers]\nvibe = \"default\"\n"},
  };
  for (const Case& c : cases) {
    Scratch home;
    Env env = env_in(home);
    Path repo = home.write("work/zelmor.toml", c.repo);
    Result<std::string> out = init_command(env);
    ASSERT_TRUE(out) << out.error().to_string();
    // Only the first line of the report is compared; the routing and vibe lines after it are left
    // out.
    EXPECT_EQ(out->substr(0, out->find('\n')),
              "copied " + repo.string() + " to " + (home.path() / ".config/zelmor/zelmor.toml").string());
    EXPECT_EQ(home.read(".config/zelmor/zelmor.toml"), c.written);
    EXPECT_EQ(home.read("Music/ovanti.audio/zelmor/vibes/default/vibe.toml"), shipped::vibe());
  }
}

TEST(Init, Refusals) {
  Env no_home;
  no_home.home = "";
  EXPECT_EQ(init_command(no_home).error().to_string(), "HOME is not set");

  Scratch home;
  Env env = env_in(home);
  Path repo = home.write("work/zelmor.toml", "[osc\n");
  Result<std::string> bad = init_command(env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("parsing " + repo.string() + ": ", 0), 0u) << bad.error().to_string();
  // The example has to be parsed before anything is written, or a broken config would be left at
  // the user path and block the next init.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/zelmor/zelmor.toml"));

  // An example that cannot be read is named once, in the system's words.
  Path folder = home.mkdir("work/folder.toml");
  EXPECT_EQ(init(folder, home.path() / "out/zelmor.toml", std::nullopt, std::nullopt).error().to_string(),
            "reading " + folder.string() + ": Is a directory");
}

TEST(Init, KeyedRepoFileIsCopiedOwnerOnly) {
  Scratch home;
  Env env = env_in(home);
  // The vibe is named already, so the text needs no addition.
  home.write("work/zelmor.toml", "[mesh]\nkey = \"0123\"\n[layers]\nvibe = \"v\"\n");
  ASSERT_TRUE(init_command(env));
  // The copy must have exactly mode 0600: read and write for the owner, nothing for the group or
  // others.
  EXPECT_EQ(std::filesystem::status(home.path() / ".config/zelmor/zelmor.toml").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace zelmor::config
