// How the [[input]] and [[input.channel]] rows read: every key optional.
#include "ovanti-zelmor/setup/inputs/tables.hpp"

#include "ovanti-serial/define.hpp"

// The rewrite record is the address filters' own; it reads and writes here,
// with the tables that hold it.
namespace zelmor::filter {
using namespace ovanti_serial::declare;

// `from` and `to` are the only keys a rewrite requires.
constexpr auto describe(type<Rewrite>) {
  return record<Rewrite>("Rewrite", "One address rewrite.", field("from", &Rewrite::from, ""),
                         field("to", &Rewrite::to, ""),
                         field("range", &Rewrite::range, "").defaulted().omit_if_absent(),
                         field("keep", &Rewrite::keep, "").defaulted().omit_if_false());
}
OVANTI_DEFINE(Rewrite)
}  // namespace zelmor::filter

namespace zelmor::inputs::tables {
using namespace ovanti_serial::declare;

constexpr auto describe(type<InputKind>) {
  return enumeration<InputKind>("InputKind", "What flows in.", value(InputKind::osc, "osc", ""),
                                value(InputKind::audio, "audio", ""), value(InputKind::video, "video", ""),
                                value(InputKind::midi, "midi", ""), value(InputKind::device, "device", ""),
                                value(InputKind::pad, "pad", ""));
}
OVANTI_DEFINE(InputKind)

constexpr auto describe(type<TapMute>) {
  return enumeration<TapMute>("TapMute", "What an app tap does to the tapped apps' own sound.",
                              value(TapMute::unmuted, "unmuted", ""), value(TapMute::muted, "muted", ""),
                              value(TapMute::muted_when_tapped, "muted_when_tapped", ""));
}
OVANTI_DEFINE(TapMute)

constexpr auto describe(type<ChannelConfig>) {
  using C = ChannelConfig;
  return record<C>("ChannelConfig", "One [[input.channel]] table.", field("name", &C::name, "").defaulted(),
                   field("kind", &C::kind, "").defaulted().omit_if_absent(),
                   field("port", &C::port, "").defaulted().omit_if_absent(),
                   field("source", &C::source, "").defaulted().omit_if_absent(),
                   field("tap_mute", &C::tap_mute, "").defaulted().omit_if_absent(),
                   field("one_mix", &C::one_mix, "").defaulted().omit_if_absent(),
                   field("of", &C::of, "").defaulted().omit_if_absent(),
                   field("device_channels", &C::device_channels, "").defaulted().omit_if_absent(),
                   field("buffer_frames", &C::buffer_frames, "").defaulted().omit_if_absent(),
                   field("device_uid", &C::device_uid, "").defaulted().omit_if_absent(),
                   field("width", &C::width, "").defaulted().omit_if_absent(),
                   field("height", &C::height, "").defaulted().omit_if_absent(),
                   field("fps", &C::fps, "").defaulted().omit_if_absent(),
                   field("bpm", &C::bpm, "").defaulted().omit_if_absent(),
                   field("bars", &C::bars, "").defaulted().omit_if_absent(),
                   field("start_beat", &C::start_beat, "").defaulted().omit_if_absent(),
                   field("offset_ms", &C::offset_ms, "").defaulted().omit_if_absent(),
                   field("mute", &C::mute, "").defaulted().omit_if_absent(),
                   field("filter", &C::filter, "").defaulted().omit_if_absent(),
                   field("prefix", &C::prefix, "").defaulted().omit_if_absent(),
                   field("rewrite", &C::rewrite, "").defaulted().omit_if_absent(),
                   field("enabled", &C::enabled, "").defaulted().omit_if_absent());
}
OVANTI_DEFINE(ChannelConfig)

constexpr auto describe(type<InputConfig>) {
  using I = InputConfig;
  return record<I>("InputConfig", "One [[input]] table.", field("name", &I::name, "").defaulted(),
                   field("filter", &I::filter, "").defaulted().omit_if_absent(),
                   field("rewrite", &I::rewrite, "").defaulted().omit_if_absent(),
                   field("channel", &I::channel, "").defaulted().omit_if_empty());
}
OVANTI_DEFINE(InputConfig)
}  // namespace zelmor::inputs::tables
