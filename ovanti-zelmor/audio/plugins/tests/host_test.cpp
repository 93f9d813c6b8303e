// The plug-in service through `HalvoHost`, as the control plane uses it: the
// plug-ins' thread loads, drives and releases instances, the test thread
// plays the mix worker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <thread>

#include "halvo-host/tests/fixtures/gain.hpp"
#include "ovanti-mix/link.hpp"
#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-zelmor/audio/plugins/apart.hpp"
#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/audio/plugins/tests/fake_plugin.hpp"
#include "ovanti-zelmor/audio/plugins/worker.hpp"
#include "tests/support/eventually.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor::plugins;
using zelmor_testing::eventually;
using ApiFormat = zelmor_api::plugins::PluginFormat;

// The build passes this directory in as a macro; the paths below depend on it and not on the
// working directory.
const fs::path kHostFixtures = HALVO_FIXTURES;

// The plug-ins' threads end after their hosts, releasing what they own:
// the program waits for them before it unloads the test plug-ins.
struct ThreadsEnded : ::testing::Environment {
  // Runs after the last test. It polls because a worker may still be finishing when the host that
  // owned it is gone.
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return workers_running() == 0; }));
  }
};
// Set up at namespace scope, so it is registered before the tests run. GoogleTest takes ownership
// of the environment and deletes it, hence the bare `new`.
const auto* const kThreadsEnded = ::testing::AddGlobalTestEnvironment(new ThreadsEnded);

// A stereo load of at most 256 frames, which the 64-frame blocks of `through` stay under. An empty
// id is enough for a file that holds one plug-in; with more, the load asks for the id.
LoadRequest request(std::string slot, std::string path, std::string id = {},
                    ApiFormat format = ApiFormat::clap) {
  LoadRequest r;
  r.slot = std::move(slot);
  r.plugin.format = format;
  r.plugin.path = std::move(path);
  r.plugin.id = std::move(id);
  r.channels = 2;
  r.max_frames = 256;
  r.rate = 48000;
  return r;
}

// Both arguments have defaults, so a test names the built-in list or the link only when it needs
// them. The mixing tests pass the link so that inserts let go by the mix find their way back.
std::shared_ptr<HalvoHost> start(std::vector<InProcess> built_in = {},
                                 std::shared_ptr<ovanti_mix::AudioLink> link = nullptr) {
  auto host = spawn_in(std::move(link), false, std::move(built_in));
  EXPECT_TRUE(host) << host.error().to_string();
  return *host;
}

// One block of `frames` stereo frames of `value` through an insert.
std::vector<float> through(ovanti_mix::Insert& insert, float value, std::size_t frames = 64) {
  // Two samples per frame, all of the same value, so looking at one sample of the result is enough
  // for a plain gain.
  std::vector<float> block(frames * 2, value);
  insert.process(block);
  return block;
}

TEST(HalvoHost, LoadsDrivesSavesAndUnloadsTheGainFixture) {
  auto host = start();
  fixture::gain_seen().record = false;
  auto loaded = host->load(request("main", (kHostFixtures / "gain.clap").string()));
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->info.id, fixture::kGainId);
  ASSERT_EQ(loaded->params.size(), 1u);
  EXPECT_EQ(loaded->params[0].label, "Gain");
  EXPECT_EQ(through(*loaded->insert, 0.5f)[0], 0.5f) << "unity at first";

  // A change through the inlet is heard by the next block.
  EXPECT_TRUE(loaded->inlet(fixture::kGainParam, 0.5));
  // 0.5 in at gain 0.5 gives 0.25. These values are exact in binary, so equality can be asked for
  // without a tolerance.
  EXPECT_EQ(through(*loaded->insert, 0.5f)[0], 0.25f);

  auto text = host->text("main", fixture::kGainParam, 0.5);
  EXPECT_TRUE(text.has_value());
  // An unknown slot has no text, whereas the calls further down that return a result name the slot
  // in their error.
  EXPECT_EQ(host->text("nope", fixture::kGainParam, 0.5), std::nullopt);

  auto saved = host->save_state("main");
  ASSERT_TRUE(saved) << saved.error().to_string();
  auto params = host->params("main");
  ASSERT_TRUE(params);
  EXPECT_EQ(params->size(), 1u);

  // A second slot from the saved state plays at the saved gain at once.
  auto restored = request("copy", (kHostFixtures / "gain.clap").string());
  restored.state = *saved;
  auto copy = host->load(std::move(restored));
  ASSERT_TRUE(copy) << copy.error().to_string();
  EXPECT_TRUE(host->load_state("main", *saved));

  host->unload("main");
  // `unload` returns nothing to wait on, so the test polls until the slot no longer answers.
  EXPECT_TRUE(eventually([&] { return !host->params("main").has_value(); }));
  EXPECT_EQ(host->params("main").error().to_string(), "no plugin in slot \"main\"");
  EXPECT_EQ(host->save_state("nope").error().to_string(), "no plugin in slot \"nope\"");
  EXPECT_EQ(host->load_state("nope", {}).error().to_string(), "no plugin in slot \"nope\"");
  EXPECT_EQ(host->editor("copy", true).error().to_string(),
            "plugins run off the main thread in this hub: their editors can't open");
  // Closing succeeds even here, where opening is refused.
  EXPECT_TRUE(host->editor("copy", false));
}

TEST(HalvoHost, ChoosesThePluginOfAFileOrSaysWhy) {
  auto host = start();
  const std::string pair = (kHostFixtures / "pair.clap").string();
  // Without an id, a file of two plug-ins is not guessed at: the error lists the ids to choose
  // from.
  EXPECT_EQ(host->load(request("a", pair)).error().to_string(),
            pair + " holds 2 plugins: give its id (org.halvo.test.plain, org.halvo.test.latent)");
  EXPECT_EQ(host->load(request("a", pair, "zz")).error().to_string(), pair + " has no plugin \"zz\"");
  // The same slot as the two refused loads, which must have left nothing in its way.
  auto latent = host->load(request("a", pair, "org.halvo.test.latent"));
  ASSERT_TRUE(latent) << latent.error().to_string();
  EXPECT_GT(latent->latency, 0u);
  const std::string missing = (kHostFixtures / "nothing-here.clap").string();
  auto gone = host->load(request("b", missing));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(),
            "failed to load plugin: " + missing + ": cannot open shared object file: No such file or directory");
  // A file cut short is refused before the loader maps it.
  const fs::path cut = fs::temp_directory_path() / ("zelmor-cut-" + std::to_string(::getpid()) + ".clap");
  // The process id in the name keeps test programs running at the same time from cutting each
  // other's copy.
  fs::copy_file(kHostFixtures / "gain.clap", cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, 4096);
  auto refused = host->load(request("c", cut.string()));
  // Removed before the assertions, since a failed `ASSERT` returns at once and would leave the
  // file behind.
  fs::remove(cut);
  ASSERT_FALSE(refused);
  // Just the start is compared; the rest of the message is left open.
  EXPECT_TRUE(refused.error().to_string().starts_with("failed to load plugin: not a plug-in this machine can load: " +
                                                      cut.string() + ": it is cut short: 4096 bytes"))
      << refused.error().to_string();
}

TEST(HalvoHost, ALoadThatFailsIntoAUsedSlotLeavesItsPluginAnsweringForIt) {
  auto host = start();
  ASSERT_TRUE(host->load(request("a", (kHostFixtures / "gain.clap").string())));
  // This one is found in its file but is refused on the way to a running insert, while slot "a" is
  // already taken.
  auto failed =
      host->load(request("a", (kHostFixtures / "failing.clap").string(), "org.halvo.test.no-activate"));
  ASSERT_FALSE(failed);
  auto params = host->params("a");
  ASSERT_TRUE(params) << params.error().to_string();
  // "Gain" shows that the first plug-in still holds the slot, not a half-loaded second one.
  EXPECT_EQ(params->front().label, "Gain");
  EXPECT_TRUE(host->save_state("a"));
}

// Start-up has a bundle probed apart before its first instance is made: a
// plug-in that crashes or hangs in its entry fails its load, and the thread
// goes on serving.
TEST(HalvoHost, APluginCrashingOrStuckInItsEntryFailsItsLoadAlone) {
  probe_loads_with([](std::span<const halvo_host::catalog::Bundle> bundles) {
    // Two seconds bound the wait for the hanging fixture and reappear in its error text below.
    return probe_apart(ZELMOR_PROBER, bundles, std::chrono::seconds(2));
  });
  // The prober is set for the whole program. The destructor puts it back even when an `ASSERT`
  // leaves the test early, and as it is declared before the host, the host goes first.
  struct Reset {
    ~Reset() { probe_loads_with(nullptr); }
  } reset;
  auto host = start();
  const std::string crashing = (kHostFixtures / "crashing-entry.clap").string();
  const std::string hanging = (kHostFixtures / "hanging-entry.clap").string();
  const std::string gain = (kHostFixtures / "gain.clap").string();
  auto crashed = host->load(request("a", crashing));
  ASSERT_FALSE(crashed);
  // The signal's number is left out of the comparison, as it may differ between machines.
  EXPECT_TRUE(crashed.error().to_string().starts_with("failed to load plugin: " + crashing +
                                                      ": it crashed while it was probed (signal "))
      << crashed.error().to_string();
  auto stuck = host->load(request("b", hanging));
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().to_string(),
            "failed to load plugin: " + hanging + ": it did not answer its probe in 2 s");
  // Loaded through the same host after a crash and a hang, which shows that its thread still
  // serves.
  ASSERT_TRUE(host->load(request("c", gain)));
  // Its binary live here, a second instance is probed here.
  probe_loads_with(
      [](std::span<const halvo_host::catalog::Bundle>) -> std::vector<halvo_host::catalog::Probed> {
        // Reached only if the host probes the bundle once more, although slot "c" keeps its binary
        // loaded.
        ADD_FAILURE() << "probed apart again";
        return {};
      });
  ASSERT_TRUE(host->load(request("d", gain)));
}

TEST(HalvoHost, APluginWithoutStateSaysSoAndHasTheValuesItIsHandedBeforeItsFirstBlock) {
  auto host = start();
  auto with = host->load(request("gain", (kHostFixtures / "gain.clap").string()));
  ASSERT_TRUE(with) << with.error().to_string();
  EXPECT_EQ(with->stateless, std::nullopt);

  // "latent" has no state; its Mix (id 3) runs 0..100 from 50.
  auto asked = request("mix", (kHostFixtures / "pair.clap").string(), "org.halvo.test.latent");
  // Parameter 3 is moved off its default of 50, and 77 names no parameter of this plug-in, so one
  // load covers both cases.
  asked.params = {{3, 20.0}, {77, 1.0}};
  auto latent = host->load(std::move(asked));
  ASSERT_TRUE(latent) << latent.error().to_string();
  EXPECT_EQ(latent->stateless, "failed to load plugin: plugin does not support state");
  // Looked up by id, so the test doesn't depend on the order of the parameters. The check that
  // follows guards the dereference.
  auto mix = std::ranges::find_if(latent->params, [](const PluginParam& p) { return p.id == 3; });
  ASSERT_NE(mix, latent->params.end());
  // 20 in the range 0..100 is 0.2 on the slider; the default would have given 0.5.
  EXPECT_DOUBLE_EQ(mix->value, 0.2) << "an unknown id is passed over, the others set";
}

TEST(HalvoHost, ItsThreadHasEndedWhenItIsGone) {
  // All tests of this file share one process, so this holds only if the hosts of earlier tests
  // have ended their threads.
  ASSERT_EQ(workers_running(), 0);
  auto host = start();
  ASSERT_TRUE(host->load(request("main", (kHostFixtures / "gain.clap").string())));
  // Counted after a load has been answered, so the worker is known to be up.
  EXPECT_EQ(workers_running(), 1);
  host.reset();
  // Not eventually: the program may end right after letting the host go.
  EXPECT_EQ(workers_running(), 0);
}

TEST(HalvoHost, AStateLoadIsNoEditButItsOtherNewsIsHeard) {
  auto record = std::make_shared<fake::Record>();
  auto host = start(fake::built_in(record));
  std::mutex mutex;
  std::vector<std::pair<std::string, std::vector<Heard>>> news;
  // The listener may be called on another thread, so it copies the slot name out of the view and
  // takes the mutex before it adds to `news`.
  host->listen([&](std::string_view slot, std::vector<Heard> heard) {
    std::lock_guard lock(mutex);
    news.emplace_back(std::string(slot), std::move(heard));
  });
  auto loaded = host->load(request("fx", fake::kPath));
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // The fake declares two parameters, "Gain" and a hidden one.
  ASSERT_EQ(loaded->params.size(), 1u) << "the hidden one is left out";
  EXPECT_EQ(loaded->params[0].text, "1.00 x");
  double half = 0.5;
  std::vector<std::uint8_t> bytes(8);
  // The fake's state is the bytes of its gain as a double, so a state can be written here by hand.
  std::memcpy(bytes.data(), &half, 8);
  ASSERT_TRUE(host->load_state("fx", bytes));
  EXPECT_EQ(host->params("fx")->at(0).text, "0.50 x");
  // Two bytes instead of eight. The host puts the slot's name before the plug-in's own words, and
  // the refused state adds no news to the count below.
  EXPECT_EQ(host->load_state("fx", {1, 2}).error().to_string(),
            "fx: its state did not load: a gain's state is 8 bytes");
  std::lock_guard lock(mutex);
  ASSERT_EQ(news.size(), 1u);
  EXPECT_EQ(news[0].first, "fx");
  // The fake raised a parameter value and a latency while loading; the value is held back and the
  // latency comes through.
  EXPECT_EQ(news[0].second, (std::vector<Heard>{heard::Latency{64}}));
}

// Inserts are moved, not copied, so a caller has to read the tag from its insert before handing it
// over.
ovanti_mix::NewInserts one(std::uint64_t tag, ovanti_mix::InsertBox insert) {
  ovanti_mix::NewInserts out;
  out.emplace_back(tag, std::move(insert));
  return out;
}

// The test thread mixes as the worker does; the inserts it lets go of go
// back to the plug-ins' thread, which alone releases instances.
struct Mixing {
  std::atomic<std::uint64_t> host{ovanti_mix::testing::kBase};
  // The clock function refers to this object, so `Mixing` must outlive the users of its link. The
  // tests declare it before the host, which is therefore destroyed first.
  std::shared_ptr<ovanti_mix::AudioLink> link =
      std::make_shared<ovanti_mix::AudioLink>(ovanti_mix::testing::kRate, 2, [this] { return host.load(); });
  ovanti_mix::testing::Rig rig{2, 0.5f};
  Mixing() { link->mix_with(ovanti_mix::MixPlan{{ovanti_mix::testing::clock_in(1.0f)}, {}}, false); }

  // Takes the inserts that are new to the mix and the tags of the whole chain in order. A running
  // insert whose tag is missing is dropped, and an empty list clears the chain.
  void chain(ovanti_mix::NewInserts inserts, std::vector<std::uint64_t> tags) {
    ovanti_mix::ChainLayout layout;
    for (auto tag : tags) layout.push(ovanti_mix::InsertAt::main(), tag, false);
    link->set_chains(layout, std::move(inserts));
    // An `ASSERT` returns from this function alone, not from the test that called it.
    ASSERT_TRUE(link->sync(rig.mixer, rig.now()));
    // Through the change's 10 ms crossfade (480 frames), as the worker plays it.
    for (int b = 0; b < 4; ++b) rig.block();
    // Comes after the blocks, because an insert that is being faded out is still in use until the
    // crossfade is over.
    link->hand_back(rig.mixer);
  }
  // Plays one more block and reads its first sample. The chain is fed 0.5 here, so unity reads 0.5
  // and a gain of 0.5 reads 0.25.
  float level() { return rig.block()[0]; }
  // The worker hands back what it let go of at every block; a hand-back that
  // finds the plug-ins' thread taking the list tries again at the next one.
  bool played_until(const std::function<bool()>& done) {
    return eventually([&] {
      rig.block();
      link->hand_back(rig.mixer);
      return done();
    });
  }
};

TEST(HalvoHost, ASlotLoadedAgainKeepsItsOldInstanceUntilTheMixLetsItGo) {
  auto record = std::make_shared<fake::Record>();
  Mixing mix;
  auto host = start(fake::built_in(record), mix.link);

  auto first = host->load(request("fx", fake::kPath));
  ASSERT_TRUE(first);
  // Read before the insert is moved into the mix on the next line.
  const std::uint64_t first_tag = first->insert->tag();
  mix.chain(one(first_tag, std::move(first->insert)), {first_tag});
  EXPECT_TRUE(first->inlet(1, 0.5));
  EXPECT_EQ(mix.level(), 0.25f);

  // Loaded again under its name: the old instance plays on until the mix
  // lets go of its insert.
  auto second = host->load(request("fx", fake::kPath));
  ASSERT_TRUE(second);
  const std::uint64_t second_tag = second->insert->tag();
  EXPECT_NE(second_tag, first_tag);
  // Gives a release that comes too early the time to happen; without the pause the count could be
  // 2 merely because the thread hadn't got to it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(record->instances.load(), 2);
  // Still the first instance's gain of 0.5; the second one starts at unity and would read 0.5.
  EXPECT_EQ(mix.level(), 0.25f);
  mix.chain(one(second_tag, std::move(second->insert)), {second_tag});
  EXPECT_EQ(mix.level(), 0.5f);
  // The first instance has now lost both its slot and its place in the mix, and goes once its
  // insert is handed back.
  EXPECT_TRUE(mix.played_until([&] { return record->instances.load() == 1; }));

  // Retired first (the chain drops it), unloaded after: released then.
  mix.chain({}, {});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(record->instances.load(), 1) << "its slot still holds it";
  // With the insert already retired, the slot was the last thing holding the instance.
  host->unload("fx");
  EXPECT_TRUE(mix.played_until([&] { return record->instances.load() == 0; }));

  // Processors are covered as well: they ran on the test thread, but must not be destroyed there.
  for (const std::string& name : record->releases()) EXPECT_EQ(name, "ovanti-zelmor plugins");
  EXPECT_EQ(record->releases().size(), 4u) << "two instances, two processors";
}

// An instance loaded under a name of its own while the slot's plays on:
// renamed to the slot, it answers for it, and the one it displaced is
// released once the mix lets go of its insert.
TEST(HalvoHost, AnInstanceLoadedBesideARunningSlotTakesItsNameWhenRenamed) {
  auto record = std::make_shared<fake::Record>();
  Mixing mix;
  auto host = start(fake::built_in(record), mix.link);

  auto running = host->load(request("fx", fake::kPath));
  ASSERT_TRUE(running);
  const std::uint64_t running_tag = running->insert->tag();
  mix.chain(one(running_tag, std::move(running->insert)), {running_tag});
  EXPECT_TRUE(running->inlet(1, 0.5));
  EXPECT_EQ(mix.level(), 0.25f);

  // The second instance gets a name of its own, so the load doesn't displace the one that holds
  // "fx".
  auto beside = host->load(request("fx (next)", fake::kPath));
  ASSERT_TRUE(beside);
  const std::uint64_t beside_tag = beside->insert->tag();
  // Queued while the insert is not yet in the mix; its first block there picks the change up.
  EXPECT_TRUE(beside->inlet(1, 0.75));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(record->instances.load(), 2);
  EXPECT_EQ(mix.level(), 0.25f) << "the running one plays on";
  ASSERT_TRUE(host->params("fx")) << "the running one still answers for its slot";

  mix.chain(one(beside_tag, std::move(beside->insert)), {beside_tag});
  // The chain was switched first, so the instance that loses its name here is already out of the
  // mix.
  host->rename("fx (next)", "fx");
  EXPECT_TRUE(mix.played_until([&] { return record->instances.load() == 1; }));
  // 0.5 in at gain 0.75 gives 0.375, so it is the renamed instance that plays.
  EXPECT_NEAR(mix.level(), 0.375f, 1e-6);
  EXPECT_FALSE(host->params("fx (next)")) << "its own name went with the rename";
  ASSERT_TRUE(host->params("fx"));

  host->unload("fx");
  mix.chain({}, {});
  EXPECT_TRUE(mix.played_until([&] { return record->instances.load() == 0; }));
}

TEST(HalvoHost, TheTransportSentBeforeTheFirstLoadReachesItsFirstBlock) {
  auto record = std::make_shared<fake::Record>();
  auto host = start(fake::built_in(record));
  // Sent while no plug-in exists, so the host has to keep it for later loads. 97 bpm differs from
  // the default of 120, and the transport is stopped, so the tempo must arrive without play.
  host->transport(TransportState{0, 8.0, 97.0, 4.0, false});
  auto loaded = host->load(request("fx", fake::kPath));
  ASSERT_TRUE(loaded);
  (void)through(*loaded->insert, 0.5f);
  EXPECT_TRUE(record->transport_seen.load());
  EXPECT_EQ(record->tempo.load(), 97.0);
}

TEST(HalvoHost, AStuckPluginIsGivenUpOnAfterTheLimit) {
  auto record = std::make_shared<fake::Record>();
  auto host = start(fake::built_in(record));
  ASSERT_TRUE(host->load(request("fx", fake::kPath)));
  record->stuck = true;
  // Shortened after the load, so that the load itself has the usual time to answer.
  host->set_answer_within(std::chrono::milliseconds(200));
  const auto before = std::chrono::steady_clock::now();
  auto saved = host->save_state("fx");
  const auto waited = std::chrono::steady_clock::now() - before;
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "the plugins' thread did not answer in 0.2 s");
  // Shows that the call waited for the full limit and didn't fail at once for another reason.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  // The thread is still held in `save_state`, so this call runs into the limit too; it has no
  // error to return and gives nothing.
  EXPECT_EQ(host->text("fx", 1, 1.0), std::nullopt) << "no answer: no text";
  // Has to happen before the host goes, since its thread would otherwise stay in the fake's wait.
  record->release_stuck();
  // The late answers are dropped; the thread serves again.
  host->set_answer_within(HalvoHost::kAnswerWithin);
  // Succeeds only if the answer that came too late is not taken for the answer to this call.
  EXPECT_TRUE(host->save_state("fx"));
}

TEST(HalvoHost, FindsAPluginOfTheScanByFormatAndIdScanningOnce) {
  // Counts the scans and returns a fixed list; the other overrides are there just to make the
  // class complete.
  struct Counting final : PluginHost {
    int scans = 0;
    Result<PluginList> scan(bool) override {
      ++scans;
      PluginList list;
      // All three have the id "eq". The first differs in format and the last comes later in the
      // list, so asking for CLAP must give "/b.clap".
      list.plugins.push_back({ApiFormat::vst3, "eq", "EQ", {}, "/a.vst3"});
      list.plugins.push_back({ApiFormat::clap, "eq", "EQ", {}, "/b.clap"});
      list.plugins.push_back({ApiFormat::clap, "eq", "EQ 2", {}, "/c.clap"});
      return list;
    }
    Result<Loaded> load(LoadRequest) override { return ovanti_base::fail(""); }
    Result<std::vector<PluginParam>> params(std::string_view) override { return ovanti_base::fail(""); }
    std::optional<std::string> text(std::string_view, std::uint32_t, double) override { return {}; }
    Result<std::vector<std::uint8_t>> save_state(std::string_view) override { return ovanti_base::fail(""); }
    Result<void> load_state(std::string_view, std::vector<std::uint8_t>) override { return {}; }
    void unload(std::string_view) override {}
    void rename(std::string_view, std::string_view) override {}
    void transport(TransportState) override {}
    Result<void> editor(std::string_view, bool) override { return {}; }
    void listen(Listener) override {}
  } counting;
  ScanSlot slot;
  auto found = find(slot, counting, ApiFormat::clap, "eq");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, "/b.clap");
  EXPECT_EQ(*find(slot, counting, ApiFormat::clap, "EQ"), std::nullopt) << "case counts";
  // Two lookups, one scan: the slot keeps the list, and an id that isn't found doesn't cause
  // another scan.
  EXPECT_EQ(counting.scans, 1);

  // A slot can also hold the message of a scan that failed, and the lookup then returns it as its
  // error.
  ScanSlot failed = std::string("the plugin scan panicked");
  EXPECT_EQ(find(failed, counting, ApiFormat::clap, "eq").error().to_string(), "the plugin scan panicked");
}

TEST(HalvoHost, ScansOnAThreadOfItsOwnAndListsItsBuiltInPlugins) {
  auto record = std::make_shared<fake::Record>();
  ::setenv("ZELMOR_PLUGIN_PATH", (kHostFixtures / "gain.clap").c_str(), 1);
  ::setenv("ZELMOR_PLUGIN_PATH_ONLY", "1", 1);
  auto host = start(fake::built_in(record));
  // The variables belong to the whole process, so they are set just around the scan and removed
  // before an assertion could leave the test. Leaving out the machine's own folders makes the
  // count of two exact.
  auto list = host->scan(false);
  ::unsetenv("ZELMOR_PLUGIN_PATH");
  ::unsetenv("ZELMOR_PLUGIN_PATH_ONLY");
  ASSERT_TRUE(list) << list.error().to_string();
  ASSERT_EQ(list->plugins.size(), 2u);
  std::vector<std::string> ids{list->plugins[0].id, list->plugins[1].id};
  // Sorted by id here, so the check depends on what was found and not on the order of the names.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"org.halvo.test.gain", "org.test.fake-gain"}));
}

}  // namespace
