/*
 * Builds constexpr descriptions of the sample types: name, doc text, and the fields, words or
 * alternatives, with chained calls that set defaults and what is left out on writing. An overload
 * is picked by its type<T> argument, and the macro line below it names the same type. The schema
 * and TOML tests go through these descriptions, so a changed text, order or rule here changes what
 * they get.
 */
#include "ovanti-serial/tests/samples.hpp"

#include "ovanti-serial/define.hpp"

namespace samples {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ClockSource>) {
  return enumeration<ClockSource>(
      "ClockSource", "Where the beat comes from.", value(ClockSource::link, "link", "The Link session."),
      value(ClockSource::mesh, "mesh", "Another hub."), value(ClockSource::free, "free", "Our own clock."));
}
OVANTI_DEFINE(ClockSource)

constexpr auto describe(type<SwitchAt>) {
  // An alias reads as the same value: "beat" gives next_beat. The refusal of an unknown word lists
  // aliases too, each ahead of the word it stands for.
  return enumeration<SwitchAt>("SwitchAt", "When a switch takes effect.",
                               value(SwitchAt::now, "now", "At once."),
                               value(SwitchAt::next_beat, "next_beat", "On the next beat.").alias("beat"),
                               value(SwitchAt::next_bar, "next_bar", "On the next bar.").alias("bar"));
}
OVANTI_DEFINE(SwitchAt)

constexpr auto describe(type<Edge>) {
  return enumeration<Edge>("Edge", "A direction.", value(Edge::up, "up"), value(Edge::down, "down"));
}
OVANTI_DEFINE(Edge)

constexpr auto describe(type<Fps>) {
  return newtype<Fps>("Fps", "Frames per second.", &Fps::value);
}
OVANTI_DEFINE(Fps)

constexpr auto describe(type<Peer>) {
  // Only name and gain must be present: the other fields are defaulted or, like take, optional in
  // their type. The declared order counts as well, since a TOML array fills the fields by
  // position.
  return record<Peer>("Peer", "One peer.", field("name", &Peer::name, "Its name."),
                      field("port", &Peer::port, "Its port.").defaulted(),
                      field("take", &Peer::take, "The take, null when none."),
                      field("delay_ms", &Peer::delay_ms, "Its delay.").defaulted().omit_if_absent(),
                      field("tags", &Peer::tags, "Its tags.").defaulted().omit_if_empty(),
                      field("solo", &Peer::solo, "").defaulted().omit_if_false(),
                      field("size_bytes", &Peer::size_bytes, "Bytes so far.").defaulted().omit_if_zero(),
                      field("clock", &Peer::clock, "Its clock.").defaulted().omit_if_default(),
                      field("gain", &Peer::gain, "Linear gain."),
                      field("range", &Peer::range, "Low and high.").defaulted(),
                      field("labels", &Peer::labels, "Labels by key.").defaulted().omit_if_empty(),
                      field("count", &Peer::count, "How many.").defaulted().usize());
}
OVANTI_DEFINE(Peer)

constexpr auto describe(type<AddParams>) {
  return record<AddParams>("AddParams", "Arguments of [`ZelmorApi::add_input`].",
                           field("input", &AddParams::input, "The input's name."),
                           field("port", &AddParams::port, "Its port."),
                           field("edge", &AddParams::edge, "Its edge."));
}
OVANTI_DEFINE(AddParams)

constexpr auto describe(type<Empty>) {
  return record<Empty>("Empty", "Arguments of [`ZelmorApi::get_state`].");
}
OVANTI_DEFINE(Empty)

constexpr auto describe(type<Tempo>) {
  return record<Tempo>("Tempo", "", field("tempo", &Tempo::tempo, ""));
}
OVANTI_DEFINE(Tempo)

constexpr auto describe(type<Source>) {
  // The alternatives follow the variant's order: Off, std::string, Tempo. No member pointer ties a
  // name to its type, so swapping two of them would pair them differently. unit() makes off a bare
  // word; the others are tables of one key. inline_fields() puts Tempo's fields in place of a
  // reference.
  return external<Source>("Source", "Where a value comes from.", alternative("off", "Nothing.").unit(),
                          alternative("osc", "An OSC address."),
                          alternative("tempo", "A tempo.").inline_fields());
}
OVANTI_DEFINE(Source)

constexpr auto describe(type<Hardware>) {
  return record<Hardware>("Hardware", "", field("channel", &Hardware::channel, "The channel."));
}
OVANTI_DEFINE(Hardware)

constexpr auto describe(type<Network>) {
  return record<Network>("Network", "", field("host", &Network::host, "The host."),
                         field("port", &Network::port, "The port.").omit_if_absent());
}
OVANTI_DEFINE(Network)

constexpr auto describe(type<Kind>) {
  // The tag sits beside the payload's own keys, as in kind = "hardware", channel = 1. catch_all()
  // stands for UnknownKind, the variant's last member, which keeps an unknown word and its further
  // keys.
  return internal<Kind>("Kind", "What a row reads.", "kind", alternative("hardware", "A device channel."),
                        alternative("network", "A stream."), alternative("silence", "Nothing at all.").unit(),
                        catch_all());
}
OVANTI_DEFINE(Kind)

constexpr auto describe(type<Row>) {
  // flatten() lifts the keys of Kind to the level of name and offset_ms, so the key kind in a row
  // is the tag of Kind and not a nested table.
  return record<Row>("Row", "One row.", field("name", &Row::name, "Its name."),
                     field("offset_ms", &Row::offset_ms, "Its offset."),
                     field("kind", &Row::kind, "").flatten());
}
OVANTI_DEFINE(Row)

constexpr auto describe(type<Named>) {
  return record<Named>("Named", "", field("name", &Named::name, ""), field("channel", &Named::channel, ""));
}
OVANTI_DEFINE(Named)

constexpr auto describe(type<Spec>) {
  // Nothing marks the alternative, so the shape of the value decides: 7 is a channel, { name =
  // "n", channel = 2 } a Named.
  return untagged<Spec>("Spec", "A channel or a named one.", alternative("Channel"), alternative("Named"));
}
OVANTI_DEFINE(Spec)

constexpr auto describe(type<Mesh>) {
  // source is the one field that must be there; fps and at are optional by type. rows is written
  // even when empty and peers is not, which is why the schema shows a default for rows and none
  // for peers.
  return record<Mesh>("Mesh", "A mesh.", field("peers", &Mesh::peers, "Peers.").defaulted().omit_if_empty(),
                      field("fps", &Mesh::fps, "Its rate.").omit_if_absent(),
                      field("rows", &Mesh::rows, "Rows.").defaulted(),
                      field("source", &Mesh::source, "Its source."),
                      field("specs", &Mesh::specs, "Specs.").defaulted().omit_if_empty(),
                      field("at", &Mesh::at, "When.").omit_if_absent());
}
OVANTI_DEFINE(Mesh)

constexpr auto describe(type<Device>) {
  return record<Device>("Device", "One device.", field("edge", &Device::edge, ""),
                        field("level", &Device::level, "").defaulted());
}
OVANTI_DEFINE(Device)

constexpr auto describe(type<Label>) {
  return newtype<Label>("Label", "", &Label::value).inline_schema().trimmed();
}
OVANTI_DEFINE(Label)

constexpr auto describe(type<Shared>) {
  // Writing shows the value through str and reading builds it through make. make adds an
  // exclamation mark, so the text "a" is held as "a!".
  return newtype<Shared>("Shared", "A shared text.", &Shared::str, &Shared::make);
}
OVANTI_DEFINE(Shared)

constexpr auto describe(type<Pace>) {
  return enumeration<Pace>("Pace", "", value(Pace::slow, "slow"), value(Pace::fast, "fast")).by_position();
}
OVANTI_DEFINE(Pace)

constexpr auto describe(type<Tagged>) {
  return record<Tagged>("Tagged", "", field("label", &Tagged::label, "A label."),
                        field("shared", &Tagged::shared, "").defaulted(),
                        field("pace", &Tagged::pace, "").defaulted());
}
OVANTI_DEFINE(Tagged)

constexpr auto describe(type<Gear>) {
  return internal<Gear>("Gear", "", "type", alternative("hardware"), alternative("silence").unit());
}
OVANTI_DEFINE(Gear)

constexpr auto describe(type<Settings>) {
  // A device that is refused is dropped from the map and the rest are kept, whereas a refused port
  // in peer refuses the whole document. No field is required.
  return record<Settings>("Settings", "A setup file.", field("folder", &Settings::folder, ""),
                       field("trim", &Settings::trim, "").defaulted(),
                       field("devices", &Settings::devices, "").defaulted().skip_refused_entries(),
                       field("peer", &Settings::peer, ""));
}
OVANTI_DEFINE(Settings)

constexpr auto describe(type<Knob>) {
  return record<Knob>("Knob", "A knob.", field("name", &Knob::name, ""), field("cc", &Knob::cc, "").defaulted());
}
// Pairs with OVANTI_READ_ONLY in the header; the other types pair OVANTI_DEFINE with
// OVANTI_DESCRIBED.
OVANTI_DEFINE_READ_ONLY(Knob)

}  // namespace samples
