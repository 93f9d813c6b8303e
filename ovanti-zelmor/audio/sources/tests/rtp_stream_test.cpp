#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

namespace zelmor::sources::rtp_in {
namespace {

using namespace std::chrono_literals;

// A sender's packets as the stream sees them, with arrival times it sets.
struct Sender {
  std::uint8_t payload_type = 96;
  std::uint32_t ssrc = 7;
  std::uint16_t sequence = 100;
  std::uint32_t timestamp = 1000;
  std::vector<float> samples;

  Packet next(std::size_t count, std::uint32_t step) {
    samples.assign(count, 0.5f);
    Packet p{payload_type, sequence, timestamp, ssrc, samples};
    ++sequence;
    timestamp += step;
    return p;
  }
};

struct StreamFixture {
  Stream stream{48000, 2};
  ovanti_tape::audio::CaptureFlags flags;
  std::vector<std::pair<std::size_t, std::uint64_t>> blocks;  // samples, stamp
  Sink sink = [this](std::span<const float> s, std::uint64_t t) { blocks.emplace_back(s.size(), t); };

  // `count` packets every `every` ns of arrival, `frames` frames of `channels` each.
  void send(Sender& sender, int count, std::uint32_t frames, std::uint16_t channels, std::uint64_t& now,
            std::uint64_t every) {
    for (int i = 0; i < count; ++i) {
      stream.packet(sender.next(frames * channels, frames), now, flags, sink);
      now += every;
    }
  }
};

TEST(RtpStream, TheFirstPacketPlaysAndTheStepSettlesTheChannels) {
  StreamFixture f;
  Sender s;
  std::uint64_t now = 1'000'000'000;
  f.send(s, 1, 480, 2, now, 10'000'000);
  ASSERT_EQ(f.blocks.size(), 1u);
  EXPECT_EQ(f.blocks[0].first, 960u);
  EXPECT_GT(f.blocks[0].second, 1'000'000'000u);  // stamped after its arrival
  f.send(s, 1, 480, 2, now, 10'000'000);
  EXPECT_FALSE(f.stream.converted());
  EXPECT_EQ(f.stream.sender_channels(), 2);

  // Mono under the same SSRC: learnt once, then played on both channels.
  f.send(s, 3, 480, 1, now, 10'000'000);
  EXPECT_EQ(f.stream.sender_channels(), 1);
  EXPECT_TRUE(f.stream.converted());
  EXPECT_EQ(f.blocks.back().first, 960u);
  EXPECT_FALSE(f.stream.refusal());
}

TEST(RtpStream, RefusesWhatIsNotL16OrNotItsFormat) {
  struct Case {
    std::uint8_t payload_type;
    std::uint32_t samples, step;
    std::string refusal;
  };
  const Case cases[] = {
      {0, 480, 240, "payload type 0 is not L16"},
      {10, 441, 441, "it sends 1 channel(s); payload type 10 is L16/44100/2"},
      {96, 480, 320, "its packets of 480 samples are 320 frames: not whole frames"},
  };
  for (const auto& c : cases) {
    StreamFixture f;
    Sender s;
    s.payload_type = c.payload_type;
    std::uint64_t now = 1'000'000'000;
    for (int i = 0; i < 3; ++i) {
      f.stream.packet(s.next(c.samples, c.step), now, f.flags, f.sink);
      now += 10'000'000;
    }
    EXPECT_EQ(f.stream.refusal(), c.refusal);
  }
}

TEST(RtpStream, LearnsA44100SenderFromItsTimingAndRefuses37000) {
  {
    StreamFixture f;
    Sender s;
    std::uint64_t now = 1'000'000'000;
    f.send(s, 500, 441, 2, now, 10'000'000);
    EXPECT_EQ(f.stream.sender_rate(), 44100u);
    EXPECT_TRUE(f.stream.converted());
    EXPECT_FALSE(f.stream.refusal());
    // Resampled: blocks keep arriving at the hub's channel count.
    std::size_t before = f.blocks.size();
    f.send(s, 10, 441, 2, now, 10'000'000);
    EXPECT_GT(f.blocks.size(), before);
    EXPECT_EQ(f.blocks.back().first % 2, 0u);
  }
  {
    StreamFixture f;
    Sender s;
    std::uint64_t now = 1'000'000'000;
    f.send(s, 500, 370, 2, now, 10'000'000);
    EXPECT_EQ(f.stream.refusal(), "it sends about 37000 Hz, near no rate this hub converts");
  }
}

// A sender at the hub's rate that fell behind in its first seconds, before
// it was heard keeping time (a player starved of the processor sends 480
// frames every 14 ms where 10 were due), is refused for the rate its timing
// suggests, and heard again at its own rate once it keeps time again, from
// wherever it stalled to.
TEST(RtpStream, ASenderThatFellBehindAndKeepsTimeAgainIsHeardAgain) {
  StreamFixture f;
  Sender s;
  std::uint64_t now = 1'000'000'000;
  f.send(s, 100, 480, 2, now, 10'000'000);
  f.send(s, 600, 480, 2, now, 14'000'000);
  ASSERT_TRUE(f.stream.refusal());
  EXPECT_EQ(*f.stream.refusal(), "it sends about 34300 Hz, near no rate this hub converts");
  std::size_t refused = f.blocks.size();
  f.send(s, 100, 480, 2, now, 10'000'000);
  EXPECT_EQ(f.blocks.size(), refused);  // still catching its breath
  f.send(s, 400, 480, 2, now, 10'000'000);
  EXPECT_FALSE(f.stream.refusal());
  EXPECT_EQ(f.stream.sender_rate(), 48000u);
  EXPECT_GT(f.blocks.size(), refused + 100);
  EXPECT_EQ(f.blocks.back().first, 960u);

  // A sender that really runs at another rate stays refused.
  StreamFixture g;
  Sender t;
  now = 1'000'000'000;
  g.send(t, 1500, 370, 2, now, 10'000'000);
  EXPECT_EQ(g.stream.refusal(), "it sends about 37000 Hz, near no rate this hub converts");
}

// A sender heard keeping time that then falls behind for seconds (a player
// starved of the processor: 480 frames every 14 or 15 ms where 10 were due,
// which its timing alone cannot tell from a sender at 34300 or 32000 Hz) is
// still the sender it was: it is neither refused nor converted, and what it
// sends goes on at its own rate, only later.
TEST(RtpStream, ASenderThatKeptTimeAndFallsBehindKeepsItsRate) {
  for (const std::uint64_t every : {14'000'000u, 15'000'000u}) {
    SCOPED_TRACE(every);
    StreamFixture f;
    Sender s;
    std::uint64_t now = 1'000'000'000;
    f.send(s, 400, 480, 2, now, 10'000'000);
    EXPECT_EQ(f.stream.lost(), 0u);
    const std::size_t kept = f.blocks.size();
    f.send(s, 600, 480, 2, now, every);
    // What came after its place had played is counted lost there.
    EXPECT_GT(f.stream.lost(), 0u);
    EXPECT_EQ(f.stream.late(), 0u);
    EXPECT_FALSE(f.stream.refusal()) << *f.stream.refusal();
    EXPECT_EQ(f.stream.sender_rate(), 48000u);
    EXPECT_FALSE(f.stream.converted());
    EXPECT_EQ(f.blocks.size(), kept + 600);
    EXPECT_EQ(f.blocks.back().first, 960u);
    // Caught up again, it is the same.
    f.send(s, 400, 480, 2, now, 10'000'000);
    EXPECT_FALSE(f.stream.refusal());
    EXPECT_EQ(f.stream.sender_rate(), 48000u);
  }
}

// A sender at the hub's own rate whose delay moves once and then holds
// (a route that changed, a queue that drained, a sender that stalled and went
// on from where it was) is still the sender it was: no rate is learnt from it,
// and its sound goes on.
TEST(RtpStream, ADelayThatMovesOnceIsNoRate) {
  struct Case {
    const char* what;
    std::uint64_t before, after;  // the delay before and after packet 300, ns
  };
  const Case cases[] = {
      {"up 80 ms", 0, 80'000'000},
      {"a stall of 300 ms", 0, 300'000'000},
      {"down 80 ms", 80'000'000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamFixture f;
    Sender s;
    std::uint64_t arrival = 0;
    for (std::uint64_t i = 0; i < 900; ++i) {
      std::uint64_t due = 1'000'000'000 + i * 10'000'000 + (i < 300 ? c.before : c.after);
      arrival = std::max(arrival, due);
      f.stream.packet(s.next(960, 480), arrival, f.flags, f.sink);
    }
    EXPECT_FALSE(f.stream.refusal()) << *f.stream.refusal();
    EXPECT_EQ(f.stream.sender_rate(), 48000u);
    EXPECT_FALSE(f.stream.converted());
    ASSERT_FALSE(f.blocks.empty());
    EXPECT_EQ(f.blocks.back().first, 960u);
  }
}

TEST(RtpStream, APauseRestartsWithTheBufferOfFourPackets) {
  StreamFixture f;
  Sender s;
  std::uint64_t now = 1'000'000'000;
  f.send(s, 2, 480, 2, now, 10'000'000);
  EXPECT_NEAR(f.stream.buffer_ms(), 4 * 10 + 20, 0.01);
  f.flags.moved.store(false);
  now += 600'000'000;
  f.send(s, 1, 480, 2, now, 10'000'000);
  EXPECT_NEAR(f.stream.buffer_ms(), 60, 0.01);
  EXPECT_FALSE(f.flags.moved.load());  // a restart never moves the tape
}

// A sender that was restarted keeps its SSRC and counts its packets from
// where it likes, here from below where it stopped: it plays at once.
TEST(RtpStream, ASenderBackAfterAPauseCountingFromBelowPlaysAtOnce) {
  StreamFixture f;
  Sender s;
  std::uint64_t now = 1'000'000'000;
  f.send(s, 300, 480, 2, now, 10'000'000);
  now += 600'000'000;
  s.sequence = 0;
  std::size_t before = f.blocks.size();
  f.send(s, 50, 480, 2, now, 10'000'000);
  EXPECT_EQ(f.blocks.size() - before, 50u);
  EXPECT_EQ(f.stream.late(), 0u);
  EXPECT_EQ(f.stream.lost(), 0u);
}

// Sends `count` stereo packets of 240 frames to the loopback, then one
// datagram that is not RTP.
void send_l16(std::uint16_t port, std::uint16_t count, std::uint8_t ssrc) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> packet(12 + 4 * 240, 0);
    packet[0] = 0x80, packet[1] = 96;
    packet[2] = static_cast<std::uint8_t>(i >> 8), packet[3] = static_cast<std::uint8_t>(i);
    std::uint32_t ts = i * 240u;
    packet[4] = ts >> 24, packet[5] = ts >> 16 & 0xff, packet[6] = ts >> 8 & 0xff, packet[7] = ts & 0xff;
    packet[11] = ssrc;
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::sendto(fd, "not rtp", 7, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

template <typename Done>
void wait_for(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
}

// A sender on the loopback: the input's socket, thread, registry and texts.
TEST(RtpInput, ReceivesFromItsHostAndReportsIt) {
  std::mutex mutex;
  std::vector<std::uint64_t> stamps;
  auto flags = std::make_shared<ovanti_tape::audio::CaptureFlags>();
  auto held = open(
      "net", std::string("127.0.0.1"), 0, 48000, 2,
      [&](std::span<const float>, std::uint64_t t) {
        std::lock_guard lock(mutex);
        stamps.push_back(t);
      },
      flags);
  ASSERT_TRUE(held) << held.error().to_string();
  auto port = local_port("net");
  ASSERT_TRUE(port);
  EXPECT_EQ(status("net"), "waiting for RTP L16/48000/2 on :0 from 127.0.0.1");

  send_l16(*port, 20, 9);
  wait_for([] { return reading("net") && reading("net")->packets == 20 && reading("net")->sender; });
  auto r = reading("net");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->packets, 20u);
  EXPECT_EQ(r->dropped, 0u);
  EXPECT_TRUE(status("net")->starts_with("receiving from 127.0.0.1:")) << *status("net");
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(stamps.empty());
    EXPECT_NE(stamps.front(), 0u);
  }

  // The same port again cannot be bound: a refused entry, shown until the
  // live one is newer again.
  auto again = open(
      "net", std::string("127.0.0.1"), *port, 48000, 2, [](std::span<const float>, std::uint64_t) {},
      std::make_shared<ovanti_tape::audio::CaptureFlags>());
  EXPECT_FALSE(again);
  EXPECT_TRUE(status("net")->starts_with(fmt::format("cannot listen on :{}: ", *port))) << *status("net");
  EXPECT_FALSE(reading("net"));
  held = std::unexpected(ovanti_base::Error("closed"));
  EXPECT_TRUE(status("net")->starts_with("cannot listen"));
  EXPECT_FALSE(status("unknown"));
}

TEST(RtpInput, WithoutAHostASecondSenderCannotTakeItOver) {
  auto held = open(
      "any", std::nullopt, 0, 48000, 2, [](std::span<const float>, std::uint64_t) {},
      std::make_shared<ovanti_tape::audio::CaptureFlags>());
  ASSERT_TRUE(held);
  send_l16(*local_port("any"), 5, 1);
  wait_for([] { return reading("any")->packets == 5; });
  send_l16(*local_port("any"), 3, 2);  // from another socket, at once
  wait_for([] { return reading("any")->dropped == 3; });
  EXPECT_EQ(reading("any")->packets, 5u);
  EXPECT_EQ(reading("any")->dropped, 3u);
  EXPECT_TRUE(status("any")->ends_with(" · 3 from other hosts dropped")) << *status("any");
}

// An outside sender: GStreamer's L16 payloader, paced like a live source.
TEST(RtpInput, TakesAGStreamerSenderAtItsOwnRate) {
  if (std::system("gst-inspect-1.0 rtpL16pay >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no GStreamer L16 payloader";
  struct Case {
    std::uint32_t rate;
    std::string payloader;
    std::string status_part;
  };
  // At 44100 Hz stereo the payloader is told the static payload type.
  for (const Case& c :
       {Case{48000, "rtpL16pay", ""}, Case{44100, "rtpL16pay pt=10", " · L16/44100/2 converted"}}) {
    std::mutex mutex;
    std::uint64_t frames = 0, stamped = 0;
    std::string name = fmt::format("gst {}", c.rate);
    auto held = open(
        name, std::string("localhost"), 0, 48000, 2,
        [&](std::span<const float> s, std::uint64_t t) {
          std::lock_guard lock(mutex);
          frames += s.size() / 2;
          stamped += t != 0;
        },
        std::make_shared<ovanti_tape::audio::CaptureFlags>());
    ASSERT_TRUE(held) << held.error().to_string();
    std::string command = fmt::format(
        "gst-launch-1.0 -q audiotestsrc is-live=true num-buffers=60 samplesperbuffer={} ! "
        "audio/x-raw,rate={},channels=2,format=S16BE ! {} ! udpsink host=127.0.0.1 port={} >/dev/null 2>&1",
        c.rate / 100, c.rate, c.payloader, *local_port(name));
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The payloader may split a buffer over two packets.
    std::uint64_t seen = 0;
    wait_for([&] {
      std::uint64_t now = reading(name)->packets;
      bool still = now != seen;
      seen = now;
      return now >= 60 && !still;
    });
    auto r = reading(name);
    EXPECT_GE(r->packets, 60u);
    EXPECT_FALSE(r->refusal);
    std::string text = *status(name);
    EXPECT_TRUE(text.starts_with("receiving from 127.0.0.1:") || text.starts_with("no RTP for")) << text;
    if (!c.status_part.empty()) {
      EXPECT_NE(text.find(c.status_part), std::string::npos) << text;
    }
    std::lock_guard lock(mutex);
    // 0.6 s of sound at the hub's rate, give or take what the resampler holds.
    EXPECT_NEAR(static_cast<double>(frames), 0.6 * 48000, 0.6 * 48000 * 0.01 + 64);
    EXPECT_GT(stamped, 0u);
  }
}

}  // namespace
}  // namespace zelmor::sources::rtp_in
