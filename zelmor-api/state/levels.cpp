/*
 * Describes the snapshot types for metering, destination reach and filter previews, so that they
 * can be serialised and documented from one place. Levels gathers ChannelLevel and MixLevel rows
 * under one timestamp, and DestinationStatuses wraps a list of DestinationStatus in the same way.
 * The describe functions only map members to wire names and help text; the values are measured
 * elsewhere. Fields that carry an omit rule are left out when they have nothing to tell, which
 * keeps frequent snapshots small.
 */
#include "zelmor-api/state/levels.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ChannelLevel>) {
  using L = ChannelLevel;
  // A missing rate and a rate of 0 differ: the first marks an audio channel, the second an OSC or
  // MIDI channel that is quiet now. The 3 s in the text is CLIP_HOLD_US, 3,000,000 µs, written out
  // by hand, so a change to the constant needs a change here.
  return record<L>("ChannelLevel", "One channel's level now.",
                   field("channel", &L::channel, "`hub·channel`."), field("peak", &L::peak, "Peak, 0..1."),
                   field("rms", &L::rms, "RMS, 0..1."),
                   field("rate", &L::rate, "Messages per second: an OSC or MIDI channel's (absent: audio).")
                       .defaulted()
                       .omit_if_absent(),
                   field("clipped", &L::clipped,
                         "An audio channel that clipped in the last 3 s ([`CLIP_HOLD_US`]): its fixed-point "
                         "source held at full\n"
                         "scale ([`AudioFrame::clipped`]), never a float source.\nAbsent: no clip lately.")
                       .defaulted()
                       .omit_if_false());
}
OVANTI_DEFINE(ChannelLevel)

constexpr auto describe(type<MixLevel>) {
  using L = MixLevel;
  // The reduction is a positive number of dB taken away: 6 means that the limiter is turning the
  // mix down to about half its amplitude.
  return record<L>(
      "MixLevel", "One mix's level now, and what its limiter is taking off.",
      field("mix", &L::mix, "`main` or `replays`."), field("peak", &L::peak, "Peak, 0..1."),
      field("rms", &L::rms, "RMS, 0..1."),
      field("reduction_db", &L::reduction_db,
            "The limiter's gain reduction (dB, 0 or more): 0 while it lets\neverything through."));
}
OVANTI_DEFINE(MixLevel)

constexpr auto describe(type<Levels>) {
  // One ts covers all the rows, in µs and not ms. The list of mixes can be left out when empty,
  // while the list of channels has no such rule.
  return record<Levels>(
      "Levels",
      "Every channel's level, as a snapshot: an audio channel's\npackets' peak and RMS, an OSC or MIDI "
      "channel's "
      "activity\n([`activity`](crate::meter::activity): the peak is how recent its last message is, the\nRMS "
      "how many "
      "come), by the same functions the window's meters use.",
      field("ts", &Levels::ts, "Hub clock µs when it was read."),
      field("channels", &Levels::channels,
            "One per audio, OSC and MIDI channel (video and absent ones have none)."),
      field("mixes", &Levels::mixes, "One per mix being made (`main` always), its sum after its chain.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(Levels)

constexpr auto describe(type<DestinationStatus>) {
  using S = DestinationStatus;
  // The lookup and state fields are plain strings, so the words listed in their texts are a
  // convention that no type enforces; code that sets or compares them has to spell them the same
  // way. The optional rtp_rate tells a destination that is sent no RTP from one whose rate is 0.
  return record<S>("DestinationStatus", "One destination's reach (the console's status column).",
                   field("name", &S::name, "The destination."),
                   field("target", &S::target, "`host:port` as configured."),
                   field("addr", &S::addr, "What it resolved to; absent until it resolves."),
                   field("lookup", &S::lookup, "`ok`, `pending`, `failed`, `no_host`."),
                   field("state", &S::state, "`ok`, `idle`, `pending`, `warn`, `error`."),
                   field("detail", &S::detail, "Why, for a human."),
                   field("osc_rate", &S::osc_rate, "OSC datagrams per second."),
                   field("rtp_rate", &S::rtp_rate, "RTP packets per second, when it is sent RTP."));
}
OVANTI_DEFINE(DestinationStatus)

constexpr auto describe(type<DestinationStatuses>) {
  return record<DestinationStatuses>(
      "DestinationStatuses", "Every destination's reach, as a snapshot.",
      field("list", &DestinationStatuses::list, "One per static destination."));
}
OVANTI_DEFINE(DestinationStatuses)

constexpr auto describe(type<FilterPreview>) {
  using P = FilterPreview;
  // The counts cover the whole table but the list is cut at PREVIEW_MAX, so use matched, not the
  // length of sends, for a total: with 500 addresses seen and 150 matched, sends holds 100. The
  // two std::size_t counts are the fields marked usize.
  return record<P>(
      "FilterPreview",
      "The answer to `filter_preview`: what a filter would send of\nthe addresses the hub has seen come in.",
      field("seen", &P::seen,
            "Addresses in the seen table: what came in and what the hub made\n(a mapping row's send among "
            "them, though "
            "no filter routes it).")
          .usize(),
      field("matched", &P::matched, "How many of them the filter takes.").usize(),
      field("sends", &P::sends, "Those addresses, sorted: the first [`PREVIEW_MAX`]."));
}
OVANTI_DEFINE(FilterPreview)

}  // namespace zelmor_api::state
