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
  copied.rows.push_back({.controller = "twister", .control = "knob1", .action = "video/wall/glow"});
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
  const auto blocked_copy = clipboard.copy(blocked / "stack", other, std::nullopt);
  ASSERT_FALSE(blocked_copy);
  EXPECT_TRUE(blocked_copy.error().starts_with("can't make " + root.string())) << blocked_copy.error();
  EXPECT_EQ(clipboard.stack()->mix, "wall");
  // A stack that does not parse is named with the file.
  std::ofstream(dir / "stack.toml") << "this is = not toml [";
  const auto unparsed = clipboard.read(dir);
  ASSERT_FALSE(unparsed);
  EXPECT_TRUE(unparsed.error().starts_with("parsing " + (dir / "stack.toml").string() + ": ")) << unparsed.error();
  fs::remove_all(root);
}

// A look whose file is gone is copied all the same, naming where the file
// was, and pastes as that link; a copied file pastes as the vibe's copy.
TEST(ClipboardPart, ALookWhoseFileIsGoneKeepsItsPathThroughCopyAndPaste) {
  const fs::path root = fs::temp_directory_path() / ("clipboard-gone-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "vibe");
  std::ofstream(root / "vibe" / "glow.wgsl") << "// glow\n";
  stack::Stack copied;
  copied.vibe = "show";
  copied.mix = "wall";
  zelmor_api::shaders::ShaderSlot glow;
  glow.name = "glow";
  glow.file = "glow.wgsl";
  zelmor_api::shaders::ShaderSlot gone;
  gone.name = "gone";
  gone.file = "gone.wgsl";
  copied.looks = {glow, gone};

  parts::Clipboard clipboard;
  ASSERT_TRUE(clipboard.copy(root / "stack", copied, root / "vibe"));
  ASSERT_TRUE(clipboard.read(root / "stack"));
  ASSERT_TRUE(clipboard.stack());
  ASSERT_EQ(clipboard.stack()->looks.size(), 2u);
  EXPECT_EQ(clipboard.stack()->looks[0].file, "shaders/glow.wgsl");
  EXPECT_EQ(clipboard.stack()->looks[1].file, (root / "vibe" / "gone.wgsl").string());

  auto pasted = stack::pasted_looks(*clipboard.stack(), root / "stack", root / "other", "main");
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ((*pasted)[0].file, "shaders/glow.wgsl");
  EXPECT_TRUE(fs::exists(root / "other" / "shaders" / "glow.wgsl"));
  EXPECT_EQ((*pasted)[1].file, (root / "vibe" / "gone.wgsl").string());
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelmor::plane
