/*
 * Drives a Recorder and its TakeWriter by hand, then opens the folder with Take to check what
 * landed in it. Events are queued through the recorder and audio through a tap, a writer turn
 * moves what is queued towards the files, and a flush brings them up to date, so tests push, turn,
 * then open. Rig holds the clock that a test steps to decide when flushes and syncs fall due.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/recorder.hpp"
#include "ovanti-zelmor/takes/record/tests/support.hpp"

namespace zelmor::takes {
namespace {

using namespace std::chrono_literals;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using testing::TempDir;

// The UTF-8 bytes of U+00B7, which separates the parts of an origin's name. Keep it a literal of
// its own: a hex escape runs on through hex letters and would swallow the b and a of "bass".
constexpr std::string_view kDot = "\xC2\xB7";

// A recorder without its thread, on a clock the test steps; its writer's
// turns are the test's.
struct Rig {
  // Declared first, so destroyed last: the writer and the Rig's hold on the recorder go before the
  // folder is removed.
  TempDir dir;
  Instant now = Instant{} + 1000s;
  std::shared_ptr<Recorder> recorder;
  std::unique_ptr<TakeWriter> writer;

  explicit Rig(std::uint16_t channels = 2, std::uint64_t packet = 4) {
    Meta meta;
    meta.sample_rate = 48000;
    meta.channels = channels;
    meta.packet_frames = packet;
    Recorder::Options options;
    // Reads the member through this, so stepping now moves the recorder's clock too; a copied or
    // moved Rig would leave the recorder on the old one.
    options.now = [this] { return now; };
    options.wall = [] { return std::chrono::system_clock::time_point{} + 1772917495s; };
    options.thread = false;
    auto started = Recorder::start(dir.path / "takes" / "t1", meta, options);
    EXPECT_TRUE(started) << started.error().to_string();
    recorder = *started;
    writer = recorder->writer();
  }
  Path folder() const { return dir.path / "takes" / "t1"; }
  // Checks that the turn met no error and ignores the flag inside, which tells whether the writer
  // goes on. A failed ASSERT here returns from the helper, not from the test.
  void turn(bool stop = false) { ASSERT_TRUE(writer->turn(now, stop)); }
  Take opened() {
    EXPECT_TRUE(writer->flush(false, now));
    auto take = Take::open(folder());
    EXPECT_TRUE(take) << take.error().to_string();
    return std::move(*take);
  }
};

TEST(Recorder, StartFailsWhereTheFolderCannotBeMade) {
  TempDir t;
  Recorder::Options options;
  options.thread = false;
  ASSERT_TRUE(Recorder::start(t.path / "a", Meta{}, options));
  auto again = Recorder::start(t.path / "a", Meta{}, options);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "creating take " + (t.path / "a").string());
  testing::write_bytes(t.path / "file", {1});
  auto under_file = Recorder::start(t.path / "file" / "b", Meta{}, options);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "creating " + (t.path / "file" / "b").string());
}

TEST(Recorder, OriginsPortsAndEventsInTheLog) {
  Rig rig;
  ovanti_platform::host::SockAddr from;
  from.ip = *ovanti_platform::host::IpAddr::parse("10.0.0.5");
  from.port = 9000;
  const Origin mic{"local" + std::string(kDot) + "mic", from};
  const Origin pads{"local" + std::string(kDot) + "pads", std::nullopt};
  rig.recorder->osc(rig.now + 2ms, mic, Message("/fader", {Value(0.5f)}));
  rig.recorder->port(rig.now + 3ms, pads, "Pads MIDI 1");
  rig.recorder->port(rig.now + 4ms, pads, "Pads MIDI 2");  // one port a take per origin
  // Pushed after the fader message but stamped 5 ms before the start: the opened take lists it
  // first.
  rig.recorder->osc(rig.now - 5ms, pads, Message("/zelmor/local/midi/pads/raw", {}));
  rig.recorder->delays(rig.now, 30, 7);
  // Tempo 120, beat 8, mode 1, playing, quantum 3. ClockSegment puts the quantum before the mode,
  // hence the other order below.
  rig.recorder->segment(rig.now + 1ms, 120, 8, 1, true, 3);
  rig.turn();
  Take take = rig.opened();
  EXPECT_EQ(take.origins.at(0), mic.text());
  EXPECT_EQ(take.origins.at(0), "local" + std::string(kDot) + "mic 10.0.0.5:9000");
  EXPECT_EQ(take.origins.at(1), pads.text());
  EXPECT_EQ(take.ports, (std::map<std::uint16_t, std::string>{{1, "Pads MIDI 1"}}));
  ASSERT_EQ(take.events.size(), 2u);
  EXPECT_EQ(take.events[0].t_us, 0u);  // earlier than the start counts as 0
  EXPECT_EQ(take.events[1], (Event{Message("/fader", {Value(0.5f)}), 2000, 0}));
  EXPECT_EQ(take.meta.events, 2u);
  EXPECT_EQ(take.meta.signal_delay_ms, 30u);
  EXPECT_EQ(take.meta.quantum, 3.0);
  EXPECT_EQ(take.segments, (std::vector<ClockSegment>{{1000, 120, 8, 3, 1, true}}));
  EXPECT_EQ(take.meta.version, 1u);
  EXPECT_EQ(take.meta.started_unix_ms, 1772917495000u);
}

TEST(Recorder, AFullQueueDropsAndCounts) {
  Rig rig;
  const Origin o{"local", std::nullopt};
  // The queue holds 65,536 events and no turn empties it here, so the last 5 pushes are lost.
  for (int i = 0; i < 65536 + 5; ++i) rig.recorder->osc(rig.now, o, Message("/x", {}));
  EXPECT_EQ(rig.recorder->dropped(), 5u);
  rig.turn();
  EXPECT_EQ(rig.writer->meta().events, 65536u);
  rig.recorder->osc(rig.now, o, Message("/x", {}));
  EXPECT_EQ(rig.recorder->dropped(), 5u);
}

TEST(Recorder, OriginsPastTheLastIdShareOne) {
  Rig rig;
  // o0 to o65534 get ids of their own; o65535, o65536 and o65537 share the overflow id, which
  // makes 65,536 entries in the take.
  for (int i = 0; i < 65535 + 3; ++i) {
    rig.recorder->osc(rig.now, Origin{"o" + std::to_string(i), std::nullopt}, Message("/x", {}));
    // Turns after 1 and 60,001 pushes keep the queue below its 65,536 limit; without them events
    // would be dropped.
    if (i % 60000 == 0) rig.turn();
  }
  rig.turn();
  EXPECT_EQ(rig.recorder->overflow_origins(), 3u);
  Take take = rig.opened();
  EXPECT_EQ(take.origins.size(), 65536u);
  EXPECT_EQ(take.origins.at(65534), "o65534");
  EXPECT_EQ(take.origins.at(kOverflowOrigin), kOverflowText);
  EXPECT_EQ(take.events.back().origin, kOverflowOrigin);
}

TEST(Recorder, FlushAndSyncCadence) {
  Rig rig;
  rig.turn();  // the first check flushes with syncing
  EXPECT_EQ(rig.writer->flushes(), 1u);
  EXPECT_EQ(rig.writer->syncs(), 1u);
  rig.now += 100ms;
  rig.turn();
  EXPECT_EQ(rig.writer->flushes(), 1u);
  rig.now += 150ms;
  rig.turn();  // 250 ms since the last check: a flush, no sync yet
  EXPECT_EQ(rig.writer->flushes(), 2u);
  EXPECT_EQ(rig.writer->syncs(), 1u);
  rig.now += 750ms;
  rig.turn();  // a second since the last sync
  EXPECT_EQ(rig.writer->flushes(), 3u);
  EXPECT_EQ(rig.writer->syncs(), 2u);
  rig.now += 10ms;
  // The clock stands still across both stopping turns, yet the sync count goes from 2 to 4. The
  // first turn has to succeed; the second must also report that the writer is done.
  ASSERT_TRUE(rig.writer->turn(rig.now, true).has_value());
  EXPECT_FALSE(*rig.writer->turn(rig.now, true));  // a stop ends after its syncing flush
  EXPECT_EQ(rig.writer->syncs(), 4u);
  // duration_us follows the clock.
  Take take = rig.opened();
  // 100 + 150 + 750 + 10 ms of stepped clock.
  EXPECT_EQ(take.meta.duration_us, 1'010'000u);
}

TEST(Recorder, StoppedRightAfterStartLeavesAWholeTake) {
  TempDir t;
  Meta meta;
  meta.sample_rate = 48000;
  meta.channels = 2;
  // Default options, no tap opened and nothing pushed: finish() alone must leave an audio.wav that
  // opens with zero frames.
  auto recorder = Recorder::start(t.path / "t", meta);
  ASSERT_TRUE(recorder);
  (*recorder)->finish();
  auto take = Take::open(t.path / "t");
  ASSERT_TRUE(take) << take.error().to_string();
  ASSERT_TRUE(take->audio);
  EXPECT_EQ(take->audio_frames, 0u);
  EXPECT_EQ(take->meta.version, 1u);
}

// n counts samples, not frames: the default 8 is one Rig packet of 4 stereo frames.
std::vector<float> block(float value, std::size_t n = 8) {
  return std::vector<float>(n, value);
}

TEST(Recorder, AudioAnchors) {
  Rig rig;  // 4 frames of 2 channels a block
  AudioRecTx tx = rig.recorder->audio_tap(8, std::nullopt);
  tx.push_all(block(0.5f, 7), rig.now, {});  // wrong length: dropped
  EXPECT_EQ(tx.dropped(), 1u);
  // 250 blocks of 4 frames at 48 kHz: each 83.3 µs apart.
  Instant at = rig.now + 1ms;
  for (int i = 0; i < 250; ++i) tx.push_all(block(0.5f), at + std::chrono::nanoseconds(83333 * i), {});
  rig.turn();
  // A gap of 30 ms: the next block is anchored at once.
  tx.push_all(block(0.25f), at + 250 * 83333ns + 30ms, {});
  // A block 1 s after the first anchor without a jump gets one too.
  rig.turn();
  Take take = rig.opened();
  EXPECT_EQ(take.audio_frames, 251u * 4);
  EXPECT_EQ(take.meta.frames, 251u * 4);
  ASSERT_EQ(take.anchors.size(), 2u);
  EXPECT_EQ(take.anchors[0], (Anchor{0, 1000}));
  EXPECT_EQ(take.anchors[1].frame, 1000u);
  auto samples = take.decode_audio();
  ASSERT_TRUE(samples);
  // 0.5 times 32767 is 16383.5, rounded to 16384; 0.25 gives 8191.75, so 8192.
  EXPECT_EQ(samples->front(), 16384);
  EXPECT_EQ(samples->back(), 8192);
  // The first block restamped the extension at its own time.
  ASSERT_TRUE(take.audio->layout().bext);
  EXPECT_EQ(take.audio->layout().bext->origination_time.substr(0, 5),
            take.bext().origination_time.substr(0, 5));
}

TEST(Recorder, SteadyAudioIsAnchoredOnceASecond) {
  Rig rig(2, 480);  // 10 ms blocks
  AudioRecTx tx = rig.recorder->audio_tap(960, std::nullopt);
  // 2.5 s of audio: block 100 starts at frame 100 * 480 = 48000 and 1,000,000 µs, block 200 at
  // twice that, and the end comes before a fourth anchor is due.
  for (int i = 0; i < 250; ++i) {
    tx.push_all(block(0.1f, 960), rig.now + 10ms * i, {});
    if (i % 100 == 99) rig.turn();
  }
  rig.turn();
  Take take = rig.opened();
  EXPECT_EQ(take.anchors, (std::vector<Anchor>{{0, 0}, {48000, 1000000}, {96000, 2000000}}));
}

TEST(Recorder, Tracks) {
  Rig rig;
  // Gives the channel's text and its peer, if it has one. The text goes into the file name with
  // the dot and spaces turned into dashes.
  Names names = [](std::uint32_t key) -> std::pair<std::string, std::optional<std::string>> {
    if (key == 3) return {"local" + std::string(kDot) + "Mic 1", std::nullopt};
    if (key == 123) return {"studio" + std::string(kDot) + "bass", "studio"};
    return {"key-" + std::to_string(key), std::nullopt};
  };
  AudioRecTx tx = rig.recorder->audio_tap(8, names);
  const auto one = block(1.0f), half = block(0.5f);
  // Block 1: channel 3 live; block 2: channel 3 and key 7 read 6 frames
  // late (more than the 4 frames recorded): its first 2 frames lie before
  // the start; block 3: nothing from 3 (silence), key 123 appears.
  ChannelBlock b1[] = {{3, 0, one}};
  tx.push_all(half, rig.now, b1);
  ChannelBlock b2[] = {{3, 0, one}, {7, 6, one}};
  tx.push_all(half, rig.now + 83us, b2);
  ChannelBlock b3[] = {{7, 6, half}, {123, 0, half}};
  tx.push_all(half, rig.now + 166us, b3);
  ChannelBlock wrong[] = {{3, 0, block(1.0f, 3)}};
  tx.push_all(half, rig.now + 250us, wrong);  // a channel block of the wrong length is left out
  rig.turn();
  Take take = rig.opened();
  ASSERT_EQ(take.meta.track.size(), 3u);
  EXPECT_EQ(take.meta.track[0].file, "track-03-local-Mic-1.wav");
  EXPECT_EQ(take.meta.track[0].channel, "local" + std::string(kDot) + "Mic 1");
  EXPECT_EQ(take.meta.track[1].file, "track-07-key-7.wav");
  EXPECT_EQ(take.meta.track[1].first_frame, 0u);
  EXPECT_EQ(take.meta.track[2].file, "track-123-studio-bass.wav");
  EXPECT_EQ(take.meta.track[2].peer, "studio");
  // Key 123 first shows up in block 3, after 2 blocks of 4 frames.
  EXPECT_EQ(take.meta.track[2].first_frame, 8u);
  ASSERT_EQ(take.tracks.size(), 3u);
  // Each track keeps pace with audio.wav from its first frame.
  EXPECT_EQ(take.tracks[0].track.frames(), 16u);
  // Key 7 loses the 2 frames before the start: 2 + 4, then 4 of silence.
  EXPECT_EQ(take.tracks[1].track.frames(), 10u);
  EXPECT_EQ(take.tracks[2].track.frames(), 8u);
  auto mic = take.tracks[0].track.read(0, 16);
  ASSERT_TRUE(mic);
  EXPECT_EQ((*mic)[0], 32767);
  // Samples of the two channels interleave, so frame 8, where block 3 starts, is at index 16.
  EXPECT_EQ((*mic)[8 * 2], 0);  // silence where it sent nothing
  ASSERT_TRUE(take.tracks[0].track.layout().bext);
  EXPECT_TRUE(take.tracks[0].track.layout().bext->description.ends_with(" - local/Mic 1"));
}

// The disk fills while audio is written: the take ends with its header and
// take.toml telling what reached audio.wav.
TEST(Recorder, AFullDiskEndsTheTakeWithTheHeaderOfWhatWasWritten) {
  Rig rig;
  AudioRecTx tx = rig.recorder->audio_tap(4096, std::nullopt);
  // The first turn flushes, so the file holds the header alone and its size is the header's
  // length.
  rig.turn();
  const auto head = std::filesystem::file_size(rig.folder() / "audio.wav");
  {
    // Room for 2500 stereo frames of 4 bytes and 2 stray bytes. The three blocks need 3 * 8192 =
    // 24,576 bytes, so the data runs out of room inside the second; the header lies below the cap
    // and can still be rewritten.
    testing::FileSizeCap cap(head + 10002);
    for (int i = 0; i < 3; ++i) tx.push_all(block(0.5f, 4096), rig.now + std::chrono::milliseconds(i), {});
    EXPECT_FALSE(rig.writer->turn(rig.now, false));
  }
  // Opened directly, not through rig.opened(), whose flush could write again once the cap is gone
  // and hide what the failing turn left.
  auto take = Take::open(rig.folder());
  ASSERT_TRUE(take) << take.error().to_string();
  ASSERT_TRUE(take->audio);
  EXPECT_EQ(take->audio->layout().data_size, 10000u);
  EXPECT_EQ(take->audio_frames, 2500u);
  EXPECT_EQ(take->meta.frames, 2500u);
}

TEST(Recorder, MidiUnitsAndChannels) {
  // The device must be a single non-empty path segment and the ending exactly raw or ump; the flag
  // is true for ump.
  EXPECT_EQ(midi_unit("/zelmor/local/midi/pads/raw"), (MidiUnit{"pads", false}));
  EXPECT_EQ(midi_unit("/zelmor/local/midi/pads/ump"), (MidiUnit{"pads", true}));
  for (const char* none : {"/zelmor/local/midi//raw", "/zelmor/local/midi/a/b/raw",
                           "/zelmor/local/midi/pads/rawx", "/zelmor/local/pad/pads/raw"})
    EXPECT_EQ(midi_unit(none), std::nullopt) << none;
  // The address after the space is cut off. A local origin with no name gives an empty text, one
  // of another peer gives nothing.
  EXPECT_EQ(Origin::channel_of("local" + std::string(kDot) + "mic 10.0.0.5:9000"), "mic");
  EXPECT_EQ(Origin::channel_of("local" + std::string(kDot)), "");
  EXPECT_EQ(Origin::channel_of("studio" + std::string(kDot) + "mic"), std::nullopt);
}

}  // namespace
}  // namespace zelmor::takes
