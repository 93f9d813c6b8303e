/*
 * Checks what load_setting_aside does to the files on disk when a setup file has a fault. Each
 * test builds a scratch home, writes files into it, loads through resolve, and then compares three
 * things: the result, the records in Aside, and the bytes and neighbours of the files. The
 * outcomes range from replacing a file and keeping the old one beside it, through repairing it or
 * leaving out one entry, to ending the start with nothing touched. The tests of that last outcome
 * matter most for the user's data, so they check the file's text as well as the error.
 */
#include "ovanti-zelmor/setup/config/aside.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/tests/env.hpp"

namespace zelmor::config {
namespace {

using testing_support::env_in;
using testing_support::LogCapture;
using testing_support::Scratch;

// Matches by prefix, since the rest of a kept file's name varies: for zelmor.toml and
// ".unreadable-" it finds names starting with "zelmor.toml.unreadable-". The iteration order is
// unspecified, so tests assert a count of one before they use the first element.
std::vector<Path> siblings(const Path& file, std::string_view infix) {
  std::vector<Path> out;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(file.filename().string() + std::string(infix)))
      out.push_back(entry.path());
  }
  return out;
}

std::string read(const Path& path) { return ovanti_base::read_all(path).value(); }

// The header "[osc" is never closed, so the text is not TOML at all and no part of it can be kept
// in force. The user's bytes must survive under the new name, and the record must point to that
// name.
TEST(LoadSettingAside, AnUnreadableConfigurationIsSetAsideAndReplacedByTheShippedText) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  const Path user = home.write(".config/zelmor/zelmor.toml", "[osc\nlisten_port = 9000\n");
  Aside aside;
  Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(read(user), shipped::config());
  const std::vector<Path> kept = siblings(user, ".unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), "[osc\nlisten_port = 9000\n");
  ASSERT_EQ(aside.records.size(), 1u);
  EXPECT_EQ(aside.records[0].kind, SetAsideKind::config);
  EXPECT_EQ(aside.records[0].moved_to, kept[0].string());
  EXPECT_FALSE(aside.records[0].repaired);
}

// This text is valid TOML with a value out of range, so a fault found after parsing also sets the
// file aside. The inputs file beside it is sound and must not be drawn in.
TEST(LoadSettingAside, AFaultOfTheConfigurationSetsAsideOnlyTheConfiguration) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  const Path user = home.write(".config/zelmor/zelmor.toml", "[audio]\nsample_rate = 7\n");
  const std::string mine = "format = 1\n[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"mine\"\nkind = \"osc\"\n";
  const Path inputs = home.write(".config/zelmor/inputs/default.toml", mine);
  Aside aside;
  Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_EQ(aside.records.size(), 1u);
  EXPECT_EQ(aside.records[0].kind, SetAsideKind::config);
  EXPECT_EQ(aside.records[0].path, user.string());
  EXPECT_EQ(aside.records[0].why, "[audio] sample_rate at line 2: a sample rate is 8000..384000 Hz, got 7");
  EXPECT_EQ(read(user), shipped::config());
  // The user's inputs stay where they were, and run.
  EXPECT_EQ(read(inputs), mine);
  // Looking at the file alone would not show which inputs run. The channel named "mine" proves
  // that the loaded configuration took the user's inputs and not the shipped ones.
  EXPECT_TRUE(siblings(inputs, ".unreadable-").empty());
  ASSERT_EQ(loaded->config.input.size(), 1u);
  ASSERT_EQ(loaded->config.input[0].channel.size(), 1u);
  EXPECT_EQ(loaded->config.input[0].channel[0].name, "mine");
}

// The two rows are identical, so dropping the second loses nothing. Unlike an unreadable file,
// this one is rewritten in place, and the text from before goes to a ".before-repair-" copy.
TEST(LoadSettingAside, AnInputsFileHoldingARowTwiceIsRepairedAndKeptAsItWas) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  // An empty configuration reads without a fault, so the single record expected below can only be
  // about the inputs.
  home.write(".config/zelmor/zelmor.toml", "");
  const std::string twice = "format = 1\n[[input]]\nname = \"local\"\n[[input]]\nname = \"local\"\n";
  const Path inputs = home.write(".config/zelmor/inputs/default.toml", twice);
  Aside aside;
  Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_EQ(aside.records.size(), 1u);
  EXPECT_EQ(aside.records[0].kind, SetAsideKind::inputs);
  EXPECT_TRUE(aside.records[0].repaired);
  EXPECT_TRUE(aside.records[0].fix.starts_with("Nothing was lost")) << aside.records[0].fix;
  const std::vector<Path> copies = siblings(inputs, ".before-repair-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read(copies[0]), twice);
  EXPECT_EQ(read(inputs), "format = 1\n[[input]]\nname = \"local\"\n");
}

// Two starts that must fail without a trace on disk: a broken file found by the upward search, and
// a named file that does not exist. Both loads share one Aside, so the check for no records at the
// end covers both.
TEST(LoadSettingAside, WhatEndsTheStartLeavesEveryFileWhereItIs) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  // Found by searching upward from the working folder: never set aside.
  const Path repo = home.write("work/zelmor.toml", "[osc\n");
  Aside aside;
  Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(read(repo), "[osc\n");
  EXPECT_TRUE(siblings(repo, ".unreadable-").empty());

  // A configuration that is not there names nothing to move.
  const Path missing = home.path() / "missing.toml";
  loaded = load_setting_aside(resolve(missing, env), aside);
  ASSERT_FALSE(loaded);
  // A failed load must not create the named file either, for example by writing the shipped text
  // there.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(aside.records.empty());
}

// Here the path is given to resolve explicitly, and each case has a different reason for being
// left alone. The error must begin with the path and that reason, so the user learns why nothing
// was moved.
TEST(LoadSettingAside, WhatTheUserNamedOrMadeUnwritableIsNeverMovedOrWritten) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  const Path folder = home.path() / "MySongs";
  home.write("MySongs/song.txt", "la la\n");
  const Path readme = home.write("README.md", "# My band\n\nNot a configuration.\n");
  const Path locked = home.write("locked/zelmor.toml", "[osc\n");
  std::filesystem::permissions(locked,
                               std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const Path closed = home.write("closed/zelmor.toml", "[osc\n");
  std::filesystem::permissions(closed, std::filesystem::perms::none);
  // The order of the checks shows in the first case: "MySongs" does not end in .toml either, yet
  // the reason given is that it is a folder.
  const std::pair<Path, std::string> cases[] = {
      {folder, "(it is a folder)"},
      {readme, "(its name does not end in .toml)"},
      {locked, "(it is read-only)"},
      // The system lets a privileged user open it; then its mode still says read-only.
      {closed, ::geteuid() == 0 ? "(it is read-only)" : "(it cannot be opened: Permission denied)"},
  };
  for (const auto& [path, reason] : cases) {
    Aside aside;
    Result<files::Loaded> loaded = load_setting_aside(resolve(path, env), aside);
    ASSERT_FALSE(loaded) << path;
    EXPECT_TRUE(loaded.error().to_string().starts_with(path.string() + " is left where it is " + reason))
        << loaded.error().to_string();
    EXPECT_TRUE(aside.records.empty()) << path;
    EXPECT_TRUE(siblings(path, ".unreadable-").empty()) << path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(read(folder / "song.txt"), "la la\n");
  EXPECT_EQ(read(readme), "# My band\n\nNot a configuration.\n");
  EXPECT_EQ(read(locked), "[osc\n");
  // The mode is compared before it is changed: the next line opens the file up so that its text
  // can be read back, which would hide a mode altered by the load.
  EXPECT_EQ(std::filesystem::status(closed).permissions(), std::filesystem::perms::none);
  std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
  EXPECT_EQ(read(closed), "[osc\n");
}

// Renaming the link would leave the kept file pointing at the user's real one, and writing through
// the link would overwrite it. So the text is copied aside, and a regular file takes the link's
// place.
TEST(LoadSettingAside, ALinkedConfigurationIsCopiedAsideAndWhatItPointsToIsLeftAsItWas) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  const Path real = home.write("dotfiles/zelmor.toml", "[osc\n");
  std::filesystem::permissions(real, std::filesystem::perms(0640));
  const Path user = home.path() / ".config/zelmor/zelmor.toml";
  std::filesystem::create_directories(user.parent_path());
  // The target is relative to the link's own folder: two levels up from .config/zelmor is the
  // scratch home, where dotfiles lies.
  std::filesystem::create_symlink("../../dotfiles/zelmor.toml", user);
  Aside aside;
  Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(read(real), "[osc\n");
  EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));
  EXPECT_TRUE(siblings(real, ".unreadable-").empty());
  // The fresh configuration stands in the link's place, no more open than what it stands in for.
  EXPECT_FALSE(std::filesystem::is_symlink(user));
  EXPECT_EQ(read(user), shipped::config());
  // By now this is a separate file, so its mode has to be carried over from the link's target:
  // 0640, with no access for others.
  EXPECT_EQ(std::filesystem::status(user).permissions(), std::filesystem::perms(0640));
  const std::vector<Path> kept = siblings(user, ".unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  // Reading the text is not enough here: a moved link would give the same bytes through its
  // target.
  EXPECT_FALSE(std::filesystem::is_symlink(kept[0]));
  EXPECT_EQ(read(kept[0]), "[osc\n");
  ASSERT_EQ(aside.records.size(), 1u);
  EXPECT_EQ(aside.records[0].path, user.string());
  EXPECT_EQ(aside.records[0].moved_to, kept[0].string());
  EXPECT_TRUE(aside.records[0].fix.ends_with(real.string() + " (the file the link pointed to) is left as it was"))
      << aside.records[0].fix;
}

// Faults confined to one entry cost that entry alone. The "synth" row goes and "td" stays, and in
// [mesh] the refused codec does not take `enabled` with it. Neither fault sets the whole file
// aside.
TEST(LoadSettingAside, AnEntryThatDoesNotReadIsLeftOutAndTheFileStaysAsItIs) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  home.write(".config/zelmor/zelmor.toml", "[mesh]\nenabled = true\ncodec = \"mp3\"\n");
  const std::string outputs_text =
      "format = 1\n[[dest]]\nname = \"td\"\nport = 9001\n[[dest]]\nname = \"synth\"\nmidi = [\"x\", 1]\n";
  const Path outputs = home.write(".config/zelmor/outputs/default.toml", outputs_text);
  Aside aside;
  Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_TRUE(loaded->config.mesh.enabled);
  ASSERT_EQ(loaded->config.dest.size(), 1u);
  EXPECT_EQ(loaded->config.dest[0].name, "td");
  EXPECT_EQ(read(outputs), outputs_text);
  EXPECT_TRUE(siblings(outputs, ".unreadable-").empty());
  // The reasons are joined so that a wrong number of records prints what they were.
  std::string whys;
  for (const SetAside& r : aside.records) whys += r.why + "\n";
  ASSERT_EQ(aside.records.size(), 2u) << whys;
  EXPECT_EQ(aside.records[0].kind, SetAsideKind::outputs);
  EXPECT_EQ(aside.records[0].path, outputs.string());
  // A record whose moved_to equals its path stands for a file that was not moved.
  EXPECT_EQ(aside.records[0].moved_to, outputs.string());
  // The second element of `midi` must be a boolean. In the seventh line, midi = ["x", 1], the 1 is
  // the fourteenth character, and the message points there rather than at the start of the row.
  EXPECT_EQ(aside.records[0].why,
            "[[dest]] \"synth\" could not be read: invalid type: an integer, expected a boolean for key "
            "`dest.midi` at line 7 column 14");
  // The order is part of the check: the outputs record comes before the configuration's.
  EXPECT_EQ(aside.records[1].kind, SetAsideKind::config);
  EXPECT_EQ(aside.records[1].why,
            "mesh.codec could not be read: unknown variant `mp3`, expected `l16` or `opus` for key `mesh.codec` "
            "at line 3 column 9");
}

TEST(LoadSettingAside, AnOversizedFileEndsTheStartAndStaysAsItIs) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  home.write(".config/zelmor/zelmor.toml", "");
  // The text is 12 bytes over the limit: 11 for the format line and one for the last newline. The
  // filler is a TOML comment, so size is the sole reason to refuse it, and 12 bytes are too few to
  // show in "4.0 MB".
  const std::string big = "format = 1\n" + std::string(kLargestSetupFile, '#') + "\n";
  const Path inputs = home.write(".config/zelmor/inputs/default.toml", big);
  Aside aside;
  Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().to_string().starts_with(
      inputs.string() + " is left where it is (it is 4.0 MB, and a setup file over 4 MB is not read)"))
      << loaded.error().to_string();
  EXPECT_EQ(read(inputs), big);
  EXPECT_TRUE(aside.records.empty());
}

// Both texts also hold a value that format 1 refuses: an unknown channel kind, and a word where a
// delay belongs. The error must name the format instead, so the format has to be judged before
// such faults can set the file aside or drop an entry.
TEST(LoadSettingAside, AnInputsOrOutputsFileOfANewerFormatIsNeverMovedOrWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"inputs",
       "format = 2\n[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"h\"\nkind = \"hologram\"\n"},
      {"outputs", "format = 2\n[sync]\nsignal_delay_ms = \"hologram\"\n"},
  };
  for (const auto& [layer, text] : cases) {
    // A new home for each case keeps the first case's file from failing the second load.
    Scratch home;
    LogCapture log;
    const Env env = env_in(home);
    home.write(".config/zelmor/zelmor.toml", "");
    const Path file = home.write(".config/zelmor/" + layer + "/default.toml", text);
    Aside aside;
    Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
    ASSERT_FALSE(loaded) << layer;
    EXPECT_TRUE(loaded.error().to_string().starts_with(
        file.string() + " is left where it is: its format 2 is newer than this hub's 1"))
        << loaded.error().to_string();
    EXPECT_EQ(read(file), text);
    EXPECT_TRUE(siblings(file, ".unreadable-").empty());
    EXPECT_TRUE(aside.records.empty());
  }
}

}  // namespace
}  // namespace zelmor::config
