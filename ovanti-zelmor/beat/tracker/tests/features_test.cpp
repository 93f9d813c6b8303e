/*
 * Feeds hand-made block measurements to `Features` and checks which messages come out, with what
 * values and stamps. Most cases call it directly with a recording `Send`, so results are there as
 * soon as `packet` returns. The last case goes through `Publisher`, its thread and a UDP socket,
 * and has to wait for the messages to arrive.
 */
#include "ovanti-zelmor/beat/tracker/features.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "ovanti-osc/wire.hpp"
#include "tests/support/udp.hpp"

namespace zelmor::beat::features {
namespace {

using ovanti_osc::types::Message;

struct Sent {
  std::uint64_t stamp;
  Message message;
};

struct Recorder {
  std::vector<Sent> sent;
  // The returned function holds a pointer to this recorder, which must therefore stay in place and
  // outlive every use of it.
  Send send() {
    return [this](std::uint64_t stamp, Message m) {
      sent.push_back({stamp, std::move(m)});
      return true;
    };
  }
  std::vector<Sent> at(std::string_view address) const {
    std::vector<Sent> out;
    for (const Sent& s : sent)
      if (s.message.address == address) out.push_back(s);
    return out;
  }
};

float first_float(const Message& m) {
  return std::get<float>(m.args.at(0));
}

// Three blocks of 256 last 16 ms at 48 kHz and 17.4 ms at 44.1 kHz, and six last 16 ms at 96 kHz.
// One block of 1024 at 44.1 kHz takes 23.2 ms and is a window by itself.
TEST(Features, WindowFollowsRateAndBlock) {
  EXPECT_EQ(Features("main", 48000, 256).window(), 3u);
  EXPECT_EQ(Features("main", 44100, 256).window(), 3u);
  EXPECT_EQ(Features("main", 96000, 256).window(), 6u);
  EXPECT_EQ(Features("main", 44100, 1024).window(), 1u);
}

TEST(Features, LevelAndPeakOfAWindow) {
  Recorder r;
  Features f("main", 48000, 256);
  auto send = r.send();
  f.packet(send, {7, 0.3f, 0.1f});
  f.packet(send, {8, 0.5f, 0.2f});
  EXPECT_TRUE(r.sent.empty());
  f.packet(send, {9, 0.4f, 0.2f});
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].message.address, "/zelmor/local/audio/main/level");
  // The levels combine as a root mean square, not an average: sqrt((0.01 + 0.04 + 0.04) / 3) =
  // 0.1732.
  EXPECT_NEAR(first_float(r.sent[0].message), 0.1732f, 1e-4);
  EXPECT_EQ(r.sent[1].message.address, "/zelmor/local/audio/main/peak");
  EXPECT_EQ(first_float(r.sent[1].message), 0.5f);
  // The message bears the stamp of the block that completed the window.
  EXPECT_EQ(r.sent[1].stamp, 9u);

  f.stop(send);
  ASSERT_EQ(r.sent.size(), 4u);
  EXPECT_EQ(first_float(r.sent[2].message), 0.0f);
  // Closing values belong to no block and are stamped 0.
  EXPECT_EQ(r.sent[3].stamp, 0u);
  f.stop(send);  // nothing published since
  EXPECT_EQ(r.sent.size(), 4u);
}

// One block of the three a window needs: nothing was published, so there is nothing to bring back
// to 0.
TEST(Features, StopBeforeAWindowSendsNothing) {
  Recorder r;
  Features f("main", 48000, 256);
  auto send = r.send();
  f.packet(send, {1, 0.3f, 0.1f});
  f.stop(send);
  EXPECT_TRUE(r.sent.empty());
}

TEST(Features, Onsets) {
  Recorder r;
  Features f("main", 48000, 256);  // 5.33 ms a block
  auto send = r.send();
  // The first 8 blocks never count, however loud.
  Recorder early;
  Features e("main", 48000, 256);
  auto send_early = early.send();
  // The jump from 0 to 0.9 at the fifth block would be an onset later on, but it falls within the
  // first eight.
  for (int i = 0; i < 8; ++i) e.packet(send_early, {1, 0.9f, i < 4 ? 0.0f : 0.9f});
  EXPECT_TRUE(early.at("/zelmor/local/audio/main/onset").empty());

  // Eight quiet blocks get past that start, so the ninth can count.
  for (int i = 0; i < 8; ++i) f.packet(send, {1, 0.01f, 0.01f});
  f.packet(send, {2, 0.6f, 0.2f});                                                // a step from silence
  // Ten blocks last 53 ms, so the jumps between 0.2 and 0.5 all fall too close to the first onset
  // to be reported.
  for (int i = 0; i < 10; ++i) f.packet(send, {3, 0.6f, 0.2f + 0.3f * (i % 2)});  // within 100 ms
  auto onsets = r.at("/zelmor/local/audio/main/onset");
  ASSERT_EQ(onsets.size(), 1u);
  EXPECT_EQ(onsets[0].stamp, 2u);
  // An onset carries the block's peak, 0.6, rather than its level, 0.2.
  EXPECT_EQ(first_float(onsets[0].message), 0.6f);

  // A steady tone never; exactly 0.05 never.
  Recorder steady;
  Features g("main", 48000, 256);
  auto s2 = steady.send();
  for (int i = 0; i < 100; ++i) g.packet(s2, {1, 0.3f, 0.2f});
  // Eight silent blocks, as many as `history_` holds, so that 0.05 is judged against silence and
  // not against the tone.
  for (int i = 0; i < 8; ++i) g.packet(s2, {1, 0.0f, 0.0f});
  g.packet(s2, {1, 0.05f, 0.05f});
  EXPECT_TRUE(steady.at("/zelmor/local/audio/main/onset").empty());
}

// The publisher's thread sends to an outside OSC receiver: a UDP socket here.
TEST(Features, ArriveAtAnOscReceiver) {
  zelmor_testing::LoopbackUdp receiver;
  zelmor_testing::LoopbackUdp sender(zelmor_testing::LoopbackUdp::Bound::no);
  // The callback runs on the publisher's thread and refers to both sockets, so they are declared
  // first and destroyed after the publisher.
  auto publisher = Publisher::start("main", 48000, 256, [&](std::uint64_t, Message m) {
    const auto bytes = m.encode();
    sender.send(receiver.port, std::span<const std::uint8_t>(bytes->data(), bytes->size()));
    return true;
  });
  ASSERT_TRUE(publisher);
  // Three blocks make exactly one window, and are too few for an onset, so two messages are
  // expected.
  for (int i = 0; i < 3; ++i) (*publisher)->push({1, 0.5f, 0.25f});
  std::vector<std::string> seen;
  while (auto d = receiver.recv(std::chrono::milliseconds(15000))) {
    auto p = ovanti_osc::wire::parse(*d);
    ASSERT_TRUE(p && p->message());
    seen.push_back(p->message()->address);
    // Leaving at the second message spares a passing run the wait for a timeout.
    if (seen.size() == 2) break;
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"/zelmor/local/audio/main/level", "/zelmor/local/audio/main/peak"}));
  publisher->reset();  // the closing zeros
  seen.clear();
  while (auto d = receiver.recv(std::chrono::milliseconds(15000))) {
    auto p = ovanti_osc::wire::parse(*d);
    ASSERT_TRUE(p && p->message());
    EXPECT_EQ(std::get<float>(p->message()->args.at(0)), 0.0f);
    seen.push_back(p->message()->address);
    if (seen.size() == 2) break;
  }
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace zelmor::beat::features
