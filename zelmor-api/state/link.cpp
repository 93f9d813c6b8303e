/*
 * Describes the Link session snapshot, the peers heard around it and the settings for following
 * the music's beat. LinkStatus is the root of the snapshot: it holds a LinkMode, an optional
 * BeatHeard from the beat tracker and a list of LinkPeer. BeatFollow stands apart as the setting,
 * where BeatHeard is what comes of it. The optional members let a reader tell "not known" or "not
 * set" from a real zero or false.
 */
#include "zelmor-api/state/link.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<LinkMode>) {
  using M = LinkMode;
  // LinkStatus starts out as waiting, so a snapshot that nobody has filled in reads as being in no
  // session.
  return enumeration<M>("LinkMode", "Where the hub is with Link.",
                        value(M::waiting, "waiting", "In no session: listening, silent."),
                        value(M::joined, "joined", "In a session it joined."),
                        value(M::started, "started", "Started a session itself."));
}
OVANTI_DEFINE(LinkMode)

constexpr auto describe(type<BeatHeard>) {
  using H = BeatHeard;
  // By these rules steers implies locked, but not the reverse: a tracker can be locked and still
  // not steer, as in a joined session that it may not propose into.
  return record<H>(
      "BeatHeard", "What the beat tracker hears.", field("bpm", &H::bpm, "The music's tempo."),
      field("confidence", &H::confidence, "How sure it is, 0 to 1."),
      field("locked", &H::locked, "Sure for long enough to follow: while locked, it steers the beat."),
      field("steers", &H::steers,
            "It steers zelmor's beat now: locked, and the beat is zelmor's own,\nor a Link session it may "
            "propose into."),
      field("nudge_ms", &H::nudge_ms, "The person's nudge so far, ms (later: positive)."));
}
OVANTI_DEFINE(BeatHeard)

constexpr auto describe(type<LinkPeer>) {
  using P = LinkPeer;
  // A session is named by its founder's node id, so a peer whose session equals its own node is
  // the founder. The playing member has three states: running, stopped, and absent for a peer that
  // never set one, which shouldn't be read as stopped.
  return record<P>(
      "LinkPeer", "One Link peer the hub hears (`LinkStatus.peer_list`).",
      field("node", &P::node, "Link's node id: what tells two peers on one host apart."),
      field("session", &P::session, "The session it announces (its founder's node id)."),
      field("in_session", &P::in_session, "It is in the hub's session."),
      field("founder", &P::founder, "It founded the session it announces.").defaulted(),
      field("host", &P::host, "The address it is heard from: its LAN address if it has one.")
          .defaulted()
          .omit_if_absent(),
      field("hostname", &P::hostname, "The host's name by reverse DNS, once known (never for `local`).")
          .defaulted()
          .omit_if_absent(),
      field("app", &P::app,
            "The app it runs in, for a peer on this machine, once known: the app\nholding its "
            "measurement "
            "socket.")
          .defaulted()
          .omit_if_absent(),
      field("local", &P::local, "It runs on the hub's own machine."), field("bpm", &P::bpm, "Its tempo."),
      field("playing", &P::playing, "Its start/stop state; absent if it never set one.")
          .defaulted()
          .omit_if_absent(),
      field("age_ms", &P::age_ms, "How long ago it was last heard (ms)."));
}
OVANTI_DEFINE(LinkPeer)

constexpr auto describe(type<LinkStatus>) {
  using S = LinkStatus;
  // The beat holds only at ts, so a later reader has to move it on by elapsed µs × bpm /
  // 60,000,000: at 120 bpm, 500,000 µs later is one beat further. The peers count covers the hub's
  // own session while peer_list covers all that are heard, so two peers in the session and one
  // outside it give peers 2 and a list of three. An absent follow doesn't prove that following is
  // off, since the tracker may have heard nothing yet; BeatFollow's source tells.
  return record<S>(
      "LinkStatus", "The Link session, as a snapshot.",
      field("ts", &S::ts, "Hub clock µs the snapshot was made at."),
      field("beat", &S::beat, "The session's beat at `ts`."), field("bpm", &S::bpm, "Tempo."),
      field("quantum", &S::quantum, "Beats per bar."), field("playing", &S::playing, "Transport running."),
      field("mode", &S::mode, "Where the hub is with Link."),
      field("peers", &S::peers, "Other peers in the session."),
      field("follow", &S::follow,
            "What the beat tracker hears while zelmor follows the music's beat\n(`HubState.beat_follow`); "
            "absent: it "
            "follows nothing, or has heard\nnothing yet.")
          .defaulted()
          .omit_if_absent(),
      field("peer_list", &S::peer_list,
            "Every Link peer the hub hears, in its session or not: in-session\npeers first. Link says no "
            "peer's name: a "
            "peer is where it runs and,\non this machine, the app holding its socket. Absent: none heard.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(LinkStatus)

constexpr auto describe(type<BeatFollow>) {
  // There is no separate on/off flag: the presence of source is the switch. The proposes flag
  // starts as false, so a joined session is left alone unless the user asks for more.
  return record<BeatFollow>(
      "BeatFollow", "Following the music's beat, as set (`[link] follow`).",
      field("source", &BeatFollow::source,
            "What the tracker listens to: `main` (the main mix) or an audio\ninput's `hub·channel`; absent: "
            "off.")
          .defaulted()
          .omit_if_absent(),
      field("proposes", &BeatFollow::proposes,
            "It proposes the music's beat into a Link session zelmor joined\n(`[link] follow_proposes`). "
            "Off, it only "
            "moves zelmor's own beat,\nand a session zelmor started while nobody else is in it.")
          .defaulted());
}
OVANTI_DEFINE(BeatFollow)

}  // namespace zelmor_api::state
