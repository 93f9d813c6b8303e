// The router loop's mesh side: routed signals shared with the peers, the
// peers' signals recorded and played from their tapes on the beat, and what
// the mesh is told of this hub's wishes, its delay and its guarded ports.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-osc/pattern.hpp"
#include "ovanti-zelmor/live/router/loop/hub.hpp"
#include "ovanti-zelmor/live/router/loop/loop_common.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/midi/midi_out/encode.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::router {

using namespace loop_detail;
namespace signals = mesh::signals;

namespace {

// The trailing slash makes it a prefix of every mesh address. As a wish it covers all narrower
// ones, so follow_mesh sends it alone once it is in the list.
constexpr std::string_view kMeshAll = "/zelmor/mesh/";

// One peer's signals share this channel id. heard records under it and release_peers looks up the
// input entry by it, so both must build it here.
std::string peer_channel(const zelmor_mesh::PeerId& peer) {
  return zelmor_api::state::channel_id(peer.segment(), "signals");
}

// A rule under "/zelmor/" whose second segment, as a pattern, matches "mesh".
bool reaches_mesh(std::string_view rule) {
  constexpr std::string_view kZelmor = "/zelmor/";
  if (!rule.starts_with(kZelmor)) return false;
  std::string_view second = rule.substr(kZelmor.size());
  second = second.substr(0, second.find('/'));
  return ovanti_osc::pattern::matches(second, "mesh");
}

}  // namespace

void Loop::heard(signals::Heard item, Instant now) {
  ++stats_.in;
  // Any other packet is counted as incoming and goes no further.
  auto* message = std::get_if<Message>(&item.packet);
  if (!message) return;
  const std::string channel = peer_channel(item.peer);
  takes::Origin origin;
  origin.name = channel;
  // Recorded at the peer's stamp, ahead of the tape, so the tape's delay does not shift the take.
  if (recorder_) recorder_->osc(ovanti_time::HostTime{item.stamp}.instant(), origin, *message);
  // Events are recorded but not held: follow_recorder writes the held messages at the start of
  // each take, where an old event would stand as a new one.
  if (setup_.recording && !item.event) {
    auto [it, added] = recorded_a_.try_emplace(message->address, origin, *message);
    if (!added) it->second = {std::move(origin), *message};
  }
  if (!mesh_) return;
  Unit unit;
  // `message` points into `item`, so its content is moved out before `item` itself is. From here
  // on only the unit holds the message.
  unit.message = std::move(*message);
  mesh_->tapes.write(std::move(item), std::chrono::milliseconds(sync_->device_delay_ms), std::move(unit));
  // A signal already due on arrival leaves this turn.
  release_peers(now);
}

void Loop::release_peers(Instant now) {
  if (!mesh_ || mesh_->tapes.size() == 0) return;
  mesh_->tapes.release(host_ns(now), [&](const signals::Taped<Unit>& taped, std::size_t reader) {
    const Message& message = taped.event.message;
    // Notes the ports on which a peer's MIDI is played, before it is delivered, so that share and
    // follow_mesh can keep what those ports send back from going round the mesh.
    if (midi_out::parse(message.address).kind != midi_out::Parsed::Kind::none) {
      auto note = [&](const SockAddr& addr) {
        if (const midi_out::Output* output = midi_outputs_->at(addr))
          mesh_->peer_played.insert_or_assign(output->setting().port, now);
      };
      for (const auto& s : router_.statics())
        if (s.addr && s.receives(message.address, dest_table::Origin::mesh)) note(*s.addr);
      for (const auto& [name, device] : router_.devices())
        if (device.receives(message.address)) note(device.addr);
    }
    // The callback runs per reader; showing the signal on one of them alone keeps the console from
    // seeing it repeatedly.
    if (reader == 2 && setup_.console) {
      const std::string channel = peer_channel(taped.heard.peer);
      const auto entry = std::ranges::find(inputs_.applied, channel, &zelmor::inputs::Applied::name);
      live(message, message.address, FromMesh{}, channel,
           entry == inputs_.applied.end() ? zelmor::inputs::NO_KEY : entry->key,
           ovanti_time::HostTime{taped.heard.stamp}.instant());
    }
    deliver_where(taped.event, reader, true);
  });
}

// Picks the peer tapes' reader for a destination, as timing_class does for the hub's own tapes but
// with the mix counted in. A td destination is base 1: reader 1 on a live mix, 2 on another. A
// device that doesn't follow the music is base 2 and gets reader 3 either way.
int Loop::peer_class(config::DestKind kind, std::string_view name, std::string_view mix) const {
  int base = 0;
  if (kind == config::DestKind::td) {
    base = 1;
  } else if (kind == config::DestKind::device) {
    auto f = sync_->follow.find(name);
    base = f != sync_->follow.end() && f->second == config::DeviceFollow::music ? 1 : 2;
  }
  // A mix set live plays with the band; every other in time with the room.
  static constexpr int kLive[] = {0, 1, 3};
  static constexpr int kRoom[] = {0, 2, 3};
  return sync_->crossings.live.contains(std::string(mix)) ? kLive[base] : kRoom[base];
}

void Loop::share(const Message& message, std::string_view address, Instant at) {
  if (!mesh_ || !mesh_->ports || !signals::shareable(address)) return;
  constexpr std::string_view kMidi = "/zelmor/local/midi/";
  // Holds back MIDI from a device whose port played a peer's signals less than a second ago. This
  // works from the moment of playing, whereas the list follow_mesh sends is renewed at most every
  // 100 ms.
  if (address.starts_with(kMidi) && !mesh_->peer_played.empty()) {
    std::string_view device = address.substr(kMidi.size());
    device = device.substr(0, device.find('/'));
    for (const auto& [name, port] : present_ports_) {
      if (name != device) continue;
      for (const auto& [played, when] : mesh_->peer_played)
        if (at - when < std::chrono::seconds(1) && signals::same_port(played, port)) return;
    }
  }
  // A full or closed channel loses it; the router never waits.
  (void)mesh_->ports->egress->push(
      signals::egress::Message{Message(std::string(address), message.args), host_ns(at)});
}

void Loop::follow_mesh(Instant now) {
  if (!mesh_) return;
  MeshSide& side = *mesh_;
  if (side.handle->generation() != side.generation) {
    // If the ports can't be had now, the old generation stays noted and the next turn tries again.
    auto taken = side.handle->signal_ports();
    if (!taken) return;
    side.generation = taken->first;
    side.ports = std::move(taken->second);
    // New ports have been told nothing: the tapes start empty, and forgetting what was sent makes
    // the wishes and the delay go out again, even an empty list of wishes.
    side.tapes = {};
    side.sent_subscriptions.reset();
    side.sent_delay.reset();
    side.sent_unshared.clear();
    side.mesh_at.reset();
  }
  if (!side.ports) return;
  if (side.mesh_at && now - *side.mesh_at < std::chrono::milliseconds(100)) return;
  side.mesh_at = now;
  // The same second as in share, so both stop guarding a port together.
  std::erase_if(side.peer_played, [&](const auto& e) { return now - e.second >= std::chrono::seconds(1); });

  std::vector<std::string> wants;
  auto take = [&](const filter::Filter& f) {
    for (const filter::Rule& rule : f.take)
      if (std::string text = rule.shown(); reaches_mesh(text)) wants.push_back(std::move(text));
  };
  for (const auto& s : router_.statics())
    if (s.sends_osc && !s.loops) take(s.filter);
  for (const auto& [name, device] : router_.devices()) take(device.filter);
  if (setup_.console && setup_.console->watch) {
    for (const auto& [watch, count] : *setup_.console->watch) {
      if (watch == "*") wants.emplace_back(kMeshAll);
      else if (watch.size() >= kMeshAll.size() && watch.starts_with(kMeshAll)) wants.push_back(watch);
    }
  }
  if (recorder_) wants.emplace_back(kMeshAll);
  // Sorting serves the duplicate removal and the search below, and keeps a mere change of order
  // from being sent as a change.
  std::ranges::sort(wants);
  wants.erase(std::unique(wants.begin(), wants.end()), wants.end());
  if (std::ranges::binary_search(wants, kMeshAll)) wants = {std::string(kMeshAll)};

  const std::chrono::milliseconds delay(sync_->aligned_ms());

  std::vector<std::string> unshared;
  if (!side.peer_played.empty()) {
    for (const auto& [device, port] : present_ports_)
      for (const auto& [played, when] : side.peer_played)
        if (signals::same_port(port, played)) unshared.push_back(port);
    // A port can match several played names, hence the duplicates.
    std::ranges::sort(unshared);
    unshared.erase(std::unique(unshared.begin(), unshared.end()), unshared.end());
  }

  signals::EgressQueue& egress = *side.ports->egress;
  // Noted as sent only once the queue took it; after a failed push the difference remains and a
  // later pass sends it again. The push gets a copy, so the list is still whole to be kept.
  if (side.sent_subscriptions != wants &&
      egress.push(signals::egress::Wants{wants}) == ovanti_rt::Sent::sent)
    side.sent_subscriptions = std::move(wants);
  if (side.sent_delay != delay && egress.push(signals::egress::SignalDelay{delay}) == ovanti_rt::Sent::sent)
    side.sent_delay = delay;
  if (side.sent_unshared != unshared && egress.push(signals::egress::Guarded{unshared}) == ovanti_rt::Sent::sent) {
    if (!unshared.empty())
      logger::info(hub_target, "mesh: not sharing MIDI from {}: it plays a peer's signals", fmt::join(unshared, ", "));
    side.sent_unshared = std::move(unshared);
  }
}

}  // namespace zelmor::router
