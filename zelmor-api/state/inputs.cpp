/*
 * Gives InputKind its display names and describes the input types field by field for
 * serialisation. Each describe overload is picked by its type tag and builds a compile-time
 * description that ties member pointers to wire names and help text, and the OVANTI_DEFINE after
 * it uses that description. The three source structs are described in their own nested namespace,
 * then joined as the alternatives of InputSource, which Input holds next to its channels. Nothing
 * here keeps state at run time.
 */
#include "zelmor-api/state/inputs.hpp"

#include <array>

namespace zelmor_api::state {

// Uses the enumerator's value as the index, so kNames has to stay in the order of InputKind: midi
// is 3 and kNames[3] is "Midi". The views point at string literals and stay valid for the whole
// run.
std::string_view display_name(InputKind kind) {
  static constexpr std::array<std::string_view, 6> kNames{"Osc", "Audio", "Video", "Midi", "Device", "Pad"};
  // The index isn't checked, so the kind has to be one of the six enumerators. A new enumerator
  // needs its name in the array as well.
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace zelmor_api::state

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
namespace input_source {
using namespace ovanti_serial::declare;

constexpr auto describe(type<Local>) {
  return record<Local>("Local", "");
}
// Has to come after describe: a function with a deduced return type can't be called before its
// body has been seen. It pairs with the OVANTI_DESCRIBED in the header, in the same namespace.
OVANTI_DEFINE(Local)

constexpr auto describe(type<Replay>) {
  // With an exclusive end, loop_bars of {5, 9} loops bars 5 to 8, four bars. The member
  // initialisers in the header give the starting values: not leading Link, and preparing.
  return record<Replay>(
      "Replay", "", field("take", &Replay::take, "The take's directory name."),
      field("loop_bars", &Replay::loop_bars,
            "The bars it loops, when it loops a part (1-based, end exclusive).")
          .defaulted()
          .omit_if_absent(),
      field("leads_link", &Replay::leads_link, "Whether it leads the Link session (it found none).")
          .defaulted(),
      field("state", &Replay::state,
            "Preparing (its audio decoding, Link joining), playing, or\nfailed to start.")
          .defaulted(),
      field("error", &Replay::error, "Why it failed to start.").defaulted().omit_if_absent());
}
OVANTI_DEFINE(Replay)

constexpr auto describe(type<Mesh>) {
  // Six bytes in hex make a peer id of 12 digits.
  return record<Mesh>("Mesh", "",
                      field("peer", &Mesh::peer, "Its id: the first 6 bytes of its hub key, in hex."),
                      field("edge", &Mesh::edge, "The hub this one follows, or one that follows it."));
}
OVANTI_DEFINE(Mesh)
}  // namespace input_source

using namespace ovanti_serial::declare;

// The alternatives name no C++ type, so keep them in the order of the variant that InputSource
// derives from: Local, Replay, Mesh, then UnknownTag for the catch-all. Local has no members,
// hence the unit form.
constexpr auto describe(type<InputSource>) {
  return internal<InputSource>(
      "InputSource",
      "What kind of hub an input is. Remote zelmors (M13) add a variant in\ntheir milestone's contract "
      "commit.",
      "type",
      alternative("local", "This zelmor's own inputs: captures, OSC ports, MIDI, pads, devices.").unit(),
      alternative(
          "replay",
          "A recorded take playing (`replay_start`): session state, gone at\n`replay_stop`, never saved."),
      alternative(
          "mesh",
          "Another zelmor in this hub's mesh (`mesh_join`): session state,\nthere while its link is."),
      catch_all(
          "A kind of hub with no variant of its own yet (a test hub): its\nname, as `type`. Untagged, so "
          "`{\"type\": \"test\"}`."));
}
OVANTI_DEFINE(InputSource)

constexpr auto describe(type<Input>) {
  return record<Input>("Input", "A hub feeding this zelmor: a named set of channels (saved as `[[input]]`).",
                       field("name", &Input::name, "Unique: `local` for this zelmor's own inputs."),
                       field("source", &Input::source, "What kind of hub it is."),
                       field("channels", &Input::channels, "Its channels (saved as `[[input.channel]]`)."));
}
OVANTI_DEFINE(Input)

constexpr auto describe(type<InputKind>) {
  using K = InputKind;
  // These lower-case words are what messages and saved files hold, apart from the capitalised
  // names of display_name; a new kind needs an entry in both. Adjacent literals join with nothing
  // between them, so a piece that ends inside a sentence needs its own trailing space.
  return enumeration<K>(
      "InputKind", "What `add_input` makes.",
      value(K::osc, "osc", "An OSC channel: its own UDP `port`, or a claim on the shared one."),
      value(K::audio, "audio",
            "An audio channel: a capture `source` (an input, a tapped output,\nor tapped apps)."),
      value(K::video, "video",
            "A video channel: a `source` from `list_video_sources` (`camera:…`,\n`screen:…`, `window:…`, "
            "`app:…`, "
            "`ndi:…`)."),
      value(K::midi, "midi",
            "A MIDI device's channel, named like the device\n(`apc40-mkii`); it is an OSC row. Devices are "
            "opt-in:\n"
            "`add_input {name: <device>, kind: \"midi\"}` (a name from\n`list_midi_inputs`) adds one, which "
            "opens and "
            "routes it, saved with\n`kind = \"midi\"`; `remove_input` closes it. A device without a row\nhas "
            "every "
            "setting at its default."),
      value(
          K::device, "device",
          "An announced device's channel (`/zelmor/hub/hello`): its\nhello makes it, named like the device; "
          "`add_input` can't. Its\nsettings (offset, filter, prefix, rewrites, mute: drop its OSC)\nare "
          "saved with "
          "`kind = \"device\"` and kept while it is gone, for its\nnext hello; one without a row has every "
          "setting "
          "at its default."),
      value(K::pad, "pad",
            "A game controller's channel, named like the controller\n(`dualsense-wireless-controller`). "
            "`add_input "
            "{name: <pad>, kind:\n\"pad\"}` (a name from `list_pads`) adds one, which opens it, saved\nwith "
            "`kind = "
            "\"pad\"`; `remove_input` closes it."));
}
OVANTI_DEFINE(InputKind)

}  // namespace zelmor_api::state
