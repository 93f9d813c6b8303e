/*
 * Tests the address rules, the encoding of file paths, the replaceable opener and the real
 * spawning of a program. The spawn tests start no desktop program: the fixture points PATH at a
 * directory of its own, where small shell scripts stand under the names xdg-open and gio and write
 * down their arguments. As spawn_opener returns before the program has finished, those tests wait
 * for the script's file to appear.
 */
#include "platform/desktop/open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ovanti_platform::desktop {
namespace {

TEST(Address, OnlyAnAbsoluteUriWithoutBlanksPasses) {
  struct Case {
    const char* address;
    bool ok;
  };
  // The refused cases cover a missing colon, an empty scheme, an empty rest, a first character
  // that is no letter, and blanks or control characters on either side of the colon.
  for (const auto c : std::initializer_list<Case>{{"settings:privacy", true},
                                                  {"x-scheme+a.b:rest?q=1", true},
                                                  {"https://example.test/a", true},
                                                  {"", false},
                                                  {"privacy", false},
                                                  {":privacy", false},
                                                  {"settings:", false},
                                                  {"-settings:x", false},
                                                  {"--help", false},
                                                  {"1abc:x", false},
                                                  {"set tings:x", false},
                                                  {"settings:a b", false},
                                                  {"settings:a\nb", false},
                                                  {"settings:a\tb", false}})
    EXPECT_EQ(is_address(c.address), c.ok) << c.address;
}

TEST(Address, AFileAddressKeepsOnlyWhatCannotEndOrEscapeThePath) {
  const struct {
    const char* path;
    const char* address;
  } cases[] = {
      {"/home/a/.config/zelmor/inputs", "file:///home/a/.config/zelmor/inputs"},
      {"/tmp/it's $(touch x); a #b `c` \"q\"/d", "file:///tmp/it%27s%20%24%28touch%20x%29%3B%20a%20%23b%20%60c%60%20%22q%22/d"},
      {"/m/100%/a?b\n~_-.", "file:///m/100%25/a%3Fb%0A~_-."},
      {"/m/caf\u00e9", "file:///m/caf%C3%A9"},
  };
  // Each result must also pass is_address, so that open_address accepts whatever file_address
  // makes, even from a path with spaces or a newline.
  for (const auto& c : cases) {
    EXPECT_EQ(file_address(c.path), c.address) << c.path;
    EXPECT_TRUE(is_address(file_address(c.path))) << c.path;
  }
  EXPECT_EQ(file_address("rel/x"), file_address(std::filesystem::current_path() / "rel/x"));
}

TEST(Open, TheOpenerInPlaceTakesTheAddressAndARefusedOneReachesNothing) {
  std::vector<std::string> opened;
  // Refers to the local vector, so the earlier opener is put back before the test ends.
  const Opener before = set_opener([&](const std::string& a) -> ovanti_base::Result<void> {
    opened.push_back(a);
    return {};
  });
  EXPECT_TRUE(open_address("settings:sound").has_value());
  const auto refused = open_address("--version");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "can't open \"--version\": not an address");
  set_opener(before);
  // Only the first address is listed, which shows that the refused one never reached the opener.
  EXPECT_EQ(opened, std::vector<std::string>{"settings:sound"});
}

// A stand-in opener on PATH writes its arguments, one a line.
class Spawn : public ::testing::Test {
 protected:
  // PATH becomes this one directory, so an xdg-open or gio installed on the machine cannot be
  // found. The process id keeps test programs running at once apart.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("desktop-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const char* path = std::getenv("PATH");
    // Copied into a string, because the setenv that follows may invalidate the pointer getenv
    // returned.
    path_ = path != nullptr ? path : "";
    ::setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  // The script calls /bin/mv by its full path, since PATH no longer leads there. It writes to
  // "args.new" and then renames it, so a waiting test sees either no file or a complete one. The
  // temporary stream closes at the end of its statement, before the file is made executable.
  void fake(const std::string& name) {
    const auto file = dir_ / name;
    std::ofstream(file) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << (dir_ / "args.new").string()
                        << "\n/bin/mv " << (dir_ / "args.new").string() << " " << (dir_ / "args").string() << "\n";
    ::chmod(file.c_str(), 0755);
  }
  // Polls every 20 ms for up to 30 seconds. If the file never appears the answer is an empty
  // string, and the comparison in the test fails.
  std::string args() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(dir_ / "args") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(Spawn, XdgOpenGetsTheAddressAsItsOneArgument) {
  fake("xdg-open");
  fake("gio");
  // The shell characters must arrive untouched in one line. With both scripts present, a first
  // line "open" would show that gio had been chosen.
  ASSERT_TRUE(spawn_opener("settings:a;b$(x)").has_value());
  EXPECT_EQ(args(), "settings:a;b$(x)\n");
}

TEST_F(Spawn, GioOpensWhenXdgOpenIsMissingAndNeitherIsSaid) {
  fake("gio");
  ASSERT_TRUE(spawn_opener("settings:sound").has_value());
  EXPECT_EQ(args(), "open\nsettings:sound\n");
  // Now neither name is on PATH, so both spawns end in ENOENT. "args" is still there from the
  // first call, so only the returned error is checked.
  std::filesystem::remove(dir_ / "gio");
  const auto none = spawn_opener("settings:sound");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "can't open settings:sound: neither xdg-open nor gio is installed");
}

}  // namespace
}  // namespace ovanti_platform::desktop
