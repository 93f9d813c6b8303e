/*
 * Checks the settings in force and the runtime status, with a plain file in a temporary folder in
 * place of an installed runtime. The settings outlive a test, so each test ends by putting the
 * default table back, and the first one relies on nothing having set them earlier.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ovanti-zelmor/video/ndi/ndi.hpp"

namespace zelmor {
namespace {

TEST(NdiSettingsInForce, OnlyLowestExactlyAsksForTheSmallStream) {
  EXPECT_EQ(video::ndi_settings(), video::NdiSettings{});
  struct Case {
    const char* bandwidth;
    bool low;
  };
  // A capital, a shortened word and a leading space all miss, since the match is on the exact
  // text.
  for (const Case& c : {Case{"lowest", true}, Case{"Lowest", false}, Case{"low", false},
                        Case{" lowest", false}, Case{"highest", false}}) {
    config::NdiConfig table;
    table.bandwidth = c.bandwidth;
    table.lib = "/x/libndi.so";
    table.extra_ips = "10.0.0.2";
    video::set_ndi(table);
    EXPECT_EQ(video::ndi_settings(), (video::NdiSettings{"/x/libndi.so", "10.0.0.2", c.low})) << c.bandwidth;
  }
  video::set_ndi(config::NdiConfig{});
}

TEST(NdiRuntimeStatus, SeesARuntimeAsSoonAsItIsThere) {
  EXPECT_EQ(ndi::Runtime().status(),
            (zelmor_api::video::NdiRuntime{"unknown", "the NDI runtime is not looked for on this hub",
                                           std::nullopt, std::nullopt}));
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/zelmor-ndi-status-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  const std::string lib = (dir / "libndi.so.6").string();
  config::NdiConfig table;
  table.lib = lib;
  video::set_ndi(table);
  ::unsetenv("NDI_RUNTIME_DIR_V6");
  ::unsetenv("NDI_RUNTIME_DIR_V5");
  // One handle is asked before and after the file appears, so its answer can change only if status
  // searches again.
  const ndi::Runtime runtime = ndi::Runtime::machine();
  auto missing = runtime.status();
  EXPECT_EQ(missing.state, "missing");
  EXPECT_EQ(missing.line, zelmor_video_ndi::missing_words());
  EXPECT_EQ(missing.download, "https://ndi.video/tools/");
  EXPECT_EQ(missing.path, std::nullopt);
  // Not a library at all: the status never loads it.
  std::ofstream(lib) << "x";
  EXPECT_EQ(runtime.status(),
            (zelmor_api::video::NdiRuntime{"installed", "NDI runtime: " + lib, lib, std::nullopt}));
  video::set_ndi(config::NdiConfig{});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelmor
