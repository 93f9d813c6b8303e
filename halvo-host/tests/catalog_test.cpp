#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "halvo-host/catalog.hpp"
#include "halvo-host/tests/fixtures/gain.hpp"
#include "halvo-host/tests/support.hpp"
#include "halvo-host/tests/vst3_support.hpp"
#include "halvo-host/vst3/module.hpp"
#include "ovanti-base/file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace halvo_host;
using catalog::CatalogCache;
using catalog::CatalogPaths;
using catalog::PluginCatalog;
using halvo_test::fixture;
using host::PluginFormat;

// A temporary home for one test: HOME and XDG_DATA_HOME inside it, no
// HALVO_CONFIG, so nothing reads or writes the real home.
struct TempHome {
  fs::path root;
  TempHome() {
    root = fs::temp_directory_path() / ("halvo-catalog-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::unsetenv("HALVO_CONFIG");
  }
  ~TempHome() { fs::remove_all(root); }
  fs::path operator/(const char* p) const { return root / p; }
};

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> ids(const PluginCatalog& c) {
  std::vector<std::string> out;
  for (const auto& e : c.entries) out.push_back(e.descriptor.id);
  return out;
}

TEST(CatalogConfig, SearchFoldersInOrderWithTildeAndDuplicates) {
  TempHome t;
  const fs::path home = t / "home";
  write(t / "data/halvo/config.toml",
        "[plugins]\nclap = [\"~/mine\", \"~someone/theirs\", \"/usr/lib/clap/\", \"rel/dir\", \"~/mine/\"]\n"
        "vst3 = [\"/opt/vst3\"]\n[presets]\ndirectory = \"~/presets\"\nunknown = 1\n");
  const auto config = config::Config::load_from(*config::config_path());
  EXPECT_EQ(config.presets.directory, "~/presets");
  EXPECT_EQ(
      config::search_paths_for(config, PluginFormat::Clap),
      (std::vector<fs::path>{home / ".clap", "/usr/lib/clap", "/usr/local/lib/clap", home / "mine",
                             "~someone/theirs", "rel/dir"}));
  EXPECT_EQ(config::search_paths_for(config, PluginFormat::Vst3),
            (std::vector<fs::path>{home / ".vst3", "/usr/lib/vst3", "/usr/local/lib/vst3", "/opt/vst3"}));

  const auto paths = CatalogPaths::standard();
  EXPECT_EQ(paths.clap.size(), 6u);
  EXPECT_EQ(paths.cache, t / "data/halvo/catalog-cache.json");

  // Without HOME or XDG_DATA_HOME: no user folder, no cache, "~" as written.
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(config::config_path(), std::nullopt);
  EXPECT_EQ(config::search_paths_for(config, PluginFormat::Clap),
            (std::vector<fs::path>{"/usr/lib/clap", "/usr/local/lib/clap", "~/mine", "~someone/theirs", "rel/dir"}));
  EXPECT_EQ(CatalogPaths::standard().cache, std::nullopt);
}

TEST(CatalogConfig, NamedConfigAndInvalidOnes) {
  TempHome t;
  const fs::path named = t / "elsewhere.toml";
  ::setenv("HALVO_CONFIG", named.c_str(), 1);
  EXPECT_EQ(config::config_path(), named);
  halvo_test::CapturedLog log;
  EXPECT_EQ(config::Config::load_from(named), config::Config{});  // missing: silent
  write(named, "[plugins]\nclap = [\"/a\"]\n");
  EXPECT_EQ(config::Config::load_from(named).plugins.clap, std::vector<std::string>{"/a"});
  EXPECT_TRUE(log.take().empty());

  for (const char* bad : {"[plugins]\nclap = [\"/a\"]\nclap = [\"/b\"]\n", "[plugins]\nclap = [1]\n",
                          "plugins = 3\n", "[presets]\ndirectory = false\n"}) {
    write(named, bad);
    EXPECT_EQ(config::Config::load_from(named), config::Config{}) << bad;
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u) << bad;
    EXPECT_TRUE(lines[0].message.starts_with("ignoring invalid Halvo config at " + named.string() + ": "))
        << lines[0].message;
  }
}

TEST(CatalogScan, DepthCaseAndBundlesNotLookedInto) {
  TempHome t;
  const fs::path top = t / "plugins";
  fs::path deep = top;
  for (int i = 0; i < 8; ++i) deep /= "d" + std::to_string(i);
  write(deep / "eight.clap", "");
  write(deep / "d8/nine.clap", "");
  write(top / "UPPER.CLAP", "");
  write(top / "Mixed.Clap/inner/hidden.clap", "");  // a folder bundle
  write(top / "long.claps", "");
  write(top / "clap", "");
  write(top / "fx.vst3/Contents/x.so", "");
  std::vector<fs::path> found;
  catalog::scan_dir(top, PluginFormat::Clap, catalog::kScanDepth, found);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{top / "Mixed.Clap", top / "UPPER.CLAP", deep / "eight.clap"}));
  found.clear();
  catalog::scan_dir(top, PluginFormat::Vst3, catalog::kScanDepth, found);
  EXPECT_EQ(found, std::vector<fs::path>{top / "fx.vst3"});
  catalog::scan_dir(t / "no such folder", PluginFormat::Clap, 8, found);
  EXPECT_EQ(found.size(), 1u);
}

// Folders in their order, CLAP before VST3.
TEST(CatalogScan, FoldersInOrderBothFormats) {
  TempHome t;
  fs::create_directories(t / "b");
  fs::create_directories(t / "a");
  fs::copy_file(fixture("gain"), t / "b/gain.clap");
  fs::copy_file(fixture("pair"), t / "a/pair.clap");
  fs::create_directories(t / "v");
  fs::copy(halvo_test::vst3_bundle(), t / "v/halvo-gain.vst3", fs::copy_options::recursive);
  const auto c = PluginCatalog::load_or_scan_in({{t / "b", t / "a"}, {t / "v"}, std::nullopt});
  ASSERT_EQ(c.entries.size(), 7u);  // the VST3 bundle holds four effects
  EXPECT_EQ(c.entries[0].descriptor.id, fixture::kGainId);
  EXPECT_EQ(c.entries[1].descriptor.id, "org.halvo.test.plain");
  EXPECT_EQ(c.entries[2].descriptor.id, "org.halvo.test.latent");
  EXPECT_EQ(c.entries[3].format, PluginFormat::Vst3);
  EXPECT_EQ(c.entries[3].descriptor.name, "Halvo Single");
  EXPECT_EQ(c.entries[6].path, t / "v/halvo-gain.vst3");
  EXPECT_TRUE(c.failures.empty());
}

TEST(CatalogCache, HitsByTimeMissesOnChangeAndForgetsTheGone) {
  TempHome t;
  const fs::path dir = t / "clap", cache = t / "data/halvo/catalog-cache.json";
  fs::create_directories(dir);
  const fs::path bundle = dir / "fx.clap";
  fs::copy_file(fixture("gain"), bundle);
  fs::copy_file(fixture("pair"), dir / "gone.clap");
  const CatalogPaths paths{{dir}, {}, cache};

  auto first = PluginCatalog::load_or_scan_in(paths);
  ASSERT_EQ(first.entries.size(), 3u);
  const auto stored = CatalogCache::load_from(cache);
  ASSERT_EQ(stored.entries.size(), 2u);
  EXPECT_EQ(stored.entries.at(bundle).mtime, catalog::file_mtime(bundle));
  EXPECT_FALSE(fs::exists(fs::path(cache) += ".saving"));

  // Another plug-in put in its place with its time restored: not probed again.
  const auto when = fs::last_write_time(bundle);
  fs::copy_file(fixture("pair"), bundle, fs::copy_options::overwrite_existing);
  fs::last_write_time(bundle, when);
  fs::remove(dir / "gone.clap");
  auto hit = PluginCatalog::load_or_scan_in(paths);
  EXPECT_EQ(ids(hit), std::vector<std::string>{fixture::kGainId});
  EXPECT_EQ(CatalogCache::load_from(cache).entries.size(), 1u);

  // A new time: probed again.
  fs::last_write_time(bundle, when + std::chrono::seconds(5));
  auto miss = PluginCatalog::load_or_scan_in(paths);
  EXPECT_EQ(ids(miss), (std::vector<std::string>{"org.halvo.test.plain", "org.halvo.test.latent"}));

  // A corrupt cache is rebuilt.
  write(cache, "{\"entries\": ");
  auto rebuilt = PluginCatalog::load_or_scan_in(paths);
  EXPECT_EQ(rebuilt.entries.size(), 2u);
  EXPECT_EQ(CatalogCache::load_from(cache).entries.size(), 1u);
}

TEST(CatalogCache, BrokenBundleFailsAtEveryScan) {
  TempHome t;
  const fs::path dir = t / "clap", cache = t / "cache.json";
  write(dir / "broken.clap", "not a shared object");
  const CatalogPaths paths{{dir}, {}, cache};
  halvo_test::CapturedLog log;
  for (int scan = 0; scan < 2; ++scan) {
    auto c = PluginCatalog::load_or_scan_in(paths);
    ASSERT_EQ(c.failures.size(), 1u);
    EXPECT_EQ(c.failures[0].path, dir / "broken.clap");
    EXPECT_EQ(c.failures[0].error, "failed to load plugin: not a plug-in this machine can load: " +
                                       (dir / "broken.clap").string() + ": it is not an ELF shared object");
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u) << scan;
    EXPECT_EQ(lines[0].level, ovanti_rt::log::Level::warn);
    EXPECT_EQ(lines[0].message,
              "skipping plugin bundle " + (dir / "broken.clap").string() + ": " + c.failures[0].error);
  }
  // The second scan took the failure from the cache.
  EXPECT_TRUE(CatalogCache::load_from(cache).entries.begin()->second.error);
}

TEST(CatalogCache, FileFormRoundTripsAndStrictReading) {
  CatalogCache cache;
  cache.entries["/p/a.clap"] = {7, {{"x", "X", std::nullopt, "1"}}, std::nullopt};
  cache.entries["/p/b.clap"] = {8, {}, "failed to load plugin: nope"};
  const auto text = catalog::cache_text(cache);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"entries":{"/p/a.clap":{"mtime":7,"descriptors":[{"id":"x","name":"X","vendor":null,"version":"1"}]},)"
      R"("/p/b.clap":{"mtime":8,"descriptors":[],"error":"failed to load plugin: nope"}}})");
  EXPECT_EQ(catalog::cache_of_text(*text), cache);

  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"entries":{}})", true},
      {R"({"entries":{"/a":{"mtime":1,"descriptors":[{"id":"x"}]}}})",
       true},  // name, vendor, version may be absent
      {R"({"entries":{},"entries":{}})", false},
      {R"({"entries":{"/a":{"mtime":1,"mtime":2,"descriptors":[]}}})", false},
      {R"({"entries":{"/a":{"descriptors":[]}}})", false},
      {R"({"entries":{"/a":{"mtime":1}}})", false},
      {R"({"entries":{"/a":{"mtime":-1,"descriptors":[]}}})", false},
      {R"({})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog::cache_of_text(c.text).has_value(), c.ok) << c.text;

  // A path that is not UTF-8 cannot be written: nothing is.
  CatalogCache odd;
  odd.entries["/p/\xff.clap"] = {1, {}, std::nullopt};
  EXPECT_FALSE(catalog::cache_text(odd));
  TempHome t;
  odd.save_to(t / "odd/cache.json");
  EXPECT_FALSE(fs::exists(t / "odd/cache.json"));
}

// Debian's zam-plugins in the system folders, found through the standard paths.
TEST(CatalogZam, StandardFoldersListDebianPlugins) {
  if (!fs::exists("/usr/lib/clap/ZamEQ2.clap") || !fs::exists("/usr/lib/vst3/ZamEQ2.vst3"))
    GTEST_SKIP()
        << "zam-plugins is not installed (no /usr/lib/clap/ZamEQ2.clap or /usr/lib/vst3/ZamEQ2.vst3); "
           "scripts/setup installs it";
  // These plug-ins keep allocations in their statics past unloading; kept
  // mapped, the leak checker still sees them.
  for (const auto& e : fs::directory_iterator("/usr/lib/clap"))
    dlopen(e.path().c_str(), RTLD_NOW | RTLD_LOCAL);
  for (const auto& e : fs::directory_iterator("/usr/lib/vst3"))
    dlopen(vst3::module::library_of(e.path()).c_str(), RTLD_NOW | RTLD_LOCAL);

  TempHome t;
  const auto paths = CatalogPaths::standard();
  const auto first = PluginCatalog::load_or_scan_in(paths);
  auto has = [&](PluginFormat f, std::string_view name) {
    return std::any_of(first.entries.begin(), first.entries.end(),
                       [&](const auto& e) { return e.format == f && e.descriptor.name == name; });
  };
  EXPECT_TRUE(has(PluginFormat::Clap, "ZamEQ2"));
  EXPECT_TRUE(has(PluginFormat::Vst3, "ZamEQ2"));
  EXPECT_GE(first.entries.size(), 34u);
  EXPECT_TRUE(first.failures.empty());
  ASSERT_TRUE(fs::exists(*paths.cache));
  const auto again = PluginCatalog::load_or_scan_in(paths);
  EXPECT_EQ(ids(again), ids(first));
}

}  // namespace
