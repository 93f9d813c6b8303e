// Undo, redo, history moves and gestures through the API, as callers reach
// them: each call goes through the plane thread and `Exec::execute`.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/documents/journal.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane::history_test {
namespace {

namespace fs = std::filesystem;
using namespace zelmor_api;
using ovanti_api::ApiErrorKind;

// A hub on a configuration of the user's own, with one channel in `main`,
// and an API per door.
struct Hub {
  // The process id and the object's own address make the folder unique, so test processes running
  // side by side and hubs alive together don't share files.
  fs::path dir = fs::temp_directory_path() / ("plane-history-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  // Emptied by stop() or the destructor while the three doors below still exist; the tests make no
  // call through a door after that.
  std::unique_ptr<Plane> plane;
  std::unique_ptr<LocalZelmorApi> gui;
  std::unique_ptr<LocalZelmorApi> ctl;
  std::unique_ptr<LocalZelmorApi> mcp;

  Hub() {
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // mic_init gets the path. The gain of 1.0 is what a return to entry 0 must bring back.
    std::ofstream(dir / "zelmor.toml") << "[[mix]]\nname = \"main\"\n[mix.gains]\nmic = 1.0\n";
    StoreInit init = testing::mic_init(dir / "zelmor.toml");
    plane = std::make_unique<Plane>(std::make_shared<Exec>(Store::make(std::move(init))));
    // The three doors share one plane and differ only in the author, which the history records and
    // the refusals depend on.
    gui = std::make_unique<LocalZelmorApi>(plane->caller(Author::gui));
    ctl = std::make_unique<LocalZelmorApi>(plane->caller(Author::ctl));
    mcp = std::make_unique<LocalZelmorApi>(plane->caller(Author::mcp));
  }
  ~Hub() {
    // The plane goes before its folder, since its journal lives in there. After stop() this reset
    // does nothing.
    plane.reset();
    fs::remove_all(dir);
  }
  void stop() { plane.reset(); }

  // Waits for the answer. A refusal marks the test failed but doesn't end it: the caller goes on
  // with a default T, so later expectations may fail as a consequence.
  template <class T>
  static T ok(ApiFuture<T> call) {
    auto r = block_on(call);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? std::move(*r) : T{};
  }
  // The mirror of ok(): a call that unexpectedly succeeds fails the test and yields a default
  // ApiError to compare with.
  template <class T>
  static ApiError refused(ApiFuture<T> call) {
    auto r = block_on(call);
    EXPECT_FALSE(r.has_value());
    return r ? ApiError{} : r.error();
  }

  state::HubState state() { return ok(gui->get_state({})); }
  // Gives -1 when there is no mix or no gain in it, a value that no test expects, so a missing
  // channel can't pass for a gain.
  float gain() {
    const auto s = state();
    return s.mixes.empty() || s.mixes[0].gains.empty() ? -1.0F : s.mixes[0].gains[0].gain;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    // The loop's range is a member of the returned value, which keeps that whole value alive until
    // the loop ends.
    for (const auto& e : ok(gui->history({})).entries) out.push_back(e.label);
    return out;
  }
  void gain(LocalZelmorApi& api, float g) { ok(api.set_mix_gain({"main", "mic", g})); }
};

// Entries are numbered from 1 and 0 is the start. Undo and redo step along one branch, while goto
// may cross from one to another.
TEST(HistoryApi, UndoRedoAndGotoWalkAcrossBranches) {
  Hub hub;
  hub.gain(*hub.gui, 0.5F);                  // 1
  Hub::ok(hub.gui->set_device_delay({40}));  // 2
  const StatePatch undone = Hub::ok(hub.gui->undo({std::nullopt}));
  EXPECT_TRUE(undone.skipped.empty());
  auto s = hub.state();
  EXPECT_EQ(s.device_delay_ms, 0u);
  EXPECT_EQ(s.history.at, 1u);
  EXPECT_EQ(s.history.undo, "gain main mic 0.5");
  EXPECT_EQ(s.history.redo, "device delay 40 ms");

  // Made while standing at 1, so entry 3 becomes a sibling of 2. Nothing lies ahead of 3, hence no
  // redo, but 2 can still be reached by its number.
  Hub::ok(hub.ctl->set_signal_delay({10}));  // 3, a branch beside 2
  EXPECT_EQ(hub.state().history.redo, std::nullopt);
  // From 3 to 2 the way leads through their common parent 1: the signal delay goes from 10 back to
  // 0, then the device delay from 0 to 40.
  Hub::ok(hub.gui->goto_history({2}));
  s = hub.state();
  EXPECT_EQ(s.device_delay_ms, 40u);
  EXPECT_EQ(s.signal_delay_ms, 0u);
  EXPECT_EQ(s.history.at, 2u);

  Hub::ok(hub.gui->goto_history({0}));
  EXPECT_EQ(hub.gain(), 1.0F);
  EXPECT_EQ(hub.state().device_delay_ms, 0u);
  // One step only, from the start to entry 1: the gain returns, while the delays of 2 and 3 stay
  // off.
  Hub::ok(hub.gui->redo({std::nullopt}));
  EXPECT_EQ(hub.gain(), 0.5F);
  const std::uint64_t at = hub.state().history.at;
  Hub::ok(hub.gui->goto_history({at}));  // to where it stands: nothing passes
  EXPECT_EQ(hub.state().history.at, at);

  ApiError e = Hub::refused(hub.gui->goto_history({99}));
  EXPECT_EQ(e, ApiError::invalid_params("no history entry 99"));
  // All three entries stay listed although the history stands at 1; moving removes none.
  EXPECT_EQ(hub.labels(),
            (std::vector<std::string>{"gain main mic 0.5", "device delay 40 ms", "signal delay 10 ms"}));

  // Moves are journaled as sent; the refused one is not.
  const auto journal = Hub::ok(hub.gui->journal({})).entries;
  std::vector<std::string> methods;
  for (const auto& entry : journal) methods.emplace_back(entry.request.method());
  // Four gotos were sent and three are here, as the one to 99 was refused. The goto that passed
  // nothing counts, and the reads of state and labels leave no line.
  EXPECT_EQ(methods, (std::vector<std::string>{"set_mix_gain", "set_device_delay", "undo", "set_signal_delay",
                                               "goto_history", "goto_history", "redo", "goto_history"}));
  const fs::path file = hub.dir / "journal.jsonl";
  // The plane is gone before the file is read, so the comparison is with what it left on disk.
  hub.stop();
  auto back = documents::read_journal(file);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->entries, journal);
  EXPECT_EQ(back->unreadable, 0u);
}

TEST(HistoryApi, EveryRefusalSaysWhyAndMovesNothing) {
  Hub hub;
  // The history is empty as well, yet the answer is about the stale expect: that check comes
  // before the one for anything to undo.
  EXPECT_EQ(Hub::refused(hub.gui->undo({3})),
            ApiError::failed(
                "refused, nothing to undo: the history moved since 3; it is at 0 now, nothing (the start)"));
  EXPECT_EQ(Hub::refused(hub.gui->undo({std::nullopt})), ApiError::failed("nothing to undo"));
  EXPECT_EQ(Hub::refused(hub.gui->redo({std::nullopt})), ApiError::failed("nothing to redo"));

  hub.gain(*hub.gui, 0.5F);  // 1
  EXPECT_EQ(Hub::refused(hub.gui->undo({5})),
            ApiError::failed("refused, nothing to undo: the history moved since 5; it is at 1 now, "
                             "\"gain main mic 0.5\" by gui"));
  EXPECT_EQ(
      Hub::refused(hub.mcp->undo({std::nullopt})),
      ApiError::invalid_params("refused, nothing to undo: an agent must pass expect, the history.at it last "
                               "read, so it can't undo an edit it hasn't seen; it is at 1 now, "
                               "\"gain main mic 0.5\" by gui"));
  // Here expect matches, so what refuses the agent is the content of the entry, a change to main,
  // and the kind is failed instead of invalid_params.
  EXPECT_EQ(Hub::refused(hub.mcp->undo({1})),
            ApiError::failed(
                "refused, nothing moved: \"gain main mic 0.5\" by gui changed main (the gain of local·mic in "
                "main), and an agent can't undo an edit to main; a person can undo it from the window"));
  EXPECT_EQ(hub.gain(), 0.5F);

  // An agent's own edit elsewhere it may take back and bring again.
  Hub::ok(hub.mcp->set_device_delay({20}));  // 2
  Hub::ok(hub.mcp->undo({2}));
  EXPECT_EQ(hub.state().device_delay_ms, 0u);
  EXPECT_EQ(Hub::refused(hub.mcp->redo({std::nullopt})).kind, ApiErrorKind::invalid_params);
  // The undo of 2 left the history at 1, so 1 is the expect that matches now.
  Hub::ok(hub.mcp->redo({1}));
  EXPECT_EQ(hub.state().device_delay_ms, 20u);
  // The way to 0 passes the agent's own entry 2 and then the window's entry 1. The second bars the
  // whole move, so 2 isn't undone either and the history stays at 2.
  EXPECT_EQ(Hub::refused(hub.mcp->goto_history({0})),
            ApiError::failed(
                "refused, nothing moved: \"gain main mic 0.5\" by gui changed main (the gain of local·mic in "
                "main), and an agent can't go past an edit to main; a person can go past it from the "
                "window"));
  EXPECT_EQ(hub.state().history.at, 2u);

  // A person may.
  Hub::ok(hub.gui->goto_history({0}));
  EXPECT_EQ(hub.gain(), 1.0F);
}

TEST(HistoryApi, AGestureIsOneEntryRolledBackOrClosedByAnother) {
  Hub hub;
  EXPECT_EQ(Hub::refused(hub.gui->gesture_begin({"  "})),
            ApiError::invalid_params("a gesture needs a label (what the history calls it)"));

  Hub::ok(hub.gui->gesture_begin({"gain local·mic"}));
  for (float g : {0.9F, 0.7F, 0.5F, 0.3F}) hub.gain(*hub.gui, g);
  auto s = hub.state();
  EXPECT_EQ(s.history.gesture, "gain local·mic");
  EXPECT_EQ(s.history.undo, "gain local·mic") << "the entry it is about to make";
  // While the gesture is open, the state already counts the coming entry, though the list doesn't
  // have it yet.
  EXPECT_EQ(s.history.at, 1u);
  EXPECT_TRUE(hub.labels().empty());
  // A gesture belongs to the author who began it; another door can't end it.
  EXPECT_EQ(Hub::refused(hub.ctl->gesture_end({true})), ApiError::failed("no gesture of ctl is open"));
  Hub::ok(hub.gui->gesture_end({true}));
  EXPECT_EQ(hub.labels(), std::vector<std::string>{"gain local·mic"});
  EXPECT_EQ(hub.state().history.gesture, std::nullopt);
  Hub::ok(hub.gui->undo({std::nullopt}));
  EXPECT_EQ(hub.gain(), 1.0F) << "one undo takes the whole drag back";

  // Escape: everything back as it was at the start, no entry.
  Hub::ok(hub.gui->gesture_begin({"drag"}));
  hub.gain(*hub.gui, 0.2F);
  hub.gain(*hub.gui, 0.1F);
  Hub::ok(hub.gui->gesture_end({false}));
  EXPECT_EQ(hub.gain(), 1.0F);
  // The one entry is the undone drag from before, which stays listed for redo.
  EXPECT_EQ(hub.labels().size(), 1u);

  // Away and back again: no entry, and none shown about to be made.
  Hub::ok(hub.gui->gesture_begin({"drag"}));
  hub.gain(*hub.gui, 0.2F);
  EXPECT_EQ(hub.state().history.undo, "drag");
  hub.gain(*hub.gui, 1.0F);
  EXPECT_EQ(hub.state().history.undo, std::nullopt);
  // Since the gesture changes nothing on balance, the earlier undone entry is still there to redo.
  EXPECT_EQ(hub.state().history.redo, "gain local·mic");
  Hub::ok(hub.gui->gesture_end({true}));
  EXPECT_EQ(hub.labels().size(), 1u);

  // Another author's edit closes the window's drag first.
  Hub::ok(hub.gui->gesture_begin({"drag"}));
  hub.gain(*hub.gui, 0.6F);
  Hub::ok(hub.ctl->set_device_delay({5}));
  // The drag is recorded ahead of the edit that closed it, so each can be undone by itself.
  EXPECT_EQ(hub.labels(), (std::vector<std::string>{"gain local·mic", "drag", "device delay 5 ms"}));
  EXPECT_EQ(Hub::refused(hub.gui->gesture_end({true})), ApiError::failed("no gesture of gui is open"));

  // An undo with an `expect` read before the gesture closed is refused once
  // the gesture is recorded; the gesture stays recorded.
  Hub::ok(hub.gui->gesture_begin({"drag 2"}));
  const std::uint64_t seen = hub.state().history.at;
  // This edit comes after `seen` was read. The undo closes the gesture, its entry moves the
  // history past `seen`, and the gain stays at 0.4.
  hub.gain(*hub.gui, 0.4F);
  const ApiError moved = Hub::refused(hub.gui->undo({seen}));
  EXPECT_TRUE(moved.message.starts_with("refused, nothing to undo: the history moved since"))
      << moved.message;
  EXPECT_EQ(hub.labels().back(), "drag 2");
  EXPECT_EQ(hub.gain(), 0.4F);

  // Each gesture call and each edit inside is its own journal line.
  std::size_t gesture_lines = 0;
  for (const auto& entry : Hub::ok(hub.gui->journal({})).entries)
    gesture_lines += entry.request.method().starts_with("gesture_") ? 1 : 0;
  // Five begins and three ends were accepted. The blank label, the end by ctl and the end after
  // the drag had closed were refused and left no line.
  EXPECT_EQ(gesture_lines, 8u);
}

}  // namespace
}  // namespace zelmor::plane::history_test
