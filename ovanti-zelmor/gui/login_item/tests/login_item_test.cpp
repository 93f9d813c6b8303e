/*
 * Runs the login item against a real but temporary folder: the fixture points XDG_CONFIG_HOME at a
 * fresh directory, so turning the item on writes its autostart entry there. The tests drive it
 * through check(), set() and open_folder() and then look at the disk. In the two failing cases the
 * state must stay off and the message must name the path concerned.
 */
#include "ovanti-zelmor/gui/login_item/login_item.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "ovanti-base/file.hpp"
#include "platform/desktop/open.hpp"

namespace zelmor::gui::login_item {
namespace {

using State = view::LoginStatus::State;

class LoginItem : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/login-item-XXXXXX";
    dir = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    ::chmod(dir.c_str(), 0700);
    std::filesystem::remove_all(dir);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  Path dir;
};

TEST_F(LoginItem, OnWritesTheEntryAndOffRemovesIt) {
  EXPECT_EQ(check().state, State::off);
  const auto on = set(true);
  EXPECT_EQ(on.state, State::on);
  EXPECT_FALSE(on.message);
  const auto text = ovanti_base::read_all(dir / "autostart" / "ovanti-zelmor.desktop");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec="), std::string::npos);
  EXPECT_NE(text->find(" app\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "ovanti-zelmor.desktop.saving"));
  EXPECT_EQ(check().state, State::on);
  EXPECT_EQ(set(false).state, State::off);
  EXPECT_EQ(check().state, State::off);
}

TEST_F(LoginItem, AnUnwritableFolderStaysOffWithTheError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  std::filesystem::create_directories(dir / "autostart");
  ::chmod((dir / "autostart").c_str(), 0500);
  // Mode 0500 lets the folder be entered but not written, so the entry can't be made. The mode
  // goes back before the assertions, since an ASSERT may return early and TearDown reopens just
  // the outer folder before deleting.
  const auto failed = set(true);
  ::chmod((dir / "autostart").c_str(), 0700);
  EXPECT_EQ(failed.state, State::off);
  ASSERT_TRUE(failed.message);
  EXPECT_NE(failed.message->find("ovanti-zelmor.desktop"), std::string::npos);
}

TEST_F(LoginItem, AFileInPlaceOfTheFolderStaysOffWithTheError) {
  // Holds for root too: nothing can be made under a plain file.
  { std::ofstream(dir / "autostart") << "not a folder"; }
  const auto failed = set(true);
  EXPECT_EQ(failed.state, State::off);
  ASSERT_TRUE(failed.message);
  EXPECT_NE(failed.message->find("autostart"), std::string::npos);
}

TEST(LoginItemPlaces, EntryTextQuotesAProgramWithBlanksAndNoHomeIsUnavailable) {
  EXPECT_NE(entry_text("/opt/zel mor/ovanti-zelmor").find("Exec=\"/opt/zel mor/ovanti-zelmor\" app\n"),
            std::string::npos);
  EXPECT_NE(entry_text("/usr/bin/ovanti-zelmor").find("Exec=/usr/bin/ovanti-zelmor app\n"), std::string::npos);
  const char* home = std::getenv("HOME");
  // Copied because the pointer from getenv may not outlive the unsetenv; afterwards `home` tells
  // just whether there was a value to put back.
  const std::string kept = home != nullptr ? home : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(folder());
  EXPECT_EQ(check().state, State::other);
  EXPECT_FALSE(check().other.empty());
  EXPECT_EQ(set(true).state, State::other);
  if (home != nullptr) ::setenv("HOME", kept.c_str(), 1);
}

TEST_F(LoginItem, OpenLoginItemsOpensTheFolder) {
  std::string opened;
  // The lambda notes the address and reports success, so nothing opens on the desktop. It holds a
  // reference to `opened`, so the previous opener must be back before this test returns.
  const auto before = ovanti_platform::desktop::set_opener([&](const std::string& a) -> ovanti_base::Result<void> {
    opened = a;
    return {};
  });
  EXPECT_TRUE(open_folder());
  ovanti_platform::desktop::set_opener(before);
  EXPECT_EQ(opened, "file://" + (dir / "autostart").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "autostart"));
}

}  // namespace
}  // namespace zelmor::gui::login_item
