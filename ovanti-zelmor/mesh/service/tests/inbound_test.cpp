// A peer's stream as the mesh thread hears it: the gap rules, the fades, a
// sender's other rate, and the stream reference that names it.
#include "ovanti-zelmor/mesh/service/inbound.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/mesh/service/tests/opus_tone_units.hpp"
#include "zelmor-mesh/audio.hpp"
#include "zelmor-mesh/codec.hpp"
#include "zelmor-mesh/feedback.hpp"
#include "zelmor-mesh/tests/session_fixture.hpp"

namespace zelmor::mesh {
namespace {

namespace audio = zelmor_mesh::audio;
using ovanti_time::timeline::Segment;
using ovanti_time::timeline::Timeline;
using zelmor_mesh::session::UnitHeader;

const zelmor_mesh::PeerId kPeer = *zelmor_mesh::PeerId::from_hex(std::string(64, 'a'));

// One inbound of `channels` at 48 kHz writing into a tape the test reads.
struct Heard {
  std::uint32_t channels;
  std::pair<ovanti_mix::RemoteFeed, ovanti_mix::Remote> ends;
  std::unique_ptr<Inbound> in;
  std::vector<float> decoded, resampled;
  std::vector<std::uint8_t> unit = std::vector<std::uint8_t>(audio::kL16Budget);
  std::uint64_t undecodable = 0;

  explicit Heard(std::uint32_t ch = 1)
      : channels(ch),
        ends(ovanti_mix::remote(48000, ch, 48000, Timeline(Segment{{0}, 0.0, 120.0, true}, 4.0))),
        decoded(kDecodeFrames * ch),
        resampled(kResampleFrames * ch) {
    in = std::make_unique<Inbound>(kPeer, 0, std::make_shared<ovanti_mix::RemoteFeed>(std::move(ends.first)), ch,
                                   48000);
  }
  // A unit of `frames` frames of `value` at `rate`.
  void hear(std::uint32_t seq, double beat, std::size_t frames, float value = 0.5f, std::uint32_t rate = 48000,
            std::uint8_t codec = audio::kL16) {
    std::vector<float> samples(frames * channels, value);
    const auto encoded = audio::encode_l16(samples, channels, rate, unit);
    ASSERT_TRUE(encoded.done);
    const UnitHeader header{0, beat, seq, 0, 1, codec, 0};
    in->hear(header, std::span<const std::uint8_t>(unit.data(), encoded.needed), 1'000'000 + seq, decoded, resampled,
             undecodable);
    ends.second.pump();
  }
  // The next 5 ms of a 440 Hz tone as one Opus unit, heard unless `lost`.
  void hear_opus(std::uint32_t seq, double beat, bool lost = false, float level = 0.5f) {
    std::vector<float> samples(240 * channels);
    for (std::size_t f = 0; f < 240; ++f)
      for (std::size_t c = 0; c < channels; ++c)
        samples[f * channels + c] =
            level * static_cast<float>(std::sin(2 * M_PI * 440 * double(toned + f) / 48000));
    toned += 240;
    const UnitHeader header{0, beat, seq, 0, 1, audio::kOpus, 0};
    opus->push(samples, [&](std::int64_t, std::span<const std::uint8_t> unit) {
      if (!lost) in->hear(header, unit, 1'000'000 + seq, decoded, resampled, undecodable);
    });
    ends.second.pump();
  }
  std::optional<zelmor_mesh::codec::OpusSender> opus = zelmor_mesh::codec::OpusSender::make(channels, 48000);
  std::size_t toned = 0;

  // Unit `index` of the units one hub sent another, as unit `seq`.
  void hear_sent(std::size_t index, std::uint32_t seq) {
    const std::string_view hex = test::kToneUnits[index];
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    const UnitHeader header{0, double(seq), seq, 0, 1, audio::kOpus, 0};
    in->hear(header, bytes, 1'000'000 + seq, decoded, resampled, undecodable);
    ends.second.pump();
  }
  float loudest(std::uint64_t from, std::size_t frames) {
    float most = 0;
    for (float v : read(from, frames)) most = std::max(most, std::abs(v));
    return most;
  }

  std::uint64_t frames() { return ends.second.tape().written(); }
  std::vector<float> read(std::uint64_t from, std::size_t frames) {
    std::vector<float> out(frames * channels);
    ends.second.tape().read(from, out);
    return out;
  }
};

TEST(Inbound, AShortGapIsFilledWithFadingSilenceAtTheBeatBetween) {
  Heard h;
  h.hear(1, 1.0, 480);
  h.hear(2, 2.0, 480);
  h.hear(4, 4.0, 480);
  EXPECT_EQ(h.in->lost(), 1u);
  EXPECT_EQ(h.frames(), 4u * 480u);
  // The marks: unit 4, the filler of unit 3 halfway between 2 and 4, unit 2.
  ASSERT_TRUE(h.ends.second.mark(0) && h.ends.second.mark(1) && h.ends.second.mark(2));
  EXPECT_EQ(h.ends.second.mark(0)->beat, 4.0);
  EXPECT_EQ(h.ends.second.mark(1)->beat, 3.0);
  EXPECT_EQ(h.ends.second.mark(1)->frame, 960u);
  EXPECT_EQ(h.ends.second.mark(2)->beat, 2.0);
  // The filler fades the held frame out within 5 ms, then is silent; unit 4 fades back in.
  const std::vector<float> gap = h.read(960, 480);
  EXPECT_GT(gap[0], 0.3f);
  EXPECT_EQ(gap[240], 0.0f);
  EXPECT_EQ(gap[479], 0.0f);
  const std::vector<float> back = h.read(1440, 480);
  EXPECT_LT(back[0], 0.1f);
  EXPECT_NEAR(back[479], 0.5f, 1e-3);
}

TEST(Inbound, RepeatsAndLateUnitsAreDroppedAndLongGapsAndFarJumpsFadeInUnfilled) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> seqs;
    std::uint64_t frames, lost, late;
    bool fades_in_last;
  };
  const Case cases[] = {
      {"a repeat", {1, 2, 2}, 2 * 480, 0, 1, false},
      // 998 missing cannot be filled: unit 1000 fades in, and 20 is then 980 late.
      {"up to 1024 late", {1, 1000, 20}, 2 * 480, 998, 1, true},
      // 480 frames × 10 missing is a tenth of a second at 48 kHz, and still filled; 11 are not.
      {"a gap of a tenth of a second", {1, 2, 13}, 13 * 480, 10, 0, true},
      {"a gap past a tenth of a second", {1, 2, 14}, 3 * 480, 11, 0, true},
      {"far back starts a fresh fade", {3000, 3001, 1}, 3 * 480, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Heard h;
    for (std::uint32_t s : c.seqs) h.hear(s, s, 480);
    EXPECT_EQ(h.frames(), c.frames);
    EXPECT_EQ(h.in->lost(), c.lost);
    EXPECT_EQ(h.in->late(), c.late);
    // The first frame of the last unit written.
    const std::vector<float> last = h.read(c.frames - 480, 1);
    if (c.fades_in_last) EXPECT_LT(last[0], 0.1f);
    else EXPECT_NEAR(last[0], 0.5f, 1e-3);
  }
}

// Opus stands in for up to four lost units; from five on the gap fades to silence.
TEST(Inbound, OpusConcealsShortGapsAndFadesLongerOnes) {
  struct Case {
    const char* what;
    std::uint32_t last;
    std::uint64_t concealed, lost;
  };
  for (const Case& c : {Case{"1, 2, 4", 4, 1, 1}, Case{"1, 2, 7", 7, 4, 4}, Case{"1, 2, 8", 8, 0, 5}}) {
    SCOPED_TRACE(c.what);
    Heard h(2);
    for (std::uint32_t s = 1; s <= c.last; ++s) h.hear_opus(s, s, s > 2 && s < c.last);
    EXPECT_EQ(h.undecodable, 0u);
    EXPECT_EQ(h.in->concealed(), c.concealed);
    EXPECT_EQ(h.in->lost(), c.lost);
    EXPECT_EQ(h.frames(), c.last * 240u);
    // The last lost unit: the codec's stand-in carries sound, fading silence none.
    const std::vector<float> gap = h.read((c.last - 2) * 240u, 240);
    float loudest = 0;
    for (float v : gap) loudest = std::max(loudest, std::abs(v));
    if (c.concealed > 0)
      EXPECT_GT(loudest, 0.05f);
    else
      EXPECT_EQ(loudest, 0.0f);
  }
}

// A 0.5 tone sent as Opus comes out at 0.5 whatever the wire did to its
// units: after a lost one, and after one that came behind the next and was
// then left out, the decoder would play the next units up to 0.8.
TEST(Inbound, OpusUnitsAfterAGapKeepTheLevelBeforeIt) {
  struct Case {
    const char* what;
    std::vector<std::size_t> order;
    std::uint64_t concealed, late;
  };
  std::vector<std::size_t> all(test::kToneUnits.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<std::size_t> lost = all, swapped = all;
  lost.erase(lost.begin() + 18);
  std::swap(swapped[18], swapped[19]);
  for (const Case& c : {Case{"every unit", all, 0, 0}, Case{"unit 18 lost", lost, 1, 0},
                        Case{"unit 18 behind 19", swapped, 1, 1}}) {
    SCOPED_TRACE(c.what);
    Heard h(2);
    for (std::size_t i : c.order) h.hear_sent(i, static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(h.undecodable, 0u);
    EXPECT_EQ(h.in->concealed(), c.concealed);
    EXPECT_EQ(h.in->late(), c.late);
    // The unit that came late is not played besides its stand-in.
    EXPECT_EQ(h.frames(), all.size() * 240u);
    // Once a decoder that began amid the stream has risen to the tone
    // (a dozen units), unit by unit: the tone's level and no more.
    for (std::uint64_t unit = 13; unit < all.size(); ++unit) {
      SCOPED_TRACE(unit);
      const float level = h.loudest(unit * 240, 240);
      EXPECT_LT(level, 0.53f);
      EXPECT_GT(level, 0.4f);
    }
  }
}

// A sound that comes in after a gap much louder than before it is played as it comes.
TEST(Inbound, ALouderSoundAfterAnOpusGapIsNotHeldDown) {
  Heard h(2);
  for (std::uint32_t s = 1; s <= 12; ++s) h.hear_opus(s, s, s == 12, 0.05f);
  for (std::uint32_t s = 13; s <= 20; ++s) h.hear_opus(s, s, false, 0.5f);
  EXPECT_EQ(h.in->concealed(), 1u);
  EXPECT_GT(h.loudest(15 * 240, 240), 0.4f);
}

TEST(Inbound, UnitsThatDoNotDecodeCountAndChangeNothingElse) {
  Heard h;
  h.hear(1, 1.0, 480);
  h.hear(2, 2.0, 480, 0.5f, 48000, audio::kOpus);  // an L16 body does not read as Opus
  h.hear(2, 2.0, 480, 0.5f, 400000);               // a rate past 384 kHz
  h.hear(2, 2.0, 480, 0.5f, 7999);
  EXPECT_EQ(h.undecodable, 3u);
  EXPECT_EQ(h.frames(), 480u);
  h.hear(2, 2.0, 480);  // the last decoded is still unit 1
  EXPECT_EQ(h.frames(), 960u);
  EXPECT_EQ(h.in->lost(), 0u);
  EXPECT_EQ(h.in->late(), 0u);
}

TEST(Inbound, AnotherRatesUnitsAreConvertedAndMarkedOnceTheBeatPerFrameIsMeasured) {
  Heard h;
  // 441 frames at 44.1 kHz are 10 ms: 480 frames here.
  h.hear(1, 1.0, 441, 0.5f, 44100);
  EXPECT_FALSE(h.ends.second.mark());
  EXPECT_GT(h.frames(), 0u);
  h.hear(2, 1.02, 441, 0.5f, 44100);
  auto mark = h.ends.second.mark();
  ASSERT_TRUE(mark);
  // 0.02 beats per 441 input frames: each output block's beat follows its input position.
  EXPECT_GT(mark->beat, 1.0);
  EXPECT_LT(mark->beat, 1.05);
  for (int s = 3; s < 40; ++s) h.hear(s, 1.0 + 0.02 * (s - 1), 441, 0.5f, 44100);
  EXPECT_NEAR(static_cast<double>(h.frames()), 39 * 480.0, 480.0);
  EXPECT_NEAR(h.read(h.frames() - 200, 1)[0], 0.5f, 1e-2);
  // Back at the hub's rate the conversion is cleared and every block is marked.
  h.hear(40, 2.0, 480);
  EXPECT_EQ(h.ends.second.mark()->beat, 2.0);
}

// With no peer sent Opus, the encoder is back at 64 kb/s a channel at the next tick.
TEST(Worker, TheOpusRateReturnsToItsTopWithoutOpusPeers) {
  Worker worker;
  worker.opus = zelmor_mesh::codec::OpusSender::make(2, 48000);
  ASSERT_TRUE(worker.opus->set_bitrate(2 * 24000));
  worker.choose_codecs();
  EXPECT_EQ(worker.opus->bitrate(), 128000);
  EXPECT_TRUE(worker.send_l16);
  EXPECT_FALSE(worker.send_opus);
}

// What a hub's loss report says of a peer's audio, heard through the mesh
// thread, and what the peer's rate ladder makes of it: on a wire that only
// jitters, every third unit comes behind the next. Units put back in their
// place by the reorder window, Opus or L16, cost the listener nothing and
// are not reported late; those that come after their place was given up
// (concealed, or faded) are. A stream nothing here plays loses nothing to
// lateness.
TEST(Worker, ALossReportCountsLateOnlyTheUnitsNotPlayedInTheirPlace) {
  namespace fixture = zelmor_mesh::session::test_support;
  constexpr std::uint64_t kMs = 1'000'000;
  struct Row {
    const char* what;
    std::uint8_t codec;
    std::uint64_t behind_ms;  // after the unit that overtook it
    std::uint32_t late;
    bool steps_down;
    bool heard = true;
  };
  const std::vector<Row> rows = {
      {"Opus, 1 ms behind the next: put back", audio::kOpus, 1, 0, false},
      {"Opus, 9 ms behind the next: put back before the gap's wait ran out", audio::kOpus, 9, 0, false},
      {"Opus, 20 ms behind the next: its place was concealed", audio::kOpus, 20, 66, true},
      {"L16, 1 ms behind the next: put back", audio::kL16, 1, 0, false},
      {"L16, 20 ms behind the next: its place was given up", audio::kL16, 20, 66, true},
      {"L16 that nothing here plays", audio::kL16, 1, 0, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::Mesh net;
    auto hub = net.hub("Hub A");
    auto raw = net.raw(*hub);
    raw->send(zelmor_mesh::stream::StreamDesc::audio(0, row.codec, 48000, 1, raw->id(), "mix").encode(1));

    Worker worker;
    worker.channels = 1;
    worker.make_room();
    worker.slots.emplace_back();
    Slot& slot = worker.slots.back();
    slot.session = std::move(hub->session);
    auto ends = ovanti_mix::remote(48000, 1, 48000, Timeline(Segment{{0}, 0.0, 120.0, true}, 4.0));
    if (row.heard)
      slot.inbounds.emplace_back(raw->id(), 0, std::make_shared<ovanti_mix::RemoteFeed>(std::move(ends.first)), 1,
                                 48000);

    // 200 units of 5 ms of a tone, every third one after the one it precedes.
    auto sender = zelmor_mesh::codec::OpusSender::make(1, 48000);
    ASSERT_TRUE(sender);
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> wire;
    std::vector<std::uint8_t> l16(audio::kL16Budget);
    const std::uint64_t start = net.clock->now().nanos;
    for (std::uint32_t k = 0; k < 200; ++k) {
      std::vector<float> tone(240);
      for (std::size_t f = 0; f < tone.size(); ++f)
        tone[f] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * double(240 * k + f) / 48000));
      const std::uint64_t at = start + 5 * kMs * k + (k % 3 == 1 ? 5 * kMs + row.behind_ms * kMs : 0);
      auto send = [&](std::span<const std::uint8_t> body) {
        std::vector<std::uint8_t> datagram(zelmor_mesh::session::kHeaderBytes);
        UnitHeader{0, std::nan(""), k, 0, 1, row.codec, 0}.write(
            std::span<std::uint8_t, zelmor_mesh::session::kHeaderBytes>(datagram.data(), 24));
        datagram.insert(datagram.end(), body.begin(), body.end());
        wire.emplace_back(at, std::move(datagram));
      };
      if (row.codec == audio::kOpus) {
        sender->push(tone, [&](std::int64_t, std::span<const std::uint8_t> unit) { send(unit); });
      } else {
        const auto encoded = audio::encode_l16(tone, 1, 48000, l16);
        ASSERT_TRUE(encoded.done);
        send(std::span<const std::uint8_t>(l16.data(), encoded.needed));
      }
    }
    std::stable_sort(wire.begin(), wire.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [at, datagram] : wire) {
      net.clock->t = at;
      raw->datagram(zelmor_mesh::Medium::Audio, datagram);
      slot.session->poll([&](const zelmor_mesh::session::ReceivedUnit& unit) { worker.step(slot, unit); });
    }
    net.clock->t = net.clock->t + 100 * kMs;
    slot.session->poll([&](const zelmor_mesh::session::ReceivedUnit& unit) { worker.step(slot, unit); });
    ASSERT_TRUE(slot.session->report());

    std::optional<zelmor_mesh::session::Report> report;
    for (const auto& message : raw->controls()) {
      if (const auto control = zelmor_mesh::session::read_control(message))
        if (const auto* got = std::get_if<zelmor_mesh::session::Report>(&*control)) report = *got;
    }
    ASSERT_TRUE(report);
    EXPECT_EQ(report->lost, 0U);
    EXPECT_GE(report->units, 199U);
    EXPECT_EQ(report->late, row.late);
    zelmor_mesh::feedback::Ladder ladder;
    EXPECT_EQ(ladder.report(*report, net.clock->now().nanos), row.steps_down);
  }
}

// A peer's loss report on this hub's L16, as the tick reads it: the units
// it lost and those that came too late for their place both went unheard,
// and more than a tenth of them together send it Opus, which conceals them.
TEST(Worker, UnitsTooLateToPlayCountWithTheLostTowardSendingAPeerOpus) {
  namespace fixture = zelmor_mesh::session::test_support;
  const struct {
    const char* what;
    std::uint32_t lost;
    std::uint32_t late;
    std::uint8_t codec;
  } rows[] = {
      {"3 lost and 30 late of 200", 3, 30, audio::kOpus},
      {"3 lost and 10 late of 200", 3, 10, audio::kL16},
      {"25 lost of 200", 25, 0, audio::kOpus},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fixture::Mesh net;
    auto hub = net.hub("Hub A");
    auto raw = net.raw(*hub);
    Worker worker;
    worker.clock = net.clock;
    worker.channels = 1;
    worker.opus = zelmor_mesh::codec::OpusSender::make(1, 48000);
    ASSERT_TRUE(worker.opus);
    worker.make_room();
    worker.slots.emplace_back();
    Slot& slot = worker.slots.back();
    slot.session = std::move(hub->session);
    raw->send(zelmor_mesh::feedback::report(zelmor_mesh::session::kVersion, 0, 200, row.lost, row.late));
    slot.session->poll([](const zelmor_mesh::session::ReceivedUnit&) {});
    ASSERT_TRUE(slot.session->reported(raw->id(), 0));
    worker.read_peers();
    worker.choose_codecs();
    EXPECT_EQ(slot.codecs[raw->id()], row.codec);
  }
}

TEST(StreamRef, ReadsMeshPeerAndStreamAndRefusesWhatDoesNotRead) {
  const std::string key = std::string(64, 'a');
  auto main = StreamRef::parse("default/" + key + "/3");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->mesh, "default");
  EXPECT_EQ(main->peer, kPeer);
  EXPECT_EQ(main->stream, 3);
  auto blank = StreamRef::parse("/" + key + "/+3");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->mesh, "");
  EXPECT_EQ(blank->stream, 3);
  EXPECT_EQ(StreamRef::parse("a/b/" + key + "/65535")->mesh, "a/b");
  for (const std::string& bad : std::vector<std::string>{"default/" + key + "/70000", key + "/3", "default/" + key + "/", "default/" + key + "/+",
                                "default/" + key + "/-1", "default/abc/3", "x"})
    EXPECT_FALSE(StreamRef::parse(bad)) << bad;
}

TEST(MeshOpen, RefusesWhileOffAndLeavesNothingBehind) {
  Mesh mesh;
  EXPECT_EQ(mesh.open("default/" + std::string(64, 'a') + "/0", 4800).error(), "the mesh is off");
}

TEST(StreamRow, ARowNamesTheStreamItsCodecAndItsHubsOriginFirst) {
  const auto desc = zelmor_mesh::stream::StreamDesc::audio(0, audio::kL16, 48000, 2, kPeer, "studio");
  const auto row = stream_row(desc);
  EXPECT_EQ(row.id, 0);
  EXPECT_EQ(row.name, "studio");
  EXPECT_EQ(row.kind, "audio");
  EXPECT_EQ(row.codec, "l16");
  EXPECT_EQ(row.rate, 48000u);
  EXPECT_EQ(row.channels, 2);
  EXPECT_EQ(row.provenance, std::vector<std::string>{kPeer.segment()});
  EXPECT_FALSE(row.input);
}

}  // namespace
}  // namespace zelmor::mesh
