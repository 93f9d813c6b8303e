/*
 * Makes a mesh's status answer fit to send and describes its types to the serialiser. `finite()`
 * works on a copy, replacing or dropping figures that are NaN or infinite, which JSON cannot
 * spell. The `describe` overloads then tie each struct member to its outside name, its schema text
 * and the marks that say when it may be left out. These descriptions point straight at the members
 * and never call `finite()`, so whoever fills in a `MeshPeers` has to call it before the value is
 * written out.
 */
#include "zelmor-api/mesh/status.hpp"

#include <cmath>

namespace zelmor_api::mesh {

// The receiver stays as it was; callers must use the returned copy. Strings, lists of names and
// counters pass through unchanged.
MeshPeers MeshPeers::finite() const {
  MeshPeers m = *this;
  // NaN and both infinities become 0, while an ordinary figure, even a negative one, is kept: -3.5
  // stays -3.5. Since 0 is also the lag of a hub that leads, a reader cannot tell a replaced
  // `delay_ms` from a real 0.
  if (!std::isfinite(m.delay_ms)) m.delay_ms = 0;
  if (!std::isfinite(m.program_delay_ms)) m.program_delay_ms = 0;
  // The presence test must come first, because the checks after it dereference the optional. One
  // bad figure drops the whole beat: beat 4, bpm infinity, quantum 4 leaves no beat at all, not
  // one with a tempo of 0. `at_us` and `playing` are an integer and a bool, so they need no check.
  if (m.beat &&
      !(std::isfinite(m.beat->beat) && std::isfinite(m.beat->bpm) && std::isfinite(m.beat->quantum)))
    m.beat.reset();
  // The reference matters: each cleaned peer is assigned back into the copy's own list, in the
  // same order.
  for (auto& p : m.peers) p = p.finite();
  return m;
}

}  // namespace zelmor_api::mesh

// The descriptions from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::mesh {
using namespace ovanti_serial::declare;

constexpr auto describe(type<MeshBeat>) {
  using B = MeshBeat;
  // Four of the figures make sense only together with `at_us`, so the record's text explains them
  // and their own texts are empty.
  return record<B>(
      "MeshBeat",
      "This hub's beat in the mesh at `at_us` (hub clock µs), as `link_status`\ngives Link's: its upstream's "
      "timeline at its listening lag, or its own\nwhile it leads.",
      field("at_us", &B::at_us, ""), field("beat", &B::beat, ""), field("bpm", &B::bpm, ""),
      field("quantum", &B::quantum, ""), field("playing", &B::playing, ""));
}
OVANTI_DEFINE(MeshBeat)

constexpr auto describe(type<MeshLink>) {
  // No field here is marked as omissible; whether the hub is in a Link session shows in
  // `MeshPeers::link` being present or not.
  return record<MeshLink>(
      "MeshLink", "The hub's Link session as the mesh's Link bridge drives it.",
      field("slewing", &MeshLink::slewing, "Is Link's phase still being moved onto the hub's beat?"),
      field("commits", &MeshLink::commits, "Lines committed to Link so far."),
      field("requests", &MeshLink::requests,
            "Changes a Link peer made (tempo, start/stop) asked of the mesh."));
}
OVANTI_DEFINE(MeshLink)

constexpr auto describe(type<ClockSource>) {
  // A Link session takes precedence: a hub that follows another hub and also has a Link session
  // reports `link`, and `mesh` is left for a follower without one. An enumerator added in the
  // header needs its own `value` line here to get a name.
  return enumeration<ClockSource>(
      "ClockSource", "Where the hub's clock (`/zelmor/clock`, MIDI clock out) takes its beat\nfrom.",
      value(ClockSource::own, "own", "Its own beat: no Link session, and following no hub."),
      value(ClockSource::link, "link", "Its Link session's (which follows the mesh while the hub does)."),
      value(ClockSource::mesh, "mesh", "The mesh's: it follows a hub and has no Link session."));
}
OVANTI_DEFINE(ClockSource)

constexpr auto describe(type<MeshPeers>) {
  using M = MeshPeers;
  // Empty lists and absent optionals are marked to be left out, so a default-made answer keeps
  // just `enabled`, `mesh`, `id`, `name`, the two delays and `peers`. `mesh` may be missing on
  // reading but is not marked for omission on writing. An `error` does not by itself mean that the
  // mesh is down, as it may also be set while the mesh runs; `enabled` tells which.
  return record<M>(
      "MeshPeers", "One mesh as it runs here (`mesh_peers`).",
      field("enabled", &M::enabled, "`[mesh] enabled` and its endpoint is up."),
      field("mesh", &M::mesh, "Which mesh: [`DEFAULT_MESH`] (`[mesh]`'s), or a `[[mesh.more]]`'s `id`.")
          .defaulted(),
      field("meshes", &M::meshes, "Every mesh this hub is in, the first first.").defaulted().omit_if_empty(),
      field("error", &M::error,
            "Why it is not, when it should be; while it runs, a [mesh] entry left out of the configuration's "
            "reading, a key made in place of a [mesh] key that is not one, or a file the Mesh switch could not "
            "read again.")
          .defaulted()
          .omit_if_absent(),
      field("id", &M::id, "This hub's id (the first 6 bytes of its key, in hex) and name."),
      field("name", &M::name, ""),
      field(
          "transport", &M::transport,
          "How this mesh reaches its peers: `\"overlay\"` (a tailnet) or\n`\"kelp\"` (QUIC through NATs and "
          "relays: tickets a stranger can paste).")
          .defaulted()
          .omit_if_empty(),
      field("address", &M::address,
            "Where it listens (`ip:port`; kelp: its relay and addresses): what\nits tickets name.")
          .defaulted()
          .omit_if_absent(),
      field("beat", &M::beat, "Its beat in the mesh.").defaulted().omit_if_absent(),
      field(
          "delay_ms", &M::delay_ms,
          "Its listening lag Δ, ms: how long after the hub it follows played a\nbeat it plays it (0 while it "
          "leads). While it moves (slewed by\ntempo over 8 bars), where it is now."),
      field("program_delay_ms", &M::program_delay_ms,
            "Its program's delay, ms (`D_bus`): the longest return lag.\n`main` and `replays` play every "
            "return "
            "this late, on this hub's\nbeat."),
      field("peers", &M::peers, ""),
      field("link", &M::link, "Its Link session as the mesh drives it, while it is in one.")
          .defaulted()
          .omit_if_absent(),
      field("clock", &M::clock,
            "Where `/zelmor/clock` and MIDI clock out take their beat from,\nonce the hub's clock runs.")
          .defaulted()
          .omit_if_absent(),
      field("published", &M::published,
            "What this hub sends in this mesh, by its own ids: what it\ncontributes (0), and each stream it "
            "re-publishes here\n(`mesh_republish`), crediting it last.")
          .defaulted()
          .omit_if_empty(),
      field("sessions", &M::sessions,
            "The sessions this hub invited for (`mesh_invite`), still open:\nwhat `mesh_end` takes. A band's "
            "token this hub keeps because it\njoined the band is not one (`band` says the band).")
          .defaulted()
          .omit_if_empty(),
      field("barred", &M::barred,
            "The peers revoked here (ids as `id` gives them): what `mesh_admit`\nlets in again.")
          .defaulted()
          .omit_if_empty(),
      field(
          "joined", &M::joined,
          "The tickets this hub joined by (kept across restarts), the last the\nhub it follows, and how each "
          "link stands.")
          .defaulted()
          .omit_if_empty(),
      field("gone", &M::gone,
            "The peers that linked in and dropped, dialled back for an hour\nafter they were last linked and "
            "then given up: no longer dialled\n(one that comes back by itself is let in as ever).")
          .defaulted()
          .omit_if_empty(),
      field("signals_guarded", &M::signals_guarded,
            "The MIDI input ports whose signals this hub doesn't send its peers\nnow: it plays a peer's "
            "signals "
            "out of each (an IAC bus, a loopback\ncable), which would come back in as its own.")
          .defaulted()
          .omit_if_empty(),
      field("band", &M::band,
            "The band this hub is in there: everyone who joined by one ticket,\neach linked to every other "
            "(absent: in none; `mesh_join` enters the\nband of the ticket it takes).")
          .defaulted()
          .omit_if_absent(),
      field("left", &M::left,
            "`mesh_join` only: the band this hub was in and left for the one it\njoined, in words (a hub "
            "plays in one band at a time).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(MeshPeers)

}  // namespace zelmor_api::mesh
