/*
 * Pins how a hub address and value become a MIDI message, and how pushed messages grow and prune a
 * history. The parse table needs no state; the push tests drive one History with hand-written µs
 * times and read its members directly. The ingest test hands whole frames to Histories, so
 * parsing, keying and pushing run together there.
 */
#include "ovanti-zelmor/gui/model/midi/history.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zelmor::gui::midi {
namespace {

using K = Message::Kind;

// The address counts channels from 1 and the message from 0, so 16 becomes 15. Values are held to
// their range (1.5 becomes 1, bend -3 becomes -1), and a program is rounded as well, so 4.5 gives
// 5 and 130.7 gives 127. A note whose value is zero, negative or NaN is a note-off. A refused
// address wants {}, which also means channel 0 and value 0.
TEST(Parse, ReadsTheHubsAddressesAndRefusesTheRest) {
  const struct {
    const char* address;
    float value;
    Message want;
  } cases[] = {
      {"/zelmor/local/midi/keys/1/note/60", 0.5f, {0, K::note_on, 60, 0.5f}},
      {"/zelmor/local/midi/keys/+1/note/60", 2.0f, {0, K::note_on, 60, 1.0f}},
      {"/zelmor/local/midi/keys/16/note/60", 0.0f, {15, K::note_off, 60, 0}},
      {"/zelmor/local/midi/keys/1/note/60", -1.0f, {0, K::note_off, 60, 0}},
      {"/zelmor/local/midi/keys/1/note/60", NAN, {0, K::note_off, 60, 0}},
      {"/zelmor/local/midi/keys/1/note/127", 1.0f, {0, K::note_on, 127, 1}},
      {"/zelmor/local/midi/keys/2/cc/7", 1.5f, {1, K::cc, 7, 1}},
      {"/zelmor/local/midi/keys/2/bend", -3.0f, {1, K::bend, 0, -1}},
      {"/zelmor/local/midi/keys/2/pressure", 0.25f, {1, K::pressure, 0, 0.25f}},
      {"/zelmor/local/midi/keys/2/note/64/pressure", 0.5f, {1, K::poly_pressure, 64, 0.5f}},
      {"/zelmor/local/midi/keys/3/program", 130.7f, {2, K::program, 127, 127}},
      {"/zelmor/local/midi/keys/3/program", 4.5f, {2, K::program, 5, 5}},
      {"/zelmor/local/midi/keys/0/note/60", 1, {}},
      {"/zelmor/local/midi/keys/17/note/60", 1, {}},
      {"/zelmor/local/midi/keys/+/note/60", 1, {}},
      {"/zelmor/local/midi/keys/-1/note/60", 1, {}},
      {"/zelmor/local/midi/keys/300/note/60", 1, {}},
      {"/zelmor/local/midi/keys//note/60", 1, {}},
      {"/zelmor/local/midi/keys/1/note/128", 1, {}},
      {"/zelmor/local/midi/keys/1/cc/x", 1, {}},
      {"/zelmor/local/midi/keys/1/clock", 1, {}},
      {"/zelmor/local/midi/keys", 1, {}},
      {"/zelmor/local/osc/keys/1/note/60", 1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Message::parse(c.address, c.value), c.want) << c.address;
}

TEST(Push, NotesBecomeSpansAndRepeatedValuesOnePoint) {
  History h;
  h.push({0, K::note_on, 60, 0.8f}, 10);
  // A second note-on for a sounding note opens no new span: the start of 10 and the velocity of
  // 0.8 stay.
  h.push({0, K::note_on, 60, 0.3f}, 20);
  ASSERT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.notes[0], (Span{10, std::nullopt, 0.8f, 0, 60}));
  h.push({0, K::note_off, 60, 0}, 30);
  EXPECT_EQ(h.notes[0].end_us, 30u);
  // A note-off for a silent note moves only `latest`.
  h.push({0, K::note_off, 61, 0}, 40);
  EXPECT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.latest, 40u);
  EXPECT_EQ(h.activity.size(), 2u);

  h.push({9, K::cc, 7, 0.5f}, 50);
  // The repeated value adds no point, so the lane keeps the time at which the value was first
  // reached, 50.
  h.push({9, K::cc, 7, 0.5f}, 60);
  ASSERT_EQ(h.ccs[7].size(), 1u);
  EXPECT_EQ(h.ccs[7][0], (Point{50, 0.5f, 9}));
  h.push({0, K::program, 3, 3}, 70);
  h.push({0, K::program, 3, 3}, 80);
  EXPECT_EQ(h.program, 3u);
  EXPECT_EQ(h.activity.size(), 4u);
  // One bit per zero-based channel: 1 for channel 0 plus 512 for channel 9.
  EXPECT_EQ(h.channels, (1u << 0) | (1u << 9));
}

TEST(Push, ASilenceOfMoreThan24SecondsPrunesToTheLastValues) {
  History h;
  h.push({0, K::note_on, 60, 1}, 1'000);
  h.push({0, K::note_off, 60, 0}, 2'000);
  h.push({0, K::note_on, 62, 1}, 3'000);  // still sounding: stays
  h.push({0, K::cc, 1, 0.1f}, 4'000);
  h.push({0, K::cc, 1, 0.2f}, 5'000);
  h.push({0, K::bend, 0, 0.5f}, 6'000);
  // The 24 s cutoff then lies at 1,006,000, after everything pushed so far. The one pressure
  // message must prune the notes and the other lanes too, not just its own.
  const std::uint64_t later = 6'000 + 25'000'000;
  h.push({0, K::pressure, 0, 0.4f}, later);
  ASSERT_EQ(h.notes.size(), 1u);
  EXPECT_EQ(h.notes[0].note, 62);
  // The newest point before the cutoff survives, so the value still in force is known; the one at
  // 4,000 goes.
  EXPECT_EQ(h.ccs[1], (Lane{{5'000, 0.2f, 0}}));
  // A lane's one point older than the cutoff stays.
  EXPECT_EQ(h.bend, (Lane{{6'000, 0.5f, 0}}));
  EXPECT_EQ(h.activity, (std::deque<std::uint64_t>{later}));
}

TEST(Push, ALaneAndTheNotesKeepTheirNewest4096) {
  History h;
  // The value alternates because a repeated one would add no point. Each note is closed at once,
  // so no span is kept merely for still sounding. All times lie within 24 s, which leaves the
  // count as the limit: of 4,106 points, times 0 to 9 go.
  for (std::uint64_t t = 0; t < History::kMost + 10; ++t) {
    h.push({0, K::cc, 1, static_cast<float>(t % 2)}, t);
    h.push({0, K::note_on, static_cast<std::uint8_t>(t % 128), 1}, t);
    h.push({0, K::note_off, static_cast<std::uint8_t>(t % 128), 0}, t);
  }
  EXPECT_EQ(h.ccs[1].size(), History::kMost);
  EXPECT_EQ(h.ccs[1].front().t_us, 10u);
  EXPECT_EQ(h.notes.size(), History::kMost);
}

TEST(Recent, TheLatestMovedControllerFirstTiesByNumber) {
  History h;
  h.push({0, K::cc, 9, 0.1f}, 10);
  h.push({0, K::cc, 3, 0.1f}, 30);
  h.push({0, K::cc, 5, 0.1f}, 30);
  h.push({0, K::cc, 1, 0.1f}, 20);
  EXPECT_EQ(h.ccs_by_recent(), (std::vector<std::uint8_t>{3, 5, 1, 9}));
}

TEST(Ingest, KeysByTheFramesChannelAndSkipsWhatIsNoMessage) {
  Histories all;
  // Two devices share key 4 and land in one history, with channels 1 and 10 as bits 0 and 9.
  // Channel 17 is refused, so key 5 gets no history, not even an empty one.
  all.ingest({{"/zelmor/local/midi/keys/1/note/60", 10, ChannelKey{4}, 1.0f},
              {"/zelmor/local/midi/keys/17/note/60", 11, ChannelKey{5}, 1.0f},
              {"/zelmor/local/osc/a", 12, ChannelKey{6}, 1.0f},
              {"/zelmor/local/midi/pads/10/cc/1", 13, ChannelKey{4}, 1.0f}});
  ASSERT_EQ(all.by_key.size(), 1u);
  const History* h = all.find(ChannelKey{4});
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->notes.size(), 1u);
  EXPECT_EQ(h->channels, (1u << 0) | (1u << 9));
  EXPECT_EQ(all.find(ChannelKey{5}), nullptr);
}

}  // namespace
}  // namespace zelmor::gui::midi
