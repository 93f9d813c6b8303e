// The application object over a real plane in the process: what it asks the
// hub at each tick and frame.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <imgui.h>

#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"
#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "zelmor-api/local.hpp"
#include "zelmor-api/request.hpp"

namespace zelmor::gui::app {
namespace {

namespace fs = std::filesystem;
using zelmor_api::Operation;

// Counts the calls by operation and fails the ones asked to fail.
class Counting final : public zelmor_api::ZelmorApiTypedCaller {
 public:
  explicit Counting(std::shared_ptr<zelmor_api::ZelmorApiTypedCaller> inner) : inner_(std::move(inner)) {}
  ovanti_api::ApiFuture<zelmor_api::ZelmorResponse> call(zelmor_api::ZelmorRequest request) override {
    // The variant index of the request doubles as the operation, so this cast holds while the
    // alternatives of ZelmorRequest stand in the order of the Operation enumerators.
    const auto op = static_cast<Operation>(request.index());
    // Counted before the failure check, so a call made to fail still shows in count().
    ++calls[op];
    // A failing operation is answered here and does not reach the plane, so the hub's state is
    // untouched by it.
    if (failing.contains(op))
      return ovanti_api::ApiFuture<zelmor_api::ZelmorResponse>::ready(
          std::unexpected(zelmor_api::ApiError::failed("down for the test")));
    return inner_->call(std::move(request));
  }
  // Looks before it reads because operator[] would insert and cannot be used in a const method; an
  // operation not called since the last clear gives 0.
  int count(Operation op) const { return calls.contains(op) ? calls.at(op) : 0; }
  std::map<Operation, int> calls;
  // Stays in force until a test clears it, independently of calls.
  std::set<Operation> failing;

 private:
  std::shared_ptr<zelmor_api::ZelmorApiTypedCaller> inner_;
};

// Gives each test a plane of its own in a fresh folder. The UI and the test's own edits share one
// api, and so one counter, which is why tests clear the calls after an edit and before the step
// they measure.
struct OnePlane : ::testing::Test {
  // Process id and fixture address together keep test processes running side by side out of each
  // other's folders.
  fs::path dir = fs::temp_directory_path() / ("gui-app-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::unique_ptr<plane::Plane> plane;
  std::shared_ptr<Counting> counting;
  std::shared_ptr<zelmor_api::LocalZelmorApi> api;

  OnePlane() {
    fs::create_directories(dir);
    // Written before the plane is made, since mic_init is handed this path. The gain of 1.0 is the
    // starting value the drag test expects back after Escape.
    std::ofstream(dir / "zelmor.toml") << "[[mix]]\nname = \"main\"\n[mix.gains]\nmic = 1.0\n";
    plane = std::make_unique<plane::Plane>(
        std::make_shared<plane::Exec>(plane::Store::make(plane::testing::mic_init(dir / "zelmor.toml"))));
    // Calls through api carry the gui author, which the history test reads back from the entry a
    // drag leaves.
    counting = std::make_shared<Counting>(plane->caller(plane::Author::gui));
    api = std::make_shared<zelmor_api::LocalZelmorApi>(counting);
  }
  ~OnePlane() override {
    plane.reset();
    fs::remove_all(dir);
  }
  std::unique_ptr<ZelmorUi> make() { return std::make_unique<ZelmorUi>(api, std::make_shared<zelmor_api::ring::Rings>(zelmor_api::ring::rings().second)); }
  // Edits the hub behind the window's back: the UI learns of the input at its next poll or fetch.
  // The ASSERT returns from this helper alone, so a failed add is recorded but the calling test
  // runs on.
  void add_osc(const std::string& name) {
    zelmor_api::ZelmorApiAddInputParams p;
    p.name = name;
    p.kind = zelmor_api::state::InputKind::osc;
    ASSERT_TRUE(main_loop::block_on(api->add_input(p)));
  }
};

TEST_F(OnePlane, ATickWithNothingCommittedAsksOnlyWhatChangedAndAnEditFetchesTheState) {
  auto ui = make();
  // The channel is there before any poll, so constructing the UI already fetched the state.
  // Clearing the calls next keeps that fetch out of the counts.
  ASSERT_EQ(TunerPage::lines(ui->view()), (std::vector<std::string>{"channel local·mic"}));
  counting->calls.clear();
  EXPECT_FALSE(ui->poll_at(1'000'000));
  EXPECT_EQ(counting->count(Operation::ChangesSince), 1);
  EXPECT_EQ(counting->count(Operation::GetState), 0);

  add_osc("drums");
  counting->calls.clear();
  EXPECT_TRUE(ui->poll_at(1'250'000));
  EXPECT_EQ(counting->count(Operation::GetState), 1);
  EXPECT_EQ(TunerPage::lines(ui->view()),
            (std::vector<std::string>{"channel local·mic", "channel local·drums"}));
}

TEST_F(OnePlane, AFailedFetchKeepsTheOldStateAndIsTriedAgainAtTheNextTick) {
  auto ui = make();
  const auto rev = ui->state().rev;
  add_osc("drums");
  counting->failing.insert(Operation::GetState);
  auto failed = ui->sync_state();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "down for the test");
  // The kept revision is what makes the retry work: the next tick still finds the hub ahead of the
  // window and fetches again.
  EXPECT_EQ(ui->state().rev, rev);
  counting->failing.clear();
  counting->calls.clear();
  ui->poll_at(1'000'000);
  EXPECT_EQ(counting->count(Operation::GetState), 1);
  EXPECT_GT(ui->state().rev, rev);
}

TEST_F(OnePlane, SnapshotsReadOnlyTheLinkWithinTheSecondAndAllAtANewRevision) {
  auto ui = make();
  // Times are in microseconds. This tick at 2.0 s does the slow reads and starts their second, so
  // 2.5 s falls inside it and 3.0 s lands exactly on its end, which already counts as due.
  ui->poll_at(2'000'000);
  counting->calls.clear();
  ui->poll_at(2'500'000);
  EXPECT_EQ(counting->count(Operation::LinkStatus), 1);
  EXPECT_EQ(counting->count(Operation::DestinationStatus), 0);
  EXPECT_EQ(counting->count(Operation::McpStatus), 0);
  // A second on, the slow reads come again.
  counting->calls.clear();
  ui->poll_at(3'000'000);
  EXPECT_EQ(counting->count(Operation::DestinationStatus), 1);
  EXPECT_EQ(counting->count(Operation::McpStatus), 1);
  // A new revision reads them all at once.
  add_osc("drums");
  counting->calls.clear();
  // Just 0.1 s after the last slow reads, so the clock alone would not bring them; the new
  // revision does.
  ui->poll_at(3'100'000);
  EXPECT_EQ(counting->count(Operation::DestinationStatus), 1);
  EXPECT_EQ(counting->count(Operation::McpStatus), 1);
}

TEST_F(OnePlane, AFailedLinkReadGivesTheWaitingDefaultUnreported) {
  // Set before the UI is made, because the view compared below comes from the reads of its
  // construction.
  counting->failing.insert(Operation::LinkStatus);
  auto ui = make();
  EXPECT_EQ(ui->view().link, no_link());
  EXPECT_EQ(ui->view().link.quantum, 4.0);
}

TEST_F(OnePlane, AHiddenWindowReadsLevelsAtEachTickAShownOneNever) {
  auto ui = make();
  counting->calls.clear();
  ui->poll_at(1'000'000);
  // A shown window asks for levels from its frames, not from its ticks, as the frame test below
  // counts.
  EXPECT_EQ(counting->count(Operation::Levels), 0);
  ui->follow_seen(false);
  ui->poll_at(1'250'000);
  EXPECT_EQ(counting->count(Operation::Levels), 1);
  EXPECT_FALSE(ui->showing());
}

// A window that goes away ends the add sheet's probe, which nobody sees.
TEST_F(OnePlane, AWindowThatGoesEndsARunningProbe) {
  auto ui = make();
  // Target and open flag are set by hand to stand for a running probe, so the ProbeStop counted
  // below comes from hiding the window.
  ui->prober().target = "mic";
  ui->prober().open = true;
  counting->calls.clear();
  ui->follow_seen(false);
  EXPECT_EQ(counting->count(Operation::ProbeStop), 1);
  EXPECT_FALSE(ui->prober().probing());
  ui->follow_seen(true);
  // Being seen again does not drain by itself; no frame has been drawn yet in this test.
  EXPECT_EQ(ui->last_drain(), std::nullopt);
}

TEST_F(OnePlane, TheStatusMenuOfAHiddenWindowTakesTheLevelsAndKeepsAFailedChoiceUntilOneWorks) {
  auto ui = make();
  auto texts = [&](std::uint64_t now) {
    std::vector<std::string> out;
    // The menu is held in a local because flat() yields pointers to rows, which must outlive the
    // loop.
    const menu::Menu made = ui->menu(now);
    for (const menu::Row* row : made.flat()) out.push_back(row->text);
    return out;
  };
  ui->follow_seen(false);
  add_osc("drums");
  // This tick brings both the new channel and the levels that a hidden window's menu reads in
  // place of the rings.
  ui->poll_at(1'000'000);
  EXPECT_EQ(texts(1'000'000), (std::vector<std::string>{"local\u00b7mic: silent", "local\u00b7drums: quiet",
                                                        "Show zelmor", "Routing\u2026", "Settings\u2026",
                                                        "Quit zelmor"}));

  counting->calls.clear();
  ui->menu_opening();
  EXPECT_EQ(counting->count(Operation::ListOutputDevices), 1);

  // No input is called nobody, so the hub refuses the gain and choose() keeps the message for the
  // menu.
  auto failed = ui->choose(op::SetGain{"nobody", 0.5f});
  ASSERT_FALSE(failed);
  ASSERT_TRUE(ui->menu_error());
  EXPECT_EQ(*ui->menu_error(), failed.error().message);
  EXPECT_EQ(texts(1'100'000).front(), failed.error().message) << "the failure heads the menu";
  // One successful choice does three things checked below: it clears the kept error, marks the
  // window shown and queues the op for the shell. From here menu() takes its readings from the
  // live path, not from the tick's levels.
  ASSERT_TRUE(ui->choose(op::ShowWindow{}));
  EXPECT_FALSE(ui->menu_error());
  EXPECT_TRUE(ui->showing());
  EXPECT_EQ(ui->app_ops(), (std::vector<shell::AppOp>{shell::ShowWindow{}}));
  EXPECT_EQ(texts(1'200'000).front(), "local\u00b7mic: silent");
}

// A toolkit context without a window, as the headless shell draws.
struct Toolkit {
  Toolkit() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without this ImGui would save its window layout to an ini file in the working directory.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1224, 612);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Asking for the pixels builds the font atlas, which NewFrame needs; the pixels themselves are
    // not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Toolkit() { ImGui::DestroyContext(); }
  std::optional<std::chrono::nanoseconds> frame(ZelmorUi& ui, std::uint64_t now) {
    ImGui::NewFrame();
    ImGui::Begin("page");
    auto next = ui.ui(now);
    ImGui::End();
    // EndFrame without Render is enough, as no draw data is wanted.
    ImGui::EndFrame();
    return next;
  }
};

TEST_F(OnePlane, FramesFiveMillisecondsApartDrainEveryThirdAndAskLevelsEveryHundred) {
  auto ui = make();
  Toolkit toolkit;
  // The empty hub's first-run states asked for their lists once already.
  ui->page().first_run.asked_output_devices = ui->page().first_run.asked_ndi_runtime = true;
  counting->calls.clear();
  int drains = 0;
  std::optional<std::uint64_t> seen;
  for (std::uint64_t k = 0; k <= 60; ++k) {
    const auto next = toolkit.frame(*ui, 1'000'000 + 5'000 * k);
    // Nothing moves: no further frame is asked for.
    EXPECT_EQ(next, std::nullopt);
    // A drain shows as a changed time. Seen starts empty, so the first frame's drain is counted
    // too.
    if (ui->last_drain() != seen) ++drains;
    seen = ui->last_drain();
  }
  // Frames 0, 3, 6 up to 60 drain, 15 ms apart: 60 / 3 + 1 = 21. Levels go out at 0, 100, 200 and
  // 300 ms, hence 4.
  EXPECT_EQ(drains, 21);
  EXPECT_EQ(counting->count(Operation::Levels), 4);
  EXPECT_EQ(counting->count(Operation::GetState), 0);
  EXPECT_EQ(ui->frames_drawn(), 61u);
}

TEST_F(OnePlane, OneEscapeClosesTheJoinQuestionThenTheNextTheSetAsideNotice) {
  auto ui = make();
  Toolkit toolkit;
  ImGuiIO& io = ImGui::GetIO();
  // Maps Escape to slot 256 of KeysDown, the slot that press() sets and clears.
  io.KeyMap[ImGuiKey_Escape] = 256;
  ui->open_link("zelmor://join/not-a-link");
  ASSERT_TRUE(ui->join_ask().refusal());
  ui->notice().open = true;
  // The second frame sees the key up, so the next press counts as a new one and not as a key still
  // held.
  auto press = [&](std::uint64_t now) {
    io.KeysDown[256] = true;
    toolkit.frame(*ui, now);
    io.KeysDown[256] = false;
    toolkit.frame(*ui, now + 16'000);
  };
  press(1'000'000);
  // Both were open at once; the first Escape is spent on the join question and must not reach the
  // notice.
  EXPECT_FALSE(ui->join_ask().refusal());
  EXPECT_TRUE(ui->notice().open);
  press(1'100'000);
  EXPECT_FALSE(ui->notice().open);
}

TEST_F(OnePlane, AStillGoesOutEveryQuietFrameAndEveryQuarterSecondWhileLive) {
  auto ui = make();
  EXPECT_TRUE(ui->still_due(1'000'000));
  EXPECT_TRUE(ui->still_due(1'016'000)) << "nothing moves: every frame";
  ui->page().dragging = true;
  // The drag makes the window live when the frame ends, not when the flag is set.
  ui->frame_end(1'032'000);
  ASSERT_TRUE(ui->live());
  // The last still went out at 1'016'000, so the next is due at 1'266'000, a quarter second on.
  // Asking too early returns false and does not move that time.
  EXPECT_FALSE(ui->still_due(1'032'000));
  EXPECT_FALSE(ui->still_due(1'265'999));
  EXPECT_TRUE(ui->still_due(1'266'000));
  // The still just granted restarts the quarter second.
  EXPECT_FALSE(ui->still_due(1'282'000));
}

TEST_F(OnePlane, AMovedHistoryReadsTheOpenMappingAgainAndAFailedReadKeepsIt) {
  auto ui = make();
  add_osc("drums");
  counting->calls.clear();
  ui->poll_at(1'000'000);
  EXPECT_EQ(counting->count(Operation::GetControllerMapping), 0) << "no mapping open";
  zelmor_api::control::ControllerMapping shown;
  // The hub has no controller called pad, so the read below is sent and counted but fails.
  shown.controller = "pad";
  ui->page().lists.mapping = shown;
  add_osc("keys");
  ui->poll_at(1'250'000);
  EXPECT_EQ(counting->count(Operation::GetControllerMapping), 1);
  EXPECT_EQ(ui->page().lists.mapping, shown) << "no controller of that name: the mapping stays";
  ui->poll_at(1'500'000);
  EXPECT_EQ(counting->count(Operation::GetControllerMapping), 1) << "nothing moved";
}

// The Control tab's poll, a mapping edit and Learn each read the mapping
// again; a read that fails leaves the one shown.
TEST_F(OnePlane, AFailedMappingReadFromTheTabsPollAnEditOrLearnKeepsTheMappingShown) {
  // Added before the UI is made, so that the window knows the input from its first state.
  add_osc("keys");
  auto ui = make();
  ASSERT_TRUE(ui->send(op::GetControllerMapping{"keys"}));
  ASSERT_TRUE(ui->page().lists.mapping);
  // A copy, so the comparisons below are against the mapping as first read and not against the
  // page's own.
  const auto shown = *ui->page().lists.mapping;
  ASSERT_EQ(shown.controller, "keys");
  counting->failing.insert(Operation::GetControllerMapping);
  (void)ui->send(op::GetControllerMapping{"keys"});
  EXPECT_EQ(ui->page().lists.mapping, shown) << "the poll";
  (void)ui->send(op::SetControllerMapping{"keys", shown.rows, false});
  EXPECT_EQ(ui->page().lists.mapping, shown) << "a mapping edit";
  (void)ui->send(op::LearnMapping{"keys", {}});
  EXPECT_EQ(ui->page().lists.mapping, shown) << "Learn";
  // From here the failure comes from the hub itself and not from the counter.
  counting->failing.clear();
  // A controller the hub does not know fails the read the same way.
  (void)ui->send(op::GetControllerMapping{"gone"});
  EXPECT_EQ(ui->page().lists.mapping, shown) << "an unknown controller";
}

// Accepts the channel with or without the local prefix. A missing mix or gain gives -1, which none
// of the gains set here equals.
float main_gain(const zelmor_api::state::HubState& state, const std::string& input) {
  for (const auto& mix : state.mixes)
    if (mix.name == "main")
      for (const auto& gain : mix.gains)
        if (gain.channel == input || gain.channel == "local·" + input) return gain.gain;
  return -1;
}

TEST_F(OnePlane, ADragOfAGainIsOneHistoryEntryOfTheWindowAndEscapePutsItBack) {
  auto ui = make();
  const auto before = main_loop::block_on(api->history({}));
  ASSERT_TRUE(before);
  auto drag = [&](bool escape) {
    ui->page().ops.push_back(op::GestureBegin{"gain mic"});
    ui->edits({});
    // Sixty steps take the gain from 0.99 down to 0.40, each applied by its own edits() call as
    // separate frames would.
    for (int step = 1; step <= 60; ++step) {
      ui->page().ops.push_back(op::SetGain{"mic", 1.0f - static_cast<float>(step) / 100});
      ui->edits({});
    }
    // The last move, the end of the gesture and, on the first run, Escape all arrive in one
    // edits() call, and Escape still wins.
    ui->page().ops.push_back(op::SetGain{"mic", 0.3f});
    ui->page().ops.push_back(op::GestureEnd{true});
    ui->edits({escape, false, false});
  };
  // The escaped drag goes first: it must leave gain and history as they were, so the second drag
  // starts from 1.0 and can be measured against the same before.
  drag(true);
  EXPECT_EQ(main_gain(ui->state(), "mic"), 1.0f);
  EXPECT_EQ(main_loop::block_on(api->history({}))->entries, before->entries);
  EXPECT_EQ(ui->page().errors, Lines{});

  drag(false);
  EXPECT_EQ(main_gain(ui->state(), "mic"), 0.3f);
  const auto after = main_loop::block_on(api->history({}));
  // The 61 gain changes between begin and end fold into one entry.
  ASSERT_EQ(after->entries.size(), before->entries.size() + 1);
  EXPECT_EQ(after->entries.back().author, zelmor_api::history::Author::gui);
  EXPECT_EQ(ui->state().history.at, after->entries.back().id);
}

TEST(LibraryMarks, OnlyTheLayersFoldersAndFilesChangedOnDiskCount) {
  zelmor_api::state::HubState a;
  auto b = a;
  // A new revision and one more input leave the marks equal, so such edits do not pass for a
  // change in the libraries.
  b.rev = 9;
  b.inputs.resize(1);
  EXPECT_EQ(library_marks(a), library_marks(b));
  b.layers.vibe.locked = true;
  EXPECT_NE(library_marks(a), library_marks(b));
  // Copied from a, not b, so the file changed on disk is the sole difference.
  auto c = a;
  c.changed_on_disk.resize(1);
  EXPECT_NE(library_marks(a), library_marks(c));
}

TEST(Lines, ChannelIdsThenDestinationsWithTheirStatesInTheViewsOrder) {
  View view;
  view.channels.resize(2);
  view.channels[0].id = "local·osc";
  view.channels[1].id = "studio·keys";
  view.dests.resize(2);
  view.dests[0].name = "td";
  view.dests[0].state = "live";
  // Left without a state, so its line must end at the name, with no trailing dot.
  view.dests[1].name = "lights";
  EXPECT_EQ(TunerPage::lines(view), (std::vector<std::string>{"channel local·osc", "channel studio·keys",
                                                              "destination td · live", "destination lights"}));
  EXPECT_TRUE(TunerPage::lines({}).empty());
}

}  // namespace
}  // namespace zelmor::gui::app
