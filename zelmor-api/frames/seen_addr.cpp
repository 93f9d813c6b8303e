// The descriptions from which JSON and the schema come.
#include "zelmor-api/frames/seen_addr.hpp"

#include "ovanti-serial/define.hpp"

namespace zelmor_api::frames {
using namespace ovanti_serial::declare;

// These words are what clients read in `dir`. The header's direction() picks the value from two
// flags: in and out both set give "both", out alone gives "out".
constexpr auto describe(type<Direction>) {
  return enumeration<Direction>(
      "Direction", "Which way an address was seen.",
      value(Direction::in, "in", "Only messages coming into the hub were seen at this address."),
      value(Direction::out, "out", "Only messages the hub sent were seen at this address."),
      value(Direction::both, "both", "Messages of both ways were seen."));
}
OVANTI_DEFINE(Direction)

constexpr auto describe(type<SeenAddr>) {
  using S = SeenAddr;
  // The descriptor only ties keys to members. Rounding `rate` and keeping `min` and `max` up to
  // date fall to the code that fills the row. No key is marked to be left out, so a zero rate or
  // value still shows as a number.
  return record<S>(
      "SeenAddr", "One OSC address as the router has seen it.", field("addr", &S::addr, "The OSC address."),
      field("last_ts", &S::last_ts,
            "The hub time of the last message at this address, in µs since the hub's clock origin."),
      field("rate", &S::rate, "Its message rate in messages per second, rounded to one decimal."),
      field("v", &S::v, "The value of the last message: its first argument as a number."),
      field("min", &S::min, "The smallest value seen at this address."),
      field("max", &S::max, "The largest value seen at this address."),
      field("count", &S::count, "Messages seen at this address since the table first saw it."),
      field("dir", &S::dir, "Which way the address was seen."));
}
OVANTI_DEFINE(SeenAddr)

}  // namespace zelmor_api::frames
