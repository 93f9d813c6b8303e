/*
 * Runs load_setting_aside on real files in a scratch home and checks both what it returns and what
 * it leaves on disk. Each test writes its files, resolves the configuration through an Env over
 * that home, and passes an Aside that collects records of what was moved or repaired. Copies are
 * found by listing the folder, because the tests know only the start of their names.
 */
#include "ovanti-zelmor/config/aside.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "ovanti-zelmor/config/shipped.hpp"
#include "ovanti-zelmor/config/tests/env.hpp"

namespace zelmor::config {
namespace {

using testing_support::env_in;
using testing_support::LogCapture;
using testing_support::Scratch;

// Matches by prefix: for zelmor.toml and `.unreadable-` it takes each name that begins with
// zelmor.toml.unreadable-, whatever follows. Directory order is unspecified, so callers check that
// there is one match before using the first.
std::vector<Path> siblings(const Path& file, std::string_view infix) {
  std::vector<Path> out;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with(file.filename().string() + std::string(infix)))
      out.push_back(entry.path());
  }
  return out;
}

std::string read(const Path& path) { return read_file(path).value(); }

TEST(LoadSettingAside, AnUnreadableConfigurationIsSetAsideAndReplacedByTheShippedText) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  // The header lacks its closing bracket, so the text fails as TOML syntax, before any key is
  // looked at.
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

TEST(LoadSettingAside, AnInputsFileHoldingARowTwiceIsRepairedAndKeptAsItWas) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  // An empty text is valid TOML, which leaves the inputs file as the only source of a record.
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
  // The two rows are identical, so one can go without losing anything; the untouched text stays in
  // the copy.
  EXPECT_EQ(read(inputs), "format = 1\n[[input]]\nname = \"local\"\n");
}

TEST(LoadSettingAside, WhatEndsTheStartLeavesEveryFileWhereItIs) {
  Scratch home;
  LogCapture log;
  const Env env = env_in(home);
  // Found by searching upward from the working folder: never set aside.
  const Path repo = home.write("work/zelmor.toml", "[osc\n");
  // Shared by both loads below, so the last check that it is empty covers the two failures
  // together.
  Aside aside;
  Result<files::Loaded> loaded = load_setting_aside(resolve(std::nullopt, env), aside);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(read(repo), "[osc\n");
  EXPECT_TRUE(siblings(repo, ".unreadable-").empty());

  // A configuration that is not there names nothing to move.
  const Path missing = home.path() / "missing.toml";
  // Here the path is given outright instead of found by searching, and the refusal must not create
  // the file either.
  loaded = load_setting_aside(resolve(missing, env), aside);
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(aside.records.empty());
}

}  // namespace
}  // namespace zelmor::config
