// The descriptions from which JSON and the schema come.
#include "zelmor-api/mesh/tickets.hpp"

#include "ovanti-serial/define.hpp"

namespace zelmor_api::mesh {
using namespace ovanti_serial::declare;

// `ZELMOR_JOIN_HOST` is joined to the neighbouring literals by the preprocessor and compiler, so
// it has to be a macro that expands to a string literal wherever this is compiled. `link` is
// defaulted but has no omission mark, unlike most defaulted fields here.
constexpr auto describe(type<MeshTicket>) {
  return record<MeshTicket>(
      "MeshTicket",
      "A ticket another hub joins this one with (`mesh_invite`): whoever holds\nit may link to this hub, for "
      "its session.",
      field("ticket", &MeshTicket::ticket, "What `mesh_join` takes on the other hub."),
      field("session", &MeshTicket::session, "The session it names."),
      field("link", &MeshTicket::link,
            "The ticket as a link to paste in a chat,\n`https://" ZELMOR_JOIN_HOST "/zelmor/join#<ticket>`: the "
            "ticket "
            "rides in the\nfragment, which never reaches the server, and the page opens the\napp, which asks "
            "before it joins. `mesh_join` takes it too.")
          .defaulted());
}
OVANTI_DEFINE(MeshTicket)

constexpr auto describe(type<MeshSession>) {
  // `peers` counts joins, not live links, so it does not fall when a peer drops.
  return record<MeshSession>(
      "MeshSession", "A session this hub invited for.",
      field("name", &MeshSession::name, "Its name (`mesh_invite`'s `session`)."),
      field("peers", &MeshSession::peers, "How many peers joined by its ticket (linked now or not)."));
}
OVANTI_DEFINE(MeshSession)

constexpr auto describe(type<MeshJoined>) {
  using J = MeshJoined;
  // `linked`, `error` and `stopped` are read together. After a failed dial `linked` is false and
  // `error` says why, with `stopped` left out because it is false: the hub goes on dialling. After
  // a final refusal `stopped` is true and dialling has ended. A reader must therefore take a
  // missing `stopped` as false.
  return record<J>(
      "MeshJoined",
      "A ticket this hub joined by: its link kept up, dialled again when it\ndrops and at every start, until "
      "the other hub refuses it for good.",
      field("id", &J::id, "The hub it names (`id` as a peer's)."), field("name", &J::name, ""),
      field("session", &J::session, "The session it joins."), field("linked", &J::linked, "Linked now."),
      field("error", &J::error,
            "Why it is not linked: its link closed, the last dial failed, or it was refused.")
          .defaulted()
          .omit_if_absent(),
      field(
          "stopped", &J::stopped,
          "Refused for good (its session ended, or this hub revoked there):\nno longer dialled, and not kept "
          "for the next start.")
          .defaulted()
          .omit_if_false());
}
OVANTI_DEFINE(MeshJoined)

constexpr auto describe(type<MeshGone>) {
  // `last_seen_us` is hub clock time, not a date, so it is only comparable with other hub clock
  // stamps. Both are unsigned: an `at_us` of 5000000 less a `last_seen_us` of 2000000 is 3
  // seconds, but the reverse subtraction wraps.
  return record<MeshGone>("MeshGone", "A peer that linked in whose link this hub stopped dialling back.",
                          field("id", &MeshGone::id, "Its id (`id` as a peer's)."),
                          field("name", &MeshGone::name, ""),
                          field("last_seen_us", &MeshGone::last_seen_us,
                                "When its link was last up (hub clock µs, as [`MeshBeat`]'s `at_us`)."));
}
OVANTI_DEFINE(MeshGone)

constexpr auto describe(type<MeshMember>) {
  using M = MeshMember;
  // `joined` is optional because 0 is a real place in the order, the maker's, and so cannot stand
  // for "not numbered". `root` is left out when false, whereas `linked` is written either way.
  return record<M>("MeshMember", "A band member.",
                   field("id", &M::id, "Its id (`id` as a peer's; this hub's own for itself)."),
                   field("joined", &M::joined, "Its place in the join order (absent: not yet numbered).")
                       .defaulted()
                       .omit_if_absent(),
                   field("root", &M::root, "The band's root.").defaulted().omit_if_false(),
                   field("linked", &M::linked, "This hub has a link to it now (always, for itself)."));
}
OVANTI_DEFINE(MeshMember)

constexpr auto describe(type<MeshBand>) {
  using B = MeshBand;
  // `joined` is this hub's own place, while each entry in `members` carries that member's place.
  // Test it for presence and not for being nonzero, since the maker's place is 0. `root` can be
  // absent while the band itself is present.
  return record<B>(
      "MeshBand",
      "A band: the hubs that joined by one ticket, introduced to each other\nby their members and each "
      "linked "
      "to every other (at most 8).",
      field("name", &B::name,
            "`<maker's id>/<session>`: the hub that made the ticket, and the\nsession it names."),
      field("root", &B::root, "The band's root (its maker), as far as this hub knows (`id` as a\npeer's).")
          .defaulted()
          .omit_if_absent(),
      field("members", &B::members, "Every member this hub has heard of, itself too, in join order."),
      field("joined", &B::joined,
            "This hub's place in the join order: the maker 0 (absent: not yet\nnumbered).")
          .defaulted()
          .omit_if_absent(),
      field("refused", &B::refused, "The band refused this hub, in words (\"the band is full: 8\").")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(MeshBand)

}  // namespace zelmor_api::mesh
