// The standard shaders as start-up puts them on disk: all nineteen, read-only,
// rewritten only where their bytes differ, and a folder that cannot be had
// costs the hub nothing but a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "ovanti-base/json.hpp"

#include "ovanti-base/file.hpp"
#include "ovanti-zelmor/setup/shaders/standard.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-shader/header.hpp"

namespace {

namespace fs = std::filesystem;
namespace standard = zelmor::shaders::standard;
namespace logger = zelmor::logger;

// A fresh folder of its own for each test, so that runs side by side never meet; it goes, with all
// that was installed into it, when the test's scope ends.
struct TempDir {
  fs::path path;
  TempDir() {
    // An array and not a pointer to a literal: mkdtemp writes the folder's real name over the X's
    // in place.
    char name[] = "/tmp/zelmor-standard-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ec;
    // What was installed is read-only, so the owner's write bit is given back throughout the tree
    // before it is removed.
    for (auto& e : fs::recursive_directory_iterator(path, ec))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// Looks at the mode bits instead of trying to write, since root may write whatever the mode says.
// All three write bits must be off: 0444 passes, 0644 does not. A file that is missing counts as
// not read-only.
bool read_only(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// Keyed by bare file name, so two snapshots compared as whole maps differ when a file was added,
// removed or written again.
std::map<std::string, fs::file_time_type> times(const fs::path& folder) {
  std::map<std::string, fs::file_time_type> out;
  for (const auto& e : fs::directory_iterator(folder))
    out[e.path().filename()] = fs::last_write_time(e.path());
  return out;
}

// The writer given to the logger captures nothing, so it finds the list to fill through this
// pointer.
std::vector<std::string>* seen = nullptr;

// Collects the logger's lines while it lives. The pointer and the writer are shared, so one may
// live at a time: the tests end the first in an inner block before making a second.
struct Lines {
  std::vector<std::string> lines;
  Lines() {
    seen = &lines;
    logger::set_writer_for_tests([](std::string_view line) { seen->emplace_back(line); });
  }
  ~Lines() { logger::set_writer_for_tests(nullptr); }
};

TEST(StandardShaders, AFirstStartWritesAllNineteenReadOnlyWithTheirHeaders) {
  TempDir home;
  const fs::path folder = home.path / "data" / "ovanti-zelmor" / "shaders" / "standard";
  ASSERT_EQ(standard::install(folder), folder);
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    ++count;
    EXPECT_TRUE(read_only(e.path())) << e.path();
  }
  EXPECT_EQ(count, standard::COUNT);
  for (const auto& file : standard::FILES) {
    auto text = ovanti_base::read_all(folder / file.name);
    ASSERT_TRUE(text) << file.name;
    EXPECT_EQ(*text, file.bytes);
    auto raw = zelmor_shader::header::raw(*text);
    ASSERT_TRUE(raw) << file.name;
    auto header = nlohmann::json::parse(raw->second);
    EXPECT_EQ(header["CREDIT"], "zelmor standard shaders") << file.name;
    EXPECT_EQ(header["CATEGORIES"][0], "Standard") << file.name;
    const auto& inputs = header["INPUTS"];
    // The wipe has one more fixed input, `plate`, in second place, so five names are compared
    // there and four elsewhere. The order counts as well as the names.
    const bool wipe = file.name == "wipe.fs";
    std::vector<std::string> first;
    for (std::size_t i = 0; i < (wipe ? 5U : 4U); ++i) first.push_back(inputs[i]["NAME"]);
    const std::vector<std::string> want =
        wipe ? std::vector<std::string>{"inputImage", "plate", "spectrum", "amount", "react"}
             : std::vector<std::string>{"inputImage", "spectrum", "amount", "react"};
    EXPECT_EQ(first, want) << file.name;
    // The first pass writes into the target `sig`; the last names no target, which makes it the
    // one that draws the final picture.
    EXPECT_EQ(header["PASSES"][0]["TARGET"], "sig") << file.name;
    EXPECT_FALSE(header["PASSES"].back().contains("TARGET")) << file.name;
  }
}

TEST(StandardShaders, OnlyAFileThatDiffersIsWrittenAgain) {
  TempDir home;
  const fs::path folder = home.path / "standard";
  ASSERT_TRUE(standard::install(folder));
  const auto before = times(folder);
  // Far enough apart for any file system's clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(standard::install(folder));
  EXPECT_EQ(times(folder), before);

  // The two ways a file can differ: one is gone, the other holds other bytes.
  fs::remove(folder / "bloom.fs");
  // The write bit must come back first, or the stream below could not open the file. That stream
  // is a temporary and closes at the end of its statement, so the new text is on disk before the
  // next install.
  fs::permissions(folder / "vhs.fs", fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(folder / "vhs.fs") << "my own VHS";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(standard::install(folder));
  const auto after = times(folder);
  for (const auto& [name, time] : after) {
    if (name == "bloom.fs" || name == "vhs.fs") continue;
    EXPECT_EQ(time, before.at(name)) << name;
  }
  EXPECT_EQ(after.size(), standard::COUNT);
  for (const char* name : {"bloom.fs", "vhs.fs"}) {
    EXPECT_TRUE(read_only(folder / name)) << name;
    // 1 and 17 are the places of bloom.fs and vhs.fs in FILES; a shader put in ahead of either
    // shifts them.
    EXPECT_EQ(ovanti_base::read_all(folder / name).value(), standard::FILES[name[0] == 'b' ? 1 : 17].bytes);
  }
}

TEST(StandardShaders, StartUpInstallsOnlyWhereItMayAndSaysWhyNot) {
  TempDir home;
  zelmor::config::Env env;
  EXPECT_EQ(standard::standard_dir(env), std::nullopt);
  {
    Lines lines;
    // Neither having no folder nor the flag being set is a failure: both end without a warning,
    // and the second without making the folder it was given.
    EXPECT_EQ(standard::install_at_start(standard::standard_dir(env), false), std::nullopt);
    EXPECT_EQ(standard::install_at_start(home.path / "test", true), std::nullopt);
    EXPECT_TRUE(lines.lines.empty());
  }
  EXPECT_FALSE(fs::exists(home.path / "test"));

  env.data_home = (home.path / "data").string();
  const fs::path folder = home.path / "data" / "ovanti-zelmor" / "shaders" / "standard";
  EXPECT_EQ(standard::standard_dir(env), folder);
  EXPECT_EQ(standard::install_at_start(folder, false), folder);

  // A plain file where the folder should be makes the install fail for root too, which a folder
  // without write permission would not.
  std::ofstream(home.path / "plain") << "not a folder";
  Lines lines;
  EXPECT_EQ(standard::install_at_start(home.path / "plain", false), std::nullopt);
  ASSERT_EQ(lines.lines.size(), 1U);
  EXPECT_NE(lines.lines[0].find("could not write the standard shaders into " +
                                (home.path / "plain").string() + ": Not a directory"),
            std::string::npos)
      << lines.lines[0];
}

}  // namespace
