/*
 * Maps the channel types to the field names, texts and omission rules that their JSON, TOML and
 * schema are built from. Each type gets a constexpr describe overload, followed by OVANTI_DEFINE
 * for that type. The order runs from the inner types outwards: AudioKind holds TapMute, AudioRoute
 * and AppOf, ChannelKind holds one of the audio, OSC and video settings, and Channel holds a
 * ChannelKind whose keys it flattens into its own object. The quoted names are the contract with
 * clients and saved files, so a C++ member can be renamed freely while its string has to stay.
 */
#include "zelmor-api/state/channels.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

// The unnamed parameter carries no data: its type picks the overload. The function has to stay in
// the namespace of TapMute, because argument-dependent lookup finds it there through the template
// argument of type, even when the call comes from library code in another namespace. The same
// holds for the other describe overloads below.
constexpr auto describe(type<TapMute>) {
  using M = TapMute;
  // The value called the default in the text is not set here. The first enumerator is unmuted, so
  // a value-initialised TapMute{} is unmuted, and AudioKind::tap_mute starts out empty, which
  // stands for a channel that is no app tap. Code that makes a tap has to store muted itself. The
  // line breaks inside the strings are part of the published text.
  return enumeration<M>("TapMute",
                        "What an app tap does to the tapped apps' own output (an audio "
                        "channel's\n`tap_mute`, ovanti-audio-capture's "
                        "`Mute`).",
                        value(M::unmuted, "unmuted",
                              "The app keeps playing to its device too: the room hears it, and\nhears it "
                              "twice where zelmor plays it out "
                              "on the same device."),
                        value(M::muted, "muted",
                              "Captured silently: only zelmor hears it. The default, so a tapped\napp is "
                              "never heard twice (once from the "
                              "app, once through zelmor)."),
                        value(M::muted_when_tapped, "muted_when_tapped",
                              "Plays to its device until the tap is read, then only to zelmor\n(zelmor reads "
                              "at once: in practice "
                              "`muted`)."));
}
// This has to come after the describe above it: that function returns auto, and C++ doesn't allow
// a function with a deduced return type to be used before its body has been seen. Keep the pair in
// this order when adding a type.
OVANTI_DEFINE(TapMute)

constexpr auto describe(type<AudioRoute>) {
  // A swap shows on two rows. The replayed channel carries route = swap in its AudioKind, while
  // the live channel of the same name carries the take's name in Channel::replaced_by. Code that
  // sets or clears one of them has to keep the other in step, or a client sees a live channel
  // silenced with no reason given. With mix, the live row has no replaced_by on account of the
  // replay.
  return enumeration<AudioRoute>("AudioRoute",
                                 "How a replayed audio channel meets the live channel of its name\n.",
                                 value(AudioRoute::mix, "mix", "Beside it: both are heard."),
                                 value(AudioRoute::swap, "swap",
                                       "In its place: the live channel is silent at the mix while "
                                       "the\nreplay plays (still recorded) and its row "
                                       "says\n`replaced_by`."));
}
OVANTI_DEFINE(AudioRoute)

constexpr auto describe(type<AppOf>) {
  // Sits in AudioKind::app on the row of a single app, and points back to the tap's row, which has
  // AudioKind::apart set. The link is by plain channel name within one hub, not by the
  // `hub·channel` id, so it can't be compared with Channel::id directly. The row outlives the app:
  // with gone set, pid is that of a process that has ended and may no longer be used to find it.
  return record<AppOf>("AppOf",
                       "An app's own channel of an app tap of several apps (`all-except:…`,\n`app:a,b`): "
                       "each app playing in it gets one, "
                       "named by the app.",
                       field("of", &AppOf::of, "The tap's channel (its name in the same hub)."),
                       field("pid", &AppOf::pid, "The app's process (the last one, once gone)."),
                       field("gone", &AppOf::gone,
                             "It stopped playing: the channel stays, silent, and the app lands\nback on it "
                             "(its gain and mixes) when it "
                             "plays again.")
                           .defaulted()
                           .omit_if_false());
}
OVANTI_DEFINE(AppOf)

constexpr auto describe(type<AudioKind>) {
  using A = AudioKind;
  // A plain bool is left out when false, an optional when empty, and the two are not
  // interchangeable. For example, one_mix is an optional bool: empty means the channel is no tap
  // of several apps, while false means it is one and gives each app its own channel, so false has
  // to stay visible. These keys end up in the same object as Channel's, so a new one must not
  // reuse a name from there. HubState::derive takes sample_rate of the first audio channel as the
  // hub's rate, and passes main_gain through sane_gain and the clip's beat figures through
  // make_finite.
  return record<A>(
      "AudioKind", "Audio: summed into mixes (gains live on the mix, not here).",
      field("mute", &A::mute, "Muted: contributes silence to every mix."),
      field("sample_rate", &A::sample_rate, "Samples per second."),
      field("channels", &A::channels, "Interleaved channels (2: stereo)."),
      field("tap_mute", &A::tap_mute,
            "An app tap (`source = \"app:…\"` or `\"all-except:…\"`): what the\ntapped apps' own output does "
            "while "
            "tapped. Absent on a device.")
          .defaulted()
          .omit_if_absent(),
      field("status", &A::status,
            "What its capture is doing now, for a human (`waiting for djay\nPro`, `tapping djay Pro (pid "
            "412) at 48000 "
            "Hz`, `tap failed: …`;\nan app tap made again after it went silent ends "
            "in\n[`APP_TAP_RECONNECTED`] for a "
            "while). Live, like a MIDI channel's\n`source`; absent while unknown.")
          .defaulted()
          .omit_if_absent(),
      field("route", &A::route,
            "A replayed audio channel's routing: `mix` beside the\nlive channel of its name, or `swap` it "
            "(the live one "
            "silent at\nthe mix while this plays). Absent on a live channel.")
          .defaulted()
          .omit_if_absent(),
      field("device_channels", &A::device_channels,
            "A device's channels it takes, numbered from 1 (`add_input\n{device_channels}`): one (both "
            "sides) or two "
            "(left, right).\nAbsent: the device's first two.")
          .defaulted()
          .omit_if_absent(),
      field("buffer_frames", &A::buffer_frames,
            "A device's own I/O buffer size, in frames (`set_buffer_frames\n{channel}`, saved on its row): "
            "absent, the "
            "hub's\n(`HubState::buffer_frames`).")
          .defaulted()
          .omit_if_absent(),
      field("clip", &A::clip,
            "A clip's sound (`source = \"clip:<file>\"`): its place on the\nbeat, the same as its picture's. "
            "Absent on "
            "any other source.")
          .defaulted()
          .omit_if_absent(),
      field("app", &A::app,
            "One app of an app tap that keeps its apps apart: which tap\nchannel, and whether the app still "
            "plays. "
            "Absent on any other.")
          .defaulted()
          .omit_if_absent(),
      field("apart", &A::apart,
            "An app tap of several apps keeping each app on its own channel\n(`app`'s `of` names it): it "
            "plays in no mix "
            "itself; its apps do.")
          .defaulted()
          .omit_if_false(),
      field("one_mix", &A::one_mix,
            "An app tap of several apps (`all-except:…`, `app:a,b`): whether\nit mixes them into itself "
            "(`one_mix`) "
            "rather than giving each a\nchannel. Absent on any other channel.")
          .defaulted()
          .omit_if_absent(),
      field("net", &A::net,
            "An RTP input's stream as it arrives: jitter, buffer, lost\nand late packets. Absent on any "
            "other source, "
            "and before its\nfirst packet.")
          .defaulted()
          .omit_if_absent(),
      field("read_short", &A::read_short,
            "Blocks the mix played it silent in because its frames came\nlate (read short), since it joined "
            "the mix: "
            "there while the\nlatest is under ten seconds old, absent otherwise. A\nchannel read short "
            "sounds gated or "
            "fizzy.")
          .defaulted()
          .omit_if_absent(),
      field("read_skipped", &A::read_skipped,
            "Frames the mix skipped of it when its read moved ahead\n(its frames came early, or the delay "
            "it is heard at\nshrank), since it joined the mix: there, with `read_again`,\nwhile the latest "
            "move is under ten seconds old.")
          .defaulted()
          .omit_if_absent(),
      field("read_again", &A::read_again,
            "Frames the mix played again of it when its read moved\nback (the delay it is heard at grew at "
            "once), since it\njoined the mix: there, with `read_skipped`, while the latest\nmove is under "
            "ten seconds old.")
          .defaulted()
          .omit_if_absent(),
      field("clipped", &A::clipped,
            "It clipped in the last 3 s ([`CLIP_HOLD_US`]): its\nfixed-point source held at full scale "
            "([`AudioFrame::clipped`]),\nnever a float source; the same flag as `levels`', re-read about "
            "once a\nsecond. "
            "Live; absent: no clip lately.")
          .defaulted()
          .omit_if_false(),
      field("clips_before_gain", &A::clips_before_gain,
            "It can clip, and a clip in it happens before zelmor's gain: its\nsamples arrive fixed point, "
            "from a "
            "device's converter or an RTP\nstream, so turning its gain down doesn't stop one; its "
            "source\nhas to go "
            "down. The plane sets it by the rule it judges clips\nby. Absent: a float source (an app tap, "
            "NDI, a clip), "
            "which\nnever clips.")
          .defaulted()
          .omit_if_false(),
      field("main_gain", &A::main_gain,
            "Its gain in `main`, kept while it is out of `main` for when it\njoins (`set_mix_gain` sets it "
            "there too). "
            "Absent while it is in\n`main` (its gain is in the mix's) or at unity.")
          .defaulted()
          .omit_if_absent(),
      field("heard_nothing", &A::heard_nothing,
            "An app tap (and each app's own channel of it) that heard\nnothing for "
            "[`TAP_HEARD_NOTHING_AFTER_S`] while "
            "an app it taps\nplayed, and has heard no sound since it opened: PipeWire refused\nthe capture "
            "or has not answered yet\n([`TAP_HEARD_NOTHING`]). It goes once sound arrives (allowed in\n"
            "PipeWire's access rules: the same tap hears, no restart). Live;\nabsent otherwise.")
          .defaulted()
          .omit_if_false());
}
OVANTI_DEFINE(AudioKind)

constexpr auto describe(type<OscKind>) {
  using O = OscKind;
  // An OscKind doesn't prove that something is being received: add_placeholder_channel gives a
  // channel this machine lacks an empty OscKind too, so Channel::missing has to be looked at
  // first. The order of rewrites carries meaning, since the first match wins; sorting or merging
  // the list changes what is delivered. An empty rewrites list has no omission rule here, unlike
  // the one of a Destination, which is left out when empty. The bounds of a rewrite's range are
  // made finite by HubState::derive, as NaN and infinity have no JSON form.
  return record<O>(
      "OscKind", "OSC (MIDI, pad and Link are OSC inside the hub).",
      field("filter", &O::filter,
            "What enters the hub, in the filter language;\nempty admits everything. On a port several "
            "channels share\n"
            "(`:9000`), it is also what this channel claims there."),
      field("prefix", &O::prefix, "Prepended to every address on entry; empty: none."),
      field("port", &O::port,
            "Its own UDP port; absent: it shares the hub's `[osc]\nlisten_port` (or is made by the hub: "
            "MIDI, pad, "
            "Link).")
          .defaulted()
          .omit_if_absent(),
      field("rewrites", &O::rewrites,
            "Address rewrites on entry, after the filter and the prefix\n: in order, the first match wins.")
          .defaulted(),
      field("status", &O::status,
            "Why its port isn't being read, for a human (`cannot listen on\n:9000: another app is using the "
            "port; "
            "trying again`): live, like\nan audio channel's `status`; absent while it is read.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(OscKind)

constexpr auto describe(type<VideoKind>) {
  using V = VideoKind;
  // slowest_channel_ms passes over video rows, so their offset_ms doesn't hold back aligned
  // destinations: with an audio channel at 40 ms and a video channel at 200 ms, and no running
  // plug-in slots, the slowest channel counts as 40 ms. The field want is left out when it equals
  // its default rather than when absent, as it isn't an optional. The source's type goes under
  // source_kind because Channel already uses both source and kind in the same object.
  // HubState::derive makes the frame rates, the clip's beat figures and length_s finite.
  return record<V>(
      "VideoKind",
      "Video: frames from a camera, a screen, a window, an app or an NDI\nsender ([`crate::video`]), on a "
      "ring of the "
      "latest few. Its\noffset is its upstream latency `U` (on its ring; stamps stay raw);\nit counts in `O` "
      "once "
      "something reads video aligned (F2's compositor).",
      field("source_kind", &V::source_kind, "What the source is (its `source` prefix)."),
      field("want", &V::want, "What it asks of its source (the config's).").defaulted().omit_if_default(),
      field("label", &V::label, "The source's own name, once listed (`FaceTime HD Camera`).")
          .defaulted()
          .omit_if_absent(),
      field("state", &V::state, "What it is doing now (live, like an app tap's `status`).")
          .defaulted()
          .omit_if_absent(),
      field("format", &V::format, "What it delivers now: size, and frames a second rounded.")
          .defaulted()
          .omit_if_absent(),
      field("status", &V::status, "For a human: `live · 1280×720 · 30 fps`, `needs Camera permission (…)`.")
          .defaulted()
          .omit_if_absent(),
      field("permission", &V::permission, "The permission it waits for, and where it is granted.")
          .defaulted()
          .omit_if_absent(),
      field("clip", &V::clip, "A clip: its place on the beat (the config's).").defaulted().omit_if_absent(),
      field("length_s", &V::length_s, "A clip, once open: how long it is, seconds.")
          .defaulted()
          .omit_if_absent(),
      field("own", &V::own,
            "Its source is zelmor's own picture (its window, or zelmor as an\napp): a mix it feeds may show "
            "inside "
            "zelmor's window, which then\nshows itself. Live, like `status`.")
          .defaulted()
          .omit_if_false());
}
OVANTI_DEFINE(VideoKind)

constexpr auto describe(type<ChannelKind>) {
  // The alternatives name no C++ type. They stand in the order of the variant's members, audio,
  // osc, video and then the catch-all for UnknownKind, so a new kind belongs at the same place in
  // both lists. The texts repeat those of the three records above and have to be changed together
  // with them. A default-constructed ChannelKind is an AudioKind, the variant's first member. That
  // is why add_placeholder_channel assigns OscKind explicitly: an audio placeholder with
  // sample_rate 0 could otherwise be picked by hub_rate as the hub's rate.
  return internal<ChannelKind>(
      "ChannelKind",
      "A channel's kind and the settings only that kind has: audio, OSC and\nvideo. A kind with no typed "
      "settings here "
      "is an\n[`ChannelKind::Other`] row, so a new kind needs no change to this type\n([`crate::kinds`]).",
      "kind", alternative("audio", "Audio: summed into mixes (gains live on the mix, not here)."),
      alternative("osc", "OSC (MIDI, pad and Link are OSC inside the hub)."),
      alternative("video",
                  "Video: frames from a camera, a screen, a window, an app or an NDI\nsender "
                  "([`crate::video`]), on a "
                  "ring of the latest few. Its\noffset is its upstream latency `U` (on its ring; stamps stay "
                  "raw);\nit "
                  "counts in `O` once something reads video aligned (F2's compositor)."),
      catch_all("A kind with no typed settings here (a test kind): its\nname, as `kind`, and its settings as "
                "they are. "
                "Untagged, so the\nrow reads `{\"kind\": \"video\", \"fps\": 30, …}` like any other."));
}
OVANTI_DEFINE(ChannelKind)

constexpr auto describe(type<Channel>) {
  using C = Channel;
  // Because kind is flattened, the tag and the kind's settings stand beside name and id, so an
  // audio row reads like {"name": "audio", "kind": "audio", "mute": false, …}. A new key here must
  // be absent from AudioKind, OscKind and VideoKind. The id is derived from hub and name, and has
  // to be rebuilt when either changes: HubState::channel looks a row up by hub and name, but
  // plug-in slots are matched on id. The optional live_mute has three states, and false means held
  // open, not released. A placeholder carries the largest 32-bit number as its key.
  return record<C>(
      "Channel", "One channel of a hub: a timestamped flow of one kind.",
      field("name", &C::name, "Its name within its hub: `audio`, `osc`, `midi`, `pad`, `link`."),
      field("id", &C::id, "`hub·channel`, the name filters, mixes and methods use (derived)."),
      field("key", &C::key, "The key ring frames carry for it (assigned by the hub)."),
      field("source", &C::source, "Where it comes from, for a human: a device name, `OSC :9000`."),
      field("offset_ms", &C::offset_ms, "Its offset `o`: how late its content arrives, in ms (0..=5000)."),
      field("absent", &C::absent,
            "Nothing feeds it and nothing asked for it. It still routes; a UI\nmay leave it out until "
            "something is "
            "there.")
          .defaulted(),
      field("replaced_by", &C::replaced_by,
            "A replay plays in its place (swapped): that take's\nname. Its signals are muted "
            "(still "
            "recorded) until the replay stops.")
          .defaulted()
          .omit_if_absent(),
      field("missing", &C::missing,
            "The running routing names it and this machine has no such channel\n: a placeholder row, fed by "
            "nothing; "
            "the routing keeps its\nsettings, and it binds once the channel appears.")
          .defaulted()
          .omit_if_false(),
      field("not_removable", &C::not_removable,
            "Why `remove_input` refuses it, in words a row can show (a\ncontroller `[pad] controllers` "
            "names, an "
            "announced device, another\nhub's channel); absent: it can be removed. The plane sets it by the "
            "rule\nit "
            "refuses by.")
          .defaulted()
          .omit_if_absent(),
      field("not_renamable", &C::not_renamable,
            "Why `rename_input` refuses it, in words a row can show (one named\nby its device or its app); "
            "absent: it "
            "can\nbe renamed. The plane sets it by the rule it refuses by.")
          .defaulted()
          .omit_if_absent(),
      field("resettable", &C::resettable,
            "It can't be removed but has settings of its own, other than those\nit takes without them (an "
            "announced "
            "device's: `osc`'s; one app's:\nits tap's): `reset_input` takes them back. Absent: nothing "
            "to\nreset. The "
            "plane sets it by the rule `reset_input` goes by.")
          .defaulted()
          .omit_if_false(),
      field("paused", &C::paused,
            "Its source failed for long enough that it is no longer tried on\nits own: `retry` tries it "
            "again (its "
            "status says so too). Absent:\nit runs, or is still being tried.")
          .defaulted()
          .omit_if_false(),
      field("disabled", &C::disabled,
            "Switched off (`set_enabled`, saved as `enabled = false`): it opens\nand captures nothing, and "
            "says no "
            "error. Absent: enabled.")
          .defaulted()
          .omit_if_false(),
      field("unplugged", &C::unplugged,
            "Its device isn't plugged in (or is off): it captures nothing and\nopens by itself when the "
            "device comes "
            "back; its `status` says so,\nand it is no problem. Live. Absent: its device is here, or it "
            "has\nnone.")
          .defaulted()
          .omit_if_false(),
      field("live_mute", &C::live_mute,
            "A controller's live mute over an audio channel's in `main`\n(`mix/main/channel/<c>/mute`, a "
            "swap): muted "
            "(`true`) or heard\n(`false`) whatever its own `mute` says, until an `update_input\n{mute}` lets "
            "it go. "
            "Live, never saved; absent: none holds it.")
          .defaulted()
          .omit_if_absent(),
      field("kind", &C::kind, "").flatten());
}
OVANTI_DEFINE(Channel)

}  // namespace zelmor_api::state
