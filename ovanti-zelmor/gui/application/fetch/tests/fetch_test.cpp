// The off-frame fetches: slots, the fetch threads and the layer libraries.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/gui/application/fetch/fetch.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::fetch {
namespace {

using namespace std::chrono_literals;
using zelmor_api::ApiError;

// Waits for `done` with a generous deadline.
template <typename F>
bool eventually(F done) {
  // The steady clock keeps the deadline right when the system time is changed. The condition is
  // polled about once a millisecond and not called again after it turns true, which matters for
  // conditions that consume what they find.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

layers::LayerList list_of(layers::Layer layer, std::string current, std::vector<std::string> names) {
  layers::LayerList list;
  list.layer = layer;
  list.current = std::move(current);
  for (auto& name : names) {
    layers::LayerInfo file;
    file.name = std::move(name);
    list.files.push_back(std::move(file));
  }
  return list;
}

// Answers the libraries it is told, each call held until the test lets it go.
class Shelf final : public zelmor_api::ZelmorApiUnsupported {
 public:
  ovanti_api::ApiFuture<layers::LayerLists> list_layers(zelmor_api::ZelmorApiListLayersParams) override {
    // Waits before counting, so the count can't rise while the call is held.
    wait();
    ++lists_asked;
    return ovanti_api::ApiFuture<layers::LayerLists>::ready(layers::LayerLists{lists});
  }
  ovanti_api::ApiFuture<layers::LayerReport> layer_load(zelmor_api::ZelmorApiLayerLoadParams p) override {
    wait();
    // wait() has released the mutex by now, so it is taken again for the list that asked() reads
    // from the test's thread.
    std::lock_guard lock(mutex_);
    loads_asked.push_back(p.name);
    layers::LayerReport report;
    layers::LayerChange change;
    change.kind = "input";
    // The change carries the requested name, so an answer can be traced to its document.
    change.name = p.name;
    report.changes.push_back(std::move(change));
    return ovanti_api::ApiFuture<layers::LayerReport>::ready(report);
  }
  void hold() { held_ = true; }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // Notified after the lock is gone, so that a woken call needn't block on it again.
    cv_.notify_all();
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return loads_asked;
  }

  std::vector<layers::LayerList> lists;
  std::atomic<int> lists_asked{0};
  std::vector<std::string> loads_asked;

 private:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets a call straight through when nothing is held, and sends a spurious
    // wake-up back to waiting.
    cv_.wait(lock, [&] { return !held_; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
};

TEST(Slot, HandsOneAnswerOverOnceAndCopiesShareTheCell) {
  Slot<int> slot;
  EXPECT_FALSE(slot.take());
  Slot<int> copy = slot;
  copy.put(3);
  // Replaces the 3 that nobody took: the cell keeps the latest value, not a queue.
  copy.put(4);
  EXPECT_EQ(slot.take(), 4);
  EXPECT_FALSE(slot.take());
  EXPECT_TRUE(slot.same(copy));
}

TEST(Ask, RunsOnANamedThreadOfItsOwnAndAsksForAFrameAfterTheAnswer) {
  std::atomic<int> frames{0};
  auto repaint = std::make_shared<Repaint>([&] { ++frames; });
  auto slot = ask<std::string>([] { return ovanti_base::threads::name(); }, repaint);
  // The thread puts its answer before it asks for a frame, so once the frame is counted the slot
  // can be read without more waiting.
  ASSERT_TRUE(eventually([&] { return frames.load() == 1; }));
  EXPECT_EQ(slot.take(), "ovanti-zelmor gui fetch");
}

TEST(Ask, AFetchEndingAfterTheWindowClosedTouchesNothingItFreed) {
  auto shelf = std::make_shared<Shelf>();
  // Keeps the fetch in flight until the repaint cell has been emptied; otherwise it could finish
  // first and count a frame.
  shelf->hold();
  auto frames = std::make_shared<std::atomic<int>>(0);
  Slot<int> kept;
  {
    // The window: its repaint cell, emptied when it closes, and its slot.
    auto repaint = std::make_shared<Repaint>([frames] { ++*frames; });
    kept = ask<int>(
        [shelf] { return static_cast<int>(main_loop::block_on(shelf->list_layers({}))->layers.size()); },
        repaint);
    // Letting go of the handle wouldn't be enough, since the thread shares the cell; emptying it
    // is what silences the late ask.
    repaint->clear();
  }
  shelf->release();
  // The count falls to one when the thread destroys its job, which is after its repaint call, so
  // the frame count checked next is final.
  ASSERT_TRUE(eventually([&] { return kept.holders() == 1; }));
  EXPECT_EQ(*frames, 0);
}

struct Libs : ::testing::Test {
  std::shared_ptr<Shelf> shelf = std::make_shared<Shelf>();
  std::shared_ptr<zelmor_api::ZelmorApi> api = shelf;
  Libraries libraries;
  Libs() {
    // Of the inputs, "a" is current and "c" gets an error below, which leaves "b" as the one
    // document worth asking for.
    shelf->lists = {list_of(layers::Layer::inputs, "a", {"a", "b", "c"}),
                    list_of(layers::Layer::vibe, "v", {"v", "w"})};
    shelf->lists[0].files[2].error = "unreadable";
  }
  bool taken() {
    // take_in empties the slots it finds filled, so a second taken() needs a new question before
    // it or it runs into the deadline.
    return eventually([&] { return libraries.take_in(); });
  }
};

TEST_F(Libs, ARelistAsksOnceWhileOneIsInFlight) {
  shelf->hold();
  libraries.relist(api, nullptr);
  // The first listing is still held here, so this call must return without starting another
  // thread.
  libraries.relist(api, nullptr);
  shelf->release();
  ASSERT_TRUE(taken());
  EXPECT_EQ(shelf->lists_asked, 1);
  EXPECT_EQ(libraries.lists(), shelf->lists);
  EXPECT_FALSE(libraries.listing());
}

TEST_F(Libs, LoadsAreAskedOncePerRevisionForTheOtherReadableDocuments) {
  libraries.list_now(*api);
  libraries.want(api, layers::Layer::inputs, 7, nullptr);
  ASSERT_TRUE(taken());
  // The answer for revision 7 is in, so this asks nothing; revision 8 below asks for "b" again.
  libraries.want(api, layers::Layer::inputs, 7, nullptr);
  EXPECT_EQ(shelf->asked(), (std::vector<std::string>{"b"}));
  ASSERT_EQ(libraries.load_results().size(), 1u);
  EXPECT_EQ(std::get<1>(libraries.load_results()[0]), "b");
  libraries.want(api, layers::Layer::inputs, 8, nullptr);
  ASSERT_TRUE(taken());
  EXPECT_EQ(shelf->asked(), (std::vector<std::string>{"b", "b"}));
}

TEST_F(Libs, ALoadDroppedWhilePendingNeverReachesTheLists) {
  libraries.list_now(*api);
  // Held only after list_now, which blocks this thread and would never return with the shelf
  // closed.
  shelf->hold();
  libraries.want(api, layers::Layer::inputs, 1, nullptr);
  ASSERT_EQ(libraries.loads().size(), 1u);
  // "b" became the current document: its load no longer belongs.
  libraries.listed({list_of(layers::Layer::inputs, "b", {"a", "b"})});
  EXPECT_TRUE(libraries.loads().empty());
  shelf->release();
  ASSERT_TRUE(eventually([&] { return shelf->asked().size() == 1; }));
  // The slot went away with its load, so the result is the same whether or not the thread has put
  // its answer yet.
  EXPECT_FALSE(libraries.take_in());
  EXPECT_TRUE(libraries.load_results().empty());
}

TEST_F(Libs, ListingNowDiscardsTheListingInFlight) {
  shelf->hold();
  libraries.relist(api, nullptr);
  shelf->release();
  ASSERT_TRUE(eventually([&] { return shelf->lists_asked == 1; }));
  shelf->lists = {list_of(layers::Layer::vibe, "x", {"x"})};
  libraries.list_now(*api);
  EXPECT_FALSE(libraries.listing());
  // list_now dropped the slot, so the first listing's answer has no way back into the lists.
  EXPECT_FALSE(libraries.take_in());
  EXPECT_EQ(libraries.lists(), shelf->lists);
}

}  // namespace
}  // namespace zelmor::gui::fetch
