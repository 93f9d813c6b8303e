// The mesh thread's audio: the hub's program out as L16 units, peers'
// streams in through their inbounds, each remote feed placed every turn,
// the codecs chosen every tick; and the handle's side, opening a stream.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::mesh {
namespace {

namespace audio = zelmor_mesh::audio;
using zelmor_mesh::Medium;

// Zero and negative spans give 0; cast directly, -1 ns would become 18446744073709551615.
std::uint64_t nanos_of(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count());
}

}  // namespace

Opened::~Opened() {
  // Goes through the same commands as the `cmd::Open` that `Mesh::open` sent before this handle
  // was made. The result is dropped because a destructor has nobody to report to.
  if (commands_) (void)commands_->send(cmd::Close{mesh_, peer_, stream_});
}

zelmor_api::mesh::MeshStream stream_row(const zelmor_mesh::stream::StreamDesc& description) {
  zelmor_api::mesh::MeshStream row;
  row.id = description.id;
  row.name = description.name;
  row.kind = description.kind == zelmor_mesh::stream::kAudio ? "audio" : "signals";
  row.codec = config::codec_name(description.codec);
  row.rate = description.rate;
  row.channels = description.channels;
  for (const PeerId& hub : description.path) row.provenance.push_back(hub.segment());
  return row;
}

// Sizes the scratch buffers the audio paths reuse, so it has to run before them and again if
// `channels` changes. `FeedRx::pop` cuts a block to the room in `sending`, so a block of more than
// `kSendFrames` frames loses its tail.
void Worker::make_room() {
  const std::size_t ch = std::max<std::uint32_t>(channels, 1);
  decoded.assign(kDecodeFrames * ch, 0.0f);
  resampled.assign(kResampleFrames * ch, 0.0f);
  sending.assign(kSendFrames * ch, 0.0f);
  unit.assign(audio::kL16Budget, 0);
}

void Worker::step(Slot& slot, const zelmor_mesh::session::ReceivedUnit& received) {
  if (slot.wire.take(received)) return;
  // The description can be null, so it is tested before its kind is read.
  if (received.medium != static_cast<std::uint8_t>(Medium::Audio) || received.description == nullptr ||
      received.description->kind != zelmor_mesh::stream::kAudio)
    return;
  // The index comes from the slot's address, so `slot` must be an element of `slots` and never a
  // copy. The unit is passed on whether or not an inbound here plays it.
  pass_on(static_cast<std::size_t>(&slot - slots.data()), received);
  bool dropped = false;
  for (Inbound& in : slot.inbounds) {
    // The loop does not stop at the first match: several inbounds can hold the same peer's stream,
    // and each must hear the unit.
    if (in.peer() != received.peer || in.stream() != received.header.stream) continue;
    if (!hear(slot, in, received)) dropped = true;
  }
  // A unit behind a later one that still took its place (or that nothing
  // here plays) cost nobody anything: its sender's loss report does not
  // count it against the link.
  if (received.late && !dropped) slot.session->put_back(received.peer, received.header.stream);
}

void Worker::place(std::uint64_t now) {
  for (Slot& slot : slots) {
    zelmor_mesh::session::Session& session = *slot.session;
    // Delay, hold and followed hub are read once per slot, so all its inbounds are placed by the
    // same values in a turn.
    const std::uint64_t delay = nanos_of(session.delay_at(now));
    const std::uint64_t hold = nanos_of(session.return_hold().current());
    const std::optional<PeerId> followed = session.followed_hub();
    for (Inbound& in : slot.inbounds) {
      in.feed().played(session.played(in.peer()));
      const auto lag = session.lag(in.peer(), in.stream());
      ovanti_mix::RemoteState& placed = *in.feed().state();
      // Relaxed stores suffice for values that each stand alone, but a reader may briefly see a
      // new delay beside an old lag. Nothing may rely on the four changing together.
      placed.follows.store(followed && *followed == in.peer(), std::memory_order_relaxed);
      placed.delay_ns.store(delay, std::memory_order_relaxed);
      placed.lag_ns.store(lag ? nanos_of(*lag) : 0, std::memory_order_relaxed);
      placed.hold_ns.store(hold, std::memory_order_relaxed);
    }
  }
}

void Worker::send_local() {
  if (!feed || (!send_l16 && !send_opus)) {
    // Nothing goes out: the blocks are still taken, so the worker's feed never fills.
    if (feed)
      while (feed->pop(sending, channels)) {
      }
    return;
  }
  const std::size_t ch = std::max<std::uint32_t>(channels, 1);
  const std::size_t fpu = std::max<std::size_t>(1, audio::l16_frames(audio::kL16Budget, ch));
  const double ns_per_frame = 1e9 / std::max<std::uint32_t>(rate, 1);
  while (auto block = feed->pop(sending, channels)) {
    const std::size_t frames = block->samples / ch;
    if (frames == 0) continue;
    // Both codecs can be fed from one popped block, because a peer may ask for another codec than
    // the hub's own.
    if (opus && send_opus)
      send_opus_block(block->host, std::span<const float>(sending).first(frames * ch), ns_per_frame);
    if (!send_l16) continue;
    // Splits the block evenly instead of leaving a short last unit. With room for 100 frames a
    // unit, 250 frames need 3 units, so `chunk` is 84 and they go out as 84, 84 and 82. Rounding
    // up never takes `chunk` past `fpu`.
    const std::size_t units = (frames + fpu - 1) / fpu;
    const std::size_t chunk = std::max<std::size_t>(1, (frames + units - 1) / units);
    for (std::size_t i = 0, first = 0; first < frames; ++i, first += chunk) {
      const std::size_t n = std::min(chunk, frames - first);
      // Counted from the block's start each time, so rounding does not add up from unit to unit:
      // at 48000 Hz a unit that starts at frame 240 is stamped about 5 ms after the block.
      const double offset = std::floor(static_cast<double>(i * chunk) * ns_per_frame);
      const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - block->host;
      // Compared as doubles before the cast, since converting a double too large for the integer
      // is undefined; a time past the end stays at the maximum.
      const std::uint64_t at = offset >= static_cast<double>(room) ? std::numeric_limits<std::uint64_t>::max()
                                                                     : block->host + static_cast<std::uint64_t>(offset);
      const auto encoded =
          audio::encode_l16(std::span<const float>(sending).subspan(first * ch, n * ch), ch, rate, unit);
      // A unit that was not encoded uses up no sequence number. `Inbound::hear` counts a jump in
      // the sequence as lost units and would fill or fade over it.
      if (!encoded.done) continue;
      send_unit(at, l16_seq, audio::kL16, std::span<const std::uint8_t>(unit.data(), encoded.needed));
      l16_seq += 1;
    }
  }
}

// Refreshes the list `choose_codecs` works from; with a stale one, codecs and ladders of peers
// that left would stay.
void Worker::read_peers() {
  for (Slot& slot : slots) slot.session->peers(slot.peers);
}

void Worker::choose_codecs() {
  bool some_l16 = false;
  bool some_opus = false;
  // Carried through every Opus peer of every slot before `set_opus_rate` is called once, as the
  // hub has one Opus rate for all of them.
  std::uint32_t lowest = zelmor_mesh::codec::kOpusChannelRate;
  for (Slot& slot : slots) {
    zelmor_mesh::session::Session& session = *slot.session;
    session.ask_codec(asks);
    (void)session.report();
    const std::vector<zelmor_mesh::session::Peer>& peers = slot.peers;
    const auto gone = [&](const auto& entry) {
      return std::none_of(peers.begin(), peers.end(), [&](const auto& p) { return p.key == entry.first; });
    };
    std::erase_if(slot.codecs, gone);
    std::erase_if(slot.ladders, gone);
    for (const auto& peer : peers) {
      // A peer gets what it asked for where this hub can code it, else what this hub sends.
      const auto asked = session.asked(peer.key);
      // There are two levels to unwrap, and either may be empty; both cases give 0.
      const std::uint8_t wish = asked && *asked ? **asked : 0;
      const bool can = wish == audio::kL16 || (opus && wish == audio::kOpus);
      const std::uint8_t codec = fall_back(slot, peer.key, can ? wish : sends);
      // What `fall_back` returned, not the wish, is recorded, described to the peer and counted
      // towards what is sent.
      slot.codecs[peer.key] = codec;
      session.describe_codec(peer.key, 0, codec);
      if (codec == audio::kOpus) {
        some_opus = true;
        step_ladder(slot, peer.key, lowest);
      } else {
        // A peer that leaves Opus loses its ladder, so a later return does not resume from old
        // steps.
        slot.ladders.erase(peer.key);
        some_l16 = some_l16 || codec == audio::kL16;
      }
    }
  }
  // The hub's own codec stays on even with no peer on it. When both flags end up false,
  // `send_local` just drains the feed.
  send_l16 = sends == audio::kL16 || some_l16;
  send_opus = opus && (sends == audio::kOpus || some_opus);
  set_opus_rate(lowest);
}

std::expected<OpenedStream, std::string> Mesh::open(std::string_view reference, std::size_t frames) {
  // Held to the end, so `running_` cannot be swapped between the check and the send.
  std::lock_guard hold(lock_);
  if (!running_) return std::unexpected(std::string("the mesh is off"));
  auto ref = StreamRef::parse(reference);
  if (!ref) return std::unexpected(fmt::format("{} names no peer's stream", ovanti_base::text::q(reference)));
  auto at = running_->index(ref->mesh);
  if (!at) return std::unexpected(at.error());
  std::optional<ovanti_time::timeline::Timeline> beat;
  {
    std::lock_guard cell(running_->statuses->lock);
    // The status list may be shorter than the mesh's index, so the index is checked; the inner
    // lock covers just this copy.
    if (*at < running_->statuses->list.size()) beat = running_->statuses->list[*at].beat;
  }
  // A stream can be opened before its mesh has a beat, so a fixed timeline stands in.
  if (!beat) beat = ovanti_time::timeline::Timeline(ovanti_time::timeline::Segment{{0}, 0.0, 120.0, true}, 4.0);
  auto [feed, remote] = ovanti_mix::remote(running_->rate, running_->channels, frames, *beat);
  auto mesh_end = std::make_shared<ovanti_mix::RemoteFeed>(std::move(feed));
  // Sent before the `Opened` handle exists: if sending fails, no handle is left to send a close
  // for a stream that never opened. On success the mesh thread gets the feed end and the caller
  // the remote end.
  if (!running_->commands->send(cmd::Open{*at, ref->peer, ref->stream, std::move(mesh_end)}))
    return std::unexpected(std::string("the mesh stopped"));
  return OpenedStream{std::make_shared<Opened>(running_->commands, *at, ref->peer, ref->stream), std::move(remote)};
}

}  // namespace zelmor::mesh
