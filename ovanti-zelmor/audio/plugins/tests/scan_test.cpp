#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "halvo-host/catalog.hpp"
#include "halvo-host/tests/fixtures/gain.hpp"
#include "halvo-host/tests/support.hpp"
#include "halvo-host/vst3/module.hpp"
#include "ovanti-zelmor/audio/plugins/apart.hpp"
#include "ovanti-zelmor/audio/plugins/scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor::plugins;
using zelmor_api::plugins::PluginFormat;
using zelmor_api::plugins::PluginInfo;
using zelmor_api::plugins::PluginList;

const fs::path kFixtures = HALVO_FIXTURES;
const fs::path kVst3Bundle = fs::path(HALVO_VST3_FIXTURES) / "halvo-gain.vst3";

// A temporary HOME and XDG_DATA_HOME, and the plug-in variables cleared.
struct TempHome {
  fs::path root;
  TempHome() {
    root = fs::temp_directory_path() / ("zelmor-plugin-scan-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    for (const char* v : {"HALVO_CONFIG", "ZELMOR_PLUGIN_PATH", "ZELMOR_PLUGIN_PATH_ONLY"}) ::unsetenv(v);
  }
  ~TempHome() { fs::remove_all(root); }
};

// The system folders are searched too; plug-ins found there that keep
// allocations past unloading stay mapped so the leak checker sees them.
void keep_system_plugins_mapped() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/clap", ec))
    dlopen(e.path().c_str(), RTLD_NOW | RTLD_LOCAL);
  for (const auto& e : fs::directory_iterator("/usr/lib/vst3", ec))
    dlopen(halvo_host::vst3::module::library_of(e.path()).c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool lists(const PluginList& l, std::string_view id) {
  return std::any_of(l.plugins.begin(), l.plugins.end(), [&](const PluginInfo& p) { return p.id == id; });
}

TEST(PluginScan, NamedBundlesOnlyWithEmptyEntriesSkipped) {
  TempHome t;
  const fs::path f = t.root / "f";
  fs::create_directories(f);
  fs::copy_file(kFixtures / "gain.clap", f / "gain.clap");
  fs::copy(kVst3Bundle, f / "fx.vst3", fs::copy_options::recursive);
  // A bundle's library is named after the bundle.
  fs::rename(f / "fx.vst3/Contents/x86_64-linux/halvo-gain.so", f / "fx.vst3/Contents/x86_64-linux/fx.so");
  const std::string named = ":" + (f / "gain.clap").string() + "::" + (f / "fx.vst3").string() +
                            "/:" + (f / "missing.clap").string() + ":";
  ::setenv("ZELMOR_PLUGIN_PATH", named.c_str(), 1);
  ::setenv("ZELMOR_PLUGIN_PATH_ONLY", "1", 1);
  const auto list = scan(
      false,
      std::vector<InProcess>{{"built-in", {"org.zelmor.b", "Built in", std::nullopt, std::nullopt}, {}}});
  ASSERT_EQ(list.plugins.size(), 6u);  // the built-in, the gain and the bundle's four
  for (const auto& p : list.plugins) {
    if (p.id == fixture::kGainId) {
      EXPECT_EQ(p.path, (f / "gain.clap").string());
      EXPECT_EQ(p.format, PluginFormat::clap);
    } else if (p.id != "org.zelmor.b") {
      EXPECT_EQ(p.path, (f / "fx.vst3").string() + "/");
      EXPECT_EQ(p.format, PluginFormat::vst3);
    }
  }
  ASSERT_EQ(list.failures.size(), 1u);
  // The bundle's path, then why: the loader's words name the file, and it is named once.
  EXPECT_EQ(list.failures[0],
            (f / "missing.clap").string() + ": cannot open shared object file: No such file or directory");
  // Nothing was cached: the catalogue was not asked.
  EXPECT_FALSE(fs::exists(t.root / "data/halvo/catalog-cache.json"));
}

TEST(PluginScan, CatalogueUnlessOnlyIsExactlyOneAndFreshRetriesFailures) {
  TempHome t;
  keep_system_plugins_mapped();
  const fs::path clap = t.root / "home/.clap";
  fs::create_directories(clap);
  fs::copy_file(kFixtures / "gain.clap", clap / "gain.clap");
  for (const char* only : {"0", "true", "01", " 1", ""}) {
    ::setenv("ZELMOR_PLUGIN_PATH_ONLY", only, 1);
    EXPECT_TRUE(lists(scan(false), fixture::kGainId)) << '"' << only << '"';
  }

  // A broken bundle fails at every scan, from the cache after the first;
  // mended with its time kept, only a fresh scan probes it again.
  const fs::path broken = clap / "late.clap";
  std::ofstream(broken) << "not yet";
  const auto first = scan(false);
  const auto failure = std::find_if(first.failures.begin(), first.failures.end(),
                                    [&](const auto& f) { return f.contains(broken.string()); });
  ASSERT_NE(failure, first.failures.end());
  EXPECT_EQ(*failure, broken.string() + ": not a plug-in this machine can load: it is not an ELF shared object");
  const auto when = fs::last_write_time(broken);
  fs::copy_file(kFixtures / "pair.clap", broken, fs::copy_options::overwrite_existing);
  fs::last_write_time(broken, when);
  const auto cached = scan(false);
  EXPECT_EQ(cached.failures, first.failures);
  EXPECT_FALSE(lists(cached, "org.halvo.test.plain"));
  const auto fresh = scan(true);
  EXPECT_TRUE(lists(fresh, "org.halvo.test.plain"));
  EXPECT_EQ(fresh.failures.size(), first.failures.size() - 1);
}

TEST(PluginScan, SortedByLowerCasedNameStably) {
  auto p = [](const char* id, std::optional<std::string> name, const char* path) {
    return PluginInfo{PluginFormat::clap, id, std::move(name), std::nullopt, path};
  };
  PluginList list{
      {p("1", "beta", "a"), p("2", "Alpha", "a"), p("Zed", std::nullopt, "a"), p("3", "Éclair", "a"),
       p("4", "éa", "a"), p("5", "ALPHA", "b"), p("6", "Ωmega", "a"), p("7", "ωa", "a")},
      {"kept"}};
  list.sort_by_name();
  std::vector<std::string> ids;
  for (const auto& q : list.plugins) ids.push_back(q.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "5", "1", "Zed", "4", "3", "7", "6"}));
  EXPECT_EQ(list.failures, std::vector<std::string>{"kept"});
}

TEST(PluginScan, ProbedApartAPluginThatCrashesOrHangsFailsAlone) {
  using halvo_host::catalog::Bundle;
  using Format = halvo_host::host::PluginFormat;
  const fs::path crashing = kFixtures / "crashing-entry.clap", hanging = kFixtures / "hanging-entry.clap";
  const std::vector<Bundle> bundles{{kFixtures / "gain.clap", Format::Clap}, {crashing, Format::Clap},
                                    {kFixtures / "nothing-here.clap", Format::Clap}, {kVst3Bundle, Format::Vst3},
                                    {hanging, Format::Clap},  {kFixtures / "pair.clap", Format::Clap}};
  // Long enough for a sanitized prober to start on a loaded machine.
  const auto apart = probe_apart(ZELMOR_PROBER, bundles, std::chrono::seconds(3));
  ASSERT_EQ(apart.size(), bundles.size());
  // The others are found as probing here finds them, the ones after each
  // fall by a prober of their own.
  for (std::size_t i : {0u, 2u, 3u, 5u})
    EXPECT_EQ(apart[i], halvo_host::catalog::probe_here(std::span(bundles).subspan(i, 1))[0]) << i;
  ASSERT_FALSE(apart[1]);
  EXPECT_TRUE(apart[1].error().message().starts_with("failed to load plugin: " + crashing.string() +
                                                     ": it crashed while it was probed (signal 4, "))
      << apart[1].error().message();
  ASSERT_FALSE(apart[4]);
  EXPECT_EQ(apart[4].error().message(),
            "failed to load plugin: " + hanging.string() + ": it did not answer its probe in 3 s");
  // Without a prober to start, the bundles are probed here.
  EXPECT_EQ(probe_apart("/nowhere/prober", std::span(bundles).first(1)),
            halvo_host::catalog::probe_here(std::span(bundles).first(1)));
}

TEST(PluginScan, CatalogueEntriesAsTheHubListsThem) {
  const halvo_host::host::PluginRef entry{
      "/x/fx.vst3", {"id", "Name", "Vendor", "1.0"}, halvo_host::host::PluginFormat::Vst3};
  EXPECT_EQ(info_of(entry), (PluginInfo{PluginFormat::vst3, "id", "Name", "Vendor", "/x/fx.vst3"}));
}

}  // namespace
