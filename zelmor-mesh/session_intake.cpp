// The unit intake's counting and measuring, and the two holds it steers:
// each received stream's tally for the loss reports, its lag against the
// timeline this hub plays, and the play-out delays that follow from them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session {

namespace {

// Wider than both operands, so neither the difference nor the sum wraps.
using Wide = __int128;


std::uint32_t plus(std::uint32_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, UINT32_MAX));
}

}  // namespace

bool Session::measure(const PeerId& sender, Medium medium, const UnitHeader& header, std::uint64_t arrival) {
  const StreamKey key{sender, header.stream};
  RecvTally& tally = tallies_[key];

  // A unit that opens a loss window waits for its missing ones as long as
  // the hold lets it play late; missing then, they put off the hold's next
  // fall, but undo none: units lost outright (a wire torn down loses what
  // it carried) would hold a fall back at the old delay for 20 s, and those
  // that come after all undo it by their lag.
  std::optional<std::uint64_t> window_deadline;
  const bool followed = followed_ == sender;
  if (medium != Medium::Signals && std::isfinite(header.beat) && !(followed && !follow_)) {
    const std::uint64_t stamp = played(sender).time_at(header.beat).nanos;
    const std::int64_t lag = clamp_i64(Wide{arrival} - Wide{stamp});
    meters_[key].add(lag);
    lag::Hold& hold = followed ? follow_hold_ : return_hold_;
    if (lag > hold.current().count()) hold.late(arrival, lag::Duration(lag));
    if (tally.window && tally.window->deadline <= arrival) {
      tally.window.reset();
      hold.missed();
    }
    window_deadline = std::max(arrival, clamp_u64(Wide{arrival} + hold.current().count() - lag));
  }

  const std::uint32_t count = header.count;
  if (header.kind != tally.kind || !tally.next) {
    if (header.kind != tally.kind) tally.window.reset();
    tally.kind = header.kind;
    tally.next = count + 1;
    tally.units = plus(tally.units, 1);
    return false;
  }
  const std::uint32_t ahead = count - *tally.next;
  if (ahead < 1000) {
    tally.units = plus(tally.units, std::uint64_t{ahead} + 1);
    tally.lost = plus(tally.lost, ahead);
    if (ahead > 0 && window_deadline) {
      if (tally.window) {
        tally.window->outstanding = plus(tally.window->outstanding, ahead);
      } else {
        tally.window = RecvTally::Window{*window_deadline, *tally.next, count, ahead};
      }
      tally.window->end = count;
    }
    tally.next = count + 1;
    return false;
  }
  const std::uint32_t behind = *tally.next - count;
  if (behind <= 1000) {
    tally.late = plus(tally.late, 1);
    if (tally.lost > 0) --tally.lost;
    if (auto& window = tally.window;
        window && std::uint32_t(count - window->first) < std::uint32_t(window->end - window->first)) {
      if (window->outstanding > 0) --window->outstanding;
      if (window->outstanding == 0) window.reset();
    }
    return true;
  }
  // The sender started over.
  tally.window.reset();
  tally.next = count + 1;
  tally.units = plus(tally.units, 1);
  return false;
}

void Session::steer_holds() {
  if (followed_ && follow_) {
    std::optional<lag::Duration> wanted;
    for (auto it = meters_.lower_bound({*followed_, 0}); it != meters_.end() && it->first.first == *followed_;
         ++it) {
      if (const auto lag = it->second.lag()) wanted = std::max(wanted.value_or(*lag), *lag);
    }
    if (wanted) {
      const std::uint64_t at = now();
      follow_hold_.toward(*wanted, at, at);
      const lag::Duration value = follow_hold_.current();
      if (!follow_set_ || value != follow_->target()) {
        const std::uint64_t revision = follow_->delayed().revision;
        if (!follow_set_) {
          follow_->set(value);
          follow_set_ = true;
        } else {
          follow_->slew({now()}, value);
        }
        if (follow_->delayed().revision != revision) broadcast_map();
      }
    }
  }

  if (const auto lag = return_lag()) {
    const std::uint64_t at = now();
    const Timeline& played = timeline();
    const std::uint64_t bar = played.time_at(played.next_bar({at})).nanos;
    return_hold_.toward(*lag, at, bar);
  }
}

}  // namespace zelmor_mesh::session
