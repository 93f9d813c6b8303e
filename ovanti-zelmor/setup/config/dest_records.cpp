// How the [[dest]] rows read, with their MIDI ports and mixes (their
// rewrites read as the input tables' do).
#include "ovanti-serial/define.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::config {
using namespace ovanti_serial::declare;

constexpr auto describe(type<TimingMode>) {
  // The second argument of each value is the word a file writes, and the third describes it.
  return enumeration<TimingMode>("TimingMode", "How a destination's signals are timed.",
                                 value(TimingMode::raw, "raw", "As they arrive."),
                                 value(TimingMode::aligned, "aligned", "Aligned with the visuals."));
}
OVANTI_DEFINE_READ_ONLY(TimingMode)

constexpr auto describe(type<Sends>) {
  // `both` is a value of its own, so a test for `Sends::osc` alone does not match a destination
  // that is sent both.
  return enumeration<Sends>("Sends", "What a destination is sent.", value(Sends::osc, "osc", ""),
                            value(Sends::audio, "audio", ""), value(Sends::both, "both", ""));
}
// `Sends` and `OutputMix` are defined with `OVANTI_DEFINE`, while the other types here take the
// read-only form. The choice of macro is part of what the type supports, so keep it when copying a
// block.
OVANTI_DEFINE(Sends)

constexpr auto describe(type<MidiClock>) {
  // `off` is a word like the other two. TOML has no bare `off`, so a file has to write it in
  // quotes.
  return enumeration<MidiClock>("MidiClock", "What a MIDI port's clock follows.", value(MidiClock::link, "link", ""),
                                value(MidiClock::thru, "thru", ""), value(MidiClock::off, "off", ""));
}
OVANTI_DEFINE_READ_ONLY(MidiClock)

constexpr auto describe(type<MidiProtocol>) {
  return enumeration<MidiProtocol>("MidiProtocol", "The MIDI protocol spoken.",
                                   value(MidiProtocol::midi1, "midi1", ""), value(MidiProtocol::midi2, "midi2", ""));
}
OVANTI_DEFINE_READ_ONLY(MidiProtocol)

constexpr auto describe(type<DestKind>) {
  // The `kind` key of a `[[dest]]` row takes one of these words.
  return enumeration<DestKind>("DestKind", "What kind of program a destination is.",
                               value(DestKind::engine, "engine", ""), value(DestKind::td, "td", ""),
                               value(DestKind::monitor, "monitor", ""), value(DestKind::device, "device", ""));
}
OVANTI_DEFINE_READ_ONLY(DestKind)

constexpr auto describe(type<MidiPort>) {
  // The key is `virtual`, a reserved word in C++, so the member behind it has to be called
  // `is_virtual`. Files use only the key.
  return record<MidiPort>("MidiPort", "A destination's MIDI port.", field("port", &MidiPort::port, ""),
                          field("virtual", &MidiPort::is_virtual, "").defaulted(),
                          field("clock", &MidiPort::clock, "").defaulted(),
                          field("protocol", &MidiPort::protocol, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(MidiPort)

constexpr auto describe(type<DestTiming>) {
  // `mode` takes the words of `TimingMode`. Neither field is marked defaulted, unlike most of the
  // settings in a `[[dest]]` row.
  return record<DestTiming>("DestTiming", "A destination's timing.", field("mode", &DestTiming::mode, ""),
                            field("device_delay", &DestTiming::device_delay, ""));
}
OVANTI_DEFINE_READ_ONLY(DestTiming)

constexpr auto describe(type<OutputMix>) {
  // Only the level is marked defaulted: an entry may name its mix and leave `gain_db` to the
  // member's own default.
  return record<OutputMix>("OutputMix", "One mix a destination plays, at its level.",
                           field("mix", &OutputMix::mix, ""),
                           field("gain_db", &OutputMix::gain_db, "").defaulted());
}
OVANTI_DEFINE(OutputMix)

constexpr auto describe(type<DestConfig>) {
  using D = DestConfig;
  // `name` is also what `take_out` looks up to report a removed row, as in `[[dest]] "name"`, so
  // renaming that key would make it fall back to line numbers. `port` here and the `port` inside
  // `midi` are separate keys, and so are `mix` and `mixes`; this description fills each on its own
  // and settles nothing between them. A refused value in `midi` or `timing` is part of the row, so
  // taking it out drops the whole destination.
  return record<D>("DestConfig", "One [[dest]] row.", field("name", &D::name, ""),
                   field("host", &D::host, "").defaulted(), field("port", &D::port, "").defaulted(),
                   field("filter", &D::filter, "").defaulted(), field("subscribe", &D::subscribe, "").defaulted(),
                   field("exclude", &D::exclude, "").defaulted(), field("kind", &D::kind, ""),
                   field("rtp_port", &D::rtp_port, ""), field("audio_out", &D::audio_out, ""),
                   field("device_uid", &D::device_uid, ""), field("offset_ms", &D::offset_ms, "").defaulted(),
                   field("channels", &D::channels, ""), field("mute", &D::mute, "").defaulted(),
                   field("buffer_frames", &D::buffer_frames, ""), field("midi", &D::midi, ""),
                   field("modes", &D::modes, ""), field("timing", &D::timing, ""), field("send", &D::send, ""),
                   field("rewrite", &D::rewrite, "").defaulted(), field("mix", &D::mix, ""),
                   field("mixes", &D::mixes, "").defaulted(), field("enabled", &D::enabled, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(DestConfig)

}  // namespace zelmor::config
