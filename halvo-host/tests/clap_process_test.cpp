#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/instance.hpp"
#include "halvo-host/clap/process.hpp"
#include "halvo-host/tests/fixtures/gain.hpp"
#include "ovanti-rt/alloc_count.hpp"

namespace {

using namespace halvo_host;
using clap::instance::ClapPluginInstance;

constexpr double kFactor = 2147483648.0;  // 2^31

// The built-in gain, whose last block the test can read.
struct BuiltInGain {
  std::unique_ptr<ClapPluginInstance> instance;
  std::unique_ptr<host::AudioProcessor> processor;
  process::AudioBuffer in{2, 512};
  process::AudioBuffer out{2, 512};
  process::EventBuffer events;
  fixture::Seen& seen = fixture::gain_seen();

  explicit BuiltInGain(std::uint32_t max_frames, bool start = true) {
    auto entry = clap::entry::in_process(&fixture::gain_entry());
    auto made = ClapPluginInstance::from_entry(*entry, fixture::kGainId, "gain",
                                               replica::Static{fixture::kGainId, nullptr});
    instance = std::move(*made);
    processor = std::move(*instance->activate(48000, max_frames));
    seen = fixture::Seen{};
    if (start) {
      EXPECT_TRUE(processor->start_processing());
    }
  }
  void fill(float v) {
    for (std::size_t c = 0; c < 2; ++c) {
      auto ch = in.channel_mut(c);
      std::fill(ch->begin(), ch->end(), v);
    }
  }
  void run(std::size_t frames) {
    in.set_frames(std::min<std::size_t>(frames, in.capacity()));
    out.set_frames(std::min<std::size_t>(frames, out.capacity()));
    processor->process({in, out, events, frames});
    events.clear();
  }
  float out_at(std::size_t c, std::size_t i) { return (*out.channel(c))[i]; }
};

TEST(ClapProcess, ChangePastTheBlockLandsOnItsLastFrame) {
  BuiltInGain g(256);
  g.fill(1.0f);
  ASSERT_TRUE(g.instance->send_param_change({0.5, fixture::kGainParam, 500}));
  g.run(256);
  ASSERT_EQ(g.seen.event_count, 1u);
  EXPECT_EQ(g.seen.events[0].type, CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(g.seen.events[0].time, 255u);
  EXPECT_EQ(g.seen.events[0].size, 56u);
  EXPECT_EQ(g.out_at(0, 254), 1.0f);
  EXPECT_EQ(g.out_at(1, 255), 0.5f);
  g.run(256);
  EXPECT_EQ(g.seen.event_count, 0u);
  EXPECT_EQ(g.out_at(0, 0), 0.5f);
  EXPECT_EQ(g.seen.steady_time, 256);
}

TEST(ClapProcess, ThreadCheckSeesTheAudioThreadOnlyInsideTheProcessor) {
  BuiltInGain g(64);
  g.run(64);
  EXPECT_TRUE(g.seen.audio_thread);
  EXPECT_TRUE(g.seen.main_thread);  // the same thread made the instance here
  std::thread([&] { g.run(64); }).join();
  EXPECT_TRUE(g.seen.audio_thread);
  EXPECT_FALSE(g.seen.main_thread);
}

TEST(ClapProcess, TransportFollowsTheBlocks) {
  BuiltInGain g(480);
  process::Transport t{
      .tempo = 120, .beats = 8.0, .seconds = 4.0, .numerator = 4, .denominator = 4, .playing = true};
  g.events.push(0, t);
  g.run(480);
  ASSERT_TRUE(g.seen.has_transport);
  EXPECT_EQ(g.seen.transport.song_pos_beats, static_cast<std::int64_t>(8.0 * kFactor));
  EXPECT_EQ(g.seen.transport.song_pos_seconds, static_cast<std::int64_t>(4.0 * kFactor));
  EXPECT_EQ(g.seen.transport.flags, CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                                        CLAP_TRANSPORT_HAS_SECONDS_TIMELINE |
                                        CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING);
  EXPECT_EQ(g.seen.transport.bar_number, 2);
  EXPECT_EQ(g.seen.transport.bar_start, static_cast<std::int64_t>(8.0 * kFactor));
  EXPECT_EQ(g.seen.event_count, 0u);  // the transport is not an input event
  g.run(480);
  EXPECT_EQ(g.seen.transport.song_pos_beats, std::llround(8.02 * kFactor));
  EXPECT_EQ(g.seen.transport.song_pos_seconds, std::llround(4.01 * kFactor));

  // Of two in one block the one pushed last; stopped, it stays put.
  t.playing = false;
  g.events.push(0, process::Transport{.tempo = 90, .beats = 1.0});
  g.events.push(10, t);
  g.run(480);
  g.run(480);
  EXPECT_EQ(g.seen.transport.tempo, 120);
  EXPECT_EQ(g.seen.transport.song_pos_beats, static_cast<std::int64_t>(8.0 * kFactor));
  EXPECT_EQ(g.seen.transport.flags & CLAP_TRANSPORT_IS_PLAYING, 0u);
}

TEST(ClapProcess, TransportBars) {
  struct Case {
    std::uint16_t numerator, denominator;
    double beats;
    std::int32_t bar;
    double bar_start_beats;
  };
  const Case cases[] = {
      {0, 4, 9, 2, 8}, {4, 0, 9, 2, 8}, {7, 8, 8, 2, 7}, {3, 4, -1, -1, -3}, {4, 4, 3.999, 0, 0}};
  for (const auto& c : cases) {
    const auto e = clap::process::transport_event(
        process::Transport{.beats = c.beats, .numerator = c.numerator, .denominator = c.denominator});
    EXPECT_EQ(e.bar_number, c.bar) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(e.bar_start, static_cast<std::int64_t>(c.bar_start_beats * kFactor))
        << c.numerator << "/" << c.denominator;
  }
  const auto huge = clap::process::transport_event(process::Transport{.beats = 1e300, .seconds = NAN});
  EXPECT_EQ(huge.song_pos_beats, INT64_MAX);
  EXPECT_EQ(huge.song_pos_seconds, 0);
  EXPECT_EQ(huge.bar_number, INT32_MAX);
}

TEST(ClapProcess, SilentWhileStoppedAndTheRingStillDrains) {
  BuiltInGain g(256, false);
  g.fill(1.0f);
  auto ch = g.out.channel_mut(0);
  std::fill(ch->begin(), ch->end(), 7.0f);
  ASSERT_TRUE(g.instance->send_param_change({0.25, fixture::kGainParam, 0}));
  g.run(256);
  EXPECT_EQ(g.seen.blocks, 0);
  EXPECT_EQ(g.out_at(0, 0), 0.0f);
  EXPECT_EQ(g.out_at(0, 255), 0.0f);
  ASSERT_TRUE(g.processor->start_processing());
  g.run(256);
  EXPECT_EQ(g.seen.event_count, 0u);
  EXPECT_EQ(g.out_at(0, 0), 1.0f);
  EXPECT_EQ(g.seen.steady_time, 256);  // stopped blocks still count
}

TEST(ClapProcess, AudioThroughThePorts) {
  BuiltInGain g(128);
  g.fill(0.5f);
  process::AudioBuffer out3(3, 512);
  auto third = out3.channel_mut(2);
  std::fill(third->begin(), third->end(), 9.0f);
  process::AudioBuffer in1(1, 512);
  std::fill(in1.channel_mut(0)->begin(), in1.channel_mut(0)->end(), 0.5f);
  in1.set_frames(300);
  out3.set_frames(300);
  g.processor->process({in1, out3, g.events, 300});  // longer than the most frames
  EXPECT_EQ(g.seen.frames, 128u);
  EXPECT_EQ((*out3.channel(0))[127], 0.5f);
  EXPECT_EQ((*out3.channel(1))[0], 0.0f);    // the plug-in's second input was silent
  EXPECT_EQ((*out3.channel(0))[128], 0.0f);  // past the most frames: untouched
  EXPECT_EQ((*out3.channel(2))[0], 9.0f);    // not the plug-in's
  EXPECT_EQ(g.seen.second_input_energy, 0.0);
}

TEST(ClapProcess, ABlockAllocatesNothing) {
  BuiltInGain g(256);
  g.fill(1.0f);
  g.run(256);  // the first block may touch what activation made
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(g.instance->send_param_change({0.5, fixture::kGainParam, 10}));
    g.events.push(3, process::Note{process::NoteAction::On, 0, 60, -1, 1});
    g.events.push(0, process::Transport{.playing = true});
    g.in.set_frames(256);
    g.out.set_frames(256);
    const auto before = ovanti_rt::allocations();
    g.processor->process({g.in, g.out, g.events, 256});
    EXPECT_EQ(ovanti_rt::allocations(), before);
    g.events.clear();
  }
}

TEST(ClapProcess, EventsBecomeClapEventsInTimeOrder) {
  BuiltInGain g(64);
  g.events.push(40, process::Note{process::NoteAction::On, 0, 60, -7, 0.8});
  g.events.push(5, process::Note{process::NoteAction::Choke, 0, 61, 3, 0.8});
  g.events.push(1000, process::ParamValue{-5, -3, -1, fixture::kGainParam, -2, 0.5});
  g.events.push(2, process::ParamMod{.param_id = 0xFFFFFFFF});  // the invalid id never reaches the plug-in
  g.events.push(3, process::Midi{{0x90, 60, 100}, 0});
  g.events.push(3, process::Midi2{0, {0x40903C00, 0, 0, 0}});
  g.events.push(4, process::Bytes{{1, 2, 3}});
  g.events.push(6, process::GestureBegin{fixture::kGainParam});
  g.events.push(7, process::NoteExpression{.expression_id = 2, .value = 0.3});
  g.run(64);
  struct Want {
    std::uint16_t type;
    std::uint32_t time, size;
  };
  const Want want[] = {{CLAP_EVENT_MIDI, 3, 24},
                       {CLAP_EVENT_MIDI2, 3, 36},
                       {CLAP_EVENT_NOTE_CHOKE, 5, 40},
                       {CLAP_EVENT_PARAM_GESTURE_BEGIN, 6, 20},
                       {CLAP_EVENT_NOTE_EXPRESSION, 7, 40},
                       {CLAP_EVENT_NOTE_ON, 40, 40},
                       {CLAP_EVENT_PARAM_VALUE, 63, 56}};
  ASSERT_EQ(g.seen.event_count, std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(g.seen.events[i].type, want[i].type) << i;
    EXPECT_EQ(g.seen.events[i].time, want[i].time) << i;
    EXPECT_EQ(g.seen.events[i].size, want[i].size) << i;
  }
  EXPECT_EQ(g.seen.events[2].value, 0.0);  // a choke has no velocity
  EXPECT_EQ(g.seen.events[5].id, 60u);
  EXPECT_EQ(g.seen.events[5].port, 0);  // the note port
  EXPECT_EQ(g.seen.events[6].port, -1);
}

}  // namespace
