// Every datagram a Link endpoint may receive: discovery messages, pings and
// pongs. Whatever decodes must encode to bytes of the same length that decode
// to the same entries (a "stst" byte other than 0 comes back as 1).
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>

#include "ovanti-link/measure.hpp"
#include "ovanti-link/wire.hpp"

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto m = ovanti_link::wire::Discovery::decode(bytes)) {
    const ovanti_link::wire::Bytes again = m->encode();
    if (again.size() != size || ovanti_link::wire::Discovery::decode(again) != m) std::abort();
  }
  if (auto p = ovanti_link::wire::decode_payload(bytes)) {
    ovanti_link::wire::Bytes again;
    ovanti_link::wire::encode_payload(*p, again);
    if (again.size() != size || ovanti_link::wire::decode_payload(again) != p) std::abort();
  }
  ovanti_link::wire::NodeId session;
  if (auto answer = ovanti_link::measure::pong(bytes, session, 1)) (void)ovanti_link::measure::sample(*answer, session, 0, 1);
  (void)ovanti_link::measure::sample(bytes, session, 0, 1);
  (void)ovanti_link::measure::ping_time(bytes);
}
