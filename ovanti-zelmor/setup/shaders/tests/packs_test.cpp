// The shader pack service against an offer served on loopback (these tests
// run inside a private network namespace: nothing leaves the machine).
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ovanti-base/json.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/setup/shaders/packs.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/http_fixture.hpp"

namespace zelmor::shaders::packs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zelmor_api::shaders::ShaderPack;

// A file that can't be opened gives an empty string, so a missing file shows up as a mismatch in
// the comparisons below.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A version to publish: its number, its `min`, its folder under the pack's
// and its files' contents by path.
struct Published {
  std::string version;
  std::string min;
  // Need not match where the files are stored: with "gate/1.0" or "stall/1.0" the requests carry
  // that prefix, which tells the server to hold them or to stall.
  std::string folder;
  std::vector<std::pair<std::string, std::string>> files;
};

// Each test gets a temporary folder of its own, holding both the server's root and the installed
// packs, so tests share nothing on disk.
class Packs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this has to be a writable array and not a
    // string literal.
    char name[] = "/tmp/zelmor-packs-XXXXXX";
    dir_ = ::mkdtemp(name);
    server_ = std::make_unique<zelmor_testing::HttpFixture>(dir_ / "served");
    // The last argument is the program version that each published `min` is measured against: a
    // `min` of 2.0 is out of reach, 1.0 is not. The agent text is looked for again in the server's
    // request log.
    packs_ = ShaderPacks::make(
        server_->url("/zelmor/packs"), dir_ / "packs",
        std::make_shared<zelmor_fetch::Curl>("zelmor/1.2.2 shader-pack", std::chrono::seconds(1)), "1.2.2");
  }
  void TearDown() override {
    // The server's root lies inside dir_, so the server goes before the folder is removed.
    server_.reset();
    (void)zelmor_fetch::remove_tree(dir_);
  }

  // Writes a pack file and its versions' files under /zelmor/packs/<name>/;
  // the digests come from openssl, in upper case when `upper`.
  void publish(const std::string& name, const std::vector<Published>& versions, bool upper = false) {
    // Publishing a name again replaces its pack.json, which is how the tests bring out an update.
    // A pack is offered only once index() names it too.
    json pack{{"format", 1},
              {"name", name},
              {"title", "The " + name},
              {"description", name + " looks"},
              {"licence", "CC0"},
              {"versions", json::array()}};
    for (const Published& v : versions) {
      json files = json::array();
      for (const auto& [path, bytes] : v.files) {
        // Stored under the version, not under v.folder, so a gated or stalled version keeps its
        // files in the plain place.
        const std::string stored = "zelmor/packs/" + name + "/" + v.version + "/" + path;
        server_->put(stored, bytes);
        // The digest is taken of the stored file as it is now. A test that overwrites the file
        // afterwards gets a download that no longer matches pack.json.
        std::string digest = zelmor_testing::openssl_sha256(server_->root() / stored);
        if (upper) std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
        files.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", digest}});
      }
      pack["versions"].push_back(
          {{"version", v.version}, {"zelmor", {{"min", v.min}}}, {"folder", v.folder}, {"files", files}});
    }
    server_->put("zelmor/packs/" + name + "/pack.json", pack.dump());
  }
  // Replaces the whole index with each call. A format other than 1 serves to show how an unknown
  // one is met.
  void index(const std::vector<json>& entries, int format = 1) {
    json doc = json::object();
    doc["format"] = format;
    doc["packs"] = entries;
    server_->put("zelmor/packs/index.json", doc.dump());
  }
  static json entry(const std::string& name, const std::string& kind = "shaders") {
    return {{"name", name},
            {"title", "The " + name},
            {"description", name + " looks"},
            {"pack", name + "/pack.json"},
            {"kind", kind}};
  }
  // The error code overload gives an empty range when the folder does not exist, so an empty
  // result means either no work folder or nothing left in it.
  std::vector<std::string> left_in_download() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "packs" / ".download", ec))
      out.push_back(e.path().filename());
    return out;
  }

  fs::path dir_;
  std::unique_ptr<zelmor_testing::HttpFixture> server_;
  // Default made, and so without a service, until SetUp assigns the real one.
  ShaderPacks packs_;
};

// One file lies in a subfolder, so an install has to create folders as well.
const Published jam_1{"1.0", "1.0", "1.0", {{"a.wgsl", "// a\n"}, {"sub/b.wgsl", "// b\n"}}};

TEST_F(Packs, TheOfferIsListedWithWhatThisProgramCanInstall) {
  publish("jam", {jam_1, Published{"1.5", "2.0", "1.5", {{"a.wgsl", "// new\n"}}}});
  publish("other", {jam_1});
  json plain = entry("glow");
  // Without these keys the entry must still be listed, as shaders and with an empty description.
  plain.erase("kind");
  plain.erase("description");
  publish("glow", {Published{"0.9", "1.0", "0.9", {{"g.wgsl", "g"}}}});
  // Five entries go in and three come out: "Jam" is no valid pack name and "presets" is of another
  // kind, and both are left out without an error.
  index({entry("jam"), entry("Jam"), entry("presets", "presets"), plain, entry("lost")});
  {
    // The location of "lost" serves the document of "other". The mismatch becomes an error on that
    // one entry, and the rest of the listing is unaffected.
    json wrong = json::parse(read_file(server_->root() / "zelmor/packs/other/pack.json"));
    server_->put("zelmor/packs/lost/pack.json", wrong.dump());
  }

  auto listed = packs_.list();
  ASSERT_TRUE(listed);
  const auto shown = ovanti_serial::to_json(*listed);
  ASSERT_TRUE(shown);
  const std::string url = server_->url("/zelmor/packs/lost/pack.json");
  // Values that are unset are left out of the JSON altogether, so "glow" has no "newer" and "lost"
  // has no "version".
  EXPECT_EQ(*shown, json::parse(R"({"packs":[
    {"name":"jam","title":"The jam","description":"jam looks","version":"1.0",
     "newer":{"version":"1.5","zelmor":"2.0"}},
    {"name":"glow","title":"The glow","description":"","version":"0.9"},
    {"name":"lost","title":"The lost","description":"lost looks",
     "error":")" + url + R"( is pack \"other\", not \"lost\""}]})"));
}

TEST_F(Packs, AnInstallIsReadOnlyWithItsRecordAndTheServiceSaysWhoAsks) {
  // The digests are published in upper case, so the comparison with the downloaded file must not
  // depend on case.
  publish("jam", {jam_1}, true);
  index({entry("jam")});
  auto done = packs_.install("jam");
  ASSERT_TRUE(done) << done.error().message;
  const fs::path folder = dir_ / "packs" / "jam";
  EXPECT_EQ(done->installed, "1.0");
  EXPECT_EQ(done->version, "1.0");
  EXPECT_FALSE(done->update);
  EXPECT_FALSE(done->installing);
  EXPECT_EQ(done->path, folder.string());
  EXPECT_EQ(read_file(folder / "sub" / "b.wgsl"), "// b\n");
  for (const char* file : {"a.wgsl", "sub/b.wgsl", ".pack.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder / file).c_str(), &st), 0) << file;
    // 0222 covers the write bits of owner, group and others; none of them may be set.
    EXPECT_EQ(st.st_mode & 0222, 0u) << file;
  }
  struct stat sub {};
  ::stat((folder / "sub").c_str(), &sub);
  // The subfolder stays writable for its owner, because deleting or replacing the files in it
  // needs write permission on the folder, not on the files.
  EXPECT_NE(sub.st_mode & 0200, 0u);
  const json record = json::parse(read_file(folder / ".pack.json"));
  EXPECT_EQ(record["from"], server_->url("/zelmor/packs/jam/1.0/"));
  EXPECT_EQ(record["description"], "jam looks");
  EXPECT_EQ(record["files"][0]["sha256"].get<std::string>().size(), 64u);
  // Looks at the last character only: a digit or an upper-case letter passes, a lower-case letter
  // fails.
  EXPECT_TRUE(std::isupper(record["files"][0]["sha256"].get<std::string>().back()) ||
              std::isdigit(record["files"][0]["sha256"].get<std::string>().back()));
  for (const std::string& line : server_->requests())
    EXPECT_THAT(line, HasSubstr("\tzelmor/1.2.2 shader-pack"));

  // The same version again is a fresh copy; nothing is left in the work
  // folder either time.
  ASSERT_TRUE(packs_.install("jam"));
  // The read-only files of the first install must not stand in the way of the second.
  EXPECT_EQ(read_file(folder / "a.wgsl"), "// a\n");
  EXPECT_THAT(left_in_download(), IsEmpty());
  EXPECT_THAT(packs_.installed(),
              ElementsAre(::testing::Pair(::testing::Field(&Installed::name, "jam"), folder)));
}

TEST_F(Packs, EveryRefusalSaysWhy) {
  publish("jam", {jam_1});
  publish("new", {Published{"3.0", "2.0", "3.0", {{"a.wgsl", "a"}}}});
  publish("bad", {Published{"1.0", "1.0", "1.0", {{".pack.json", "{}"}}}});
  publish("far", {Published{"1.0", "1.0", "../elsewhere", {{"a.wgsl", "a"}}}});
  index({entry("jam"), entry("new"), entry("bad"), entry("far")});
  struct Case {
    const char* name;
    ovanti_api::ApiErrorKind kind;
    std::string message;
  };
  const std::string base = server_->url("/zelmor/packs/");
  // An ill-formed name is the caller's mistake and gives invalid_params; whatever the offer lacks
  // or gets wrong gives failed. ".pack.json" is refused as a pack's file because the install
  // writes its own record under that name.
  for (const Case& c : std::vector<Case>{
           {"Jam", ovanti_api::ApiErrorKind::invalid_params, "\"Jam\" is not a shader pack's name"},
           {".jam", ovanti_api::ApiErrorKind::invalid_params, "\".jam\" is not a shader pack's name"},
           {"nope", ovanti_api::ApiErrorKind::failed,
            "there is no shader pack \"nope\" (there is: jam, new, bad, far)"},
           {"new", ovanti_api::ApiErrorKind::failed,
            "every version of new needs a newer zelmor (at least 2.0; this is 1.2.2): update zelmor"},
           {"bad", ovanti_api::ApiErrorKind::failed, "bad 1.0 names a file .pack.json, which is zelmor's"},
           {"far", ovanti_api::ApiErrorKind::failed,
            "\"../elsewhere\" is not a path under " + base + "far/pack.json"}}) {
    auto refused = packs_.install(c.name);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind, c.kind) << c.name;
    EXPECT_EQ(refused.error().message, c.message);
  }
  ASSERT_TRUE(packs_.list());
  // The state of a single pack carries the same text that its install was refused with.
  EXPECT_EQ(packs_.one("new").error,
            "every version of new needs a newer zelmor (at least 2.0; this is 1.2.2): update zelmor");
  auto removed = packs_.remove("jam");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, ovanti_api::ApiErrorKind::invalid_params);
  EXPECT_EQ(removed.error().message, "jam is not installed (installed: none)");

  // A newer format refuses the whole index. The listing itself still succeeds and carries the
  // message, while an install fails with the same words.
  index({entry("jam")}, 2);
  auto listed = packs_.list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->error, base + "index.json is format 2, newer than this zelmor reads (1): update zelmor");
  EXPECT_EQ(packs_.install("jam").error().message, *listed->error);
}

TEST_F(Packs, AnUnreadableIndexStillListsTheInstalledPacks) {
  publish("jam", {jam_1});
  index({entry("jam")});
  ASSERT_TRUE(packs_.install("jam"));
  // From here on the offer can't be read, and what is known of the pack has to come from its
  // record on disk.
  fs::remove(server_->root() / "zelmor/packs/index.json");
  auto listed = packs_.list();
  ASSERT_TRUE(listed);
  const std::string why = "can't read " + server_->url("/zelmor/packs/index.json") +
                          ": download failed: (22) The requested URL returned error: 404";
  EXPECT_EQ(listed->error, why);
  ASSERT_EQ(listed->packs.size(), 1u);
  EXPECT_EQ(listed->packs[0].installed, "1.0");
  EXPECT_EQ(listed->packs[0].title, "The jam");
  // `version` is what the offer has, so it is unset here while `installed` is known.
  EXPECT_FALSE(listed->packs[0].version);
  EXPECT_EQ(packs_.install("jam").error().message, why);
  EXPECT_THAT(left_in_download(), IsEmpty());

  // Removal works without the index. It answers with the pack's state afterwards, so `installed`
  // is empty and the earlier download error is not carried along.
  auto removed = packs_.remove("jam");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->installed);
  EXPECT_FALSE(removed->error);
  EXPECT_FALSE(fs::exists(dir_ / "packs" / "jam"));
}

TEST_F(Packs, AFailedUpdateKeepsTheInstalledVersion) {
  publish("jam", {jam_1});
  index({entry("jam")});
  ASSERT_TRUE(packs_.install("jam"));
  publish("jam", {jam_1, Published{"1.1", "1.0", "1.1", {{"a.wgsl", "// a2\n"}, {"sub/b.wgsl", "// b2\n"}}}});
  // pack.json keeps the size and digest of the first content, 6 bytes, while the server now sends
  // 14. The message checked below gives the size received, not the one published.
  server_->put("zelmor/packs/jam/1.1/sub/b.wgsl", "// b2 changed\n");
  ASSERT_TRUE(packs_.list());
  // 1.1 is usable by this program and above the installed 1.0, so an update is shown.
  EXPECT_TRUE(packs_.one("jam").update);

  auto failed = packs_.install("jam");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message, HasSubstr("sub/b.wgsl is not the file expected (14 bytes, sha256 "));
  const fs::path folder = dir_ / "packs" / "jam";
  // The new a.wgsl was fine, yet the old one is still in place: a version is taken over as a whole
  // or not at all.
  EXPECT_EQ(read_file(folder / "a.wgsl"), "// a\n");
  EXPECT_EQ(read_installed(read_file(folder / ".pack.json"))->version, "1.0");
  EXPECT_THAT(left_in_download(), IsEmpty());
  // No set-aside copy of the old version may stay behind either.
  EXPECT_FALSE(fs::exists(dir_ / "packs" / ".jam.old"));
  // The failure is remembered on the pack until an install succeeds; the retry below clears it.
  EXPECT_EQ(packs_.one("jam").error, failed.error().message);

  server_->put("zelmor/packs/jam/1.1/sub/b.wgsl", "// b2\n");
  auto mended = packs_.install("jam");
  ASSERT_TRUE(mended);
  EXPECT_EQ(mended->installed, "1.1");
  EXPECT_FALSE(mended->error);
  EXPECT_EQ(read_file(folder / "sub" / "b.wgsl"), "// b2\n");
}

TEST_F(Packs, AListingAndTwoInstallsAtOnce) {
  // The "gate/" folder holds the downloads back until open_gate(), so both installs stay under way
  // for as long as the checks need.
  publish("jam", {Published{"1.0", "1.0", "gate/1.0", {{"a.wgsl", std::string(1000, 'a')}}}});
  publish("glow", {Published{"1.0", "1.0", "gate/1.0", {{"g.wgsl", std::string(500, 'g')}}}});
  index({entry("jam"), entry("glow")});
  ASSERT_TRUE(packs_.list());
  // install() returns only when it has finished, so each one runs on a thread of its own.
  auto jam = std::async(std::launch::async, [&] { return packs_.install("jam"); });
  auto glow = std::async(std::launch::async, [&] { return packs_.install("glow"); });
  // The threads start in their own time, so the flags are polled, not read once.
  ASSERT_TRUE(zelmor_testing::eventually(
      [&] { return packs_.one("jam").installing && packs_.one("glow").installing; }));

  const ShaderPack during = packs_.one("jam");
  EXPECT_TRUE(during.done);
  EXPECT_TRUE(during.total);
  // A second install of the same pack is refused at once; it does not queue behind the first.
  // Different packs may install side by side.
  EXPECT_EQ(packs_.install("jam").error().message, "jam is being installed already");
  // The pack is not installed yet, so its removal is refused as such.
  EXPECT_EQ(packs_.remove("jam").error().message, "jam is not installed (installed: none)");
  // A listing during installs answers from the offer known: counted once
  // both installs wait at the gate, so that nothing of theirs comes between.
  ASSERT_TRUE(zelmor_testing::eventually([&] {
    const auto asked = server_->requests();
    return std::ranges::count_if(asked, [](const std::string& r) { return r.find("/gate/") != std::string::npos; }) >= 2;
  }));
  const auto asked_before = server_->requests().size();
  auto listed = packs_.list();
  ASSERT_TRUE(listed);
  // An unchanged request count shows that the listing asked the server for nothing.
  EXPECT_EQ(server_->requests().size(), asked_before);
  EXPECT_TRUE(listed->packs.at(0).installing && listed->packs.at(1).installing);

  server_->open_gate();
  auto jam_done = jam.get();
  auto glow_done = glow.get();
  ASSERT_TRUE(jam_done) << jam_done.error().message;
  ASSERT_TRUE(glow_done) << glow_done.error().message;
  // 500 times "g" shows that the two downloads did not get into each other's files.
  EXPECT_EQ(read_file(dir_ / "packs" / "glow" / "g.wgsl"), std::string(500, 'g'));
  EXPECT_THAT(left_in_download(), IsEmpty());
}

TEST_F(Packs, AReinstallOfAnInstalledPackRefusesItsRemovalMeanwhile) {
  publish("jam", {jam_1});
  index({entry("jam")});
  ASSERT_TRUE(packs_.install("jam"));
  // No list() follows this, so the install has to read the new offer by itself to find 1.1.
  publish("jam", {Published{"1.1", "1.0", "gate/1.1", {{"a.wgsl", "// a2\n"}}}});
  auto update = std::async(std::launch::async, [&] { return packs_.install("jam"); });
  ASSERT_TRUE(zelmor_testing::eventually([&] { return packs_.one("jam").installing; }));
  // The pack is installed this time, so the refusal names the running install and not a missing
  // pack.
  EXPECT_EQ(packs_.remove("jam").error().message, "jam is being installed: wait for it to finish");
  server_->open_gate();
  ASSERT_TRUE(update.get());
  EXPECT_EQ(packs_.one("jam").installed, "1.1");
}

TEST_F(Packs, AStalledServerEndsTheInstallWithAnError) {
  // The "stall/" folder makes the server leave the download hanging.
  publish("jam", {Published{"1.0", "1.0", "stall/1.0", {{"a.wgsl", std::string(1000, 'a')}}}});
  index({entry("jam")});
  auto stalled = packs_.install("jam");
  ASSERT_FALSE(stalled);
  // 28 is curl's code for a timeout, here reached because the transfer was too slow.
  EXPECT_THAT(stalled.error().message, HasSubstr("download failed: (28) Operation too slow"));
  // The flag has to be cleared on failure too, or each later install would be refused as already
  // running.
  EXPECT_FALSE(packs_.one("jam").installing);
  EXPECT_THAT(left_in_download(), IsEmpty());
}

TEST_F(Packs, AHubToldNoServiceOrWithoutAFolderHasNone) {
  // Three ways to have no service: no address, no folder, and a default-made object. All three
  // must behave alike.
  for (const ShaderPacks& none : {ShaderPacks::machine(std::nullopt, dir_ / "packs"),
                                  ShaderPacks::machine(server_->url(), std::nullopt), ShaderPacks()}) {
    EXPECT_FALSE(none);
    // The calls that would act on packs fail with one message, while listing() and one() below
    // still answer, with nothing in them.
    for (const auto& refused :
         {none.list().error(), none.install("jam").error(), none.remove("jam").error()}) {
      EXPECT_EQ(refused.kind, ovanti_api::ApiErrorKind::failed);
      EXPECT_EQ(refused.message, "shader packs are not set up on this hub");
    }
    EXPECT_THAT(none.listing().packs, IsEmpty());
    EXPECT_FALSE(none.listing().error);
    const ShaderPack bare = none.one("jam");
    EXPECT_EQ(bare.name, "jam");
    // With neither an offer nor a record to take a title from, the name serves as the title.
    EXPECT_EQ(bare.title, "jam");
    EXPECT_FALSE(bare.installed || bare.version || bare.error);
  }
  // Neither a request nor a packs folder may come of it, even for the object that was given a
  // server or a folder.
  EXPECT_THAT(server_->requests(), IsEmpty());
  EXPECT_FALSE(fs::exists(dir_ / "packs"));
}

}  // namespace
}  // namespace zelmor::shaders::packs
