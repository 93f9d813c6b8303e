// How the machine's device, audio and sync tables read: every key with its
// default, `[sync.device.<name>]` entries each on their own.
#include "ovanti-serial/define.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::config {
using namespace ovanti_serial::declare;

// The records here are defined for reading only, which is why no field has an omit rule like those
// of the [[mix]] table. A key marked defaulted() may be missing from the file, and a missing one
// does not disturb the keys beside it.
constexpr auto describe(type<OscConfig>) {
  using O = OscConfig;
  return record<O>("OscConfig", "[osc]: the shared OSC port.", field("listen_port", &O::listen_port, "").defaulted(),
                   field("max_packet", &O::max_packet, "").defaulted().usize(),
                   field("device_timeout_ms", &O::device_timeout_ms, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(OscConfig)

constexpr auto describe(type<RelativeMode>) {
  // The file's word for sign_inverted has a hyphen: mode = "sign-inverted" reads, while the
  // enumerator's own spelling with an underscore is not among the accepted words.
  return enumeration<RelativeMode>("RelativeMode", "How relative encoders count.",
                                   value(RelativeMode::twos, "twos", ""), value(RelativeMode::offset, "offset", ""),
                                   value(RelativeMode::sign, "sign", ""),
                                   value(RelativeMode::sign_inverted, "sign-inverted", ""));
}
OVANTI_DEFINE_READ_ONLY(RelativeMode)

constexpr auto describe(type<RelativeEncoders>) {
  // Neither key is marked defaulted(), so this record supplies no encoder list or counting mode of
  // its own.
  return record<RelativeEncoders>("RelativeEncoders", "A MIDI device's relative encoders.",
                                  field("cc", &RelativeEncoders::cc, ""), field("mode", &RelativeEncoders::mode, ""));
}
OVANTI_DEFINE_READ_ONLY(RelativeEncoders)

constexpr auto describe(type<DeviceOptions>) {
  using D = DeviceOptions;
  // `name` and `relative` are the two keys without defaulted(): nothing in this record fills them
  // in, unlike `port` or `nrpn_bits`.
  return record<D>("DeviceOptions", "One [[midi.device]] row.", field("port", &D::port, "").defaulted(),
                   field("name", &D::name, ""), field("nrpn", &D::nrpn, "").defaulted(),
                   field("nrpn_bits", &D::nrpn_bits, "").defaulted(), field("relative", &D::relative, ""),
                   field("ump", &D::ump, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(DeviceOptions)

constexpr auto describe(type<MidiConfig>) {
  using M = MidiConfig;
  // `device` gathers the [[midi.device]] rows, which are read through the DeviceOptions record
  // above. A [midi] table without such rows still reads.
  return record<M>("MidiConfig", "[midi]: the MIDI reader.", field("inputs", &M::inputs, "").defaulted(),
                   field("refresh_ms", &M::refresh_ms, "").defaulted(), field("device", &M::device, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(MidiConfig)

constexpr auto describe(type<PadConfig>) {
  using P = PadConfig;
  // Defaults apply key by key: a file that sets press_on alone keeps the default press_off. No
  // relation between the two is tested in this record.
  return record<P>("PadConfig", "[pad]: the game-controller reader.", field("enabled", &P::enabled, "").defaulted(),
                   field("controllers", &P::controllers, "").defaulted(),
                   field("refresh_ms", &P::refresh_ms, "").defaulted(),
                   field("press_on", &P::press_on, "").defaulted(), field("press_off", &P::press_off, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(PadConfig)

constexpr auto describe(type<AudioConfig>) {
  using A = AudioConfig;
  // This record states types and defaults but no ranges. A sample_rate of 7 passes as a number
  // here, and the refusal that names 8000..384000 Hz is not made by this description.
  return record<A>("AudioConfig", "[audio]: the mix's format.", field("sample_rate", &A::sample_rate, "").defaulted(),
                   field("channels", &A::channels, "").defaulted(),
                   field("packet_frames", &A::packet_frames, "").defaulted(),
                   field("sample_clock", &A::sample_clock, "").defaulted(),
                   field("buffer_frames", &A::buffer_frames, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(AudioConfig)

constexpr auto describe(type<DeviceFollow>) {
  return enumeration<DeviceFollow>("DeviceFollow", "What a device's timing follows.",
                                   value(DeviceFollow::td, "td", ""), value(DeviceFollow::music, "music", ""));
}
OVANTI_DEFINE_READ_ONLY(DeviceFollow)

constexpr auto describe(type<SyncDevice>) {
  // `follow` has no default, and a word other than "td" or "music" refuses the entry. That refusal
  // stays within the one device, because SyncConfig skips refused entries.
  return record<SyncDevice>("SyncDevice", "One [sync.device.<name>] table.", field("follow", &SyncDevice::follow, ""));
}
OVANTI_DEFINE_READ_ONLY(SyncDevice)

constexpr auto describe(type<SyncConfig>) {
  using S = SyncConfig;
  // The two delays add up for devices: with signal_delay_ms at 40 and td_round_trip_ms at 30, MIDI
  // and OSC wait 40 ms and devices 70 ms. Skipping refused entries covers the `device` table
  // alone, so a delay of the wrong type is not passed over by it.
  return record<S>("SyncConfig", "[sync]: the two sync points.",
                   field("signal_delay_ms", &S::signal_delay_ms,
                         "MIDI + OSC wait this long for the returning mix (TD + devices)")
                       .defaulted(),
                   field("td_round_trip_ms", &S::td_round_trip_ms,
                         "devices wait this much more for TD's NDI (their audio too)")
                       .defaulted(),
                   // A device that cannot be read is left out; the rest is read.
                   field("device", &S::device, "").defaulted().skip_refused_entries());
}
OVANTI_DEFINE_READ_ONLY(SyncConfig)

constexpr auto describe(type<MachineVideo>) {
  using V = MachineVideo;
  // Just `name` and `window` are marked defaulted(). For the other keys this record puts in no
  // value, so code that uses them must not count on a default from here.
  return record<V>("MachineVideo", "One [[video]] output.", field("name", &V::name, "").defaulted(),
                   field("ndi", &V::ndi, ""), field("window", &V::window, "").defaulted(),
                   field("display", &V::display, ""), field("enabled", &V::enabled, ""),
                   field("record", &V::record, ""), field("size", &V::size, ""), field("max_fps", &V::max_fps, ""));
}
OVANTI_DEFINE_READ_ONLY(MachineVideo)

constexpr auto describe(type<NdiConfig>) {
  using N = NdiConfig;
  // Here `enabled` and `max_fps` are defaulted, unlike the keys of the same names in a [[video]]
  // row, so the two records cannot share one field list.
  return record<N>("NdiConfig", "[ndi]: NDI in and its runtime.", field("enabled", &N::enabled, "").defaulted(),
                   field("source", &N::source, "").defaulted(), field("extra_ips", &N::extra_ips, "").defaulted(),
                   field("bandwidth", &N::bandwidth, "").defaulted(), field("lib", &N::lib, "").defaulted(),
                   field("max_fps", &N::max_fps, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(NdiConfig)

}  // namespace zelmor::config
