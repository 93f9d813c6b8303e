// The session's side of the band: entering it through the hub joined, the
// maker forming it on the first roster, merging rosters, dialling every
// member and leaving. Wherever the admission's lock is taken elsewhere the
// work is held for the next poll; the mesh thread never waits on it.
#include <algorithm>
#include <mutex>
#include <set>

#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session {
namespace {

// Every hub a band counts or heard from: whom leaving it says goodbye to.
std::set<PeerId> band_members(const band::Band& band) {
  std::set<PeerId> keys = band.heard_from;
  for (const auto& [key, member] : band.members) keys.insert(key);
  return keys;
}

}  // namespace

bool Session::enter_band(const PeerId& peer) {
  const auto join = endpoint_->try_joins(peer);
  if (!join) {
    held_.entry = peer;
    return false;
  }
  if (!*join || (*join)->first.empty()) return false;
  const auto& [session, token] = **join;
  std::string name = band::band_name(peer, session);
  if (band_ && band_->name == name && !band_->refusal) return true;

  const PeerId own = id();
  const std::string local = band::local_name(own, name);
  const bool made_here = local != name;
  {
    const auto shared = endpoint_->admission();
    const std::unique_lock held(shared->lock, std::try_to_lock);
    if (!held) {
      held_.entry = peer;
      return false;
    }
    // This hub invites to the band's session under its own name for it.
    shared->admission.sessions.insert_or_assign(local, token);
  }
  const auto ticket = endpoint_->try_invite(local);
  if (!ticket) {
    held_.entry = peer;
    return false;
  }
  if (!*ticket) return false;

  // A hub is in one band at a time: the members of the band it was in are
  // told it left, or they would go on counting it. The hub it joins
  // through keeps its link.
  if (band_ && band_->name != name) {
    for (const PeerId& key : band_members(*band_))
      if (key != peer) part(key, 0);
  }
  band_ = band::Band{
      std::move(name), {**ticket, own, made_here ? 0 : band::kNoSeat, made_here}, token, {}, {}, {},
      std::nullopt};
  send_rosters([](const PeerId&) { return true; });
  return true;
}

void Session::send_rosters(const std::function<bool(const PeerId&)>& to) {
  for (const auto& link : links_) {
    const PeerId peer = link->peer();
    if (to(peer)) (void)link->send_control(band_->roster_to(kVersion, peer));
  }
}

void Session::on_roster(std::size_t index, const band::Roster& roster) {
  if (index >= links_.size()) std::abort();
  const PeerId sender = links_[index]->peer();
  bool fresh = false;
  if (!band_) {
    // The maker forms its band when the first roster for its session comes.
    const PeerId own = id();
    const std::string local = band::local_name(own, roster.name);
    if (local == roster.name) return;
    Token token;
    {
      const auto shared = endpoint_->admission();
      const std::unique_lock held(shared->lock, std::try_to_lock);
      if (!held) {
        held_.rosters.emplace_back(sender, roster);
        return;
      }
      const auto found = shared->admission.sessions.find(local);
      if (found == shared->admission.sessions.end()) return;
      token = found->second;
    }
    const auto ticket = endpoint_->try_invite(local);
    if (!ticket) {
      held_.rosters.emplace_back(sender, roster);
      return;
    }
    if (!*ticket) return;
    band_ = band::Band{roster.name, {**ticket, own, 0, true}, token, {}, {}, {}, std::nullopt};
    fresh = true;
  } else if (band_->name != roster.name) {
    return;
  }

  carry_tempo(sender, roster);
  const band::Merged merged = band_->heard(sender, roster);
  switch (merged.answer) {
    case band::Answer::Refused:
      if (fresh) band_.reset();
      return;
    case band::Answer::Full:
      part(sender, 1);
      return;
    case band::Answer::New:
    case band::Answer::Again:
      break;
  }
  if (merged.changed) {
    send_rosters([this](const PeerId& peer) { return band_->heard_from.contains(peer); });
  } else if (merged.answer == band::Answer::New) {
    (void)links_[index]->send_control(band_->roster_to(kVersion, sender));
  } else {
    return;
  }
  dial_band();
}

// The band's maker, followed again, that lists its members without this
// hub although this hub has a seat in its band: it started again and
// formed the band anew, at the tempo it had saved. It is asked for the
// tempo the band played when its link went, which it takes on its next bar
// (a change asked for a beat gone by lands there).
void Session::carry_tempo(const PeerId& sender, const band::Roster& roster) {
  if (!band_tempo_ || band_tempo_->first != sender || followed_ != sender) return;
  if (roster.members.empty()) return;
  const auto maker = band_->members.find(sender);
  if (maker == band_->members.end() || !maker->second.maker || band_->me.seat == band::kNoSeat) return;
  const double bpm = band_tempo_->second;
  band_tempo_.reset();
  if (std::ranges::any_of(roster.members, [&](const band::Member& m) { return m.key == band_->me.key; })) return;
  if (const auto index = find_link(sender))
    (void)links_[*index]->send_control(propose_message({Change::Tempo, 0, bpm}));
}

// The standing a member admitted by its ticket ends with: what the user
// gave it stays; a member new here is admitted through the band's session
// alone, so ending the session lets it go.
bool Session::tie(const PeerId& member, const std::optional<std::string>& standing) {
  const auto shared = endpoint_->admission();
  const std::unique_lock held(shared->lock, std::try_to_lock);
  if (!held) return false;
  auto& peers = shared->admission.peers;
  if (const auto found = peers.find(member); found != peers.end()) found->second = standing;
  return true;
}

void Session::dial_band() {
  for (auto& [member, standing] : std::exchange(held_.ties, {})) {
    if (!tie(member, standing)) {
      held_.ties.emplace_back(member, std::move(standing));
      held_.dial_again = true;
    }
  }
  if (!band_ || band_->refusal) return;

  const std::string session = band::local_name(id(), band_->name);
  std::vector<std::pair<PeerId, std::optional<std::string>>> due;
  {
    const auto shared = endpoint_->admission();
    const std::unique_lock held(shared->lock, std::try_to_lock);
    if (!held) {
      held_.dial_again = true;
      return;
    }
    const auto& admission = shared->admission;
    for (const auto& [key, member] : band_->members) {
      if (admission.barred.contains(key) || kept_.contains(key) || find_link(key)) continue;
      const auto before = admission.peers.find(key);
      due.emplace_back(
          key, before == admission.peers.end() ? std::optional<std::string>(session) : before->second);
    }
  }

  for (auto& [key, standing] : due) {
    const auto join = endpoint_->try_joins(key);
    if (!join) {
      held_.dial_again = true;
      continue;
    }
    if (*join && (*join)->second == band_->token) {
      keep(key, false);
      continue;
    }
    const auto admitted = endpoint_->try_admit(band_->members.at(key).ticket);
    if (!admitted) {
      held_.dial_again = true;
      continue;
    }
    if (!*admitted) continue;
    if (!tie(key, standing)) {
      held_.ties.emplace_back(key, std::move(standing));
      held_.dial_again = true;
    }
    keep(key, false);
  }
}

std::vector<PeerId> Session::leave() {
  if (!band_) return {};
  const band::Band band = std::move(*band_);
  band_.reset();
  const std::set<PeerId> keys = band_members(band);
  for (const PeerId& key : keys) part(key, 0);
  return {keys.begin(), keys.end()};
}

void Session::band(std::optional<band::BandStatus>& into) const {
  if (!band_) return into.reset();
  if (!into) into.emplace();
  band::status_of(*band_, *into);
}

}  // namespace zelmor_mesh::session
