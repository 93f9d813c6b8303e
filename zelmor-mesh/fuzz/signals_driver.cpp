// A peer's signal unit through an inbox, and the same bytes as a wants list.
// What the inbox delivers must lie inside the unit with a well-formed
// address and a finite beat, and the same unit taken again must deliver no
// event or state a second time, unless its numbers lie so far apart that
// they wrap past one another. A wants list that reads must come back the
// same through its writer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "zelmor-mesh/signals.hpp"

using namespace zelmor_mesh;
using namespace zelmor_mesh::signals;

namespace {

// Whether every entry's sequence number lies within 2^30 of the first's:
// then no two of them can seem both older and newer than each other.
bool numbers_close(std::span<const std::uint8_t> body) {
  if (body.size() < 2) return true;
  std::optional<std::uint32_t> first;
  std::size_t at = 2;
  for (std::size_t i = 0; i < body[1] && body.size() - at >= kEntryHead; ++i) {
    const std::uint32_t sequence =
        static_cast<std::uint32_t>(body[at] << 24 | body[at + 1] << 16 | body[at + 2] << 8 | body[at + 3]);
    if (!first) first = sequence;
    const std::int32_t apart = static_cast<std::int32_t>(sequence - *first);
    if (apart >= (1 << 30) || apart <= -(1 << 30)) return false;
    at += kEntryHead + (body[at + 13] << 8 | body[at + 14]);
    if (at > body.size()) break;
  }
  return true;
}

}  // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  if (const auto rules = decode_wants(bytes)) {
    const std::vector<std::uint8_t> again = wants(*rules);
    if (decode_wants(std::span(again).subspan(2)) != rules) std::abort();
  }

  const auto header = session::UnitHeader::read(bytes);
  if (!header) return;
  const auto body = bytes.subspan(session::kHeaderBytes);
  Inbox inbox;
  const bool close = numbers_close(body);
  bool second = false;
  const SignalSink check = [&](const Signal& signal) {
    const std::uint8_t* end = body.data() + body.size();
    if (signal.message.data() < body.data() || signal.message.data() + signal.message.size() > end)
      std::abort();
    if (address_of(signal.message) != signal.address || !std::isfinite(signal.beat)) std::abort();
    const bool event_or_state = (signal.kind & 5) == kEvent || (signal.kind & kState) != 0;
    if (second && close && event_or_state) std::abort();
  };
  inbox.receive(1'000'000'000, *header, body, check);
  const std::uint64_t delivered = inbox.counters().delivered;
  second = true;
  inbox.receive(1'000'000'000, *header, body, check);
  if (inbox.counters().delivered < delivered) std::abort();
}
