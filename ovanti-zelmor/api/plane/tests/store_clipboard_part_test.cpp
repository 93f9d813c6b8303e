// The stack clipboard on its own: a copy is held as its folder reads it and
// outlives the clipboard that made it; an empty folder holds none, and a
// copy that cannot be written leaves the clipboard as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ovanti-zelmor/api/plane/stack_clip.hpp"

namespace zelmor::plane {
namespace {

namespace fs = std::filesystem;

TEST(ClipboardPart, ACopyIsHeldAsItsFolderReadsItAndOutlivesItsClipboard) {
  const fs::path root = fs::temp_directory_path() / ("clipboard-part-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path dir = root / "stack";

  parts::Clipboard clipboard;
  ASSERT_TRUE(clipboard.read(dir));
  EXPECT_FALSE(clipboard.stack());

  stack::Stack copied;
  copied.vibe = "show";
  copied.mix = "wall";
  copied.rows.push_back({"twister", "knob1", "video/wall/glow"});
  ASSERT_TRUE(clipboard.copy(dir, copied, std::nullopt));
  ASSERT_TRUE(clipboard.stack());
  EXPECT_EQ(*clipboard.stack(), copied);

  parts::Clipboard after_restart;
  after_restart.restore(dir);
  ASSERT_TRUE(after_restart.stack());
  EXPECT_EQ(after_restart.stack()->mix, "wall");

  // A folder under a file cannot be written: the held stack stays.
  const fs::path blocked = root / "file";
  std::ofstream(blocked) << "x";
  stack::Stack other = copied;
  other.mix = "side";
  EXPECT_FALSE(clipboard.copy(blocked / "stack", other, std::nullopt));
  EXPECT_EQ(clipboard.stack()->mix, "wall");
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelmor::plane
