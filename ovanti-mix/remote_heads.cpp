// The remote channels' other heads, the mesh lag and the program delay.
//
// A stream from another hub arrives later than the local inputs: its frames
// are here only some time (its stream delay) after their source time. So that
// a remote and the local channels sound together, `main` and the mixes that
// share the program are heard at the mesh-aligned delay: the remotes are read
// there by their second heads, and the local part of those mixes is delayed
// by the difference (the mesh lag) before the second heads are added. A mix
// kept apart is not delayed: it hears each remote through a tap head at the
// latest delay among the remotes it hears.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ovanti-mix/core.hpp"

namespace ovanti_mix {
namespace {

using ovanti_tape::audio::PlaceKind;
using ovanti_tape::audio::PlaceLimits;
using ovanti_tape::audio::Placement;

}  // namespace

SoftEdge::SoftEdge(std::uint32_t channels, std::uint32_t rate, std::span<float> zeros)
    : fade(ovanti_tape::audio::EdgeFade::for_rate(channels, rate)) {
  reset(zeros);
}

void SoftEdge::reset(std::span<float> zeros) {
  // Opened at once: the first audio is not faded in.
  std::fill(zeros.begin(), zeros.end(), 0.0f);
  while (fade.level() < 1.0f && !zeros.empty()) fade.audio(zeros);
  heard = false;
}

Second::Second(const ovanti_tape::Read& spec, std::size_t block, std::uint32_t channels, std::uint32_t rate)
    : head(spec, block, channels, 1.0), buffer(block * channels, 0.0f), edge(channels, rate, buffer) {}

RemoteHeads::RemoteHeads(const ovanti_tape::Read& spec, std::size_t block, std::uint32_t channels,
                         std::uint32_t rate)
    : second(spec, block, channels, rate), first(channels, rate, second.buffer) {
  for (auto& spare : spare_taps) spare.emplace(spec, block, channels, rate);
}

Remote* Mixer::remote_of(const Channel& c) {
  if (c.kind != MixSource::Kind::remote || c.tape >= remotes_.size()) return nullptr;
  return &remotes_[c.tape].second;
}

Duration Mixer::remote_wait(const Channel& c, Duration delay) {
  const Remote* r = remote_of(c);
  if (r == nullptr) {
    ovanti_tape::Read at = spec_;
    at.delay = delay;
    return at.wait(c.upstream);
  }
  return r->edge(delay, spec_.cap).wait(r->upstream());
}

void Mixer::retime_remotes(double primary_wait) {
  // The fastest stream sets the floor: `main` waits for it and no longer.
  std::optional<Duration> floor;
  for (const auto& [name, r] : remotes_) floor = floor ? std::min(*floor, r.delay()) : r.delay();
  // No read waits longer than the cap, so neither does the local part.
  const Duration aligned =
      std::min(floor ? std::max(spec_.delay, *floor) : spec_.delay, std::max(spec_.cap, spec_.delay));

  // A mix kept apart waits for the slowest remote it hears.
  std::array<Duration, kSlotMixes> slot_delay;
  slot_delay.fill(spec_.delay);
  for (const auto* list : {&current_, &leaving_}) {
    for (const Channel& c : *list) {
      const Remote* r = c.heads ? remote_of(c) : nullptr;
      if (r == nullptr) continue;
      for (std::size_t j = 0; j < kSlotMixes; ++j) {
        // A tap waiting to be dropped no longer holds its mix back.
        const bool live = apart_[j] && (c.mix_gain[j] != 0.0f || c.mix_level[j].audible());
        if (c.heads->taps[j] && live) slot_delay[j] = std::max(slot_delay[j], r->delay());
      }
    }
  }

  bool sounding = false;
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      if (!c.heads || remote_of(c) == nullptr) continue;
      c.heads->second.offset = primary_wait - remote_wait(c, aligned).as_nanos_f64();
      for (std::size_t j = 0; j < kSlotMixes; ++j) {
        if (c.heads->taps[j]) c.heads->taps[j]->offset = primary_wait - remote_wait(c, slot_delay[j]).as_nanos_f64();
      }
      sounding = sounding || c.sounds();
    }
  }
  const double lag = (aligned.saturating_sub(spec_.delay)).as_secs_f64() * rate_;
  mesh_lag_ = sounding ? static_cast<std::uint64_t>(std::llround(lag)) : 0;
}

void Mixer::remote_taps() {
  bool made = false;
  for (Channel& c : current_) {
    if (!c.heads) continue;
    for (std::size_t j = 0; j < kSlotMixes; ++j) {
      auto& tap = c.heads->taps[j];
      auto& spare = c.heads->spare_taps[j];
      if (apart_[j] && c.mix_gain[j] != 0.0f) {
        if (!tap) {
          // A new tap starts unplaced and silent, in the head made ahead for it.
          if (spare) {
            tap = std::move(spare);
            spare.reset();
            tap->head.unplace();
            tap->head.set_spec(spec_);
            tap->edge.reset(tap->buffer);
            tap->offset = 0;
            tap->produced = false;
          } else {
            tap.emplace(spec_, block_, channels_, rate_);
          }
          made = true;
        }
      } else if (tap && !c.mix_level[j].audible()) {
        if (!spare) spare = std::move(tap);
        tap.reset();
      }
    }
  }
  // A new tap reads at its mix's delay from its first block on.
  if (made) (void)retime();
}

void Mixer::make_program_lines() {
  if (!program_) return;
  for (std::size_t j = 0; j < kSlotMixes; ++j) {
    if (!active_[j] || apart_[j] || program_->has_line(j)) continue;
    // A line made ahead when one came; made here only when none did.
    if (spare_lines_.empty()) {
      program_->make_line(j);
    } else {
      program_->make_line(j, &spare_lines_.back());
      spare_lines_.pop_back();
    }
  }
}

bool Mixer::remote_sounds() const {
  for (const auto* list : {&current_, &leaving_}) {
    for (const Channel& c : *list) {
      if (c.kind == MixSource::Kind::remote && c.sounds()) return true;
    }
  }
  return false;
}

bool soften(SoftEdge& edge, std::span<float> block, const AudioTape& tape, const Placement& place, bool whole,
            bool sounding) {
  const std::uint32_t ch = tape.channels();
  const std::size_t frames = block.size() / ch;
  // The frames the tape held whole, the interpolator's look-ahead
  // included; the tape is written in order, so what it lacks is the end.
  std::size_t held = 0;
  if (place.kind != PlaceKind::none) {
    // Frame i reads around ⌊pos + i × step⌋, interpolated up to 16 frames beyond it.
    const double reach = static_cast<double>(tape.total()) - (whole ? 1.0 : 17.0);
    if (reach >= place.pos) {
      const double room = place.step > 0 ? std::floor((reach - place.pos) / place.step) + 1.0
                                         : static_cast<double>(frames);
      held = room >= static_cast<double>(frames) ? frames : static_cast<std::size_t>(room);
    }
  }
  // Before the stream has sounded under it, a read hears it as it comes.
  if (!edge.heard && held == 0) return sounding;
  edge.heard = true;
  ovanti_tape::audio::EdgeFade& fade = edge.fade;
  constexpr auto kWhole = std::numeric_limits<std::uint32_t>::max();
  const bool fading = fade.level() > 0;
  // A fade-out runs to silence before the stream fades in again: the
  // frames that came meanwhile are not the frame it holds.
  std::size_t at = 0;
  for (; at < held && fade.in_gap() && fade.level() > 0; ++at) fade.silence(block.subspan(at * ch, ch), kWhole);
  fade.audio(block.subspan(at * ch, (held - at) * ch));
  if (held == frames) return sounding || (at > 0 && fading);
  fade.silence(block.subspan(held * ch, (frames - held) * ch), kWhole);
  return sounding || fading;
}

namespace {

// Reads one block of `tape` at the block's span shifted by the head's offset.
bool read_second(Second& s, ovanti_tape::audio::AudioTape& tape, double t0, double t1, std::uint32_t block,
                 std::uint32_t rate, bool continuous, std::uint32_t wait, ReadMoves* moves = nullptr) {
  const auto& dll = tape.clock();
  const double p0 = dll.frame_at(t0 + s.offset);
  const double step = (dll.frame_at(t1 + s.offset) - p0) / block;
  const bool restart = tape.moves() != s.head.moves_seen();
  const double nominal = dll.rate / rate;
  const PlaceLimits limits{rate * 0.002, static_cast<double>(rate), 0.001};
  Placement place = s.head.place(limits, restart, p0, step, nominal);
  if (moves != nullptr) moves->count(place, !s.head.playing(), static_cast<double>(tape.total()), dll.rate);
  // As for the main head: whole frames at unity step are copied, not interpolated.
  const bool whole = snap_whole(place, nominal);
  const bool sounding = s.head.read_into(tape, place, whole, continuous, wait, s.buffer).sounding;
  return soften(s.edge, s.buffer, tape, place, whole, sounding);
}

}  // namespace

void Mixer::read_remote_heads(Channel& c, std::optional<double> t0, std::optional<double> t1, bool continuous,
                              bool run_chains, std::array<bool, kSlotMixes>& mix_first) {
  RemoteHeads& h = *c.heads;
  h.second.produced = false;
  for (auto& tap : h.taps) {
    if (tap) tap->produced = false;
  }
  Remote* r = remote_of(c);
  if (r == nullptr || !t0 || !r->tape().clock().locked) return;
  ovanti_tape::audio::AudioTape& tape = r->tape();
  h.second.produced = read_second(h.second, tape, *t0, *t1, block_, rate_, continuous, plan_wait_, &c.moves);
  if (h.second.produced && run_chains) chains_.run(InsertAt::channel(c.slot), h.second.buffer);
  for (std::size_t j = 0; j < kSlotMixes; ++j) {
    auto& tap = h.taps[j];
    if (!tap || !active_[j] || !apart_[j] || !c.mix_level[j].audible()) continue;
    tap->produced = read_second(*tap, tape, *t0, *t1, block_, rate_, continuous, plan_wait_);
    if (tap->produced)
      c.mix_level[j].add_weighted(mixes_[j], tap->buffer, channels_, mix_first[j], c.mix_pan_start[j],
                                  c.mix_pan_now[j]);
  }
}

void Mixer::delay_local_and_add_remotes(bool continuous) {
  if (!program_) return;
  const std::uint64_t room = program_->capacity() > block_ ? program_->capacity() - block_ : 0;
  const auto wanted = static_cast<std::uint32_t>(std::min(mesh_lag_, room));
  if (wanted != program_->delay()) {
    // A change that comes mid-seam is asked again each block until it is taken.
    const auto fade =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(rate_ * 10.0 / 1000.0)));
    (void)program_->set_delay(wanted, continuous, fade);
  }
  program_->delay(std::nullopt, main_);
  for (std::size_t j = 0; j < kSlotMixes; ++j) {
    if (active_[j] && !apart_[j]) program_->delay(j, mixes_[j]);
  }
  // The sums were written or zeroed before the delay: from here on everything adds.
  bool first = false;
  for (auto* list : {&current_, &leaving_}) {
    for (Channel& c : *list) {
      if (!c.heads || !c.heads->second.produced || !c.sounds()) continue;
      const std::vector<float>& heard = c.heads->second.buffer;
      c.main_level.add_weighted(main_, heard, channels_, first, c.pan_start, c.pan_now);
      for (std::size_t j = 0; j < kSlotMixes; ++j) {
        if (!active_[j] || apart_[j] || !c.mix_level[j].audible()) continue;
        c.mix_level[j].add_weighted(mixes_[j], heard, channels_, first, c.mix_pan_start[j], c.mix_pan_now[j]);
      }
    }
  }
}

}  // namespace ovanti_mix
