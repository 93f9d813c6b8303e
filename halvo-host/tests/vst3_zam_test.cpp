#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "halvo-host/replica.hpp"
#include "halvo-host/vst3/instance.hpp"
#include "halvo-host/vst3/probe.hpp"

namespace {

using namespace halvo_host;
using vst3::instance::Vst3PluginInstance;

const std::filesystem::path kVst3Dir = "/usr/lib/vst3";

// As for their CLAP builds: these plug-ins keep allocations in statics past
// their module's exit, which read as leaks once the library is closed, so
// the tests keep each library mapped for the life of the process.
std::filesystem::path zam_bundle(const std::string& name) {
  const auto bundle = kVst3Dir / (name + ".vst3");
  dlopen(vst3::module::library_of(bundle).c_str(), RTLD_NOW | RTLD_LOCAL);
  return bundle;
}

#define SKIP_WITHOUT_ZAM_VST3()                                                                      \
  if (!std::filesystem::exists(kVst3Dir / "ZamEQ2.vst3/Contents/x86_64-linux/ZamEQ2.so")) {          \
    GTEST_SKIP()                                                                                     \
        << "zam-plugins is not installed (no /usr/lib/vst3/ZamEQ2.vst3); scripts/setup installs it"; \
  }

std::string only_class(const std::filesystem::path& bundle) {
  auto found = vst3::probe::probe(bundle);
  if (!found || found->size() != 1) return {};
  return found->front().id;
}

TEST(ZamVst3, EveryBundleExportsItsEntriesAndProbesToOneClass) {
  SKIP_WITHOUT_ZAM_VST3();
  int bundles = 0;
  for (const auto& e : std::filesystem::directory_iterator(kVst3Dir)) {
    const std::string stem = e.path().stem().string();
    if (e.path().extension() != ".vst3" || !stem.starts_with("Za")) continue;
    ++bundles;
    const auto library = vst3::module::library_of(zam_bundle(stem));
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << library;
    for (const char* name : {"GetPluginFactory", "ModuleEntry", "ModuleExit"})
      EXPECT_NE(dlsym(handle, name), nullptr) << stem << " " << name;
    dlclose(handle);
    auto found = vst3::probe::probe(e.path());
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 1u) << stem;
    const auto& d = found->front();
    EXPECT_EQ(d.id.size(), 32u);
    EXPECT_EQ(d.id.find_first_not_of("0123456789abcdef"), std::string::npos) << d.id;
    EXPECT_TRUE(d.name) << stem;
    EXPECT_FALSE(d.version);
  }
  EXPECT_GE(bundles, 17);
}

// Noise through a plug-in for a few blocks: every sample must stay finite,
// and something must come out.
bool runs_clean(host::PluginInstance& instance, std::uint32_t channels) {
  auto processor = instance.activate(48000, 256);
  if (!processor || !(*processor)->start_processing()) return false;
  double energy = 0;
  process::AudioBuffer in(channels, 256), out(channels, 256);
  std::minstd_rand random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  for (std::size_t c = 0; c < channels; ++c) {
    const auto samples = *in.channel_mut(c);
    for (auto& s : samples) s = noise(random);
  }
  process::EventBuffer events;
  bool finite = true;
  for (int block = 0; block < 8; ++block) {
    (*processor)->process({in, out, events, 256});
    for (std::size_t c = 0; c < channels; ++c) {
      const auto samples = *out.channel(c);
      finite =
          finite && std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
      for (float s : samples) energy += static_cast<double>(s) * s;
    }
  }
  (*processor)->stop_processing();
  processor->reset();
  instance.deactivate();
  return finite && energy > 0;
}

TEST(ZamVst3, LoadProcessAndUnloadAFew) {
  SKIP_WITHOUT_ZAM_VST3();
  for (const char* name : {"ZamEQ2", "ZamComp", "ZamCompX2", "ZamDelay", "ZamTube"}) {
    const auto bundle = zam_bundle(name);
    const auto id = only_class(bundle);
    ASSERT_FALSE(id.empty()) << name;
    auto made = Vst3PluginInstance::load(bundle, id);
    ASSERT_TRUE(made) << name << ": " << made.error().message();
    EXPECT_FALSE((*made)->params().empty()) << name;
    EXPECT_TRUE(runs_clean(**made, 2)) << name;
    EXPECT_TRUE((*made)->take_notices().size() < notice::kPendingCapacity);
  }
}

TEST(ZamVst3, Eq2ParametersStateAndRemaking) {
  SKIP_WITHOUT_ZAM_VST3();
  const auto bundle = zam_bundle("ZamEQ2");
  auto made = host::Host::load({bundle, {only_class(bundle), {}, {}, {}}, host::PluginFormat::Vst3});
  ASSERT_TRUE(made) << made.error().message();
  auto& eq = **made;
  const auto params = eq.params();
  auto master =
      std::find_if(params.begin(), params.end(), [](const auto& p) { return p.name == "Master Gain"; });
  ASSERT_NE(master, params.end());
  EXPECT_NEAR(master->min, -12, 1e-9);
  EXPECT_NEAR(master->max, 12, 1e-9);
  EXPECT_TRUE(eq.param_value_to_text(master->id, 6.0));
  const auto parsed = eq.param_text_to_value(master->id, "-3");
  ASSERT_TRUE(parsed);
  EXPECT_NEAR(*parsed, -3, 1e-6);
  EXPECT_EQ(eq.latency(), 0u);
  // Asking for programs and MIDI mappings of a plug-in that may have none answers, whatever it offers.
  (void)eq.presets();
  EXPECT_TRUE(eq.event_support().notes);

  ASSERT_TRUE(eq.set_param(master->id, 6.0));
  EXPECT_NEAR(*eq.param_value(master->id), 6.0, 1e-6);
  EXPECT_NEAR(eq.normalizer().normalize(master->id, 6.0), 0.75, 1e-6);
  // The change waits for activation to reach the processor, whose state is saved.
  EXPECT_TRUE(runs_clean(eq, 2));
  const auto state = eq.save_state();
  ASSERT_TRUE(state) << state.error().message();

  // The state restores into a fresh instance, and a replica remakes it elsewhere.
  auto fresh = host::Host::load({bundle, {only_class(bundle), {}, {}, {}}, host::PluginFormat::Vst3});
  ASSERT_TRUE(fresh);
  ASSERT_TRUE((*fresh)->load_state(*state));
  EXPECT_NEAR(*(*fresh)->param_value(master->id), 6.0, 1e-6);
  EXPECT_TRUE(runs_clean(**fresh, 2));

  auto replica = eq.replica();
  ASSERT_TRUE(replica);
  ASSERT_TRUE(replica->state);
  std::thread([&] {
    auto remade = replica::Replica::load(std::move(*replica));
    ASSERT_TRUE(remade) << remade.error().message();
    EXPECT_NEAR(*(*remade)->param_value(master->id), 6.0, 1e-6);
  }).join();
}

// A change sent to the processor reaches the plug-in through its parameter
// queues: +12 dB of master gain is about 16 times the energy.
TEST(ZamVst3, Eq2GainChangeReachesTheProcessor) {
  SKIP_WITHOUT_ZAM_VST3();
  const auto bundle = zam_bundle("ZamEQ2");
  auto made = Vst3PluginInstance::load(bundle, only_class(bundle));
  ASSERT_TRUE(made) << made.error().message();
  const auto params = (*made)->params();
  auto master =
      std::find_if(params.begin(), params.end(), [](const auto& p) { return p.name == "Master Gain"; });
  ASSERT_NE(master, params.end());
  auto processor = (*made)->activate(48000, 256);
  ASSERT_TRUE(processor);
  ASSERT_TRUE((*processor)->start_processing());
  process::AudioBuffer in(2, 256), out(2, 256);
  std::minstd_rand random(11);
  std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
  process::EventBuffer events;
  auto energy = [&] {
    double e = 0;
    for (int block = 0; block < 8; ++block) {
      for (std::size_t c = 0; c < 2; ++c) {
        const auto samples = *in.channel_mut(c);
        for (auto& s : samples) s = noise(random);
      }
      (*processor)->process({in, out, events, 256});
      e = 0;
      for (std::size_t c = 0; c < 2; ++c) {
        const auto samples = *out.channel(c);
        for (float s : samples) e += static_cast<double>(s) * s;
      }
    }
    return e;
  };
  const double flat = energy();
  ASSERT_GT(flat, 0);
  ASSERT_TRUE((*made)->send_param_change({12.0, master->id, 0}));
  const double louder = energy();
  EXPECT_GT(louder / flat, 8) << flat << " " << louder;
  EXPECT_LT(louder / flat, 32) << flat << " " << louder;
}

}  // namespace
