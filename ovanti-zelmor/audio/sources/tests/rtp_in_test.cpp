/*
 * Checks the parts of the RTP input that need no socket: putting packets back in order, following
 * the least delay, and wording the status. Packets and times are passed in by hand, so the limits
 * can be hit exactly. Within a test the steps build on each other, since the reorderer, the floor
 * and the reading keep their state.
 */
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

#include <gtest/gtest.h>

namespace zelmor::sources::rtp_in {
namespace {

using namespace std::chrono_literals;

struct Delivered {
  std::uint16_t sequence;
  float first;
  std::size_t size;
  std::size_t gap;
  bool operator==(const Delivered&) const = default;
};

struct Fixture {
  Reorder reorder;
  std::vector<Delivered> got;
  void push(std::uint16_t sequence, std::uint32_t ssrc = 1, std::size_t size = 4) {
    // Every sample carries the packet's own number, so the first one shows whose sound was
    // delivered; a concealed packet shows 0.
    std::vector<float> samples(size, static_cast<float>(sequence));
    reorder.push_seq(sequence, ssrc, samples,
                     [&](std::uint16_t s, std::span<const float> x, std::size_t gap) {
                       got.push_back({s, x.empty() ? -1.0f : x[0], x.size(), gap});
                     });
  }
};

TEST(Reorder, AHoleIsConcealedOnceFivePacketsWaitBehindIt) {
  Fixture f;
  for (std::uint16_t s : {1, 3, 4, 5, 6}) f.push(s);
  EXPECT_EQ(f.got, (std::vector<Delivered>{{1, 1, 4, 0}}));
  EXPECT_EQ(f.reorder.pending(), 4u);
  // Packet 7 is the fifth behind the hole: a silent block takes the place of 2, then 3 to 7 follow
  // in order.
  f.push(7);
  EXPECT_EQ(
      f.got,
      (std::vector<Delivered>{
          {1, 1, 4, 0}, {2, 0, 4, 4}, {3, 3, 4, 0}, {4, 4, 4, 0}, {5, 5, 4, 0}, {6, 6, 4, 0}, {7, 7, 4, 0}}));
  EXPECT_EQ(f.reorder.lost(), 1u);
  EXPECT_EQ(f.reorder.pending(), 0u);
}

TEST(Reorder, TwoMissingGetGapOffsetsToTheEndOfTheHole) {
  Fixture f;
  f.push(10);
  for (std::uint16_t s : {13, 14, 15, 16, 17}) f.push(s, 1, 6);
  ASSERT_GE(f.got.size(), 3u);
  // The last number counts samples from the block's start to the end of the hole: two missing
  // packets of 6 give 12, then 6.
  EXPECT_EQ(f.got[1], (Delivered{11, 0, 6, 12}));
  EXPECT_EQ(f.got[2], (Delivered{12, 0, 6, 6}));
  EXPECT_EQ(f.reorder.lost(), 2u);
}

TEST(Reorder, LateDuplicatesWrapsAndJumps) {
  Fixture f;
  f.push(65535);
  f.push(0);      // wraps without a restart
  f.push(65535);  // behind the next expected
  f.push(2);
  f.push(2);  // already pending
  EXPECT_EQ(f.reorder.late(), 2u);
  // 1 fills the hole and releases 2, so got holds 65535, 0, 1, 2 and 3 is expected next.
  f.push(1);
  EXPECT_EQ(f.got.size(), 4u);
  EXPECT_EQ(f.got.back().sequence, 2);

  // 64 ahead waits; 65 ahead starts over there, dropping what waited.
  f.push(3 + 64);
  EXPECT_EQ(f.reorder.pending(), 1u);
  // 3 is still expected, so 132 is 129 ahead; the numbers skipped by starting over are not counted
  // lost.
  f.push(3 + 65 + 64);
  EXPECT_EQ(f.got.back().sequence, 3 + 65 + 64);
  EXPECT_EQ(f.reorder.pending(), 0u);
  // Another sender starts over too.
  f.push(500, 2);
  EXPECT_EQ(f.got.back().sequence, 500);
  EXPECT_EQ(f.reorder.lost(), 0u);
}

TEST(Floor, FollowsTheLeastDelayAndStepsUpAfter200msAbove) {
  Floor floor;
  const double ms = 1e6;
  EXPECT_FALSE(floor.value());
  floor.sample(0, 5 * ms, 10 * ms);
  floor.sample(10 * ms, 3 * ms, 10 * ms);
  EXPECT_EQ(floor.value(), 3 * ms);
  // Above the floor by more than the margin, but not yet for 200 ms.
  EXPECT_FALSE(floor.sample(20 * ms, 40 * ms, 10 * ms));
  // The stretch began at 20 ms, so this is 190 ms into it and the next sample completes the 200.
  // The floor then takes the stretch's least delay, 40 and not 41.
  EXPECT_FALSE(floor.sample(210 * ms, 42 * ms, 10 * ms));
  EXPECT_TRUE(floor.sample(220 * ms, 41 * ms, 10 * ms));
  EXPECT_EQ(floor.value(), 40 * ms);
  // Back at the floor ends a stretch before it steps.
  EXPECT_FALSE(floor.sample(300 * ms, 90 * ms, 10 * ms));
  EXPECT_FALSE(floor.sample(310 * ms, 40 * ms, 10 * ms));
  // The sample at 310 ms ended the earlier stretch, so this one begins a new one and nothing steps
  // yet.
  EXPECT_FALSE(floor.sample(600 * ms, 90 * ms, 10 * ms));
}

TEST(Floor, KeepsEightClosedBucketsAfterTheFirst) {
  Floor floor;
  // The margin of 1 s keeps these rising delays from stepping the floor. Sample 20 is in the
  // bucket still open, so the newest closed one holds 19.
  for (int s = 0; s <= 20; ++s) floor.sample(s * 1.001e9, 1e6 * s, 1e9);
  ASSERT_EQ(floor.history().size(), 8u);
  EXPECT_EQ(floor.history().back().second, 1e6 * 19);
}

TEST(RtpIn, MinBufferAndStatusTexts) {
  // Two blocks of 256 frames at 48000 Hz, cut to whole nanoseconds.
  EXPECT_EQ(min_buffer_for(48000, 256), 10666666ns);
  EXPECT_EQ(min_buffer_for(0, 0), 1s);

  Reading r;
  EXPECT_EQ(status_text(r, "L16/48000/2", 5004, std::nullopt), "waiting for RTP L16/48000/2 on :5004");
  EXPECT_EQ(status_text(r, "L16/48000/2", 5004, "studio"),
            "waiting for RTP L16/48000/2 on :5004 from studio");
  r.sender = "127.0.0.1:4000";
  // 1.9 s of silence still reads as receiving; the 3 s set further down does not.
  r.idle = 1900ms;
  r.packets_per_second = 187.5;
  r.jitter_ms = 0.26;
  r.lost = 2;
  EXPECT_EQ(status_text(r, "", 5004, std::nullopt),
            "receiving from 127.0.0.1:4000 · 188 packets/s · jitter 0.3 ms · lost 2");
  r.converted = true, r.sender_rate = 44100, r.sender_channels = 2;
  r.late = 3, r.dropped = 4;
  EXPECT_EQ(status_text(r, "", 5004, std::nullopt),
            "receiving from 127.0.0.1:4000 · L16/44100/2 converted · 188 packets/s · jitter 0.3 ms · lost 2 "
            "· late 3 "
            "· 4 from other hosts dropped");
  r.late = 0, r.dropped = 0;
  r.idle = 3s;
  EXPECT_EQ(status_text(r, "", 5004, std::nullopt), "no RTP for 3 s (last from 127.0.0.1:4000) · lost 2");
  // A refusal goes first and leaves out the loss count, which is still 2.
  r.refusal = "payload type 0 is not L16";
  EXPECT_EQ(status_text(r, "", 5004, std::nullopt),
            "refused 127.0.0.1:4000: payload type 0 is not L16 · no RTP for 3 s");
  r.idle = 1s;
  EXPECT_EQ(status_text(r, "", 5004, std::nullopt),
            "refused 127.0.0.1:4000: payload type 0 is not L16 · 188 packets/s");
}

}  // namespace
}  // namespace zelmor::sources::rtp_in
