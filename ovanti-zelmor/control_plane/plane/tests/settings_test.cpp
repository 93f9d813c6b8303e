// The hub's settings as the store writes them: the configuration's
// machine-level settings and switches, and this machine's inputs and
// outputs files, each rendered into the file's own text and written back in
// place.
#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "ovanti-zelmor/control_plane/plane/setup_text.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_hub.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"
#include "ovanti-zelmor/setup/writers/machine.hpp"

namespace zelmor::plane::settings_test {
namespace {

using namespace setup_hub;
using testing::read;

// Runs one change through the whole save path: a store opened over a real file, a setting changed
// in memory, a flush, and the file read back. The checks then split into keys that must change and
// text that must survive.
TEST(SetupWriters, TheConfigurationTakesTheFollowAndKeepsWhatItDoesNotOwn) {
  // The process id in the folder name keeps test runs going on at the same time out of each
  // other's files.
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
  std::ofstream(file) << before;
  {
    // The store lives in its own block, so it is gone before the file is read and the checks see
    // its final text.
    auto store = store_for(hub_config(), file);
    // One call changes two keys: follow_proposes goes from false to true in place, and a follow
    // key appears that the file did not have.
    ASSERT_TRUE(store->set_beat_follow("mic", true));
    // The time handed in is a second ahead of the clock, beyond the 500 ms wait that the machine
    // file tests below pin down, so the test need not sleep.
    store->flush_all(Clock::now() + std::chrono::seconds(1));
  }
  const std::string after = read(file);
  // Matching from the first byte shows that nothing was inserted above the comment or between it
  // and its table.
  EXPECT_TRUE(after.starts_with("# the hub\n[link]\n")) << after;
  EXPECT_NE(after.find("follow_proposes = true\n"), std::string::npos) << after;
  // The match stops at the opening quote, so the test asks for a string value without tying itself
  // to how the followed input is spelled.
  EXPECT_NE(after.find("follow = \""), std::string::npos) << after;
  // A value that already says the same stays byte for byte.
  EXPECT_NE(after.find("video = true # as shipped\n"), std::string::npos) << after;
  // The file did not mention this key and nothing here set it, so a save must not add it beside
  // the video key it belongs with.
  EXPECT_EQ(after.find("video_cap"), std::string::npos) << after;
  fs::remove_all(dir);
}

// Works on text alone, with no store and no file: the edits are applied to a string and the
// rendered string is compared.
TEST(SetupWriters, MachineSettingsAtTheirDefaultsMakeNoTable) {
  plane::Setup setup = plane::Setup::from_config(hub_config());
  const Sync sync = Sync::from_config(hub_config());
  // The lambda holds setup and sync by reference, so changes made to setup further down take
  // effect at the next call. Capturing by value would make the second call render the defaults
  // again.
  auto machine_text = [&](std::string_view text) {
    return zelmor::writers::edited(text, [&](ovanti_toml::Table& root) {
      machine_edits(setup, sync, root);
      return true;
    });
  };
  // With all settings at their defaults the text must come back unchanged, without even an empty
  // table header.
  auto same = machine_text("# only a comment\n");
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_EQ(*same, "# only a comment\n");

  // Two settings now differ from the defaults, and each must bring its key into a text that had no
  // tables at all.
  setup.oscquery = true;
  setup.buffer_frames = 256;
  auto changed = machine_text("# only a comment\n");
  ASSERT_TRUE(changed) << changed.error().to_string();
  EXPECT_NE(changed->find("[oscquery]\nenabled = true\n"), std::string::npos) << *changed;
  EXPECT_NE(changed->find("buffer_frames = 256\n"), std::string::npos) << *changed;

  // The header lacks its closing bracket, so parsing fails and the result is an error instead of
  // text. A caller is left with nothing to write over the user's file.
  auto broken = machine_text("[oscquery\n");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().to_string().find("parsing the config for save"), std::string::npos)
      << broken.error().to_string();
}

// A writer takes the store and a file's present text and returns the new text or an error. Calling
// it directly tests the rendering without timers or disk.
TEST(SetupWriters, TheStoreWritesTheInputsAndOutputsFilesThroughTheWriters) {
  auto store = store_for(hub_config());
  // Writers are looked up by number: 1 gives the inputs file and 2 the outputs file. Both are
  // checked before either is called.
  ASSERT_TRUE(store->files().writer(1));
  ASSERT_TRUE(store->files().writer(2));

  // The text passed in holds only a comment, so every entry found below was rendered from the
  // store's own state.
  auto inputs = store->files().writer(1)(*store, "# inputs\n");
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_NE(inputs->find("# inputs\n"), std::string::npos) << *inputs;
  EXPECT_NE(inputs->find("name = \"local\""), std::string::npos) << *inputs;
  EXPECT_NE(inputs->find("name = \"mic\""), std::string::npos) << *inputs;
  EXPECT_NE(inputs->find("name = \"knobs\""), std::string::npos) << *inputs;
  EXPECT_NE(inputs->find("max_fps = 60"), std::string::npos) << *inputs;
  // Written again over its own text, the file stays as it is.
  EXPECT_EQ(store->files().writer(1)(*store, *inputs), *inputs);

  auto outputs = store->files().writer(2)(*store, "# outputs\n");
  ASSERT_TRUE(outputs) << outputs.error();
  // The match runs across the line break, so it also requires the name to come directly under its
  // table header.
  EXPECT_NE(outputs->find("[[dest]]\nname = \"td\""), std::string::npos) << *outputs;
  EXPECT_NE(outputs->find("port = 9000"), std::string::npos) << *outputs;
  EXPECT_EQ(store->files().writer(2)(*store, *outputs), *outputs);

  // One closing bracket is missing. The error names the outputs file, which tells the user which
  // of the files could not be parsed.
  auto broken = store->files().writer(2)(*store, "[[dest]\n");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("parsing the outputs file for save"), std::string::npos) << broken.error();
}

// Checks each change twice: in the state straight after the call, before any save, and in the file
// after the flush.
TEST(Switches, EachSwitchShowsInTheStateAndIsWrittenToItsFile) {
  const fs::path dir = fs::temp_directory_path() / ("setup-switches-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "zelmor.toml";
  std::ofstream(file) << "# the hub\n";
  {
    auto store = store_for(hub_config(), file);
    ASSERT_TRUE(store->settings().set_oscquery_enabled(true));
    EXPECT_TRUE(store->state().oscquery.enabled);
    ASSERT_TRUE(store->set_mcp_enabled(false));
    EXPECT_FALSE(store->state().api.mcp);
    ASSERT_TRUE(store->settings().set_record_video(false));
    ASSERT_TRUE(store->settings().set_record_video_cap(zelmor_api::state::VideoCap::p1440));
    // Comparing the whole struct shows that setting the cap afterwards left the video switch off.
    EXPECT_EQ(store->state().record,
              (zelmor_api::state::RecordSettings{false, zelmor_api::state::VideoCap::p1440}));
    // The saved rate changes; the running one stays until the next start.
    ASSERT_TRUE(store->settings().set_sample_rate(96000));
    EXPECT_EQ(store->state().audio_rate.saved, 96000u);
    EXPECT_EQ(store->state().audio_rate.running, 48000u);
    // Zero is accepted here and means no cap; it is not treated as a value below the range.
    ASSERT_TRUE(store->set_ndi_max_fps(0));
    EXPECT_EQ(store->state().ndi_max_fps.fps, 0u);
    // The marks must show a save waiting at this point, before the flush; otherwise the file
    // checks below would have nothing to prove.
    ASSERT_TRUE(store->marks().due());
    store->flush_all(Clock::now() + std::chrono::seconds(1));
  }
  const std::string text = read(file);
  // Only the oscquery entry is matched together with its table header. The others match the key
  // and value wherever they stand in the file.
  for (const char* line : {"[oscquery]\nenabled = true\n", "mcp = false\n", "video = false\n",
                           "video_cap = \"1440p\"\n", "sample_rate = 96000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // The frame cap is the inputs file's, not the configuration's.
  EXPECT_EQ(text.find("max_fps"), std::string::npos) << text;
  fs::remove_all(dir);
}

// Uses the patch revision as the witness: a refused call must not raise it, and an accepted one
// raises it by one.
TEST(Switches, OutOfRangeValuesAreRefusedAndChangeNothing) {
  auto store = store_for(hub_config());
  const std::uint64_t rev = store->patches().rev();
  auto fps = store->set_ndi_max_fps(241);
  ASSERT_FALSE(fps);
  EXPECT_EQ(fps.error().kind, ovanti_api::ApiErrorKind::invalid_params);
  EXPECT_EQ(fps.error().message, "fps is 1..240 (or 0: no cap), got 241");
  // 240 is the top of the range and is accepted, so the limit lies exactly between 240 and 241.
  EXPECT_TRUE(store->set_ndi_max_fps(240));
  // Unlike the frame cap, a rate of 0 has no special meaning and is refused. 12345 lies below the
  // accepted 96000 yet is refused too, so a rate must be more than just non-zero.
  for (std::uint32_t rate : {0u, 1u, 12345u}) {
    auto refused = store->settings().set_sample_rate(rate);
    ASSERT_FALSE(refused) << rate;
    EXPECT_EQ(refused.error().kind, ovanti_api::ApiErrorKind::invalid_params) << rate;
  }
  EXPECT_EQ(store->state().audio_rate.saved, 48000u);
  // The sum: 241 adds nothing, 240 adds one, and the three refused rates add nothing, which gives
  // rev + 1.
  EXPECT_EQ(store->patches().rev(), rev + 1);
}

TEST(Switches, TheVibesAndRoutingFoldersAreSetForTheNextStartAndWrittenToTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("setup-folders-" + std::to_string(::getpid()));
  // Both folders must exist before the setters are called, because a path to a missing folder is
  // refused.
  fs::create_directories(dir / "shows" / "vibes");
  fs::create_directories(dir / "shows" / "routing");
  const fs::path file = dir / "zelmor.toml";
  std::ofstream(file) << "# the hub\n";
  const std::string vibes = (dir / "shows" / "vibes").string();
  const std::string routing = (dir / "shows" / "routing").string();
  {
    auto store = store_for(hub_config(), file);
    const std::uint64_t rev = store->patches().rev();
    // Refused: a relative path, a file, a folder that is not there.
    std::ofstream(dir / "plain") << "x";
    for (const std::string& bad : {std::string("shows/vibes"), (dir / "plain").string(),
                                   (dir / "nothing").string()}) {
      auto refused = store->settings().set_vibes_folder(bad);
      ASSERT_FALSE(refused) << bad;
      EXPECT_EQ(refused.error().kind, ovanti_api::ApiErrorKind::invalid_params) << bad;
      // The routing setter is given the same three bad paths, so both setters have to keep the
      // same rules.
      EXPECT_FALSE(store->settings().set_routing_folder(bad)) << bad;
    }
    // Six refused calls, three paths through two setters, leave the revision where it was.
    EXPECT_EQ(store->patches().rev(), rev);
    EXPECT_EQ(store->state().folders.vibes.set, std::nullopt);

    ASSERT_TRUE(store->settings().set_vibes_folder(vibes));
    ASSERT_TRUE(store->settings().set_routing_folder(routing));
    // The set field holds the user's choice and is empty without one, while next holds the folder
    // the coming start will use. After a successful call the two agree.
    EXPECT_EQ(store->state().folders.vibes.set, vibes);
    EXPECT_EQ(store->state().folders.vibes.next, vibes);
    EXPECT_EQ(store->state().folders.routing.set, routing);
    EXPECT_EQ(store->state().folders.routing.next, routing);
    store->flush_all(Clock::now() + std::chrono::seconds(1));
    const std::string text = read(file);
    // The path is compared as plain text between quotes, which relies on a temporary path with no
    // characters that TOML would escape.
    for (const std::string& line : {"vibes = \"" + vibes + "\"\n", "routing = \"" + routing + "\"\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

    // No path: the default again, and the key leaves the file.
    ASSERT_TRUE(store->settings().set_vibes_folder(std::nullopt));
    EXPECT_EQ(store->state().folders.vibes.set, std::nullopt);
    // The earlier flush has already written the key, so clearing it needs a flush of its own to
    // reach the file.
    store->flush_all(Clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(read(file).find("vibes = "), std::string::npos) << read(file);
  }
  fs::remove_all(dir);
}

// ---- this machine's files ----

using namespace setup_ops;

// Time is stepped by hand through the clock helper, which makes the save delay exact and lets the
// test check both sides of it.
TEST(MachineFiles, AnOffsetIsWrittenInPlaceAndTheOppositeChangeGivesTheFileBack) {
  Home home;
  auto store = home.store();
  Stepped clock(*store);
  ok(store->update_input(channel_change("mic", [](auto& c) { c.offset_ms = 45; })));
  // At 499 ms the file must still hold its starting text; the one further millisecond below makes
  // 500, and the save happens.
  clock.after(std::chrono::milliseconds(499));
  EXPECT_EQ(read(home.inputs_path()), kInputs);
  clock.after(std::chrono::milliseconds(1));
  const std::string written = read(home.inputs_path());
  EXPECT_NE(written.find("# the mic, by hand\n"), std::string::npos) << written;
  EXPECT_NE(written.find("source = \"Built-in Microphone\"   # the laptop's\n"), std::string::npos)
      << written;
  EXPECT_NE(written.find("offset_ms = 45"), std::string::npos) << written;

  // Going back to 0 must restore the starting text byte for byte, so neither the first save nor
  // the second may leave a trace in layout or comments.
  ok(store->update_input(channel_change("mic", [](auto& c) { c.offset_ms = 0; })));
  clock.after(std::chrono::milliseconds(500));
  EXPECT_EQ(read(home.inputs_path()), kInputs);
}

// The order matters: the store is opened first and the file changed behind it, so the text on disk
// is no longer what the store started from.
TEST(MachineFiles, AHandEditedFileIsNeverSavedOverAndAReloadTakesItIn) {
  Home home;
  auto store = home.store();
  Stepped clock(*store);
  const std::string edited = std::string(kInputs) + "\n# added by hand\n[ndi]\nmax_fps = 30\n";
  write(home.inputs_path(), edited);
  ok(store->update_input(channel_change("mic", [](auto& c) { c.offset_ms = 12; })));
  clock.after(std::chrono::milliseconds(500));
  EXPECT_EQ(read(home.inputs_path()), edited);
  // The change is held in memory and the layer stays marked dirty, so the state still tells the
  // user that something is unsaved.
  EXPECT_TRUE(store->state().layers.inputs.dirty);
  ASSERT_TRUE(store->reload({}));
  // The same offset is set again after the reload. Now the save goes through, and the table added
  // by hand is kept beside the new value.
  ok(store->update_input(channel_change("mic", [](auto& c) { c.offset_ms = 12; })));
  clock.after(std::chrono::milliseconds(500));
  const std::string text = read(home.inputs_path());
  EXPECT_NE(text.find("# added by hand\n[ndi]\nmax_fps = 30\n"), std::string::npos) << text;
  EXPECT_NE(text.find("offset_ms = 12"), std::string::npos) << text;
}

TEST(MachineFiles, TheShippedOutputsFileBecomesAFileAtItsFirstEdit) {
  Home home;
  auto store = home.store();
  Stepped clock(*store);
  // The test depends on there being no outputs file at the start; the one read below was created
  // by the save.
  ASSERT_FALSE(fs::exists(home.outputs_path()));
  ok(store->add_destination(dest("lights", osc_at("10.0.0.9", 7700))));
  clock.after(std::chrono::milliseconds(500));
  const std::string text = read(home.outputs_path());
  // The new file opens with a heading comment although the test supplied no text, so the save did
  // not start from an empty file.
  EXPECT_TRUE(text.starts_with("# outputs.toml")) << text;
  EXPECT_NE(text.find("[[dest]]\nname = \"lights\"\nhost = \"10.0.0.9\"\nport = 7700\n"), std::string::npos)
      << text;

  ok(store->remove_destination("lights"));
  clock.after(std::chrono::milliseconds(500));
  EXPECT_EQ(read(home.outputs_path()).find("lights"), std::string::npos);
}

// Keeping the settings of a hub that plays the shipped vibe writes that vibe
// into the library, and the user's file names it.
TEST(MachineFiles, CreateUserConfigWritesTheShippedVibeIntoTheLibrary) {
  testing::TempHome home("shipped-vibe", "[sync]\nsignal_delay_ms = 0\n");
  StoreInit init = home.init();
  // The hub is set up as running from a source other than the user's file, while the user path
  // names a file that does not exist yet.
  init.config->source = config::Source::Repo;
  init.config->user = home.dir / "user" / "zelmor.toml";
  // The library folder is placed inside the temporary home, so the vibe written by the call lands
  // there.
  init.setup.folder_paths.vibes = home.dir / "vibes";
  fs::create_directories(home.dir / "vibes");
  auto store = Store::make(std::move(init));
  // Without this starting point, the later check that the origin is a file would not show that the
  // call changed it.
  ASSERT_EQ(store->state().layers.vibe.origin, zelmor_api::layers::LayerOrigin::shipped);

  auto status = ok(store->create_user_config());
  EXPECT_EQ(status.source, "user");
  EXPECT_TRUE(status.created);
  EXPECT_EQ(store->state().layers.vibe.origin, zelmor_api::layers::LayerOrigin::file);
  // The name is taken from the state after the call, then used both to find the file in the
  // library and to look for it in the user's configuration.
  const std::string name = store->state().layers.vibe.current;
  EXPECT_TRUE(fs::exists(vibes::Library(home.dir / "vibes").path(name))) << name;
  EXPECT_NE(read(home.dir / "user" / "zelmor.toml").find(name), std::string::npos);
}

TEST(MachineFiles, CreateUserConfigMakesTheUsersFileFromTheExample) {
  const fs::path dir = fs::temp_directory_path() / ("user-config-" + std::to_string(::getpid()));
  // A folder left by an earlier run with the same process id would already hold the file, and
  // created would then come back false.
  fs::remove_all(dir);
  // Neither this file nor its parent folders exist, so the call has to make the folders as well.
  const fs::path user = dir / "zelmor" / "zelmor.toml";
  StoreInit init = testing::mic_init(user, config::Source::BuiltIn);
  init.config->user = user;
  auto store = Store::make(std::move(init));
  auto status = ok(store->create_user_config());
  EXPECT_EQ(status.source, "user");
  EXPECT_TRUE(status.autosave);
  EXPECT_TRUE(status.created);
  ASSERT_TRUE(status.path);
  EXPECT_TRUE(fs::path(*status.path).is_absolute());
  EXPECT_TRUE(fs::exists(user));
  // Calling again is allowed: it succeeds, reports that nothing was created, and still names the
  // user's file as the source.
  auto again = ok(store->create_user_config());
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.source, "user");
  fs::remove_all(dir);

  // A default StoreInit carries no configuration. The store can still be made from it, and the
  // call answers with an error that says why it cannot go on.
  StoreInit none;
  EXPECT_EQ(refused(Store::make(std::move(none))->create_user_config()).message,
            "the hub was started without a config file");
}

}  // namespace
}  // namespace zelmor::plane::settings_test
