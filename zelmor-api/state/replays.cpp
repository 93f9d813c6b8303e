/*
 * Describes a replay's answer and its two enums for serialization, with one `describe` and one
 * `OVANTI_DEFINE` per type. `ReplaySource` holds a `ReplayState`, so that enum is described first.
 * `ReplayLink` is not part of the answer, which reports the outcome as `leads_link` instead.
 */
#include "zelmor-api/state/replays.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ReplayState>) {
  using S = ReplayState;
  // `by_position` makes the order of these `value` lines part of the format: 1 reads as `playing`,
  // 2 as `failed`. Reordering them, or adding one before the end, would change what a number
  // means.
  return enumeration<S>(
      "ReplayState", "Where a replay is between `replay_start` and playing.",
      value(S::preparing, "preparing", "Its audio decoding and its Link peer joining, off the plane's lock."),
      value(S::playing, "playing", "Mounted: it plays from the bar it was placed on."),
      value(S::failed, "failed", "It could not start (the input row's `error` says why)."))
      // An input row's source may give the state as its position (0 first).
      .by_position();
}
OVANTI_DEFINE(ReplayState)

constexpr auto describe(type<ReplayLink>) {
  return enumeration<ReplayLink>(
      "ReplayLink", "How a replay treats the Link session.",
      value(ReplayLink::lead, "lead", "Lead a session it finds empty; follow one someone else holds."),
      value(ReplayLink::off, "off", "Leave Link alone: the hub's own beat is the grid."));
}
OVANTI_DEFINE(ReplayLink)

constexpr auto describe(type<ReplaySource>) {
  using R = ReplaySource;
  // `state` may be missing and then reads as `preparing`, the enum's first value and the member's
  // initializer. `beside` is left out when unset, and its absence carries meaning: the replay
  // swaps the live channels.
  return record<R>(
      "ReplaySource", "A replay as `replay_start` started it (or `replay_stop` stopped it).",
      field("state", &R::state,
            "`preparing` when `replay_start` answers: the take's audio decodes\nand Link is joined off the "
            "plane's lock, "
            "then its input row says\n`playing` (or `failed`, with the reason).")
          .defaulted(),
      field("source", &R::source,
            "The source: its hub name (`replay`, `replay-2`, …), what\n`replay_stop` takes."),
      field("take", &R::take, "The take's directory name."),
      field("channels", &R::channels, "Its channels, `hub·channel` (`replay·audio`, `replay·midi`, …)."),
      field("bars", &R::bars, "The take's bar lines.").usize(),
      field("leads_link", &R::leads_link, "Whether it leads the Link session (it found none)."),
      field("beside", &R::beside,
            "Beside live: the take id its addresses carry (`0412`); absent:\nit swaps the live channels.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ReplaySource)

}  // namespace zelmor_api::state
