// The render thread's outputs, on a pool the test pushes pictures into:
// rate caps, tunes and pools followed only on a real change, receivers
// reported, BGRA for a sink that asks, and a sink that fails, panics or
// hangs let go of with its words.
#include <gtest/gtest.h>

#include <thread>

#include "video/driver.hpp"
#include "video/engine.hpp"
#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"
#include "video/tests/recording_sink.hpp"
#include "video/tests/shader_files.hpp"

namespace {

using namespace zelmor_video;
using namespace zelmor_video::engine;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::Got;
using test_support::Heard;
using test_support::OnCpu;
using test_support::Recording;
namespace ring = zelmor_video_in::ring;

// A driver on the CPU device with one pool to push into. cpu is declared before drv, so the driver
// is built from its gpu and is destroyed before it.
struct Outputs {
  OnCpu cpu;
  std::unique_ptr<driver::Driver> drv;
  FrameRing mix = FrameRing::make(6);
  std::uint64_t pushes = 0;

  Outputs() {
    auto engine = Engine::with_live(cpu.gpu, live::Live::make());
    // The clock returns the time it is asked for beside fixed numbers, so nothing in these tests
    // depends on a moving beat.
    drv = driver::Driver::start(std::move(engine), [](HostTime at) { return Clock{at, 0, 0, 120, 4, 0}; });
  }
  // Fills the picture with the count before this push and stamps it with the count after, so the
  // first has bytes of 0 and time 1. A braced list is evaluated left to right, which is why the
  // plain pushes after ++pushes already reads the new number.
  void push() {
    auto target = cpu.picture(8, 4, std::vector<std::uint8_t>(8 * 4 * 4, static_cast<std::uint8_t>(pushes)));
    mix.push({ring::Gpu{frame::image(frame::GpuFrame::make(cpu.gpu, target)), ring::Layout::rgba}, ++pushes,
              pushes, 8, 4, zelmor_video_in::color::kBlank});
  }
};

TEST(Outputs, RateCapsTable) {
  using driver::period_of;
  // A rate is held between 1 and 240 a second: 500 gives 1/240 s, 0.5 gives a whole second, and 30
  // passes through with its period cut to whole nanoseconds.
  EXPECT_EQ(period_of(500.0F), std::chrono::nanoseconds(4'166'666));
  EXPECT_EQ(period_of(0.5F), std::chrono::nanoseconds(1'000'000'000));
  EXPECT_EQ(period_of(30.0F), std::chrono::nanoseconds(33'333'333));
  // Zero, negative, not finite and absent rates all mean that there is no cap, so they give no
  // period instead of being clamped to 1 a second.
  for (const auto none : {std::optional<float>(0.0F), std::optional<float>(-3.0F), std::optional<float>(NAN),
                          std::optional<float>(INFINITY), std::optional<float>()})
    EXPECT_FALSE(period_of(none));
  EXPECT_FALSE(driver::differs({30.0F, driver::Native{}}, {30.0F, driver::Native{}}));
  EXPECT_TRUE(driver::differs({30.0F, Fit{1, 2}}, {30.0F, Fit{1, 3}}));
  EXPECT_TRUE(driver::differs({std::nullopt, driver::Native{}}, {30.0F, driver::Native{}}));
}

TEST(Outputs, ACapOf500SendsAtMost240ASecond) {
  Outputs o;
  auto got = std::make_shared<Got>();
  o.drv->add_output("out", o.mix, std::make_unique<Recording>(got));
  ASSERT_TRUE(eventually([&] { return got->asked.load() > 0; }));
  o.drv->tune_output("out", {500.0F, driver::Native{}});
  // Counting may start only once the sink has been told its new tune; pictures sent before that
  // would not be under the cap.
  ASSERT_TRUE(eventually([&] { return got->tuned.load() == 1; }));
  const auto start = got->count();
  const auto end = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < end) {
    o.push();
    std::this_thread::sleep_for(500us);
  }
  const auto sent = got->count() - start;
  // 240 a second over 500 ms is 120 pictures, with four more allowed for the edges of the window.
  // Following the 500 as asked would send about 250. The lower bound of 60 shows that the output
  // keeps sending, even on a slow machine.
  EXPECT_LE(sent, 124u);
  EXPECT_GE(sent, 60u);
}

TEST(Outputs, WithAThirtyCapTheSecondOfTwoQuickPicturesWaitsForTheDueTime) {
  Outputs o;
  auto got = std::make_shared<Got>();
  o.drv->add_output("out", o.mix, std::make_unique<Recording>(got));
  ASSERT_TRUE(eventually([&] { return got->asked.load() > 0; }));
  o.drv->tune_output("out", {30.0F, driver::Native{}});
  ASSERT_TRUE(eventually([&] { return got->tuned.load() == 1; }));
  o.push();
  // The second comes once the first is out, well inside the period: pushed
  // together before the output looks, the newer alone would be sent.
  ASSERT_TRUE(eventually([&] { return got->count() >= 1; }));
  o.push();
  ASSERT_TRUE(eventually([&] { return got->count() >= 2; }));
  // Nearly two more periods pass, so a picture sent twice would show up as a third entry below.
  std::this_thread::sleep_for(60ms);
  // The output's thread fills the recording, so the test reads the pictures and their times under
  // the same lock.
  std::lock_guard held(got->lock);
  ASSERT_EQ(got->pictures.size(), 2u);
  EXPECT_EQ(std::get<2>(got->pictures[0]), 1u);
  EXPECT_EQ(std::get<2>(got->pictures[1]), 2u);
  // Held back until about a period after the first.
  EXPECT_GE(got->when[1] - got->when[0], 15ms);
}

TEST(Outputs, OnlyARealChangeOfTuneOrPoolIsFollowed) {
  Outputs o;
  auto got = std::make_shared<Got>();
  o.drv->add_output("out", o.mix, std::make_unique<Recording>(got));
  std::this_thread::sleep_for(30ms);
  // True means that the output exists. The tune equals the one it already has, and the pool below
  // is the one it already follows, so the sink must hear nothing of either.
  EXPECT_TRUE(o.drv->tune_output("out", {std::nullopt, driver::Native{}}));
  EXPECT_TRUE(o.drv->point_output("out", o.mix));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(got->tuned.load(), 0);
  EXPECT_TRUE(o.drv->tune_output("out", {std::nullopt, Exact{2, 2}}));
  ASSERT_TRUE(eventually([&] { return got->tuned.load() == 1; }));
  // Another pool: its newest picture is sent at once.
  FrameRing other = FrameRing::make(2);
  auto target = o.cpu.picture(8, 4, std::vector<std::uint8_t>(8 * 4 * 4, 7));
  other.push({ring::Gpu{frame::image(frame::GpuFrame::make(o.cpu.gpu, target)), ring::Layout::rgba}, 5, 0, 8,
              4, zelmor_video_in::color::kBlank});
  EXPECT_TRUE(o.drv->point_output("out", other));
  EXPECT_FALSE(o.drv->point_output("nobody", other));
  ASSERT_TRUE(eventually([&] { return got->count() == 1; }));
  std::lock_guard held(got->lock);
  // The other pool's picture is 8×4, and the Exact 2×2 tune set before still holds after the
  // switch. It is one flat value, so scaling leaves 7 in all 16 bytes. Nothing was pushed to the
  // first pool, so the single picture can only come from this one.
  EXPECT_EQ(std::get<0>(got->pictures[0]), 2u);
  EXPECT_EQ(std::get<3>(got->pictures[0]), std::vector<std::uint8_t>(2 * 2 * 4, 7));
}

TEST(Outputs, ReceiverChangesAreReportedOnceEach) {
  Outputs o;
  auto calls = std::make_shared<std::atomic<int>>(0);
  o.drv->on_receivers([calls] { ++*calls; });
  auto got = std::make_shared<Got>();
  // Set before the output is added, so 2 is the first number seen. A first number is a starting
  // point and not a change, and the callback stays silent.
  got->receivers = 2;
  o.drv->add_output("out", o.mix, std::make_unique<Recording>(got));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls->load(), 0);
  got->receivers = 0;
  ASSERT_TRUE(eventually([&] { return calls->load() == 1; }));
  o.push();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(got->count(), 0u);  // nobody listens
  EXPECT_EQ(o.drv->outputs()[0].receivers, 0u);
  got->receivers = 1;
  // The picture pushed while nobody listened was held back, not lost: it goes out when a receiver
  // arrives, without another push.
  ASSERT_TRUE(eventually([&] { return calls->load() == 2 && got->count() == 1; }));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls->load(), 2);
}

// Asks for BGRA and fails its first send.
struct Bgra : driver::Sink {
  std::shared_ptr<Got> got;
  std::atomic<int> calls{0};
  explicit Bgra(std::shared_ptr<Got> g) : got(std::move(g)) {}
  std::expected<void, std::string> send(std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h,
                                        HostTime time) override {
    // Only the first call fails. It returns before recording, so pictures[0] in the test below is
    // the second push.
    if (calls++ == 0) return std::unexpected("the wire is down");
    std::lock_guard held(got->lock);
    got->pictures.emplace_back(w, h, time.nanos, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    return {};
  }
  // No value means that the sink can't tell how many listen. The output passes that on as absent
  // and still sends, unlike a known count of 0, which holds pictures back.
  std::optional<std::uint32_t> receivers() override { return std::nullopt; }
  void tuned(const driver::Tune&) override {}
  // False asks for BGRA, and the driver swaps the bytes before it calls send.
  bool pixel_format() override { return false; }
};

TEST(Outputs, ASinkGetsBgraWhenItAsksAndAFailedSendShowsUntilASuccess) {
  Outputs o;
  auto got = std::make_shared<Got>();
  o.drv->add_output("out", o.mix, std::make_unique<Bgra>(got));
  auto push = [&](std::uint64_t time) {
    std::vector<std::uint8_t> texels;
    // Red and blue differ, so a swap shows: 10, 20, 30, 255 must arrive as 30, 20, 10, 255, with
    // green and alpha in place.
    for (int i = 0; i < 4; ++i) texels.insert(texels.end(), {10, 20, 30, 255});
    o.mix.push({ring::Gpu{frame::image(frame::GpuFrame::make(o.cpu.gpu, o.cpu.picture(2, 2, texels))),
                          ring::Layout::rgba},
                time, 0, 2, 2, zelmor_video_in::color::kBlank});
  };
  std::this_thread::sleep_for(30ms);
  push(1);
  ASSERT_TRUE(eventually([&] { return o.drv->outputs()[0].error.has_value(); }));
  EXPECT_EQ(o.drv->outputs()[0].error, "the wire is down");
  EXPECT_EQ(o.drv->outputs()[0].sent, 0u);
  EXPECT_FALSE(o.drv->outputs()[0].receivers);
  push(2);
  ASSERT_TRUE(eventually([&] { return o.drv->outputs()[0].sent == 1; }));
  // The sent count and the cleared error are waited for one after the other, so the test does not
  // rely on both changing at the same moment.
  ASSERT_TRUE(eventually([&] { return !o.drv->outputs()[0].error; }));
  std::lock_guard held(got->lock);
  EXPECT_EQ(std::vector<std::uint8_t>(std::get<3>(got->pictures[0]).begin(),
                                      std::get<3>(got->pictures[0]).begin() + 4),
            (std::vector<std::uint8_t>{30, 20, 10, 255}));
}

TEST(Outputs, APanickingSinkStopsItsOutputWithItsWords) {
  ovanti_rt::log::set_sink(Heard::sink);
  // The log sink is shared by the whole process, so lines left from earlier tests are thrown away
  // first. It is unset again at the end.
  Heard::take();
  Outputs o;
  auto got = std::make_shared<Got>();
  got->panic = true;
  o.drv->add_output("out", o.mix, std::make_unique<Recording>(got));
  o.push();
  // A panic ends only this output. It stays in the list as stopped, with the panic's words in its
  // error, where a failed send keeps the output running.
  ASSERT_TRUE(eventually([&] { return o.drv->outputs()[0].stopped; }));
  EXPECT_EQ(o.drv->outputs()[0].error, "stopped: its sender panicked (the sink broke)");
  const auto lines = Heard::take();
  EXPECT_NE(std::ranges::find(
                lines,
                "info zelmor_video::driver video: output out: stopped: its sender panicked (the sink broke)"),
            lines.end());
  ovanti_rt::log::set_sink(nullptr);
}

TEST(Outputs, ThreeHangingSinksAreLetGoInAboutOneSecond) {
  ovanti_rt::log::set_sink(Heard::sink);
  Heard::take();
  Outputs o;
  std::vector<std::shared_ptr<Got>> gots;
  std::vector<std::string> names{"a", "b", "c"};
  for (const auto& name : names) {
    gots.push_back(std::make_shared<Got>());
    gots.back()->hang = true;
    o.drv->add_output(name, o.mix, std::make_unique<Recording>(gots.back()));
  }
  o.push();
  // Removal is timed only once all three are inside their send; a sink not yet stuck could be let
  // go of early and spoil the lower bound.
  ASSERT_TRUE(eventually([&] {
    return std::ranges::all_of(gots, [](const auto& got) { return got->sending.load() == 1; });
  }));
  const auto start = std::chrono::steady_clock::now();
  o.drv->remove_outputs(names);
  const auto took = std::chrono::steady_clock::now() - start;
  // The call does give the sinks time to return before it lets go of them. The upper bound leaves
  // room for a loaded machine.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(o.drv->outputs().empty());
  std::size_t warnings = 0;
  for (const auto& line : Heard::take())
    if (line.find("is stuck in its send; let go of (it ends when the send returns)") != std::string::npos)
      ++warnings;
  EXPECT_EQ(warnings, 3u);
  // The senders that were let go of are still inside their sends. Clearing hang lets them return,
  // and the short sleep gives them time to end before the log sink and the fixture go away.
  for (auto& got : gots) got->hang = false;
  std::this_thread::sleep_for(50ms);
  ovanti_rt::log::set_sink(nullptr);
}

}  // namespace
