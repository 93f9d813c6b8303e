/*
 * Builds and reads the ping and pong datagrams that measure the offset between a host clock and
 * session time. Received bytes pass through entries_of before a field is used. pong puts a ping's
 * entries into its answer, sample turns that answer into one offset, and median condenses a burst
 * of them.
 */
#include "ovanti-link/measure.hpp"

#include <algorithm>

namespace ovanti_link::measure {

namespace {
std::optional<std::vector<wire::Entry>> entries_of(std::span<const std::uint8_t> d) {
  if (d.size() > wire::kMaxDatagram || !wire::is_measurement(d)) return std::nullopt;
  auto entries = wire::decode_payload(d.subspan(wire::kMeasurementHeader));
  if (!entries) return std::nullopt;
  return std::move(*entries);
}
}  // namespace

wire::Bytes ping(std::int64_t t) { return wire::measurement(kPing, {wire::entry::PingTime{t}}); }

std::optional<wire::Bytes> pong(std::span<const std::uint8_t> received, const wire::NodeId& session,
                                std::int64_t session_time) {
  auto entries = entries_of(received);
  // The type byte is read only after entries_of has accepted the datagram, so the order of this
  // test matters.
  if (!entries || received[8] != kPing) return std::nullopt;
  std::vector<wire::Entry> out{wire::entry::Session{session}, wire::entry::SessionTime{session_time}};
  // Echoes the ping's entries, its send time among them, which lets the pinger match answer to
  // ping.
  out.insert(out.end(), entries->begin(), entries->end());
  return wire::measurement(kPong, out);
}

std::optional<std::int64_t> sample(std::span<const std::uint8_t> received, const wire::NodeId& session,
                                   std::int64_t t_send, std::int64_t t_recv) {
  auto entries = entries_of(received);
  if (!entries || received[8] != kPong) return std::nullopt;
  const auto* s = wire::first<wire::entry::Session>(*entries);
  const auto* g = wire::first<wire::entry::SessionTime>(*entries);
  if (s == nullptr || s->value != session || g == nullptr) return std::nullopt;
  // Unsigned, so a negative round trip counts as a huge one.
  if (static_cast<std::uint64_t>(t_recv) - static_cast<std::uint64_t>(t_send) > kMaxRoundTrip) return std::nullopt;
  // Takes the responder's clock as read halfway through the round trip. Sent at 1000, received at
  // 1400, a session time of 51200 gives 51200 - 1200 = 50000.
  const std::int64_t middle = static_cast<std::int64_t>(static_cast<std::uint64_t>(t_send) + static_cast<std::uint64_t>(t_recv)) / 2;
  return g->value - middle;
}

std::optional<std::int64_t> ping_time(std::span<const std::uint8_t> received) {
  auto entries = entries_of(received);
  if (!entries) return std::nullopt;
  if (const auto* p = wire::first<wire::entry::PingTime>(*entries)) return p->value;
  return std::nullopt;
}

std::optional<std::int64_t> median(std::vector<std::int64_t> samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  if (n % 2 == 1) return samples[n / 2];
  // Sorted samples 1, 2, 3, 4 give (2 + 3) / 2 = 2.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(samples[n / 2 - 1]) + static_cast<std::uint64_t>(samples[n / 2])) / 2;
}

}  // namespace ovanti_link::measure
