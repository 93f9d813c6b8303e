// What a hub tells the publishers it hears: loss reports once a second, the
// codec it wants, and the codec it describes its own streams in per peer;
// and what the mesh service reads of how late the streams it hears arrive.
#include <algorithm>

#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session {

namespace {

constexpr std::uint64_t kReportNs = 1'000'000'000;

}  // namespace

// Returns true once a second's round was due, even if nothing was sent. Counts are zeroed before
// the link is looked up, so a period for a peer without a link is dropped, not added to the next.
bool Session::report() {
  const std::uint64_t at = now();
  if (age(at, last_report_) < kReportNs) return false;
  last_report_ = at;
  for (auto& [key, tally] : tallies_) {
    // Missing units count too: with next at 10, a unit counted 12 makes measure() add 3 units and
    // 2 lost; when 11 then comes, lost falls to 1 and late rises to 1.
    const std::uint32_t units = std::exchange(tally.units, 0);
    const std::uint32_t lost = std::exchange(tally.lost, 0);
    const std::uint32_t late = std::exchange(tally.late, 0);
    if (units == 0) continue;
    if (const auto index = find_link(key.first)) {
      (void)links_[*index]->send_control(feedback::report_bytes(kVersion, key.second, units, lost, late));
    }
  }
  return true;
}

// Takes back one late count made by measure(). report() may have zeroed it since, and without the
// test the unsigned count would wrap.
void Session::put_back(const PeerId& peer, std::uint16_t id) {
  const auto found = tallies_.find({peer, id});
  if (found != tallies_.end() && found->second.late > 0) --found->second.late;
}

void Session::ask_codec(std::optional<std::uint8_t> ask) {
  if (ask == codec_ask_) return;
  codec_ask_ = ask;
  // No wish goes out as 0.
  const std::vector<std::uint8_t> message = codec_ask_message(ask.value_or(0));
  for (const auto& link : links_) (void)link->send_control(message);
}

void Session::describe_codec(const PeerId& peer, std::uint16_t id, std::uint8_t codec) {
  const auto published = published_.find(id);
  if (published == published_.end()) return;
  // try_emplace leaves an existing entry alone, so a first or changed codec is described and a
  // repeated one sends nothing.
  const auto [entry, added] = codec_per_stream_.try_emplace({peer, id}, codec);
  if (!added) {
    if (entry->second == codec) return;
    entry->second = codec;
  }
  if (const auto index = find_link(peer)) {
    (void)links_[*index]->send_control(describe(peer, published->second));
  }
}

std::optional<lag::Duration> Session::lag(const PeerId& peer, std::uint16_t id) const {
  const auto meter = meters_.find({peer, id});
  if (meter == meters_.end()) return std::nullopt;
  return meter->second.lag();
}

std::optional<std::int64_t> Session::least_lag_ns(const PeerId& peer, std::uint16_t id) const {
  const auto meter = meters_.find({peer, id});
  if (meter == meters_.end()) return std::nullopt;
  return meter->second.least_ns();
}

std::optional<lag::Duration> Session::spread(const PeerId& peer, std::uint16_t id) const {
  const auto meter = meters_.find({peer, id});
  if (meter == meters_.end()) return std::nullopt;
  return meter->second.spread();
}

// The largest, so that the hold steer_holds() moves toward it allows for the latest stream: lags
// of 12 and 30 ms give 30.
std::optional<lag::Duration> Session::return_lag() const {
  std::optional<lag::Duration> largest;
  for (const auto& [key, meter] : meters_) {
    if (followed_ == key.first) continue;
    if (const auto lag = meter.lag()) largest = std::max(largest.value_or(*lag), *lag);
  }
  return largest;
}

// Points into tallies_; the counts are those since the last report().
const RecvTally* Session::tally(const PeerId& peer, std::uint16_t id) const {
  const auto found = tallies_.find({peer, id});
  return found == tallies_.end() ? nullptr : &found->second;
}

}  // namespace zelmor_mesh::session
