/*
 * Builds event logs byte by byte and checks what parse_log keeps, drops or refuses, then checks
 * the Take that is opened over such a log. head starts a log, add appends one record to it, and
 * the two payload builders fill the records that carry a message or a text. The parser tests work
 * on bytes in memory. The frame tests fill a Take by hand, and the last test writes a real folder
 * and then damages it step by step, so the order of its steps matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/folder.hpp"
#include "ovanti-zelmor/takes/record/tests/support.hpp"

namespace zelmor::takes {
namespace {

using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using testing::TempDir;
using testing::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// The shortest log that parse_log accepts: the magic followed by the bytes 1 and 0, with no
// records. Tests append their records to it with add.
Bytes head() {
  Bytes b(kMagic.begin(), kMagic.end());
  b.push_back(1);
  b.push_back(0);
  return b;
}

// One record with length L = payload + 9 (or `length` when given).
void add(Bytes& b, std::uint8_t kind, std::uint64_t t, const Bytes& payload,
         std::optional<std::uint32_t> length = {}) {
  // The 9 stands for the kind byte and the eight time bytes, which the length counts along with
  // the payload: three payload bytes give 12. The length field does not count its own four bytes.
  const std::uint32_t l = length.value_or(static_cast<std::uint32_t>(payload.size() + 9));
  // Low byte first, whatever the host's byte order: a length of 12 is written as 12, 0, 0, 0. The
  // time below goes out the same way in eight bytes.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(l >> (8 * i)));
  b.push_back(kind);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
  b.insert(b.end(), payload.begin(), payload.end());
}

// Two bytes of origin, low byte first, then the encoded message. The result of encode is
// dereferenced directly, so pass a message that can be encoded.
Bytes osc_payload(std::uint16_t origin, const Message& m) {
  Bytes p{static_cast<std::uint8_t>(origin), static_cast<std::uint8_t>(origin >> 8)};
  auto bytes = m.encode();
  p.insert(p.end(), bytes->begin(), bytes->end());
  return p;
}

// The text carries no terminator and no length of its own; it ends where the record's length says
// the record ends.
Bytes text_payload(std::uint16_t id, std::string_view text) {
  Bytes p{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)};
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

TEST(EventLog, NotATakeLog) {
  EXPECT_TRUE(parse_log(head()));
  EXPECT_TRUE(parse_log(head())->events.empty());
  Bytes nine = head();
  nine.resize(9);
  Bytes other = head();
  other[0] = 'X';
  for (const Bytes& b : {nine, other}) {
    auto log = parse_log(b);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().to_string(), "events.bin: not a take log");
  }
}

TEST(EventLog, ParseTable) {
  const Message a("/a", {Value(std::int32_t{1})});
  const Message b("/b", {Value(1.5f)});
  Bytes bundle{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Bytes file = head();
  add(file, 2, 0, text_payload(0, "first"));
  add(file, 2, 0, text_payload(0, "second"));  // the later text wins
  // The event at 300 is written ahead of the two at 100, so the order expected below can come only
  // from sorting by time.
  add(file, 1, 300, osc_payload(0, a));
  add(file, 7, 10, {1, 2, 3});  // unknown kind: skipped
  add(file, 1, 100, osc_payload(0, b));
  add(file, 1, 100, osc_payload(1, a));  // same time: file order kept
  add(file, 1, 5, {0, 0});               // no packet bytes: skipped
  Bytes bundled{0, 0};
  bundled.insert(bundled.end(), bundle.begin(), bundle.end());
  add(file, 1, 5, bundled);  // a bundle: skipped
  add(file, 3, 0, {30, 0, 0, 0, 0, 0, 0, 0});
  add(file, 3, 0, {1, 2, 3});  // shorter than its kind: skipped
  add(file, 6, 0, text_payload(0, "port A"));
  Bytes anchor(9, 0);
  anchor[0] = 0x80;
  add(file, 5, 1000, anchor);
  // Copied before the record at 900 is added, so this copy ends on a whole record. The second half
  // of the test continues from it.
  Bytes torn = file;
  add(file, 1, 900, osc_payload(0, a));
  // The last record still states its full length, which now runs three bytes past the end of the
  // data.
  file.resize(file.size() - 3);  // a torn tail: that record is dropped

  auto log = parse_log(file);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->events.size(), 3u);
  EXPECT_EQ(log->events[0], (Event{b, 100, 0}));
  EXPECT_EQ(log->events[1], (Event{a, 100, 1}));
  EXPECT_EQ(log->events[2], (Event{a, 300, 0}));
  EXPECT_EQ(log->origins.at(0), "second");
  EXPECT_EQ(log->ports.at(0), "port A");
  EXPECT_EQ(log->delays, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 30}}));
  // The record's own time, 1000, becomes the second value of the anchor, and the payload's first
  // byte, 0x80, gives the first, 128.
  EXPECT_EQ(log->anchors, (std::vector<Anchor>{{128, 1000}}));

  // A length field of 5 ends the reading there.
  add(torn, 1, 0, {}, 5);
  // A sound record, yet the count stays at three: a length below 9 cannot cover kind and time, so
  // nothing after it is read.
  add(torn, 1, 900, osc_payload(0, a));
  log = parse_log(torn);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->events.size(), 3u);
}

Take take_with(std::uint32_t rate, std::uint64_t frames, std::vector<Anchor> anchors) {
  Take t;
  t.meta.sample_rate = rate;
  t.audio_frames = frames;
  t.anchors = std::move(anchors);
  return t;
}

TEST(Take, FrameAtSigned) {
  // An anchor pairs a frame with a time in microseconds. Halfway between these two gives frame
  // 24000, and half a second past the last one continues at 48000 frames a second to 72000.
  const Take steady = take_with(48000, 96000, {{0, 0}, {48000, 1000000}});
  EXPECT_EQ(steady.frame_at_signed(500000), 24000);
  EXPECT_EQ(steady.frame_at_signed(1000000), 48000);
  EXPECT_EQ(steady.frame_at_signed(1500000), 72000);
  // Time 0 lies 0.1 s before the first anchor, and 0.1 * 48000 is 4800 frames before frame 0,
  // hence the negative result.
  EXPECT_EQ(take_with(48000, 96000, {{0, 100000}, {48000, 1100000}}).frame_at_signed(0), -4800);
  // On a straight line between these anchors the time falls at 39999.6; the expected frame is
  // 40000, not the 39999 that cutting off would give.
  EXPECT_EQ(take_with(48000, 96000, {{0, 0}, {40000, 1000000}}).frame_at_signed(999990), 40000);
  // Without audio frames, or without an anchor as in the next case, there is no frame to name, and
  // the result is nullopt rather than 0.
  EXPECT_EQ(take_with(48000, 0, {{0, 0}}).frame_at_signed(0), std::nullopt);
  EXPECT_EQ(take_with(48000, 10, {}).frame_at_signed(0), std::nullopt);
}

TEST(Take, OpensAFolder) {
  TempDir t;
  Meta meta;
  meta.sample_rate = 48000;
  meta.channels = 2;
  meta.signal_delay_ms = 12;
  ASSERT_TRUE(write_meta(t.path, meta_text(meta)));
  Bytes file = head();
  add(file, 1, 7000000, osc_payload(0, Message("/late", {})));
  write_bytes(t.path / "events.bin", file);
  auto take = Take::open(t.path);
  ASSERT_TRUE(take) << take.error().to_string();
  // The meta written above leaves duration_us unset; the value comes from the time of the log's
  // one event.
  EXPECT_EQ(take->meta.duration_us, 7000000u);
  EXPECT_EQ(take->signal_delay_ms(), 12u);
  EXPECT_FALSE(take->audio);
  EXPECT_EQ(take->bext().originator_reference, t.path.filename().string());

  auto missing = Take::open(t.path / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (t.path / "nothing").string() + " is not a take");
  std::filesystem::remove(t.path / "events.bin");
  auto no_log = Take::open(t.path);
  ASSERT_FALSE(no_log);
  EXPECT_EQ(no_log.error().to_string(),
            "reading " + (t.path / "events.bin").string() + ": No such file or directory");
  // events.bin is still gone at this point, so an error that names take.toml shows that the meta
  // is read before the log.
  write_bytes(t.path / "take.toml", {'=', '='});
  auto broken = Take::open(t.path);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "reading take.toml");
}

}  // namespace
}  // namespace zelmor::takes
