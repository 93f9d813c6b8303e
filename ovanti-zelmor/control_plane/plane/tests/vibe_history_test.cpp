// Vibes and routings in the edit history: an edit of the running vibe or of
// an open vibe document undone and redone, its file written back 500 ms
// later like any edit; the unsaved-edits flag of a locked vibe following the
// history back to where its file was written; a routing left behind
// rewritten by an undo of an edit made in it.
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/home.hpp"

namespace zelmor::plane::vibe_history_test {
namespace {

namespace fs = std::filesystem;
namespace ly = zelmor_api::layers;
using namespace std::chrono_literals;
using ly::Layer;
using testing::ok;
using testing::read;
using testing::write;
using zelmor_api::ZelmorRequest;

constexpr const char* kLiveVibe =
    "# the live routing, kept by hand\n"
    "format = 1\n"
    "\n"
    "[[mix]]\n"
    "name = \"main\"\n"
    "gains = { mic = 1.0 }\n";

// A hub running vibe "live" and routing "live" from a user's configuration,
// with vibe "calm" and routing "calm" beside them; requests go through
// `Exec::execute` as the console's do, on a clock the test moves.
struct VibeHome : testing::TempHome {
  Instant now = Clock::now();
  std::unique_ptr<Exec> exec;
  ovanti_rt::Receiver<link::LinkCmd> link_rx;

  VibeHome() : TempHome("vibe-history", "[osc]\nlisten_port = 9000\n\n[layers]\nvibe = \"live\"\nrouting = \"live\"\n") {
    write(dir / "inputs" / "default.toml", testing::kMicInputs);
    write(vibe("live"), "format = 3\n# the show\n\n[link]\ntempo = 120.0\n");
    write(vibe("calm"), "format = 3\n# calm\n\n[link]\ntempo = 80.0\n");
    write(routing("live"), kLiveVibe);
    write(routing("calm"), "format = 1\n# calm\n");
    StoreInit init = init_running("live", "live");
    auto [link_tx, rx] = ovanti_rt::locked_queue<link::LinkCmd>(16, nullptr);
    init.link_tx = std::move(link_tx);
    link_rx = std::move(rx);
    auto store = Store::make(std::move(init));
    store->context().set_clock([this] { return now; });
    exec = std::make_unique<Exec>(std::move(store));
  }

  fs::path vibe(const std::string& name) const { return dir / "vibes" / name / "vibe.toml"; }
  fs::path routing(const std::string& name) const { return dir / "routing" / name / "routing.toml"; }

  // A request from `ctl` that must succeed.
  template <class P>
  void call(P params) {
    auto done = exec->execute(ZelmorRequest(std::move(params)), Author::ctl);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message);
  }
  template <class P>
  ApiError refusal(P params) {
    auto done = exec->execute(ZelmorRequest(std::move(params)), Author::ctl);
    EXPECT_FALSE(done.has_value());
    return done ? ApiError::failed("") : done.error();
  }
  void later(std::chrono::milliseconds ms) {
    now += ms;
    exec->lock()->tick(now);
  }
  // Until the worker's answers came back and were taken.
  void settle() { testing::settle(*exec); }
  void switch_to(const std::string& name) {
    ok(exec->lock()->switch_late(name, ly::SwitchAt::now, 0, 0));
    settle();
    EXPECT_EQ(vibe_state().current, name);
  }
  ly::LayerState vibe_state() { return exec->lock()->state().layers.vibe; }
  // The tempi offered to the beat clock as its own since the last call.
  std::vector<double> own_tempi() {
    std::vector<double> out;
    while (auto cmd = link_rx.try_recv()) {
      if (const auto* own = std::get_if<link::cmd::OwnTempo>(&*cmd)) out.push_back(own->bpm);
    }
    return out;
  }
  double tempo() {
    const auto doc = exec->lock()->capture(false, false);
    return doc.settings.vibe.link && doc.settings.vibe.link->tempo ? *doc.settings.vibe.link->tempo : 0.0;
  }
  double file_tempo(const std::string& name) const {
    auto got = vibes::Vibe::read(read(vibe(name)), "the vibe");
    EXPECT_TRUE(got) << (got ? "" : got.error().to_string());
    return got && got->vibe.link && got->vibe.link->tempo ? *got->vibe.link->tempo : 0.0;
  }
};

zelmor_api::ZelmorApiLayerEditParams tempo(const std::string& vibe, double bpm) {
  return {Layer::vibe, vibe, ly::edit::Tempo{bpm, std::nullopt}};
}

TEST(VibeHistory, AnEditOfTheRunningVibeIsUndoneRedoneAndWrittenBack) {
  VibeHome home;
  home.call(tempo("live", 130));
  home.later(600ms);
  EXPECT_EQ(home.file_tempo("live"), 130.0);
  const auto list = home.exec->lock()->history().list();
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].vibe, "live");

  home.call(zelmor_api::ZelmorApiUndoParams{});
  EXPECT_EQ(home.tempo(), 120.0);
  EXPECT_FALSE(home.vibe_state().dirty);
  EXPECT_EQ(home.file_tempo("live"), 130.0);  // 500 ms later, as an edit is
  home.later(600ms);
  EXPECT_EQ(home.file_tempo("live"), 120.0);
  EXPECT_NE(read(home.vibe("live")).find("# the show"), std::string::npos);

  home.call(zelmor_api::ZelmorApiRedoParams{});
  EXPECT_EQ(home.tempo(), 130.0);
  home.later(600ms);
  EXPECT_EQ(home.file_tempo("live"), 130.0);
}

TEST(VibeHistory, TheBeatFollowsTheRunningVibesTempoThroughEditsUndoAndRevert) {
  VibeHome home;
  home.own_tempi();
  home.call(tempo("live", 130));
  EXPECT_EQ(home.own_tempi(), std::vector<double>{130.0});
  home.call(zelmor_api::ZelmorApiUndoParams{});
  EXPECT_EQ(home.own_tempi(), std::vector<double>{120.0});
  home.call(zelmor_api::ZelmorApiRedoParams{});
  EXPECT_EQ(home.own_tempi(), std::vector<double>{130.0});
  home.call(zelmor_api::ZelmorApiLayerRevertParams{Layer::vibe, std::nullopt,
                                                   "format = 3\n\n[link]\ntempo = 77.0\n"});
  EXPECT_EQ(home.own_tempi(), std::vector<double>{77.0});
  // Another vibe's document, and an edit that leaves the tempo, offer nothing.
  home.call(tempo("calm", 90));
  home.call(tempo("live", 77));
  EXPECT_EQ(home.own_tempi(), std::vector<double>{});
}

TEST(VibeHistory, ALockedVibeIsUnsavedOnlyAwayFromWhereItsFileWasWritten) {
  VibeHome home;
  home.call(zelmor_api::ZelmorApiLayerLockParams{Layer::vibe, true, std::nullopt});
  EXPECT_FALSE(home.vibe_state().dirty);
  home.call(tempo("live", 130));
  home.later(600ms);
  EXPECT_TRUE(home.vibe_state().dirty);
  EXPECT_EQ(home.file_tempo("live"), 120.0);

  // Back where the file holds what runs, and away again.
  home.call(zelmor_api::ZelmorApiUndoParams{});
  EXPECT_FALSE(home.vibe_state().dirty);
  home.call(zelmor_api::ZelmorApiRedoParams{});
  EXPECT_TRUE(home.vibe_state().dirty);

  // Undoing the lock too unlocks the file; the vibe saves itself again.
  home.call(zelmor_api::ZelmorApiUndoParams{});
  home.call(zelmor_api::ZelmorApiUndoParams{});
  const ly::LayerState st = home.vibe_state();
  EXPECT_FALSE(st.locked);
  EXPECT_TRUE(st.autosave);
  EXPECT_FALSE(st.dirty);
  home.later(600ms);
  EXPECT_EQ(read(home.vibe("live")).find("locked = true"), std::string::npos);
  EXPECT_EQ(home.file_tempo("live"), 120.0);
}

TEST(VibeHistory, AnOpenDocumentsEditIsUndoneIntoItsFileUnderItsNewName) {
  VibeHome home;
  // The edit opens the document; the history records it in that vibe.
  home.call(tempo("calm", 90));
  home.later(600ms);
  EXPECT_EQ(home.file_tempo("calm"), 90.0);
  EXPECT_EQ(home.exec->lock()->history().list().entries.back().vibe, "calm");

  home.call(zelmor_api::ZelmorApiLayerRenameParams{Layer::vibe, "calm", "quiet"});
  home.call(zelmor_api::ZelmorApiLayerCloseParams{Layer::vibe, "quiet", std::nullopt});
  EXPECT_TRUE(home.vibe_state().open.empty());

  // Undone while "live" plays: the document comes back under its name now,
  // and only its file changes.
  home.call(zelmor_api::ZelmorApiUndoParams{});
  const ly::LayerState st = home.vibe_state();
  ASSERT_EQ(st.open.size(), 1u);
  EXPECT_EQ(st.open[0].name, "quiet");
  EXPECT_TRUE(st.open[0].dirty);
  home.later(600ms);
  EXPECT_EQ(home.file_tempo("quiet"), 80.0);
  EXPECT_NE(read(home.vibe("quiet")).find("# calm"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.vibe("calm")));
  EXPECT_EQ(home.tempo(), 120.0);
  EXPECT_EQ(home.file_tempo("live"), 120.0);
}

TEST(VibeHistory, AnEditOfADocumentThatNowPlaysIsPutLiveAndWrittenBack) {
  VibeHome home;
  home.call(tempo("calm", 90));
  home.later(600ms);
  home.call(zelmor_api::ZelmorApiLayerCloseParams{Layer::vibe, "calm", std::nullopt});
  home.switch_to("calm");
  EXPECT_EQ(home.tempo(), 90.0);

  home.call(zelmor_api::ZelmorApiUndoParams{});
  EXPECT_EQ(home.tempo(), 80.0);
  home.later(600ms);
  EXPECT_EQ(home.file_tempo("calm"), 80.0);
  EXPECT_FALSE(home.vibe_state().dirty);
}

TEST(VibeSwitch, TheVibeLeftKeepsItsEditsOnDiskOrOpenAsADocument) {
  VibeHome home;
  // A write still pending is made before the switch.
  home.call(tempo("live", 130));
  home.switch_to("calm");
  EXPECT_EQ(home.file_tempo("live"), 130.0);

  // Edits a locked vibe holds stay open when it is left, and go live again
  // with it.
  home.call(zelmor_api::ZelmorApiLayerLockParams{Layer::vibe, true, std::nullopt});
  home.call(tempo("calm", 70));
  home.switch_to("live");
  ly::LayerState st = home.vibe_state();
  ASSERT_EQ(st.open.size(), 1u);
  EXPECT_EQ(st.open[0].name, "calm");
  EXPECT_TRUE(st.open[0].dirty);
  EXPECT_EQ(home.file_tempo("calm"), 80.0);

  home.switch_to("calm");
  st = home.vibe_state();
  EXPECT_EQ(home.tempo(), 70.0);
  EXPECT_TRUE(st.dirty);
  EXPECT_TRUE(st.open.empty());
  home.later(600ms);
  EXPECT_EQ(home.file_tempo("calm"), 80.0);
}

TEST(RoutingHistory, AnUndoInARoutingLeftBehindRewritesItsFileAndNotTheRunningOne) {
  VibeHome home;
  home.call(zelmor_api::ZelmorApiSetMixGainParams{"main", "mic", 0.5F});
  ok(home.exec->lock()->routing_files().save(std::nullopt));
  ASSERT_NE(read(home.routing("live")).find("0.5"), std::string::npos);
  ok(home.exec->lock()->routing_switch_late("calm", ly::SwitchAt::now, 0, 0));
  home.settle();
  ASSERT_EQ(home.exec->lock()->state().layers.routing.current, "calm");
  const std::string calm = read(home.routing("calm"));

  home.call(zelmor_api::ZelmorApiUndoParams{});
  const std::string live = read(home.routing("live"));
  EXPECT_EQ(live.find("0.5"), std::string::npos) << live;
  EXPECT_NE(live.find("# the live routing, kept by hand"), std::string::npos);
  home.later(600ms);
  EXPECT_EQ(read(home.routing("calm")), calm);

  // Once its folder is gone, an entry of that routing is refused.
  home.call(zelmor_api::ZelmorApiRedoParams{});
  fs::remove_all(home.dir / "routing" / "live");
  EXPECT_EQ(home.refusal(zelmor_api::ZelmorApiUndoParams{}).message,
            "refused: \"gain main mic 0.5\" was made in routing \"live\", which is not there any more, and this is "
            "\"calm\"; switch to it first, then undo it");
}

}  // namespace
}  // namespace zelmor::plane::vibe_history_test
