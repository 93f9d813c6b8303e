/*
 * Runs the clip functions against real files and compares whole results, the words of the errors
 * included. Each test that needs files builds its own Folder, puts files by paths relative to its
 * root and lets the destructor clear them. HOME and the quantum belong to the whole process, so
 * the tests that change them put them back before they end. The clock test counts on nothing in
 * this process having published a beat clock.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/clips/clips.hpp"
#include "ovanti-zelmor/setup/shaders/edit.hpp"

namespace zelmor::clips {
namespace {

namespace fs = std::filesystem;

struct Folder {
  // The process id keeps parallel runs apart and the test name keeps tests apart.
  // current_test_info() is null outside a running test, so a Folder can only be built inside one.
  fs::path root =
      fs::temp_directory_path() / ("zelmor-clips-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Folder() {
    // Leftovers of an earlier process with the same id would already hold names and shift the
    // numbered ones expected below.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~Folder() { fs::remove_all(root); }
  fs::path put(const fs::path& relative, std::string_view bytes) const {
    fs::create_directories((root / relative).parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // its path is handed back.
    std::ofstream(root / relative, std::ios::binary) << bytes;
    return root / relative;
  }
};

TEST(Clips, Listing) {
  Folder f;
  const fs::path vibe = f.root / "vibe";
  fs::create_directories(vibe);
  EXPECT_TRUE(vibe_files(vibe).empty());
  f.put("vibe/clips/b.wav", "b");
  f.put("vibe/clips/a.wav", "a");
  // The subfolder must not be listed. b.wav is put before a.wav, so the order expected below is
  // not that of creation.
  fs::create_directories(vibe / "clips" / "sub");
  EXPECT_EQ(vibe_names(vibe), (std::vector<std::string>{"clips/a.wav", "clips/b.wav"}));
}

TEST(Clips, Carry) {
  Folder f;
  const fs::path vibe = f.root / "vibe";
  f.put("vibe/clips/loop.wav", "inside");
  // a relative file in the vibe folder: that file, nothing copied
  auto inside = carry("clip:clips/loop.wav", vibe, true);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(*inside, "clip:" + (vibe / "clips/loop.wav").string());
  EXPECT_EQ(vibe_files(vibe).size(), 1u);
  // from elsewhere: copied under a free name; the same bytes again reuse it
  const fs::path other = f.put("elsewhere/loop.wav", "other bytes");
  // An upper-case prefix and a space after the colon are accepted, and the answer has neither.
  // loop.wav is held by other bytes, so the copy becomes loop-2.wav.
  auto copied = carry("CLIP: " + other.string(), vibe, true);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, "clip:" + (vibe / "clips/loop-2.wav").string());
  EXPECT_EQ(carry("clip:" + other.string(), vibe, true), copied);
  // no copy wished: the file stays where it is
  EXPECT_EQ(carry("clip:" + other.string(), vibe, false), "clip:" + other.string());

  EXPECT_EQ(carry("ndi:Studio", vibe, true),
            std::unexpected(std::string("\"ndi:Studio\" is not a clip (clip:<file>)")));
  // A relative name is resolved against the vibe folder, not its clips folder, and the message
  // shows that path.
  EXPECT_EQ(carry("clip:gone.wav", vibe, true),
            std::unexpected((vibe / "gone.wav").string() + ": no such file"));
}

TEST(Clips, ATildeIsTheHomesNotAFolderInTheVibes) {
  Folder f;
  const fs::path vibe = f.root / "vibe", home = f.root / "home";
  f.put("home/clip2.mp4", "mine");
  const char* was = std::getenv("HOME");
  // setenv may invalidate the pointer getenv gave, so the text is copied first; afterwards the
  // pointer only tells whether HOME was set.
  const std::string kept = was ? was : "";
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(added_file("clip:~/clip2.mp4", vibe), home / "clip2.mp4");
  EXPECT_EQ(added_file("clip:~/clip2.mp4", std::nullopt), home / "clip2.mp4");
  EXPECT_EQ(carry("clip:~/clip2.mp4", vibe, false), "clip:" + (home / "clip2.mp4").string());
  // A name that only begins with one is a file like any other.
  EXPECT_EQ(added_file("clip:~clip2.mp4", vibe),
            std::unexpected((vibe / "~clip2.mp4").string() + ": no such file"));
  if (was) ::setenv("HOME", kept.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST(Clips, CopyNamedNeverOverwrites) {
  Folder f;
  const fs::path a = f.put("a/take.flac", "one");
  const fs::path b = f.put("b/take.flac", "two");
  EXPECT_EQ(shaders::edit::copy_named(a, f.root / "lib"), "take.flac");
  EXPECT_EQ(shaders::edit::copy_named(b, f.root / "lib"), "take-2.flac");
  // "one" already lies there as take.flac, so that name comes back and no take-3.flac is made.
  EXPECT_EQ(shaders::edit::copy_named(a, f.root / "lib"), "take.flac");
  auto missing = shaders::edit::copy_named(f.root / "none.wav", f.root / "lib");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("can't read ")) << missing.error();
}

// A name that only looks like UTF-8 (an overlong "/", a surrogate) is not
// carried into the library: the copy is named "file".
TEST(Clips, CopyNamedRefusesNamesThatAreNotUtf8) {
  Folder f;
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xAF escape.
  EXPECT_EQ(shaders::edit::copy_named(f.put("a\xC0\xAF" "b.wav", "one"), f.root / "lib"), "file.wav");
  EXPECT_EQ(shaders::edit::copy_named(f.put("\xED\xA0\x80.wav", "two"), f.root / "lib"), "file-2.wav");
  // Only the ending is bad here, so it is dropped and the stem kept.
  EXPECT_EQ(shaders::edit::copy_named(f.put("loop.\xED\xA0\x80", "three"), f.root / "lib"), "loop");
}

TEST(Clips, ClockBeforeTheBeatClockPublishes) {
  const auto reading = clock()(std::chrono::steady_clock::now());
  EXPECT_EQ(reading.beat, 0.0);
  EXPECT_EQ(reading.bpm, 120.0);
  EXPECT_EQ(reading.quantum, 4.0);
  EXPECT_FALSE(reading.playing);
  // A quantum that is not positive is ignored and the 4 from before stays.
  set_quantum(-1);
  EXPECT_EQ(quantum(), 4.0);
  set_quantum(3);
  EXPECT_EQ(clock()(std::chrono::steady_clock::now()).quantum, 3.0);
  set_quantum(4);
}

}  // namespace
}  // namespace zelmor::clips
