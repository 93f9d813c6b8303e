/*
 * Checks where the welcome card lands on the grid and how its dismissal is kept in setup.toml. The
 * file tests work in a fresh temporary folder, which the fixture makes and removes around each
 * test.
 */
#include "ovanti-zelmor/gui/onboarding/welcome/welcome.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ovanti-base/file.hpp"

namespace zelmor::gui::welcome {
namespace {

TEST(WelcomeCard, SnapsToTheGridFromTheScreensCorner) {
  struct Case {
    float w, h;
    // The card is 14 by 7 cells. At 15 by 8 the one spare cell each way halves to 0; at 16 by 9
    // two spare cells give one, so 36.
    kit::Point at;
  } cases[] = {{300, 100, {0, 0}}, {14 * 36, 7 * 36, {0, 0}}, {15 * 36, 8 * 36, {0, 0}}, {16 * 36, 9 * 36, {36, 36}}};
  for (const auto& c : cases) {
    const Rect card = placement({{0, 0}, {c.w, c.h}});
    EXPECT_EQ(card.min, c.at) << c.w;
    EXPECT_EQ(card.max, (kit::Point{c.at.x + 504, c.at.y + 252}));
  }
}

class WelcomeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/welcome-XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  // Write permission comes back first, or the folder made read-only by a test could not be
  // emptied.
  void TearDown() override {
    ::chmod(dir.c_str(), 0700);
    std::filesystem::remove_all(dir);
  }
  Path dir;
};

TEST_F(WelcomeFile, DismissKeepsShownAndBadFilesReadAsNotShown) {
  const Path path = dir / "ovanti-zelmor" / "setup.toml";
  EXPECT_FALSE(was_shown(path));
  Welcome w;
  w.path = path;
  w.shown = true;
  w.dismiss();
  EXPECT_FALSE(w.shown);
  EXPECT_EQ(*ovanti_base::read_all(path), "shown = true\n");
  EXPECT_TRUE(was_shown(path));
  // A wrong type, cut-off TOML and a plain false all read as not shown.
  for (const char* text : {"shown = \"yes\"\n", "shown = tr", "shown = false\n"}) {
    std::ofstream(path) << text;
    EXPECT_FALSE(was_shown(path)) << text;
  }
}

TEST_F(WelcomeFile, AFolderThatCannotBeWrittenStillDismissesForThisRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ::chmod(dir.c_str(), 0500);
  Welcome w;
  w.path = dir / "ovanti-zelmor" / "setup.toml";
  w.shown = true;
  w.dismiss();
  EXPECT_FALSE(w.shown);
  EXPECT_FALSE(std::filesystem::exists(*w.path));
}

}  // namespace
}  // namespace zelmor::gui::welcome
