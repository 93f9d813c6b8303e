// The mapping sets part on its own: the running set's name as the layer
// shows it, its controller files in the mappings folder, its row among the
// library's sets, and the names a set may not take.
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_commits.hpp"
#include "ovanti-zelmor/control_plane/plane/store_mappings.hpp"
#include "ovanti-zelmor/control_plane/plane/store_routing.hpp"
#include "ovanti-zelmor/control_plane/plane/store_running.hpp"

namespace zelmor::plane::store_mappings_part_test {
namespace {

namespace fs = std::filesystem;
namespace ly = zelmor_api::layers;

// What the part reads beside its own state, left empty: no folder is
// configured, and nothing here commits.
struct NoCommits final : parts::Commits {
  StatePatch commit_touching(Touch) override { return {}; }
};
struct Beside {
  parts::Running core;
  parts::Routing routing;
  NoCommits commits;
  parts::MappingSets sets{core, routing, commits};
};

struct MappingsFolder : ::testing::Test, Beside {
  fs::path dir = fs::temp_directory_path() / ("mapping-sets-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir / "gig"); }
  void TearDown() override { fs::remove_all(dir); }
  void file(const fs::path& path) { std::ofstream(dir / path) << "# a mapping\n"; }
};

TEST_F(MappingsFolder, TheRunningSetsFilesAreItsTomlFilesSortedWithoutHiddenOnes) {
  file("gig/twister.toml");
  file("gig/apc.toml");
  file("gig/.twister.toml");
  file("gig/notes.txt");
  EXPECT_EQ(sets.shown(), "default");
  EXPECT_TRUE(sets.files(dir).empty()) << "the default set has no folder here";
  sets.select("gig");
  EXPECT_EQ(sets.name(), "gig");
  EXPECT_TRUE(sets.running("gig"));
  EXPECT_EQ(sets.files(dir), (std::vector<fs::path>{dir / "gig/apc.toml", dir / "gig/twister.toml"}));
}

TEST_F(MappingsFolder, TheListShowsTheRunningSetEvenWithoutAFolder) {
  const auto library = layers::Library::folder(dir, "mapping set");
  const ly::LayerList list = sets.list(dir, library);
  EXPECT_EQ(list.current, "default");
  std::vector<std::string> names;
  for (const ly::LayerInfo& row : list.files) {
    names.push_back(row.name);
    EXPECT_EQ(row.program, row.name == "default") << row.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"default", "gig"}));
  EXPECT_EQ(sets.state(dir, true).origin, ly::LayerOrigin::shipped);
  sets.select("gig");
  EXPECT_EQ(sets.state(dir, true).origin, ly::LayerOrigin::file);
  EXPECT_TRUE(sets.state(dir, true).autosave);
  EXPECT_FALSE(sets.state(std::nullopt, false).autosave) << "no mappings folder: nothing is written";
}

TEST(MappingSetsPart, ReservedAndUnplainNamesAreRefused) {
  for (const char* bad : {"current", "empty", "../up", ""})
    EXPECT_FALSE(parts::MappingSets::check(bad).has_value()) << bad;
  EXPECT_TRUE(parts::MappingSets::check("gig-2").has_value());
}

}  // namespace
}  // namespace zelmor::plane::store_mappings_part_test
