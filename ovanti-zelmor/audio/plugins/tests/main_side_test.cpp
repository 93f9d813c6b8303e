// The main thread's side of the plug-in service, on the test's main thread:
// through `HalvoHost` as `app` runs it (editors move a binary's instances
// here and back), and one `OnMain` alone, the test playing the worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "ovanti-zelmor/audio/plugins/halvo.hpp"
#include "ovanti-zelmor/audio/plugins/main_side.hpp"
#include "ovanti-zelmor/audio/plugins/tests/fake_plugin.hpp"
#include "ovanti-zelmor/audio/plugins/worker.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/logger/tests/lines.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace {

using namespace zelmor::plugins;
namespace hh = halvo_host::host;

// The two channels and 64 frames here match the block that `through` builds; change them together.
LoadRequest request(std::string slot) {
  LoadRequest r;
  r.slot = std::move(slot);
  r.plugin.path = fake::kPath;
  r.channels = 2;
  r.max_frames = 64;
  r.rate = 48000;
  return r;
}

// Runs the main thread's jobs until `done`, at most 5 s.
bool served_until(const std::function<bool()>& done) {
  // Posted jobs run before `done` is asked, so even a condition that already holds has the main
  // thread served once. The 1 ms sleep gives the worker time between looks, and a timeout comes
  // back as false instead of hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    (void)zelmor::main_loop::run_posted();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits by asking `served_until` for a moment in time, so a span over its 5 s limit would be cut
// short there. Used where a test must show that something does not happen.
void serve_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  (void)served_until([&] { return std::chrono::steady_clock::now() >= until; });
}

// Counts the instances the main thread's side owns. Zero also stands for no side being there, as
// `main::current` gives null after a drop and while a pump is under way.
std::size_t on_main() {
  OnMain* side = main::current();
  return side == nullptr ? 0 : side->pool().owned().size();
}

// Marks the record movable before the host starts and has the opener call the instance's own
// `open_editor`, so the record's flags decide how an editor behaves.
std::shared_ptr<HalvoHost> start(const std::shared_ptr<fake::Record>& record) {
  record->movable = true;
  auto host = spawn_remaking(
      nullptr, true, fake::built_in(record), [](hh::PluginInstance& i) { return i.open_editor(); },
      fake::remake(record));
  EXPECT_TRUE(host) << host.error().to_string();
  return *host;
}

float through(ovanti_mix::Insert& insert) {
  std::vector<float> block(64 * 2, 0.5f);
  insert.process(block);
  return block[0];
}

TEST(MainSide, AnEditorMovesItsBinaryHereLaterLoadsFollowAndOthersKeepItHereAfterTheClose) {
  ASSERT_TRUE(zelmor::main_loop::is_main());
  auto record = std::make_shared<fake::Record>();
  auto host = start(record);
  auto a = host->load(request("a"));
  auto b = host->load(request("b"));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->inlet(1, 0.5));
  EXPECT_EQ(through(*a->insert), 0.25f);

  ASSERT_TRUE(host->editor("a", true));
  // Read straight after `editor` returns, with no jobs served in between: the move of both
  // instances is complete by the time the caller has its answer.
  EXPECT_EQ(on_main(), 2u) << "every instance of the binary moved";
  EXPECT_EQ(record->editors.load(), 1);
  auto c = host->load(request("c"));
  ASSERT_TRUE(c);
  EXPECT_EQ(on_main(), 3u) << "a later load of it is made here";
  ASSERT_TRUE(host->params("c"));
  // Played from here, with what it was set to before the move.
  EXPECT_EQ(through(*b->insert), 0.5f);

  // Its user closes the window: seen at the next tick; others of its binary
  // keep it here.
  record->user_closes = true;
  ASSERT_TRUE(served_until([&] { return record->editors.load() == 0; }));
  // The editor count reaching 0 does not show that nothing moves afterwards. Serving 60 ms more
  // gives an unwanted return to the worker time to show up in the count.
  serve_for(std::chrono::milliseconds(60));
  EXPECT_EQ(on_main(), 3u);

  ASSERT_TRUE(host->params("a"));
  EXPECT_TRUE(host->text("a", 1, 1.0).has_value());
}

// With no other instance of its binary on the main thread, a closed editor sends the plug-in back
// to the worker. The second round repeats the trip to show that the first left nothing behind that
// blocks it.
TEST(MainSide, ALoneInstanceReturnsOnCloseAndReturnsAgainAfterReopening) {
  auto record = std::make_shared<fake::Record>();
  auto host = start(record);
  auto a = host->load(request("a"));
  ASSERT_TRUE(a);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(host->editor("a", true));
    EXPECT_EQ(on_main(), 1u);
    // Round 0 closes as the user would, through the record, and round 1 by command. Both must end
    // with nothing owned on the main thread.
    if (round == 0)
      record->user_closes = true;
    else
      ASSERT_TRUE(host->editor("a", false));
    ASSERT_TRUE(served_until([&] { return on_main() == 0; })) << "back on the worker";
    // Leaving the main thread and being seated by the worker are separate steps. The count is
    // taken here and blocks are fed until it rises, since a block that comes too early does not
    // reach the processor.
    const int blocks = record->blocks.load();
    EXPECT_TRUE(served_until([&] {
      (void)through(*a->insert);
      return record->blocks.load() > blocks;
    })) << "it plays on once the worker seated it again";
    // Commands sent right after the close are answered, in order.
    auto params = host->params("a");
    auto saved = host->save_state("a");
    ASSERT_TRUE(params && saved);
    EXPECT_EQ(saved->size(), 8u);
  }
  EXPECT_EQ(record->instances.load(), 1);
}

using zelmor::logger::testing::Lines;

// A fragment of the warning, matched anywhere in a logged line. One test expects it absent after a
// move from the worker, another expects it for an instance loaded directly on the main side.
constexpr std::string_view kElsewhere = "opens its editor on the main thread while its binary's first plugin";

TEST(MainSide, AfterAnOrdinaryMoveTheBinarysFirstInstanceIsHereAndNoWarningIsLogged) {
  Lines lines;
  auto host = spawn_in(nullptr, true, {});
  ASSERT_TRUE(host);
  const std::string gain = std::string(HALVO_FIXTURES) + "/gain.clap";
  for (const char* slot : {"a", "b"}) {
    auto r = request(slot);
    r.plugin.path = gain;
    ASSERT_TRUE((*host)->load(std::move(r)));
  }
  // The gain has no editor: the open fails once both have moved.
  auto opened = (*host)->editor("a", true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "a: plugin has no GUI");
  // The failed open is reported with the slot's name in front, yet both instances are still here
  // at this point, which shows that the move came before the attempt to open.
  EXPECT_EQ(on_main(), 2u);
  EXPECT_FALSE(lines.any(kElsewhere));
}

TEST(MainSide, AnEditorThatCannotOpenSaysWhyAndItsSlotPlaysOn) {
  auto record = std::make_shared<fake::Record>();
  auto host = start(record);
  auto a = host->load(request("fx"));
  ASSERT_TRUE(a);
  record->editor_fails = true;
  auto opened = host->editor("fx", true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), "fx: gui create: Failed to create plugin GUI");
  EXPECT_EQ(record->editors.load(), 0);
  // A failed open may have moved it here and back: it plays on once the
  // worker holds it again.
  const int blocks = record->blocks.load();
  // Each try feeds one more block while serving main thread jobs, so a return trip still under way
  // can finish between tries.
  EXPECT_TRUE(served_until([&] {
    (void)through(*a->insert);
    return record->blocks.load() > blocks;
  }));
  // An unknown slot is refused with its name quoted in the message, unlike the "fx: " prefix put
  // before a plug-in's own failure.
  EXPECT_EQ(host->editor("nope", true).error().to_string(), "no plugin in slot \"nope\"");
}

// One `OnMain`, its commands handed in by the test, which holds the worker's end.
struct Alone {
  // Drives `OnMain` through `handle` on the test's thread, with no worker running, so the order of
  // commands is exactly the order the test calls them in. The opener captures `this`, so the
  // struct must stay where it was built.
  std::shared_ptr<fake::Record> record = std::make_shared<fake::Record>();
  Receiver<Cmd> worker;
  Sender<Cmd> to_main;
  std::unique_ptr<OnMain> side;
  std::function<void()> inside_opener;

  Alone() {
    record->movable = true;
    // Two channels, one for each direction. The side gets the sending end towards the worker and
    // the receiving end of its own queue; the test keeps the opposite ends, to read what the side
    // sends and to queue commands for a pump.
    auto [wtx, wrx] = channel<Cmd>();
    auto [mtx, mrx] = channel<Cmd>();
    worker = std::move(wrx);
    to_main = std::move(mtx);
    auto in_process = std::make_shared<const std::vector<InProcess>>(fake::built_in(record));
    side = std::make_unique<OnMain>(std::make_shared<WorkerLink>(std::move(wtx)), std::move(mrx), in_process,
                                    tag_counter(), fake::remake(record), [this](hh::PluginInstance& i) {
                                      if (inside_opener) inside_opener();
                                      return i.open_editor();
                                    });
  }
  // Drains what the side has sent since the last call, without waiting. Tests also call it just to
  // discard earlier commands, so that a later size check counts one step's output alone.
  std::vector<Cmd> sent() {
    std::vector<Cmd> out;
    // Emptied again by the exchange after each item, so that no moved-from command is left in it
    // for the next receive.
    std::optional<Cmd> c;
    while (worker.try_recv(c) == Got::item) out.push_back(std::move(*std::exchange(c, std::nullopt)));
    return out;
  }
  template <typename T>
  static Result<T> answer(Receiver<Result<T>>& rx) {
    // The side replies before `handle` returns, so a single look without waiting is enough. A
    // missing reply turns into a "no answer" error instead of blocking the test.
    std::optional<Result<T>> got;
    if (rx.try_recv(got) != Got::item) return ovanti_base::fail("no answer");
    return std::move(*got);
  }
  // Loads straight onto the main side under a tag the caller picks, and returns that tag for later
  // commands such as `SendBack`.
  std::uint64_t load(const std::string& slot, std::uint64_t tag) {
    auto [tx, rx] = channel<Result<Loaded>>();
    side->handle(cmd::LoadOnMain{std::move(tx), request(slot), Seat::empty(), tag});
    loaded.push_back(answer(rx));
    EXPECT_TRUE(loaded.back());
    return tag;
  }
  Result<void> editor(const std::string& slot, bool open) {
    auto [tx, rx] = channel<Result<void>>();
    side->handle(cmd::Editor{open, slot, std::move(tx)});
    return answer(rx);
  }
  // Keeps the load replies, and what they hold, until the fixture is destroyed. Declared last, it
  // is destroyed before `side`.
  std::vector<Result<Loaded>> loaded;
};

// Closing only announces `Closed`; the instance leaves when the worker answers with `SendBack`. A
// reopen in between wins: that `SendBack` is answered with `Reseat` and the pool keeps its
// instance.
TEST(MainSide, ReopenedBeforeItsSendBackItStaysAndTheWorkerGetsItsLiveBack) {
  Lines lines;
  Alone t;
  const auto tag = t.load("a", 7);
  ASSERT_TRUE(t.editor("a", true));
  // A binary with no live instance made on this thread (the fake takes no lease).
  EXPECT_TRUE(lines.any(kElsewhere));
  ASSERT_TRUE(t.editor("a", false));
  ASSERT_TRUE(std::holds_alternative<cmd::Closed>(t.sent().at(0)));
  ASSERT_TRUE(t.editor("a", true));
  t.side->handle(cmd::SendBack{tag, std::nullopt});
  auto sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* reseat = std::get_if<cmd::Reseat>(&sent[0]);
  ASSERT_NE(reseat, nullptr);
  EXPECT_EQ(reseat->tag, tag);
  EXPECT_FALSE(reseat->producer.has_value());
  EXPECT_EQ(t.side->pool().owned().size(), 1u);

  // Closed again, it departs as an arrival for the worker.
  ASSERT_TRUE(t.editor("a", false));
  (void)t.sent();
  // The same command as before, but the editor is now closed, so the answer is `Arrive` and the
  // pool ends up empty.
  t.side->handle(cmd::SendBack{tag, std::nullopt});
  sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<cmd::Arrive>(sent[0]));
  EXPECT_TRUE(t.side->pool().empty());
}

// Follows one arrival through two failures. The first sends it back to the worker marked `bounced`
// and leaves an entry in `gone`; the second, with that mark set, ends in `Gone` instead of another
// trip.
TEST(MainSide, AnArrivalThatFailsBouncesOnceThenIsLost) {
  Alone t;
  const auto tag = t.load("a", 3);
  ASSERT_TRUE(t.editor("a", false));
  (void)t.sent();
  t.side->handle(cmd::SendBack{tag, std::nullopt});
  // The arrival is taken from the side's own departure, so that what the test hands back in is a
  // real one.
  auto sent = t.sent();
  Arrival arrival = std::move(std::get<cmd::Arrive>(sent.at(0)).arrival);

  // Here again, with an editor request, and it will not come up (nor on its retry).
  t.record->remakes_failing = 2;
  auto [tx, rx] = channel<Result<void>>();
  arrival.reply.emplace(std::move(tx));
  t.side->handle(cmd::Arrive{std::move(arrival)});
  auto bounced = Alone::answer(rx);
  ASSERT_FALSE(bounced);
  EXPECT_EQ(bounced.error().to_string(),
            "a: couldn't open its editor's thread; kept on the worker: failed to load plugin: it would not come up here");
  sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  arrival = std::move(std::get<cmd::Arrive>(sent[0]).arrival);
  EXPECT_TRUE(arrival.bounced);
  ASSERT_EQ(t.side->gone().size(), 1u);

  // Its slot's commands go to the worker now.
  auto [ptx, prx] = channel<Result<std::vector<PluginParam>>>();
  t.side->handle(cmd::Params{"a", std::move(ptx)});
  sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cmd::Params>(sent[0]));

  // Bounced back here and failing again: given up.
  t.record->remakes_failing = 2;
  // A fresh reply channel, as the first one went with the arrival and has been answered.
  auto [etx, erx] = channel<Result<void>>();
  arrival.reply.emplace(std::move(etx));
  t.side->handle(cmd::Arrive{std::move(arrival)});
  auto lost = Alone::answer(erx);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().to_string(), "couldn't load on either thread: failed to load plugin: it would not come up here");
  sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<cmd::Gone>(sent[0]).tag, tag);
  EXPECT_TRUE(t.side->gone().empty()) << "an arrival of the tag clears its entry";
}

// Both commands are queued before the outer pump starts. The editor command re-enters `main::pump`
// while the params command still waits, so an inner pump that did any work would answer it early.
TEST(MainSide, APumpInsideTheSidesOwnWorkDoesNothing) {
  Alone t;
  (void)t.load("a", 1);
  auto [tx, rx] = channel<Result<void>>();
  auto [ptx, prx] = channel<Result<std::vector<PluginParam>>>();
  ASSERT_TRUE(t.to_main.send(cmd::Editor{true, "a", std::move(tx)}));
  ASSERT_TRUE(t.to_main.send(cmd::Params{"a", std::move(ptx)}));
  // Starts as true so that the check below fails if the opener never runs; `params_early` alone
  // could not show that.
  bool inner_saw_side = true;
  bool params_early = false;
  t.inside_opener = [&] {
    main::pump();  // re-entered, as a plug-in running the main loop would
    inner_saw_side = main::current() != nullptr;
    std::optional<Result<std::vector<PluginParam>>> got;
    params_early = prx.try_recv(got) == Got::item;
  };
  // From here `t.side` is null, so commands have to go through `to_main`. The opener still reaches
  // `inside_opener` through the fixture.
  main::adopt(std::move(t.side));
  main::pump();
  EXPECT_FALSE(inner_saw_side) << "the cell is borrowed";
  EXPECT_FALSE(params_early) << "the inner pump handled nothing";
  // The one outer pump answered both commands, so the inner call did not lose the waiting one.
  EXPECT_TRUE(Alone::answer(rx));
  EXPECT_TRUE(Alone::answer(prx));
  // The adopted side holds an opener that points into `t`, so it is dropped before `t` goes out of
  // scope.
  main::drop();
  EXPECT_EQ(main::current(), nullptr);
}

}  // namespace
