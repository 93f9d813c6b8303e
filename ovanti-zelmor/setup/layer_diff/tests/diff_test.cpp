/*
 * Checks, with exact expected texts, how two versions of a layer are compared row by row, and how
 * a layer switch finds the moment it lands on. The layer tests build a `before`, change a copy of
 * it and compare the rows. Because `whats` leaves out the `change` value of a row, that value is
 * checked separately. The switch test varies one field of a good Link report at a time, first for
 * the refusals and then for the landing times.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/layer_diff/diff.hpp"
#include "ovanti-zelmor/setup/layers/switch.hpp"

namespace zelmor::layers {
namespace {

using zelmor_api::layers::LayerChangeKind;

// The host is the same for each destination, so the expected rows differ by name and port until a
// test changes something else.
config::DestConfig osc(std::string name, std::uint16_t port) {
  config::DestConfig d;
  d.name = std::move(name);
  d.host = "10.0.0.5";
  d.port = port;
  return d;
}

// Sets nothing but the name, so a test that needs a target must add `ndi` or `window` itself.
zelmor_api::shaders::VideoOutput video(std::string name) {
  zelmor_api::shaders::VideoOutput o;
  o.name = std::move(name);
  return o;
}

std::vector<std::string> whats(const std::vector<diff::LayerChange>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.kind + " | " + r.what);
  return out;
}

TEST(LayerDiff, Outputs) {
  diff::Outputs before;
  before.dests = {osc("lights", 9000), osc("old", 9001), osc("fx", 9002), osc("desk", 9003)};
  before.video = {video("wall")};
  before.video[0].mix = "a";
  before.video[0].ndi = "Wall";
  // Copied only after the video fields are set, so both sides start equal and the edits below are
  // the only differences.
  diff::Outputs after = before;
  after.dests[1].name = "new";     // renamed: opened and closed
  after.dests[2].offset_ms = 2.5;  // changed in place
  after.dests[3].port = 9100;      // reopened
  after.dests[0].mute = true;      // changed, ends ", muted"
  after.video[0].mix = "b";        // the picture source is no target: unchanged
  after.sample_clock = "  Studio  ";
  before.sample_clock = "";
  // Rows follow the order of `after`; the destination found only in `before` comes behind them,
  // then video, then the sample clock. The clock's name is shown without its surrounding spaces.
  EXPECT_EQ(whats(diff::outputs(before, after)),
            (std::vector<std::string>{
                "OSC output | lights: 10.0.0.5:9000 \u2192 10.0.0.5:9000, muted",
                "OSC output | new: new, 10.0.0.5:9001",
                "OSC output | fx: 10.0.0.5:9002 \u2192 10.0.0.5:9002, offset 2.5 ms",
                "OSC output | desk: 10.0.0.5:9003 \u2192 10.0.0.5:9100",
                "OSC output | old: 10.0.0.5:9001, closed",
                "video output | wall: unchanged",
                "sample clock | sample clock: the first audio output's device \u2192 Studio",
            }));
  const auto rows = diff::outputs(before, after);
  EXPECT_EQ(rows[0].change, LayerChangeKind::changed);
  // Row 3 is "desk": its port is part of the target, so it reopens, while the mute of row 0 leaves
  // the target alone and is a mere change.
  EXPECT_EQ(rows[3].change, LayerChangeKind::reopened);
  EXPECT_EQ(rows.back().change, LayerChangeKind::reopened);
  EXPECT_TRUE(diff::is_output("OSC output"));
  EXPECT_FALSE(diff::is_output("sample clock"));
  // clocks differing only in white space give no row
  after = before;
  after.sample_clock = "  ";
  // The clock row would come last, so a video row at the end proves there is none.
  EXPECT_EQ(diff::outputs(before, after).back().kind, "video output");
}

TEST(LayerDiff, TargetsAndShownTexts) {
  config::DestConfig monitor;
  monitor.name = "ears";
  monitor.audio_out = "";
  monitor.channels = std::vector<std::uint16_t>{3, 4};
  monitor.rtp_port = 5004;
  EXPECT_EQ(diff::dest_target(monitor), "the default output, audio :5004");
  // The channel range appears in the shown text only; the target above is the same text without
  // it.
  EXPECT_EQ(diff::dest_shown(monitor), "the default output, audio :5004 3\u20134");
  config::DestConfig synth;
  synth.midi = config::MidiPort{};
  synth.midi->port = "Synth";
  synth.midi->is_virtual = true;
  EXPECT_EQ(diff::dest_target(synth), "MIDI Synth (virtual)");
  auto window = video("x");
  EXPECT_EQ(diff::video_target(window), "nowhere");
  window.window = true;
  window.display = "2";
  EXPECT_EQ(diff::video_target(window), "a window on display 2");
}

TEST(LayerDiff, Inputs) {
  auto mic = inputs::InputChannel::make("mic", zelmor_api::state::InputKind::audio);
  mic.device = "Interface";
  auto pads = inputs::InputChannel::make("pads", zelmor_api::state::InputKind::osc);
  pads.port = 9001;
  auto muted = mic;
  muted.mute = true;
  auto later = pads;
  later.offset_ms = 20;
  const auto rows = diff::inputs({mic, pads}, {muted, later});
  // An assertion that stops the test here, since the lines below index into `rows`.
  ASSERT_EQ(rows.size(), 2u);
  // The mute set on `muted` does not count as a change of the inputs layer.
  EXPECT_EQ(rows[0].what, "mic: unchanged");
  EXPECT_EQ(rows[1].change, LayerChangeKind::changed);
  EXPECT_EQ(rows[1].what, "pads: port 9001 \u2192 port 9001, offset 20 ms");
}

TEST(LayerSwitch, LineOn) {
  using switching::LinkReport;
  using switching::Step;
  // Ten seconds in microseconds, large enough that the subtractions below do not wrap the unsigned
  // value.
  const std::uint64_t now = 10'000'000;
  // At 120 beats a minute a beat lasts 500 ms, so a bar of 4 beats lasts 2 s.
  const LinkReport fresh{.heard_us = now, .beat = 0.0, .tempo = 120, .quantum = 4, .playing = true};
  auto reason = [&](std::optional<LinkReport> r) {
    auto out = switching::line_on(r, Step::bar(), now, 0);
    return std::holds_alternative<std::string>(out) ? std::get<std::string>(out) : std::string("landed");
  };
  EXPECT_EQ(reason(std::nullopt), "Link has not reported: switched at once");
  auto stopped = fresh;
  stopped.playing = false;
  EXPECT_EQ(reason(stopped), "Link is not playing: switched at once");
  auto still = fresh;
  still.tempo = 0;
  EXPECT_EQ(reason(still), "Link has no tempo: switched at once");
  auto old = fresh;
  old.heard_us = now - 2'500'000;
  EXPECT_EQ(reason(old), "Link has not reported for over 2 s: switched at once");
  // Exactly 2 s is still accepted, as the limit is passed only by a greater age.
  old.heard_us = now - 2'000'000;
  EXPECT_EQ(reason(old), "landed");

  // Beat 0 is itself a line, yet the next one is taken: 4 beats of 500 ms give 2'000'000 us.
  EXPECT_EQ(std::get<switching::Landing>(switching::line_on(fresh, Step::bar(), now, 0)),
            (switching::Landing{now + 2'000'000, 4.0}));
  auto on_line = fresh;
  on_line.beat = 4.0;
  EXPECT_EQ(std::get<switching::Landing>(switching::line_on(on_line, Step::bar(), now, 0)).at_beat, 8.0);
  auto just_past = fresh;
  just_past.beat = 4.01;
  EXPECT_EQ(std::get<switching::Landing>(switching::line_on(just_past, Step::bar(), now, 40'000)),
            (switching::Landing{now, 4.0}));
  auto no_quantum = fresh;
  // Without a quantum a bar counts as 4 beats.
  no_quantum.quantum = 0;
  EXPECT_EQ(std::get<switching::Landing>(switching::line_on(no_quantum, Step::bar(), now, 0)).at_beat, 4.0);
}

}  // namespace
}  // namespace zelmor::layers
