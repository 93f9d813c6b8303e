#include "zelmor-api/mesh/peers.hpp"

#include <cmath>

namespace zelmor_api::mesh {

MeshPeer MeshPeer::finite() const {
  MeshPeer p = *this;
  if (p.rtt_ms && !std::isfinite(*p.rtt_ms)) p.rtt_ms.reset();
  if (p.lag_ms && !std::isfinite(*p.lag_ms)) p.lag_ms.reset();
  if (p.net) p.net = p.net->finite();
  return p;
}

}  // namespace zelmor_api::mesh

// The descriptions from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::mesh {
using namespace ovanti_serial::declare;

constexpr auto describe(type<MeshStream>) {
  using S = MeshStream;
  return record<S>(
      "MeshStream", "A stream a peer sends, as its descriptor says.",
      field("id", &S::id, "The peer's own number for it."),
      field("name", &S::name, "What a person calls it."), field("kind", &S::kind, "`\"audio\"`."),
      field("codec", &S::codec,
            "`\"l16\"`, `\"opus\"` (or the header kind's number, for one this hub doesn't code)."),
      field("rate", &S::rate, ""), field("channels", &S::channels, ""),
      field("provenance", &S::provenance,
            "The hubs it came through, origin first, the peer last: ids as\n`id` gives them. One: the peer "
            "plays it itself; more: re-published."),
      field("input", &S::input, "The input row it is heard on, once it has one.")
          .defaulted()
          .omit_if_absent(),
      field("late", &S::late,
            "Its units that came after their place had played, dropped: only a\nre-published stream is put "
            "back in order, so only one counts.")
          .defaulted()
          .omit_if_zero(),
      field("concealed", &S::concealed,
            "Its Opus units that never came, played as Opus conceals a loss\n(carried on from the unit "
            "before) rather than as silence.")
          .defaulted()
          .omit_if_zero());
}
OVANTI_DEFINE(MeshStream)

constexpr auto describe(type<MeshReport>) {
  return record<MeshReport>(
      "MeshReport",
      "A receiver's report of one stream over one interval (about a second):\nwhat its sender steps its Opus "
      "bit rate by.",
      field("expected", &MeshReport::expected, "Units it expected (by their sequence numbers)."),
      field("lost", &MeshReport::lost, "Of those, never arrived."),
      field("late", &MeshReport::late, "Arrived behind a later one."));
}
OVANTI_DEFINE(MeshReport)

constexpr auto describe(type<MeshSignals>) {
  using S = MeshSignals;
  return record<S>(
      "MeshSignals", "One peer's signals: what it asks of this hub's, and what went each way.",
      field("wants", &S::wants,
            "The filters it wants this hub's signals by (absolute form,\n`/zelmor/mesh/<this hub>/midi/`); "
            "empty: it is sent none.")
          .defaulted()
          .omit_if_empty(),
      field("sent", &S::sent, "Units sent it, and their bytes on the wire."),
      field("sent_bytes", &S::sent_bytes, ""),
      field("over", &S::over, "Events and refreshes sent it past its 32 kb/s budget (never held back)."),
      field("received", &S::received, "Its signals delivered here."),
      field("forged", &S::forged,
            "Its signals dropped: not under its own segment (`forged`), past\nwhat this hub takes from one "
            "peer (`capped`), or with the router\nbehind (`dropped`)."),
      field("capped", &S::capped, ""), field("dropped", &S::dropped, ""),
      field("late", &S::late, "Arrived after the program's time of their beat: delivered at once."));
}
OVANTI_DEFINE(MeshSignals)

constexpr auto describe(type<MeshPeer>) {
  using P = MeshPeer;
  return record<P>(
      "MeshPeer", "One peer this hub has a link to.",
      field("id", &P::id, "Its id: the first 6 bytes of its hub key, in hex (`/zelmor/mesh/<id>/…`)."),
      field("name", &P::name, "Its hub's name, as it says it."),
      field("input", &P::input, "The input row its audio is on, once it has one.")
          .defaulted()
          .omit_if_absent(),
      field("edge", &P::edge, ""),
      field("rtt_ms", &P::rtt_ms, "The best recent round trip, ms (measured to the hub followed only).")
          .defaulted()
          .omit_if_absent(),
      field("lag_ms", &P::lag_ms, "How late its audio arrives after it was played, ms (p99 and a margin).")
          .defaulted()
          .omit_if_absent(),
      field("streams", &P::streams, "The streams it sends this hub, as it described them.")
          .defaulted()
          .omit_if_empty(),
      field(
          "path", &P::path,
          "How the link reaches it: `\"direct\"` (kelp, straight between the\nmachines), `\"relay\"` (kelp, "
          "through a relay), `\"overlay\"` (a\ntailnet), `\"memory\"` (in one process: tests).")
          .defaulted()
          .omit_if_absent(),
      field("codec", &P::codec, "The codec its own audio comes here in (`\"l16\"`, `\"opus\"`).")
          .defaulted()
          .omit_if_absent(),
      field("asks", &P::asks,
            "The codec it asked this hub to send it in (absent: an older hub,\nwhich asks nothing and gets "
            "this hub's `[mesh] codec`).")
          .defaulted()
          .omit_if_absent(),
      field("sent", &P::sent, "The codec this hub sends it its audio in.").defaulted().omit_if_absent(),
      field(
          "sent_kbps", &P::sent_kbps,
          "Sent as Opus: the bit rate now, kb/s a channel (64 unless its\nreports of loss stepped it down).")
          .defaulted()
          .omit_if_absent(),
      field(
          "reported", &P::reported,
          "What it last reported of this hub's audio: units lost and late,\nof those expected, over its last "
          "report's second.")
          .defaulted()
          .omit_if_absent(),
      field("carries", &P::carries,
            "Present when the link carries too little of this hub's audio to it:\nwhat its last report lost, "
            "and that it is sent Opus in place of L16\nwhile that lasts. Absent while the link carries.")
          .defaulted()
          .omit_if_absent(),
      field(
          "net", &P::net,
          "How its own audio arrives here: jitter, buffer, lost, late and\nconcealed units. Absent until it "
          "is heard.")
          .defaulted()
          .omit_if_absent(),
      field("signals", &P::signals, "Signals (OSC, MIDI, controls) to and from it.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(MeshPeer)

}  // namespace zelmor_api::mesh
