// The takes and replays parts on their own: a takes folder and a recorder
// without audio, and replays opened into a namespace of hubs with no router.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_commits.hpp"
#include "ovanti-zelmor/control_plane/plane/store_marks.hpp"
#include "ovanti-zelmor/control_plane/plane/store_running.hpp"
#include "ovanti-zelmor/control_plane/plane/store_takes.hpp"
#include "ovanti-zelmor/live/replay/host.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"

namespace zelmor::plane::store_takes_part_test {
namespace {

namespace fs = std::filesystem;
using zelmor_api::state::ReplayState;

// A takes folder on disk with one finished take in it. The process id in the path keeps test
// processes running at the same time apart, but two of these in one process would share the
// folder. `root` must stay declared before `dir`, which is built from it.
struct TakesFolder {
  fs::path root = fs::temp_directory_path() / ("takes-part-" + std::to_string(::getpid()));
  fs::path dir = root / "takes";
  TakesFolder() {
    fs::create_directories(dir / "2024-04-01T09-00-00-b");
    std::ofstream(dir / "2024-04-01T09-00-00-b" / "take.toml") << "events = 3\n";
  }
  // Removes the root and not just `dir`, so takes recorded during the test go too.
  ~TakesFolder() { fs::remove_all(root); }
  // Each call makes a new recorder on the same folder.
  std::shared_ptr<takes::Control> recorder() const {
    takes::Meta templ;
    templ.sample_rate = 48000;
    templ.channels = 2;
    return std::make_shared<takes::Control>(dir, templ, nullptr);
  }
};

TEST(TakesPart, FolderIsTheRecordersElseTheStartedOneElseNone) {
  TakesFolder folder;
  plane::Setup setup;
  auto none = parts::Takes{}.dir(setup);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "this hub has no takes directory");
  setup.folder_defaults.takes = "/elsewhere";
  // With no recorder the folder from the setup's defaults is used.
  EXPECT_EQ(parts::Takes{}.dir(setup), fs::path("/elsewhere"));
  // The setup still names "/elsewhere" here, so this shows that the recorder's folder wins over
  // it.
  EXPECT_EQ(parts::Takes(folder.recorder()).dir(setup), folder.dir);
}

TEST(TakesPart, ListFollowsTheFolderAndHidesTheTakeBeingRecorded) {
  TakesFolder folder;
  const plane::Setup setup;
  parts::Takes takes(folder.recorder());
  // follow tells whether the list changed: the first look finds the take already in the folder,
  // the second finds nothing new.
  EXPECT_TRUE(takes.follow(setup));
  ASSERT_EQ(takes.list().size(), 1u);
  EXPECT_FALSE(takes.follow(setup)) << "nothing changed since the last look";

  ASSERT_TRUE(takes.start("Set", takes::Documents{}, zelmor_api::layers::TakeLayers{}));
  // The name is only known once recording has begun, and it is copied because status is asked here
  // while the take still runs; the checks after the stop need it.
  const std::string recording = *takes.status()->take;
  // Asking for the running take as a finished one is refused with its own message, not as an
  // unknown name.
  auto busy = takes.finished(setup, recording);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().message.find("is still recording"), std::string::npos) << busy.error().message;
  takes.follow(setup);
  EXPECT_EQ(takes.list().size(), 1u) << "the take being recorded is not listed";

  ASSERT_TRUE(takes.stop());
  // Once stopped, the take counts as finished, so the list goes from one to two: the one made by
  // the folder and the one just recorded.
  EXPECT_TRUE(takes.follow(setup));
  EXPECT_EQ(takes.list().size(), 2u);

  ASSERT_TRUE(takes.trash(setup, "2024-04-01T09-00-00-b"));
  EXPECT_TRUE(takes.follow(setup)) << "a take moved away is read again at once";
  ASSERT_EQ(takes.list().size(), 1u);
  EXPECT_EQ(takes.list()[0].name, recording);
  // The first trash took the take out of the folder, so the same name is now unknown.
  auto gone = takes.trash(setup, "2024-04-01T09-00-00-b");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no take \"2024-04-01T09-00-00-b\" (list_takes names them)");
}

TEST(TakesPart, WithoutARecorderNothingRecordsAndTheLookKeepsItsPace) {
  parts::Takes takes;
  EXPECT_FALSE(takes.has_recorder());
  EXPECT_FALSE(takes.status());
  EXPECT_FALSE(takes.stop());
  // The clock's zero point is used on purpose: the first look is due even then, so having never
  // looked must not be confused with having looked at time zero.
  const Instant t0{};
  EXPECT_TRUE(takes.look_due(t0, std::chrono::seconds(2)));
  EXPECT_FALSE(takes.look_due(t0 + std::chrono::seconds(1), std::chrono::seconds(2)));
  // Exactly two seconds is enough. The refused ask at one second did not count as a look; had it
  // done so, only one second would have passed by now.
  EXPECT_TRUE(takes.look_due(t0 + std::chrono::seconds(2), std::chrono::seconds(2)));
}

// The commits a served takes part makes, counted.
struct CountedCommits final : parts::Commits {
  // Counts calls, so a test can tell an edit that committed from one that was refused.
  int made = 0;
  StatePatch commit_touching(Touch) override {
    ++made;
    return {};
  }
};

TEST(TakesPart, ServedEditsCommitOnceEachAndRefusalsCommitNothing) {
  TakesFolder folder;
  parts::Running core;
  parts::MachineMarks marks;
  CountedCommits commits;
  parts::Takes takes(folder.recorder());
  // From here the part's own edits need no setup passed in and commit by themselves. The three
  // objects are declared before `takes` and so are destroyed after it.
  takes.serve(core, marks, commits);

  ASSERT_TRUE(takes.rename_take("2024-04-01T09-00-00-b", "Opening"));
  EXPECT_EQ(commits.made, 1);
  auto unknown = takes.delete_take("2024-05-01T10-00-00-x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "no take \"2024-05-01T10-00-00-x\" (list_takes names them)");
  EXPECT_EQ(commits.made, 1) << "a refused trash commits nothing";

  // Together this start and the stop below add one commit, taking the count from 1 to 2.
  ASSERT_TRUE(takes.start("Set", takes::Documents{}, zelmor_api::layers::TakeLayers{}));
  auto stopped = takes.record_stop();
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_FALSE(stopped->on);
  EXPECT_EQ(commits.made, 2);
  EXPECT_TRUE(marks.touched()) << "a stop touches the machine's marks";

  // A second part without a recorder shares the same counter, so its refusal has to leave the
  // count at 2.
  parts::Takes none;
  none.serve(core, marks, commits);
  auto refused = none.record_stop();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this hub has no recorder");
  EXPECT_EQ(commits.made, 2);
}

// Looks only at the name, so a replay still preparing counts as mounted too.
bool replay_mounted(const channels::Hubs& hubs, std::string_view name) {
  return std::ranges::any_of(hubs.inputs(), [&](const zelmor_api::state::Input& i) { return i.name == name; });
}

// Replays with a host, their hubs and an empty list of what plays. The host is set in the
// constructor because the tests open replays straight away.
struct ReplaysHere {
  parts::Replays replays;
  channels::Hubs hubs = channels::Hubs::make(channels::LocalHub{});
  std::vector<router::Playing> playing;
  ReplaysHere() { replays.set_host(std::make_shared<replay::ReplayHost>()); }
  parts::Replays::Opening open(bool beside) {
    zelmor_api::ZelmorApiReplayStartParams p;
    p.take = "2024-04-01T09-00-00-b";
    p.beside = beside;
    // Opening gives an answer at once, in the preparing state. How reading the take went is told
    // later through opened(), matched by the ticket.
    auto opening = replays.open(p, "/takes/2024-04-01T09-00-00-b", hubs);
    EXPECT_TRUE(opening) << opening.error().message;
    return *opening;
  }
};

TEST(ReplaysPart, OpeningsTakeFreshNumbersTicketsAndBesideKeys) {
  ReplaysHere r;
  const auto first = r.open(true);
  const auto second = r.open(true);
  EXPECT_NE(first.ticket, second.ticket);
  EXPECT_NE(first.answer.source, second.answer.source);
  ASSERT_TRUE(first.answer.beside && second.answer.beside);
  // Both openings are of the same take, so the second key is the first with "-2" added to keep
  // them apart.
  EXPECT_EQ(*second.answer.beside, *first.answer.beside + "-2");
  EXPECT_EQ(first.answer.state, ReplayState::preparing);
  EXPECT_TRUE(replay_mounted(r.hubs, first.answer.source));

  // Once one stops its number is free again.
  ASSERT_TRUE(r.replays.stop(first.answer.source, r.hubs, r.playing));
  // The second replay is still mounted, so the name given here is the one just freed and not
  // simply the next in line.
  EXPECT_EQ(r.open(false).answer.source, first.answer.source);
}

TEST(ReplaysPart, AFailedOpeningIsMountedAsFailedAndAStoppedOneIsForgotten) {
  ReplaysHere r;
  const auto failing = r.open(false);
  // A failed read still yields a result, since the ticket was waiting for one, but there is
  // nothing to prepare. This uses the ticket up, so a second answer to it is ignored.
  auto opened = r.replays.opened(failing.ticket, std::unexpected(ovanti_base::Error("no take here")), r.hubs);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->prepare);
  EXPECT_FALSE(r.replays.opened(failing.ticket, std::unexpected(ovanti_base::Error("again")), r.hubs))
      << "a failed replay is not opened twice";

  const auto stopped = r.open(false);
  // Nothing was put into `playing`, so the stop reports that the replay was not playing though it
  // was mounted.
  auto stop = r.replays.stop(stopped.answer.source, r.hubs, r.playing);
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->was_playing);
  EXPECT_FALSE(replay_mounted(r.hubs, stopped.answer.source));
  EXPECT_FALSE(r.replays.opened(stopped.ticket, std::unexpected(ovanti_base::Error("late")), r.hubs))
      << "a replay stopped while its take opened stays stopped";

  auto unknown = r.replays.stop("replay-9", r.hubs, r.playing);
  ASSERT_FALSE(unknown);
  // The failed replay was never stopped, yet it is not named among those playing.
  EXPECT_EQ(unknown.error().message, "no replay \"replay-9\"; playing: none");
}

TEST(ReplaysPart, RoutesGoBackOnlyToTheReplayStillPlaying) {
  router::Playing p;
  p.hub = "replay-1";
  p.take = "t1";
  inputs::InputChannel voice;
  voice.name = "voice";
  voice.kind = zelmor_api::state::InputKind::audio;
  p.channels.push_back(voice);
  // Gains are keyed by the hub's name, a middle dot and the channel's name.
  p.gains["replay-1\u00B7voice"] = 0.5F;
  std::vector<router::Playing> playing{p};

  documents::Doc left;
  parts::Replays::capture(playing, left);
  ASSERT_EQ(left.replays.size(), 1u);
  EXPECT_EQ(left.replays.begin()->second.gain, 0.5F);

  documents::Doc to = left;
  to.replays.begin()->second.gain = 1.0F;
  parts::Replays replays;
  // back only works out the new routes; `playing` changes when put_back is given the copies. A
  // gain of 1.0 is stored as no row, so going from 0.5 to 1.0 empties the gains.
  auto back = replays.back(playing, left, to);
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->copies.size(), 1u);
  EXPECT_TRUE(back->copies[0].gains.empty()) << "unity is no row";
  replays.put_back(back->copies, playing);
  EXPECT_TRUE(playing[0].gains.empty());

  // The hub is still "replay-1" but plays another take, so the saved routes are not for it. The
  // call succeeds with no copies and a note saying why.
  playing[0].take = "another";
  auto stale = replays.back(playing, left, to);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->copies.empty());
  ASSERT_EQ(stale->notes.size(), 1u);
  EXPECT_NE(stale->notes[0].find("has stopped"), std::string::npos) << stale->notes[0];
}

}  // namespace
}  // namespace zelmor::plane::store_takes_part_test
