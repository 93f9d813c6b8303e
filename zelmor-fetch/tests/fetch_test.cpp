// The verified downloads against a web server on loopback (these tests run
// inside a private network namespace: nothing leaves the machine).
#include "zelmor-fetch/fetch.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/http_fixture.hpp"

namespace zelmor_fetch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zelmor_testing::openssl_sha256;

// Bytes come back unchanged, line ends included. A file that can't be opened gives an empty
// string, so a missing file shows up as a failed comparison with the expected text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal. `dir_` takes its own copy before the array goes out of scope.
    char name[] = "/tmp/zelmor-fetch-XXXXXX";
    dir_ = ::mkdtemp(name);
    server_ = std::make_unique<zelmor_testing::HttpFixture>(dir_ / "served");
  }
  void TearDown() override {
    // The server's root lies inside `dir_`, so the server has to go before the folder is removed
    // under it.
    server_.reset();
    (void)remove_tree(dir_);
  }
  // A served file with its File record (digest from openssl).
  File serve(const std::string& path, const std::string& bytes) {
    server_->put(path, bytes);
    // The expected digest comes from a second implementation, so an error in the code under test
    // can't confirm itself.
    return File{path, bytes.size(), openssl_sha256(server_->root() / path)};
  }

  fs::path dir_;
  std::unique_ptr<zelmor_testing::HttpFixture> server_;
  Curl curl_;
};

TEST(CurlArguments, TheUserAgentStandsRightBeforeTheOutput) {
  // The 60 at the end is the constructor's default `stall`; a new default there has to be matched
  // here.
  const std::vector<std::string> fixed{"--fail",        "--location", "--silent",          "--show-error",
                                       "--retry",       "2",          "--connect-timeout", "15",
                                       "--speed-limit", "1",          "--speed-time",      "60"};
  std::vector<std::string> plain = fixed;
  plain.insert(plain.end(), {"--output", "/t/f", "http://h/x"});
  EXPECT_EQ(Curl().arguments("http://h/x", "/t/f"), plain);
  std::vector<std::string> named = fixed;
  // The agent holds a space and still is one element: no shell splits the arguments, so it needs
  // no quotes.
  named.insert(named.end(), {"--user-agent", "zelmor/1.2.2 shader-pack", "--output", "/t/f", "http://h/x"});
  EXPECT_EQ(Curl("zelmor/1.2.2 shader-pack").arguments("http://h/x", "/t/f"), named);
}

// With `--fail` curl exits with 22 on an HTTP error instead of saving the error page. A 404 isn't
// among the errors that `--retry` tries again.
TEST_F(Downloads, AnHttpErrorIsCurlsOwnWordsWithoutItsName) {
  const auto got = curl_.fetch(server_->url("/missing"), dir_ / "out", [](std::uint64_t) {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "download failed: (22) The requested URL returned error: 404");
}

TEST_F(Downloads, ARedirectIsFollowedAndASlowBodyReportsWhatHasArrived) {
  const std::string body(64 * 1024, 'x');
  serve("big.bin", body);
  std::vector<std::uint64_t> seen;
  // Without `--location` curl would save the redirect's own reply, and the comparison of the body
  // would fail.
  ASSERT_TRUE(curl_.fetch(server_->url("/redirect/slow/big.bin"), dir_ / "big",
                          [&](std::uint64_t n) { seen.push_back(n); }));
  EXPECT_EQ(read_file(dir_ / "big"), body);
  // Looks every 200 ms over a body that takes about 1.2 s: some arrive
  // part way, never past the whole and never going back.
  ASSERT_GE(seen.size(), 3u);
  // Equal neighbours count as sorted, so two looks that find the same size are fine.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // In a sorted list the last report is the largest, so this one comparison bounds them all at
  // 65536.
  EXPECT_LE(seen.back(), body.size());
  EXPECT_TRUE(
      std::any_of(seen.begin(), seen.end(), [&](std::uint64_t n) { return n > 0 && n < body.size(); }));
}

TEST_F(Downloads, AStalledServerEndsTheFetchWithAnError) {
  serve("held.bin", std::string(1000, 'h'));
  // The one second becomes `--speed-time 1`, which spares the test the default wait of 60 s.
  const Curl impatient(std::nullopt, std::chrono::seconds(1));
  const auto got = impatient.fetch(server_->url("/stall/held.bin"), dir_ / "held", [](std::uint64_t) {});
  ASSERT_FALSE(got);
  // Code 28 covers curl's other timeouts too, so the words after it are what tie the error to the
  // speed limit.
  EXPECT_THAT(got.error(), HasSubstr("download failed: (28) Operation too slow"));
}

TEST_F(Downloads, AFileOneByteLongerIsRefusedWithItsRealSizeAndDigest) {
  const File expected = serve("a.wgsl", "fn main() {}\n");
  const fs::path longer = dir_ / "longer";
  // The temporary stream closes at the semicolon, so the 14 bytes are on disk before `check` reads
  // them: 13 as served, and the "!".
  std::ofstream(longer) << "fn main() {}\n!";
  const auto got = check(longer, expected);
  ASSERT_FALSE(got);
  // The message names the record's path, "a.wgsl", and not the file that was read, "longer".
  EXPECT_EQ(got.error(), "a.wgsl is not the file expected (14 bytes, sha256 " + openssl_sha256(longer) +
                             "; expected 13 bytes, " + expected.sha256 + ")");
  EXPECT_TRUE(check(server_->root() / "a.wgsl", expected));
  File upper = expected;
  std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
  EXPECT_FALSE(check(server_->root() / "a.wgsl", upper));
  EXPECT_EQ(check(dir_ / "none", expected).error(), "a.wgsl: No such file or directory");
}

TEST(SafePath, OnlyPathsThatStayInsideTheirFolderPass) {
  // Split at "/", "/a", "a/" and "a//b" each hold an empty segment. A "." segment is refused only
  // at the start: "./a" fails here, while "a/./b" passes below.
  for (const char* refused : {"", "/a", "a/", "a//b", "../a", "a/../b", "./a", "a\\b", "..", "."})
    EXPECT_FALSE(safe_path(refused)) << refused;
  for (const char* taken :
       {"a", "a/b", ".pack.json", "a/./b", "a/.hidden", "with space.wgsl", "é/ü.wgsl", "a..b"})
    EXPECT_TRUE(safe_path(taken)) << taken;
}

TEST(Joined, TrailingSlashesOfTheBaseGo) {
  // Both slashes at the end go and one is put back, while the "//" after "http:" stays.
  EXPECT_EQ(joined("http://h/packs/jam//", "a/b.wgsl"), "http://h/packs/jam/a/b.wgsl");
  EXPECT_EQ(joined("http://h/packs/jam", "a/b.wgsl"), "http://h/packs/jam/a/b.wgsl");
}

TEST_F(Downloads, AStagedSetHoldsExactlyItsFilesWithProgressToTheTotal) {
  const File one = serve("v1/a.wgsl", "aaaa");
  const File two = serve("v1/sub/b.wgsl", "bbbbbbbb");
  const fs::path staging = dir_ / ".download" / "jam";
  fs::create_directories(staging);
  // The staging folder already holds a file that isn't in the list, so `stage` has to clear it
  // rather than add to it.
  std::ofstream(staging / "stale") << "old";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  // New records are needed because the paths in `one` and `two` start with "v1/", which is part of
  // the base URL here.
  ASSERT_TRUE(stage(curl_, server_->url("/v1/"),
                    {File{"a.wgsl", one.size, one.sha256}, File{"sub/b.wgsl", two.size, two.sha256}}, staging,
                    [&](std::uint64_t done, std::uint64_t all) { seen.emplace_back(done, all); }));
  EXPECT_EQ(read_file(staging / "a.wgsl"), "aaaa");
  EXPECT_EQ(read_file(staging / "sub" / "b.wgsl"), "bbbbbbbb");
  EXPECT_FALSE(fs::exists(staging / "stale"));
  ASSERT_FALSE(seen.empty());
  // The counts run over the whole set, 4 + 8 = 12; a count begun anew for the second file would
  // end at 8.
  EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t{12}, std::uint64_t{12}));
  for (const auto& [done, all] : seen) EXPECT_LE(done, all);

  // A download stages, then puts the set in place of what was there.
  const fs::path model = dir_ / "models" / "depth";
  fs::create_directories(model);
  // A folder can't be renamed onto one that isn't empty, so this file makes the download set the
  // old folder aside.
  std::ofstream(model / "old") << "old";
  // The `nullptr` becomes an empty `std::function`, which throws when called, so `download` has to
  // do without progress.
  ASSERT_TRUE(download(curl_, server_->url("/v1"), {File{"a.wgsl", one.size, one.sha256}},
                       dir_ / "models" / ".depth", model, nullptr));
  EXPECT_EQ(read_file(model / "a.wgsl"), "aaaa");
  EXPECT_FALSE(fs::exists(model / "old"));
  EXPECT_FALSE(fs::exists(dir_ / "models" / ".depth"));
  EXPECT_FALSE(fs::exists(dir_ / "models" / ".depth.old"));

  // An empty list gives an empty folder and no report.
  seen.clear();
  // `staging` still holds both files of the first call, so an empty list has to clear the folder
  // too.
  ASSERT_TRUE(stage(curl_, server_->url("/v1"), {}, staging,
                    [&](std::uint64_t d, std::uint64_t a) { seen.emplace_back(d, a); }));
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_TRUE(seen.empty());
}

TEST_F(Downloads, ASecondFileFailingItsDigestTakesTheWholeStagingFolder) {
  const File one = serve("a.wgsl", "aaaa");
  File two = serve("b.wgsl", "bbbb");
  // Both files are 4 bytes long, so the size matches and only the digest can refuse the second.
  two.sha256 = one.sha256;
  const fs::path staging = dir_ / "staging";
  const auto got = stage(curl_, server_->url(), {one, two}, staging, [](std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), HasSubstr("b.wgsl is not the file expected (4 bytes, sha256 "));
  EXPECT_FALSE(fs::exists(staging));

  // A path that leaves its folder is refused before anything is touched.
  const auto unsafe = stage(curl_, server_->url(), {one, File{"../x", 1, one.sha256}}, staging,
                            [](std::uint64_t, std::uint64_t) {});
  EXPECT_EQ(unsafe.error(), "\"../x\" is not a file's path under its folder");
  EXPECT_FALSE(fs::exists(staging));
  std::vector<std::string> asked;
  for (const std::string& line : server_->requests()) asked.push_back(line.substr(0, line.find('\t')));
  // The refused call names "a.wgsl" first, so a path check made file by file would have left a
  // second "/a.wgsl" here.
  EXPECT_THAT(asked, ElementsAre("/a.wgsl", "/b.wgsl"));
}

TEST_F(Downloads, PuttingInPlaceLeavesNoAsideFolder) {
  const fs::path packs = dir_ / "packs";
  // Neither "packs" nor "deeper" exists yet: `put_in_place` has to make the missing parents.
  const fs::path jam = packs / "deeper" / "jam";
  fs::create_directories(dir_ / "s1");
  std::ofstream(dir_ / "s1" / "f") << "one";
  ASSERT_TRUE(put_in_place(dir_ / "s1", jam));
  EXPECT_EQ(read_file(jam / "f"), "one");
  EXPECT_FALSE(fs::exists(packs / "deeper" / ".jam.old"));

  // A stale aside folder from an earlier failure goes first; the old
  // contents go once the new stand.
  fs::create_directories(packs / "deeper" / ".jam.old");
  std::ofstream(packs / "deeper" / ".jam.old" / "stale") << "x";
  set_read_only(packs / "deeper" / ".jam.old", Bits::read_only);
  fs::create_directories(dir_ / "s2");
  std::ofstream(dir_ / "s2" / "g") << "two";
  ASSERT_TRUE(put_in_place(dir_ / "s2", jam));
  EXPECT_EQ(read_file(jam / "g"), "two");
  // The new folder replaces the old one and isn't merged into it.
  EXPECT_FALSE(fs::exists(jam / "f"));
  EXPECT_FALSE(fs::exists(packs / "deeper" / ".jam.old"));
  EXPECT_FALSE(fs::exists(dir_ / "s2"));

  // A staged folder that is not there leaves the destination as it was.
  const auto missing = put_in_place(dir_ / "s3", jam);
  ASSERT_FALSE(missing);
  // The error names the destination, although the staged folder is what is missing.
  EXPECT_EQ(missing.error(), "can't put " + jam.string() + " in place: No such file or directory");
  EXPECT_EQ(read_file(jam / "g"), "two");
}

// A fetch that reports success and leaves no file behind.
struct Vanishing final : Fetch {
  // An empty `Outcome` is a success, so `get` first fails when it reads the file.
  Outcome fetch(std::string_view, const Path&, const Received&) const override { return {}; }
};

TEST_F(Downloads, GetLeavesNoTemporaryFileWhateverHappens) {
  serve("index.json", "{\"format\": 1}");
  // The folder isn't made beforehand, so `get` has to create it.
  const fs::path work = dir_ / "packs" / ".download";
  const auto got = get(curl_, server_->url("/index.json"), work);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "{\"format\": 1}");
  EXPECT_EQ(get(curl_, server_->url("/none.json"), work).error(),
            "download failed: (22) The requested URL returned error: 404");
  // `Vanishing` ignores the URL, so nothing is contacted. The error names the URL and not the
  // temporary file.
  EXPECT_EQ(get(Vanishing(), "http://127.0.0.1:1/x", work).error(),
            "http://127.0.0.1:1/x: No such file or directory");
  EXPECT_TRUE(fs::is_empty(work));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // The mask drops the file type and keeps the permission bits; `lstat` reports on a link itself,
  // not on its target.
  return st.st_mode & 07777;
}

TEST_F(Downloads, WriteBitsChangeOnFilesAloneAndARemovedTreeMayBeReadOnly) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "sub");
  std::ofstream(tree / "a") << "a";
  std::ofstream(tree / "sub" / "b") << "b";
  // The modes are set outright, since those of new files depend on the umask.
  fs::permissions(tree / "a", fs::perms(0644), fs::perm_options::replace);
  fs::permissions(tree / "sub" / "b", fs::perms(0640), fs::perm_options::replace);
  fs::create_symlink(dir_ / "outside", tree / "link");
  std::ofstream(dir_ / "outside") << "o";
  fs::permissions(dir_ / "outside", fs::perms(0644), fs::perm_options::replace);
  // The folder's mode depends on the umask too, so it is recorded and compared instead of written
  // out.
  const mode_t folder = mode_of(tree / "sub");

  set_read_only(tree, Bits::read_only);
  EXPECT_EQ(mode_of(tree / "a"), 0444u);
  EXPECT_EQ(mode_of(tree / "sub" / "b"), 0440u);
  EXPECT_EQ(mode_of(tree / "sub"), folder);
  // Changing the mode through the link would have changed its target, so this shows that links are
  // skipped.
  EXPECT_EQ(mode_of(dir_ / "outside"), 0644u);
  set_read_only(tree, Bits::writable);
  // Writable adds the bit for owner, group and others and doesn't restore the earlier mode: 0440
  // becomes 0662, not the 0640 it had.
  EXPECT_EQ(mode_of(tree / "sub" / "b"), 0662u);

  // Nothing there, or a plain file: nothing happens.
  set_read_only(dir_ / "none", Bits::read_only);
  set_read_only(dir_ / "outside", Bits::read_only);
  EXPECT_EQ(mode_of(dir_ / "outside"), 0644u);

  set_read_only(tree, Bits::read_only);
  ASSERT_TRUE(remove_tree(tree));
  EXPECT_FALSE(fs::exists(tree));
  // The link went with the tree, but its target stays.
  EXPECT_TRUE(fs::exists(dir_ / "outside"));
  // Removing a folder that is already gone counts as success, so callers needn't look first.
  EXPECT_TRUE(remove_tree(tree));
}

}  // namespace
}  // namespace zelmor_fetch
