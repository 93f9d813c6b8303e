/*
 * Turns encode and parse errors into text, and flattens a packet's tree of bundles into one list
 * of messages.
 */
#include "ovanti-osc/types.hpp"

#include <fmt/format.h>

namespace ovanti_osc::types {

std::string_view text(EncodeError error) {
  switch (error) {
    case EncodeError::BadAddress:
      return "address must begin with '/'";
    case EncodeError::NulInString:
      return "string contains an interior NUL";
    case EncodeError::BlobTooLong:
      return "blob longer than an int32 can state";
  }
  return "unknown encode error";
}

namespace {
// Recurses with each bundle's own tag in place of the `time` it was given, so tags never combine:
// in a bundle tagged 5 that holds one tagged 9, the inner messages get 9. An empty bundle adds
// nothing.
void flatten(const Packet& packet, std::optional<std::uint64_t> time, std::vector<TimedMessage>& out) {
  if (const Message* message = packet.message()) {
    out.push_back({time, message});
    return;
  }
  const Bundle& bundle = std::get<Bundle>(packet);
  for (const Packet& element : bundle.packets) flatten(element, bundle.time, out);
}
}  // namespace

std::vector<TimedMessage> Packet::messages() const {
  std::vector<TimedMessage> out;
  flatten(*this, std::nullopt, out);
  return out;
}

}  // namespace ovanti_osc::types

namespace ovanti_osc::wire {

std::string describe(const ParseError& error) {
  // Indexed by the value of `ParseError::Kind`, so the order must match that enum; a kind added
  // there needs its name at the same place here.
  static constexpr std::string_view names[] = {"Truncated",  "Empty",      "NotPacket", "Padding",  "NotUtf8",
                                               "NoTypeTags", "UnknownTag", "BadSize",   "Trailing", "TooDeep"};
  auto name = names[static_cast<std::size_t>(error.kind)];
  switch (error.kind) {
    case ParseError::Kind::Empty:
    case ParseError::Kind::NotPacket:
    case ParseError::Kind::TooDeep:
      return std::string(name);
    case ParseError::Kind::UnknownTag:
      return fmt::format("{} {:?} at {}", name, error.tag, error.position);
    default:
      return fmt::format("{} at {}", name, error.position);
  }
}

}  // namespace ovanti_osc::wire
