// Joining other hubs' sessions by their tickets, and the joined tickets
// each mesh keeps for its next start.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/mesh/service/inner.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-mesh-overlay/endpoint.hpp"

namespace zelmor::mesh {
namespace {

using inner::kTarget;
using inner::trim;
// A transport gives up a dial after 10 s: the join waits a little longer, so
// that a dial that failed answers why ("peer … is unreachable: timed out")
// rather than the wait running out first.
constexpr std::chrono::seconds kJoinWait{12};
using zelmor_mesh::MeshError;
using Outcome = std::expected<void, MeshError>;

// A refusal as a log line may show it: a ticket the transport cannot read
// is not repeated, since it holds its session's token.
std::string without_ticket(const MeshError& error) {
  std::string line = error.message();
  if (error.kind() != MeshError::Kind::BadTicket) return line;
  line.resize(line.size() - std::min(line.size(), error.text().size()));
  while (!line.empty() && (line.back() == ' ' || line.back() == ':')) line.pop_back();
  return line;
}

// Why a mesh cannot join a ticket, in words that do not repeat it (it
// holds its session's token): one of the other transport names that one.
std::string refused_ticket(const MeshError& error, const Net& net, std::string_view ticket) {
  if (error.kind() != MeshError::Kind::BadTicket) return error.message();
  const std::string_view runs = net.backend == Transport::overlay ? "overlay" : "kelp";
  const std::string_view text = trim(ticket);
  const std::size_t colon = text.find(':');
  if (text.starts_with("zelmor-") && colon != std::string_view::npos) {
    const std::string_view word = text.substr(7, colon - 7);
    if (word != runs && (word == "kelp" || word == "overlay"))
      return fmt::format("{} {} ticket, and the mesh {} runs {}: join it on a mesh of {} ([[mesh.more]] with "
                         "transport = {})",
                         word == "overlay" ? "an" : "a", word, net.id, runs, word, ovanti_base::text::q(word));
  }
  // One that starts as this mesh's tickets do and still does not read was
  // cut or changed on its way here.
  if (text.starts_with(fmt::format("zelmor-{}:", runs)))
    return "this ticket is broken (cut short, or changed on the way): ask for a new one";
  return fmt::format("not a ticket the mesh {} can read (its tickets start zelmor-{}:): ask for a new one", net.id,
                     runs);
}

}  // namespace

std::expected<std::size_t, std::string> Running::for_ticket(std::optional<std::string_view> name,
                                                            std::string_view ticket) const {
  if (name && !trim(*name).empty()) return index(name);
  const std::string_view text = trim(ticket);
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const std::string_view prefix = meshes[i].backend == Transport::overlay ? "zelmor-overlay:" : "zelmor-kelp:";
    if (text.starts_with(prefix)) return i;
  }
  return std::size_t{0};
}

std::expected<zelmor_mesh::PeerInfo, MeshError> Net::admit(std::string_view ticket) {
  const std::string copy(trim(ticket));
  auto admitted = endpoint->admit(copy);
  if (!admitted) return std::unexpected(admitted.error());
  if (admitted->key == endpoint->id()) return std::unexpected(MeshError::io("that is this hub's own ticket"));
  return *admitted;
}

void Net::record(const zelmor_mesh::PeerInfo& peer, std::string_view ticket) {
  const std::string_view text = trim(ticket);
  const std::size_t slash = text.rfind('/');
  // Tickets carry the session name escaped: the row shows it as it was named.
  std::string session =
      zelmor_mesh::Ticket::unescape(slash == std::string_view::npos ? text : text.substr(slash + 1));
  std::lock_guard hold(*joined_lock);
  std::erase_if(joined, [&](const Joined& j) { return j.peer == peer.key; });
  joined.push_back(Joined{peer.name, std::move(session), std::string(text), peer.key});
}

void Net::restore(const PeerId& peer) {
  std::optional<std::string> ticket;
  {
    std::lock_guard hold(*joined_lock);
    for (const Joined& j : joined)
      if (j.peer == peer) ticket = j.ticket;
  }
  if (ticket) (void)endpoint->admit(*ticket);
}

void Net::readdress() {
  if (backend != Transport::overlay) return;
  auto* overlay = dynamic_cast<zelmor_mesh_overlay::OverlayEndpoint*>(endpoint.get());
  if (!overlay) return;
  std::lock_guard hold(*joined_lock);
  for (Joined& j : joined) {
    std::optional<std::string> newer = overlay->readdressed(j.ticket);
    if (!newer) continue;
    j.ticket = std::move(*newer);
    std::string_view address;
    if (const std::size_t at = j.ticket.rfind('@'); at != std::string::npos) {
      address = std::string_view(j.ticket).substr(at + 1);
      address = address.substr(0, address.find('/'));
    }
    logger::info(kTarget, "mesh {}: {} found at {}; its ticket kept so", id, j.peer.segment(), address);
  }
}

std::expected<PeerId, std::string> Mesh::join(std::optional<std::string_view> mesh, std::string_view ticket) {
  std::unique_lock hold(lock_);
  if (!running_) return std::unexpected(std::string(kOff));
  auto at = running_->for_ticket(mesh, ticket);
  if (!at) return std::unexpected(at.error());
  Net& net = running_->meshes[*at];
  auto admitted = net.admit(ticket);
  if (!admitted) return std::unexpected(refused_ticket(admitted.error(), net, ticket));
  const std::string id = net.id;
  const PeerId own = net.endpoint->id();
  std::shared_ptr<Commands> commands = running_->commands;
  hold.unlock();

  auto box = std::make_shared<inner::ReplyBox<Outcome>>();
  {
    auto sender = std::make_shared<inner::ReplySender<Outcome>>(box);
    JoinReply reply = [sender](Outcome outcome) { sender->give(std::move(outcome)); };
    if (!commands->send(cmd::Join{*at, admitted->key, std::move(reply)}))
      return std::unexpected(std::string("the mesh stopped"));
  }
  // Only the thread's copy of the sender is left: it answers, or closes the box.
  std::expected<void, std::string> linked;
  if (!box->ready.try_acquire_for(kJoinWait) || !box->answer)
    linked = std::unexpected(fmt::format("no link to {} in time", admitted->key.segment()));
  else if (!*box->answer)
    linked = std::unexpected(refusal(box->answer->error(), admitted->key, own));

  // The meshes may have stopped or started again meanwhile: the ticket is
  // kept on the mesh of the same id, if it still runs.
  hold.lock();
  Net* kept_on = nullptr;
  if (running_)
    if (auto again = running_->index(id)) kept_on = &running_->meshes[*again];
  // The hub admitted this ticket's hello, so it is the one kept, and the
  // one the next start joins; a refused one leaves the endpoint dialling
  // the hub as the kept ticket says.
  if (kept_on && linked) kept_on->record(*admitted, ticket);
  if (kept_on && !linked) kept_on->restore(admitted->key);
  if (!linked) return std::unexpected(linked.error());
  if (!running_) return std::unexpected(std::string(kOff));
  if (!kept_on) return std::unexpected(running_->index(id).error());
  return admitted->key;
}

void Mesh::rejoin(std::optional<std::string_view> mesh, const std::vector<std::string>& tickets) {
  std::lock_guard hold(lock_);
  if (!running_) return;
  auto at = running_->index(mesh);
  if (!at) return;
  Net& net = running_->meshes[*at];
  std::vector<PeerId> order;
  for (const std::string& ticket : tickets) {
    auto admitted = net.admit(ticket);
    if (!admitted) {
      logger::warn(kTarget, "mesh {}: a kept ticket let go: {}", net.id, without_ticket(admitted.error()));
      continue;
    }
    std::erase(order, admitted->key);
    order.push_back(admitted->key);
    net.record(*admitted, ticket);
  }
  // The last kept ticket decides the band this hub enters.
  for (std::size_t i = 0; i < order.size(); ++i) {
    running_->commands->send(cmd::Keep{*at, order[i], i + 1 == order.size()});
    logger::info(kTarget, "mesh {}: joins {} again", net.id, order[i].segment());
  }
}

}  // namespace zelmor::mesh
