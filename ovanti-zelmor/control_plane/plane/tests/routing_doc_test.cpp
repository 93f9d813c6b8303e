// The routing as a document: its library, its file written back in place
// by the autosave, switches on the beat with a stepped clock and a fake Link
// report, hand edits seen on disk and taken in by `reload`.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/home.hpp"

namespace zelmor::plane::routing_doc_test {
namespace {

namespace fs = std::filesystem;
namespace ly = zelmor_api::layers;
using K = ovanti_api::ApiErrorKind;
using testing::change_looks;
using testing::ok;
using testing::read;
using testing::refused;
using testing::write;

constexpr const char* kLiveRouting =
    "# the live routing, kept by hand\n"
    "format = 1\n"
    "\n"
    "[[mix]]\n"
    "name = \"main\"   # the room\n"
    "gains = { mic = 1.0 }\n"
    "\n"
    "[[mix]]\n"
    "name = \"stage\"\n"
    "kind = \"video\"\n"
    "inputs = []\n"
    "glow = 3   # a key this hub does not read\n"
    "\n"
    "[future]   # a table from a newer tool\n"
    "x = 1\n";

// A user configuration with a routing library holding "live" (running),
// "calm" and, when asked, a vibes folder.
struct RoutingHome : testing::ClockedHome {
  Instant t0 = now;

  RoutingHome() : ClockedHome("routing-doc", "# the hub\n[osc]\nlisten_port = 9000\n\n[layers]\nrouting = \"live\"\n") {
    write(dir / "inputs" / "default.toml", testing::kMicInputs);
    write(routing("live"), kLiveRouting);
    write(routing("calm"), "format = 1\n# calm\n");
    write(routing("broken"), "format = 1\n[[mix]\n");
    write(vibes() / "slow" / "vibe.toml", "format = 3\n\n[link]\ntempo = 97.5\n");
    write(vibes() / "slow" / "glow.wgsl", "// glow\n");
  }
  fs::path vibes() const { return dir / "vibes"; }
  fs::path folder() const { return dir / "routing"; }
  fs::path routing(const std::string& name) const { return folder() / name / "routing.toml"; }

  bool run_vibe = false;
  shaders::packs::ShaderPacks packs;
  std::vector<routing::MixSlots> video_mixes;

  std::unique_ptr<Store> store() {
    StoreInit init = this->init();
    init.shader_packs = packs;
    init.setup.folder_paths.routing = folder();
    init.setup.folder_paths.vibes = vibes();
    init.setup.folder_defaults.stack = dir / "clipboard";
    if (run_vibe) {
      auto vibe = vibes::Library(vibes()).read("slow");
      EXPECT_TRUE(vibe) << vibe.error().to_string();
      init.setup.vibe = *vibe;
    }
    auto opened = routing::read(folder(), "live");
    EXPECT_TRUE(opened);
    if (!video_mixes.empty()) opened->routing.video_mixes = video_mixes;
    init.setup.routing = *opened;
    return start(std::move(init));
  }

  // The last armed switch the router was sent, if any command was.
  std::optional<std::optional<router::Switch>> last_arm() {
    std::optional<std::optional<router::Switch>> last;
    while (auto cmd = router_rx.try_recv()) {
      if (auto* arm = std::get_if<router::command::Arm>(&*cmd)) last = arm->armed;
    }
    return last;
  }
};

// Waits (a few ms at a time) until the worker's answers came back and were
// taken; the switch then shows as prepared or landed.
void settle(Store& s) {
  for (int i = 0; i < 500 && s.worker().jobs_out() > 0; ++i) {
    s.realised();
    if (s.worker().jobs_out() == 0) break;
    ::usleep(2000);
  }
  s.realised();
}

zelmor_api::state::LinkStatus playing_at(std::uint64_t ts, double beat, double bpm = 120) {
  zelmor_api::state::LinkStatus link;
  link.ts = ts;
  link.beat = beat;
  link.bpm = bpm;
  link.quantum = 4;
  link.playing = true;
  return link;
}

// ---- the library ----

TEST(RoutingLibrary, NewSaveAsRenameAndDeleteWithTheirRefusals) {
  RoutingHome home;
  auto s = home.store();

  EXPECT_EQ(ok(s->routing_files().make_new("blank", "empty")).path, home.routing("blank").string());
  EXPECT_EQ(read(home.routing("blank")), "format = 1\n");
  EXPECT_EQ(refused(s->routing_files().make_new("blank", std::nullopt)).message,
            "routing \"blank\" already exists");
  EXPECT_EQ(refused(s->routing_files().make_new("current", std::nullopt)).kind, K::invalid_params);
  ok(s->routing_files().make_new("copy", std::string("calm")));
  EXPECT_EQ(read(home.routing("copy")), "format = 1\n# calm\n");
  EXPECT_EQ(refused(s->routing_files().make_new("x", std::string("nowhere"))).kind, K::failed);

  // A copy of the running routing as it runs keeps the hand's comments and
  // the unknown table, and is never locked.
  ok(s->routing_files().lock(true, std::nullopt));
  EXPECT_NE(read(home.routing("live")).find("locked = true"), std::string::npos);
  ok(s->routing_files().make_new("snap", std::nullopt));
  const std::string snap = read(home.routing("snap"));
  EXPECT_NE(snap.find("[future]   # a table from a newer tool"), std::string::npos);
  EXPECT_EQ(snap.find("locked"), std::string::npos);
  ok(s->routing_files().lock(false, std::nullopt));

  EXPECT_EQ(refused(s->routing_files().remove("live")).message,
            "routing live is running: switch to another first");
  ok(s->routing_files().remove("snap"));
  EXPECT_FALSE(fs::exists(home.folder() / "snap"));

  // Renaming the running routing keeps it running under the new name.
  EXPECT_EQ(ok(s->routing_files().rename("live", "show")).path, home.routing("show").string());
  EXPECT_EQ(s->state().layers.routing.current, "show");
  EXPECT_FALSE(fs::exists(home.folder() / "live"));

  // Save as: the running routing goes on under the new name.
  ok(s->routing_files().save_as("encore"));
  EXPECT_EQ(s->state().layers.routing.current, "encore");
  EXPECT_NE(read(home.routing("encore")).find("[future]   # a table from a newer tool"), std::string::npos);
  EXPECT_EQ(refused(s->routing_files().save_as("calm")).message, "routing \"calm\" already exists");
}

TEST(RoutingDocument, LockSaveAndRevertRefuseInTheirOwnWords) {
  using ly::Layer;
  RoutingHome home;
  auto s = home.store();
  const auto kind_and = [](const ApiError& e) { return std::pair{e.kind, e.message}; };
  EXPECT_EQ(kind_and(refused(s->layer_save(Layer::routing, std::string("calm")))),
            std::pair(K::invalid_params,
                      std::string("routing \"calm\" is not running: its file is all it is (nothing unsaved)")));
  const auto not_running =
      std::pair(K::invalid_params, std::string("routing \"calm\" is not running: nothing to revert (its file is what it is)"));
  EXPECT_EQ(kind_and(refused(s->layer_revert(Layer::routing, std::string("calm"), std::nullopt))), not_running);
  EXPECT_EQ(kind_and(refused(s->layer_revert_text(Layer::routing, std::string("calm")))), not_running);
  EXPECT_EQ(kind_and(refused(s->layer_lock(Layer::routing, true, std::string("nowhere")))),
            std::pair(K::invalid_params, std::string("no routing \"nowhere\"")));
  ok(s->layer_lock(Layer::routing, true, std::nullopt));
  EXPECT_EQ(kind_and(refused(s->layer_save(Layer::routing, std::nullopt))),
            std::pair(K::failed, std::string("routing live is locked: unlock it to save")));
  // Locking again as it is writes nothing.
  const std::string locked = read(home.routing("live"));
  ok(s->layer_lock(Layer::routing, true, std::nullopt));
  EXPECT_EQ(read(home.routing("live")), locked);

  // The shipped routing is no file: it has no lock and nothing to revert to.
  StoreInit init = home.init();
  init.setup.folder_paths.routing = home.folder();
  auto shipped = home.start(std::move(init));
  ASSERT_EQ(shipped->state().layers.routing.origin, ly::LayerOrigin::shipped);
  const std::uint64_t rev = shipped->patches().rev();
  EXPECT_EQ(kind_and(refused(shipped->layer_lock(Layer::routing, true, std::nullopt))),
            std::pair(K::failed, std::string("the shipped routing can't be locked: edit it once (or layer_save it) "
                                             "so it is a file first")));
  EXPECT_EQ(kind_and(refused(shipped->layer_revert(Layer::routing, std::nullopt, std::nullopt))),
            std::pair(K::invalid_params, std::string("the running routing is the shipped one, not a file: nothing to revert")));
  EXPECT_EQ(shipped->patches().rev(), rev);
  EXPECT_FALSE(fs::exists(home.routing("default")));
}

TEST(RoutingLibrary, WithoutAFolderEveryOperationSaysSo) {
  RoutingHome home;
  const config::ConfigFile file{home.config_path(), std::nullopt, config::Source::CommandLine};
  StoreInit init;
  init.config = file;
  auto s = Store::make(std::move(init));
  const std::string none = "this hub has no routing directory (HOME unset?)";
  EXPECT_EQ(refused(s->routing_files().make_new("a", std::nullopt)).message, none);
  EXPECT_EQ(refused(s->routing_files().save_as("a")).message, none);
  EXPECT_EQ(refused(s->routing_files().rename("a", "b")).message, none);
  EXPECT_EQ(refused(s->routing_switch_late("a", ly::SwitchAt::now, 0, 0)).message, none);
  // The shipped routing cannot be renamed, whatever the folder.
  EXPECT_EQ(s->state().layers.routing.origin, ly::LayerOrigin::shipped);
}

TEST(RoutingLibrary, TheConfigurationNamesTheRunningRouting) {
  RoutingHome home;
  auto s = home.store();
  const std::string bare = "# mine\n[osc]\nlisten_port = 9000\n";
  // Running "live": the key is added to a new [layers] table.
  EXPECT_NE(s->routing_files().with_routing_name(bare).value_or("").find("[layers]\nrouting = \"live\""),
            std::string::npos);
  ok(s->routing_files().rename("live", "default"));
  // Back on "default": a text without the key comes back byte for byte, and
  // the key is taken out of a table that has it, the table kept.
  EXPECT_EQ(*s->routing_files().with_routing_name(bare), bare);
  const std::string named =
      s->routing_files().with_routing_name("[layers]\nrouting = \"live\"\nvibe = \"a\"\n").value_or("");
  EXPECT_EQ(named, "[layers]\nvibe = \"a\"\n");
}

// ---- the in-place autosave ----

TEST(RoutingOnDisk, AutosaveWritesOnceAfterTheQuietPeriodKeepingTheHandsText) {
  RoutingHome home;
  auto s = home.store();
  ok(s->set_mix_gain("main", "local·mic", 0.5F));
  s->commit_touching(Touch::files | Touch::all_files);
  home.step(*s, std::chrono::milliseconds(300));
  s->commit_touching(Touch::files | Touch::all_files);  // a second change moves the deadline
  home.step(*s, std::chrono::milliseconds(300));
  EXPECT_EQ(read(home.routing("live")), kLiveRouting) << "written before the quiet period ended";
  home.step(*s, std::chrono::milliseconds(250));
  const std::string written = read(home.routing("live"));
  EXPECT_NE(written, kLiveRouting);
  // Everything the writer does not own comes out byte for byte.
  EXPECT_TRUE(written.starts_with("# the live routing, kept by hand\nformat = 1\n")) << written;
  EXPECT_NE(written.find("glow = 3   # a key this hub does not read\n"), std::string::npos);
  EXPECT_NE(written.find("[future]   # a table from a newer tool\nx = 1\n"), std::string::npos);
  EXPECT_FALSE(s->state().layers.routing.dirty);

  // A locked routing is never autosaved: its edits stay unsaved.
  ok(s->routing_files().lock(true, std::nullopt));
  const std::string locked = read(home.routing("live"));
  ok(s->set_mix_gain("main", "local·mic", 0.25F));
  s->commit_touching(Touch::files | Touch::all_files);
  home.step(*s, std::chrono::seconds(1));
  EXPECT_EQ(read(home.routing("live")), locked);
  EXPECT_TRUE(s->state().layers.routing.dirty);
  // Saving is refused while it is locked; unlocked, a save writes the
  // edits and clears the flag.
  auto refused = s->routing_files().save(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "routing live is locked: unlock it to save");
  EXPECT_EQ(read(home.routing("live")), locked);
  ok(s->routing_files().lock(false, std::nullopt));
  ok(s->routing_files().save(std::nullopt));
  EXPECT_NE(read(home.routing("live")), locked);
  EXPECT_EQ(read(home.routing("live")).find("locked = true"), std::string::npos);
  EXPECT_FALSE(s->state().layers.routing.dirty);
}

// A channel's mute is the routing's: the edit is written into the running
// routing, and the inputs file (which keeps no mutes) stays as it was.
TEST(RoutingOnDisk, AChannelsMuteIsWrittenIntoTheRunningRouting) {
  RoutingHome home;
  auto s = home.store();
  const std::string inputs = read(home.dir / "inputs" / "default.toml");
  zelmor_api::ZelmorApiUpdateInputParams mute;
  mute.input = "mic";
  mute.mute = true;
  ok(s->update_input(mute));
  home.step(*s, std::chrono::seconds(1));
  const std::string written = read(home.routing("live"));
  EXPECT_NE(written.find("mute = true"), std::string::npos) << written;
  EXPECT_EQ(read(home.dir / "inputs" / "default.toml"), inputs);
  EXPECT_FALSE(s->state().layers.routing.dirty);
}

TEST(RoutingOnDisk, PluginStatesAreWrittenBesideTheRoutingUnderSafeNamesOnly) {
  RoutingHome home;
  // A slot name that would lead a state file out of the routing's folder
  // never gets in: the routing naming it is refused as it is read.
  write(home.routing("live"), std::string(kLiveRouting) + "\n[[plugin]]\nname = \"../escape\"\nmix = \"main\"\n");
  auto refused = routing::read(home.folder(), "live");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("\"../escape\" is not a vibe name"), std::string::npos);
  write(home.routing("live"), std::string(kLiveRouting) + "\n[[plugin]]\nname = \"verb\"\nmix = \"main\"\n");
  auto s = home.store();
  s->plugins().set_state_ask([](const std::string&) -> std::expected<std::vector<std::uint8_t>, std::string> {
    return std::vector<std::uint8_t>{'s', 't'};
  });
  // The slots are not running here: the state they kept is what is written.
  // None kept, nothing written.
  ok(s->routing_files().save(std::nullopt));
  EXPECT_FALSE(fs::exists(home.folder() / "live" / "plugins"));
}

// ---- files changed on disk and reload ----

TEST(RoutingOnDisk, AHandEditIsSeenWithinTwoSecondsNeverOverwrittenAndTakenInByReload) {
  RoutingHome home;
  auto s = home.store();
  home.step(*s, std::chrono::milliseconds(1));
  EXPECT_TRUE(s->state().changed_on_disk.empty());

  // An unsaved edit, then the hand edits the file with new plug-in slots.
  ok(s->set_mix_gain("main", "local·mic", 0.5F));
  s->commit_touching(Touch::files | Touch::all_files);
  const std::string hand = std::string(kLiveRouting) + "\n[[plugin]]\nname = \"verb\"\nmix = \"main\"\n";
  write(home.routing("live"), hand);
  home.step(*s, std::chrono::seconds(2));
  ASSERT_EQ(s->state().changed_on_disk.size(), 1u);
  EXPECT_EQ(s->state().changed_on_disk[0].file, zelmor_api::state::DiskFile::routing);
  EXPECT_EQ(s->state().changed_on_disk[0].message, "routing live changed on disk");
  home.step(*s, std::chrono::seconds(1));
  EXPECT_EQ(read(home.routing("live")), hand) << "the autosave wrote over a hand edit";

  // Taken in: one patch, with what only a restart takes in.
  const StatePatch patch = ok(s->reload({}));
  ASSERT_EQ(patch.skipped.size(), 1u);
  EXPECT_EQ(patch.skipped[0], "the routing's [[plugin]] slots changed: they take effect when the hub restarts");
  EXPECT_EQ(patch.rev, s->patches().rev());
  EXPECT_TRUE(s->state().changed_on_disk.empty());
  EXPECT_FALSE(s->state().layers.routing.dirty);
  home.step(*s, std::chrono::seconds(3));
  EXPECT_EQ(read(home.routing("live")), hand);

  // Nothing changed now: nothing to reload.
  EXPECT_EQ(refused(s->reload({})).message,
            "nothing to reload: none of the config's files, the vibe nor the routing changed on disk");
}

// The autosave asks the running plug-ins their states first; the file is
// edited by hand before their answer comes: the answer writes nothing over
// it, and `reload` takes the hand's text in.
TEST(RoutingOnDisk, AHandEditMadeWhileThePluginsGiveTheirStatesIsNotWrittenOver) {
  RoutingHome home;
  auto s = home.store();
  ok(s->set_mix_gain("main", "local·mic", 0.5F));
  s->commit_touching(Touch::files | Touch::all_files);
  const std::string hand = std::string(kLiveRouting) + "# and a line by hand\n";
  write(home.routing("live"), hand);
  s->autosave_routing({});
  EXPECT_EQ(read(home.routing("live")), hand) << "the states' answer wrote over a hand edit";
  EXPECT_TRUE(s->state().layers.routing.dirty);
  ok(s->reload({}));
  EXPECT_EQ(read(home.routing("live")), hand);
}

// The shipped routing runs (none was there, or it was set aside at start)
// and someone puts a routing file at its place: the first edit must not
// write the shipped routing over it, and `reload` runs it.
TEST(RoutingOnDisk, AFileMadeWhileTheShippedRoutingRunsIsNotWrittenOverAndReloadTakesItIn) {
  RoutingHome home;
  StoreInit init = home.init();
  init.setup.folder_paths.routing = home.folder();
  auto s = home.start(std::move(init));
  ASSERT_EQ(s->state().layers.routing.origin, ly::LayerOrigin::shipped);
  home.step(*s, std::chrono::milliseconds(1));
  EXPECT_TRUE(s->state().changed_on_disk.empty());

  const std::string hand =
      "# put back by hand\nformat = 1\n\n[[mix]]\nname = \"band\"\nin = [\"local·mic\"]\n";
  write(home.routing("default"), hand);
  ok(s->set_mix_gain("main", "local·mic", 0.5F));
  s->commit_touching(Touch::files | Touch::all_files);
  home.step(*s, std::chrono::seconds(2));
  home.step(*s, std::chrono::seconds(1));
  EXPECT_EQ(read(home.routing("default")), hand)
      << "the shipped routing was written over a file it never read";
  ASSERT_EQ(s->state().changed_on_disk.size(), 1u);
  EXPECT_EQ(s->state().changed_on_disk[0].file, zelmor_api::state::DiskFile::routing);
  EXPECT_EQ(s->state().changed_on_disk[0].message, "routing default changed on disk");

  ok(s->reload({}));
  EXPECT_EQ(s->state().layers.routing.origin, ly::LayerOrigin::file);
  EXPECT_TRUE(s->state().changed_on_disk.empty());
  EXPECT_TRUE(std::ranges::any_of(s->state().mixes, [](const auto& m) { return m.name == "band"; }));
  home.step(*s, std::chrono::seconds(3));
  EXPECT_EQ(read(home.routing("default")), hand);
}

TEST(Reload, RefusesBeforeChangingAnything) {
  RoutingHome home;
  auto s = home.store();
  const std::uint64_t rev = s->patches().rev();
  struct Case {
    zelmor_api::ZelmorApiReloadParams params;
    K kind;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({{}, K::failed, ""});
  cases.back().params.routing = "[[mix]\n";
  cases.back().message = "not reloaded: ";
  cases.push_back({{}, K::invalid_params, "the running vibe is the shipped default, not a file: nothing to reload"});
  cases.back().params.vibe = "format = 3\n";
  cases.push_back({{}, K::invalid_params,
                   "the running outputs file is the shipped one, not a file: nothing to reload"});
  cases.back().params.outputs = "format = 1\n";
  cases.push_back({{}, K::failed, "not reloaded: "});
  cases.back().params.config = "[osc\n";
  for (const Case& c : cases) {
    const ApiError e = refused(s->reload(c.params));
    EXPECT_EQ(e.kind, c.kind) << e.message;
    EXPECT_TRUE(e.message.starts_with(c.message)) << e.message;
  }
  EXPECT_EQ(s->patches().rev(), rev);
}

TEST(Reload, AnAbsentTextIsCompletedFromWhatChangedOnDisk) {
  RoutingHome home;
  auto s = home.store();
  // The configuration changed on disk too, but only the routing is given.
  write(home.config_path(), read(home.config_path()) + "# by hand\n");
  home.step(*s, std::chrono::seconds(2));
  ASSERT_EQ(s->state().changed_on_disk.size(), 1u);
  zelmor_api::ZelmorApiReloadParams only;
  only.routing = std::string(kLiveRouting) + "# taken\n";
  // The configuration's change is completed into the request as well, as the
  // journal records it.
  zelmor_api::ZelmorApiReloadParams completed = only;
  s->files().complete_reload(completed);
  EXPECT_TRUE(completed.config.has_value());
  ok(s->reload(only));
  EXPECT_TRUE(s->state().changed_on_disk.empty());
}

// ---- switches on the beat ----

TEST(RoutingSwitch, LandsOnTheNextBarArmedAtTheRouter) {
  RoutingHome home;
  auto s = home.store();
  // Link plays at 120 bpm: a beat every 500 ms; beat 1.0 now.
  s->observe_link(playing_at(home.now_us, 1.0));
  const ly::LayerSwitch sw = ok(s->routing_switch_late("calm", ly::SwitchAt::next_bar, home.now_us, 0));
  EXPECT_TRUE(sw.preparing);
  ASSERT_TRUE(sw.at_beat);
  EXPECT_DOUBLE_EQ(*sw.at_beat, 4.0);
  EXPECT_EQ(sw.at_us, home.now_us + 1'500'000);
  EXPECT_FALSE(sw.reason);
  settle(*s);
  ASSERT_TRUE(s->state().layers.routing.pending);
  EXPECT_FALSE(s->state().layers.routing.pending->preparing);
  auto armed = home.last_arm();
  ASSERT_TRUE(armed && *armed) << "the prepared switch was not armed at the router";

  home.step(*s, std::chrono::milliseconds(1400));
  EXPECT_EQ(s->state().layers.routing.current, "live");
  home.step(*s, std::chrono::milliseconds(100));
  EXPECT_EQ(s->state().layers.routing.current, "calm");
  EXPECT_FALSE(s->state().layers.routing.pending);
}

TEST(RoutingSwitch, APressJustAfterABarLineTakesThatLineUpTo40Ms) {
  RoutingHome home;
  auto s = home.store();
  // Beat 4.0, a bar line, at t; 120 bpm.
  const std::uint64_t t = home.now_us;
  s->observe_link(playing_at(t, 4.0));
  const ly::LayerSwitch late30 = ok(s->routing_switch_late("calm", ly::SwitchAt::next_bar, t + 30'000, 40'000));
  ASSERT_TRUE(late30.at_beat);
  EXPECT_DOUBLE_EQ(*late30.at_beat, 4.0);
  EXPECT_EQ(late30.at_us, t + 30'000) << "a press 30 ms late takes the line at once";
  const ly::LayerSwitch late50 = ok(s->routing_switch_late("calm", ly::SwitchAt::next_bar, t + 50'000, 40'000));
  ASSERT_TRUE(late50.at_beat);
  EXPECT_DOUBLE_EQ(*late50.at_beat, 8.0);
  EXPECT_EQ(late50.at_us, t + 2'000'000);
  // The same for the vibe.
  const ly::LayerSwitch vibe50 = ok(s->switch_late("slow", ly::SwitchAt::next_bar, t + 50'000, 40'000));
  ASSERT_TRUE(vibe50.at_beat);
  EXPECT_DOUBLE_EQ(*vibe50.at_beat, 8.0);
}

TEST(RoutingSwitch, WithoutALinkLineItLandsAsSoonAsPreparedAndSaysWhy) {
  RoutingHome home;
  auto s = home.store();
  auto link = playing_at(home.now_us, 1.0);
  link.playing = false;
  s->observe_link(link);
  const ly::LayerSwitch sw = ok(s->routing_switch_late("calm", ly::SwitchAt::next_bar, home.now_us, 0));
  EXPECT_FALSE(sw.at_beat);
  EXPECT_EQ(sw.reason, "Link is not playing: switched at once");
  EXPECT_TRUE(sw.preparing);
  settle(*s);
  EXPECT_EQ(s->state().layers.routing.current, "calm");

  // To the running routing: nothing read, nothing pending.
  const ly::LayerSwitch same = ok(s->routing_switch_late("calm", ly::SwitchAt::now, home.now_us, 0));
  EXPECT_TRUE(same.now);
  EXPECT_EQ(same.reason, "routing calm is running");
  EXPECT_EQ(refused(s->routing_switch_late("nowhere", ly::SwitchAt::now, 0, 0)).message,
            "no routing \"nowhere\" (" + (home.folder() / "nowhere").string() + ")");
}

TEST(RoutingSwitch, AStaleTicketIsDroppedAndOnlyTheLastSwitchLands) {
  RoutingHome home;
  auto s = home.store();
  ok(s->routing_files().make_new("third", "empty"));
  ok(s->routing_switch_late("calm", ly::SwitchAt::now, home.now_us, 0));
  ok(s->routing_switch_late("third", ly::SwitchAt::now, home.now_us, 0));
  // An answer for an old ticket changes nothing, whatever it carries.
  auto calm = routing::read(home.folder(), "calm");
  ASSERT_TRUE(calm);
  s->routing_read(1, *calm);
  EXPECT_EQ(s->state().layers.routing.current, "live");
  settle(*s);
  EXPECT_EQ(s->state().layers.routing.current, "third");
}

TEST(RoutingSwitch, NotReadyByItsLineItRollsToTheNextAndAFailedReadIsNoted) {
  RoutingHome home;
  auto s = home.store();
  s->observe_link(playing_at(home.now_us, 1.5));
  const ly::LayerSwitch sw = ok(s->routing_switch_late("calm", ly::SwitchAt::next_beat, home.now_us, 0));
  ASSERT_TRUE(sw.at_beat);
  EXPECT_DOUBLE_EQ(*sw.at_beat, 2.0);
  // The line passes before the read's answer is taken: rolled one beat on.
  home.pass(std::chrono::milliseconds(260));
  s->routing_tick(home.now_us);
  ASSERT_TRUE(s->state().layers.routing.pending);
  ASSERT_TRUE(s->state().layers.routing.pending->at_beat);
  EXPECT_DOUBLE_EQ(*s->state().layers.routing.pending->at_beat, 3.0);
  settle(*s);
  home.step(*s, std::chrono::milliseconds(500));
  EXPECT_EQ(s->state().layers.routing.current, "calm");

  // A routing that does not parse leaves the running one and notes why;
  // the next switch clears the note.
  ok(s->routing_switch_late("broken", ly::SwitchAt::now, home.now_us, 0));
  settle(*s);
  EXPECT_EQ(s->state().layers.routing.current, "calm");
  ASSERT_TRUE(s->state().layers.routing.failed);
  ok(s->routing_switch_late("live", ly::SwitchAt::now, home.now_us, 0));
  EXPECT_FALSE(s->state().layers.routing.failed);
}

// The plane ticks before it takes the worker's answers: an answer taken
// after the line passed, which the turn's tick saw still ahead, rolls the
// switch to the next line as the tick would, armed at the router for that
// line, where it was armed for the moment gone and landed at the next tick.
TEST(RoutingSwitch, AnAnswerTakenJustAfterItsLineRollsItToTheNextLine) {
  for (const auto& [layer, to] :
       {std::pair{ly::Layer::routing, "calm"}, std::pair{ly::Layer::vibe, "slow"}}) {
    SCOPED_TRACE(to);
    RoutingHome home;
    auto s = home.store();
    const auto state = [&]() -> const ly::LayerState& { return s->state().layers.of(layer); };
    const std::string before = state().current;
    // Beat 1.5 now at 120 bpm: beat 2.0 is 250 ms on, beat 3.0 750 ms on.
    const std::uint64_t t = home.now_us;
    s->observe_link(playing_at(t, 1.5));
    const ly::LayerSwitch sw =
        ok(layer == ly::Layer::routing ? s->routing_switch_late(to, ly::SwitchAt::next_beat, t, 0)
                                       : s->switch_late(to, ly::SwitchAt::next_beat, t, 0));
    ASSERT_TRUE(sw.at_beat);
    EXPECT_DOUBLE_EQ(*sw.at_beat, 2.0);
    // A turn's switches are ticked 1 ms before the line; the answers it
    // takes after them, 1 ms after the line.
    home.pass(std::chrono::milliseconds(249));
    s->routing_tick(home.now_us);
    s->vibe_tick(home.now_us);
    home.pass(std::chrono::milliseconds(2));
    settle(*s);
    ASSERT_TRUE(state().pending);
    EXPECT_FALSE(state().pending->preparing);
    ASSERT_TRUE(state().pending->at_beat);
    EXPECT_DOUBLE_EQ(*state().pending->at_beat, 3.0) << "not rolled past the line gone";
    EXPECT_EQ(state().pending->at_us, t + 750'000);
    auto armed = home.last_arm();
    ASSERT_TRUE(armed && *armed);
    EXPECT_GT((*armed)->due, Clock::now() + std::chrono::milliseconds(400))
        << "armed at the router for the line gone";
    home.step(*s, std::chrono::milliseconds(1));
    EXPECT_EQ(state().current, before) << "landed at the tick after the line gone";
    home.step(*s, std::chrono::milliseconds(500));
    EXPECT_EQ(state().current, to);
  }
}

TEST(RoutingSwitch, CancellingAnArmedSwitchWithdrawsItAtTheRouter) {
  RoutingHome home;
  auto s = home.store();
  s->observe_link(playing_at(home.now_us, 1.0));
  ok(s->routing_switch_late("calm", ly::SwitchAt::next_bar, home.now_us, 0));
  settle(*s);
  auto armed = home.last_arm();
  ASSERT_TRUE(armed && *armed);
  s->routing_cancel_quiet();
  s->commit_touching(Touch::nothing);
  armed = home.last_arm();
  ASSERT_TRUE(armed);
  EXPECT_FALSE(*armed) << "the router still holds the cancelled switch";
  home.step(*s, std::chrono::seconds(3));
  EXPECT_EQ(s->state().layers.routing.current, "live");
}

TEST(VibeSwitch, ReadOnTheWorkerLandsOnTheBeatAndProposesItsTempo) {
  RoutingHome home;
  auto s = home.store();
  s->observe_link(playing_at(home.now_us, 0.5));
  const ly::LayerSwitch sw = ok(s->switch_late("slow", ly::SwitchAt::next_beat, home.now_us, 0));
  EXPECT_TRUE(sw.preparing);
  ASSERT_TRUE(sw.at_beat);
  EXPECT_DOUBLE_EQ(*sw.at_beat, 1.0);
  settle(*s);
  ASSERT_TRUE(s->state().layers.vibe.pending);
  EXPECT_FALSE(s->state().layers.vibe.pending->preparing);
  home.step(*s, std::chrono::milliseconds(250));
  EXPECT_EQ(s->state().layers.vibe.current, "slow");
  EXPECT_FALSE(s->state().layers.vibe.pending);

  EXPECT_EQ(refused(s->switch_late("none here", ly::SwitchAt::now, 0, 0)).kind, K::failed);
  EXPECT_EQ(refused(s->switch_late(".hidden", ly::SwitchAt::now, 0, 0)).kind, K::invalid_params);
}

// ---- the shader stack clipboard ----

struct FakeMappings {
  std::vector<control::mapping::Saved> saved{
      {"pad",
       "launchpad-x",
       {{"k1", "video/a/glow/amount", {}, std::array{0.0f, 0.5f}, {}, zelmor_api::control::Curve::exp},
        {"k2", "swap/video/a/shader/glow/dim/next/bar", {}, {}, {}, {}},
        {"k3", "video/other/x/amount", {}, {}, {}, {}},
        {"k4", "osc/out/x", {}, {}, {}, {}},
        {"k5", "video/a/glow/amount/more", {}, {}, {}, {}}}}};
  std::vector<std::pair<std::vector<stack::Row>, zelmor_api::shaders::StackControls>> put;
  std::optional<ApiError> refuse;
  stack::Mappings hooks() {
    return {[this] { return saved; },
            [this](const std::vector<stack::Row>& r, std::string_view,
                   zelmor_api::shaders::StackControls c) -> std::expected<std::function<void()>, ApiError> {
              if (refuse) return std::unexpected(*refuse);
              return [this, r, c] { put.emplace_back(r, c); };
            }};
  }
};

void two_mixes(Store& s) {
  zelmor_api::shaders::VideoMix a;
  a.name = "a";
  a.audio = "band";
  zelmor_api::shaders::ShaderSlot glow;
  glow.name = "glow";
  glow.file = "glow.wgsl";
  zelmor_api::shaders::ShaderParam level;
  level.name = "gain";
  level.source = zelmor_api::shaders::param_source::Level{"band"};
  glow.params.push_back(level);
  a.shaders.push_back(glow);
  zelmor_api::shaders::VideoMix b;
  b.name = "b";
  s.video_edits().install_looks({a, b});
}

TEST(StackClipboard, CopyAndPasteWithTakeShareAndNone) {
  RoutingHome home;
  home.run_vibe = true;
  auto s = home.store();
  FakeMappings mappings;
  s->clipboard().set_mappings(mappings.hooks());
  two_mixes(*s);

  EXPECT_EQ(refused(s->stack_paste("b", zelmor_api::shaders::StackControls::take)).message,
            "the clipboard holds no stack: copy a video mix's first (stack_copy)");
  ok(s->stack_copy("a"));
  ASSERT_TRUE(s->state().clipboard.stack);
  EXPECT_EQ(s->state().clipboard.stack->looks, 1u);
  EXPECT_EQ(s->state().clipboard.stack->rows, 2u) << "only the rows that play mix a are copied";
  EXPECT_TRUE(fs::exists(home.dir / "clipboard" / "stack" / "stack.toml"));

  ok(s->stack_paste("b", zelmor_api::shaders::StackControls::take));
  ASSERT_EQ(mappings.put.size(), 1u);
  EXPECT_EQ(mappings.put[0].second, zelmor_api::shaders::StackControls::take);
  EXPECT_EQ(mappings.put[0].first[0].action, "video/b/glow/amount");
  // The row is pasted as it was copied, through the clipboard's file.
  EXPECT_EQ(mappings.put[0].first[0].model, "launchpad-x");
  EXPECT_EQ(mappings.put[0].first[0].range, (std::array{0.0f, 0.5f}));
  EXPECT_EQ(mappings.put[0].first[0].curve, zelmor_api::control::Curve::exp);
  EXPECT_EQ(mappings.put[0].first[1].action, "swap/video/b/shader/glow/dim/next/bar");
  const auto& b = s->video_setup().looks()[1];
  ASSERT_EQ(b.shaders.size(), 1u);
  EXPECT_TRUE(fs::exists(home.vibes() / "slow" / b.shaders[0].file)) << b.shaders[0].file;
  // The level drive on the band follows what b hears: main.
  const auto* level = std::get_if<zelmor_api::shaders::param_source::Level>(&b.shaders[0].params[0].source);
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->mix, "main");

  ok(s->stack_paste("b", zelmor_api::shaders::StackControls::share));
  EXPECT_EQ(mappings.put.back().second, zelmor_api::shaders::StackControls::share);
  ok(s->stack_paste("b", zelmor_api::shaders::StackControls::none));
  EXPECT_EQ(mappings.put.size(), 2u) << "none leaves the mapping set alone";

  // Rows that do not fit a controller refuse the paste, and the looks stay.
  change_looks(*s, [](std::vector<zelmor_api::shaders::VideoMix>& looks) { looks[1].shaders.clear(); });
  mappings.refuse = ApiError::invalid_params("the stack's rows on pad don't fit it: k1 is a button");
  EXPECT_EQ(refused(s->stack_paste("b", zelmor_api::shaders::StackControls::take)).kind, K::invalid_params);
  EXPECT_TRUE(s->video_setup().looks()[1].shaders.empty());
  EXPECT_EQ(refused(s->stack_copy("nope")).kind, K::invalid_params);

  // A mix of the routing whose chain is still empty is copied (no looks)
  // and takes a paste.
  s->video_edits().put_mixes({routing::MixSlots{"wall", {}, std::nullopt}});
  ok(s->stack_copy("wall"));
  EXPECT_EQ(s->state().clipboard.stack->looks, 0u);
  ok(s->stack_copy("a"));
  ok(s->stack_paste("wall", zelmor_api::shaders::StackControls::none));
  const auto wall =
      std::ranges::find_if(s->video_setup().looks(), [](const auto& m) { return m.name == "wall"; });
  ASSERT_NE(wall, s->video_setup().looks().end());
  EXPECT_EQ(wall->shaders.size(), 1u);
}

// A fetcher that is never to be called: removals fetch nothing.
struct NoFetch final : zelmor_fetch::Fetch {
  zelmor_fetch::Outcome fetch(std::string_view, const fs::path&,
                              const zelmor_fetch::Received&) const override {
    ADD_FAILURE() << "a removal fetched";
    return std::unexpected("no network here");
  }
};

TEST(ShaderPackRemoval, RefusedWhileALookOfTheRunningMixesReadsThePack) {
  RoutingHome home;
  home.run_vibe = true;
  home.packs = shaders::packs::ShaderPacks::make("http://127.0.0.1:1/zelmor/packs/", home.dir / "packs",
                                                 std::make_shared<NoFetch>(), "1.2.2");
  write(
      home.dir / "packs" / "jam" / ".pack.json",
      R"({"format":1,"name":"jam","title":"Jam","version":"1.0","zelmor":{"min":"1.0"},"from":"x/","files":[]})");
  write(home.dir / "packs" / "jam" / "glow.wgsl", "// glow\n");
  auto s = home.store();
  two_mixes(*s);
  // One look by its absolute path, one relative to the running vibe's folder.
  change_looks(*s, [&home](std::vector<zelmor_api::shaders::VideoMix>& looks) {
    looks[0].shaders[0].file = (home.dir / "packs" / "jam" / "glow.wgsl").string();
    zelmor_api::shaders::ShaderSlot dim;
    dim.name = "dim";
    dim.file = "../../packs/jam/./glow.wgsl";
    looks[1].shaders.push_back(dim);
  });
  EXPECT_EQ(refused(s->remove_shader_pack("jam")).message,
            "the playing vibe links jam's shaders (glow on a, dim on b): copy them into the vibe, or take "
            "them off, "
            "first");
  EXPECT_TRUE(fs::exists(home.dir / "packs" / "jam" / "glow.wgsl"));

  change_looks(*s, [](std::vector<zelmor_api::shaders::VideoMix>& looks) {
    looks[0].shaders[0].file = "glow.wgsl";
    looks[1].shaders.clear();
  });
  // Removed through the API, the video goes into the engine again; a
  // refusal puts nothing there.
  Exec exec(std::move(s));
  const std::uint64_t applied = exec.lock()->video_setup().applied();
  auto removed = exec.execute(zelmor_api::ZelmorApiRemoveShaderPackParams{"jam"}, Author::ctl);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(home.dir / "packs" / "jam"));
  EXPECT_EQ(exec.lock()->video_setup().applied(), applied + 1);
  auto gone = exec.execute(zelmor_api::ZelmorApiRemoveShaderPackParams{"jam"}, Author::ctl);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, K::invalid_params);
  EXPECT_EQ(gone.error().message, "jam is not installed (installed: none)");
  EXPECT_EQ(exec.lock()->video_setup().applied(), applied + 1);
}

TEST(StackClipboard, ASecondCopyReplacesTheWholeFolderAndABadStackIsRefused) {
  RoutingHome home;
  home.run_vibe = true;
  auto s = home.store();
  two_mixes(*s);
  ok(s->stack_copy("a"));
  const fs::path shaders = home.dir / "clipboard" / "stack" / "shaders";
  EXPECT_TRUE(fs::exists(shaders / "glow.wgsl"));
  ok(s->stack_copy("b"));
  EXPECT_FALSE(fs::exists(shaders / "glow.wgsl")) << "a file of the first copy was left";
  // Another process's stack naming a file outside the clipboard is refused.
  ok(s->stack_copy("a"));
  const fs::path file = home.dir / "clipboard" / "stack" / "stack.toml";
  std::string text = read(file);
  const auto at = text.find("shaders/glow.wgsl");
  ASSERT_NE(at, std::string::npos) << text;
  write(file, text.replace(at, std::string("shaders/glow.wgsl").size(), "../../secret"));
  const ApiError bad = refused(s->stack_paste("b", zelmor_api::shaders::StackControls::none));
  EXPECT_NE(bad.message.find("names a file outside the clipboard"), std::string::npos) << bad.message;
}

TEST(StackClipboard, PastingWhileTheShippedVibeRunsSaysToSaveItFirst) {
  RoutingHome home;
  auto s = home.store();
  two_mixes(*s);
  ok(s->stack_copy("b"));
  EXPECT_EQ(refused(s->stack_paste("a", zelmor_api::shaders::StackControls::take)).message,
            "vibe default is not a file yet, so there is nowhere to copy the stack's shaders: save it first "
            "(layer_save_as)");
}

// A hub running vibe slow, whose routing has video mix wall fed by cam.
struct LookHome : RoutingHome {
  LookHome() {
    run_vibe = true;
    video_mixes = {routing::MixSlots{"wall", {{"cam", "local·cam"}}, std::nullopt}};
  }
};

std::vector<std::string> chain(Store& s) {
  std::vector<std::string> out;
  for (const auto& m : s.video_setup().looks())
    for (const auto& look : m.shaders) out.push_back(m.name + ":" + look.name);
  return out;
}

TEST(LookChain, EditsNameOrderAndRefuseInTheMixsWords) {
  LookHome home;
  auto s = home.store();
  using Add = zelmor_api::ZelmorApiAddShaderParams;
  ok(s->add_shader(Add{"wall", "glow.wgsl"}));
  ok(s->add_shader(Add{"wall", "glow.wgsl"}));
  EXPECT_EQ(chain(*s), (std::vector<std::string>{"wall:glow", "wall:glow-2"}));
  ok(s->add_shader(Add{"wall", "dim.frag", std::string("dim"), 0u}));
  ok(s->add_shader(Add{"wall", "edge.glsl", std::nullopt, 99u}));
  EXPECT_EQ(chain(*s), (std::vector<std::string>{"wall:dim", "wall:glow", "wall:glow-2", "wall:edge"}));
  EXPECT_EQ(s->state().video_mixes.at(0).shaders.at(1).amount, 1.0f);

  const std::vector<std::pair<std::expected<StatePatch, ApiError>, std::string>> refusals = {
      {s->add_shader(Add{"nope", "glow.wgsl"}), "no video mix \"nope\" in the routing (there is: wall)"},
      {s->add_shader(Add{"wall", "glow.txt"}),
       "\"glow.txt\" is not a shader file (.wgsl, or GLSL: .glsl, .frag, .fs)"},
      {s->add_shader(Add{"wall", "x.wgsl", std::string("cam")}),
       "wall has a shader or an input \"cam\" already"},
      {s->add_shader(Add{"wall", "x.wgsl", std::string("current")}),
       "shader \"current\" is reserved (vibe_new's from)"},
      {s->remove_shader("wall", "x"), "wall has no shader \"x\" (it has: dim, glow, glow-2, edge)"},
      {s->set_shader_amount("wall", "glow", 1.5f),
       "a look's amount is 0..1 (0 off, 1 the full look), not 1.5"},
      {s->set_shader_file("wall", "glow", "glow.png"),
       "\"glow.png\" is not a shader file (.wgsl, or GLSL: .glsl, .frag, .fs)"},
      {s->set_shader_bind("wall", "glow", {{"src", "edge"}}),
       "src can't read \"edge\": it is neither an input of wall nor a shader before glow"},
  };
  for (const auto& [got, text] : refusals) {
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().kind, K::invalid_params) << text;
    EXPECT_EQ(got.error().message, text);
  }
  EXPECT_EQ(chain(*s).size(), 4u) << "a refusal changes nothing";

  ok(s->move_shader("wall", "edge", 0));
  ok(s->move_shader("wall", "dim", 99));
  EXPECT_EQ(chain(*s), (std::vector<std::string>{"wall:edge", "wall:glow", "wall:glow-2", "wall:dim"}));
  ok(s->set_shader_amount("wall", "glow", 0.25f));
  ok(s->set_shader_file("wall", "glow", "other.wgsl"));
  ok(s->set_shader_bind("wall", "glow", {{"src", "edge"}, {"plate", "cam"}}));
  const auto& glow = s->state().video_mixes.at(0).shaders.at(1);
  EXPECT_EQ(glow.amount, 0.25f);
  EXPECT_EQ(glow.file, "other.wgsl");
  EXPECT_EQ(glow.bind.at("src"), "edge");
  for (const char* look : {"edge", "glow", "glow-2", "dim"}) ok(s->remove_shader("wall", look));
  EXPECT_TRUE(s->video_setup().looks().empty()) << "an empty chain leaves the looks";
}

TEST(LookChain, ACopyLandsInTheVibesShadersFolderAndReusesItsTwin) {
  LookHome home;
  write(home.dir / "elsewhere" / "warp.wgsl", "// warp\n");
  write(home.dir / "other" / "warp.wgsl", "// another warp\n");
  auto s = home.store();
  using Add = zelmor_api::ZelmorApiAddShaderParams;
  const auto add_copy = [&](const fs::path& file) {
    ok(s->add_shader(Add{"wall", file.string(), std::nullopt, std::nullopt, true}));
    return s->video_setup().looks().at(0).shaders.back().file;
  };
  EXPECT_EQ(add_copy(home.dir / "elsewhere" / "warp.wgsl"), "shaders/warp.wgsl");
  EXPECT_EQ(add_copy(home.dir / "elsewhere" / "warp.wgsl"), "shaders/warp.wgsl")
      << "the same bytes are reused";
  EXPECT_EQ(add_copy(home.dir / "other" / "warp.wgsl"), "shaders/warp-2.wgsl");
  // A file inside the vibe's folder is used as given.
  EXPECT_EQ(add_copy(home.vibes() / "slow" / "glow.wgsl"), (home.vibes() / "slow" / "glow.wgsl").string());
  auto bad = s->add_shader(Add{"wall", (home.dir / "notes.txt").string(), std::nullopt, std::nullopt, true});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(fs::exists(home.vibes() / "slow" / "shaders" / "notes.txt"));
}

// A compile the engine would refuse answers its line; the look stays and
// the listing shows the error until the file is fixed.
TEST(ShaderCheck, AnswersTheLineOfEachLanguageAndTheListingFollowsTheFile) {
  LookHome home;
  constexpr const char* good = "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n";
  constexpr const char* third =
      "// one\n// two\n@fragment fn main(in: Frag) -> @location(0) vec4f { return nope; }\n";
  write(home.vibes() / "slow" / "glow.wgsl", third);
  Exec exec(home.store());
  const auto now = [](auto future) {
    auto got = future.poll(ovanti_api::Waker());
    EXPECT_TRUE(got);
    return std::move(*got);
  };
  ASSERT_TRUE(now(exec.add_shader({"wall", "glow.wgsl"})));
  ASSERT_TRUE(now(exec.add_shader({"wall", "dim.frag"})));

  auto checked = now(exec.check_shader({"wall", "glow", third}));
  ASSERT_TRUE(checked);
  EXPECT_FALSE(checked->ok);
  ASSERT_TRUE(checked->error);
  EXPECT_EQ(checked->error->line, 3u) << checked->error->message;
  EXPECT_EQ(checked->path, (home.vibes() / "slow" / "glow.wgsl").string());
  checked = now(exec.check_shader({"wall", "glow", good}));
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->ok);
  EXPECT_FALSE(checked->error);
  // Imported images are read as the engine reads them, never from outside
  // the look's folder.
  checked = now(exec.check_shader(
      {"wall", "glow", std::string("/*{\"IMPORTED\": {\"logo\": {\"PATH\": \"../x.png\"}}}*/\n") + good}));
  ASSERT_TRUE(checked && checked->error);
  EXPECT_EQ(checked->error->message, "imported image logo (../x.png): a path out of the shader's folder (..)");
  checked = now(exec.check_shader({"wall", "dim", "void main() {\n  gl_FragColor = nope;\n}\n"}));
  ASSERT_TRUE(checked);
  ASSERT_TRUE(checked->error);
  EXPECT_EQ(checked->error->line, 2u) << "GLSL by the look's extension: " << checked->error->message;
  auto missing = now(exec.check_shader({"wall", "x", good}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "wall has no shader \"x\"");

  auto listed = now(exec.list_shaders({}));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->chains.size(), 1u);
  const auto& looks = listed->chains[0].shaders;
  ASSERT_EQ(looks.size(), 2u);
  ASSERT_TRUE(looks[0].error);
  EXPECT_EQ(looks[0].error->line, 3u);
  EXPECT_FALSE(looks[0].running);
  ASSERT_TRUE(looks[1].error) << "dim.frag is not there";
  EXPECT_EQ(listed->chains[0].inputs.at(0).name, "cam");

  write(home.vibes() / "slow" / "glow.wgsl", good);
  listed = now(exec.list_shaders({std::string("wall")}));
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->chains[0].shaders[0].error);
  EXPECT_TRUE(listed->chains[0].shaders[0].running);
  auto unknown = now(exec.list_shaders({std::string("nope")}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "no video mix \"nope\" in the routing (there is: wall)");
}

// layer_edit's look edits of the running vibe are the look operations, and
// land in its [[look]] tables; the vibe read at start brings its looks.
TEST(LookChain, LayerEditsOfTheRunningVibeAreWrittenIntoItsLookTables) {
  LookHome home;
  write(home.vibes() / "slow" / "vibe.toml",
        "format = 3\n\n# warm\n[[look]]\nmix = \"wall\"\nname = \"warm\"\nfile = \"warm.wgsl\"\nnote = "
        "\"kept\"\n");
  auto s = home.store();
  EXPECT_EQ(chain(*s), (std::vector<std::string>{"wall:warm"}));
  namespace e = zelmor_api::layers::edit;
  ok(s->layer_edit(zelmor_api::layers::Layer::vibe, "slow",
                   e::AddShader{"wall", "glow.wgsl", std::nullopt, 0u}));
  ok(s->layer_edit(zelmor_api::layers::Layer::vibe, "slow", e::ShaderAmount{"wall", "warm", 0.5f}));
  EXPECT_EQ(refused(s->layer_edit(zelmor_api::layers::Layer::vibe, "slow", e::RemoveShader{"wall", "cold"}))
                .message,
            "wall has no shader \"cold\" (it has: glow, warm)");
  home.step(*s, std::chrono::seconds(1));
  EXPECT_EQ(
      read(home.vibes() / "slow" / "vibe.toml"),
      "format = 3\n\n[[look]]\nmix = \"wall\"\nname = \"glow\"\nfile = \"glow.wgsl\"\n\n# warm\n[[look]]\n"
      "mix = \"wall\"\nname = \"warm\"\nfile = \"warm.wgsl\"\namount = 0.5\nnote = \"kept\"\n");
}

}  // namespace
}  // namespace zelmor::plane::routing_doc_test
