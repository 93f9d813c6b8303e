// The mesh thread's Opus: the program coded into 5 ms packets for the peers
// sent Opus, each peer's loss reports stepping the rate it is coded at, and
// the reorder windows of the streams this hub hears.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ovanti-zelmor/mesh/service/inner.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::mesh {
namespace {

namespace audio = zelmor_mesh::audio;
using inner::kTarget;
using zelmor_mesh::Medium;
using zelmor_mesh::reorder::Released;
using zelmor_mesh::session::UnitHeader;

// Reports of at least this many units of which more than this share did
// not play (lost, or too late for their place) turn a peer over to Opus,
// until its reports have been clean this long: past a tenth, the gaps L16
// leaves (it has nothing to conceal them with) break the sound up, where
// Opus conceals them and its few kb/s ride a lossy path that L16's 1.5 Mb/s
// crowds. A few in a hundred stay in L16; units that only came out of order
// are put back in it by the peer's window and count for nothing.
constexpr std::uint32_t kFallbackUnits = 20;
constexpr double kFallbackLoss = 0.10;
constexpr std::uint64_t kFallbackClean = 30'000'000'000;

// The units of a report that the peer did not play.
std::uint64_t unplayed(const zelmor_mesh::session::Heard& report) {
  return std::min<std::uint64_t>(std::uint64_t{report.lost} + report.late, report.units);
}

bool carries_too_little(const zelmor_mesh::session::Heard& report) {
  return report.units >= kFallbackUnits && static_cast<double>(unplayed(report)) > kFallbackLoss * report.units;
}

// host + offset, held to the host clock's range.
std::uint64_t shifted(std::uint64_t host, double offset_ns) {
  const double at = static_cast<double>(host) + offset_ns;
  if (!(at > 0)) return 0;
  if (at >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(at);
}

// The decode path a reorder window releases into.
struct Decode {
  Worker& worker;
  Slot& slot;
  Inbound& in;
  void operator()(const Released& unit) const {
    in.hear(unit.header, unit.body, unit.arrival, worker.decoded, worker.resampled, slot.undecodable);
  }
};

}  // namespace

void Worker::send_unit(std::uint64_t at, std::uint32_t sequence, std::uint8_t codec,
                       std::span<const std::uint8_t> bytes) {
  for (Slot& slot : slots) {
    zelmor_mesh::session::Session& session = *slot.session;
    const UnitHeader header{
        session.clock_sync()->to_mesh(at), session.timeline().beat_at({at}), sequence, 0, 1, codec, 0};
    // One reference captured: the filter's function keeps it in place, where
    // three would cost an allocation for every unit sent.
    const struct {
      const Slot& slot;
      std::uint8_t codec;
      std::uint8_t sends;
    } pick{slot, codec, sends};
    const auto chosen_for = [&pick](const PeerId& peer) {
      auto chosen = pick.slot.codecs.find(peer);
      return (chosen == pick.slot.codecs.end() ? pick.sends : chosen->second) == pick.codec;
    };
    (void)session.send_to(Medium::Audio, header, bytes, chosen_for);
  }
}

void Worker::send_opus_block(std::uint64_t host, std::span<const float> samples, double ns_per_frame) {
  const std::uint64_t base = send_base;
  auto send = [&](std::int64_t position, std::span<const std::uint8_t> packet) {
    // Frames from the block's first to the packet's, negative for audio
    // the encoder held from blocks before.
    const auto ahead = static_cast<std::int64_t>(static_cast<std::uint64_t>(position) - base);
    const std::uint64_t at = shifted(host, static_cast<double>(ahead) * ns_per_frame);
    send_unit(at, opus_seq, audio::kOpus, packet);
    opus_seq += 1;
  };
  opus->push(samples, send);
  send_base += samples.size() / std::max<std::uint32_t>(channels, 1);
}

void Worker::step_ladder(Slot& slot, const PeerId& peer, std::uint32_t& lowest) {
  Slot::Rung& rung = slot.ladders[peer];
  const auto report = slot.session->reported(peer, 0);
  if (report && rung.applied != report->at) {
    rung.applied = report->at;
    if (rung.ladder.report({0, report->units, report->lost, report->late}, clock->now().nanos))
      logger::info(
          kTarget, "mesh {}: {} reports {} of {} units lost, {} late: Opus to it at {} kb/s a channel",
          slot.name, peer.segment(), report->lost, report->units, report->late, rung.ladder.rate() / 1000);
  }
  lowest = std::min(lowest, rung.ladder.rate());
}

std::uint8_t Worker::fall_back(Slot& slot, const PeerId& peer, std::uint8_t codec) {
  if (!opus || codec != audio::kL16) {
    slot.fallbacks.erase(peer);
    return codec;
  }
  Slot::Fallback& state = slot.fallbacks[peer];
  const auto report = slot.session->reported(peer, 0);
  if (report && state.applied != report->at && report->units >= kFallbackUnits) {
    state.applied = report->at;
    const std::uint64_t now = clock->now().nanos;
    const std::uint64_t bad = unplayed(*report);
    if (!state.on && carries_too_little(*report)) {
      state.on = true;
      state.clean_since.reset();
      logger::warn(kTarget,
                   "mesh {}: {} reports {} of {} units of L16 lost, {} late: the link carries too little of it, "
                   "so it is sent Opus until its link is clean again",
                   slot.name, peer.segment(), report->lost, report->units, report->late);
    } else if (state.on && bad == 0) {
      if (!state.clean_since) state.clean_since = now;
      if (now - *state.clean_since >= kFallbackClean) {
        state.on = false;
        logger::info(kTarget, "mesh {}: {}'s link has been clean for {} s: it is sent L16 again", slot.name,
                     peer.segment(), kFallbackClean / 1'000'000'000);
      }
    } else if (state.on) {
      state.clean_since.reset();
    }
  }
  return state.on ? audio::kOpus : codec;
}

std::optional<std::string> carries(const Slot& slot, const PeerId& peer,
                                   const std::optional<zelmor_mesh::session::Heard>& report) {
  const auto fallback = slot.fallbacks.find(peer);
  const bool fell_back = fallback != slot.fallbacks.end() && fallback->second.on;
  const bool lossy = report && carries_too_little(*report);
  if (!fell_back && !lossy) return std::nullopt;
  if (!report) return std::string("too little, so it is sent Opus in place of L16");
  const std::string heard = fmt::format("it lost {} of {} units, {} late", report->lost, report->units, report->late);
  if (lossy) return "too little: " + heard + (fell_back ? ", so it is sent Opus in place of L16" : "");
  // Sent Opus still, for a link that carries again: say so, and until when.
  return fmt::format("{}: {}; it is sent Opus until its link has been clean for {} s, then L16 again",
                     unplayed(*report) == 0 ? "clean" : "enough", heard, kFallbackClean / 1'000'000'000);
}

void Worker::set_opus_rate(std::uint32_t lowest) {
  if (!opus) return;
  const auto wide = static_cast<std::int32_t>(opus->channels());
  if (opus->bitrate() / wide != static_cast<std::int32_t>(lowest))
    (void)opus->set_bitrate(static_cast<std::int32_t>(lowest) * wide);
}

bool Worker::hear(Slot& slot, Inbound& in, const zelmor_mesh::session::ReceivedUnit& received) {
  // Every stream's units wait in its window to be put back in order: a
  // jittery wire lets one overtake another, and the one behind, played as
  // it came, would be dropped (half a member's units on a wire of 30 ± 20
  // ms); Opus besides codes each unit against the one before.
  Decode decode{*this, slot, in};
  const std::uint64_t late = in.late();
  const std::uint64_t dropped = in.window().dropped();
  in.window().push(received.header, received.arrival, received.payload, decode);
  return in.window().dropped() == dropped && in.late() == late;
}

void Worker::flush_windows(Slot& slot, std::uint64_t now) {
  for (Inbound& in : slot.inbounds) {
    in.window().set_hold(
        zelmor_mesh::reorder::Reorder::hold_for(slot.session->spread(in.peer(), in.stream())));
    Decode decode{*this, slot, in};
    in.window().flush(now, decode);
  }
}

}  // namespace zelmor::mesh
