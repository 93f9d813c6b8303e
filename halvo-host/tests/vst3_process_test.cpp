#include <gtest/gtest.h>

#include <cmath>

#include "halvo-host/tests/vst3_support.hpp"

namespace {

using namespace halvo_host;
using halvo_test::Vst3Gain;
namespace fv = fixture::vst3;
namespace abi = vst3::abi;

TEST(Vst3Process, AudioThroughTheGainWithChangesAtTheirOffsets) {
  Vst3Gain g(256);
  g.fill(1.0f);
  g.run(256);
  EXPECT_EQ(g.trace.seen.frames, 256);
  EXPECT_FALSE(g.trace.seen.changes);  // no queue in use: no changes object
  EXPECT_FLOAT_EQ((*g.out.channel(1))[255], 1.0f);

  // A plain 0.5 is 0.25 normalized: from frame 100 the output halves.
  ASSERT_TRUE(g.instance->send_param_change({0.5, fv::kGain, 100}));
  g.run(256);
  EXPECT_FLOAT_EQ((*g.out.channel(0))[99], 1.0f);
  EXPECT_FLOAT_EQ((*g.out.channel(0))[100], 0.5f);
  EXPECT_EQ(g.trace.seen.add_to_input, 0);  // the plug-in may not add to the input changes
  EXPECT_EQ(g.trace.seen.add_event, abi::kResultFalse);
  // The controller, which the host reads values back from, follows the
  // change the processor took once the instance's thread pumps.
  EXPECT_NE(g.instance->param_value(fv::kGain), 0.5);
  g.instance->pump();
  EXPECT_DOUBLE_EQ(*g.instance->param_value(fv::kGain), 0.5);

  // The meter the plug-in writes comes back as a plain-value notice, in offset order.
  g.trace.meter_points = 3;
  g.run(16);
  g.instance->pump();
  EXPECT_EQ(
      g.instance->take_notices(),
      (std::vector<notice::Notice>{notice::ParamValue{fv::kMeter, 0.5}, notice::ParamValue{fv::kMeter, 0.25},
                                   notice::ParamValue{fv::kMeter, 0.25}, notice::ParamValue{fv::kMeter, 0.25},
                                   notice::ParamValue{fv::kMeter, 0.25}}));
}

TEST(Vst3Process, ZeroFramesAndLateTimesStayInTheBlock) {
  Vst3Gain g(256);
  ASSERT_TRUE(g.instance->send_param_change({1.0, fv::kGain, 40}));
  g.run(0);
  EXPECT_EQ(g.trace.seen.frames, 0);
  ASSERT_NE(g.queue(fv::kGain), nullptr);
  EXPECT_EQ(g.queue(fv::kGain)->points[0].offset, 0);

  ASSERT_TRUE(g.instance->send_param_change({1.0, fv::kGain, 500}));
  g.events.push(900, process::Note{process::NoteAction::On, 0, 60, 7, 0.5});
  g.events.push(900, process::Midi{{0xB0, fv::kVolumeCc, 127}, 0});
  g.events.push(300, process::ParamValue{-1, -1, -1, fv::kMode, -1, 3.0});
  g.run(128);
  ASSERT_EQ(g.queue(fv::kGain)->points.size(), 2u);
  EXPECT_EQ(g.queue(fv::kGain)->points[0].offset, 127);
  EXPECT_EQ(g.queue(fv::kGain)->points[1].offset, 127);  // the mapped controller
  EXPECT_EQ(g.queue(fv::kGain)->points[1].value, 1.0);
  EXPECT_EQ(g.queue(fv::kMode)->points[0].offset, 127);
  EXPECT_EQ(g.queue(fv::kMode)->points[0].value, 1.0);
  ASSERT_EQ(g.trace.seen.events.size(), 1u);
  EXPECT_EQ(g.trace.seen.events[0].sampleOffset, 127);  // a note too is held inside the block
  EXPECT_EQ(g.trace.seen.events[0].noteOn.noteId, 7);
}

TEST(Vst3Process, FortyChangesKeepTheFirstThirtyOneAndTheLatest) {
  Vst3Gain g(64);
  for (int k = 0; k < 40; ++k) ASSERT_TRUE(g.instance->send_param_change({k / 40.0, fv::kGain, 0}));
  g.run(64);
  const auto* q = g.queue(fv::kGain);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->points.size(), 32u);
  for (int k = 0; k < 31; ++k) EXPECT_DOUBLE_EQ(q->points[static_cast<std::size_t>(k)].value, k / 80.0) << k;
  EXPECT_DOUBLE_EQ(q->points[31].value, 39 / 80.0);
}

TEST(Vst3Process, MidiControllersAndNotes) {
  Vst3Gain g(64);
  // Channel 5 has no mapping of its own: the channel-0 mapping drives the gain.
  g.events.push(3, process::Midi{{0xB5, fv::kVolumeCc, 64}, 0});
  g.events.push(4, process::Midi{{0xB0, 10, 64}, 0});  // unmapped
  g.events.push(5, process::Midi{{0x93, 60, 0}, 0});   // note on, velocity 0
  g.events.push(6, process::Midi{{0xA1, 62, 127}, 0});
  g.events.push(7, process::Note{process::NoteAction::Choke, 2, 64, 11, 0.25});
  g.events.push(8, process::NoteExpression{2, 0, 60, 12, 12.0});  // tuning, semitones
  g.events.push(9, process::NoteExpression{0, 0, 60, 12, 1.5});   // volume, clamped
  g.events.push(10, process::NoteExpression{6, 1, 61, 13, 0.3});  // pressure
  g.events.push(11, process::NoteExpression{7, 0, 60, 12, 0.3});  // none
  g.run(64);
  const auto* q = g.queue(fv::kGain);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(g.trace.seen.queues.size(), 1u);
  EXPECT_EQ(q->points[0].offset, 3);
  EXPECT_DOUBLE_EQ(q->points[0].value, 64 / 127.0);

  const auto& e = g.trace.seen.events;
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].type, abi::kNoteOffEvent);
  EXPECT_EQ(e[0].noteOff.channel, 3);
  EXPECT_EQ(e[0].noteOff.pitch, 60);
  EXPECT_EQ(e[0].noteOff.velocity, 0.0f);
  EXPECT_EQ(e[0].noteOff.noteId, -1);
  EXPECT_EQ(e[1].type, abi::kPolyPressureEvent);
  EXPECT_FLOAT_EQ(e[1].polyPressure.pressure, 1.0f);
  EXPECT_EQ(e[2].type, abi::kNoteOffEvent);
  EXPECT_EQ(e[2].noteOff.noteId, 11);
  EXPECT_EQ(e[3].type, abi::kNoteExpressionValueEvent);
  EXPECT_EQ(e[3].noteExpressionValue.typeId, 2u);
  EXPECT_DOUBLE_EQ(e[3].noteExpressionValue.value, 0.55);
  EXPECT_DOUBLE_EQ(e[4].noteExpressionValue.value, 1.0);
  EXPECT_EQ(e[5].type, abi::kPolyPressureEvent);
  EXPECT_EQ(e[5].polyPressure.noteId, 13);
  EXPECT_EQ(e[5].sampleOffset, 10);
}

TEST(Vst3Process, TransportAdvancesBetweenEvents) {
  Vst3Gain g(480);
  g.run(480);
  EXPECT_FALSE(g.trace.seen.has_context);  // no transport yet
  g.events.push(0, process::Transport{120, 8.0, 4.0, 3, 4, true, false});
  g.run(480);
  ASSERT_TRUE(g.trace.seen.has_context);
  const auto first = g.trace.seen.context;
  EXPECT_EQ(first.state, 0x22E00u | abi::kPlaying);
  EXPECT_EQ(first.projectTimeSamples, 192000);
  EXPECT_EQ(first.continousTimeSamples, 480);
  EXPECT_EQ(first.barPositionMusic, 6.0);  // bars of 3 quarter notes
  EXPECT_EQ(first.timeSigNumerator, 3);
  for (int block = 1; block <= 3; ++block) {
    g.run(480);
    EXPECT_NEAR(g.trace.seen.context.projectTimeMusic, 8.0 + 0.02 * block, 1e-12);
    EXPECT_EQ(g.trace.seen.context.continousTimeSamples, 480 * (block + 1));
  }
  EXPECT_EQ(g.trace.seen.context.projectTimeSamples, 192000 + 3 * 480);
  // A stopped transport stays where it is.
  g.events.push(0, process::Transport{90, 1.0, 0.5, 0, 4, false, true});
  g.run(480);
  g.run(480);
  EXPECT_EQ(g.trace.seen.context.projectTimeMusic, 1.0);
  EXPECT_EQ(g.trace.seen.context.state, 0x22E00u | abi::kCycleActive);
  EXPECT_EQ(g.trace.seen.context.barPositionMusic, 0.0);
}

TEST(Vst3Process, StartAndStopSwitchProcessingOnce) {
  auto& trace = halvo_test::vst3_trace();
  Vst3Gain g(128);
  const std::size_t from = trace.calls.size();
  g.processor->stop_processing();
  g.processor->stop_processing();
  ASSERT_TRUE(g.processor->start_processing());
  EXPECT_EQ(
      std::vector<std::string>(trace.calls.begin() + static_cast<std::ptrdiff_t>(from), trace.calls.end()),
      (std::vector<std::string>{"setProcessing 0", "setProcessing 1"}));
}

TEST(Vst3Process, MonoBusFillsOnlyTheFirstChannel) {
  auto& trace = halvo_test::vst3_trace();
  auto instance = vst3::instance::Vst3PluginInstance::load(halvo_test::vst3_bundle(),
                                                           halvo_test::vst3_cid(fv::kSplitCid));
  ASSERT_TRUE(instance);
  trace.bus_channels = 1;
  const std::size_t from = trace.calls.size();
  auto processor = (*instance)->activate(48000, 64);
  trace.bus_channels = 2;
  ASSERT_TRUE(processor);
  EXPECT_EQ(trace.calls[from], "setBusArrangements 524288 524288");  // mono in, mono out
  process::AudioBuffer in(2, 64), out(2, 64);
  for (std::size_t c = 0; c < 2; ++c) {
    const auto a = *in.channel_mut(c);
    std::fill(a.begin(), a.end(), 0.5f);
    const auto b = *out.channel_mut(c);
    std::fill(b.begin(), b.end(), 9.0f);
  }
  process::EventBuffer events;
  (*processor)->process({in, out, events, 64});
  EXPECT_EQ(trace.seen.inputs, 1);
  EXPECT_EQ((*out.channel(0))[63], 0.5f);
  EXPECT_EQ((*out.channel(1))[0], 9.0f);  // beyond the plug-in's bus: left as it was
}

}  // namespace
