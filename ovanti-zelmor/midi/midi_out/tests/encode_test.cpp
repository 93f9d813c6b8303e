/*
 * Feeds OSC messages to the MIDI output encoders and compares the bytes or 32-bit packet words
 * that come out, written as hex text. Most tests list Steps and hand them to play, which runs them
 * in order on one encoder, so a row's result can depend on the rows before it: the values already
 * sent, the running status and the form each source has used all carry over. Address parsing, the
 * per-source form rule and the memory of sent values are also tested on their own. The last test
 * sends MIDI 1.0 messages through the input side and both encoders and expects the same values
 * back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "ovanti-zelmor/midi/devices/devices.hpp"
#include "ovanti-zelmor/midi/midi_out/encode.hpp"

namespace {

using namespace zelmor::midi_out;
using ovanti_osc::types::Message;
using ovanti_osc::types::Value;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// "B0 07 40" as bytes.
Bytes hex(std::string_view text) {
  // Reading stops at the first token that is not hex, and empty text gives an empty vector, so a
  // step whose text is "" expects nothing to be sent.
  Bytes out;
  std::istringstream in{std::string(text)};
  // Read into an unsigned, because extracting into a uint8_t would take a single character instead
  // of a number.
  unsigned b = 0;
  while (in >> std::hex >> b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

std::string shown(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    // The space goes before every pair but the first, so an empty vector shows as "" and compares
    // equal to an empty expectation.
    s += (s.empty() ? "" : " ") + std::string(buf);
  }
  return s;
}

Message blob(std::string address, std::string_view bytes) {
  return Message(std::move(address), {Value(hex(bytes))});
}

// Ends in a slash, so that a suffix starts with the channel as addresses count it: "1/cc/7"
// becomes /zelmor/local/midi/keys/1/cc/7, which goes out on MIDI channel 0.
constexpr std::string_view kKeys = "/zelmor/local/midi/keys/";

// One message after another on one encoder, with what each one sends.
struct Step {
  Message message;
  std::string sends;  // bytes, or words, in hex
};

Message at(std::string_view suffix, std::vector<Value> args) {
  return Message(std::string(kKeys) + std::string(suffix), std::move(args));
}

std::string words_shown(const Words& words) {
  std::string s;
  // Room for eight hex digits and the terminating null.
  char buf[16];
  for (const std::uint32_t w : words) {
    std::snprintf(buf, sizeof buf, "%08X", w);
    s += (s.empty() ? "" : " ") + std::string(buf);
  }
  return s;
}

void play(Encoder& encoder, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    // The output is new for each step while the encoder is not: what was sent before must
    // influence the next step, but its bytes must not show up in it.
    Bytes out;
    const bool sent = encoder.message(step.message, out);
    // The expectation goes through hex and back, so its spacing and letter case do not matter
    // here.
    EXPECT_EQ(shown(out), shown(hex(step.sends))) << step.message.address;
    // The return value has to agree with the output: true exactly when this step wrote something.
    EXPECT_EQ(sent, !out.empty()) << step.message.address;
  }
}

void play(Encoder2& encoder, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    Words out;
    const bool sent = encoder.message(step.message, out);
    // Compared as plain text, unlike the byte version: expected words need eight upper-case digits
    // each and single spaces between them.
    EXPECT_EQ(words_shown(out), step.sends) << step.message.address;
    EXPECT_EQ(sent, !out.empty()) << step.message.address;
  }
}

// Channels run from 1 to 256 in an address and from 0 to 255 once parsed. A plus sign and leading
// zeros are accepted, so "+256" gives 255 and "007" gives 6, while 0, 257 and -1 make the whole
// address no MIDI address.
TEST(Parse, MidiAddresses) {
  using K = Parsed::Kind;
  struct C {
    std::string_view address;
    K kind;
    std::string_view source = {};
    int channel = 0;
    std::string_view remainder = {};
  };
  // The source is all that lies between "/zelmor/" and the channel, raw or ump, whether the hub
  // takes one segment or two: mesh/ab12cd/midi/keys. The K::none rows pin the strict parts: an
  // empty device or remainder, a trailing slash, upper-case RAW and a missing hub segment are all
  // refused.
  const C cases[] = {
      {"/zelmor/local/midi/keys/1/cc/7", K::channel, "local/midi/keys", 0, "cc/7"},
      {"/zelmor/anything/midi/keys/17/note/60", K::channel, "anything/midi/keys", 16, "note/60"},
      {"/zelmor/local/midi/keys/+256/note/60/rc/3", K::channel, "local/midi/keys", 255, "note/60/rc/3"},
      {"/zelmor/local/midi/keys/007/bend", K::channel, "local/midi/keys", 6, "bend"},
      {"/zelmor/mesh/ab12cd/midi/keys/raw", K::raw, "mesh/ab12cd/midi/keys"},
      {"/zelmor/mesh/ab12cd/midi/keys/2/cc/1", K::channel, "mesh/ab12cd/midi/keys", 1, "cc/1"},
      {"/zelmor/local/midi/pads/ump", K::ump, "local/midi/pads"},
      {"/zelmor/local/midi/keys/0/cc/7", K::none},
      {"/zelmor/local/midi/keys/257/cc/7", K::none},
      {"/zelmor/local/midi/keys/-1/cc/7", K::none},
      {"/zelmor/local/midi/keys/1/", K::none},
      {"/zelmor/local/midi/keys/1", K::none},
      {"/zelmor/local/midi/keys/raw/", K::none},
      {"/zelmor/local/midi/keys/rawx", K::none},
      {"/zelmor/local/midi/keys/ump/1", K::none},
      {"/zelmor/local/midi/keys/RAW", K::none},
      {"/zelmor/local/midi//raw", K::none},
      {"/zelmor/local/midi/keys", K::none},
      {"/zelmor/local/osc/keys/raw", K::none},
      {"/zelmor/midi/keys/raw", K::none},
      {"/other/local/midi/keys/raw", K::none},
  };
  for (const C& c : cases) {
    const Parsed p = parse(c.address);
    EXPECT_EQ(p.kind, c.kind) << c.address;
    // A refused address promises nothing about the other fields, and a raw or ump one has only a
    // source, so the checks stop early for those kinds.
    if (c.kind == K::none) continue;
    EXPECT_EQ(p.source, c.source) << c.address;
    if (c.kind != K::channel) continue;
    EXPECT_EQ(p.channel, c.channel) << c.address;
    EXPECT_EQ(p.remainder, c.remainder) << c.address;
  }
}

// The remainder is cut into its first word, a number from the second segment and whatever follows
// that segment. "note/60/rc/12" gives note, 60 and "rc/12"; in "note/x/bend" the second segment is
// no number, yet the rest is still "bend".
TEST(Parse, SplitsTheRemainder) {
  struct C {
    std::string_view remainder, first;
    // Plain digits that fit sixteen bits: 65536 counts as no number instead of wrapping to 0, and
    // "+7" is refused here although a channel may carry a plus sign.
    std::optional<std::uint16_t> number;
    // An absent rest and an empty one differ: "cc/7" has no third segment and gives nullopt,
    // "cc//" has an empty one and gives "".
    std::optional<std::string_view> rest;
  };
  const C cases[] = {
      {"note/60/pressure", "note", 60, "pressure"},
      {"note/60/rc/12", "note", 60, "rc/12"},
      {"cc/7", "cc", 7, std::nullopt},
      {"bend", "bend", std::nullopt, std::nullopt},
      {"note/x/bend", "note", std::nullopt, "bend"},
      {"nrpn/65535", "nrpn", 65535, std::nullopt},
      {"nrpn/65536", "nrpn", std::nullopt, std::nullopt},
      {"cc/+7", "cc", std::nullopt, std::nullopt},
      {"cc//", "cc", std::nullopt, ""},
  };
  for (const C& c : cases) {
    const Split s = split(c.remainder);
    EXPECT_EQ(s.first, c.first) << c.remainder;
    EXPECT_EQ(s.number, c.number) << c.remainder;
    EXPECT_EQ(s.rest, c.rest) << c.remainder;
  }
}

// The calls share one Sources and their order is the test. A source may move from channel forms to
// packets to raw but not back, and source b climbs all three steps while a goes straight from
// channel forms to raw.
TEST(Sources, OneFormPerSource) {
  Sources sources;
  const Parsed a_cc = parse("/zelmor/local/midi/a/1/cc/7");
  const Parsed a_raw = parse("/zelmor/local/midi/a/raw");
  const Parsed a_ump = parse("/zelmor/local/midi/a/ump");
  const Parsed b_cc = parse("/zelmor/local/midi/b/1/cc/7");
  const Parsed b_ump = parse("/zelmor/local/midi/b/ump");
  EXPECT_TRUE(sources.admit(a_cc));
  EXPECT_TRUE(sources.admit(a_raw));
  // Once raw, always raw: neither its channel forms nor its packets again.
  EXPECT_FALSE(sources.admit(a_cc));
  EXPECT_FALSE(sources.admit(a_ump));
  EXPECT_TRUE(sources.admit(a_raw));
  EXPECT_TRUE(sources.admit(b_cc));
  EXPECT_TRUE(sources.admit(b_ump));
  EXPECT_FALSE(sources.admit(b_cc));
  // A source of packets that starts sending raw turns to raw.
  EXPECT_TRUE(sources.admit(parse("/zelmor/local/midi/b/raw")));
  EXPECT_FALSE(sources.admit(b_ump));
  // Channel 0 parses to K::none, so this address has no form that could be admitted.
  EXPECT_FALSE(sources.admit(parse("/zelmor/local/midi/b/0/cc/7")));
  // The same device name under another hub is another source.
  EXPECT_TRUE(sources.admit(parse("/zelmor/mesh/ab12/midi/a/1/cc/7")));
}

// Sent remembers the last value for each channel and key. All entries get the value 5, some are
// forgotten, and a second 5 then tells which: changed returns true for a forgotten key and false
// for one still remembered.
TEST(Sent, ReleaseAndResetForgetTheirNotesOnly) {
  using K = Key::Kind;
  Sent sent;
  const std::vector<Key> per_note = {
      {K::registered_per_note, 60, 3}, {K::assignable_per_note, 60, 200}, {K::per_note_bend, 60}};
  const Key pressure{K::note_pressure, 60};
  // Same kind and controller index as the first per-note key but on note 61, to show that
  // forgetting note 60 goes by note and not by kind.
  const Key neighbour{K::registered_per_note, 61, 3};
  auto fill = [&] {
    // changed both compares and records. It is called here for the recording alone, so its result
    // is ignored.
    for (const Key& k : per_note) sent.changed(0, k, 5);
    sent.changed(0, pressure, 5);
    sent.changed(0, neighbour, 5);
    sent.changed(1, per_note[0], 5);
  };
  fill();
  // reset drops the per-note controllers and the per-note bend of note 60 on channel 0. Pressure,
  // note 61 and the same key on channel 1 stay.
  sent.reset(0, 60);
  for (const Key& k : per_note) EXPECT_TRUE(sent.changed(0, k, 5));
  EXPECT_FALSE(sent.changed(0, pressure, 5));
  EXPECT_FALSE(sent.changed(0, neighbour, 5));
  EXPECT_FALSE(sent.changed(1, per_note[0], 5));
  fill();
  // release goes further than reset: the pressure of the note is forgotten as well, so the next
  // value of any of these keys counts as new.
  sent.release(0, 60);
  EXPECT_TRUE(sent.changed(0, pressure, 5));
  for (const Key& k : per_note) EXPECT_TRUE(sent.changed(0, k, 5));
  EXPECT_FALSE(sent.changed(0, neighbour, 5));

  // A note is held while its remembered K::note value is above zero. One that was never recorded
  // and one recorded as 0 both count as not held.
  EXPECT_FALSE(sent.holds(0, 60));
  sent.changed(0, {K::note, 60}, 100);
  EXPECT_TRUE(sent.holds(0, 60));
  EXPECT_FALSE(sent.holds(1, 60));
  sent.changed(0, {K::note, 60}, 0);
  EXPECT_FALSE(sent.holds(0, 60));
}

TEST(Encoder, ChannelForms) {
  // One encoder for the whole table, because its memory makes the rows with "" work: the second
  // 0.5 for controller 7 is dropped as a repeat. The order of the rows therefore matters, and a
  // new row can change the ones after it.
  Encoder encoder;
  // Values are widened first and then cut to their top bits: 0.51 of 128 is 65.28, so 41. A tiny
  // velocity such as 1e-6 still sends 1, since a note on with velocity 0 means note off. Numbers
  // past seven bits are split: NRPN 300 is 2 * 128 + 44, sent as 02 2C, and bank 130 is 01 02.
  // Program numbers are rounded and clamped, 64.5 to 65 and 500 to 127. Channel 17 wraps to the
  // first MIDI channel.
  play(encoder, {
                    {at("1/cc/7", {0.5f}), "B0 07 40"},
                    {at("1/cc/7", {0.5f}), ""},
                    {at("1/cc/7", {0.51f}), "B0 07 41"},
                    // The top bits of the wide value, not the nearest 7-bit one (7E).
                    {at("1/cc/7", {0.995f}), "B0 07 7F"},
                    {Message("/zelmor/anything/midi/keys/17/note/60", {1.0f}), "90 3C 7F"},
                    {at("16/note/60", {1.0f}), "9F 3C 7F"},
                    {at("1/note/61", {0.0f}), "80 3D 40"},
                    {at("1/note/61", {0.0f}), ""},
                    {at("1/note/62", {1e-6f}), "90 3E 01"},
                    // Pressure of a note that does not sound: only when it says something.
                    {at("1/note/63/pressure", {0.0f}), ""},
                    {at("1/note/63/pressure", {0.5f}), "A0 3F 40"},
                    {at("1/note/62/pressure", {0.5f}), "A0 3E 40"},
                    {at("1/note/62/pressure", {0.0f}), "A0 3E 00"},
                    {at("1/note/62", {0.0f}), "80 3E 40"},
                    {at("1/note/62/pressure", {0.0f}), ""},
                    {at("1/nrpn/300", {0.5f}), "B0 63 02 B0 62 2C B0 06 40 B0 26 00"},
                    {at("1/nrpn/300", {0.5f}), ""},
                    {at("2/rpn/1", {1.0f}), "B1 65 00 B1 64 01 B1 06 7F B1 26 7F"},
                    {at("1/bend", {0.0f}), "E0 00 40"},
                    {at("1/bend", {-1.0f}), "E0 00 00"},
                    {at("1/bend", {1.0f}), "E0 7F 7F"},
                    {at("1/pressure", {1.0f}), "D0 7F"},
                    {at("1/program", {64.5f}), "C0 41"},
                    {at("1/program", {5}), "C0 05"},
                    {at("1/program", {5}), ""},
                    {at("1/program", {5.0f, 130}), "B0 00 01 B0 20 02 C0 05"},
                    {at("1/program", {5.0f, 130}), ""},
                    {at("1/program", {500.0f}), "C0 7F"},
                    // Every argument kind that stands for a number.
                    {at("1/cc/8", {true}), "B0 08 7F"},
                    {at("1/cc/9", {std::int64_t{1}}), "B0 09 7F"},
                    {at("1/cc/10", {0.5}), "B0 0A 40"},
                    {at("1/cc/11", {"half"}), ""},
                    {at("1/cc/12", {}), ""},
                });
}

TEST(Encoder, FormsWithoutAMidi1Message) {
  Encoder encoder;
  // Some of these have only a MIDI 2.0 packet, such as the NRPN step and the per-note bend. Others
  // carry a number one past the limit: 128 does not fit seven bits, nor 16384 fourteen. The rest
  // lack a number, have a segment too many or name no known form. Each must return false and leave
  // the output empty.
  for (std::string_view suffix :
       {"1/nrpn/300/step", "1/note/60/bend", "1/note/60/rc/3", "1/note/60/reset", "1/note/60/detach",
        "1/cc/7/step", "1/note/60/release", "1/note/60/attr/1", "1/cc/128", "1/note/128", "1/nrpn/16384",
        "1/cc", "1/bend/3", "1/bend/x", "1/program/", "1/volume"}) {
    Bytes out;
    EXPECT_FALSE(encoder.message(at(suffix, {1}), out)) << suffix;
    EXPECT_TRUE(out.empty()) << suffix;
  }
}

TEST(Encoder, RawKeepsRunningStatusPerSourceAndPort) {
  Encoder encoder;
  const std::string a = "/zelmor/local/midi/a/raw", b = "/zelmor/local/midi/b/raw";
  // The encoder follows two things: the status each source's bytes run under, and the status last
  // written to the port. A's "3C 00" gets its 90 back because B's B0 went out in between; "3E 40"
  // goes without one because the port is at 90 again. In the last row the control change is
  // dropped together with the F7 in its blob.
  play(encoder, {
                    {blob(a, "90 3C 7F"), "90 3C 7F"},
                    {blob(b, "B0 07 40"), "B0 07 40"},
                    {blob(a, "3C 00"), "90 3C 00"},
                    {blob(a, "3E 40"), "3E 40"},
                    // A channel form moves the port's running status too.
                    {Message("/zelmor/local/midi/c/1/cc/1", {1.0f}), "B0 01 7F"},
                    {blob(a, "3E 00"), "90 3E 00"},
                    // Real-time bytes leave running status as it was.
                    {blob(b, "FE"), "FE"},
                    {blob(a, "3F 01"), "3F 01"},
                    // SysEx is not forwarded.
                    {blob(b, "F0 7E 7F 06 01 F7"), ""},
                    {blob(b, "B0 07 41 F7"), ""},
                });
}

TEST(Encoder, StrayDataIsNotReadUnderAnotherSourcesStatus) {
  Encoder encoder;
  const std::string a = "/zelmor/local/midi/a/raw", b = "/zelmor/local/midi/b/raw";
  // In the last row the port itself still runs under 90, yet A's "3C 00" is held back. After F2
  // those bytes belong to no status of A's, and the port would read them as 90 3C 00, a note off.
  play(encoder, {
                    // Before any status, stray data misleads no one.
                    {blob(a, "3C"), "3C"},
                    {blob(b, "B0 07 40"), "B0 07 40"},
                    // A has no running status: its data would be a control change of B's.
                    {blob(a, "3C 00"), ""},
                    // Song position clears A's running status even though it is not forwarded.
                    {blob(a, "90 3C 7F"), "90 3C 7F"},
                    {blob(a, "F2 10 20"), ""},
                    {blob(a, "3C 00"), ""},
                });
}

TEST(Encoder, ClockPassesOnlyWhenTheOutputsClockIsThru) {
  for (const bool thru : {false, true}) {
    Encoder encoder(thru);
    // Two sources are needed, because one that has sent raw gets no packets through afterwards.
    const std::string a = "/zelmor/local/midi/a/raw", p = "/zelmor/local/midi/p/ump";
    // Song position, F2, counts as clock along with the timing tick, start, continue and stop.
    for (std::string_view clock : {"F8", "FA", "FB", "FC", "F2 10 20"}) {
      Bytes out;
      encoder.message(blob(a, clock), out);
      EXPECT_EQ(out, thru ? hex(clock) : Bytes{}) << clock;
    }
    Bytes out;
    // The same clock tick as a packet: 10 marks a system message in group 0, and F8 is its status.
    // The thru setting governs packets as it does raw bytes.
    encoder.message(blob(p, "10 F8 00 00"), out);
    EXPECT_EQ(out, thru ? hex("F8") : Bytes{});
    // Other real-time and system common bytes pass either way.
    for (std::string_view other : {"FE", "FF", "F6", "F1 20", "F3 05"}) {
      // The vector is shared with the packet check above, so it is emptied to hold one message's
      // bytes at a time.
      out.clear();
      encoder.message(blob(a, other), out);
      EXPECT_EQ(out, hex(other)) << other;
    }
  }
}

TEST(Encoder, UmpGoesDownToMidi1) {
  Encoder encoder;
  const std::string p = "/zelmor/local/midi/p/ump";
  // A blob is read as big-endian words, and each integer argument is one word. The registered
  // controller's value 04000000 keeps its top 14 bits, 256, sent as 02 00; the odd byte 12 at the
  // end of that blob is ignored. The row mixing a blob and an integer sends only the integer's
  // packet. It repeats the first row's note and still goes out, so packets are not dropped as
  // repeats.
  play(encoder,
       {
           {blob(p, "20 90 3C 64"), "90 3C 64"},
           {Message(p, {Value(std::int32_t(0x40913C00)), Value(std::int32_t(0xFFFF0000))}), "91 3C 7F"},
           // A MIDI 2.0 controller and a registered controller with a partial word after them.
           {blob(p, "40 B0 07 00 80 00 00 00 40 20 00 00 04 00 00 00 12"),
            "B0 07 40 B0 65 00 B0 64 00 B0 06 02 B0 26 00"},
           // SysEx and utility packets carry no MIDI 1.0; a blob among other arguments is no packet.
           {blob(p, "30 01 7E 00 00 00 00 00 00 20 01 23"), ""},
           {Message(p, {Value(hex("20 90 3C 64")), Value(std::int32_t(0x20903C64))}), "90 3C 64"},
           // The packet source stays a packet source.
           {Message("/zelmor/local/midi/p/1/cc/7", {1.0f}), ""},
       });
}

// Here the rule of Sources is seen through the encoder: once A's raw blob has passed, its channel
// form and its packet for the same controller send nothing, while B is unaffected.
TEST(Encoder, RawSourceIsNeverForwardedInAnotherForm) {
  Encoder encoder;
  play(encoder, {
                    {Message("/zelmor/local/midi/a/1/cc/7", {1.0f}), "B0 07 7F"},
                    {blob("/zelmor/local/midi/a/raw", "B0 07 00"), "B0 07 00"},
                    {Message("/zelmor/local/midi/a/1/cc/7", {0.5f}), ""},
                    {blob("/zelmor/local/midi/a/ump", "20 B0 07 40"), ""},
                    {Message("/zelmor/local/midi/b/1/cc/7", {0.5f}), "B0 07 40"},
                });
}

TEST(Encoder2, ChannelForms) {
  // Repeats are dropped as on the MIDI 1.0 side, but detach carries no value to compare and goes
  // out each time, as its two equal rows show.
  Encoder2 encoder;
  // Channels past 16 move to the next group instead of wrapping: 17 is group 1, channel 0, hence
  // 4190, and 256 is group F, channel F, hence 4FCF. Velocity fills the top 16 bits of the second
  // word and controllers all 32. A program with a bank sets the low bit of the first word and adds
  // the bank, 130 as 01 02. Per-note index 256 does not fit its byte, so nothing is sent.
  play(encoder, {
                    {Message("/zelmor/anything/midi/keys/17/note/60", {1.0f}), "41903C00 FFFF0000"},
                    {at("1/cc/7", {0.5f}), "40B00700 80000000"},
                    {at("1/cc/7", {0.5f}), ""},
                    {at("1/note/61", {0.0f}), "40803D00 80000000"},
                    {at("1/note/61", {0.0f}), ""},
                    {at("1/note/61/pressure", {0.0f}), ""},
                    {at("1/note/62", {0.5f}), "40903E00 80000000"},
                    {at("1/note/62/pressure", {1.0f}), "40A03E00 FFFFFFFF"},
                    {at("1/note/62/bend", {0.0f}), "40603E00 80000000"},
                    {at("1/note/62/rc/3", {0.5f}), "40003E03 80000000"},
                    {at("1/note/62/ac/200", {1.0f}), "40103EC8 FFFFFFFF"},
                    {at("1/note/62/ac/256", {1.0f}), ""},
                    {at("1/note/62/rc/3", {0.5f}), ""},
                    // A reset forgets the per-note controllers and bend, not the pressure.
                    {at("1/note/62/reset", {1}), "40F03E01 00000000"},
                    {at("1/note/62/rc/3", {0.5f}), "40003E03 80000000"},
                    {at("1/note/62/bend", {0.0f}), "40603E00 80000000"},
                    {at("1/note/62/pressure", {1.0f}), ""},
                    {at("1/note/62/detach", {1}), "40F03E02 00000000"},
                    {at("1/note/62/detach", {1}), "40F03E02 00000000"},
                    // A note off forgets them all.
                    {at("1/note/62", {0.0f}), "40803E00 80000000"},
                    {at("1/note/62", {0.5f}), "40903E00 80000000"},
                    {at("1/note/62/pressure", {1.0f}), "40A03E00 FFFFFFFF"},
                    {at("1/note/62/rc/3", {0.5f}), "40003E03 80000000"},
                    {at("1/nrpn/300", {0.5f}), "4030022C 80000000"},
                    {at("3/rpn/1", {1.0f}), "40220001 FFFFFFFF"},
                    {at("1/bend", {0.0f}), "40E00000 80000000"},
                    {at("1/pressure", {0.5f}), "40D00000 80000000"},
                    {at("1/program", {5}), "40C00000 05000000"},
                    {at("1/program", {5}), ""},
                    {at("1/program", {5.0f, 130}), "40C00001 05000102"},
                    {at("256/program", {64.5f}), "4FCF0000 41000000"},
                    {at("1/cc/7/step", {1}), ""},
                    {at("1/note/62/release", {1.0f}), ""},
                });
}

TEST(Encoder2, StepThenValueIsOneRelativeController) {
  // What the input publishes for a MIDI 1.0 Data Increment of NRPN 300.
  const Message step = at("1/nrpn/300/step", {1});
  // The value that stands after the step. It is C0000000 in 32 bits and 12288 in 14 bits, which is
  // 60 00 as two data bytes.
  const Message value = at("1/nrpn/300", {0.75f});
  Encoder2 two;
  // A value is held back only directly after a step of the same parameter on the same channel,
  // since the relative packet has already moved the receiver. An RPN step does not hold back an
  // NRPN, a step on channel 1 does not hold back channel 2, and a controller message in between
  // ends the hold, so 0.75 then goes out as C0000000. A step of -1 is FFFFFFFF in two's
  // complement, and a float is not taken as a step.
  play(two, {
                {at("1/nrpn/300", {0.5f}), "4030022C 80000000"},
                {step, "4050022C 00000001"},
                {value, ""},
                // The held-back value was remembered as sent.
                {value, ""},
                {at("1/rpn/300/step", {-1}), "4040022C FFFFFFFF"},
                {at("1/nrpn/300", {0.25f}), "4030022C 40000000"},
                {step, "4050022C 00000001"},
                {at("2/nrpn/300", {0.25f}), "4031022C 40000000"},
                {step, "4050022C 00000001"},
                {at("1/cc/1", {0.5f}), "40B00100 80000000"},
                {value, "4030022C C0000000"},
                {at("1/nrpn/300/step", {1.0f}), ""},
            });
  // MIDI 1.0 output sends nothing for the step, so here the value has to go out in full or the
  // change would be lost.
  Encoder one;
  play(one, {{step, ""}, {value, "B0 63 02 B0 62 2C B0 06 60 B0 26 00"}});
}

TEST(Encoder2, RawIsTranslatedPerSource) {
  Encoder2 encoder;
  const std::string a = "/zelmor/local/midi/a/raw", b = "/zelmor/local/midi/b/raw";
  // Bank, running status and unfinished messages are kept for each source. A's bank waits for A's
  // own program change, even with B's in between. "90 3C" waits for the 7F that opens the next
  // blob; the 3E left over there is completed by "00" as a note on with velocity 0, which becomes
  // a note off.
  play(encoder, {
                    {blob(a, "B0 00 01 B0 20 02"), ""},
                    // B's program change takes nothing of A's bank.
                    {blob(b, "C0 05"), "40C00000 05000000"},
                    {blob(a, "C0 05"), "40C00001 05000102"},
                    // A message split over two blobs, and running status across them.
                    {blob(a, "90 3C"), ""},
                    {blob(a, "7F 3E"), "40903C00 FFFF0000"},
                    {blob(a, "00"), "40803E00 80000000"},
                    {blob(a, "F0 7E 7F 06 01 F7"), ""},
                    {blob(a, "F8"), ""},
                    {blob(a, "FE"), "10FE0000"},
                    {Message("/zelmor/local/midi/a/1/cc/7", {1.0f}), ""},
                });
  Encoder2 thru(true);
  play(thru, {{blob(a, "F8 FA F2 10 20"), "10F80000 10FA0000 10F21020"}});
}

TEST(Encoder2, UmpIsReencoded) {
  Encoder2 encoder;
  const std::string p = "/zelmor/local/midi/p/ump";
  // Packets are decoded and encoded again, not copied: the utility packet 05200123 comes out with
  // its group digit cleared. A MIDI 1.0 packet stays one and is not widened to 64 bits. In the
  // mixed blob the clock and the two-word SysEx packet are skipped, and reading goes on to the FE
  // behind them.
  play(encoder, {
                    {blob(p, "40 90 3C 00 FF FF 00 00"), "40903C00 FFFF0000"},
                    {blob(p, "05 20 01 23"), "00200123"},
                    {Message(p, {Value(std::int32_t(0x20B00740))}), "20B00740"},
                    {blob(p, "10 F8 00 00 30 01 7E 00 00 00 00 00 10 FE 00 00"), "10FE0000"},
                    {Message("/zelmor/local/midi/p/1/cc/7", {1.0f}), ""},
                });
  Encoder2 thru(true);
  play(thru, {{blob(p, "10 F8 00 00"), "10F80000"}});
}

TEST(ToPackets, Midi1BytesForAUmpPort) {
  struct C {
    std::string_view bytes, words;
  };
  // A real-time byte inside a message comes out ahead of it without breaking it: "90 3C F8 7F"
  // gives the clock, then the note. Data without a status and an unfinished message at the end
  // give nothing. Clock bytes pass here with no setting to ask for them.
  const C cases[] = {
      {"90 3C 7F 3E 00", "40903C00 FFFF0000 40803E00 80000000"},
      {"B0 00 01 B0 20 02 C0 05", "40C00001 05000102"},
      {"F8 F2 10 20 F6", "10F80000 10F21020 10F60000"},
      {"90 3C F8 7F", "10F80000 40903C00 FFFF0000"},
      {"3C 00 90 3C", ""},
  };
  for (const C& c : cases) {
    Words out;
    to_packets(hex(c.bytes), out);
    EXPECT_EQ(words_shown(out), c.words) << c.bytes;
  }
  // Every call starts afresh: a bank selected in one call is gone in the next.
  Words out;
  to_packets(hex("B0 00 01"), out);
  to_packets(hex("C0 05"), out);
  EXPECT_EQ(words_shown(out), "40C00000 05000000");
}

// A MIDI 1.0 device routed to an output plays on it what it played: the
// values the input side publishes come back as the same 7- and 14-bit values
// on a MIDI 1.0 port, and as MIDI 2.0's own widening of them on a MIDI 2.0
// port.
TEST(RoundTrip, InputValuesComeBackExactly) {
  namespace mm = ovanti_midi::message;
  using zelmor::midi::MidiMessage;
  zelmor::config::DeviceOptions options;
  options.nrpn = true;
  zelmor::midi::Devices devices({options}, 500'000);
  const std::size_t slot = devices.port("keys", 0);
  Encoder one;
  // Both encoders live through the whole test and drop repeated values, so the loops below must
  // change the value on each pass.
  Encoder2 two;
  // Each message through the input side, and what both outputs make of it.
  auto through = [&](const MidiMessage& m, Bytes& bytes, Words& words) {
    // One input message can publish several signals, or none; everything they send is appended to
    // the caller's vectors.
    zelmor::midi::Out signals;
    devices.apply_at(slot, m.channel(), m, signals);
    for (const Message& s : signals) {
      one.message(s, bytes);
      two.message(s, words);
    }
  };
  // The expected words come from translating the expected bytes directly, past the input side and
  // the encoders. The translator is new for each call, so the bytes given must carry their own
  // status.
  auto up = [](const Bytes& bytes) {
    zelmor::ump::Up translator;
    Words words;
    translator.message(bytes,
                       [&](const zelmor::ump::UmpMessage& m) { zelmor::ump::encode(m).append_words(words); });
    return words;
  };
  auto check = [&](const MidiMessage& m, const Bytes& sent) {
    Bytes bytes;
    Words words;
    through(m, bytes, words);
    EXPECT_EQ(shown(bytes), shown(sent));
    EXPECT_EQ(words_shown(words), words_shown(up(sent)));
  };
  for (std::uint8_t v = 0; v < 128; ++v) {
    const auto b = [&](std::uint8_t status, std::uint8_t d1) { return Bytes{status, d1, v}; };
    check(MidiMessage{mm::ControlChange{2, 7, v}}, b(0xB2, 7));
    check(MidiMessage{mm::ChannelPressure{0, v}}, Bytes{0xD0, v});
    // At 0 the bytes cannot match: a note at 0 goes out as 80 with velocity 40, and zero pressure
    // on a silent note sends nothing.
    if (v == 0) continue;
    check(MidiMessage{mm::NoteOn{0, 60, v}}, b(0x90, 60));
    check(MidiMessage{mm::PolyPressure{0, 60, v}}, b(0xA0, 60));
  }
  // Steps of 3 from 0 end exactly on 16383, so both ends of the bend range are covered.
  for (std::uint16_t v = 0; v < 16384; v += 3) {
    const auto lsb = static_cast<std::uint8_t>(v & 0x7F), msb = static_cast<std::uint8_t>(v >> 7);
    check(MidiMessage{mm::PitchBend{1, v}}, Bytes{0xE1, lsb, msb});
  }
  // 14-bit NRPN data entry: the parameter's value, whole.
  Bytes ignored;
  Words ignored_words;
  // Controllers 99 and 98 select parameter 2 * 128 + 44 = 300. The selection holds for the whole
  // loop below, which sends only data entry.
  through(MidiMessage{mm::ControlChange{0, 99, 2}}, ignored, ignored_words);
  through(MidiMessage{mm::ControlChange{0, 98, 44}}, ignored, ignored_words);
  for (std::uint16_t v = 0; v < 16384; v += 5) {
    const auto lsb = static_cast<std::uint8_t>(v & 0x7F), msb = static_cast<std::uint8_t>(v >> 7);
    Bytes bytes;
    Words words;
    through(MidiMessage{mm::ControlChange{0, 6, msb}}, bytes, words);
    through(MidiMessage{mm::ControlChange{0, 38, lsb}}, bytes, words);
    // The high half may already send a value of its own before the low half arrives, so only the
    // last four three-byte messages are compared. Without this check, end() - 12 could point
    // before the start of the vector.
    ASSERT_GE(bytes.size(), 12u) << v;
    const Bytes last(bytes.end() - 12, bytes.end());
    EXPECT_EQ(shown(last), shown(Bytes{0xB0, 99, 2, 0xB0, 98, 44, 0xB0, 6, msb, 0xB0, 38, lsb})) << v;
    ASSERT_GE(words.size(), 2u) << v;
    // The second word of a MIDI 2.0 NRPN packet is its value, so the last word must be the 14-bit
    // value widened to 32 bits.
    EXPECT_EQ(words.back(), zelmor::ump::scale_up(v, 14, 32)) << v;
  }
}

}  // namespace
