/*
 * Describes MIDI settings and port lists for serialisation. MidiPort is the configured side, a
 * destination's output with its clock and protocol, while MidiInput and MidiOutput report what the
 * machine has and how each port stands. The two list types wrap those rows as answers to their
 * commands. MidiProtocol serves both sides: as the one protocol a destination asks for, and as the
 * set that an output port can take.
 */
#include "zelmor-api/state/midi.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<MidiClock>) {
  using C = MidiClock;
  // At 24 ticks a beat, a link clock at 120 bpm sends 48 ticks a second, about 20.8 ms apart. The
  // link and thru sources exclude each other: were made and passed-on ticks mixed on one port, the
  // receiver would count too many and run fast.
  return enumeration<C>(
      "MidiClock",
      "Where a MIDI out's beat clock (`F8` ticks, Start, Stop, Continue, Song\nPosition) comes from.",
      value(C::link, "link",
            "zelmor makes it from the Link session (24 a beat, Start on the\nnext bar, phase-aligned); clock "
            "bytes "
            "arriving as OSC are dropped."),
      value(C::thru, "thru",
            "The clock bytes it is sent (a MIDI input's, through `…/raw`) pass\nthrough as they came."),
      value(C::off, "off", "No beat clock at all."));
}
OVANTI_DEFINE(MidiClock)

constexpr auto describe(type<MidiProtocol>) {
  return enumeration<MidiProtocol>(
      "MidiProtocol", "A MIDI port's protocol.", value(MidiProtocol::midi1, "midi1", "MIDI 1.0 bytes."),
      value(MidiProtocol::midi2, "midi2", "MIDI 2.0: Universal MIDI Packets, MIDI 2.0 channel voice."));
}
OVANTI_DEFINE(MidiProtocol)

constexpr auto describe(type<MidiPort>) {
  // The wire name is "virtual", but that is a C++ keyword, so the member is virtual_. The two enum
  // fields differ in how they are written: protocol is left out while it is midi1, the default,
  // whereas clock has no omit rule even when it is link.
  return record<MidiPort>(
      "MidiPort",
      "A destination's MIDI output (saved as `[[dest]] midi = {…}`, the\nconfig's half): the port, and how "
      "it is "
      "clocked.",
      field("port", &MidiPort::port,
            "An output port's name, or a unique part of one; for a virtual port,\nthe name zelmor gives it "
            "(other apps "
            "see it as an input)."),
      field("virtual", &MidiPort::virtual_,
            "zelmor makes the port (`Zelmor Out`) instead of opening a\nhardware one.")
          .defaulted(),
      field("clock", &MidiPort::clock, "Where its MIDI beat clock comes from.").defaulted(),
      field(
          "protocol", &MidiPort::protocol,
          "What the port speaks: MIDI 1.0 bytes (the default) or MIDI 2.0\nUniversal MIDI Packets.")
          .defaulted()
          .omit_if_default());
}
OVANTI_DEFINE(MidiPort)

constexpr auto describe(type<MidiInput>) {
  // An added input is also open, but an open one need not be added, because the config's own list
  // of inputs can open it too. The device name is the one to hand to add_input, not the port name.
  return record<MidiInput>(
      "MidiInput", "One MIDI input plugged in.",
      field("device", &MidiInput::device, "Its name in addresses and as a channel: what `add_input` takes."),
      field("port", &MidiInput::port, "The port, as the MIDI system names it."),
      field("added", &MidiInput::added, "A `kind = \"midi\"` channel adds it."),
      field("open", &MidiInput::open, "zelmor reads it: added, or `[midi] inputs` names it."));
}
OVANTI_DEFINE(MidiInput)

constexpr auto describe(type<MidiInputs>) {
  // Wrapped in a record instead of sent as a bare list, so the answer has a named field and can
  // gain others beside it.
  return record<MidiInputs>(
      "MidiInputs", "The answer to `list_midi_inputs`.",
      field("ports", &MidiInputs::ports, "Every MIDI input plugged in, by device name."));
}
OVANTI_DEFINE(MidiInputs)

constexpr auto describe(type<MidiOutputState>) {
  using S = MidiOutputState;
  // Three of the states belong to a port that a destination names; available is the one for a port
  // that no destination uses, and it is the initial value in MidiOutput.
  return enumeration<S>(
      "MidiOutputState", "Where a MIDI output stands.", value(S::open, "open", "A destination plays on it."),
      value(S::missing, "missing",
            "A destination names it, and no port by that name is there (yet:\nit is opened when it "
            "appears)."),
      value(S::failed, "failed", "It could not be opened or made."),
      value(S::available, "available", "No destination uses it."));
}
OVANTI_DEFINE(MidiOutputState)

constexpr auto describe(type<MidiOutput>) {
  using O = MidiOutput;
  // Read the fields together: dest is absent for an available port, error goes with a port that
  // isn't open, and paused goes with missing. A missing port can have an empty protocols list,
  // which means unknown and not "takes nothing", so don't treat it as a refusal of midi2.
  return record<O>("MidiOutput", "One MIDI output port.",
                   field("name", &O::name, "The port's name (as opened, when a destination opened it)."),
                   field("virtual", &O::virtual_, "Made by zelmor."),
                   field("dest", &O::dest, "The destination playing on it, if any.").omit_if_absent(),
                   field("state", &O::state, ""),
                   field("error", &O::error, "Why it is not open.").omit_if_absent(),
                   field("paused", &O::paused,
                         "Missing for long enough that it is no longer looked for on its\nown: `retry` looks "
                         "again (its `error` says "
                         "so too).")
                       .defaulted()
                       .omit_if_false(),
                   field("protocols", &O::protocols,
                         "What the port takes, as far as the MIDI system says: `midi1`,\n`midi2`, or both (a "
                         "MIDI 2.0 endpoint with "
                         "its MIDI 1.0 view). A\ndestination's `protocol = \"midi2\"` needs `midi2` here. "
                         "Hardware\nports are "
                         "opened through a port layer that speaks MIDI 1.0 only, so\nevery hardware port "
                         "reads `midi1`, a MIDI 2.0 "
                         "device included\n(the MIDI system translates it down), while a port zelmor made reads "
                         "what\nit made. Empty: not "
                         "known (a port that isn't there).")
                       .defaulted()
                       .omit_if_empty());
}
OVANTI_DEFINE(MidiOutput)

constexpr auto describe(type<MidiOutputs>) {
  // The order carries meaning: ports used by destinations come first, including missing ones, so
  // the list can be longer than the set of ports present.
  return record<MidiOutputs>(
      "MidiOutputs", "The answer to `list_midi_outputs`.",
      field("ports", &MidiOutputs::ports,
            "Every MIDI destination, then every other output port the machine offers."));
}
OVANTI_DEFINE(MidiOutputs)

}  // namespace zelmor_api::state
