/*
 * Runs Library against real folders on disk. The Library tests each fill a Scratch, open it
 * through one of three factories (single files, plain folders, or folders that must hold a given
 * file), then compare both the returned value or error text and what is left on disk. The last
 * factory argument is the noun that opens the refusals, as in "mapping set \"copy\" already
 * exists". Names go through plain, which has its own table of accepted and refused cases.
 */
#include "ovanti-zelmor/setup/layers/library.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/layers/tests/scratch.hpp"

namespace zelmor::layers {
namespace {

using testing_support::Scratch;

// The limit of 64 counts bytes of UTF-8, not characters: 64 times "x" passes and 65 fails, while
// 32 "é" of two bytes each (64) pass and 33 (66) fail. A lone \xff byte is refused because it is
// not valid UTF-8.
TEST(Plain, AcceptsAndRefusesNames) {
  const std::string two_byte_32(64, 'x');
  std::string accented_32, accented_33;
  for (int i = 0; i < 32; ++i) accented_32 += "é";
  accented_33 = accented_32 + "é";
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"my vibe", true},        {"Crème brûlée", true}, {"a.b_c-d", true},  {two_byte_32, true},
      {accented_32, true},      {"漢字 2", true},        {"", false},        {".hidden", false},
      {" lead", false},         {"trail ", false},      {std::string(65, 'x'), false},
      {accented_33, false},     {"a/b", false},         {"tab\tin", false}, {"bad\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.name).has_value(), c.ok) << c.name;
  EXPECT_EQ(plain("a/b").error().to_string(),
            "\"a/b\" is not a name: letters, digits, - _ . and spaces, at most 64, not starting with .");
}

// Only "b" survives: the extension match is case-sensitive, so B.TOML is out, ".b" starts with a
// dot, c.toml is a folder, and the \xff name is not plain.
TEST(Library, FileLibraryListsOnlyPlainEntriesWithTheExtension) {
  Scratch dir;
  dir.write("b.toml", "");
  dir.write("B.TOML", "");
  dir.write(".b.toml", "");
  dir.write("notes.txt", "");
  dir.mkdir("c.toml");
  dir.write("bad\xff.toml", "");
  Library lib = Library::file(dir.path(), "toml", "inputs file");
  EXPECT_EQ(lib.names(), std::vector<std::string>{"b"});
  // Names carry no extension; path puts it back.
  EXPECT_EQ(lib.path("b"), dir.path() / "b.toml");
}

// A folder without its vibe.toml is no entry, so "empty" is not listed. zeta is written first yet
// comes last, which shows the names are sorted.
TEST(Library, FolderWithFileNeedsItsFileAndMissingFolderListsNothing) {
  Scratch dir;
  dir.write("zeta/vibe.toml", "");
  dir.write("alpha/vibe.toml", "");
  dir.mkdir("empty");
  Library lib = Library::folder_with_file(dir.path(), "vibe.toml", "vibe");
  EXPECT_EQ(lib.names(), (std::vector<std::string>{"alpha", "zeta"}));
  // A folder that does not exist counts as an empty library, not as an error.
  EXPECT_TRUE(Library::folder(dir.path() / "missing", "mapping set").names().empty());
}

TEST(Library, CreateCopyRenameDelete) {
  Scratch dir;
  Library lib = Library::folder(dir.path(), "mapping set");
  dir.write("live/deep/a.toml", "A");
  dir.write("live/b.toml", "B");
  // The copy is recursive: the nested deep/a.toml must arrive as well as the top-level file.
  ASSERT_TRUE(lib.create_from("copy", "live"));
  EXPECT_EQ(dir.read("copy/deep/a.toml"), "A");
  EXPECT_EQ(dir.read("copy/b.toml"), "B");

  EXPECT_EQ(lib.create_from("copy", "live").error().to_string(), "mapping set \"copy\" already exists");
  // With a missing source the message names the source "ghost", not the new entry.
  EXPECT_EQ(lib.create_from("new", "ghost").error().to_string(), "no mapping set \"ghost\"");
  // Renaming an entry to its own name is refused too, because the target exists.
  EXPECT_EQ(lib.rename("copy", "copy").error().to_string(), "mapping set \"copy\" already exists");
  EXPECT_EQ(lib.rename("ghost", "x").error().to_string(), "no mapping set \"ghost\"");

  ASSERT_TRUE(lib.rename("copy", "moved"));
  EXPECT_FALSE(lib.exists("copy"));
  EXPECT_EQ(dir.read("moved/deep/a.toml"), "A");

  ASSERT_TRUE(lib.remove("moved"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "moved"));
  EXPECT_EQ(lib.remove("moved").error().to_string(), "no mapping set \"moved\"");
}

// The listing looks only for vibe.toml, but remove takes the whole folder, so notes.txt goes with
// it.
TEST(Library, DeletingAFolderEntryTakesEverythingInIt) {
  Scratch dir;
  dir.write("show/vibe.toml", "format = 3\n");
  dir.write("show/notes.txt", "x");
  Library lib = Library::folder_with_file(dir.path(), "vibe.toml", "vibe");
  ASSERT_TRUE(lib.remove("show"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "show"));
}

TEST(Library, FileEntriesCreatedEmptyOrCopied) {
  Scratch dir;
  Library lib = Library::file(dir.path() / "outputs", "toml", "outputs file");
  // Nothing has made the "outputs" folder yet, so create_from has to make it along with the empty
  // file.
  ASSERT_TRUE(lib.create_from("a", std::nullopt));
  EXPECT_EQ(dir.read("outputs/a.toml"), "");
  dir.write("outputs/a.toml", "format = 1\n");
  ASSERT_EQ(lib.create_from("b", std::string("a")).value(), dir.path() / "outputs/b.toml");
  EXPECT_EQ(dir.read("outputs/b.toml"), "format = 1\n");
  // A taken name gets the first free number from 2 upwards: "a" gives "a-2", and once that exists
  // "a-3". A free name such as "z" comes back unchanged.
  EXPECT_EQ(lib.free_name("a"), "a-2");
  ASSERT_TRUE(lib.create_from("a-2", std::nullopt));
  EXPECT_EQ(lib.free_name("a"), "a-3");
  EXPECT_EQ(lib.free_name("z"), "z");
}

// A bare POSIX rename silently replaces an existing file. The two files hold different text, so a
// replacement in either direction would show.
TEST(Library, RenameNeverReplacesAnEntryThatAppeared) {
  Scratch dir;
  Library lib = Library::file(dir.path(), "toml", "outputs file");
  dir.write("a.toml", "A");
  dir.write("b.toml", "B");
  EXPECT_EQ(lib.rename("a", "b").error().to_string(), "outputs file \"b\" already exists");
  EXPECT_EQ(dir.read("b.toml"), "B");
  EXPECT_EQ(dir.read("a.toml"), "A");
}

}  // namespace
}  // namespace zelmor::layers
