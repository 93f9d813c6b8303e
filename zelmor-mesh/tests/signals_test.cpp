/*
 * Drives both ends of the signal traffic on a clock stepped by hand. Outbox tests queue messages,
 * flush them through Sender and look at the units and entries that come out; inbox tests feed
 * Receiver with units built by Crafted. Nothing sleeps: time moves where a test raises `now` or
 * passes a later time, and that fills the byte budgets and brings on refreshes and level changes.
 * The last test covers the encoding of address rules.
 */
#include "zelmor-mesh/signals.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

namespace zelmor_mesh::signals {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kStart = 10'000 * kMs;

// An OSC message: the address, zero bytes to a multiple of four, then
// `extra` bytes of arguments.
Bytes osc(std::string_view address, std::size_t extra = 0) {
  // Dividing before adding one leaves room for at least one zero byte: "/big" fills four bytes and
  // still takes 8. Callers subtract that 8 to reach an exact message length. Addresses from
  // numbered() also take 8 as long as the number has at most four digits.
  Bytes message((address.size() / 4 + 1) * 4 + extra, 0);
  std::ranges::copy(address, message.begin());
  return message;
}

std::string numbered(int i) {
  return "/s/" + std::to_string(i);
}

std::uint64_t be(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
  return value;
}

struct Sent {
  std::string address;
  std::uint32_t sequence = 0;
  double beat = 0;
  std::uint8_t kind = 0;
  std::uint64_t at = 0;
};

struct Unit {
  Bytes bytes;
  std::uint64_t at = 0;
  // Dereferences without a check, so `bytes` must begin with a readable header. The span from
  // body() points into `bytes` and must not outlive the unit.
  session::UnitHeader header() const { return *session::UnitHeader::read(bytes); }
  std::span<const std::uint8_t> body() const { return std::span(bytes).subspan(session::kHeaderBytes); }
};

// Flushes an outbox on a clock the test steps, keeping every unit and,
// read back independently of the inbox, every entry.
struct Sender {
  Outbox outbox{7};
  std::uint64_t now = kStart;
  std::size_t capacity = 1100;
  std::vector<Unit> units;
  std::vector<Sent> entries;

  // The mesh time is the local time plus 5, so a header shows which of the two it carries. `beat`
  // is the beat of now, used by refreshes; events keep the beat they were queued with.
  Flushed flush(double beat = 100) {
    return outbox.flush(
        now, static_cast<std::int64_t>(now) + 5, capacity,
        [&](std::span<const std::uint8_t> unit) {
          units.push_back({{unit.begin(), unit.end()}, now});
          const Bytes& bytes = units.back().bytes;
          // Byte 24 is the body type, byte 25 the entry count, and entries start at 26. Each has a
          // 4-byte number, an 8-byte beat, a kind byte and a 2-byte length, 15 bytes in all, then
          // its message. The walk must end exactly at the unit's size.
          std::size_t at = 26;
          for (std::size_t i = 0; i < bytes[25]; ++i) {
            const std::size_t length = be(bytes, at + 13, 2);
            const auto* start = reinterpret_cast<const char*>(bytes.data() + at + 15);
            entries.push_back({std::string(start, std::strlen(start)),
                               static_cast<std::uint32_t>(be(bytes, at, 4)),
                               std::bit_cast<double>(be(bytes, at + 4, 8)), bytes[at + 12], now});
            at += 15 + length;
          }
          EXPECT_EQ(at, bytes.size());
        },
        beat);
  }
  std::vector<Sent> of(std::string_view address) const {
    std::vector<Sent> out;
    for (const Sent& sent : entries) {
      if (sent.address == address) out.push_back(sent);
    }
    return out;
  }
};

// Builds units of chosen numbers and entries for an inbox.
struct Crafted {
  // The builder sees later changes to this member, which is how a test picks the number of its
  // next unit.
  std::uint32_t number = 0;
  Bytes buffer;
  std::vector<Unit> units;
  // Holds `this`, so a Crafted must not be copied or moved. It has to stand before `builder`, as
  // `buffer` does, because members are initialised in declaration order.
  UnitSink keep = [this](std::span<const std::uint8_t> unit) {
    units.push_back({{unit.begin(), unit.end()}, 0});
  };
  Units builder{buffer, 7, number, 0, 65'536, keep};
  // Closes the unit under way and returns the last one kept. Entries added since the previous call
  // must fit in one unit, 65,536 bytes and 255 entries, or the earlier units are cleared unseen.
  Unit take() {
    builder.finish();
    Unit unit = units.back();
    units.clear();
    return unit;
  }
};

struct Receiver {
  Inbox inbox;
  std::vector<Sent> got;
  void take(const Unit& unit, std::uint64_t now = kStart) {
    inbox.receive(now, unit.header(), unit.body(), [&](const Signal& signal) {
      got.push_back({std::string(signal.address), signal.sequence, signal.beat, signal.kind, now});
    });
  }
  std::vector<std::uint32_t> sequences() const {
    std::vector<std::uint32_t> out;
    for (const Sent& sent : got) out.push_back(sent.sequence);
    return out;
  }
};

TEST(SignalOutbox, TakesWellFormedMessagesUpTo65535Bytes) {
  Bytes bad_utf8 = osc("/a");
  bad_utf8[1] = 0xFF;
  // An entry's length field has two bytes, so 65535 is the largest message it can describe. A
  // refused message counts three times, once for each call in the loop.
  const struct {
    const char* what;
    Bytes message;
    bool taken;
  } cases[] = {
      {"65535 bytes", osc("/big", 65'535 - 8), true},    {"65536 bytes", osc("/big", 65'536 - 8), false},
      {"no zero byte", Bytes{'/', 'a'}, false},          {"empty", Bytes{}, false},
      {"an empty address", Bytes{0, 0, 0, 0}, false},    {"an address without its slash", osc("a/b"), false},
      {"an address that is not UTF-8", bad_utf8, false}, {"the root alone", osc("/"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outbox outbox(1);
    EXPECT_EQ(outbox.state(c.message, 1), c.taken);
    EXPECT_EQ(outbox.event(c.message, false, 1), c.taken);
    EXPECT_EQ(outbox.event(c.message, true, 1), c.taken);
    EXPECT_EQ(outbox.counters().refused, c.taken ? 0u : 3u);
    EXPECT_EQ(outbox.states().size(), c.taken ? 1u : 0u);
  }
}

TEST(SignalOutbox, AnEventGoesOutInThreeFlushesAndIsDeliveredOnce) {
  Sender sender;
  ASSERT_TRUE(sender.outbox.event(osc("/pad/hit", 4), false, 3.5));
  for (int i = 0; i < 4; ++i) {
    sender.flush();
    sender.now += 10 * kMs;
  }
  ASSERT_EQ(sender.entries.size(), 3u) << "three flushes in a row, then no more";
  for (const Sent& sent : sender.entries) {
    EXPECT_EQ(sent.sequence, 1u);
    EXPECT_EQ(sent.kind, kEvent);
    EXPECT_EQ(sent.beat, 3.5);
  }
  EXPECT_EQ(sender.outbox.queued(), 0u);
  const session::UnitHeader header = sender.units[0].header();
  EXPECT_EQ(sender.units[0].bytes[0], 0x11);
  EXPECT_EQ(header.stream, 7);
  EXPECT_EQ(header.mesh, static_cast<std::int64_t>(kStart) + 5);
  EXPECT_EQ(header.beat, 3.5) << "the unit's beat is its first entry's";
  EXPECT_EQ(sender.units[2].header().count, 2u) << "units counted from 0";

  Receiver receiver;
  for (const Unit& unit : sender.units) receiver.take(unit);
  EXPECT_EQ(receiver.sequences(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(receiver.inbox.counters().repeated, 2u);
  EXPECT_EQ(receiver.inbox.counters().units, 3u);
  EXPECT_EQ(receiver.inbox.counters().bytes, 3 * sender.units[0].bytes.size());
}

TEST(SignalOutbox, AnEventThatSetsStateIsTheStateToo) {
  Sender sender;
  ASSERT_TRUE(sender.outbox.event(osc("/knob", 4), true, 2));
  sender.flush();
  ASSERT_EQ(sender.entries.size(), 1u) << "the state it set is not pending";
  EXPECT_EQ(sender.entries[0].kind, kEventState);
  // 500 ms makes the refresh due. The same flush is the second of the event's three, so "/knob"
  // appears twice: the repeated event, then the refresh.
  sender.now += 500 * kMs;
  sender.entries.clear();
  sender.flush(9);
  ASSERT_EQ(sender.of("/knob").size(), 2u);
  EXPECT_EQ(sender.of("/knob")[1].kind, kRefresh);
  EXPECT_EQ(sender.of("/knob")[1].sequence, 1u) << "refreshed with the event's number";
  EXPECT_EQ(sender.of("/knob")[1].beat, 9) << "a refresh carries the beat of now";
}

TEST(SignalOutbox, AStateTooBigForAUnitIsDroppedAndOneThatFitsGoesAlone) {
  Sender sender;
  // Head and entry fields take 26 + 15 = 41 of the 1100 bytes, leaving 1059 for the message.
  // Queuing does not look at the capacity, so 1060 is accepted here and refused at the flush.
  ASSERT_TRUE(sender.outbox.state(osc("/too", 1060 - 8), 1));
  ASSERT_TRUE(sender.outbox.state(osc("/fit", 1059 - 8), 1));
  ASSERT_TRUE(sender.outbox.event(osc("/too", 1060 - 8), false, 1));
  sender.flush();
  EXPECT_EQ(sender.outbox.counters().refused, 2u) << "the state and the event";
  EXPECT_EQ(sender.outbox.states().size(), 1u);
  EXPECT_EQ(sender.outbox.queued(), 0u);
  ASSERT_EQ(sender.units.size(), 1u);
  EXPECT_EQ(sender.units[0].bytes.size(), 1100u);
  EXPECT_EQ(sender.entries[0].address, "/fit");
}

TEST(SignalOutbox, UnitsAreCutAtTheCapacityAnd255Entries) {
  Sender sender;
  // An entry is 15 + 8 = 23 bytes, so 255 of them and the head make 5891, far below the capacity:
  // the one-byte count forces the cut. Beats equal the index, so the second unit starts at 255.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(sender.outbox.event(osc(numbered(i)), false, i));
  sender.capacity = 65'536;
  sender.flush();
  ASSERT_EQ(sender.units.size(), 2u);
  EXPECT_EQ(sender.units[0].bytes[25], 255);
  EXPECT_EQ(sender.units[1].bytes[25], 45);
  EXPECT_EQ(sender.units[1].header().beat, 255) << "the second unit's beat is its first entry's";

  // Entries of 423 bytes: two and the head make 872.
  Sender small;
  small.capacity = 872;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(small.outbox.state(osc(numbered(i), 400), 1));
  small.flush();
  ASSERT_EQ(small.units.size(), 2u);
  EXPECT_EQ(small.units[0].bytes.size(), 872u);
  EXPECT_EQ(small.units[1].bytes.size(), 449u);
}

TEST(SignalOutbox, TwoStatesBeforeAFlushSendTheSecond) {
  Sender sender;
  Bytes first = osc("/fader", 4);
  Bytes second = first;
  second.back() = 9;
  ASSERT_TRUE(sender.outbox.state(first, 1));
  ASSERT_TRUE(sender.outbox.state(second, 2));
  EXPECT_EQ(sender.outbox.counters().updates, 2u);
  EXPECT_EQ(sender.outbox.counters().replaced, 1u);
  sender.flush();
  ASSERT_EQ(sender.entries.size(), 1u);
  EXPECT_EQ(sender.entries[0].sequence, 2u);
  EXPECT_EQ(sender.entries[0].beat, 2);
  EXPECT_EQ(sender.units[0].bytes.back(), 9);
  EXPECT_EQ(sender.units[0].bytes[1], 0) << "no refresh flag";
}

TEST(SignalOutbox, TheStateMapHolds4096Addresses) {
  Outbox outbox(1);
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(outbox.state(osc(numbered(i)), 1));
  EXPECT_FALSE(outbox.state(osc("/one/more"), 1));
  // Setting a state needs a place in the map, so the event is refused whole and not sent without
  // its state.
  EXPECT_FALSE(outbox.event(osc("/one/more"), true, 1)) << "an event that cannot set its state is dropped";
  EXPECT_TRUE(outbox.event(osc("/one/more"), false, 1));
  EXPECT_TRUE(outbox.state(osc(numbered(5), 4), 1)) << "a held address still changes";
  EXPECT_EQ(outbox.counters().refused, 2u);
  EXPECT_EQ(outbox.queued(), 1u);
}

// One flush of a state whose unit is `bytes` long.
void spend(Sender& sender, std::size_t bytes) {
  // 41 bytes are head and entry fields and 8 the padded address, so `bytes` must be at least 49 or
  // the unsigned subtraction wraps. A failed ASSERT leaves this helper, not the calling test.
  ASSERT_TRUE(sender.outbox.state(osc("/spend", bytes - 41 - 8), 1));
  sender.flush();
}

TEST(SignalOutbox, AtLevelTwoAChangeGoesOutEvery50Ms) {
  Sender sender;
  spend(sender, 1100);
  EXPECT_EQ(sender.outbox.budget(), -100);
  EXPECT_EQ(sender.outbox.level(), 1);
  sender.now += 50 * kMs;
  spend(sender, 141);
  EXPECT_EQ(sender.outbox.level(), 2) << "still over 50 ms later";
  sender.entries.clear();
  Bytes fader = osc("/fader", 4);
  // Thirty changes 10 ms apart span 300 ms, and one in each 50 ms gets out, which makes six. The
  // last flush comes 350 ms after the first, before a 500 ms refresh could add an entry.
  for (int i = 0; i < 30; ++i) {
    sender.now += 10 * kMs;
    fader.back() = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(sender.outbox.state(fader, i));
    sender.flush();
    ASSERT_EQ(sender.outbox.level(), 2) << i;
  }
  const auto sent = sender.of("/fader");
  ASSERT_EQ(sent.size(), 6u);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].at - sent[i - 1].at, 50 * kMs);
    EXPECT_EQ(sent[i].kind, kState);
  }
}

TEST(SignalOutbox, AtLevelFiveStatesGoOnlyWithTheRefreshAndLevelsFallBack) {
  Sender sender;
  // Lets 60,000 bytes leave in one unit. That overdraws the budget far enough for the level to
  // keep climbing: five steps of 50 ms need 250 of the loop's 300 ms.
  sender.capacity = 65'536;
  spend(sender, 60'000);
  for (int i = 0; i < 30; ++i) {
    sender.now += 10 * kMs;
    sender.flush();
  }
  ASSERT_EQ(sender.outbox.level(), 5) << "one level each 50 ms while over";
  sender.entries.clear();
  Bytes fader = osc("/fader", 4);
  for (int i = 0; i < 100; ++i) {
    sender.now += 10 * kMs;
    fader.back() = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(sender.outbox.state(fader, i));
    sender.flush();
  }
  const auto sent = sender.of("/fader");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].kind, kRefresh);
  EXPECT_EQ(sent[1].at - sent[0].at, 500 * kMs);
  EXPECT_EQ(sender.units.back().bytes[1], kRefreshFlag);
  EXPECT_GT(sender.outbox.counters().over_budget, 0u);
}

TEST(SignalOutbox, LevelsFallOneStepEach250MsOfAFullBudget) {
  // An event of a 1100-byte unit, sent in three flushes 50 ms apart.
  Sender sender;
  ASSERT_TRUE(sender.outbox.event(osc("/spend", 1100 - 41 - 8), false, 1));
  for (std::uint8_t level = 1; level <= 3; ++level) {
    sender.flush();
    EXPECT_EQ(sender.outbox.level(), level);
    sender.now += 50 * kMs;
  }
  // Still over, it climbs on; the first step down comes once the budget
  // is full again.
  std::uint8_t top = 3;
  // `top` follows the level up, and the loop ends after the first flush that leaves the level
  // lower. The two-second limit ends the test if it does not fall.
  while (sender.outbox.level() >= top) {
    top = sender.outbox.level();
    sender.flush();
    ASSERT_LT(sender.now, kStart + 2000 * kMs);
    sender.now += 25 * kMs;
  }
  EXPECT_EQ(top, 5);
  EXPECT_EQ(sender.outbox.budget(), 1000);
  // The loop added 25 ms after the flush that stepped down, so this lands 249 ms after that flush,
  // 1 ms too early for the next step.
  sender.now += 249 * kMs - 25 * kMs;
  sender.flush();
  EXPECT_EQ(sender.outbox.level(), 4);
  sender.now += 1 * kMs;
  sender.flush();
  EXPECT_EQ(sender.outbox.level(), 3);
}

TEST(SignalInbox, StatesOlderThanTheNewestAreStale) {
  Crafted crafted;
  const Bytes message = osc("/fader", 4);
  Receiver receiver;
  ASSERT_TRUE(crafted.builder.add(7, kState, message, 1));
  receiver.take(crafted.take());
  // A state must be strictly newer to be delivered: this refresh repeats the number already held
  // and is as stale as 6 below.
  ASSERT_TRUE(crafted.builder.add(7, kRefresh, message, 2));
  ASSERT_TRUE(crafted.builder.add(6, kState, message, 2));
  ASSERT_TRUE(crafted.builder.add(8, kRefresh, message, 3));
  receiver.take(crafted.take());
  EXPECT_EQ(receiver.sequences(), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(receiver.inbox.counters().stale, 2u);
  EXPECT_EQ(receiver.got.back().kind, kRefresh);
  EXPECT_EQ(receiver.got.back().address, "/fader");
  EXPECT_EQ(receiver.got.back().beat, 3);
}

TEST(SignalInbox, TheEventWindowReaches1023Back) {
  Crafted crafted;
  Receiver receiver;
  // With 2000 the newest, 977 is 1023 back and taken, while 976 is 1024 back and too old. After
  // 3100 the number 2000 is 1100 back, so it counts as too old, not repeated. The order of the
  // list matters.
  for (std::uint32_t sequence : {2000u, 977u, 976u, 977u, 3100u, 2000u}) {
    ASSERT_TRUE(crafted.builder.add(sequence, kEvent, osc("/hit"), 1));
  }
  receiver.take(crafted.take());
  EXPECT_EQ(receiver.sequences(), (std::vector<std::uint32_t>{2000, 977, 3100}));
  EXPECT_EQ(receiver.inbox.counters().too_old, 2u) << "976, and 2000 once the window moved to 3100";
  EXPECT_EQ(receiver.inbox.counters().repeated, 1u);

  // Numbers wrap: 2 comes after 0xFFFFFFFE.
  Receiver wrapping;
  // In 32-bit arithmetic 2 - 0xFFFFFFFE is 4, so 2 is newer, and the old number, four back, is
  // still in the window.
  for (std::uint32_t sequence : {0xFFFF'FFFEu, 2u, 0xFFFF'FFFEu}) {
    ASSERT_TRUE(crafted.builder.add(sequence, kEvent, osc("/hit"), 1));
  }
  wrapping.take(crafted.take());
  EXPECT_EQ(wrapping.sequences(), (std::vector<std::uint32_t>{0xFFFF'FFFE, 2}));
  EXPECT_EQ(wrapping.inbox.counters().repeated, 1u);
}

TEST(SignalInbox, UnitNumbersFarBackAreASenderRestart) {
  Crafted crafted;
  Receiver receiver;
  const auto unit = [&](std::uint32_t number) {
    crafted.number = number;
    // EXPECT and not ASSERT, because ASSERT returns no value and this lambda returns a Unit. Both
    // entries are numbered 5 in each unit, so delivery depends on what the inbox remembers.
    EXPECT_TRUE(crafted.builder.add(5, kEvent, osc("/hit"), 1));
    EXPECT_TRUE(crafted.builder.add(5, kState, osc("/fader"), 1));
    return crafted.take();
  };
  receiver.take(unit(10'000));
  receiver.take(unit(9'500));
  EXPECT_EQ(receiver.got.size(), 2u) << "500 back is a late unit";
  EXPECT_EQ(receiver.inbox.counters().restarts, 0u);
  EXPECT_EQ(receiver.inbox.newest_unit(), 10'000u);
  // 5,000 back counts as a restart: the remembered event and state numbers no longer apply, and
  // both 5s are new again.
  receiver.take(unit(5'000));
  EXPECT_EQ(receiver.got.size(), 4u) << "taken again after the restart";
  EXPECT_EQ(receiver.inbox.counters().restarts, 1u);
  EXPECT_EQ(receiver.inbox.newest_unit(), 5'000u);
}

TEST(SignalInbox, BudgetsCapWhatOnePeerDelivers) {
  Crafted crafted;
  Receiver receiver;
  // Events of 1015 bytes: the sixteenth takes the event budget below 0.
  for (std::uint32_t i = 1; i <= 17; ++i) ASSERT_TRUE(crafted.builder.add(i, kEvent, osc("/e", 1000 - 4), 1));
  for (std::uint32_t i = 1; i <= 2; ++i) ASSERT_TRUE(crafted.builder.add(i, kState, osc(numbered(i)), 1));
  receiver.take(crafted.take());
  EXPECT_EQ(receiver.inbox.counters().event_budget, 1u);
  EXPECT_EQ(receiver.inbox.counters().state_budget, 2u) << "events draw on the state budget too";
  EXPECT_EQ(receiver.got.size(), 16u);

  // They fill by 4000 and 16000 bytes a second.
  ASSERT_TRUE(crafted.builder.add(18, kEvent, osc("/e"), 1));
  // Number 1 for this address was refused above and is delivered now: a refusal for budget does
  // not mark a state's number as seen.
  ASSERT_TRUE(crafted.builder.add(1, kState, osc(numbered(1)), 1));
  receiver.take(crafted.take(), kStart + 4000 * kMs);
  EXPECT_EQ(receiver.got.size(), 18u);
}

TEST(SignalInbox, MalformedUnitsAndEntriesAreCounted) {
  Crafted crafted;
  ASSERT_TRUE(crafted.builder.add(1, kEvent, osc("/a"), 1));
  // The builder takes this entry and the next as given. The inbox skips each and goes on to the
  // one after it, so 4 still arrives.
  ASSERT_TRUE(crafted.builder.add(2, kEvent, Bytes{'/', 'b'}, 1));
  ASSERT_TRUE(crafted.builder.add(3, kEvent, osc("/c"), std::numeric_limits<double>::quiet_NaN()));
  ASSERT_TRUE(crafted.builder.add(4, kEvent, osc("/d"), 1));
  const Unit good = crafted.take();
  Receiver receiver;
  receiver.take(good);
  EXPECT_EQ(receiver.sequences(), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(receiver.inbox.counters().malformed, 2u) << "no zero byte; a beat that is no number";

  // The lost byte belongs to entry 4. Entries 2, 3 and 4 are then malformed, and the wrong kind
  // and wrong body type add one each, which makes five. Those two are not counted as units.
  Unit cut = good;
  cut.bytes.pop_back();
  Unit other_kind = good;
  other_kind.bytes[0] = 0x12;
  Unit other_body = good;
  other_body.bytes[24] = 2;
  Receiver later;
  for (const Unit* unit : {&cut, &other_kind, &other_body}) later.take(*unit);
  EXPECT_EQ(later.sequences(), std::vector<std::uint32_t>{1}) << "the entries before a cut stand";
  EXPECT_EQ(later.inbox.counters().malformed, 5u);
  EXPECT_EQ(later.inbox.counters().units, 1u);
}

// Skips the version and kind bytes, since decode_wants begins at the marker. The message must hold
// at least those two.
std::optional<std::vector<std::string>> rules_of(const Bytes& message) {
  return decode_wants(std::span(message).subspan(2));
}

TEST(SignalWants, EncodesAndDecodes) {
  EXPECT_EQ(wants({}), (Bytes{1, 9, 1, 0}));
  EXPECT_EQ(decode_wants(Bytes{1, 0}), std::vector<std::string>{});
  EXPECT_EQ(decode_wants(Bytes{0, 0}), std::nullopt);
  EXPECT_EQ(decode_wants(Bytes{1}), std::nullopt);
  EXPECT_EQ(decode_wants(Bytes{1, 1, 0, 3, '/', 'a'}), std::nullopt) << "a rule past the end";
  EXPECT_EQ(decode_wants(Bytes{1, 1, 0, 2, '/', 0xFF}), std::nullopt) << "not UTF-8";
  EXPECT_EQ(decode_wants(Bytes{1, 1, 0, 2, '/', 'a', 7}), std::vector<std::string>{"/a"});

  const std::vector<std::string> rules{"/zelmor/mesh/", "/a/*", "/é"};
  EXPECT_EQ(rules_of(wants(rules)), rules);

  const std::vector<std::string> long_one{"/a", std::string(65'536, 'x'), std::string(65'535, 'y')};
  EXPECT_EQ(rules_of(wants(long_one)), (std::vector<std::string>{"/a", std::string(65'535, 'y')}))
      << "a rule over 65535 bytes is left out";
  // After a head of 4 bytes each "/a" takes 2 for its length and 2 for its text. The count is one
  // byte, so 256 rules do not fit, and a single rule replaces the whole list where a cut might be
  // expected.
  EXPECT_EQ(wants(std::vector<std::string>(255, "/a")).size(), 4u + 255 * 4);
  EXPECT_EQ(rules_of(wants(std::vector<std::string>(256, "/a"))), std::vector<std::string>{"/zelmor/mesh/"});
}

}  // namespace
}  // namespace zelmor_mesh::signals
