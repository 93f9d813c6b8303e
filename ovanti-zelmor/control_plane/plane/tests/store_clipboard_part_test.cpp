// The stack clipboard on its own: a copy is held as its folder reads it and
// outlives the clipboard that made it; an empty folder holds none, and a
// copy that cannot be written leaves the clipboard as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/stack_clip.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane::store_clipboard_part_test {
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

// A kept stack that no longer reads is said once at start and leaves the
// clipboard empty, so that nothing stale is pasted.
TEST(ClipboardPart, AStackThatNoLongerReadsIsSaidAndLeavesNothingToPaste) {
  const fs::path dir = fs::temp_directory_path() / ("clipboard-unread-" + std::to_string(::getpid())) / "stack";
  fs::remove_all(dir.parent_path());
  fs::create_directories(dir);
  std::ofstream(dir / "stack.toml") << "this is = not toml [";
  static std::vector<std::string> lines;
  lines.clear();
  logger::set_writer_for_tests([](std::string_view line) { lines.emplace_back(line); });
  parts::Clipboard clipboard;
  clipboard.restore(dir);
  logger::set_writer_for_tests(nullptr);
  EXPECT_FALSE(clipboard.stack());
  const std::string said = "clipboard: parsing " + (dir / "stack.toml").string() + ": ";
  const auto found = std::ranges::find_if(lines, [&](const std::string& l) {
    return l.find(said) != std::string::npos &&
           l.find(": nothing to paste until a stack is copied again") != std::string::npos &&
           l.find("plane::store::stack") != std::string::npos;
  });
  EXPECT_NE(found, lines.end()) << ::testing::PrintToString(lines);
  fs::remove_all(dir.parent_path());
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
  copied.looks = {{.name = "glow", .file = "glow.wgsl"}, {.name = "gone", .file = "gone.wgsl"}};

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

// stack.toml as another program reads and writes it: its opening comment,
// the keys heard, [[look]] with [[look.param]], and [[map]] rows that carry
// their controller and model first; such a file written by hand, with its
// binds as a section, reads back whole.
TEST(ClipboardPart, TheStackFileHasItsOwnKeysAndReadsBackFromThem) {
  const fs::path root = fs::temp_directory_path() / ("clipboard-form-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path dir = root / "stack";
  namespace sh = zelmor_api::shaders;
  stack::Stack copied;
  copied.vibe = "show";
  copied.mix = "wall";
  copied.audio = "drums";
  sh::ShaderParam hue;
  hue.name = "hue";
  hue.source = sh::param_source::Level{"drums"};
  hue.range = std::array<float, 2>{1.0F, 0.0F};
  copied.looks = {{.name = "glow",
                   .file = "/gone/glow.wgsl",
                   .amount = 0.5F,
                   .bind = {{"plate", "cam"}},
                   .param = {hue}}};
  copied.rows.push_back(
      {.controller = "pad", .control = "fader/1", .action = "video/wall/glow/amount", .model = "twister"});
  ASSERT_TRUE(stack::write(dir, copied, std::nullopt));
  std::ifstream in(dir / "stack.toml");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(
      text.starts_with("# A video mix's stack, copied (stack_copy): stack_paste puts it on a mix.\n\n"))
      << text;
  for (const char* key : {"\nheard = \"drums\"", "\n[[look]]", "\n[[look.param]]", "\n[[map]]"})
    EXPECT_NE(text.find(key), std::string::npos) << key << " in\n" << text;
  EXPECT_LT(text.find("model = "), text.find("control = ")) << text;
  for (const char* key : {"audio", "looks", "rows", "params"})
    EXPECT_EQ(text.find(std::string("\n") + key + " "), std::string::npos) << key << " in\n" << text;
  auto back = stack::read(dir);
  ASSERT_TRUE(back && *back) << (back ? "" : back.error());
  EXPECT_EQ(**back, copied);

  std::ofstream(dir / "stack.toml") << "format = 1\nvibe = \"show\"\nmix = \"wall\"\nheard = \"drums\"\n\n"
                                       "[[look]]\nname = \"glow\"\nfile = \"/gone/glow.wgsl\"\namount = 0.5\n"
                                       "\n[look.bind]\nplate = \"cam\"\n\n[[look.param]]\nname = \"hue\"\n"
                                       "source = { level = \"drums\" }\nrange = [1.0, 0.0]\n\n[[map]]\n"
                                       "controller = \"pad\"\nmodel = \"twister\"\ncontrol = \"fader/1\"\n"
                                       "action = \"video/wall/glow/amount\"\n";
  auto by_hand = stack::read(dir);
  ASSERT_TRUE(by_hand && *by_hand) << (by_hand ? "" : by_hand.error());
  EXPECT_EQ(**by_hand, copied);

  // Keys another program added are told once and read past.
  std::vector<std::string> warned;
  config::LogSink previous = config::set_log_sink([&](config::LogLevel level, std::string_view line) {
    if (level == config::LogLevel::warn) warned.emplace_back(line);
  });
  std::ofstream(dir / "stack.toml") << "format = 1\nvibe = \"show\"\nmix = \"wall\"\ncolour = \"red\"\n\n"
                                       "[[look]]\nname = \"glow\"\nfile = \"/gone/glow.wgsl\"\nblend = 2\n"
                                       "\n[[look]]\nname = \"dim\"\nfile = \"/gone/dim.wgsl\"\nblend = 1\n";
  auto with_more = stack::read(dir);
  config::set_log_sink(std::move(previous));
  ASSERT_TRUE(with_more && *with_more) << (with_more ? "" : with_more.error());
  EXPECT_EQ((*with_more)->looks.size(), 2u);
  EXPECT_EQ(warned,
            std::vector<std::string>{(dir / "stack.toml").string() +
                                     ": ignored keys this hub doesn't read, left in the file: colour, "
                                     "look.blend ×2"});
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelmor::plane::store_clipboard_part_test
