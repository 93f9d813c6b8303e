#include "ovanti-zelmor/gui/desktop/login_item/login_item.hpp"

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

// Gives each test an empty configuration folder of its own, so the entry starts out absent and the
// user's real autostart folder is left alone.
class LoginItem : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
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
  // The leading newline shows that Exec starts a line of its own.
  EXPECT_NE(text->find("\nExec="), std::string::npos);
  EXPECT_NE(text->find(" app\n"), std::string::npos);
  // The sibling was renamed into place, not copied, so nothing of it stays behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "ovanti-zelmor.desktop.saving"));
  EXPECT_EQ(check().state, State::on);
  EXPECT_EQ(set(false).state, State::off);
  EXPECT_EQ(check().state, State::off);
}

// Mode 0500 lets the folder be entered but nothing be created in it. It already exists, so
// write_beside gets past making it and fails on the .saving file, whose name contains the text
// looked for below. Root ignores the mode, hence the skip.
TEST_F(LoginItem, AnUnwritableFolderStaysOffWithTheError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  std::filesystem::create_directories(dir / "autostart");
  ::chmod((dir / "autostart").c_str(), 0500);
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
  // The folder's name is in the error because the entry's parent is what could not be used.
  EXPECT_NE(failed.message->find("autostart"), std::string::npos);
}

TEST(LoginItemPlaces, EntryTextQuotesAProgramWithBlanksAndNoHomeIsUnavailable) {
  EXPECT_NE(entry_text("/opt/zel mor/ovanti-zelmor").find("Exec=\"/opt/zel mor/ovanti-zelmor\" app\n"),
            std::string::npos);
  EXPECT_NE(entry_text("/usr/bin/ovanti-zelmor").find("Exec=/usr/bin/ovanti-zelmor app\n"), std::string::npos);
  const char* home = std::getenv("HOME");
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  const std::string kept = home != nullptr ? home : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // Both variables have to be gone, since either one alone is enough for folder to find a place.
  EXPECT_FALSE(folder());
  EXPECT_EQ(check().state, State::other);
  EXPECT_FALSE(check().other.empty());
  // set gives up before it touches the disk and reports the same state as check.
  EXPECT_EQ(set(true).state, State::other);
  if (home != nullptr) ::setenv("HOME", kept.c_str(), 1);
}

TEST_F(LoginItem, OpenLoginItemsOpensTheFolder) {
  std::string opened;
  // Stands in for the desktop's opener and records the address, so no file manager appears. The
  // former opener is put back before the address is compared.
  const auto before = ovanti_platform::desktop::set_opener([&](const std::string& a) -> ovanti_base::Result<void> {
    opened = a;
    return {};
  });
  EXPECT_TRUE(open_folder());
  ovanti_platform::desktop::set_opener(before);
  EXPECT_EQ(opened, "file://" + (dir / "autostart").string());
  // The fixture never made this folder, so open_folder must have.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "autostart"));
}

}  // namespace
}  // namespace zelmor::gui::login_item

namespace zelmor::gui::login_item {
namespace {

TEST(LoginItemLinks, TheSchemesDefaultIsAddedOnlyWhereTheUserHasNone) {
  struct Case {
    std::string_view before;
    // nullopt stands for a list that already names a default and is to be left as it is.
    std::optional<std::string_view> after;
  };
  const Case cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/zelmor=ovanti-zelmor.desktop\n"},
      {"[Added Associations]\ntext/plain=vim.desktop",
       "[Added Associations]\ntext/plain=vim.desktop\n\n[Default Applications]\n"
       "x-scheme-handler/zelmor=ovanti-zelmor.desktop\n"},
      {"[Default Applications]\ntext/html=web.desktop\n",
       "[Default Applications]\nx-scheme-handler/zelmor=ovanti-zelmor.desktop\ntext/html=web.desktop\n"},
      {"[Default Applications]", "[Default Applications]\nx-scheme-handler/zelmor=ovanti-zelmor.desktop\n"},
      // The user's own choice stays, wherever it stands in the section.
      {"[Default Applications]\ntext/html=web.desktop\nx-scheme-handler/zelmor = other.desktop\n", std::nullopt},
      // Named elsewhere than the defaults, it is no default.
      {"[Added Associations]\nx-scheme-handler/zelmor=other.desktop\n",
       "[Added Associations]\nx-scheme-handler/zelmor=other.desktop\n\n[Default Applications]\n"
       "x-scheme-handler/zelmor=ovanti-zelmor.desktop\n"},
  };
  for (const Case& c : cases) {
    const auto after = with_link_default(c.before);
    // The expected view is turned into an owned string so both sides are optionals of the same
    // type; a mismatch prints the text it began with.
    EXPECT_EQ(after, c.after ? std::optional<std::string>(*c.after) : std::nullopt) << c.before;
  }
}

// The second call is the point of the test: the whole list is compared afterwards, so a default
// added twice would show as an extra line.
TEST(LoginItemLinks, RegisteringWritesTheEntryAndTheDefaultOnce) {
  char pattern[] = "/tmp/login-links-XXXXXX";
  const Path dir = ::mkdtemp(pattern);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ASSERT_TRUE(register_links());
  const auto entry = ovanti_base::read_all(dir / "data" / "applications" / "ovanti-zelmor.desktop");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find(" app %u\n"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/zelmor;\n"), std::string::npos) << *entry;
  const Path defaults = dir / "config" / "mimeapps.list";
  ASSERT_TRUE(register_links());
  EXPECT_EQ(ovanti_base::read_all(defaults),
            std::string("[Default Applications]\nx-scheme-handler/zelmor=ovanti-zelmor.desktop\n"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelmor::gui::login_item
