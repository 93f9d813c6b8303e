// Naming a mesh's peers by key, and admitting, revoking, forgetting them
// and ending the sessions this hub invited for.
#include <fmt/format.h>

#include <algorithm>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/mesh/service/inner.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::mesh {
namespace {

using inner::kTarget;
using inner::trim;
using ovanti_base::text::q;

// A copy of the mesh's last status; none before the thread described it.
std::optional<Status> status_at(const Running& running, std::size_t at) {
  // The lock covers both the size check and the copy: the return value is built before the guard
  // lets go, so callers work on a snapshot.
  std::lock_guard cell(running.statuses->lock);
  if (at >= running.statuses->list.size()) return std::nullopt;
  return running.statuses->list[at];
}

// The keys of the mesh's linked peers, of the hubs it gave up on, or both.
std::vector<PeerId> status_keys(const Running& running, std::size_t at, bool peers, bool gone) {
  std::vector<PeerId> keys;
  // The status lock is already free again here, so the keys are gathered from the copy. A mesh
  // without a status gives an empty list, not an error.
  const std::optional<Status> status = status_at(running, at);
  if (!status) return keys;
  if (peers)
    for (const PeerStatus& p : status->peers) keys.push_back(p.id);
  if (gone)
    for (const auto& g : status->gone) keys.push_back(g.key);
  return keys;
}

// Appends without checking for repeats; named_peer removes them later.
void add_admitted(std::vector<PeerId>& into, const zelmor_mesh::trust::Admission& admission) {
  for (const auto& [peer, session] : admission.peers) into.push_back(peer);
}

// The position of a running mesh, or why there is none.
std::expected<std::size_t, std::string> resolve(const std::optional<Running>& running,
                                                std::optional<std::string_view> mesh) {
  // The index comes from the running meshes and is used on them unchecked, so the caller must keep
  // the mesh lock from here until it is done with it.
  if (!running) return std::unexpected(std::string(kOff));
  return running->index(mesh);
}

// A running mesh with its admission's lock held (taken inside the mesh lock).
struct Admitting {
  // The same position picks the mesh, its status and the target of a command.
  std::size_t at = 0;
  // Points into the running mesh list, so it is good only while the mesh lock is held.
  Net* net = nullptr;
  // Declared before the lock on purpose: members are destroyed in reverse, so the mutex is
  // released before this pointer can let go of the object that contains it.
  std::shared_ptr<zelmor_mesh::trust::SharedAdmission> shared;
  std::unique_lock<std::mutex> held;
  zelmor_mesh::trust::Admission& admission() { return shared->admission; }
};

// Call with the mesh lock held. On success the admission's lock travels out inside the result and
// lasts as long as the result does, unless it is unlocked by hand.
std::expected<Admitting, std::string> admitting(std::optional<Running>& running, std::optional<std::string_view> mesh) {
  auto at = resolve(running, mesh);
  if (!at) return std::unexpected(at.error());
  Admitting a{*at, &running->meshes[*at], running->meshes[*at].endpoint->admission(), {}};
  a.held = std::unique_lock(a.shared->lock);
  return a;
}

}  // namespace

// The hint about mesh_admit is added only when the error is Unadmitted and its text is this hub's
// own segment; an Unadmitted error about some other peer keeps its plain message.
std::string refusal(const zelmor_mesh::MeshError& error, const PeerId& by, const PeerId& own) {
  if (error.kind() != zelmor_mesh::MeshError::Kind::Unadmitted || error.text() != own.segment())
    return error.message();
  return fmt::format("{} turned this hub away: {} (mesh_admit {} on that hub lets it in)", by.segment(),
                     error.message(), own.segment());
}

// A whole key is returned even if it is not among the candidates, so a caller that needs a known
// peer must check for itself. Otherwise the text is a prefix: with keys starting ab12 and ab34,
// "ab" is refused as ambiguous and "ab1" picks the first.
std::expected<PeerId, std::string> named_peer(std::string_view text, std::vector<PeerId> candidates) {
  const std::string_view wanted = trim(text);
  if (auto whole = PeerId::from_hex(wanted)) return *whole;
  std::vector<PeerId> matches;
  // Empty text is a prefix of every key and would silently pick a lone candidate.
  if (!wanted.empty())
    for (const PeerId& c : candidates)
      if (c.to_hex().starts_with(wanted)) matches.push_back(c);
  // One peer can arrive from several sources, and counting it twice would make its prefix look
  // ambiguous. Sorting comes first because unique only drops neighbours.
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  if (matches.size() == 1) return matches.front();
  if (matches.empty()) return std::unexpected(fmt::format("{} names no peer of this hub's", q(wanted)));
  return std::unexpected(fmt::format("{} names more than one peer: give more of its key", q(wanted)));
}

std::expected<PeerId, std::string> Mesh::admit(std::optional<std::string_view> mesh, std::string_view key) {
  std::lock_guard hold(lock_);
  auto a = admitting(running_, mesh);
  if (!a) return std::unexpected(a.error());
  // Hubs given up on are left out here, so a short key does not find one through the status; its
  // whole key still works.
  std::vector<PeerId> candidates = status_keys(*running_, a->at, true, false);
  {
    // Taken inside the mesh and admission locks, and held only for the copy.
    std::lock_guard joined(*a->net->joined_lock);
    for (const Joined& j : a->net->joined) candidates.push_back(j.peer);
  }
  add_admitted(candidates, a->admission());
  // Barred peers are candidates too, so a revoked one can be let back in by a short key.
  candidates.insert(candidates.end(), a->admission().barred.begin(), a->admission().barred.end());
  auto peer = named_peer(key, std::move(candidates));
  if (!peer) return peer;
  // A whole key skips the candidates, so this hub's own key can get this far.
  if (*peer == a->net->endpoint->id()) return std::unexpected(std::string("that is this hub itself"));
  a->admission().admit(*peer);
  logger::info(kTarget, "mesh {}: {} admitted", a->net->id, peer->segment());
  return peer;
}

std::expected<PeerId, std::string> Mesh::revoke(std::optional<std::string_view> mesh, std::string_view key) {
  std::lock_guard hold(lock_);
  auto a = admitting(running_, mesh);
  if (!a) return std::unexpected(a.error());
  // Both linked peers and those given up on can be named by a short key.
  std::vector<PeerId> candidates = status_keys(*running_, a->at, true, true);
  add_admitted(candidates, a->admission());
  auto peer = named_peer(key, std::move(candidates));
  if (!peer) return peer;
  // This hub's own key is barred like any other: nothing refuses it.
  a->admission().revoke(*peer);
  {
    std::lock_guard joined(*a->net->joined_lock);
    std::erase_if(a->net->joined, [&](const Joined& j) { return j.peer == *peer; });
  }
  // Sent after the admission has changed, so the link is not cut while the old admission still
  // stands.
  running_->commands->send(cmd::Disconnect{a->at, *peer});
  logger::info(kTarget, "mesh {}: {} revoked", a->net->id, peer->segment());
  return peer;
}

// Needs no admission lock, since it only reads the status and sends a command.
std::expected<PeerId, std::string> Mesh::forget(std::optional<std::string_view> mesh, std::string_view key) {
  std::lock_guard hold(lock_);
  auto at = resolve(running_, mesh);
  if (!at) return std::unexpected(at.error());
  const std::vector<PeerId> gone = status_keys(*running_, *at, false, true);
  // Whatever misses (nothing, several, a whole key not given up on) is one refusal.
  auto peer = named_peer(key, gone);
  // The search is needed because named_peer passes any whole key through unchecked.
  if (!peer || std::find(gone.begin(), gone.end(), *peer) == gone.end())
    return std::unexpected(fmt::format("{} is not a hub this one gave up on", q(trim(key))));
  running_->commands->send(cmd::Forget{*at, *peer});
  logger::info(kTarget, "mesh {}: {} forgotten", running_->meshes[*at].id, peer->segment());
  return peer;
}

std::expected<std::vector<PeerId>, std::string> Mesh::end(std::optional<std::string_view> mesh,
                                                          std::string_view session) {
  std::lock_guard hold(lock_);
  auto a = admitting(running_, mesh);
  if (!a) return std::unexpected(a.error());
  auto ended = a->admission().end(trim(session));
  // The admission is finished with, so its lock is freed before the commands go out; the mesh lock
  // still keeps the position and the net pointer good.
  a->held.unlock();
  if (!ended) return std::unexpected(ended.error().message());
  for (const PeerId& peer : *ended) running_->commands->send(cmd::Disconnect{a->at, peer});
  // Logged before the return, which moves the list out and would leave its size meaningless.
  logger::info(kTarget, "mesh {}: session {} ended ({} peers let go)", a->net->id, q(session), ended->size());
  return std::move(*ended);
}

}  // namespace zelmor::mesh
