#include "zelmor-mesh/session.hpp"

#include <algorithm>
#include <limits>

#include "zelmor-mesh/signals.hpp"

namespace zelmor_mesh::session {

namespace {

bool in_path(const stream::StreamDesc& description, const PeerId& peer) {
  return std::ranges::find(description.path, peer) != description.path.end();
}

// Erases every entry of a map keyed by (peer, stream id) for one peer.
template <typename Map>
void erase_peer(Map& map, const PeerId& peer) {
  auto from = map.lower_bound({peer, 0});
  auto to = from;
  while (to != map.end() && to->first.first == peer) ++to;
  map.erase(from, to);
}

}  // namespace

Session::Session(std::shared_ptr<MeshEndpoint> endpoint, std::shared_ptr<const ovanti_time::Clock> clock,
                 Timeline timeline)
    : endpoint_(std::move(endpoint)), clock_(std::move(clock)), own_(std::move(timeline)) {}

Session::~Session() {
  // Dial threads still out finish on their own; what they bring is dropped.
  dials_->close();
}

std::optional<std::size_t> Session::find_link(const PeerId& peer) const {
  for (std::size_t i = 0; i < links_.size(); ++i) {
    if (links_[i]->peer() == peer) return i;
  }
  return std::nullopt;
}

void Session::added(std::unique_ptr<Link> link, bool incoming) {
  const PeerId peer = link->peer();
  const std::uint64_t at = now();

  // Two hubs that dialled each other at once both keep the link the lower
  // key dialled, so they settle on the same one without a word.
  if (const auto since = link_since_.find(peer); since != link_since_.end()) {
    if (find_link(peer)) {
      const bool old_incoming = accepted_.contains(peer);
      if (old_incoming != incoming && age(at, since->second) < kCrossedWindowNs) {
        const PeerId own = id();
        const PeerId& old_dialler = old_incoming ? peer : own;
        const PeerId& new_dialler = incoming ? peer : own;
        if (old_dialler < new_dialler) return;
      }
    }
  }

  link_since_[peer] = at;
  heard_at_[peer] = at;
  if (followed_ != peer) send_map(*link);
  lost_.erase(peer);
  if (incoming) {
    accepted_.insert(peer);
  } else {
    accepted_.erase(peer);
  }
  for (const auto& [id, description] : published_) {
    if (!in_path(description, peer)) (void)link->send_control(describe(peer, description));
  }
  if (codec_ask_) (void)link->send_control(codec_ask_message(*codec_ask_));
  if (own_wants_) (void)link->send_control(signals::wants(*own_wants_));
  if (band_) {
    // A relinked member proves itself again before it hears the members.
    band_->heard_from.erase(peer);
    (void)link->send_control(band_->roster_to(kVersion, peer));
  }
  if (const auto parting = parting_.find(peer); parting != parting_.end()) {
    (void)link->send_control(part_message(parting->second.second));
  }
  std::erase_if(links_, [&](const std::unique_ptr<Link>& held) { return held->peer() == peer; });
  links_.push_back(std::move(link));
}

void Session::forget_streams(const PeerId& peer) {
  erase_peer(peer_streams_, peer);
  erase_peer(codec_per_stream_, peer);
  erase_peer(reports_heard_, peer);
  erase_peer(tallies_, peer);
  heard_maps_.erase(peer);
  codec_asks_.erase(peer);
  peer_wants_.erase(peer);
}

void Session::gone(std::size_t index, bool by_poll) {
  if (index >= links_.size()) std::abort();
  std::unique_ptr<Link> link = std::move(links_[index]);
  links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(index));
  const PeerId peer = link->peer();
  forget_streams(peer);
  link_since_.erase(peer);
  heard_at_.erase(peer);
  if (band_) band_->heard_from.erase(peer);
  // A parting outlives the link it was said on: the peer may have dropped
  // that link unread (a crossed dial keeps the other), and a link it opens
  // again within the parting hears the part message anew.
  accepted_.erase(peer);
  // Nothing ever sets `keep_incoming_`, so a link that dialled in and is
  // found dead is not kept for itself. A member of this hub's band is, as
  // every member keeps the others: the hub that made the band holds only
  // links its members dialled, and once those links go (its address
  // changed, so the members' dials miss it) its own dials from where it is
  // now are what brings the band together again.
  if (by_poll && band_ && band_->members.contains(peer) && !kept_.contains(peer)) held_.dial_again = true;
  if (followed_ == peer) {
    followed_.reset();
    // The beat carries on from what was playing.
    if (follow_) own_ = follow_->delayed();
    if (band_) band_tempo_.emplace(peer, own_.in_force_at({now()}).bpm);
    follow_.reset();
    follow_set_ = false;
  }
}

bool Session::disconnect(const PeerId& peer) {
  kept_.erase(peer);
  lost_.erase(peer);
  silence_said_.erase(peer);
  if (const auto index = find_link(peer)) {
    gone(*index, false);
    return true;
  }
  return false;
}

void Session::part(const PeerId& peer, std::uint8_t reason) {
  kept_.erase(peer);
  lost_.erase(peer);
  if (const auto index = find_link(peer)) (void)links_[*index]->send_control(part_message(reason));
  parting_[peer] = {now(), reason};
}

void Session::take_in(const PeerId& peer, std::unique_ptr<Link> link) {
  // A link to the peer already there stays unless the peer dialled it, when
  // the crossed-dial rule of `added` decides between the two.
  if (!find_link(peer) || accepted_.contains(peer)) added(std::move(link), false);
}

void Session::joined_through(const PeerId& peer, std::unique_ptr<Link> link) {
  followed_ = peer;
  if (link) take_in(peer, std::move(link));
  followed(peer);
  enter_band(peer);
}

void Session::peers(std::vector<Peer>& into) const {
  into.resize(links_.size());
  for (std::size_t i = 0; i < links_.size(); ++i) {
    const Link& link = *links_[i];
    Peer& row = into[i];
    row.name = link.name();
    row.key = link.peer();
    row.followed = followed_ == link.peer();
    row.path = static_cast<std::uint8_t>(link.path());
    row.round_trip.reset();
    if (row.followed && shared_clock_->synced.load())
      row.round_trip = std::chrono::nanoseconds(static_cast<std::int64_t>(shared_clock_->round_trip.load()));
  }
}

std::optional<std::uint16_t> Session::free_id(std::uint16_t wanted) const {
  for (std::uint32_t id = wanted; id <= 65'535; ++id) {
    if (!published_.contains(static_cast<std::uint16_t>(id))) return static_cast<std::uint16_t>(id);
  }
  return std::nullopt;
}

const stream::StreamDesc* Session::published(std::uint16_t id) const {
  const auto found = published_.find(id);
  return found == published_.end() ? nullptr : &found->second;
}

std::vector<std::uint8_t> Session::describe(const PeerId& peer, const stream::StreamDesc& description) const {
  const auto codec = codec_per_stream_.find({peer, description.id});
  if (codec == codec_per_stream_.end() && !signing_key_) return description.encode(kVersion);
  stream::StreamDesc sent = description;
  if (codec != codec_per_stream_.end()) sent.codec = codec->second;
  if (signing_key_) sent = sent.signed_with(*signing_key_);
  return sent.encode(kVersion);
}

void Session::publish(stream::StreamDesc description) {
  for (const auto& link : links_) {
    const PeerId peer = link->peer();
    if (!in_path(description, peer)) (void)link->send_control(describe(peer, description));
  }
  const std::uint16_t id = description.id;
  published_.insert_or_assign(id, std::move(description));
}

void Session::unpublish(std::uint16_t id) {
  const auto found = published_.find(id);
  if (found == published_.end()) return;
  const stream::StreamDesc removed = std::move(found->second);
  published_.erase(found);
  const std::vector<std::uint8_t> message = withdraw_message(id);
  for (const auto& link : links_) {
    if (!in_path(removed, link->peer())) (void)link->send_control(message);
  }
}

std::expected<std::size_t, MeshError> Session::send_to(Medium medium, const UnitHeader& header,
                                                       std::span<const std::uint8_t> payload,
                                                       const Filter& filter) {
  const auto found = published_.find(header.stream);
  const stream::StreamDesc* description = found == published_.end() ? nullptr : &found->second;
  std::size_t limit = kBufferBytes;
  for (const auto& link : links_) limit = std::min(limit, link->max_datagram());
  const std::size_t length = kHeaderBytes + payload.size();
  if (length > limit) return std::unexpected(MeshError::too_big(length, limit));
  UnitHeader out = header;
  // Between taking a hub to follow and placing its map, this hub still plays
  // a beat of its own, which means nothing to the band: a unit stamped with
  // it would be measured seconds late (or early) against the band's line,
  // and the hubs it comes back to would hold their program that long. It
  // goes without a beat, so it is played but never measured.
  if (medium != Medium::Signals && followed_ && !follow_) out.beat = std::numeric_limits<double>::quiet_NaN();
  out.write(std::span<std::uint8_t, kHeaderBytes>(send_buffer_.data(), kHeaderBytes));
  std::copy(payload.begin(), payload.end(), send_buffer_.begin() + kHeaderBytes);
  const std::span<const std::uint8_t> datagram(send_buffer_.data(), length);
  std::size_t sent = 0;
  for (const auto& link : links_) {
    const PeerId peer = link->peer();
    if (description && in_path(*description, peer)) continue;
    if (!filter(peer)) continue;
    if (link->send_datagram(medium, datagram)) ++sent;
  }
  return sent;
}

std::expected<std::size_t, MeshError> Session::send(Medium medium, const UnitHeader& header,
                                                    std::span<const std::uint8_t> payload) {
  static const Filter every = [](const PeerId&) { return true; };
  return send_to(medium, header, payload, every);
}

void Session::set_wants(std::vector<std::string> rules) {
  if (own_wants_ == rules) return;
  const std::vector<std::uint8_t> message = signals::wants(rules);
  for (const auto& link : links_) (void)link->send_control(message);
  own_wants_ = std::move(rules);
}

std::size_t Session::send_signals(const PeerId& peer, signals::Outbox& outbox) {
  const std::uint64_t at = now();
  const std::int64_t mesh = shared_clock_->to_mesh(at);
  const double beat = timeline().beat_at({at});
  const auto index = find_link(peer);
  if (!index) return 0;
  Link& link = *links_[*index];
  std::size_t count = 0;
  outbox.flush(
      at, mesh, std::min(link.max_datagram(), kBufferBytes),
      [&](std::span<const std::uint8_t> unit) {
        if (link.send_datagram(Medium::Signals, unit)) ++count;
      },
      beat);
  return count;
}

const stream::StreamDesc* Session::stream(const PeerId& peer, std::uint16_t id) const {
  const auto found = peer_streams_.find({peer, id});
  return found == peer_streams_.end() ? nullptr : &found->second;
}

const TempoMap* Session::heard_map(const PeerId& peer) const {
  const auto found = heard_maps_.find(peer);
  return found == heard_maps_.end() ? nullptr : &found->second;
}

std::optional<std::optional<std::uint8_t>> Session::asked(const PeerId& peer) const {
  const auto found = codec_asks_.find(peer);
  if (found == codec_asks_.end()) return std::nullopt;
  return found->second;
}

std::optional<Heard> Session::reported(const PeerId& peer, std::uint16_t id) const {
  const auto found = reports_heard_.find({peer, id});
  if (found == reports_heard_.end()) return std::nullopt;
  return found->second;
}

const std::vector<std::string>* Session::wants(const PeerId& peer) const {
  const auto found = peer_wants_.find(peer);
  return found == peer_wants_.end() ? nullptr : &found->second;
}

}  // namespace zelmor_mesh::session
