#include "ovanti-zelmor/mesh/service/inbound.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include "zelmor-mesh/audio.hpp"

namespace zelmor::mesh {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kLowestRate = 8000;
constexpr std::uint32_t kHighestRate = 384000;
constexpr std::uint32_t kOpusFallbackRate = 48000;
// Opus stands in for at most this many units less one; a longer gap fades.
constexpr std::uint32_t kConcealedGap = 6;
// The codec predicts each unit's band energies from the unit before: after
// a gap it predicts from the wrong one, and a steady tone comes out up to
// twice as loud for a dozen units. The units of 100 ms after a gap, and the
// codec's stand-ins, are held to the level of the last few before it,
// unless one comes this much louder still, which is a new sound and not the
// decoder's error.
constexpr std::uint32_t kSettleUnits = 20;
constexpr float kNewSound = 4.0f;
// A gain that falls does so within this many frames, so that the loud
// start of a unit is caught; one that rises takes the whole unit.
constexpr std::size_t kTightenFrames = 32;

std::optional<std::uint16_t> stream_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<StreamRef> StreamRef::parse(std::string_view text) {
  const std::size_t last = text.rfind('/');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const std::size_t second = text.rfind('/', last - 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto peer = zelmor_mesh::PeerId::from_hex(text.substr(second + 1, last - second - 1));
  auto id = stream_id(text.substr(last + 1));
  if (!peer || !id) return std::nullopt;
  return StreamRef{std::string(text.substr(0, second)), *peer, *id};
}

Inbound::Inbound(zelmor_mesh::PeerId peer, std::uint16_t stream, std::shared_ptr<ovanti_mix::RemoteFeed> feed,
                 std::uint32_t channels, std::uint32_t hub_rate)
    : peer_(peer),
      stream_(stream),
      feed_(std::move(feed)),
      channels_(std::max<std::uint32_t>(channels, 1)),
      hub_rate_(std::max<std::uint32_t>(hub_rate, 1)),
      fade_(ovanti_tape::audio::EdgeFade::for_rate(channels_, hub_rate_)),
      converter_(channels_, kResampleFrames),
      opus_(zelmor_mesh::codec::OpusReceiver::make(
          channels_, zelmor_mesh::codec::opus_rate(hub_rate_) ? hub_rate_ : kOpusFallbackRate)),
      window_(zelmor_mesh::audio::kL16Budget),
      beat_per_frame_(kNaN) {}

void Inbound::hear(const zelmor_mesh::session::UnitHeader& header, std::span<const std::uint8_t> payload,
                   std::uint64_t arrival, std::span<float> decoded, std::span<float> resampled,
                   std::uint64_t& undecodable) {
  const bool opus = header.kind == zelmor_mesh::audio::kOpus;
  if (last_ && last_->codec != header.kind && opus) unsettle();
  if (last_ && last_->codec == header.kind) {
    const std::uint32_t d = header.count - last_->sequence;
    const auto signed_d = static_cast<std::int32_t>(d);
    if (d == 0 || (signed_d >= -1024 && signed_d <= -1)) {
      late_ += 1;
      return;
    }
    if (opus && (signed_d < -1024 || d >= 2)) unsettle();
    if (signed_d < -1024) {
      restart_fade(decoded);
    } else if (d >= 2) {
      const std::uint32_t missing = d - 1;
      lost_ += missing;
      const std::uint64_t frames = last_->frames;
      const std::uint64_t gap = frames * missing;
      const bool overflows = frames != 0 && gap / frames != missing;
      if (frames == 0 || overflows || gap > last_->rate / 10 || frames * channels_ > decoded.size()) {
        // Too long a gap to bridge: the next audio fades in from silence.
        restart_fade(decoded);
      } else {
        const bool conceals = opus_ && last_->codec == zelmor_mesh::audio::kOpus && d < kConcealedGap;
        const std::span<float> filler = decoded.first(frames * channels_);
        for (std::uint32_t i = 1; i <= missing; ++i) {
          const double beat = last_->beat + i * (header.beat - last_->beat) / d;
          if (conceals) {
            if (const auto stood_in = opus_->conceal(channels_, decoded)) {
              const std::span<float> audio = decoded.first(stood_in->frames * channels_);
              settle(audio, true, false);
              fade_.audio(audio);
              concealed_ += 1;
              write(stood_in->rate, last_->sequence + i, false, 0, audio, beat, resampled);
              continue;
            }
          }
          const auto remaining = static_cast<std::uint32_t>(std::min<std::uint64_t>(
              frames * (d - i), std::numeric_limits<std::uint32_t>::max()));
          fade_.silence(filler, remaining);
          write(last_->rate, last_->sequence + i, false, 0, filler, beat, resampled);
        }
      }
    }
  }
  std::optional<zelmor_mesh::audio::Decoded> got;
  if (header.kind == zelmor_mesh::audio::kL16) {
    got = zelmor_mesh::audio::decode_l16(payload, channels_, decoded);
  } else if (header.kind == zelmor_mesh::audio::kOpus && opus_) {
    got = opus_->decode(payload, channels_, decoded);
  }
  if (!got || got->rate < kLowestRate || got->rate > kHighestRate) {
    undecodable += 1;
    return;
  }
  const std::span<float> audio = decoded.first(got->frames * channels_);
  settle(audio, opus, true);
  fade_.audio(audio);
  last_ = Last{header.beat, got->frames, header.count, got->rate, header.kind};
  write(got->rate, header.count, true, arrival, audio, header.beat, resampled);
}

void Inbound::unsettle() {
  // The second loudest: one unit the codec itself overshot (as at a change
  // of its rate) would otherwise raise every ceiling after it.
  std::array<float, kLevelUnits> peaks = peaks_;
  std::nth_element(peaks.begin(), peaks.begin() + 1, peaks.end(), std::greater<float>());
  ceiling_ = peaks[1];
  settling_ = ceiling_ > 0 ? kSettleUnits : 0;
}

void Inbound::settle(std::span<float> audio, bool opus, bool real) {
  float peak = 0;
  for (float v : audio) peak = std::max(peak, std::abs(v));
  float target = 1;
  if (opus && settling_ > 0) {
    if (peak > kNewSound * ceiling_) {
      settling_ = 0;
    } else {
      // The error dies away unevenly: a unit within the level says nothing of the next.
      if (peak > ceiling_) target = ceiling_ / peak;
      settling_ -= 1;
    }
  }
  const std::size_t frames = audio.size() / channels_;
  if ((target != 1 || gain_ != 1) && frames > 0) {
    const std::size_t ramp = target < gain_ ? std::min(frames, kTightenFrames) : frames;
    for (std::size_t f = 0; f < frames; ++f) {
      const float along = static_cast<float>(f + 1) / static_cast<float>(ramp);
      const float g = f < ramp ? gain_ + (target - gain_) * along : target;
      for (std::uint32_t c = 0; c < channels_; ++c) audio[f * channels_ + c] *= g;
    }
  }
  gain_ = target;
  if (!real) return;
  peaks_[next_peak_] = peak * target;
  next_peak_ = (next_peak_ + 1) % kLevelUnits;
}

void Inbound::restart_fade(std::span<float> scratch) {
  // Run out to silence into scratch the decode overwrites next, so that the
  // next audio fades in; making a fresh fade would allocate.
  const std::size_t n = std::min<std::size_t>(fade_.len() * channels_, scratch.size()) / channels_ * channels_;
  fade_.silence(scratch.first(n), 0);
}

void Inbound::write(std::uint32_t rate, std::uint32_t sequence, bool real, std::uint64_t arrival,
                    std::span<const float> samples, double beat, std::span<float> resampled) {
  ovanti_mix::RemoteWriter& writer = feed_->writer();
  auto put = [&](std::span<const float> block, double at) {
    if (real) {
      (void)writer.push(arrival, block, at);
    } else {
      (void)writer.fill(block, at);
    }
  };
  if (rate == hub_rate_) {
    input_rate_ = 0;
    previous_.reset();
    put(samples, beat);
    return;
  }
  if (rate != input_rate_) {
    converter_.reset(rate, hub_rate_);
    input_rate_ = rate;
    pushed_ = 0;
    pulled_ = 0;
    beat_per_frame_ = kNaN;
    previous_.reset();
  } else if (previous_ && sequence == previous_->sequence + 1 && pushed_ > previous_->start) {
    beat_per_frame_ = (beat - previous_->beat) / static_cast<double>(pushed_ - previous_->start);
  }
  const std::uint64_t start = pushed_;
  previous_ = Previous{start, beat, sequence};
  const std::size_t frames = samples.size() / channels_;
  std::size_t offset = 0;
  const std::size_t room = resampled.size() / channels_;
  while (true) {
    const std::size_t took = converter_.push(samples.subspan(offset * channels_, (frames - offset) * channels_));
    offset += took;
    pushed_ += took;
    bool pulled_any = false;
    while (const std::size_t got = converter_.pull(resampled.first(room * channels_))) {
      pulled_any = true;
      // Where the block's first frame stands among the input frames.
      const double position = static_cast<double>(pulled_) * converter_.step();
      pulled_ += got;
      put(resampled.first(got * channels_), (position - static_cast<double>(start)) * beat_per_frame_ + beat);
    }
    if (offset >= frames || (took == 0 && !pulled_any)) break;
  }
}

}  // namespace zelmor::mesh
