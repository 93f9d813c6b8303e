/*
 * Pins how a Kept value becomes the text of the admission file and comes back from it, in memory
 * through encode and decode and on disk through save and load. The helpers build one fixed value
 * and the hex that its keys and tokens must be written in, so many checks compare whole strings or
 * whole values. The refusals of bad keys, tokens, names and ports are compared word for word, so a
 * reworded message fails here. Tests that touch the disk work in a temporary folder of their own,
 * and the last one also changes the umask of the whole process.
 */
#include "ovanti-zelmor/mesh/service/admission.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "ovanti-base/file.hpp"

namespace zelmor::mesh::admission {
namespace {

namespace fs = std::filesystem;
using zelmor_mesh::PeerId;
using zelmor_mesh::Token;

// Keys built here differ in their first byte alone, so the argument decides their order:
// peer(0x01) sorts before peer(0x02).
PeerId peer(std::uint8_t first) {
  PeerId id;
  id.bytes.fill(0xab);
  id.bytes[0] = first;
  return id;
}

Token token(std::uint8_t fill) {
  Token t;
  t.bytes.fill(fill);
  return t;
}

// A failed ASSERT returns from the test early, and the destructor still clears the folder away.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp writes the name it picks over the six X's, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "admission-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  return st.st_mode & 07777;
}

// A Kept with every part, rows given out of order.
Kept full() {
  Kept kept;
  kept.port = 41641;
  kept.admission.barred = {peer(0x02), peer(0x01)};
  kept.admission.sessions = {{"zeta", token(0x11)}, {"jam", token(0xcd)}};
  // One peer with a session and one without, so both shapes of a peer row are written.
  kept.admission.peers = {{peer(0x09), std::nullopt}, {peer(0x03), std::string("jam")}};
  kept.joined = {"zelmor-overlay:3:b", "zelmor-kelp:1:a"};
  return kept;
}

// Spells what peer() and token() build: hex(0x01, 0xab, 32) is "01" and then "ab" 31 times, 64
// digits for a 32-byte key.
std::string hex(std::uint8_t first, std::uint8_t rest, std::size_t bytes) {
  std::string out;
  char b[3];
  for (std::size_t i = 0; i < bytes; ++i) {
    std::snprintf(b, sizeof b, "%02x", i == 0 ? first : rest);
    out += b;
  }
  return out;
}

// Barred keys, sessions and peers come out sorted (02, 01 is written 01, 02, and jam goes before
// zeta), while the joined tickets keep the order they were given in.
TEST(AdmissionFile, EncodesEveryPartInItsOrderAfterTheHeader) {
  // Two comment lines of 74 and 81 bytes and one empty line: 74 + 81 + 1 = 156.
  EXPECT_EQ(kHeader.size(), 156u);
  const std::string k1 = hex(0x01, 0xab, 32), k2 = hex(0x02, 0xab, 32), k3 = hex(0x03, 0xab, 32),
                    k9 = hex(0x09, 0xab, 32);
  // The file's lines, one a line.
  // clang-format off
  EXPECT_EQ(encode(full()),
            "# Who may link to this hub's mesh and whom it joined, kept by zelmor (the\n"
            "# hub key is the config's [mesh] key). A session's token is its tickets' secret.\n"
            "\n"
            "port = 41641\n"
            "barred = [\"" + k1 + "\", \"" + k2 + "\"]\n"
            "\n"
            "[[session]]\n"
            "name = \"jam\"\n"
            "token = \"" + hex(0xcd, 0xcd, 16) + "\"\n"
            "\n"
            "[[session]]\n"
            "name = \"zeta\"\n"
            "token = \"" + hex(0x11, 0x11, 16) + "\"\n"
            "\n"
            "[[peer]]\n"
            "key = \"" + k3 + "\"\n"
            "session = \"jam\"\n"
            "\n"
            "[[peer]]\n"
            "key = \"" + k9 + "\"\n"
            "\n"
            "[[joined]]\n"
            "ticket = \"zelmor-overlay:3:b\"\n"
            "\n"
            "[[joined]]\n"
            "ticket = \"zelmor-kelp:1:a\"\n");
  // clang-format on
  EXPECT_EQ(decode(encode(full())), full());

  // Nothing kept: the header alone; a first row header has no empty line before it.
  EXPECT_EQ(encode(Kept{}), kHeader);
  // The empty line above this row is the header's own last line; encode adds one only between
  // later parts.
  Kept joined_only;
  joined_only.joined = {"t"};
  EXPECT_EQ(encode(joined_only), std::string(kHeader) + "[[joined]]\nticket = \"t\"\n");
}

TEST(AdmissionFile, ReadsBackWhatAnotherTomlReaderReads) {
  Folder dir;
  Kept kept = full();
  // A quote and a backslash must be escaped in a TOML basic string. Python prints the name in its
  // own quoting, so the expected text below shows the backslash doubled and the tab as \t.
  kept.admission.sessions.emplace("a \"quoted\" \\ name\tx", token(0x01));
  const fs::path file = dir.path / "zelmor.mesh.toml";
  ASSERT_TRUE(save(file, kept));
  // Needs a python3 with the tomllib module; without it the exit status is not 0 and the pclose
  // check fails.
  const std::string command =
      "python3 -c 'import sys, tomllib; d = tomllib.load(open(sys.argv[1], \"rb\")); "
      "print(d[\"port\"], len(d[\"barred\"]), [s[\"name\"] for s in d[\"session\"]], "
      "[list(p) for p in d[\"peer\"]], [j[\"ticket\"] for j in d[\"joined\"]])' " +
      file.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[1024] = {};
  // Reads to the end of the output before pclose, which closes the pipe and waits for the exit
  // status.
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ASSERT_EQ(::pclose(pipe), 0) << std::string(buffer, got);
  EXPECT_EQ(std::string(buffer, got),
            "41641 2 ['a \"quoted\" \\\\ name\\tx', 'jam', 'zeta'] [['key', 'session'], ['key']] "
            "['zelmor-overlay:3:b', 'zelmor-kelp:1:a']\n");
  EXPECT_EQ(load(file), kept);
}

TEST(AdmissionFile, DecodesLenientlyAndSortsWhatItKeeps) {
  const std::string K = hex(0x01, 0xab, 32), T = hex(0x0a, 0x0b, 16);
  // Both strings hold hex letters, so upper-casing really changes them.
  std::string upper_k = K, upper_t = T;
  for (auto& c : upper_k) c = static_cast<char>(std::toupper(c));
  for (auto& c : upper_t) c = static_cast<char>(std::toupper(c));
  // clang-format off
  const std::string text = "note = \"x\"\nbarred = [\"" + upper_k + "\", \"" + K +
                           "\"]\n"
                           "[[session]]\nname = \"b\"\ntoken = \"" + upper_t +
                           "\"\nnote = 1\n"
                           "[[session]]\nname = \"a\"\ntoken = \"" + T +
                           "\"\n"
                           "[[session]]\nname = \"b\"\ntoken = \"" + std::string(32, '0') +
                           "\"\n"
                           "[[peer]]\nkey = \"" + hex(0x05, 0, 32) + "\"\n"
                           "[[peer]]\nkey = \"" + upper_k + "\"\nsession = \"a\"\n"
                           "[[joined]]\nticket = \"z\"\n[[joined]]\nticket = \"y\"\n";
  // clang-format on
  auto kept = decode(text);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_FALSE(kept->port);
  // The two spellings of the key are one key once decoded.
  EXPECT_EQ(kept->admission.barred.size(), 1u);
  // Three rows but two names.
  ASSERT_EQ(kept->admission.sessions.size(), 2u);
  EXPECT_EQ(kept->admission.sessions.at("b"), Token{});  // the later row of a name wins
  EXPECT_EQ(kept->joined, (std::vector<std::string>{"z", "y"}));
  // Written back: lower-case hex, rows sorted, the unknown keys gone.
  const std::string back = encode(*kept);
  EXPECT_EQ(back.find("note"), std::string::npos);
  EXPECT_EQ(back.find(upper_k), std::string::npos);
  EXPECT_NE(back.find("barred = [\"" + K + "\"]"), std::string::npos);
  EXPECT_LT(back.find("name = \"a\""), back.find("name = \"b\""));
  EXPECT_LT(back.find("key = \"" + K + "\"\nsession = \"a\"\n"), back.find(hex(0x05, 0, 32)));
  // A peer without a session gets no session line: its key is followed at once by the empty line
  // and the next row.
  EXPECT_NE(back.find("key = \"" + hex(0x05, 0, 32) + "\"\n\n[[joined]]"), std::string::npos);

  EXPECT_EQ(decode(""), Kept{});
  EXPECT_EQ(decode(kHeader), Kept{});
}

TEST(AdmissionFile, RefusesAWholeFileForOneBadRow) {
  const std::string good_token = hex(0x0a, 0x0b, 16);
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text has one fault, except the fourth, whose name and token are both bad: its error shows
  // that the token is checked first. The short token has 31 digits; the key ending in "zz" has the
  // right length, 62 + 2 = 64, but not the right digits. The good session before it does not save
  // the file.
  const Case cases[] = {
      {"barred = [\"" + hex(0x01, 0, 32) + "\", \"abc\"]\n", "\"abc\" is not a hub key (64 hex digits)"},
      {"[[session]]\nname = \"jam\"\ntoken = \"" + good_token.substr(1) + "\"\n",
       "session \"jam\": its token is not 32 hex digits"},
      {"[[session]]\nname = \"\"\ntoken = \"" + good_token + "\"\n", "a session without a name"},
      {"[[session]]\nname = \"\"\ntoken = \"x\"\n", "session \"\": its token is not 32 hex digits"},
      {"[[session]]\nname = \"ok\"\ntoken = \"" + good_token + "\"\n[[peer]]\nkey = \"" + hex(1, 2, 31) +
           "zz\"\n",
       "\"" + hex(1, 2, 31) + "zz\" is not a hub key (64 hex digits)"},
      {"port = 0\n", "port = 0: a port the system picked is never 0"},
  };
  for (const auto& c : cases) {
    auto kept = decode(c.text);
    ASSERT_FALSE(kept) << c.text;
    EXPECT_EQ(kept.error().to_string(), c.error) << c.text;
  }
  // The TOML reader's own refusals, with where they stand.
  for (std::string text : {"port = 70000\n", "port = \"1\"\n", "[[session]]\nname = \"jam\"\n",
                           "[[joined]]\n", "port = \n", "[[peer]]\nkey = 5\n"}) {
    auto kept = decode(text);
    ASSERT_FALSE(kept) << text;
    // Only the mention of a line is checked, not the reader's whole wording.
    EXPECT_NE(kept.error().to_string().find("line "), std::string::npos) << kept.error().to_string();
  }
  EXPECT_NE(decode("[[session]]\nname = \"jam\"\n").error().to_string().find("missing field `token`"),
            std::string::npos);
}

TEST(AdmissionFile, LiesBesideTheConfigurationNamedByItsStemAndMesh) {
  // The mesh "default" adds nothing to the name, and any other mesh adds its own.
  EXPECT_EQ(path_for("/h/cfg/zelmor.toml", "default"), fs::path("/h/cfg/zelmor.mesh.toml"));
  EXPECT_EQ(path_for("/h/cfg/zelmor.toml", "studio"), fs::path("/h/cfg/zelmor.mesh.studio.toml"));
  // The mesh name is compared with its case, so "Default" is not "default"; only the last
  // extension is cut from the stem.
  EXPECT_EQ(path_for("/h/cfg/band.v2.toml", "Default"), fs::path("/h/cfg/band.v2.mesh.Default.toml"));
  // With no file name, or one that is not UTF-8 as below, the stem falls back to "zelmor".
  EXPECT_EQ(path_for("/h/cfg/", "studio"), fs::path("/h/cfg/zelmor.mesh.studio.toml"));
  EXPECT_EQ(path_for("/h/cfg/\xff\xfe.toml", "default"), fs::path("/h/cfg/zelmor.mesh.toml"));
  EXPECT_EQ(path_for("zelmor.toml", "default"), fs::path("zelmor.mesh.toml"));
}

TEST(AdmissionFile, IsSavedOwnerOnlyAndAFailedSaveLeavesTheOldOne) {
  Folder dir;
  const fs::path file = dir.path / "zelmor.mesh.toml";
  // A missing file loads as an empty Kept, not as an error.
  EXPECT_EQ(load(file), Kept{});  // none yet

  ::umask(0);
  // With the umask at 0 nothing is masked off, so the 0600 below has to come from save itself.
  ASSERT_TRUE(save(file, Kept{}));
  EXPECT_EQ(ovanti_base::read_all(file), std::string(kHeader));
  EXPECT_EQ(mode_of(file), 0600u);
  // An old file readable by others is made owner-only by the next save.
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(save(file, full()));
  ::umask(022);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(dir.path / "zelmor.mesh.toml.saving"));
  EXPECT_EQ(load(file), full());

  // The saving sibling cannot be made: the file stays as it was.
  fs::create_directory(dir.path / "zelmor.mesh.toml.saving");
  // The entry inside keeps a plain remove from clearing the directory out of the way.
  fs::create_directory(dir.path / "zelmor.mesh.toml.saving" / "x");
  auto failed = save(file, Kept{});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("zelmor.mesh.toml.saving"), std::string::npos);
  EXPECT_EQ(load(file), full());

  // A file that is no file, or holds no UTF-8, is not read.
  EXPECT_FALSE(load(dir.path));
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before load.
  // The byte 0xff never occurs in UTF-8, and here it stands in a TOML comment: the whole text is
  // checked, not just the values.
  std::ofstream(dir.path / "bad.toml") << "port = 1\n# \xff\n";
  auto bad = load(dir.path / "bad.toml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "the file is not UTF-8 text");
}

}  // namespace
}  // namespace zelmor::mesh::admission
