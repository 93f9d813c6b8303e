#include "ovanti-tape/head.hpp"

#include <algorithm>
#include <cmath>

#include "ovanti-base/saturate.hpp"
#include "ovanti-tape/finite.hpp"
#include "ovanti-tape/resample.hpp"

namespace ovanti_tape::audio {

ReadResult read(const AudioTape& tape, bool direct, std::size_t count, std::span<float> scratch,
                std::span<float> out, double pos, double step) {
  const std::uint32_t ch = tape.channels();
  const std::size_t frames = out.size() / ch;
  if (direct) {
    const std::size_t copied =
        tape.read(ovanti_base::saturate_floor<std::uint64_t>(pos), out.first(frames * ch));
    silence_non_finite(out.first(frames * ch));
    return {copied >= count, copied > 0};
  }
  const bool complete = tape.holds(count, pos, step);
  if (frames == 0) return {complete, true};

  const std::int64_t h = ovanti_base::saturate_floor<std::int64_t>(pos);
  const std::int64_t l =
      ovanti_base::saturate_floor<std::int64_t>(pos + static_cast<double>(frames - 1) * step);
  const std::int64_t from = h - resample::kBefore;
  const std::int64_t fetch = l - h + resample::kBefore + resample::kAfter + 1;
  if (l < h || fetch <= 0 || static_cast<std::uint64_t>(fetch) * ch > scratch.size()) {
    std::fill(out.begin(), out.end(), 0.0f);
    return {false, false};
  }
  const auto fetch_frames = static_cast<std::size_t>(fetch);
  // Most reads find their frames in one stretch of the tape: the filter
  // reads them there, without a copy into the scratch.
  if (from >= 0) {
    if (const auto held = tape.view(static_cast<std::uint64_t>(from), fetch_frames)) {
      resample::read(*held, ch, out.first(frames * ch), pos - static_cast<double>(from), step);
      silence_non_finite(out.first(frames * ch));
      return {complete, true};
    }
  }
  std::span<float> window = scratch.first(fetch_frames * ch);
  // Frames before the tape's first are silence; the tape zeroes the rest it does not hold.
  const std::size_t negative = from < 0 ? static_cast<std::size_t>(std::min<std::int64_t>(-from, fetch)) : 0;
  std::fill(window.begin(), window.begin() + negative * ch, 0.0f);
  const std::size_t copied =
      negative < fetch_frames
          ? tape.read(static_cast<std::uint64_t>(from + static_cast<std::int64_t>(negative)),
                      window.subspan(negative * ch))
          : 0;
  resample::read(window, ch, out.first(frames * ch), pos - static_cast<double>(from), step);
  silence_non_finite(out.first(frames * ch));
  const bool all_held = negative == 0 && copied == fetch_frames;
  const bool sounding = all_held || pos < static_cast<double>(tape.total());
  return {complete, sounding};
}

Placement place(bool has_position, bool force_steady, const PlaceLimits& limits, double current,
                double target, double step, double nominal) {
  const double lo = 0.99 * nominal, hi = 1.01 * nominal;
  const double clamped = std::clamp(step, lo, hi);
  if (has_position) {
    if (force_steady || std::abs(target - current) <= limits.jump) {
      const double correction =
          std::clamp((target - current) / limits.settle, -limits.max_step, limits.max_step);
      return {PlaceKind::steady, 0, 0, current, std::clamp(step + nominal * correction, lo, hi)};
    }
    if (target < 0) return {};
    return {PlaceKind::jump, current, clamped, target, clamped};
  }
  if (target < 0) return {};
  return {PlaceKind::steady, 0, 0, target, clamped};
}

void Splice::blend(std::span<float> fresh, std::span<const float> old, std::uint32_t channels) const {
  const std::size_t frames = std::min(fresh.size(), old.size()) / channels;
  for (std::size_t i = 0; i < frames; ++i) {
    float w;
    if (i < wait) {
      w = 0.0f;
    } else if (i - wait < remaining) {
      w = static_cast<float>(i - wait + len - remaining) / static_cast<float>(len);
    } else {
      w = 1.0f;
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
      float& s = fresh[i * channels + c];
      const float o = old[i * channels + c];
      s = o + (s - o) * w;
    }
  }
}

bool Splice::advance(std::uint32_t frames) {
  const std::uint32_t used = std::min(wait, frames);
  wait -= used;
  const std::uint32_t faded = frames - used;
  const bool going = faded < remaining;
  remaining = faded >= remaining ? 0 : remaining - faded;
  return going;
}

AudioHead::AudioHead(Read spec, std::size_t block, std::uint32_t channels, double max_ratio)
    : spec_(spec), channels_(channels == 0 ? 1 : channels), block_(block) {
  const double ratio = std::isfinite(max_ratio) && max_ratio > 0 ? max_ratio : 1.0;
  const std::size_t frames =
      ovanti_base::saturate_cast<std::size_t>(std::ceil(static_cast<double>(block) * ratio * 1.01)) + 34;
  scratch_len_ = frames * channels_;
  scratch_ = std::make_unique<float[]>(scratch_len_);
  old_ = std::make_unique<float[]>(block * channels_);
}

Placement AudioHead::place(const PlaceLimits& limits, bool restart, double target, double step,
                           double nominal) const {
  // A restart that comes mid-seam waits for the seam to end, steered on
  // from where the head is: the fresh side jumping under a running seam
  // would step by its weight times the jump.
  if (!restart || splicing_) return audio::place(playing_, splicing_, limits, next_, target, step, nominal);
  const Placement fresh = audio::place(false, false, limits, next_, target, step, nominal);
  if (fresh.kind == PlaceKind::none || !playing_) return fresh;
  return {PlaceKind::jump, next_, fresh.step, fresh.pos, fresh.step};
}

ReadResult AudioHead::read_into(const AudioTape& tape, const Placement& placement, bool direct,
                                bool splice_allowed, std::uint32_t splice_wait, std::span<float> out) {
  if (placement.kind == PlaceKind::none) {
    std::fill(out.begin(), out.end(), 0.0f);
    return {false, false};
  }
  const std::size_t frames = std::min(out.size() / channels_, block_);
  std::fill(out.begin() + frames * channels_, out.end(), 0.0f);  // beyond the head's block
  out = out.first(frames * channels_);
  std::span<float> scratch(scratch_.get(), scratch_len_);
  ReadResult r = audio::read(tape, direct, frames, scratch, out, placement.pos, placement.step);
  playing_ = true;
  next_ = placement.pos + placement.step * static_cast<double>(frames);
  // A restart held back by a running seam is seen again once the seam ends.
  if (!splicing_ || placement.kind == PlaceKind::jump) moves_seen_ = tape.moves();
  if (splice_allowed && placement.kind == PlaceKind::jump && !splicing_) {
    splice_ = Splice{placement.from_pos, placement.from_step, splice_wait, Splice::kLength, Splice::kLength};
    splicing_ = true;
  }
  if (splicing_) {
    std::span<float> old(old_.get(), frames * channels_);
    const ReadResult o = audio::read(tape, direct, frames, scratch, old, splice_.pos, splice_.step);
    splice_.blend(out, old, channels_);
    splice_.pos += static_cast<double>(frames) * splice_.step;
    r.sounding = r.sounding || o.sounding;
    if (!splice_.advance(static_cast<std::uint32_t>(frames))) splicing_ = false;
  }
  return r;
}

bool snap_whole(Placement& place, double nominal) {
  if (place.kind == PlaceKind::none || nominal != 1.0 || std::abs(place.step - 1.0) >= 1e-6 ||
      std::abs(place.pos - std::round(place.pos)) >= 1e-3 ||
      (place.kind == PlaceKind::jump && place.from_pos != std::round(place.from_pos)))
    return false;
  place.pos = std::round(place.pos);
  place.step = 1.0;
  return true;
}

}  // namespace ovanti_tape::audio
