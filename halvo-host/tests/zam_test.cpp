#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "halvo-host/clap/instance.hpp"
#include "halvo-host/editor_window/editor_window.hpp"
#include "halvo-host/clap/probe.hpp"
#include "halvo-host/replica.hpp"

namespace {

using namespace halvo_host;
using clap::instance::ClapPluginInstance;

const std::filesystem::path kClapDir = "/usr/lib/clap";

// These plug-ins keep allocations in their statics past `deinit`. Once the
// host closes the file they are out of the leak checker's sight and read as
// leaks, so the tests keep each file mapped for the life of the process.
void keep_mapped(const std::filesystem::path& file) {
  dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::filesystem::path zam(const std::string& name) {
  const auto file = kClapDir / (name + ".clap");
  keep_mapped(file);
  return file;
}

#define SKIP_WITHOUT_ZAM()                                                                           \
  if (!std::filesystem::exists(kClapDir / "ZamEQ2.clap")) {                                          \
    GTEST_SKIP()                                                                                     \
        << "zam-plugins is not installed (no /usr/lib/clap/ZamEQ2.clap); scripts/setup installs it"; \
  }

TEST(ZamPlugins, EveryFileProbesToOneClass) {
  SKIP_WITHOUT_ZAM();
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(kClapDir)) {
    if (e.path().extension() != ".clap" || !e.path().filename().string().starts_with("Za")) continue;
    ++files;
    auto found = clap::probe::probe(zam(e.path().stem().string()));
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 1u) << e.path();
    EXPECT_EQ(found->at(0).id, "com.zamaudio." + e.path().stem().string());
    EXPECT_TRUE(found->at(0).name);
  }
  EXPECT_GE(files, 17);
}

TEST(ZamPlugins, Eq2ParametersAndRemaking) {
  SKIP_WITHOUT_ZAM();
  auto eq = ClapPluginInstance::load(zam("ZamEQ2"), "com.zamaudio.ZamEQ2");
  ASSERT_TRUE(eq) << eq.error().message();
  const auto params = (*eq)->params();
  ASSERT_EQ(params.size(), 12u);
  auto master = std::find_if(params.begin(), params.end(), [](const auto& p) { return p.id == 10; });
  ASSERT_NE(master, params.end());
  EXPECT_EQ(master->name, "Master Gain");
  EXPECT_EQ(master->min, -12);
  EXPECT_EQ(master->max, 12);

  EXPECT_EQ((*eq)->param_value_to_text(10, 6.0).has_value(), true);
  ASSERT_TRUE((*eq)->set_param(10, 6.0));
  EXPECT_EQ((*eq)->param_value(10), 6.0);

  // These builds offer no "clap.state": the replica carries the values of
  // the writable parameters instead, and the remade instance gets them.
  EXPECT_EQ((*eq)->save_state().error().message(), "failed to load plugin: plugin does not support state");
  auto replica = (*eq)->replica();
  ASSERT_TRUE(replica);
  EXPECT_FALSE(replica->state);
  EXPECT_EQ(replica->params.size(), 12u);
  std::thread([&] {
    auto remade = replica::Replica::load(std::move(*replica));
    ASSERT_TRUE(remade) << remade.error().message();
    EXPECT_EQ((*remade)->param_value(10), 6.0);
  }).join();
}

TEST(ZamPlugins, ProcessNoise) {
  SKIP_WITHOUT_ZAM();
  for (const char* name : {"ZamEQ2", "ZamComp", "ZamDelay", "ZamTube"}) {
    auto plugin = ClapPluginInstance::load(zam(name), std::string("com.zamaudio.") + name);
    ASSERT_TRUE(plugin) << plugin.error().message();
    auto processor = (*plugin)->activate(48000, 256);
    ASSERT_TRUE(processor) << name << ": " << processor.error().message();
    ASSERT_TRUE((*processor)->start_processing()) << name;
    process::AudioBuffer in(2, 256), out(2, 256);
    process::EventBuffer events;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    double energy = 0;
    for (int block = 0; block < 40; ++block) {
      for (std::size_t c = 0; c < 2; ++c) {
        const auto samples = *in.channel_mut(c);
        for (auto& s : samples) s = noise(random);
      }
      (*processor)->process({in, out, events, 256});
      for (std::size_t c = 0; c < 2; ++c) {
        const auto samples = *out.channel(c);
        for (float s : samples) {
          ASSERT_TRUE(std::isfinite(s)) << name;
          energy += std::fabs(s);
        }
      }
    }
    EXPECT_GT(energy, 0.0) << name;
    (*processor)->stop_processing();
    processor->reset();
    (*plugin)->deactivate();
    EXPECT_FALSE((*plugin)->is_active());
    (*plugin)->pump();
    (*plugin)->take_notices();
  }
}

TEST(ZamPlugins, LatencyAndEditor) {
  SKIP_WITHOUT_ZAM();
  auto maxim = ClapPluginInstance::load(zam("ZaMaximX2"), "com.zamaudio.ZaMaximX2");
  ASSERT_TRUE(maxim) << maxim.error().message();
  EXPECT_EQ((*maxim)->latency(), 480u);
  // Its GUI faults when made with no display to draw on: the host asks for
  // the display first.
  const char* display = std::getenv("DISPLAY");
  const std::string kept = display != nullptr ? display : "";
  ::setenv("DISPLAY", ":9999", 1);
  auto opened = (*maxim)->open_editor();
  if (display != nullptr) ::setenv("DISPLAY", kept.c_str(), 1); else ::unsetenv("DISPLAY");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "failed to load plugin: editor window: can't open the X display");
}

}  // namespace
