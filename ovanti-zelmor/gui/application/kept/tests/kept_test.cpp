/*
 * Runs the kept records and the window geometry against real files, comparing what lands on disk
 * character for character. Each test gets a fresh temporary home, and the environment is pointed
 * at it before any call, because the code under test looks its paths up from the environment at
 * each call. Tests then either plant raw text and read it through the parsers, or call the writers
 * and read the raw text back. The environment belongs to the whole process, so these tests must
 * not run on parallel threads of one process.
 */
#include "ovanti-zelmor/gui/application/kept/kept.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zelmor::gui {
namespace {

namespace fs = std::filesystem;

// A temporary home with its own window folder; the variables it sets are
// put back afterwards.
class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place; a pointer to a literal could not
    // be written to.
    char name[] = "/tmp/kept-test-XXXXXX";
    root = mkdtemp(name);
    keep_env("HOME", root.string());
    keep_env("XDG_DATA_HOME", (root / "data").string());
    // Cleared because a value inherited from the developer's shell would win over the temporary
    // folder, and the tests would then read and write that file.
    unsetenv("ZELMOR_WINDOW_FILE");
  }
  void TearDown() override {
    // An empty optional means the variable did not exist before, so it is removed again rather
    // than set to an empty text. Tests may change HOME or XDG_DATA_HOME with plain setenv or
    // unsetenv: the values restored here are those from before SetUp.
    for (auto& [name, value] : saved)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    unsetenv("ZELMOR_WINDOW_FILE");
    fs::remove_all(root);
  }
  void keep_env(const std::string& name, const std::string& value) {
    // The old value is copied into a string before setenv runs, as the pointer from getenv may no
    // longer be valid once the variable changes.
    const char* was = std::getenv(name.c_str());
    saved.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  fs::path put(const std::string& name, std::string_view text) {
    const fs::path path = root / name;
    // Binary mode keeps bytes such as \xff\xfe as given. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before a caller reads the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A missing file gives an empty text, so comparing with a non-empty one also proves that the
  // file exists.
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Spelled out here rather than taken from kept::path, so that a change of folder or file name
  // there shows up as a failing test.
  fs::path window_file() const { return root / "data" / "ovanti-zelmor" / "window.toml"; }

  fs::path root;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Home, FilesThatDoNotReadAreAbsent) {
  // Each text goes through both readers. The window file has no required key and ignores unknown
  // ones, so a resume's text reads as a window file with nothing set; the resume needs its tab and
  // refuses a guide step it does not know. The first case also shows a whole number (400) accepted
  // for a size.
  const struct {
    const char* text;
    bool file, resume;
  } cases[] = {
      {"width = 800.0\nheight = 400\nother = 1\n", true, false},
      {"width = \"wide\"\n", false, false},     // wrongly typed
      {"width = [\n", false, false},            // not TOML
      {"\xff\xfe = 1\n", false, false},         // not UTF-8
      {"setup = true\nguide = [\"camera\"]\n", true, false},  // a resume without a tab
      {"tab = \"Video\"\nguide = [\"lens\"]\n", true, false},  // a step nobody asks
      {"tab = \"Video\"\nsetup = true\nguide = [\"camera\"]\n", true, true},
  };
  for (const auto& c : cases) {
    const auto path = put("case.toml", c.text);
    EXPECT_EQ(kept::read_file(path).has_value(), c.file) << c.text;
    EXPECT_EQ(kept::read_resume(path).has_value(), c.resume) << c.text;
  }
  EXPECT_FALSE(kept::read_file(root / "missing.toml"));
  EXPECT_FALSE(kept::read_file(root));  // a folder
}

TEST_F(Home, RecordsReadBackAsWritten) {
  // The folder "sub" does not exist yet, so the first write has to create it. The three records
  // then share one path, which shows that a write replaces the whole text: nothing of the resume
  // is left in the window file's text.
  const auto path = root / "sub" / "r.toml";
  const kept::Resume resume{"Video", true, {guide::Ask::camera, guide::Ask::system_audio_recording}};
  ASSERT_TRUE(kept::write(path, resume));
  EXPECT_EQ(kept::read_resume(path), resume);
  const kept::File file{1224, 700, true, 320, "stage"};
  ASSERT_TRUE(kept::write(path, file));
  EXPECT_EQ(slurp(path), "width = 1224.0\nheight = 700.0\nmessages = true\npanel = 320.0\nalign_mix = \"stage\"\n");
  EXPECT_EQ(kept::read_file(path), file);
  ASSERT_TRUE(kept::write(path, kept::Shown{true}));
  EXPECT_EQ(kept::read_shown(path), kept::Shown{true});
  EXPECT_FALSE(fs::exists(root / "sub" / "r.toml.saving"));
}

TEST_F(Home, TheFolderFollowsTheHome) {
  EXPECT_EQ(kept::path("setup.toml"), root / "data" / "ovanti-zelmor" / "setup.toml");
  // A relative XDG_DATA_HOME is passed over in favour of the folder under HOME. It stays relative
  // below, so removing HOME as well leaves no folder at all.
  setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(kept::path("setup.toml"), root / ".local" / "share" / "ovanti-zelmor" / "setup.toml");
  unsetenv("HOME");
  EXPECT_FALSE(kept::path("setup.toml"));
  EXPECT_FALSE(geometry::window_path());
  geometry::keep(1300, 700);  // nowhere to keep it: nothing happens
  EXPECT_EQ(geometry::launch_size(geometry::minimum, geometry::default_size), geometry::default_size);
}

// A kept 800 × 400 grows to 1008 × 504, while 1500 × 900 is used as it is. One missing or unusable
// side discards both: a lone width of 1500 gives 1224 × 612, not 1500 beside the default height.
// The nan and inf cases matter because TOML accepts them as numbers, so they get past the parser.
TEST_F(Home, TheLaunchSizeIsTheKeptOneAtLeastTheMinimum) {
  const struct {
    const char* text;
    float width, height;
  } cases[] = {
      {"width = 800.0\nheight = 400.0\n", 1008, 504},
      {"width = 1500.0\nheight = 900.0\n", 1500, 900},
      {"width = 1500.0\n", 1224, 612},
      {"width = 0.0\nheight = 900.0\n", 1224, 612},
      {"width = -3.0\nheight = 900.0\n", 1224, 612},
      {"width = nan\nheight = 900.0\n", 1224, 612},
      {"width = inf\nheight = 900.0\n", 1224, 612},
      {"not toml", 1224, 612},
  };
  // Made by hand because an ofstream does not create folders; without it no case text would reach
  // the disk.
  fs::create_directories(window_file().parent_path());
  for (const auto& c : cases) {
    std::ofstream(window_file()) << c.text;
    const auto size = geometry::launch_size(geometry::minimum, geometry::default_size);
    EXPECT_EQ(size[0], c.width) << c.text;
    EXPECT_EQ(size[1], c.height) << c.text;
  }
}

TEST_F(Home, KeepingRoundsAndChangesOneSettingAtATime) {
  // Rounds to the nearest whole number: 1224.4 becomes 1224 and 611.5 becomes 612. The next call
  // has a width of 0 and must leave both numbers alone, even though its height is usable.
  geometry::keep(1224.4f, 611.5f);
  EXPECT_EQ(slurp(window_file()), "width = 1224.0\nheight = 612.0\n");
  geometry::keep(0, 700);
  EXPECT_EQ(slurp(window_file()), "width = 1224.0\nheight = 612.0\n");
  ASSERT_TRUE(geometry::save_messages(window_file(), true));
  ASSERT_TRUE(geometry::save_align_mix(window_file(), "stage"));
  ASSERT_TRUE(geometry::save_panel(window_file(), 319.6f));
  EXPECT_EQ(slurp(window_file()),
            "width = 1224.0\nheight = 612.0\nmessages = true\npanel = 320.0\nalign_mix = \"stage\"\n");
  // Settings at their default leave no line behind: false drops `messages` and an empty optional
  // drops `align_mix`, while the sizes and the panel stay as they were.
  ASSERT_TRUE(geometry::save_messages(window_file(), false));
  ASSERT_TRUE(geometry::save_align_mix(window_file(), std::nullopt));
  EXPECT_EQ(slurp(window_file()), "width = 1224.0\nheight = 612.0\npanel = 320.0\n");
  EXPECT_FALSE(fs::exists(window_file().string() + ".saving"));

  // Text that does not parse counts as an empty record, so saving one setting replaces the broken
  // file with that setting alone instead of failing.
  const auto broken = put("broken.toml", "panel = [[\n");
  ASSERT_TRUE(geometry::save_panel(broken, 300));
  EXPECT_EQ(slurp(broken), "panel = 300.0\n");
}

TEST_F(Home, TheWindowFileNamedByTheEnvironmentIsUsedWhereItIs) {
  // Neither "not" nor "yet" exists, so keeping the size must create both folders. The same
  // variable then steers launch_size, which reads the size back from there.
  const auto elsewhere = root / "not" / "yet" / "w.toml";
  setenv("ZELMOR_WINDOW_FILE", elsewhere.c_str(), 1);
  geometry::keep(1400, 800);
  EXPECT_EQ(slurp(elsewhere), "width = 1400.0\nheight = 800.0\n");
  EXPECT_FALSE(fs::exists(window_file()));
  EXPECT_EQ(geometry::launch_size(geometry::minimum, geometry::default_size), (geometry::Size{1400, 800}));
}

TEST_F(Home, AFailedWriteLeavesTheFileAsItWas) {
  const auto path = put("w.toml", "width = 1300.0\nheight = 700.0\n");
  // A folder occupies the name of the temporary file, and its child keeps it from being removed as
  // an empty one. The write therefore fails before the rename, the only step that would touch
  // w.toml, and the old sizes survive.
  fs::create_directories(root / "w.toml.saving" / "in-the-way");
  EXPECT_FALSE(geometry::save(path, 1500, 900));
  EXPECT_EQ(slurp(path), "width = 1300.0\nheight = 700.0\n");
}

}  // namespace
}  // namespace zelmor::gui
