// The poll: every link drained each turn without waiting, each control
// message dispatched by kind, each datagram through the intake, then the
// session's upkeep.
#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Eight bytes of a datagram, most significant first.
std::uint64_t read_u64(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

void Session::refuse(const PeerId& sender, std::uint16_t id) {
  peer_streams_.erase({sender, id});
  refused_.insert({sender, id});
}

void Session::describe_rule(const PeerId& sender, stream::StreamDesc&& description) {
  const PeerId own = id();
  const auto& path = description.path;
  const bool passed_here = std::ranges::find(path, own) != path.end();
  const bool from_sender = !path.empty() && path.back() == sender;
  const stream::Verdict verdict = description.chain_verdict();
  if (passed_here || !from_sender || verdict == stream::Verdict::Broken ||
      (verdict == stream::Verdict::Unsigned && signed_only_)) {
    refuse(sender, description.id);
    return;
  }
  const StreamKey key{sender, description.id};
  refused_.erase(key);
  peer_streams_.insert_or_assign(key, std::move(description));
}

void Session::dispatch(std::size_t index, const PeerId& sender, Control&& message, bool& parted) {
  std::visit(Overloaded{
                 [&](TempoMap& map) {
                   if (followed_ == sender) {
                     const ClockSync& clock = *shared_clock_;
                     if (!clock.on.load() || clock.synced.load()) {
                       place(std::move(map), false);
                     } else {
                       pending_map_ = std::move(map);
                     }
                   } else {
                     heard_maps_.insert_or_assign(sender, std::move(map));
                   }
                 },
                 [&](Proposal& proposal) { propose(proposal.change, proposal.at, proposal.value); },
                 [&](stream::StreamDesc& description) { describe_rule(sender, std::move(description)); },
                 [&](stream::OtherKind& other) { refuse(sender, other.id); },
                 [&](Withdraw& withdraw) {
                   peer_streams_.erase({sender, withdraw.id});
                   refused_.erase({sender, withdraw.id});
                 },
                 [&](CodecAsk& ask) { codec_asks_.insert_or_assign(sender, ask.codec); },
                 [&](Report& report) {
                   reports_heard_.insert_or_assign(StreamKey{sender, report.stream},
                                                   Heard{report.units, report.lost, report.late, now()});
                 },
                 [&](RosterBody& body) {
                   if (const auto roster = band::decode_roster(body.bytes)) on_roster(index, *roster);
                 },
                 [&](Part& part) {
                   if (band_) {
                     if (part.full()) band_->refusal = {sender, band::Bye{band::Bye::Kind::Full}};
                     band_->bye(sender);
                   }
                   to_disconnect_.push_back(sender);
                   parted = true;
                 },
                 [&](Wants& wants) { peer_wants_.insert_or_assign(sender, std::move(wants.rules)); },
             },
             message);
}

void Session::intake(Link& link, const PeerId& sender, Medium medium, std::size_t length,
                     std::uint64_t arrival, const OnUnit& on_unit) {
  const std::span<const std::uint8_t> datagram(buffer_.data(), length);
  const auto header = UnitHeader::read(datagram);
  if (!header) return;
  const stream::StreamDesc* description = nullptr;
  bool late = false;
  if (medium == Medium::Timing) {
    if (header->kind == 1 && length >= kPingBytes) {
      const std::uint64_t at = now();
      const auto answer = answer_datagram(shared_clock_->to_mesh(at), timeline().beat_at({at}), datagram,
                                          shared_clock_->to_mesh(arrival));
      (void)link.send_datagram(Medium::Timing, answer);
      return;
    }
    // The clock fitting takes the followed hub's answers; nothing else does.
    if (header->kind == 2 && length >= kAnswerBytes) {
      if (followed_ == sender) {
        feed_.sample(read_u64(datagram.subspan(24)), static_cast<std::int64_t>(read_u64(datagram.subspan(32))),
                     header->mesh, arrival);
      }
      return;
    }
    description = stream(sender, header->stream);
  } else {
    if (refused_.contains({sender, header->stream})) return;
    description = stream(sender, header->stream);
    late = measure(sender, medium, *header, arrival);
    // The followed hub's units, against when its placed map said they were
    // due, show how its clock drifts from this one.
    if (medium != Medium::Signals && std::isfinite(header->beat) && followed_ == sender && follow_ && basis_) {
      const double due = static_cast<double>(played(sender).time_at(header->beat).nanos);
      rate_fit_.add(add_saturating(basis_->mesh_origin, round_saturating((due - basis_->host_origin) / basis_->rate)),
                    arrival);
    }
  }
  on_unit(ReceivedUnit{datagram.subspan(kHeaderBytes), sender, *header, arrival, description,
                       static_cast<std::uint8_t>(medium), late});
}

void Session::poll(const OnUnit& on_unit) {
  while (auto link = endpoint_->accept()) added(std::move(link), true);

  std::size_t index = 0;
  while (index < links_.size()) {
    Link& link = *links_[index];
    const PeerId sender = link.peer();
    bool failed = false;
    bool silent = false;
    bool parted = false;
    bool heard = false;
    while (!parted) {
      auto got = link.try_recv_control();
      if (!got) {
        failed = true;
        break;
      }
      if (!*got) break;
      heard = true;
      if (auto message = read_control(**got)) dispatch(index, sender, std::move(*message), parted);
    }
    while (true) {
      auto got = link.try_recv_datagram(buffer_);
      if (!got) {
        failed = true;
        break;
      }
      if (!*got) break;
      heard = true;
      // The clock's pings and answers take the kernel's arrival time, where
      // the link has it; units take the time this poll makes them
      // available, which is what their lag and playout depend on.
      const std::uint64_t arrival =
          (*got)->first == Medium::Timing ? link.arrived().value_or(now()) : now();
      intake(link, sender, (*got)->first, (*got)->second, arrival, on_unit);
    }
    // Read after the drain, so that a poll that comes late after a stall
    // of this thread counts what waited for it.
    if (!failed) {
      const std::uint64_t at = now();
      std::uint64_t& last = heard_at_.try_emplace(sender, at).first->second;
      if (heard) {
        last = at;
        // A link that carries for as long again ends the silence that was
        // said, so that the next one is said too.
        if (const auto since = link_since_.find(sender);
            since != link_since_.end() && age(at, since->second) >= kSilentNs)
          silence_said_.erase(sender);
      } else if (age(at, last) >= kSilentNs) {
        // Said once: on a wire that keeps failing, the links dialled anew
        // may stop again and again before one carries.
        if (silence_said_.insert(sender).second) silenced_.push_back({sender, age(at, last)});
        failed = true;
        silent = true;
      }
    }
    if (failed) {
      // A kept peer's row says at once why it is not linked, until a dial
      // that fails says why that dial did.
      if (const auto kept = kept_.find(sender); kept != kept_.end() && !kept->second.given_up)
        kept->second.last_error =
            silent ? MeshError::unreachable(
                         sender.segment(),
                         "its link carried nothing for " + std::to_string(kSilentNs / 1'000'000'000) + " s")
                   : MeshError::closed();
      gone(index, true);
    } else {
      ++index;
    }
  }

  for (const PeerId& peer : std::exchange(to_disconnect_, {})) disconnect(peer);

  if (!parting_.empty()) {
    const std::uint64_t at = now();
    std::vector<PeerId> due;
    for (const auto& [peer, entry] : parting_) {
      if (age(at, entry.first) >= kPartingNs) due.push_back(peer);
    }
    for (const PeerId& peer : due) {
      parting_.erase(peer);
      disconnect(peer);
    }
  }

  if (!kept_.empty() || dials_out_ > 0) {
    const std::uint64_t at = now();
    dial_results(at);
    upkeep(at);
  }

  if (auto entry = std::exchange(held_.entry, std::nullopt)) enter_band(*entry);
  for (auto& [peer, roster] : std::exchange(held_.rosters, {})) {
    if (const auto at = find_link(peer)) on_roster(*at, roster);
  }
  if (std::exchange(held_.dial_again, false)) dial_band();

  const ClockSync& clock = *shared_clock_;
  if (pending_map_ && (!clock.on.load() || clock.synced.load())) {
    TempoMap map = std::move(*pending_map_);
    pending_map_.reset();
    place(std::move(map), false);
  }

  // The mesh clock started over: what was placed by the old offset is
  // placed again by the new one, once the clock holds a sample.
  if (const std::uint64_t restarts = clock.restarts.load();
      restarts != restarts_seen_ && !(clock.on.load() && !clock.synced.load() && followed_)) {
    restarts_seen_ = restarts;
    rate_fit_ = RateFit{};
    if (placed_map_ && follow_) {
      place(TempoMap(*placed_map_), true);
    } else {
      broadcast_map();
    }
  }

  if (placement_ && follow_ && placed_map_) {
    settle(now());
    rebase(now());
  }

  steer_holds();
}

}  // namespace zelmor_mesh::session
