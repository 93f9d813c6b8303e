/*
 * Tests how source text is cut and coloured, how a `Buffer` follows its file, and which files may
 * be edited. The text functions and `editable` are compared with fixed expectations, while the
 * buffer tests work on real files in a directory that the `Folder` fixture makes and removes for
 * each test. Within a buffer test every step builds on the state the last one left, so the steps
 * can't be reordered freely.
 */
#include "ovanti-zelmor/gui/video/shaders_tab/source.hpp"
#include "ovanti-zelmor/gui/video/shaders_tab/tab.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace zelmor::gui::shaders_tab {
namespace {

namespace fs = std::filesystem;
namespace sh = zelmor_api::shaders;

// The kinds of the spans, with their texts, for compact tables.
std::vector<std::pair<std::string, Token>> cut(std::string_view text) {
  std::vector<std::pair<std::string, Token>> out;
  for (const auto& s : spans(text)) out.emplace_back(std::string(text.substr(s.start, s.end - s.start)), s.kind);
  return out;
}

TEST(Spans, CutsTheTextByTheTable) {
  using T = Token;
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, Token>> want;
  };
  const std::vector<Case> cases = {
      {"a /* open", {{"a ", T::plain}, {"/* open", T::comment}}},
      {"/* a */b", {{"/* a */", T::comment}, {"b", T::plain}}},
      {"x // rest\ny", {{"x ", T::plain}, {"// rest", T::comment}, {"\ny", T::plain}}},
      {"  #define A\n", {{"  ", T::plain}, {"#define A", T::preprocessor}, {"\n", T::plain}}},
      {"a #b", {{"a #b", T::plain}}},
      {"/**/#x", {{"/**/", T::comment}, {"#x", T::plain}}},
      {"texture_2d sampler2D", {{"texture_2d", T::keyword}, {" ", T::plain}, {"sampler2D", T::keyword}}},
      {"format vec4x fn", {{"format vec4x ", T::plain}, {"fn", T::keyword}}},
      {"1.5e3f 0x1Fu .5", {{"1.5e3f", T::number}, {" ", T::plain}, {"0x1Fu", T::number}, {" ", T::plain},
                           {".5", T::number}}},
      {"1e-5", {{"1e", T::number}, {"-", T::plain}, {"5", T::number}}},
      {"v2", {{"v2", T::plain}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text), c.want) << c.text;
}

TEST(Tinted, CutsSpansAtNewlinesAndMarksTheProblemLine) {
  const kit::Palette p;
  const std::string text = "/* a\nb */ fn\n1";
  const auto pieces = tinted(text, spans(text), 2, p);
  ASSERT_EQ(pieces.size(), 5U);
  EXPECT_EQ(pieces[0], (Piece{1, 0, 4, p.ink_muted, std::nullopt}));
  EXPECT_EQ(pieces[1].line, 2U);
  EXPECT_EQ(text.substr(pieces[1].start, pieces[1].end - pieces[1].start), "b */");
  EXPECT_TRUE(pieces[1].background);
  EXPECT_EQ(pieces[3].colour, p.accent);  // fn
  EXPECT_TRUE(pieces[3].background);
  EXPECT_EQ(pieces[4], (Piece{3, 13, 14, p.gold, std::nullopt}));
}

TEST(Gutter, NumbersEveryLineRightAligned) {
  EXPECT_EQ(gutter(""), "1");
  // Nine newlines make ten lines, so the numbers are two wide and the single digits get a space.
  // Empty text still counts as one line.
  EXPECT_EQ(gutter(std::string(9, '\n')), " 1\n 2\n 3\n 4\n 5\n 6\n 7\n 8\n 9\n10");
}

struct Folder : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The clock reading in the name keeps the directories of different tests and runs apart.
    dir = fs::temp_directory_path() /
          ("zelmor-shaders-tab-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path put(const std::string& name, const std::string& text) {
    const fs::path path = dir / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // time is set below. A later write would change the time again.
    std::ofstream(path, std::ios::binary) << text;
    // A second write in the same tick must still look new.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(++bumps));
    return path;
  }
  std::string bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Finds a temporary file that a save left behind. None may remain, whether the save went through
  // or stopped at a conflict.
  bool leftover() {
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().ends_with(".zelmor-edit")) return true;
    return false;
  }
  int bumps = 0;
};

TEST_F(Folder, OpensAndSaysWhyAFileCannotBeRead) {
  const auto path = put("a.frag", "void main() {}");
  const Buffer b = Buffer::open(path, false);
  EXPECT_EQ(b.text, "void main() {}");
  EXPECT_EQ(b.disk, b.text);
  EXPECT_FALSE(b.error);
  const Buffer gone = Buffer::open(dir / "gone.frag", false);
  EXPECT_EQ(gone.text, "");
  ASSERT_TRUE(gone.error);
  // Only the start is compared, because the reason after the colon comes from the system and
  // differs between platforms.
  EXPECT_TRUE(gone.error->starts_with("can\u2019t read " + (dir / "gone.frag").string() + ": ")) << *gone.error;
}

TEST_F(Folder, LookReloadsCleanTextAndRaisesAConflictOnce) {
  const auto path = put("a.frag", "one");
  Buffer b = Buffer::open(path, false);
  EXPECT_FALSE(b.look());  // nothing changed
  put("a.frag", "two");
  EXPECT_TRUE(b.look());
  EXPECT_EQ(b.text, "two");
  EXPECT_FALSE(b.theirs);

  // From here the text counts as modified, so a newer file has to wait in `theirs` instead of
  // replacing it.
  b.text = "mine";
  put("a.frag", "three");
  EXPECT_TRUE(b.look());
  EXPECT_EQ(b.text, "mine");
  EXPECT_EQ(b.theirs, "three");
  // The time is newer but the contents equal what already waits, so there is nothing new to show.
  put("a.frag", "three");  // the same change again: nothing new
  EXPECT_FALSE(b.look());

  // A vanished file leaves the buffer as it was.
  fs::remove(path);
  EXPECT_FALSE(b.look());
  EXPECT_FALSE(b.look());
  EXPECT_EQ(b.text, "mine");
  EXPECT_EQ(b.theirs, "three");

  // The file is gone by now, so the text must come from the copy kept in `theirs`, not from a
  // fresh read.
  b.revert();
  EXPECT_EQ(b.text, "three");
  EXPECT_EQ(b.disk, "three");
  EXPECT_FALSE(b.theirs);
}

TEST_F(Folder, KeepMineMakesTheirsTheDiskCopy) {
  const auto path = put("a.frag", "one");
  Buffer b = Buffer::open(path, false);
  b.text = "mine";
  put("a.frag", "theirs");
  ASSERT_TRUE(b.look());
  b.keep_mine();
  // Their text becomes the base for comparison, so "mine" still counts as modified and can be
  // applied over it.
  EXPECT_EQ(b.disk, "theirs");
  EXPECT_EQ(b.text, "mine");
  EXPECT_FALSE(b.theirs);
  EXPECT_TRUE(b.modified());
}

// A check that names an error and leaves the other members at their defaults.
sh::ShaderCheck failed(std::optional<std::uint32_t> line, std::string message) {
  sh::ShaderCheck c;
  c.error = sh::ShaderErrorInfo{line, std::move(message)};
  return c;
}

TEST_F(Folder, CheckedWritesOnlyWhatCompiledAndNothingOverAConflict) {
  const auto path = put("a.frag", "old");
  Buffer b = Buffer::open(path, false);
  b.text = "broken";

  b.checked(failed(3, "expected ';'"));
  EXPECT_EQ(b.problem, (Problem{"expected ';'", 3}));
  b.checked(sh::ShaderCheck{});
  EXPECT_EQ(b.problem, (Problem{"it does not compile", std::nullopt}));
  // The other kind of answer: the call itself failed, and its message becomes the problem.
  b.checked(std::string("the hub is away"));
  EXPECT_EQ(b.problem, (Problem{"the hub is away", std::nullopt}));
  EXPECT_EQ(bytes(path), "old");
  EXPECT_FALSE(b.saved);

  b.text = "fixed";
  b.checked(sh::ShaderCheck{true, std::nullopt, path.string()});
  EXPECT_FALSE(b.problem);
  EXPECT_TRUE(b.saved);
  EXPECT_EQ(bytes(path), "fixed");
  EXPECT_EQ(b.disk, "fixed");
  EXPECT_FALSE(b.look());  // its own write is not a change by others
  EXPECT_FALSE(leftover());

  b.text = "again";
  // `look` is not called after this write, so `checked` has to notice the changed file by itself
  // and stop before overwriting it.
  put("a.frag", "theirs");
  b.checked(sh::ShaderCheck{true, std::nullopt, path.string()});
  EXPECT_EQ(b.theirs, "theirs");
  EXPECT_FALSE(b.saved);
  EXPECT_EQ(bytes(path), "theirs");
  EXPECT_FALSE(leftover());
}

TEST_F(Folder, AFailedWriteLeavesTheFileAndSaysSo) {
  const auto path = put("a.frag", "old");
  Buffer b = Buffer::open(path, false);
  b.text = "new";
  // A directory that doesn't exist makes the write fail, while the original file stays available
  // for comparison.
  b.path = dir / "missing" / "a.frag";
  b.checked(sh::ShaderCheck{true, std::nullopt, ""});
  ASSERT_TRUE(b.error);
  EXPECT_TRUE(b.error->starts_with("can\u2019t write ")) << *b.error;
  EXPECT_TRUE(b.modified());
  EXPECT_EQ(bytes(path), "old");

  // Only a read error stops Apply: after a failed write it is offered again,
  // and a second try where the file can be written saves and clears the error.
  EXPECT_TRUE(can_apply(b));
  b.path = path;
  b.checked(sh::ShaderCheck{true, std::nullopt, ""});
  EXPECT_FALSE(b.error);
  EXPECT_EQ(bytes(path), "new");

  // Revert and Keep mine let a write error go; neither lets a read error go.
  const auto write_fails = [&] {
    // Set anew on each call, because the revert after the first call drops the edit.
    b.text = "newer";
    b.path = dir / "missing" / "a.frag";
    b.checked(sh::ShaderCheck{true, std::nullopt, ""});
    // A failed ASSERT returns from the lambda only, so the test itself would carry on.
    ASSERT_TRUE(b.error);
  };
  write_fails();
  b.revert();
  EXPECT_FALSE(b.error);
  write_fails();
  b.keep_mine();
  EXPECT_FALSE(b.error);
  // Only the error went; unlike `revert`, this keeps the edit.
  EXPECT_EQ(b.text, "newer");

  Buffer unread = Buffer::open(dir / "gone.frag", false);
  // Makes the buffer modified, so the read error is the one thing left that can stop Apply.
  unread.text = "typed";
  EXPECT_FALSE(can_apply(unread));
  unread.revert();
  unread.keep_mine();
  EXPECT_TRUE(unread.error);
}

TEST(Editable, FollowsTheFoldersAndTheWayTheFileIsWritten) {
  view::View v;
  v.folders.shaders.path = "/home/u/shaders";
  // The second folder lies inside the shader library, which checks that a read-only folder wins
  // over the editable one around it.
  v.read_only_shaders = {"/usr/share/zelmor/shaders", "/home/u/shaders/packs/glow"};
  struct Case {
    std::string file;
    std::string resolved;
    bool want;
  };
  // Both the written name and the resolved place count. "../../shaders/a.frag" is refused although
  // it ends up in the library, because the name climbs out of the vibe's folder. "sub/../a.frag"
  // in a resolved path does no harm, and "glow.frag" is refused because it resolves into a
  // read-only pack. None of the files need to exist.
  const std::vector<Case> cases = {
      {"looks/a.frag", "/home/u/vibes/v/looks/a.frag", true},
      {"./a.frag", "/home/u/vibes/v/a.frag", true},
      {"../a.frag", "/home/u/vibes/a.frag", false},
      {"/tmp/a.frag", "/tmp/a.frag", false},
      {"/home/u/shaders/a.frag", "/home/u/shaders/a.frag", true},
      {"../../shaders/a.frag", "/home/u/shaders/../shaders/a.frag", false},
      {"a.frag", "/home/u/shaders/sub/../a.frag", true},
      {"/usr/share/zelmor/shaders/blur.frag", "/usr/share/zelmor/shaders/blur.frag", false},
      {"glow.frag", "/home/u/shaders/packs/glow/glow.frag", false},
  };
  for (const auto& c : cases) EXPECT_EQ(editable(c.file, c.resolved, v), c.want) << c.file << " at " << c.resolved;
  v.folders.shaders.path.clear();
  // The same path passed in the table, so it was the library folder alone that allowed it.
  EXPECT_FALSE(editable("/home/u/shaders/a.frag", "/home/u/shaders/a.frag", v));
}

}  // namespace
}  // namespace zelmor::gui::shaders_tab
