/*
 * Decides whether a target can take what it is to be sent, fills in the settings of a new
 * destination, and describes the destination types for JSON, TOML and the schema. Target::check
 * and NewDest::fill share has_osc_way and has_audio_way, so both agree on what counts as a way
 * out. NewDest::fill doesn't call Target::check: the send it settles on has to be passed to check
 * separately. The descriptions in the second half take no part in those decisions.
 */
#include "zelmor-api/state/destinations.hpp"

#include "zelmor-api/white_space.hpp"

namespace zelmor_api::state {

// Port 0 counts as no port. A MIDI output counts as an OSC way by being present, even with a blank
// port name; check refuses that case with its own message.
bool Target::has_osc_way() const {
  return (port && *port != 0) || midi;
}

// Tests whether audio_out is present, not what it holds, because an empty name there is valid and
// means the default device. RTP port 0 counts as none.
bool Target::has_audio_way() const {
  return (rtp_port && *rtp_port != 0) || audio_out;
}

// Returns the first reason for refusal, or nullopt when the target will do. The order matters for
// the message: a target with no way at all is reported as such before its host is looked at. The
// host may be blank once there is a MIDI output or a local device. For example, a host with port
// 9000 and nothing else passes for Sends::osc, but for Sends::both it fails at the last test, for
// want of an audio way.
std::optional<std::string> Target::check(std::string_view name, Sends send) const {
  const std::string who(name);
  const bool osc = has_osc_way();
  const bool audio = has_audio_way();
  if (!osc && !audio) return who + " has no OSC port and no RTP port: nowhere to send to";
  if (midi && is_blank(midi->port)) return who + "'s MIDI output has no port name";
  if (is_blank(host) && !midi && !audio_out) return who + " has no host";
  const bool wants_osc = send == Sends::osc || send == Sends::both;
  const bool wants_audio = send == Sends::audio || send == Sends::both;
  if (wants_osc && !osc) return who + " is sent OSC but its target has no OSC port";
  if (wants_audio && !audio) return who + " is sent audio but its target has no RTP port";
  return std::nullopt;
}

// Lines starting with `-` take back out what a broader line lets in: `-/zelmor/hub/` narrows
// `/zelmor/`. Visuals and music differ by `/djay/` alone. Speakers get an empty list, which goes
// with the audio-only send that fill gives them.
std::vector<std::string> filter(DestPreset preset) {
  switch (preset) {
    case DestPreset::visuals:
      return {"/zelmor/", "/ext/", "/djay/", "-/zelmor/hub/", "-/zelmor/*/midi/*/raw"};
    case DestPreset::music:
      return {"/zelmor/", "/ext/", "-/zelmor/hub/", "-/zelmor/*/midi/*/raw"};
    case DestPreset::speakers:
      return {};
  }
  // Reached just by a value that is no enumerator, such as a cast integer; without it the function
  // would run off its end, which is undefined. Leaving out a default case lets the compiler warn
  // when a new preset isn't handled.
  return {};
}

// Settles send, filter and timing independently, each from the caller's argument first, then the
// preset, then the target. A target with just a MIDI output and no other arguments gets
// Sends::osc, the filter `/zelmor/local/midi/`, raw timing and Preset::engine.
NewDest NewDest::fill(const Target& target, std::optional<DestPreset> preset, std::optional<Sends> send,
                      std::optional<std::vector<std::string>> filter_lines, std::optional<Timing> timing) {
  const bool has_midi = target.midi.has_value();
  NewDest made;

  // An explicit send is taken as given, even when the target has no way for it; check is what
  // reports that.
  if (send) {
    made.send = *send;
  } else if (preset) {
    // With a preset the target's ports aren't consulted: visuals with an RTP port still gets OSC
    // alone.
    made.send = *preset == DestPreset::speakers ? Sends::audio : Sends::osc;
  } else {
    const bool osc = target.has_osc_way();
    const bool audio = target.has_audio_way();
    // An OSC port and an RTP port give both, a lone audio_out gives audio. A target with neither
    // way falls through to osc, and check refuses it whatever the send.
    made.send = osc && audio ? Sends::both : audio ? Sends::audio : Sends::osc;
  }

  // The optional is tested, not the list, so an empty list from the caller is kept and not
  // replaced by the preset's.
  if (filter_lines) {
    made.filter = std::move(*filter_lines);
  } else if (preset) {
    // The qualifier is needed: inside NewDest, the member called filter hides the free function.
    made.filter = state::filter(*preset);
  } else if (has_midi) {
    // With no lines, preset or MIDI output, the filter keeps the value NewDest starts with.
    made.filter = {"/zelmor/local/midi/"};
  }

  // Takes over the mode alone; device_delay is settled below, once the final mode is known.
  if (timing) {
    made.timing.mode = timing->mode;
  } else if (preset) {
    // The preset outranks the MIDI output here, so visuals on a MIDI target is aligned, where the
    // same target without a preset would be raw.
    made.timing.mode = *preset == DestPreset::visuals ? TimingMode::aligned : TimingMode::raw;
  } else {
    made.timing.mode = has_midi ? TimingMode::raw : TimingMode::aligned;
  }
  // Has to follow the choice of mode. A caller's raw timing with device_delay set loses the flag,
  // so a raw destination never stores a delay that HubState::derive wouldn't apply.
  made.timing.device_delay = timing && timing->device_delay && made.timing.mode == TimingMode::aligned;

  // Follows the preset or the target, not the timing: visuals with an explicit raw mode is still
  // Preset::td.
  const bool td = preset ? *preset == DestPreset::visuals : !has_midi;
  made.preset = td ? Preset::td : Preset::engine;
  return made;
}

}  // namespace zelmor_api::state

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<Rewrite>) {
  // Shared by OSC channels on the way in and destinations on the way out. With range 10 to 20, a
  // first argument of 0.25 becomes 10 + 0.25·10 = 12.5; nothing in the formula needs lo to be
  // below hi, so a reversed range inverts the value.
  return record<Rewrite>(
      "Rewrite",
      "One address rewrite on an input's way in (saved as\n`[[input.channel.rewrite]]`). Rules are ordered "
      "and the\nfirst "
      "whose `from` matches is applied.",
      field("from", &Rewrite::from,
            "A filter-language pattern. Ending in `/`: the whole\nsubtree, and `to` must end in `/` too (the "
            "matched "
            "prefix is\nreplaced, the rest kept: `/zelmor/local/midi/` → `/remote/x/midi/`)."),
      field("to", &Rewrite::to, "The plain address (or, for a subtree, the prefix) delivered instead."),
      field("range", &Rewrite::range, "Maps the first numeric argument `v` to `lo + v·(hi − lo)`.")
          .defaulted()
          .omit_if_absent(),
      field("keep", &Rewrite::keep, "Deliver the original as well.").defaulted());
}
OVANTI_DEFINE(Rewrite)

constexpr auto describe(type<TimingMode>) {
  // HubState::derive gives a raw destination zeroed Delays, and an aligned one the hub's
  // alignment_ms.
  return enumeration<TimingMode>("TimingMode", "Raw or aligned.",
                                 value(TimingMode::raw, "raw", "On arrival: the engine, the monitor."),
                                 value(TimingMode::aligned, "aligned", "Lined up with the slowest channel."));
}
OVANTI_DEFINE(TimingMode)

constexpr auto describe(type<Timing>) {
  // With alignment_ms 120 and a device delay of 30, an aligned destination waits 150 ms if
  // device_delay is set and 120 otherwise, both capped at MAX_ALIGNMENT_MS.
  return record<Timing>("Timing", "When a destination gets what it is sent.",
                        field("mode", &Timing::mode, "Raw (on arrival) or aligned (`arrival + (O − o)`)."),
                        field("device_delay", &Timing::device_delay,
                              "Aligned only: also wait the device delay (a device in time with\nTD's "
                              "picture; v1 `follow = \"td\"`).")
                            .defaulted());
}
OVANTI_DEFINE(Timing)

constexpr auto describe(type<Target>) {
  // For audio_out, absent and empty differ: absent is no local device, empty the default one.
  // Turning one into the other changes what has_audio_way answers.
  return record<Target>(
      "Target", "Where a destination's OSC and audio go.",
      field("host", &Target::host, "Host name or address; empty for a local output device only."),
      field("port", &Target::port, "OSC UDP port; absent: sent no OSC."),
      field("rtp_port", &Target::rtp_port, "RTP audio port on `host`; absent: no RTP."),
      field("audio_out", &Target::audio_out,
            "A local output device playing the audio (`\"\"` = the default one)."),
      field("midi", &Target::midi,
            "A MIDI output port it plays its OSC on: the MIDI addresses it is sent, as MIDI, and\nthe beat as MIDI "
            "clock.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(Target)

constexpr auto describe(type<Preset>) {
  // A label of how the destination was made; the delays are computed from Timing, so changing the
  // preset alone moves nothing. NewDest::fill picks between td and engine.
  return enumeration<Preset>(
      "Preset", "The v1 destination kinds, kept as presets.",
      value(Preset::engine, "engine", "Music software: raw."), value(Preset::td, "td", "Visuals: aligned."),
      value(Preset::monitor, "monitor", "A monitor: raw."),
      value(Preset::device, "device", "An announced device: aligned, plus the device delay by default."));
}
OVANTI_DEFINE(Preset)

constexpr auto describe(type<Destination>) {
  using D = Destination;
  // The delay field is overwritten by each HubState::derive, so a value set by hand doesn't last.
  // The same call clamps the levels in mixes to the output mix limits and turns a NaN level into 0
  // dB. A placeholder row has just its name and missing set, so its target is empty and must not
  // be read as a configured one.
  return record<D>(
      "Destination", "One destination (saved as `[[dest]]`).", field("name", &D::name, "Unique."),
      field("target", &D::target, "Where it is sent."), field("send", &D::send, "What it is sent."),
      field("filter", &D::filter,
            "Which OSC it gets, in the filter language: v1\n`subscribe` entries as includes, `exclude` "
            "entries as `-` "
            "lines."),
      field("timing", &D::timing, "When it gets it."),
      field("delay", &D::delay, "The delays that timing comes to now (derived)."),
      field("preset", &D::preset, "The v1 kind it was made as; in the UI, a preset."),
      field("announced", &D::announced,
            "Registered itself with `/zelmor/hub/hello` (a device): cannot be\nremoved, it would announce "
            "again."),
      field("modes", &D::modes, "The hub modes it exists in (`run`, `replay`); empty: every mode."),
      field("rewrites", &D::rewrites,
            "Address rewrites on its way out: an\ninput's rules, the first match winning, `…/` a subtree.")
          .defaulted()
          .omit_if_empty(),
      field("mix", &D::mix,
            "The mix its audio is, when it is sent audio: `main`, `replays`\nor one made by `add_mix` "
            "(`update_destination {mix}`), or `local`\nfor a zelmor. Playing several, the first of "
            "[`Destination::mixes`]."),
      field("mixes", &D::mixes,
            "Every mix it plays with its level, when that is more than one mix\nor a level other than 0 dB "
            "(`set_output_mixes`); empty: `mix`\nalone, as made.")
          .defaulted()
          .omit_if_empty(),
      field("output", &D::output,
            "An `audio_out` destination's device as it plays now: the\ndevice as configured, `preparing` "
            "while it opens "
            "(off the plane's\nlock), then `playing` (the device it names, its rate) or `failed`\n(why); "
            "`off` on a hub "
            "with no outputs. Absent: no `audio_out`.")
          .defaulted()
          .omit_if_absent(),
      field("missing", &D::missing,
            "The running routing names it and this machine has no such endpoint\nor device: a placeholder "
            "row, sent "
            "nothing; it binds once\none by that name appears.")
          .defaulted()
          .omit_if_false(),
      field("not_removable", &D::not_removable,
            "Why `remove_destination` refuses it, in words a row can show (it\nannounced itself); absent: it "
            "can be "
            "removed. The plane sets it by\nthe rule it refuses by.")
          .defaulted()
          .omit_if_absent(),
      field("not_renamable", &D::not_renamable,
            "Why `rename_destination` refuses it, in words a row can show (its\nhello names it); absent: it "
            "can be "
            "renamed. The plane sets it by\nthe rule it refuses by.")
          .defaulted()
          .omit_if_absent(),
      field("paused", &D::paused,
            "Its `audio_out` device or its MIDI port failed for long enough\nthat it is no longer tried on "
            "its own: "
            "`retry` tries it again.\nAbsent: it plays, or is still being tried.")
          .defaulted()
          .omit_if_false(),
      field("disabled", &D::disabled,
            "Switched off (`set_enabled`, saved as `enabled = false`): it is\nsent nothing, its device or "
            "port is not "
            "opened, and it says no\nerror. Absent: enabled.")
          .defaulted()
          .omit_if_false(),
      field("unplugged", &D::unplugged,
            "Its `audio_out` device isn't plugged in (or is off): it plays\nnothing and opens by itself when "
            "the device "
            "comes back; its\noutput's `error` says so, and it is no problem. Live.")
          .defaulted()
          .omit_if_false());
}
OVANTI_DEFINE(Destination)

constexpr auto describe(type<DestPreset>) {
  // Not to be confused with Preset, which is stored on the destination: this one is an input to
  // NewDest::fill, where visuals becomes Preset::td, and music and speakers both become
  // Preset::engine.
  return enumeration<DestPreset>(
      "DestPreset",
      "What `add_destination` fills in where the call says nothing: the\nrouting page's three starting "
      "points.",
      value(DestPreset::visuals, "visuals",
            "Visuals (TouchDesigner, a shader page): aligned, `/zelmor/ /ext/ /djay/`."),
      value(DestPreset::music, "music", "Music software (an engine, djay): raw, the engine's list."),
      value(DestPreset::speakers, "speakers", "Speakers: audio only, raw."));
}
OVANTI_DEFINE(DestPreset)

constexpr auto describe(type<RowKind>) {
  using K = RowKind;
  // A single output value covers audio and video outputs, though they are ordered in separate
  // lists, so the name has to tell which list is meant.
  return enumeration<K>(
      "RowKind",
      "What `reorder` moves: a row of one of the window's three columns, in\nits own list (the order its "
      "file holds it "
      "in).",
      value(K::input, "input", "One of this machine's inputs (`hub·channel`), among them."),
      value(K::output, "output",
            "An output: an audio output among the audio outputs, a video\noutput among the video outputs."),
      value(K::audio_mix, "audio_mix", "A mix of the user's, among them: `main` stays first."),
      value(K::video_mix, "video_mix", "A video mix, among them."));
}
OVANTI_DEFINE(RowKind)

constexpr auto describe(type<RetryKind>) {
  using K = RetryKind;
  // The words differ from RowKind's: a destination is `destination` here but `output` there, and
  // video outputs have a value of their own. The two can't be swapped in a call.
  return enumeration<K>(
      "RetryKind", "Which kind of row `retry` names, when a name alone is ambiguous.",
      value(K::input, "input",
            "An input channel (`get_state`'s `inputs`): its capture, its video\nsource, its OSC port."),
      value(K::destination, "destination", "A destination: its `audio_out` device, its MIDI port."),
      value(K::video_output, "video_output", "A video output: its NDI sender, and the engine."));
}
OVANTI_DEFINE(RetryKind)

}  // namespace zelmor_api::state
