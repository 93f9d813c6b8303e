/*
 * Drives the control plane from outside: calls by name, one request's way from edit to patch,
 * journal and file, the timing of autosaves, the worker, the redaction of the mesh key, and the
 * messages console pages get. Store cases call a Store on the test's own thread and step time
 * through `tick`. Plane cases wrap the store in an Exec, let a Plane serve it on a thread of its
 * own and block on the answers. Where both are needed, the Folder is declared ahead of the store
 * or plane, because stopping can still write into it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/shim.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane::plane_test {
namespace {

namespace fs = std::filesystem;
using zelmor_api::ZelmorApiGetStateParams;
using zelmor_api::ZelmorApiSetDeviceDelayParams;
using zelmor_api::ZelmorApiSetMixGainParams;
using zelmor_api::ZelmorApiSetSignalDelayParams;

// The comments in this text are what the write-back is checked against: they must survive an edit
// of the file. `mic` stands here under its bare key, which an edit of the gain replaces with the
// id.
constexpr const char* kConfig =
    "# the hub\n"
    "[sync]\n"
    "signal_delay_ms = 0 # kept\n"
    "td_round_trip_ms = 0\n"
    "\n"
    "[[mix]]\n"
    "name = \"main\"\n"
    "[mix.gains]\n"
    "mic = 1.0\n";

// A file that can't be opened reads as an empty text and not as an error.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text is in the file when this returns.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The object's address joins the process id in the name, so two folders alive at once in one
// process stay apart.
struct Folder {
  fs::path dir;
  Folder() {
    dir = fs::temp_directory_path() / ("plane-test-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(dir);
    write(config(), kConfig);
  }
  ~Folder() { fs::remove_all(dir); }
  fs::path config() const { return dir / "zelmor.toml"; }
};

using testing::mic_config;

// With `CommandLine` the store keeps a journal and writes the file back; cases that want neither
// pass `BuiltIn`.
StoreInit init_for(const fs::path& path, config::Source source = config::Source::CommandLine) {
  return testing::mic_init(path, source);
}

// A clock that tests step by hand.
struct Stepped {
  Instant now = Clock::now();
  // The store's clock reads `now` through `this`, so stepping the member is enough to move time.
  // The object must stay where it is while the store uses the clock.
  void attach(Store& store) {
    store.context().set_clock([this] { return now; });
  }
};

template <class T>
T ok(std::expected<T, ApiError> r) {
  // EXPECT and not ASSERT, because gtest's ASSERT returns without a value and can't be used in a
  // function that has a result.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return std::move(*r);
}

// ---------------------------------------------------------------------------
// Plane calls

TEST(PlaneCalls, ByNameDecodesOrSaysWhatIsWrong) {
  Folder f;
  // Declared after the folder and so destroyed before it, while the directory still exists for a
  // last write.
  Plane plane(std::make_shared<Exec>(Store::make(init_for(f.config()))));
  auto caller = plane.caller(Author::mcp);

  auto state = caller->call("get_state", nullptr);
  auto got = block_on(state);
  ASSERT_TRUE(got) << got.error().message;
  // The fallback 99 differs from the expected 0, so a field that isn't there fails the check
  // instead of passing as zero.
  EXPECT_EQ(got->value("device_delay_ms", 99), 0);

  // The error's kind tells the cases apart: an unknown name is `failed`, a known name with bad
  // parameters is `invalid_params`, and a method this plane can't carry out is `not_supported`.
  auto misspelt = caller->call("get_stat", nlohmann::json::object());
  auto wrong = block_on(misspelt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ovanti_api::ApiErrorKind::failed);
  EXPECT_TRUE(
      wrong.error().message.starts_with("unknown method \"get_stat\"; methods: get_state, changes_since, "))
      << wrong.error().message;
  // Just the start and the end of the list are pinned, so a method added in between doesn't break
  // the test.
  EXPECT_TRUE(wrong.error().message.ends_with(", show_window, open_link"));

  // The mix is named, but the channel and the gain are left out.
  auto bad = caller->call("set_mix_gain", nlohmann::json{{"mix", "main"}});
  auto refused = block_on(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ovanti_api::ApiErrorKind::invalid_params);
  EXPECT_TRUE(refused.error().message.starts_with("invalid parameters for set_mix_gain: "));

  auto later = caller->call("screenshot", nlohmann::json::object());
  auto unsupported = block_on(later);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().kind, ovanti_api::ApiErrorKind::not_supported);
  EXPECT_NE(unsupported.error().message.find("screenshot"), std::string::npos);
}

TEST(PlaneCalls, AStoppedPlaneAnswersAtOnceAndQueuedCallsHearMidCall) {
  // A channel with no plane behind it: nobody takes the call out, so the test itself decides when
  // the plane ends.
  auto channel = std::make_shared<PlaneChannel>();
  ToApiThread caller(channel, Author::gui);
  auto queued = caller.call("get_state", nullptr);
  // Without this poll the close below would come before the call was in the queue, and the error
  // would be the one for a plane that has already stopped.
  EXPECT_FALSE(queued.poll(ovanti_api::Waker()));  // queued at its first poll
  channel->close();  // the plane ends with the call still queued
  auto mid = block_on(queued);
  ASSERT_FALSE(mid);
  EXPECT_EQ(mid.error().message, "the hub's control plane stopped mid-call");

  auto after = caller.call(zelmor_api::ZelmorRequest(ZelmorApiGetStateParams{}));
  auto stopped = block_on(after);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "the hub's control plane has stopped");
  EXPECT_EQ(stopped.error().kind, ovanti_api::ApiErrorKind::failed);
}

TEST(PlaneCalls, ASettleWaitsWhileAWorkerJobIsOut) {
  Folder f;
  Plane plane(std::make_shared<Exec>(Store::make(init_for(f.config()))));
  // Holds the worker's job for as long as the test wants. The future is shared because the lambdas
  // that carry it are copied.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> answered{false};
  plane.channel()->send(call::Job{[released, &answered](Store& s) {
    // Two stages: this function runs on the worker and waits, and the function it returns runs
    // later with the store. `answered` is set in the second.
    s.worker().run([released, &answered]() -> Realiser::Answer {
      released.wait();
      return [&answered](Store&) { answered = true; };
    });
  }});
  auto [reply, settled] = ovanti_api::reply_slot<std::monostate>();
  plane.channel()->send(call::Settle{std::move(reply)});
  // Two full turns after the settle: it is still waiting.
  auto caller = plane.caller(Author::gui);
  // Calls are taken in order, so two reads answered after the settle show that the plane had its
  // chance to answer it. That makes the empty poll below mean something without a sleep.
  for (int i = 0; i < 2; ++i) {
    auto turn = caller->call("get_state", nullptr);
    ASSERT_TRUE(block_on(turn));
  }
  EXPECT_FALSE(settled.poll(ovanti_api::Waker()).has_value());
  release.set_value();
  EXPECT_TRUE(block_on(settled).has_value());
  // Checked without a further wait: the settle is answered after the worker's answer has run on
  // the store, and not as soon as the job is done.
  EXPECT_TRUE(answered);
}

// ---------------------------------------------------------------------------
// The road of one request, driven as the console drives it

TEST(PlaneRoad, EveryEditIsCommittedPatchedJournaledAndWrittenBack) {
  Folder f;
  // Filled on the plane's thread and read on the test's, hence the mutex. Both stand outside the
  // inner block, so they outlive the plane whose hook writes to them.
  std::vector<StatePatch> pages;
  std::mutex pages_mutex;
  {
    Plane plane(std::make_shared<Exec>(Store::make(init_for(f.config()))));
    plane.on_patches([&](std::vector<StatePatch> p) {
      std::lock_guard lock(pages_mutex);
      pages.insert(pages.end(), p.begin(), p.end());
    });
    zelmor_api::LocalZelmorApi api(plane.caller(Author::gui));

    auto start = api.changes_since({});
    const std::uint64_t cursor = ok(block_on(start)).cursor;

    auto gain = api.set_mix_gain(ZelmorApiSetMixGainParams{"main", "mic", 0.5F});
    StatePatch patch = ok(block_on(gain));
    // Revisions rise by one with each commit that changes something, so the first edit after the
    // cursor is `cursor + 1`.
    EXPECT_EQ(patch.rev, cursor + 1);
    // The gain, the history entry the edit is about to make, and the mark of
    // the routing that holds the mixes and has no folder to save itself in.
    std::vector<std::string> paths;
    for (const PathValue& c : patch.changes) paths.push_back(c.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"history/at", "history/undo", "layers/routing/dirty",
                                               "mixes/main/gains"}));

    auto delay = api.set_device_delay(ZelmorApiSetDeviceDelayParams{40});
    ok(block_on(delay));
    // One over the limit. The refusal must leave no trace: patches, journal, history and the
    // pages' hook all count two edits further down, not three.
    auto too_long = api.set_signal_delay(ZelmorApiSetSignalDelayParams{5001});
    auto refused = block_on(too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "5001 ms is more than the 5000 ms a delay may be");

    auto since = api.changes_since({cursor});
    Changes changes = ok(block_on(since));
    ASSERT_EQ(changes.patches.size(), 2u);
    // The patch handed to the caller and the one kept for those who follow along are equal, so a
    // page may use either.
    EXPECT_EQ(changes.patches[0], patch);
    EXPECT_FALSE(changes.resync);

    auto state = api.get_state({});
    zelmor_api::state::HubState hub = ok(block_on(state));
    EXPECT_EQ(hub.device_delay_ms, 40u);
    // The label names the latest edit, the delay, and not the gain set before it.
    EXPECT_EQ(hub.history.undo, "device delay 40 ms");
    ASSERT_EQ(hub.mixes.at(0).name, "main");
    ASSERT_EQ(hub.mixes[0].gains.size(), 1u);
    EXPECT_EQ(hub.mixes[0].gains[0].channel, "local·mic");
    EXPECT_EQ(hub.mixes[0].gains[0].gain, 0.5f);

    auto journal = api.journal({});
    auto entries = ok(block_on(journal)).entries;
    ASSERT_EQ(entries.size(), 2u);  // the refused edit and the reads are not journaled
    EXPECT_EQ(entries[0].seq, 0u);
    EXPECT_EQ(entries[0].author, Author::gui);
    EXPECT_EQ(entries[1].request.method(), "set_device_delay");

    auto history = api.history({});
    EXPECT_EQ(ok(block_on(history)).entries.size(), 2u);
  }  // stopping the plane writes what is still due

  const std::string text = read(f.config());
  // The sync points live in the outputs file: the configuration's own
  // `[sync]` is left as the user wrote it.
  EXPECT_NE(text.find("signal_delay_ms = 0 # kept\ntd_round_trip_ms = 0\n"), std::string::npos) << text;
  // Kept by the channel's id; the bare key it had at unity is gone.
  EXPECT_NE(text.find("\"local\u00B7mic\" = 0.5\n"), std::string::npos) << text;
  // The newline in front ties the match to a line that begins with the bare key.
  EXPECT_EQ(text.find("\nmic = "), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("# the hub\n"));

  const fs::path journal = f.dir / "journal.jsonl";
  const std::string lines = read(journal);
  EXPECT_TRUE(lines.starts_with(R"({"seq":0,"author":"gui","vibe":"default","request":{"set_mix_gain":)"))
      << lines;
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 lets the owner read and
  // write and gives nobody else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::lock_guard lock(pages_mutex);
  // Counted after the plane has stopped, when no further patch can arrive.
  EXPECT_EQ(pages.size(), 2u);
}

TEST(PlaneRoad, ABuiltInConfigurationKeepsNoJournalAndWritesNothing) {
  Folder f;
  auto store = Store::make(init_for(f.config(), config::Source::BuiltIn));
  EXPECT_FALSE(store->history().journal_path());
  ok(store->set_device_delay(10));
  EXPECT_FALSE(store->marks().due());
  // The edit itself is taken and gets its revision; what a built-in configuration lacks is a place
  // to keep it.
  EXPECT_EQ(store->patches().rev(), 1u);
}

TEST(PlaneRoad, AReplayStopsAtTheFirstFailingEntryAndNamesIt) {
  Folder f;
  Exec exec(Store::make(init_for(f.config())));
  // The middle entry asks for a gain of 9 where 4 is the most. Nothing is rolled back and nothing
  // after it runs: the delay stays at the first entry's 20, not the third's 30, and the history
  // holds one entry.
  std::vector<JournalEntry> entries{
      {0, Author::gui, "", zelmor_api::ZelmorRequest(ZelmorApiSetDeviceDelayParams{20})},
      {1, Author::mcp, "", zelmor_api::ZelmorRequest(ZelmorApiSetMixGainParams{"main", "mic", 9.0F})},
      {2, Author::gui, "", zelmor_api::ZelmorRequest(ZelmorApiSetDeviceDelayParams{30})},
  };
  auto replayed = exec.replay(entries);
  ASSERT_FALSE(replayed);
  EXPECT_TRUE(replayed.error().message.starts_with("journal entry 1 (set_mix_gain): gain 9 is not in 0..=4"))
      << replayed.error().message;
  auto held = exec.lock();
  EXPECT_EQ(held->state().device_delay_ms, 20u);
  EXPECT_EQ(held->history().entries().size(), 1u);
}

// ---------------------------------------------------------------------------
// Commit and change patches

TEST(Commit, ChangesSinceHoldsTheLast1024Patches) {
  Folder f;
  auto store = Store::make(init_for(f.config(), config::Source::BuiltIn));
  // Alternates between 2 and 1, so each call changes the value. A repeated value would make no
  // revision, and the count would fall short of 1030.
  for (std::uint32_t i = 1; i <= 1030; ++i) ok(store->set_signal_delay(i % 2 == 0 ? 1 : 2));
  const std::uint64_t rev = store->patches().rev();
  ASSERT_EQ(rev, 1030u);
  EXPECT_TRUE(store->changes_since(rev - 1030).resync);
  // Of 1030 patches, those with revisions 7 to 1030 are kept. A cursor at 1030 - 1024 = 6 needs 7
  // onwards and is served in full; a cursor at 5 would need patch 6, which is gone, so it gets
  // `resync`.
  Changes kept = store->changes_since(rev - 1024);
  EXPECT_FALSE(kept.resync);
  ASSERT_EQ(kept.patches.size(), 1024u);
  EXPECT_EQ(kept.patches.front().rev, rev - 1023);
  EXPECT_EQ(kept.patches.back().rev, rev);
  EXPECT_TRUE(store->changes_since(rev - 1025).resync);

  // Asking without a cursor gives the present one and no patches, which is how a follower starts.
  // A cursor ahead of the store can't be continued from, so it asks for a resync too.
  EXPECT_EQ(store->changes_since(std::nullopt), (Changes{rev, {}, false}));
  EXPECT_EQ(store->changes_since(rev), (Changes{rev, {}, false}));
  EXPECT_EQ(store->changes_since(rev + 1), (Changes{rev, {}, true}));

  // A commit that changes nothing keeps the revision and records nothing.
  StatePatch none = store->commit_touching(Touch::sync);
  // The patch for an empty commit bears the present revision, not a new one.
  EXPECT_EQ(none, (StatePatch{rev, {}, {}, {}}));
  EXPECT_EQ(store->patches().rev(), rev);
  EXPECT_TRUE(store->changes_since(rev).patches.empty());
}

// A store on a stepped clock, past its first disk check.
struct Ticked {
  // The cases unpack these members by position as `[f, store, clock, t0]`, so their order has to
  // stay in step with those bindings.
  Folder f;
  std::unique_ptr<Store> store = Store::make(init_for(f.config()));
  Stepped clock;
  Instant t0 = clock.now;
  Ticked() {
    clock.attach(*store);
    // Has the first disk check happen at `t0`, which fixes when the later ones fall due.
    store->tick(t0);
  }
};

TEST(Commit, TwoEditsWithinTheDelayMakeOneWriteAfterTheSecond) {
  Ticked ticked;
  auto& [f, store, clock, t0] = ticked;
  ok(store->settings().set_record_video_cap(zelmor_api::state::VideoCap::p1440));
  EXPECT_EQ(store->marks().due(), t0 + kAutosaveDelay);
  // The second edit comes 300 ms in and moves the write to 300 + 500 = 800 ms. Each edit starts
  // the delay afresh, so the write comes after the editing has paused.
  clock.now = t0 + std::chrono::milliseconds(300);
  ok(store->settings().set_record_video(false));
  EXPECT_EQ(store->marks().due(), t0 + std::chrono::milliseconds(800));

  // 700 ms is past the first edit's deadline of 500 ms but ahead of the new one, so the file must
  // still be as it was.
  store->tick(t0 + std::chrono::milliseconds(700));
  EXPECT_EQ(read(f.config()), kConfig);
  store->tick(t0 + std::chrono::milliseconds(800));
  EXPECT_NE(read(f.config()).find("video = false\n"), std::string::npos);
  EXPECT_FALSE(store->marks().due());
  // The hub's own write is not taken for an outside edit.
  store->tick(t0 + std::chrono::seconds(3));
  EXPECT_TRUE(store->state().changed_on_disk.empty());
}

// A configuration edited by hand is not written over: the hub's edits wait
// for a reload, and the hand edit stays as it was typed.
TEST(Commit, AConfigEditedByHandIsNotWrittenOver) {
  Ticked ticked;
  auto& [f, store, clock, t0] = ticked;
  // Typed as true by hand while the hub sets false, so the text on disk shows which of the two
  // won.
  const std::string by_hand = std::string(kConfig) + "\n[record]\nvideo = true # typed\n";
  write(f.config(), by_hand);
  ok(store->settings().set_record_video(false));
  // Past the 500 ms deadline of the edit. The write is given up and its mark cleared, and the file
  // is listed as changed on disk instead.
  store->tick(t0 + std::chrono::seconds(1));
  EXPECT_EQ(read(f.config()), by_hand);
  EXPECT_FALSE(store->marks().due());
  ASSERT_EQ(store->state().changed_on_disk.size(), 1u);
  EXPECT_EQ(store->state().changed_on_disk[0].message, "zelmor.toml changed on disk");
}

TEST(Commit, AFailedWriteShowsAndWaitsForTheNextEdit) {
  Ticked ticked;
  auto& [f, store, clock, t0] = ticked;
  ok(store->settings().set_record_video(false));
  // The edit is already marked when the file goes, so the failure happens in the write at the next
  // tick and not in the call.
  fs::rename(f.config(), f.dir / "away.toml");  // the file cannot be rewritten now
  store->tick(t0 + std::chrono::seconds(1));
  EXPECT_FALSE(store->marks().due()) << "a failed autosave is not tried again on its own";
  // The failure is the configuration's own: no other file's row carries it.
  ASSERT_TRUE(store->marks().failure(0));
  EXPECT_NE(store->marks().failure(0)->find("not saved"), std::string::npos);
  EXPECT_FALSE(store->state().layers.inputs.failed);
  EXPECT_FALSE(fs::exists(f.config())) << "a file gone is not made again";

  fs::rename(f.dir / "away.toml", f.config());
  // The file is back, but nothing is due any more, so this tick writes nothing and the text is
  // still the first one.
  store->tick(t0 + std::chrono::seconds(3));
  EXPECT_EQ(read(f.config()), kConfig);
  // A new edit sets the mark again, and its write carries the earlier one along: `video = false`
  // was set before the failure and still gets into the file.
  ok(store->settings().set_record_video_cap(zelmor_api::state::VideoCap::p1440));
  store->tick(t0 + std::chrono::seconds(5));
  EXPECT_FALSE(store->marks().due());
  EXPECT_FALSE(store->marks().failure(0));
  EXPECT_NE(read(f.config()).find("video = false\n"), std::string::npos) << read(f.config());
}

TEST(Commit, TheDiskCheckListsFilesChangedByOthers) {
  Folder f;
  auto store = Store::make(init_for(f.config()));
  const Instant t0 = Clock::now();
  store->tick(t0);
  // The file is written anew with equal text and isn't listed, so it is the content that decides.
  write(f.config(), kConfig);  // the same text: not a change
  store->tick(t0 + kDiskCheck);
  EXPECT_TRUE(store->state().changed_on_disk.empty());
  write(f.config(), std::string(kConfig) + "# edited\n");
  // One and a half intervals after `t0`, between the check at one and the check at two, so the
  // edit isn't noticed yet.
  store->tick(t0 + kDiskCheck / 2 * 3);  // not due yet
  EXPECT_TRUE(store->state().changed_on_disk.empty());
  store->tick(t0 + 2 * kDiskCheck);
  ASSERT_EQ(store->state().changed_on_disk.size(), 1u);
  EXPECT_EQ(store->state().changed_on_disk[0].message, "zelmor.toml changed on disk");
}

// ---------------------------------------------------------------------------
// The worker and the sleep

TEST(Worker, JobsRunInOrderAndTheSleepFollowsJobsAndDeadlines) {
  Folder f;
  auto store = Store::make(init_for(f.config()));
  const Instant now = Clock::now();
  const auto longest = std::chrono::milliseconds(100);
  // With no job out and no write due, the plane may sleep for the longest time it is allowed.
  EXPECT_EQ(store->wait(now, longest), longest);

  std::vector<int> order;
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  // Stays on the worker until the gate opens, which keeps both jobs out while the short wait is
  // checked.
  store->worker().run([gate, &order]() -> Realiser::Answer {
    gate.wait();
    return [&order](Store&) { order.push_back(1); };
  });
  // This job has nothing to wait for and still has to come second. A worker that ran jobs side by
  // side could bring its answer first.
  store->worker().run([&order]() -> Realiser::Answer { return [&order](Store&) { order.push_back(2); }; });
  // With jobs out the sleep is cut from 100 ms to 2 ms, so that their answers are picked up soon.
  EXPECT_EQ(store->wait(now, longest), std::chrono::milliseconds(2));
  go.set_value();
  while (store->worker().jobs_out() > 0) store->realised();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  ok(store->settings().set_record_video(false));  // arms the write 500 ms after the store's clock
  // Asked for a moment one second past the deadline: an overdue write gives a wait of zero and not
  // a negative one.
  EXPECT_EQ(store->wait(*store->marks().due() + std::chrono::seconds(1), longest),
            std::chrono::nanoseconds(0));
}

TEST(Journal, TheMeshKeyIsRedactedFromConfigurationTexts) {
  // Just the key's value is replaced; the comment behind it and the other lines stay as they were.
  EXPECT_EQ(redact_secrets("[mesh]\nkey = \"s3cret\" # ours\nname = \"a\"\n"),
            "[mesh]\nkey = \"(redacted)\" # ours\nname = \"a\"\n");
  EXPECT_EQ(redact_secrets("[sync]\nsignal_delay_ms = 1\n"), "[sync]\nsignal_delay_ms = 1\n");
  // The same table written inline. Here it matters that the key is gone, not how the line looks
  // afterwards.
  EXPECT_EQ(redact_secrets("mesh = { key = \"s3cret\" }\n").find("s3cret"), std::string::npos);

  // On replay a redacted key keeps the one in force, or goes when none is.
  const std::string replayed = "[mesh]\nkey = \"(redacted)\"\nname = \"b\"\n";
  EXPECT_EQ(restore_secrets(replayed, "[mesh]\nkey = \"now\"\n"), "[mesh]\nkey = \"now\"\nname = \"b\"\n");
  EXPECT_EQ(restore_secrets(replayed, "").find("key"), std::string::npos);
  // The redacted mark alone is filled in: a text that brings a key of its own keeps it, even when
  // another is in force.
  EXPECT_EQ(restore_secrets("[mesh]\nkey = \"mine\"\n", "[mesh]\nkey = \"now\"\n"),
            "[mesh]\nkey = \"mine\"\n");
}

TEST(Worker, DelaysUpTo5000Pass) {
  // The limit itself passes and the first value above it is refused, not cut down.
  EXPECT_EQ(Store::delay(5000), 5000u);
  auto refused = Store::delay(5001);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ovanti_api::ApiErrorKind::invalid_params);
}

}  // namespace
}  // namespace zelmor::plane::plane_test

namespace zelmor::plane::shim {
namespace {

// Where the API refuses a delay above 5000 ms, the translation brings it down to the limit: a page
// that asks for 9000 gets a request for 5000, which the store accepts.
TEST(Shim, PageCommandsBecomeRequestsWithDelaysHeldTo5000) {
  auto sync = std::get<Requests>(translate(legacy::SetSync{9000, std::nullopt}));
  ASSERT_EQ(sync.requests.size(), 1u);
  EXPECT_EQ(sync.requests[0], zelmor_api::ZelmorRequest(zelmor_api::ZelmorApiSetSignalDelayParams{5000}));
  // True for an edit of the sync and false for the tempo below. It is what sends the pages a fresh
  // `hello`.
  EXPECT_TRUE(sync.touched);
  auto device = std::get<Requests>(translate(legacy::SetSync{std::nullopt, 40}));
  ASSERT_EQ(device.requests.size(), 1u);
  EXPECT_EQ(device.requests[0].method(), "set_device_delay");

  auto follow = std::get<Requests>(translate(legacy::SetFollow{"td", "music"}));
  // The request is picked by its index, so the number has to be changed along with the order of
  // the request types.
  const auto& timing = follow.requests[0].get<21>().timing;
  ASSERT_TRUE(timing);
  EXPECT_FALSE(timing->device_delay);
  // A translation has three outcomes: requests to run, a save, or a command with no API request
  // for it, such as a watch.
  EXPECT_TRUE(std::holds_alternative<Saved>(translate(legacy::Save{})));
  EXPECT_TRUE(std::holds_alternative<Untranslated>(translate(legacy::Watch{})));
  EXPECT_FALSE(std::get<Requests>(translate(legacy::SetTempo{120})).touched);
}

}  // namespace
}  // namespace zelmor::plane::shim

// ---------------------------------------------------------------------------
// Console pages, as their connections feed the plane

namespace zelmor::plane::plane_test {
namespace {

using namespace std::chrono_literals;

// One page of a running plane: what the plane offered it, in order.
struct Page {
  std::uint64_t id;
  std::shared_ptr<web::Outbox> box = std::make_shared<web::Outbox>(console::kPageQueue);
  std::vector<nlohmann::json> got;

  // Opening is a message like any other, so the plane knows the page once it has handled it. Cases
  // wait for `hello` or `state` before they send more.
  Page(Plane& plane, std::uint64_t page_id, bool read_only) : id(page_id) {
    plane.pages()->send(console::client_msg::Open{id, web::OutboxSender(box), read_only});
  }
  // Waits until a message of kind `t` came; every message up to it is kept.
  nlohmann::json until(std::string_view t) {
    // `got` is searched from its start and not cleared, so asking for a kind that came before
    // returns the first of them at once. A case that needs a later one has to count them or clear
    // `got`. After 4000 tries, 1 ms apart, the failure is recorded and an empty value returned.
    for (int i = 0; i < 4000; ++i) {
      for (const web::Text& text : box->take().texts) got.push_back(nlohmann::json::parse(*text));
      for (const auto& m : got)
        if (m["t"] == t) return m;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no " << t;
    return {};
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& m : got) out.push_back(m["t"]);
    return out;
  }
};

TEST(PlanePages, AnOpenedPageHearsHelloAndStateThenItsPatchesBeforeItsResult) {
  Folder f;
  // The test keeps the receiving end, so it can look at the commands the plane sends the router.
  auto [router_tx, router_rx] = ovanti_rt::locked_queue<router::RouterCmd>(16, nullptr);
  PlaneOptions options;
  options.router_tx = router_tx;
  Plane plane(std::make_shared<Exec>(Store::make(init_for(f.config()))), options);
  Page page(plane, 1, false);
  auto hello = page.until("hello");
  EXPECT_EQ(hello["dests"], nlohmann::json::array());
  EXPECT_EQ(hello["remaps"], nlohmann::json::array());
  EXPECT_EQ(hello["record"], nullptr);  // this hub has no recorder
  page.until("state");
  EXPECT_EQ(page.kinds(), (std::vector<std::string>{"hello", "state"}));

  plane.pages()->send(console::client_msg::Text{
      1, R"({"t":"call","id":"x","method":"set_signal_delay","params":{"ms":25},"author":"ctl"})"});
  auto result = page.until("result");
  EXPECT_EQ(result["id"], "x");
  EXPECT_EQ(result["ok"]["rev"], 1);
  // The patch comes ahead of the result, so a page that hears its call succeeded already has the
  // state that came of it.
  EXPECT_EQ(page.kinds(), (std::vector<std::string>{"hello", "state", "state_patch", "result"}));

  // A call with unreadable fields, and one that names no operation.
  plane.pages()->send(console::client_msg::Text{1, R"({"t":"call","id":"a","method":5})"});
  plane.pages()->send(console::client_msg::Text{1, R"({"t":"call","id":2,"method":"nope"})"});
  page.until("result");
  std::vector<nlohmann::json> results;
  // `until` gives back the first result straight away here, but it empties the box into `got` each
  // time, so the loop goes on until three results have been counted.
  for (int i = 0; i < 4000 && results.size() < 3; ++i) {
    page.until("result");
    results.clear();
    for (const auto& m : page.got)
      if (m["t"] == "result") results.push_back(m);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(results.size(), 3u);
  // The call was sent with the id `a` and is answered with null: when its fields can't be read,
  // its id isn't given back either. The well-formed call after it gets its numeric id 2 back as a
  // number.
  EXPECT_EQ(
      results[1].dump(),
      R"({"error":{"kind":"invalid_params","message":"a call needs a method"},"id":null,"t":"result"})");
  EXPECT_EQ(results[2]["id"], 2);
  EXPECT_EQ(results[2]["error"]["kind"], "failed");

  // The page opened first: the router heard an empty watch list.
  bool watched = false;
  // Taken without waiting. The page has had its answers by now, so the commands sent at its
  // opening are already in the queue.
  while (auto cmd = router_rx.try_recv())
    watched = watched || std::holds_alternative<router::command::Watch>(*cmd);
  EXPECT_TRUE(watched);
}

// The page's destination list is the store's: a device row shows its
// follow choice, and a destination added or removed (one from the
// configuration at start too) is sent to the pages as it changes.
TEST(PlanePages, TheDestinationListFollowsTheStore) {
  Folder f;
  write(f.config(), "");
  fs::create_directories(f.dir / "outputs");
  // The configuration is empty, so the destinations come from this file alone.
  write(f.dir / "outputs" / "default.toml",
        "format = 1\n"
        "[[dest]]\nname = \"a\"\nport = 9001\nkind = \"device\"\n"
        "[[dest]]\nname = \"b\"\nport = 9002\nkind = \"device\"\n"
        "[[dest]]\nname = \"c\"\nport = 9003\n"
        "[sync.device.b]\nfollow = \"music\"\n");
  Plane plane(std::make_shared<Exec>(Store::make(testing::user_init(f.config()))));
  Page page(plane, 1, false);
  const auto hello = page.until("hello");
  ASSERT_EQ(hello["dests"].size(), 3u) << hello.dump();
  // `a` is a device without a sync entry and falls back to following `td`; `b` has an entry that
  // says `music`; `c` isn't a device, so its row has no `follow` at all.
  EXPECT_EQ(hello["dests"][0], (nlohmann::json{{"name", "a"}, {"kind", "device"}, {"follow", "td"}}));
  EXPECT_EQ(hello["dests"][1], (nlohmann::json{{"name", "b"}, {"kind", "device"}, {"follow", "music"}}));
  EXPECT_EQ(hello["dests"][2]["name"], "c");
  EXPECT_FALSE(hello["dests"][2].contains("follow"));

  // Clears `got` after reading, or the second use would find the list from the first one again.
  // Both edits are checked by the whole list they lead to.
  const auto names_sent = [&] {
    std::vector<std::string> names;
    const auto sent = page.until("dests");
    for (const auto& d : sent["dests"]) names.push_back(d["name"]);
    page.got.clear();
    return names;
  };
  plane.pages()->send(console::client_msg::Text{
      1, R"({"t":"call","id":1,"method":"remove_destination","params":{"name":"c"}})"});
  EXPECT_EQ(names_sent(), (std::vector<std::string>{"a", "b"}));
  plane.pages()->send(console::client_msg::Text{
      1, R"({"t":"call","id":2,"method":"add_destination","params":{"name":"d","target":{"host":"127.0.0.1","port":9004}}})"});
  EXPECT_EQ(names_sent(), (std::vector<std::string>{"a", "b", "d"}));
}

TEST(PlanePages, AReadOnlyPageMayWatchButNotCall) {
  Folder f;
  auto [router_tx, router_rx] = ovanti_rt::locked_queue<router::RouterCmd>(16, nullptr);
  PlaneOptions options;
  options.router_tx = router_tx;
  Plane plane(std::make_shared<Exec>(Store::make(init_for(f.config()))), options);
  Page page(plane, 7, true);
  page.until("state");
  // Three messages that a read-only page is treated differently for: the edit is dropped without
  // an answer, the watch is taken, and the call is refused with an error under its own id.
  plane.pages()->send(console::client_msg::Text{7, R"({"t":"set_sync","signal_delay_ms":40})"});
  plane.pages()->send(console::client_msg::Text{7, R"({"t":"watch","addrs":["/a"]})"});
  plane.pages()->send(
      console::client_msg::Text{7, R"({"t":"call","id":3,"method":"set_signal_delay","params":{"ms":9}})"});
  auto result = page.until("result");
  EXPECT_EQ(result.dump(),
            R"({"error":{"kind":"failed","message":"this connection is read-only"},"id":3,"t":"result"})");
  // Opening the page may already have sent a watch list, so the last one in the queue is the one
  // in force.
  std::shared_ptr<const std::map<std::string, std::uint32_t>> last;
  while (auto cmd = router_rx.try_recv())
    if (auto* w = std::get_if<router::command::Watch>(&*cmd)) last = w->watched;
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->contains("/a"));
  // No `state_patch` among them: neither the command nor the call changed anything.
  EXPECT_EQ(page.kinds(), (std::vector<std::string>{"hello", "state", "result"}));
  auto state = plane.caller(Author::gui)->call("get_state", nullptr);
  EXPECT_EQ(block_on(state)->value("signal_delay_ms", 99), 0);
}

// Levels go only to the pages that asked for them, and stop when a page
// no longer asks.
TEST(PlanePages, LevelsReachThePagesThatAskForThem) {
  Folder f;
  Plane plane(std::make_shared<Exec>(Store::make(init_for(f.config()))));
  Page asks(plane, 1, false);
  Page quiet(plane, 2, true);
  asks.until("state");
  quiet.until("state");
  plane.pages()->send(console::client_msg::Text{1, R"({"t":"watch","addrs":[],"levels":true})"});
  // Watches every address but says nothing of levels, so its silence shows that the `levels` flag
  // decides and not the address list.
  plane.pages()->send(console::client_msg::Text{2, R"({"t":"watch","addrs":["*"]})"});
  const auto levels = asks.until("levels");
  EXPECT_TRUE(levels.contains("ts")) << levels.dump();
  EXPECT_TRUE(levels.contains("channels")) << levels.dump();

  // Two more come at their pace; the page that did not ask gets none.
  auto count = [](const Page& page) {
    return std::ranges::count_if(page.got, [](const auto& m) { return m["t"] == "levels"; });
  };
  for (int i = 0; i < 4000 && count(asks) < 3; ++i) {
    asks.until("levels");
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(count(asks), 3);
  // This page's box hasn't been emptied since its `state` came, so what is taken now is everything
  // it was sent in the meantime.
  for (const web::Text& text : quiet.box->take().texts) quiet.got.push_back(nlohmann::json::parse(*text));
  EXPECT_EQ(count(quiet), 0);

  // Asking no more stops them: once a call sent after it is answered, no
  // more come.
  plane.pages()->send(console::client_msg::Text{1, R"({"t":"watch","addrs":[],"levels":false})"});
  // A page's messages are handled in order, so the answer to this call proves that the one before
  // it has taken effect.
  plane.pages()->send(console::client_msg::Text{1, R"({"t":"call","id":"after","method":"get_state"})"});
  asks.until("result");
  const auto stopped_at = count(asks);
  // Gives a message that shouldn't come time to arrive before the box is read once more.
  std::this_thread::sleep_for(350ms);
  for (const web::Text& text : asks.box->take().texts) asks.got.push_back(nlohmann::json::parse(*text));
  EXPECT_EQ(count(asks), stopped_at);
}

TEST(PlanePages, CommandsRunAsApiCallsAndTouchingTheSyncSaysHelloAgain) {
  Folder f;
  Plane plane(std::make_shared<Exec>(Store::make(init_for(f.config()))));
  Page page(plane, 2, false);
  page.until("state");
  // A page command and not an API call: it is translated to a request first, which is why 9000
  // turns up as 5000 in the sync below.
  plane.pages()->send(console::client_msg::Text{2, R"({"t":"set_sync","signal_delay_ms":9000})"});
  page.until("state_patch");
  auto hellos = [&] {
    int n = 0;
    for (const auto& m : page.got) n += m["t"] == "hello";
    return n;
  };
  // The first `hello` is still in `got`, so `until` doesn't wait for the second; the loop counts
  // until there are two.
  for (int i = 0; i < 4000 && hellos() < 2; ++i) {
    page.until("hello");
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(hellos(), 2);
  // The new `hello` is the last message and already carries the changed delay.
  EXPECT_EQ(page.got.back()["sync"]["signal_delay_ms"], 5000);
}

TEST(StoreJobs, RunOnThePlaneThreadAndStillRunOnceItHasStopped) {
  Folder f;
  auto exec = std::make_shared<Exec>(Store::make(init_for(f.config())));
  auto plane = std::make_unique<Plane>(exec);
  // Holds the exec beside the channel, so the store can still be reached when the plane behind the
  // channel is gone.
  StoreHandle handle(plane->channel(), exec);
  auto where = handle.with_store([](Store&) { return ovanti_base::threads::name(); });
  ASSERT_TRUE(where);
  EXPECT_EQ(*where, kPlaneThread);
  // The main thread keeps serving its posted jobs while it waits: a store
  // job that needs one does not hang the hub.
  if (main_loop::is_main()) {
    // Runs on the plane's thread and blocks it until the main thread has served the posted job. If
    // main didn't serve jobs during its own wait, the two would wait for each other.
    auto needs_main = handle.with_store([](Store&) {
      auto [reply, answer] = slot<int>();
      // The reply is moved into a shared pointer so that the posted lambda can be copied.
      auto shared = std::make_shared<Reply<int>>(std::move(reply));
      main_loop::post([shared] { std::move(*shared).send(7); });
      // A reply that got lost would show up as 0 instead of the expected 7.
      return block_on(answer).value_or(0);
    });
    ASSERT_TRUE(needs_main);
    EXPECT_EQ(*needs_main, 7);
  }
  plane.reset();
  auto after = handle.with_store([](Store&) { return ovanti_base::threads::name(); });
  ASSERT_TRUE(after);
  // With the plane stopped, the job runs on another thread, so a store job can't count on being on
  // the plane's.
  EXPECT_NE(*after, kPlaneThread);
}

// What the console hands the window is the store's own: a pool set through
// the handed wall, a reporter set in the handed table and a device handed
// through the GPU hook are what the store then reads.
TEST(ConsoleHandOvers, TheWindowSharesTheStoresWallReportsAndDevice) {
  Folder f;
  auto exec = std::make_shared<Exec>(Store::make(init_for(f.config())));
  auto console = start_plane({0, {}}, exec);
  ASSERT_TRUE(console) << console.error().to_string();
  Console& c = **console;

  auto wall = c.video_wall();
  zelmor_api::video::FrameRing ring;
  wall.set_mixes({{"main", ring}});
  auto reports = c.window_reports();
  reports.set("front", std::make_shared<const std::function<std::string()>>([] { return "shown on screen 2"; }));
  auto seen = c.handle().with_store([](Store& store) {
    return std::pair{store.videos().manager().wall().mix("main").has_value(),
                     store.shaders().window_reports().says("front")};
  });
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->first);
  EXPECT_EQ(seen->second, "shown on screen 2");

  // Both values are read in one store job, so they belong to the same moment.
  auto looked = [&c] {
    auto got = c.handle().with_store([](Store& store) {
      return std::pair{store.shaders().service().shared(), store.video_setup().applied()};
    });
    EXPECT_TRUE(got);
    return got.value_or(std::pair{false, std::uint64_t{0}});
  };
  const auto before = looked();
  EXPECT_FALSE(before.first);
  auto gpu_to = c.video_gpu_to();
  gpu_to(video_mixes::Device{"window", std::nullopt, 7});
  const auto after = looked();
  EXPECT_TRUE(after.first);
  // Handing over the device applies the video setup exactly once more, besides marking the GPU as
  // shared.
  EXPECT_EQ(after.second, before.second + 1);
}

}  // namespace
}  // namespace zelmor::plane::plane_test
