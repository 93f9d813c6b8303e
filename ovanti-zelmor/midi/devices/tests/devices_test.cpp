/*
 * Feeds MIDI 1.0 messages, MIDI 2.0 voice messages and clock times straight into the device table
 * and compares what it publishes with expected text. A fixture owns one table with one slot and
 * turns the output of a single call into strings. The table keeps its state between calls, so the
 * order of lines within a test matters: a repeated value is expected to be silent, and a refresh
 * shows what the earlier lines left behind. No thread, port or real clock takes part; time is the
 * number handed to the poll.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ovanti-zelmor/midi/devices/devices.hpp"

namespace {

using namespace zelmor::midi;
namespace mm = ovanti_midi::message;
using zelmor::config::DeviceOptions;
using zelmor::config::RelativeEncoders;
using zelmor::config::RelativeMode;
using zelmor::ump::Voice2;

// Floats print with six decimals and integers with a leading i, so a mixed-up type fails the
// comparison. Arguments of other types are left out.
std::string shown(const Message& m) {
  std::string s = m.address;
  for (const auto& a : m.args) {
    if (const float* f = std::get_if<float>(&a)) s += " " + std::to_string(*f);
    else if (const std::int32_t* i = std::get_if<std::int32_t>(&a)) s += " i" + std::to_string(*i);
  }
  return s;
}

std::vector<std::string> shown(const Out& out) {
  std::vector<std::string> s;
  for (const Message& m : out) s.push_back(shown(m));
  return s;
}

struct Device {
  // The poll times in the tests below are built on this refresh interval of 500'000 µs.
  explicit Device(DeviceOptions o = {}, std::string port = "keys") : devices({std::move(o)}, 500'000) {
    slot = devices.port(port, 0);
  }
  // The channel counts from 0 here and from 1 in the address: `ch` 0 gives `/1/`.
  std::vector<std::string> cc(std::uint8_t c, std::uint8_t v, std::uint8_t ch = 0) {
    return apply(MidiMessage{mm::ControlChange{ch, c, v}});
  }
  std::vector<std::string> apply(const MidiMessage& m) {
    // A fresh list for each call, so the strings are this call's alone while the device's state
    // carries on.
    Out out;
    devices.apply_at(slot, m.channel(), m, out);
    return shown(out);
  }
  std::vector<std::string> apply2(const Voice2& v) {
    Out out;
    devices.apply2(slot, v, out);
    return shown(out);
  }
  std::vector<std::string> poll(std::uint64_t t) {
    Out out;
    devices.poll(t, out);
    return shown(out);
  }
  Devices devices;
  std::size_t slot = 0;
};

using V = std::vector<std::string>;

TEST(Devices, ControllersOnlyWhenTheyChangeNotesAlways) {
  Device d;
  // Values above the centre 64 are spread over the upper half: 0.5 + (100 - 64) / 126 = 0.785714,
  // so 127 lands exactly on 1.
  EXPECT_EQ(d.cc(7, 100), V{"/zelmor/local/midi/keys/1/cc/7 0.785714"});
  EXPECT_TRUE(d.cc(7, 100).empty());
  Out out;
  d.devices.apply_at(d.slot, 0, MidiMessage{mm::ControlChange{0, 7, 101}}, out);
  EXPECT_FLOAT_EQ(std::get<float>(out[0].args[0]), static_cast<float>(0.5 + 37.0 / 126.0));
  const MidiMessage on{mm::NoteOn{0, 60, 100}};
  EXPECT_EQ(d.apply(on).size(), 1u);
  // A note-on is an event, not a value: the same one twice is published twice.
  EXPECT_EQ(d.apply(on).size(), 1u);
  EXPECT_EQ(d.apply(MidiMessage{mm::PitchBend{0, 8192}}), V{"/zelmor/local/midi/keys/1/bend 0.000000"});
  EXPECT_TRUE(d.apply(MidiMessage{mm::PitchBend{0, 8192}}).empty());
  EXPECT_EQ(d.apply(MidiMessage{mm::PolyPressure{0, 62, 0}}).size(), 1u);
  // Note 62's pressure was already 0, so its note-off sends the note alone; note 60 below has a
  // pressure of 5 to bring back to 0 and sends two messages.
  EXPECT_EQ(d.apply(MidiMessage{mm::NoteOff{0, 62}}), V{"/zelmor/local/midi/keys/1/note/62 0.000000"});
  EXPECT_EQ(d.apply(MidiMessage{mm::PolyPressure{0, 60, 5}}).size(), 1u);
  EXPECT_EQ(d.apply(MidiMessage{mm::NoteOff{0, 60}}),
            (V{"/zelmor/local/midi/keys/1/note/60 0.000000", "/zelmor/local/midi/keys/1/note/60/pressure 0.000000"}));
  EXPECT_EQ(d.apply(MidiMessage{mm::ProgramChange{3, 9}}), V{"/zelmor/local/midi/keys/4/program i9"});
  EXPECT_TRUE(d.apply(MidiMessage{mm::ProgramChange{3, 9}}).empty());
}

TEST(Devices, Parameters) {
  DeviceOptions o;
  o.nrpn = true;
  Device d(o);
  EXPECT_TRUE(d.cc(99, 2).empty());
  EXPECT_TRUE(d.cc(98, 44).empty());
  // The parameter number is 2 * 128 + 44 = 300, and the coarse value alone is 64 * 128 = 8192 of
  // 14 bits, which is 0.5.
  EXPECT_EQ(d.cc(6, 64), V{"/zelmor/local/midi/keys/1/nrpn/300 0.500000"});
  // A fine value of 0 leaves 8192 as it was, so nothing is sent.
  EXPECT_TRUE(d.cc(38, 0).empty());
  Out out;
  d.devices.apply_at(d.slot, 0, MidiMessage{mm::ControlChange{0, 96, 0}}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(shown(out[0]), "/zelmor/local/midi/keys/1/nrpn/300/step i1");
  EXPECT_EQ(std::get<float>(out[1].args[0]), zelmor::ump::unit32(zelmor::ump::scale_up(8193, 14, 32)));
  // 127 in both number controllers deselects the parameter; data entry is then an ordinary
  // controller again, 3 / 128 = 0.023438.
  EXPECT_TRUE(d.cc(101, 127).empty());
  EXPECT_TRUE(d.cc(100, 127).empty());
  EXPECT_EQ(d.cc(6, 3), V{"/zelmor/local/midi/keys/1/cc/6 0.023438"});

  Device plain;
  EXPECT_EQ(plain.cc(6, 3), V{"/zelmor/local/midi/keys/1/cc/6 0.023438"});

  o.nrpn_bits = 7;
  Device seven(o);
  seven.cc(101, 0);
  seven.cc(100, 1);
  // With 7 bits the fine controller adds nothing, and 127 in the coarse one is already full scale.
  EXPECT_TRUE(seven.cc(38, 5).empty());
  EXPECT_EQ(seven.cc(6, 127), V{"/zelmor/local/midi/keys/1/rpn/1 1.000000"});
  // The value is at its top, so the increment sends the step but no new value.
  EXPECT_EQ(seven.cc(96, 0), V{"/zelmor/local/midi/keys/1/rpn/1/step i1"});
}

TEST(Devices, RelativeEncoders) {
  struct C {
    RelativeMode mode;
    std::uint8_t value;
    V out;
  };
  // Each mode reads the 7 bits as a signed step: offset is value - 64 (60 gives -4, 64 no step and
  // no message), twos is two's complement (127 - 128 = -1), sign takes bit 6 as minus (65 is -1)
  // and sign_inverted takes it as plus (66 is 2, 1 is -1).
  const C cases[] = {{RelativeMode::offset, 64, {}},
                     {RelativeMode::offset, 60, {"/zelmor/local/midi/keys/1/cc/16/step i-4"}},
                     {RelativeMode::twos, 127, {"/zelmor/local/midi/keys/1/cc/16/step i-1"}},
                     {RelativeMode::twos, 3, {"/zelmor/local/midi/keys/1/cc/16/step i3"}},
                     {RelativeMode::sign, 65, {"/zelmor/local/midi/keys/1/cc/16/step i-1"}},
                     {RelativeMode::sign_inverted, 1, {"/zelmor/local/midi/keys/1/cc/16/step i-1"}},
                     {RelativeMode::sign_inverted, 66, {"/zelmor/local/midi/keys/1/cc/16/step i2"}}};
  for (const C& c : cases) {
    DeviceOptions o;
    o.relative = RelativeEncoders{{16, 17}, c.mode};
    Device d(o);
    EXPECT_EQ(d.cc(16, c.value), c.out) << static_cast<int>(c.mode) << " " << int(c.value);
    // 18 is not among the listed encoders, so it still publishes an absolute value.
    EXPECT_EQ(d.cc(18, c.value).size(), 1u);
  }
}

TEST(Devices, NamesAndSlots) {
  Devices devices({}, 1000);
  EXPECT_EQ(devices.port("Mixer", 0), 0u);
  EXPECT_EQ(devices.port("Mixer", 1), 1u);
  // The same name and occurrence find their old slot instead of adding one.
  EXPECT_EQ(devices.port("Mixer", 0), 0u);
  EXPECT_EQ(devices.at(0).key, "Mixer#0");
  EXPECT_EQ(devices.at(1).key, "Mixer#1");
  EXPECT_EQ(devices.at(0).name, "mixer");
  // Both ports would be called mixer; the second gets a number so that their addresses stay apart.
  EXPECT_EQ(devices.at(1).name, "mixer-2");

  DeviceOptions named;
  named.port = "launch";
  named.name = "Left Deck";
  named.ump = true;
  Devices opts({named}, 1000);
  // The option's `port` matches a part of the port's name whatever the case, and its `name` is
  // turned into the lower-case address form.
  const std::size_t s = opts.port("Launch Control XL", 0);
  EXPECT_EQ(opts.at(s).name, "left-deck");
  EXPECT_TRUE(opts.at(s).up);
  EXPECT_FALSE(opts.at(opts.port("Keys", 0)).up);
  // A take's device is looked up by its address name and gets that name's options, but it has a
  // key of its own and is open from the start.
  const std::size_t r = opts.recorded("left-deck", std::nullopt);
  EXPECT_TRUE(opts.at(r).open);
  EXPECT_EQ(opts.at(r).key, "left-deck#take");
  EXPECT_TRUE(opts.at(r).up);
}

TEST(Devices, OpenFlagsAndRefresh) {
  Device d;
  Out out;
  const std::size_t open[] = {d.slot};
  d.devices.set_open(open, out);
  EXPECT_EQ(shown(out), V{"/zelmor/local/midi/keys/active 1.000000"});
  out.clear();
  d.devices.set_open(open, out);
  EXPECT_TRUE(out.empty());
  d.cc(7, 127);
  d.apply(MidiMessage{mm::NoteOn{0, 60, 127}});
  d.apply(MidiMessage{mm::PolyPressure{0, 60, 127}});
  d.apply(MidiMessage{mm::PitchBend{0, 0}});
  EXPECT_TRUE(d.poll(499'999).empty());
  // The bend sent above is missing here: the refresh repeats controllers, held notes and their
  // pressure, but not the bend.
  const V refreshed = {"/zelmor/local/midi/keys/active 1.000000", "/zelmor/local/midi/keys/1/cc/7 1.000000",
                       "/zelmor/local/midi/keys/1/note/60 1.000000", "/zelmor/local/midi/keys/1/note/60/pressure 1.000000"};
  EXPECT_EQ(d.poll(500'000), refreshed);
  EXPECT_TRUE(d.poll(999'999).empty());
  // A late poll does not burst: the next one is an interval after it.
  EXPECT_EQ(d.poll(2'000'000), refreshed);
  EXPECT_TRUE(d.poll(2'499'999).empty());
  // Forgetting drops the held note and the controller but not the open flag, so the refresh still
  // says active 1.
  d.devices.forget(d.slot);
  EXPECT_EQ(d.poll(2'500'000), V{"/zelmor/local/midi/keys/active 1.000000"});

  Devices fast({}, 1);
  EXPECT_EQ(fast.next(), 1u);
}

Voice2 v2(Voice2::Kind kind, std::uint8_t note, std::uint32_t data, std::uint8_t index = 0) {
  Voice2 v;
  v.kind = kind;
  v.note = note;
  v.data = data;
  v.index = index;
  return v;
}

TEST(Devices, Midi2Values) {
  using K = Voice2::Kind;
  Device d;
  // A MIDI 2.0 note-on with velocity 0 is still a note-on; it is published as the smallest step, 1
  // / 65535 = 0.000015, which keeps it apart from a note-off's 0.
  EXPECT_EQ(d.apply2(v2(K::note_on, 60, 0)), V{"/zelmor/local/midi/keys/1/note/60 0.000015"});
  EXPECT_EQ(d.apply2(v2(K::poly_pressure, 61, 0x80000000)).size(), 1u);
  EXPECT_TRUE(d.apply2(v2(K::poly_pressure, 61, 0x80000000)).empty());
  EXPECT_EQ(d.apply2(v2(K::poly_pressure, 60, 0x80000000)).size(), 1u);
  EXPECT_EQ(d.apply2(v2(K::registered_per_note, 60, 7, 3)).size(), 1u);
  Voice2 both = v2(K::per_note_management, 60, 0);
  both.detach = both.reset = true;
  EXPECT_EQ(d.apply2(both),
            (V{"/zelmor/local/midi/keys/1/note/60/detach i1", "/zelmor/local/midi/keys/1/note/60/reset i1"}));
  // Note 61 never sounded, so its pressure is not refreshed, and neither is the per-note
  // controller. The slot was never opened, hence active 0.
  EXPECT_EQ(d.poll(500'000), (V{"/zelmor/local/midi/keys/active 0.000000", "/zelmor/local/midi/keys/1/note/60 0.000015",
                                "/zelmor/local/midi/keys/1/note/60/pressure 0.500000"}));
  EXPECT_EQ(d.apply2(v2(K::note_off, 60, 0xFFFF0000)),
            (V{"/zelmor/local/midi/keys/1/note/60 0.000000", "/zelmor/local/midi/keys/1/note/60/pressure 0.000000",
               "/zelmor/local/midi/keys/1/note/60/release 1.000000"}));
  // The same pressure as before the note-off, but that put it back to 0, so this counts as a
  // change.
  EXPECT_EQ(d.apply2(v2(K::poly_pressure, 60, 0x80000000)).size(), 1u);
  // The 32 data bits are read as signed: 0xFFFFFFFF is one step down.
  EXPECT_EQ(d.apply2(v2(K::relative_registered, 0, 0xFFFFFFFF, 5)), V{"/zelmor/local/midi/keys/1/rpn/5/step i-1"});
  EXPECT_EQ(d.apply2(v2(K::pitch_bend, 0, 0x80000000)), V{"/zelmor/local/midi/keys/1/bend 0.000000"});

  Voice2 p = v2(K::program_change, 0, 0);
  p.program = 5;
  p.bank_valid = true;
  p.bank_msb = 1;
  p.bank_lsb = 2;
  // The bank is 1 * 128 + 2 = 130.
  EXPECT_EQ(d.apply2(p), V{"/zelmor/local/midi/keys/1/program i5 i130"});
  p.bank_valid = false;
  // Losing the bank makes this a different message although the program is still 5; only the exact
  // repeat after it is silent.
  EXPECT_EQ(d.apply2(p), V{"/zelmor/local/midi/keys/1/program i5"});
  EXPECT_TRUE(d.apply2(p).empty());

  Voice2 group = v2(K::control_change, 7, 0x80000000);
  group.group = 2;
  group.channel = 3;
  // Channels are numbered on through the groups of 16: 2 * 16 + 3 + 1 = 36.
  EXPECT_EQ(d.apply2(group), V{"/zelmor/local/midi/keys/36/cc/7 0.500000"});
}

// Both protocols write one control, and the refresh repeats whichever value came last, once for
// the address.
TEST(Devices, Midi1AfterMidi2OnOneControl) {
  Device d;
  d.apply2(v2(Voice2::Kind::control_change, 7, 0x80000000));
  d.cc(7, 127);
  EXPECT_EQ(d.poll(500'000), (V{"/zelmor/local/midi/keys/active 0.000000", "/zelmor/local/midi/keys/1/cc/7 1.000000"}));
  // And the other way round: the MIDI 2.0 value takes the control over.
  d.apply2(v2(Voice2::Kind::control_change, 7, 0x80000000));
  EXPECT_EQ(d.poll(1'000'000), (V{"/zelmor/local/midi/keys/active 0.000000", "/zelmor/local/midi/keys/1/cc/7 0.500000"}));
  // 127 was also the last MIDI 1.0 value, yet it is sent: it is compared with the MIDI 2.0 value
  // that took over in between.
  EXPECT_EQ(d.cc(7, 127).size(), 1u);
}

}  // namespace
