#include "ovanti-zelmor/setup/shaders/listing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace zelmor::shaders::edit {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

struct ListedFolder {
  fs::path dir;
  explicit ListedFolder(const std::string& name)
      : dir(fs::temp_directory_path() / ("shader-listing-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ListedFolder() { fs::remove_all(dir); }
  void write(const std::string& name) const { std::ofstream(dir / name) << "void main() {}\n"; }
  // The folder's time set back by `seconds`, as if its last change were that old.
  fs::file_time_type age(int seconds) const {
    const auto at = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    fs::last_write_time(dir, at);
    return at;
  }
};

TEST(ShaderListing, ShaderFilesByNameAndLinksToFilesNothingElse) {
  ListedFolder f("kinds");
  for (const char* name : {"b.wgsl", "a.FRAG", "notes.txt", ".hidden.wgsl"}) f.write(name);
  fs::create_directory(f.dir / "x.glsl");
  fs::create_symlink(f.dir / "b.wgsl", f.dir / "c.fs");
  fs::create_symlink(f.dir / "gone.wgsl", f.dir / "d.fs");
  EXPECT_EQ(shader_names(f.dir), (Names{"a.FRAG", "b.wgsl", "c.fs"}));
  EXPECT_EQ(shader_files(f.dir), (Names{(f.dir / "a.FRAG").string(), (f.dir / "b.wgsl").string(),
                                        (f.dir / "c.fs").string()}));
  EXPECT_TRUE(shader_names(f.dir / "missing").empty());
}

TEST(ShaderListing, AnUnchangedFolderIsNotListedAgain) {
  ListedFolder f("cached");
  f.write("a.wgsl");
  const auto at = f.age(10);
  EXPECT_EQ(shader_names(f.dir), (Names{"a.wgsl"}));
  // A file slipped in with the folder's time put back: the listing kept is answered.
  f.write("b.wgsl");
  fs::last_write_time(f.dir, at);
  EXPECT_EQ(shader_names(f.dir), (Names{"a.wgsl"}));
  // Any change of the folder's time lists it again.
  f.age(5);
  EXPECT_EQ(shader_names(f.dir), (Names{"a.wgsl", "b.wgsl"}));
}

TEST(ShaderListing, AFolderChangedWithinTheLastSecondIsNotKept) {
  ListedFolder f("fresh");
  f.write("a.wgsl");
  const auto at = fs::last_write_time(f.dir);
  EXPECT_EQ(shader_names(f.dir), (Names{"a.wgsl"}));
  // The same time again (a coarse clock): the file added is still seen.
  f.write("b.wgsl");
  fs::last_write_time(f.dir, at);
  EXPECT_EQ(shader_names(f.dir), (Names{"a.wgsl", "b.wgsl"}));
}

}  // namespace
}  // namespace zelmor::shaders::edit
