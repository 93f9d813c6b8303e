// Any bytes: parsing never crashes, reading in place agrees with it, and
// every message it yields encodes and parses back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "ovanti-osc/types.hpp"

using ovanti_osc::types::Bytes;

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  auto packet = ovanti_osc::wire::parse(std::span<const std::uint8_t>(data, size));
  // Read in place, the same packet or the same refusal.
  auto view = ovanti_osc::wire::parse_view(std::span<const std::uint8_t>(data, size));
  if (packet.has_value() != view.has_value()) std::abort();
  if (packet ? view->to_packet() != *packet : view.error() != packet.error()) std::abort();
  if (!packet) return;

  for (const auto& timed : packet->messages()) {
    auto bytes = timed.message->encode();
    if (!bytes) std::abort();
    auto again = ovanti_osc::wire::parse(*bytes);
    if (!again || again->message() == nullptr) std::abort();
    auto bytes_again = again->message()->encode();
    if (!bytes_again || *bytes_again != *bytes) std::abort();
  }

  // A bare message writes back the datagram it came from; one that had no
  // type-tag string gains the empty one.
  if (const auto* message = packet->message()) {
    Bytes original(data, data + size);
    Bytes encoded = *message->encode();
    Bytes with_tags = original;
    with_tags.insert(with_tags.end(), {',', 0, 0, 0});
    if (encoded != original && encoded != with_tags) std::abort();
  }
}
