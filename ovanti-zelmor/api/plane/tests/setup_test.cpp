// This machine's files as the store writes them through the setup writers:
// the configuration's machine-level settings, the inputs file and the
// outputs file, each rendered into the file's own text.
#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/api/plane/setup_text.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"

namespace zelmor::plane {
namespace {

namespace fs = std::filesystem;

// A path that can't be opened comes back as empty text, so a save that made no file shows up as a
// failed find in the caller, not as an error here.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tests below match on these names and numbers (local, mic, td, 9000, knobs, 60) in the
// written text and in the state. Settings left out here, such as the sample rate and the video
// cap, keep the defaults that other tests count on.
config::Config hub_config() {
  config::Config c;
  config::InputConfig local;
  local.name = "local";
  config::ChannelConfig mic;
  mic.name = "mic";
  mic.kind = config::InputKind::audio;
  mic.source = "Interface in 1";
  local.channel.push_back(mic);
  c.input.push_back(local);
  config::DestConfig td;
  td.name = "td";
  td.port = 9000;
  c.dest.push_back(td);
  c.controller.push_back({"knobs", config::Encoders::absolute});
  c.ndi.max_fps = 60;
  return c;
}

// Without a path, init.config stays as StoreInit makes it; the tests that write files pass one,
// and the others call the writers or the state directly.
std::unique_ptr<Store> store_for(const config::Config& c, std::optional<fs::path> path = std::nullopt) {
  StoreInit init;
  init.sync = Sync::from_config(c);
  init.setup = Setup::from_config(c);
  if (path) init.config = config::ConfigFile{*path, std::nullopt, config::Source::CommandLine};
  return Store::make(std::move(init));
}

TEST(SetupWriters, TheConfigurationTakesTheFollowAndKeepsWhatItDoesNotOwn) {
  // The process id in the name keeps two runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("setup-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "zelmor.toml";
  const std::string before =
      "# the hub\n"
      "[link]\n"
      "follow_proposes = false\n"
      "\n"
      "[record]\n"
      "video = true # as shipped\n";
  // The unnamed stream closes at the end of this statement, so the whole text is on disk before
  // the store is given the path.
  std::ofstream(file) << before;
  {
    // The store lives only in this inner block: it is gone before the file is read back.
    auto store = store_for(hub_config(), file);
    ASSERT_TRUE(store->set_beat_follow("mic", true));
    // The time is an argument, so the test hands over a moment one second ahead instead of
    // sleeping.
    store->flush_all(Clock::now() + std::chrono::seconds(1));
  }
  const std::string after = read(file);
  EXPECT_TRUE(after.starts_with("# the hub\n[link]\n")) << after;
  EXPECT_NE(after.find("follow_proposes = true\n"), std::string::npos) << after;
  // Only the opening quote is matched: a follow must be written as a string, but its exact text is
  // not pinned here.
  EXPECT_NE(after.find("follow = \""), std::string::npos) << after;
  // A value that already says the same stays byte for byte.
  EXPECT_NE(after.find("video = true # as shipped\n"), std::string::npos) << after;
  // The cap was neither in the file nor changed, so saving must not add a line for it.
  EXPECT_EQ(after.find("video_cap"), std::string::npos) << after;
  fs::remove_all(dir);
}

TEST(SetupWriters, MachineSettingsAtTheirDefaultsMakeNoTable) {
  // Setup and sync come from the same configuration, and the text holds no table at all, so a
  // writer that spelled out defaults would break the exact comparison below.
  plane::Setup setup = plane::Setup::from_config(hub_config());
  const Sync sync = Sync::from_config(hub_config());
  auto same = machine_text(setup, sync, "# only a comment\n");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, "# only a comment\n");

  setup.oscquery = true;
  setup.buffer_frames = 256;
  auto changed = machine_text(setup, sync, "# only a comment\n");
  ASSERT_TRUE(changed) << changed.error();
  // Header and key are matched as one string: enabled has to be the first line under its table.
  EXPECT_NE(changed->find("[oscquery]\nenabled = true\n"), std::string::npos) << *changed;
  EXPECT_NE(changed->find("buffer_frames = 256\n"), std::string::npos) << *changed;

  // The missing bracket makes the text unreadable as TOML. The writer must answer with an error,
  // not with a fresh text that would replace what the user had.
  auto broken = machine_text(setup, sync, "[oscquery\n");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parsing the config for save"), std::string::npos) << broken.error();
}

TEST(SetupWriters, TheStoreWritesTheInputsAndOutputsFilesThroughTheWriters) {
  auto store = store_for(hub_config());
  // Slot 1 writes the inputs file and slot 2 the outputs file. Each takes the store and the file's
  // current text, and answers the new text or an error.
  ASSERT_TRUE(store->writers[1]);
  ASSERT_TRUE(store->writers[2]);

  auto inputs = store->writers[1](*store, "# inputs\n");
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_NE(inputs->find("# inputs\n"), std::string::npos) << *inputs;
  EXPECT_NE(inputs->find("name = \"local\""), std::string::npos) << *inputs;
  EXPECT_NE(inputs->find("name = \"mic\""), std::string::npos) << *inputs;
  EXPECT_NE(inputs->find("name = \"knobs\""), std::string::npos) << *inputs;
  EXPECT_NE(inputs->find("max_fps = 60"), std::string::npos) << *inputs;
  // Written again over its own text, the file stays as it is.
  EXPECT_EQ(store->writers[1](*store, *inputs), *inputs);

  auto outputs = store->writers[2](*store, "# outputs\n");
  ASSERT_TRUE(outputs) << outputs.error();
  EXPECT_NE(outputs->find("[[dest]]\nname = \"td\""), std::string::npos) << *outputs;
  EXPECT_NE(outputs->find("port = 9000"), std::string::npos) << *outputs;
  // The second pass has to find the td entry it wrote before; appending another [[dest]] would
  // make the texts differ.
  EXPECT_EQ(store->writers[2](*store, *outputs), *outputs);

  auto broken = store->writers[2](*store, "[[dest]\n");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parsing the outputs file for save"), std::string::npos) << broken.error();
}

TEST(Switches, EachSwitchShowsInTheStateAndIsWrittenToItsFile) {
  const fs::path dir = fs::temp_directory_path() / ("setup-switches-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "zelmor.toml";
  std::ofstream(file) << "# the hub\n";
  {
    auto store = store_for(hub_config(), file);
    ASSERT_TRUE(store->set_oscquery_enabled(true));
    // The state is read back after each switch and before the flush, so it must not depend on the
    // save.
    EXPECT_TRUE(store->state().oscquery.enabled);
    ASSERT_TRUE(store->set_mcp_enabled(false));
    EXPECT_FALSE(store->state().api.mcp);
    ASSERT_TRUE(store->set_record_video(false));
    ASSERT_TRUE(store->set_record_video_cap(zelmor_api::state::VideoCap::p1440));
    EXPECT_EQ(store->state().record,
              (zelmor_api::state::RecordSettings{false, zelmor_api::state::VideoCap::p1440}));
    // The saved rate changes; the running one stays until the next start.
    ASSERT_TRUE(store->set_sample_rate(96000));
    EXPECT_EQ(store->state().audio_rate.saved, 96000u);
    EXPECT_EQ(store->state().audio_rate.running, 48000u);
    // Zero is taken although the range starts at 1: it lifts the cap of 60 from hub_config.
    ASSERT_TRUE(store->set_ndi_max_fps(0));
    EXPECT_EQ(store->state().ndi_max_fps.fps, 0u);
    ASSERT_TRUE(store->config_due());
    store->flush_all(Clock::now() + std::chrono::seconds(1));
  }
  const std::string text = read(file);
  for (const char* line : {"[oscquery]\nenabled = true\n", "mcp = false\n", "video = false\n",
                           "video_cap = \"1440p\"\n", "sample_rate = 96000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // The frame cap is the inputs file's, not the configuration's.
  EXPECT_EQ(text.find("max_fps"), std::string::npos) << text;
  fs::remove_all(dir);
}

TEST(Switches, OutOfRangeValuesAreRefusedAndChangeNothing) {
  auto store = store_for(hub_config());
  const std::uint64_t rev = store->rev();
  auto fps = store->set_ndi_max_fps(241);
  ASSERT_FALSE(fps);
  EXPECT_EQ(fps.error().kind, ovanti_api::ApiErrorKind::invalid_params);
  EXPECT_EQ(fps.error().message, "fps is 1..240 (or 0: no cap), got 241");
  EXPECT_TRUE(store->set_ndi_max_fps(240));
  for (std::uint32_t rate : {0u, 1u, 12345u}) {
    auto refused = store->set_sample_rate(rate);
    ASSERT_FALSE(refused) << rate;
    EXPECT_EQ(refused.error().kind, ovanti_api::ApiErrorKind::invalid_params) << rate;
  }
  EXPECT_EQ(store->state().audio_rate.saved, 48000u);
  // One step for the accepted 240; the refused 241 and the three refused rates must add none.
  EXPECT_EQ(store->rev(), rev + 1);
}

template <class T>
auto wait(ovanti_api::ApiFuture<T> future) {
  return block_on(future);
}

TEST(Link, CommandsGoToTheGeneratorWithoutWaiting) {
  StoreInit init;
  init.sync = Sync::from_config(hub_config());
  init.setup = plane::Setup::from_config(hub_config());
  // Room for one command, and nothing takes it out but the test itself through rx, so the queue
  // stays full for as long as the test wants.
  auto [tx, rx] = ovanti_rt::locked_queue<link::LinkCmd>(1, nullptr);
  init.link_tx = tx;
  Exec exec(Store::make(std::move(init)));
  // When an answer comes where a refusal was due, this gives an empty string, so the comparison
  // fails without reading an error that isn't there.
  auto refused = [](auto answer) {
    EXPECT_FALSE(answer);
    return answer ? std::string() : answer.error().message;
  };
  EXPECT_EQ(refused(wait(exec.link_status({}))), "Link has not reported yet");
  // Refused before it reaches the queue: had it been sent, the tempo of 128 below would find the
  // only slot taken.
  EXPECT_EQ(refused(wait(exec.link_set_tempo({INFINITY}))), "bpm must be a number");

  auto sent = wait(exec.link_set_tempo({128}));
  ASSERT_TRUE(sent) << sent.error().message;
  // As of now, before the generator applied it.
  EXPECT_EQ(sent->mode, zelmor_api::state::LinkMode::waiting);
  // The queue holds one command: the next finds it full.
  EXPECT_EQ(refused(wait(exec.link_set_playing({true}))), "no Link session to send it to");
  // Taking the tempo out frees the slot that link_start needs further down. The empty second
  // receive shows that the refused play command was dropped, not kept for later.
  EXPECT_EQ(rx.try_recv(), std::optional<link::LinkCmd>(link::cmd::Tempo{128}));
  EXPECT_FALSE(rx.try_recv());

  zelmor_api::state::LinkStatus reported;
  reported.bpm = 99;
  // The lock is a temporary that ends with this statement, so it is not held when the commands
  // below run.
  exec.lock()->observe_link(reported);
  EXPECT_EQ(wait(exec.link_status({})), reported);
  EXPECT_EQ(wait(exec.link_start({})), reported);
  EXPECT_EQ(rx.try_recv(), std::optional<link::LinkCmd>(link::cmd::Start{}));
}

TEST(FilterPreview, TheHubsOwnAddressesAndThoseSeenAreKnown) {
  auto store = store_for(hub_config());
  auto own = store->filter_preview({"/zelmor/local/clock/"});
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(own->seen, 7u);
  EXPECT_EQ(own->matched, 4u);
  store->observe_seen(
      {zelmor_api::frames::SeenAddr{"/ext/phone/x"}, zelmor_api::frames::SeenAddr{"/ext/phone/x"}});
  auto seen = store->filter_preview({"/ext/"});
  ASSERT_TRUE(seen) << seen.error().message;
  // The same address reported twice counts once: 7 known before and 1 new make 8, not 9.
  EXPECT_EQ(seen->seen, 8u);
  EXPECT_EQ(seen->sends, (std::vector<std::string>{"/ext/phone/x"}));
}

}  // namespace
}  // namespace zelmor::plane
