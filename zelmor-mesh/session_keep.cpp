// Kept peers and joins: the dial threads, their results, the back-off and
// the per-poll upkeep.
#include <system_error>
#include <thread>

#include "ovanti-base/saturate.hpp"
#include "ovanti-base/thread_name.hpp"
#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session {

// Runs on the dial thread. After close() the result is refused and dies with the parameter, and a
// link in it with it.
bool DialChannel::send(DialResult result) {
  const std::lock_guard held(lock_);
  if (closed_) return false;
  results_.push_back(std::move(result));
  return true;
}

std::optional<DialResult> DialChannel::try_take() {
  // The polling thread must not wait for a dial thread: a busy lock reads as an empty queue, and
  // the result is taken on a later poll.
  const std::unique_lock held(lock_, std::try_to_lock);
  if (!held || results_.empty()) return std::nullopt;
  DialResult result = std::move(results_.front());
  results_.pop_front();
  return result;
}

void DialChannel::close() {
  // Declared before the guard, so it is destroyed after the lock is released: the dropped results
  // end outside the lock.
  std::deque<DialResult> dropped;
  const std::lock_guard held(lock_);
  closed_ = true;
  dropped.swap(results_);
}

// The detached thread shares ownership of the endpoint and the channel, so a slow connect can
// outlast the session that asked. False means that no thread started and no result will come.
bool dial(std::shared_ptr<MeshEndpoint> endpoint, std::shared_ptr<DialChannel> sender, const PeerId& peer,
          std::uint64_t token) {
  try {
    std::thread([endpoint = std::move(endpoint), sender = std::move(sender), peer, token] {
      ovanti_base::threads::set_name("mesh-dial");
      Dialled result = endpoint->connect(peer);
      (void)sender->send({peer, token, std::move(result)});
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// 2 when the lock is taken elsewhere and nothing is known, 1 when admitted, 0 when unknown or
// barred; a bar outweighs an admission.
int try_admission(MeshEndpoint& endpoint, const PeerId& peer) {
  const auto shared = endpoint.admission();
  const std::unique_lock held(shared->lock, std::try_to_lock);
  if (!held) return 2;
  const auto& admission = shared->admission;
  return admission.peers.contains(peer) && !admission.barred.contains(peer) ? 1 : 0;
}

bool Session::start_dial(const PeerId& peer, std::uint64_t token) {
  if (!dialer_(endpoint_, dials_, peer, token)) return false;
  // Counts dials still out, so that poll() goes on taking results when no peer is kept.
  ++dials_out_;
  return true;
}

void Session::keep(const PeerId& peer, bool follow) {
  if (follow) {
    for (auto& [key, keep] : kept_) keep.follow = false;
  }
  // Asking for the peer again ends a parting from it.
  parting_.erase(peer);
  // A fresh token makes the result of a dial begun for an earlier row stale in dial_results().
  // Nothing is dialled here: next_at is empty, which upkeep() takes as due now.
  const std::uint64_t token = ++dial_serial_;
  Keep keep;
  keep.since = now();
  keep.token = token;
  keep.follow = follow;
  kept_.insert_or_assign(peer, std::move(keep));
  if (follow) enter_band(peer);
}

void Session::kept(std::vector<Kept>& into) const {
  into.resize(kept_.size());
  auto row = into.begin();
  for (const auto& [key, keep] : kept_) {
    Keeping& state = row->state;
    // Tested before the link, since upkeep() passes over a row given up and never clears its
    // error.
    if (keep.given_up) {
      state.state = Keeping::State::GaveUp;
      state.failures = keep.failures;
      state.error = keep.last_error.value_or(MeshError::closed());
    } else if (find_link(key)) {
      state.state = Keeping::State::Linked;
      state.failures = 0;
      state.error.reset();
    } else if (keep.last_error) {
      // Dialled again after a failure: the row says why the last dial
      // failed until one gets through.
      state.state = Keeping::State::Failing;
      state.failures = keep.failures;
      state.error = keep.last_error;
    } else {
      state.state = Keeping::State::Dialling;
      state.failures = keep.failures;
      state.error.reset();
    }
    row->key = key;
    row->follow = keep.follow;
    row->automatic = false;
    ++row;
  }
}

void Session::lost(std::vector<Lost>& into) const {
  const auto rows = std::views::values(lost_);
  into.assign(rows.begin(), rows.end());
}

bool Session::forget(const PeerId& peer) {
  return lost_.erase(peer) > 0;
}

void Session::ask_join(const PeerId& peer) {
  parting_.erase(peer);
  if (find_link(peer)) {
    // A join dial still out loses its entry, so its result is not reported as a second outcome.
    pending_joins_.erase(peer);
    anew_joins_.erase(peer);
    followed_ = peer;
    followed(peer);
    enter_band(peer);
    join_outcomes_.push_back({peer, {}});
    return;
  }
  // One dial serves repeated asks, which share its one outcome.
  if (pending_joins_.contains(peer)) return;
  const std::uint64_t token = ++dial_serial_;
  if (start_dial(peer, token)) {
    pending_joins_[peer] = token;
  } else {
    join_outcomes_.push_back(
        {peer, std::unexpected(MeshError::unreachable(peer.segment(), "no thread to dial it on"))});
  }
}

void Session::ask_join_anew(const PeerId& peer) {
  if (!find_link(peer)) return ask_join(peer);
  if (pending_joins_.contains(peer)) return;
  const std::uint64_t token = ++dial_serial_;
  if (!start_dial(peer, token)) {
    join_outcomes_.push_back(
        {peer, std::unexpected(MeshError::unreachable(peer.segment(), "no thread to dial it on"))});
    return;
  }
  // Recorded only once the dial has started. The present link stays up meanwhile, and a dial that
  // fails leaves it as it was.
  pending_joins_[peer] = token;
  anew_joins_.insert(peer);
}

std::vector<JoinOutcome> Session::take_joins() {
  return std::exchange(join_outcomes_, {});
}

std::vector<Silenced> Session::take_silenced() {
  return std::exchange(silenced_, {});
}

// Tokens come from one serial, so a result matches a join or a kept row, not both. The loop also
// ends on a busy lock, leaving the rest for the next poll.
void Session::dial_results(std::uint64_t at) {
  while (auto taken = dials_->try_take()) {
    if (dials_out_ > 0) --dials_out_;
    DialResult& result = *taken;
    if (const auto join = pending_joins_.find(result.peer);
        join != pending_joins_.end() && join->second == result.token) {
      pending_joins_.erase(join);
      const bool anew = anew_joins_.erase(result.peer) > 0;
      if (result.result && anew) {
        // The peer took the new link in place of the one it had, so this
        // side does the same, by the crossed-dial rule both sides share.
        if (*result.result) added(std::move(*result.result), false);
        // Finds the link now and reports success at once, or dials again if none stands. The
        // pending entry had to go first, or that second dial would be skipped.
        ask_join(result.peer);
      } else if (result.result) {
        joined_through(result.peer, std::move(*result.result));
        join_outcomes_.push_back({result.peer, {}});
      } else {
        join_outcomes_.push_back({result.peer, std::unexpected(result.result.error())});
      }
      continue;
    }
    const auto found = kept_.find(result.peer);
    if (found == kept_.end() || found->second.token != result.token) continue;  // stale: its link closes
    Keep& keep = found->second;
    keep.dialling = false;
    if (result.result) {
      keep.failures = 0;
      keep.last_error.reset();
      keep.backoff = kFirstBackoffNs;
      // If the peer linked by another way while this dial was out, take_in() gets the new link and
      // upkeep() does the following.
      if (keep.follow && !find_link(result.peer)) {
        followed_ = result.peer;
        added(std::move(*result.result), false);
        followed(result.peer);
      } else {
        take_in(result.peer, std::move(*result.result));
      }
      continue;
    }
    const MeshError& error = result.result.error();
    switch (error.kind()) {
      case MeshError::Kind::BadTicket:
      case MeshError::Kind::Forged:
      case MeshError::Kind::Unadmitted:
      case MeshError::Kind::WrongSession:
      case MeshError::Kind::BadToken:
        // Dialling again would not cure these refusals, so the row rests until keep() replaces it.
        keep.given_up = true;
        keep.last_error = error;
        break;
      default:
        ++keep.failures;
        keep.last_error = error;
        // Set from the back-off before it doubles: a first wait of b is followed by 2b, then 4b,
        // up to kLastBackoffNs.
        keep.next_at = ovanti_base::saturating_add(at, keep.backoff);
        keep.backoff = std::min(2 * keep.backoff, kLastBackoffNs);
        break;
    }
  }
}

void Session::upkeep(std::uint64_t at) {
  std::optional<PeerId> to_follow;
  for (auto& [key, keep] : kept_) {
    if (keep.dialling || keep.given_up) continue;
    if (find_link(key)) {
      // Cleared while linked, so a link that is lost is dialled again at once, with the shortest
      // back-off after a failure.
      keep.next_at.reset();
      keep.failures = 0;
      keep.last_error.reset();
      keep.backoff = kFirstBackoffNs;
      keep.since = at;
      if (keep.follow && followed_ != key) to_follow = key;
      continue;
    }
    if (!keep.next_at) keep.next_at = at;
    if (at < *keep.next_at) continue;
    if (start_dial(key, keep.token)) {
      keep.dialling = true;
      keep.next_at.reset();
    } else {
      // No thread could start: the row waits one back-off, without counting a failure or doubling
      // the wait.
      keep.next_at = ovanti_base::saturating_add(at, keep.backoff);
    }
  }
  // Left until the loop is done, so that nothing followed() does to kept_ can upset the iteration.
  // keep() lets one row at most follow, so one slot is enough.
  if (to_follow) followed(*to_follow);
}

}  // namespace zelmor_mesh::session
