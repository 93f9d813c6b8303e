// When the window draws next, with a stepped clock.
#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/gui/application/app/pace.hpp"

namespace zelmor::gui::app {
namespace {

using std::chrono::microseconds;
using namespace std::chrono_literals;

// is_live() also fills in `calm`, which next_repaint() takes as input, so the two run in this
// order and on the same `now`; the table below checks them as a pair.
std::optional<microseconds> next(const Moving& m, const View& view, std::uint64_t now) {
  bool calm = false;
  const bool live = is_live(m, now, calm);
  return next_repaint(m, live, calm, view, now);
}

// Times are in microseconds. Beat 0 falls at 10'000'000, so at a `now` of 10'100'000 the clock
// stands 100 ms into a beat.
View beating(double bpm) {
  View view;
  view.link.mode = zelmor_api::state::LinkMode::joined;
  view.link.bpm = bpm;
  view.link.playing = true;
  view.link.ts = 10'000'000;
  view.link.beat = 0;
  return view;
}

TEST(Pace, TheRepaintTable) {
  const std::uint64_t now = 100'000'000;
  Moving sounding;
  sounding.sounding = true;
  Moving adding = sounding;
  adding.add_open = true;
  Moving messages;
  messages.tab = Tab::messages;
  messages.last_message = now - 2'500'000;
  Moving old_messages = messages;
  old_messages.last_message = now - 60'000'000;
  Moving video;
  video.tab = Tab::video;
  video.sounding = true;
  View recording;
  recording.recording.on = true;
  recording.recording.started_us = now - 2'300'000;
  struct Case {
    const char* what;
    Moving m;
    View view;
    std::uint64_t now;
    std::optional<microseconds> want;
  };
  // At 120 BPM a beat lasts 500 ms: 100 ms have gone, 400 remain, and the repaint lands 16 ms past
  // the beat. Messages 2.5 s old likewise wait 500 ms for the next whole second, plus 16. The
  // recording stands at 2.3 s and wants exactly the 700 ms left. At 20 BPM the next beat is 2'900
  // ms off, so the nearer 266 ms wins on the sounding Video tab.
  const Case cases[] = {
      {"a sounding Mix tab", sounding, {}, now, 49'333us},
      {"the add sheet open", adding, {}, now, 16ms},
      {"Messages 2.5 s after a message", messages, {}, now, 516ms},
      {"Messages a minute after", old_messages, {}, now, std::nullopt},
      {"120 BPM, 16 ms after the next beat", Moving{}, beating(120), 10'100'000, 400ms + 16ms},
      {"20 BPM on Video while sounding", video, beating(20), 10'100'000, 266ms},
      {"recording: to the whole second", Moving{}, recording, now, 700ms},
      {"idle", Moving{}, {}, now, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(next(c.m, c.view, c.now), c.want) << c.what;
}

TEST(Pace, TheAlignTabStaysLiveTwoSecondsAfterTheSoundUnlessStripOnlyOrPaused) {
  Moving m;
  m.tab = Tab::align;
  m.last_sound = 1'000'000;
  bool calm = false;
  // The span is open at its end: 1'999'999 us after the last sound is live, 2'000'000 is not.
  EXPECT_TRUE(is_live(m, 2'999'999, calm));
  EXPECT_FALSE(is_live(m, 3'000'000, calm));
  // 1'500'000 lies well inside the span, and the flags are set one at a time, so each must end
  // liveness by itself.
  m.strip_only = true;
  EXPECT_FALSE(is_live(m, 1'500'000, calm));
  m.strip_only = false;
  m.paused = true;
  EXPECT_FALSE(is_live(m, 1'500'000, calm));
}

TEST(Pace, APendingSwitchTicksOnTheLastGridEvenWithTheBeatStopped) {
  View view;
  view.layers.vibe.pending = zelmor_api::layers::PendingSwitch{};
  // From 1'200'000 the tick wanted falls on 1'500'000. The same view without the pending switch
  // gives none, so the switch alone causes it.
  EXPECT_EQ(beat_tick(view, 1'200'000), 300'000us);
  view.layers.vibe.pending.reset();
  EXPECT_EQ(beat_tick(view, 1'200'000), std::nullopt);
}

TEST(Pace, TheProberAsksForItsNextTick) {
  EXPECT_EQ(prober_repaint(true, false, false, std::nullopt, 0), 16ms);
  // 10 ms have passed since the time in the fourth argument; the 23 ms left complete a 33 ms step,
  // and 16 ms are added to that.
  EXPECT_EQ(prober_repaint(true, true, false, 1'000'000, 1'010'000), 23ms + 16ms);
  EXPECT_EQ(prober_repaint(true, false, false, 1'000'000, 1'300'000), std::nullopt);
  EXPECT_EQ(prober_repaint(true, false, true, std::nullopt, 0), std::nullopt);
}

TEST(Shaders, LiveChainFollowsTheFocusedOutputsMix) {
  View view;
  view.video_mixes.resize(1);
  view.video_mixes[0].name = "wall";
  view.video_outputs.resize(1);
  view.video_outputs[0].name = "projector";
  view.video_outputs[0].mix = "wall";
  const auto& mixes = view.video_mixes;
  EXPECT_EQ(live_chain(view, mixes, std::nullopt), std::nullopt);
  EXPECT_EQ(live_chain(view, mixes, "projector"), "wall");
  EXPECT_EQ(live_chain(view, mixes, "wall"), "wall");
  EXPECT_EQ(live_chain(view, mixes, "elsewhere"), std::nullopt);
  // The output in the view still names "wall", but the mix must also be in the list passed in.
  EXPECT_EQ(live_chain(view, {}, "projector"), std::nullopt);
}

TEST(Shaders, ApplyTouchesOnlyWhatDiffersAndRebuildsWhenNamesNoLongerLineUp) {
  View view;
  shaders::ShaderList list;
  list.outputs.resize(2);
  list.outputs[0].output = "a";
  list.outputs[1].output = "b";
  list.libraries.resize(2);
  list.libraries[0].path = "/ro";
  list.libraries[0].read_only = true;
  list.libraries[1].path = "/rw";
  apply_shaders(view, list);
  ASSERT_EQ(view.output_status.size(), 2u);
  EXPECT_EQ(view.output_status[1].first, "b");
  EXPECT_EQ(view.read_only_shaders, std::vector<std::string>{"/ro"});
  list.outputs[1].error = "no display";
  // The names still line up here, so only the second output's changed error has to come through.
  apply_shaders(view, list);
  EXPECT_EQ(view.output_status[1].second.error, "no display");
  list.libraries[0].read_only = false;
  list.outputs.pop_back();
  apply_shaders(view, list);
  EXPECT_TRUE(view.read_only_shaders.empty());
  EXPECT_EQ(view.output_status.size(), 1u);
}

}  // namespace
}  // namespace zelmor::gui::app
