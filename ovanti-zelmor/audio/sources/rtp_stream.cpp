#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-mix/core.hpp"
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

namespace zelmor::sources::rtp_in {

namespace {

constexpr std::size_t chunk_frames = 1024;
constexpr double ms = 1e6;
constexpr std::uint32_t rates[] = {8000,  11025, 16000, 22050, 24000,  32000,
                                   44100, 48000, 88200, 96000, 176400, 192000};

// Whether the least delays climb (or fall) second after second the way
// `slope` says. A sender at another rate drifts steadily; a route that
// changed, or a sender that stalled and went on from where it was, moves
// the delay once and then holds it: that is no rate, and the floor follows it.
bool steady(const std::vector<std::pair<double, double>>& history, double slope) {
  for (std::size_t i = 1; i < history.size(); ++i) {
    double step = (history[i].second - history[i - 1].second) / (history[i].first - history[i - 1].first);
    if (std::abs(step) <= 0.03 || (step > 0) != (slope > 0)) return false;
  }
  return true;
}

// How fast the least delays of `history`'s buckets from `from` on climb,
// when they span at least 2 s.
std::optional<double> slope_of(const std::vector<std::pair<double, double>>& history, std::size_t from = 0) {
  if (history.size() < from + 2) return std::nullopt;
  const auto& first = history[from];
  const auto& last = history.back();
  if (last.first - first.first < 2e9) return std::nullopt;
  return (last.second - first.second) / (last.first - first.first);
}

}  // namespace

std::optional<Packet> read_packet(std::span<const std::uint8_t> d, std::vector<float>& samples) {
  if (d.size() < 12 || d.size() % 2 != 0 || d[0] != 0x80) return std::nullopt;
  Packet p;
  p.payload_type = d[1] & 0x7f;
  p.sequence = static_cast<std::uint16_t>(d[2] << 8 | d[3]);
  p.timestamp = std::uint32_t{d[4]} << 24 | std::uint32_t{d[5]} << 16 | std::uint32_t{d[6]} << 8 | d[7];
  p.ssrc = std::uint32_t{d[8]} << 24 | std::uint32_t{d[9]} << 16 | std::uint32_t{d[10]} << 8 | d[11];
  std::size_t n = (d.size() - 12) / 2;
  samples.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto word = static_cast<std::int16_t>(d[12 + 2 * i] << 8 | d[13 + 2 * i]);
    samples[i] = static_cast<float>(word) / 32767.0f;
  }
  p.samples = samples;
  return p;
}

Stream::Stream(std::uint32_t hub_rate, std::uint16_t hub_channels)
    : hub_rate_(hub_rate),
      hub_channels_(std::max<std::uint16_t>(hub_channels, 1)),
      sender_rate_(hub_rate),
      sender_channels_(hub_channels_),
      frame_ns_(1e9 / std::max<std::uint32_t>(hub_rate, 1)),
      chunk_(chunk_frames * hub_channels_),
      out_(chunk_frames * hub_channels_),
      converter_(hub_channels_, chunk_frames),
      fade_(ovanti_tape::audio::EdgeFade::for_rate(hub_channels_, hub_rate)) {
  converter_.reset(hub_rate_, hub_rate_);
}

void Stream::settle(std::uint32_t rate, std::uint16_t channels) {
  sender_rate_ = rate;
  sender_channels_ = std::max<std::uint16_t>(channels, 1);
  settled_ = true;
  frame_ns_ = 1e9 / std::max<std::uint32_t>(rate, 1);
  jitter_ = 0;
}

void Stream::restart(const Packet& packet, bool relearn) {
  if (relearn) {
    refusal_.reset();
    rate_refused_ = false;
    sender_rate_ = hub_rate_;
    sender_channels_ = hub_channels_;
    settled_ = false;
    kept_time_ = false;
    frame_ns_ = 1e9 / std::max<std::uint32_t>(hub_rate_, 1);
    jitter_ = 0;
  }
  ssrc_ = packet.ssrc;
  previous_.reset();
  // The sequence starts over with the stream: a sender that came back after
  // a pause may count from anywhere, even from below where it stopped, and
  // its packets are not late for places that played long ago.
  reorder_.start_over(packet.sequence, packet.ssrc);
  // One frame of silence ends whatever played: the next audio fades in.
  fade_.silence(std::span<float>(out_.data(), hub_channels_), 0);
  jitter_seen_ = false;
  converter_.reset(sender_rate_, hub_rate_);
  resampled_ = 0;
  largest_ = 0;
  jitter_buffer_.restart(4.0 * static_cast<double>(packet.samples.size() / sender_channels_) * frame_ns_ +
                         20 * ms);
}

std::expected<bool, std::string> Stream::learn(const Packet& packet) {
  rate_refusal_ = false;
  bool fixed = packet.payload_type == 10 || packet.payload_type == 11;
  bool changed = false;
  if (fixed) {
    std::uint16_t channels = packet.payload_type == 10 ? 2 : 1;
    if (!(settled_ && sender_rate_ == 44100 && sender_channels_ == channels)) {
      settle(44100, channels);
      changed = true;
      return changed;
    }
  } else if (packet.payload_type < 96) {
    return std::unexpected(fmt::format("payload type {} is not L16", packet.payload_type));
  }
  if (previous_) {
    std::uint32_t d = packet.timestamp - previous_->timestamp;
    if (d != 0 && d < 4 * previous_->samples &&
        packet.sequence == static_cast<std::uint16_t>(previous_->sequence + 1)) {
      if (previous_->samples < d || previous_->samples % d != 0) {
        return std::unexpected(
            fmt::format("its packets of {} samples are {} frames: not whole frames", previous_->samples, d));
      }
      auto channels = static_cast<std::uint16_t>(previous_->samples / d);
      if (fixed && channels != sender_channels_) {
        return std::unexpected(fmt::format("it sends {} channel(s); payload type {} is L16/44100/{}",
                                           channels, packet.payload_type, sender_channels_));
      }
      if (!settled_ || (!fixed && channels != sender_channels_)) {
        bool differed = channels != sender_channels_;
        settle(sender_rate_, channels);
        if (differed) return true;
      }
    }
  }
  if (settled_ && packet.samples.size() % sender_channels_ != 0) {
    return std::unexpected(fmt::format("a packet of {} samples is not whole frames of {} channels",
                                       packet.samples.size(), sender_channels_));
  }
  const auto& history = jitter_buffer_.floor().history();
  // Two seconds in a row whose least delays hold: the sender keeps time at
  // the rate in force. Whatever drift comes later is the sender or the
  // network falling behind (a starved player sends two thirds of its frames
  // a second for as long as it is starved) and is followed as lateness: a
  // sender once heard at its pitch is never played slower or refused for it.
  if (history.size() >= 2) {
    const auto& [t0, least0] = history[history.size() - 2];
    const auto& [t1, least1] = history.back();
    if (t1 > t0 && std::abs((least1 - least0) / (t1 - t0)) <= 0.03) kept_time_ = true;
  }
  if (auto measured = slope_of(history); measured && !kept_time_) {
    double slope = *measured;
    if (std::abs(slope) > 0.03 && steady(history, slope)) {
      double estimate = (1 - slope) * sender_rate_;
      double shown = std::round(estimate / 100) * 100;
      rate_refusal_ = true;
      if (fixed) {
        return std::unexpected(fmt::format("it sends about {:.0f} Hz; payload type {} is L16/44100", shown,
                                           packet.payload_type));
      }
      for (std::uint32_t rate : rates) {
        if (std::abs(estimate / rate - 1) < 0.02) {
          settle(rate, sender_channels_);
          return true;
        }
      }
      return std::unexpected(fmt::format("it sends about {:.0f} Hz, near no rate this hub converts", shown));
    }
  }
  return false;
}

void Stream::packet(const Packet& packet, std::uint64_t arrival, ovanti_tape::audio::CaptureFlags& flags,
                    const Sink& sink) {
  if (packet.samples.empty()) return;
  if (!ssrc_ || *ssrc_ != packet.ssrc) {
    restart(packet, true);
  } else if (previous_ && static_cast<std::uint16_t>(packet.sequence - previous_->sequence - 1) > 64 &&
             static_cast<std::int16_t>(packet.sequence - previous_->sequence) > 0) {
    restart(packet, false);
  } else if (last_arrival_ && arrival - *last_arrival_ > 500'000'000) {
    restart(packet, false);
  }
  last_arrival_ = arrival;
  if (refusal_) {
    if (!rate_refused_ || !keeps_time(packet, arrival)) return;
    refusal_.reset();
    rate_refused_ = false;
    restart(packet, false);
  }
  auto learned = learn(packet);
  if (!learned) {
    refusal_ = std::move(learned.error());
    rate_refused_ = rate_refusal_;
    watch_ = Floor{};
    watched_timestamp_.reset();
    watched_frames_ = 0;
    return;
  }
  if (*learned) restart(packet, false);
  previous_ = Previous{packet.timestamp, packet.sequence, packet.samples.size()};
  if (packet.samples.size() % sender_channels_ != 0) return;

  double transit = static_cast<double>(arrival) / 1e9 * sender_rate_ - packet.timestamp;
  if (jitter_seen_) {
    double d = std::abs(transit - previous_transit_);
    if (d > 2147483648.0) d = std::abs(d - 4294967296.0);
    jitter_ += (d - jitter_) / 16;
  }
  previous_transit_ = transit;
  jitter_seen_ = true;

  std::uint64_t frames = packet.samples.size() / sender_channels_;
  largest_ = std::max<std::uint64_t>(largest_, frames * hub_rate_ / std::max<std::uint32_t>(sender_rate_, 1));
  stepped_ = false;
  late_ = false;
  std::uint64_t lost_before = reorder_.lost();
  auto a = static_cast<double>(arrival);
  reorder_.push_seq(packet.sequence, packet.ssrc, packet.samples,
                    [&](std::uint16_t sequence, std::span<const float> samples, std::size_t gap) {
                      deliver(samples, gap, gap == 0 && sequence == packet.sequence, a, flags, sink);
                    });
  if (stepped_) {
    jitter_buffer_.stepped();
    return;
  }
  bool late = late_ || reorder_.lost() != lost_before;
  double least = static_cast<double>(
      min_buffer_for(hub_rate_, static_cast<std::uint32_t>(std::max<std::uint64_t>(largest_, 256))).count());
  jitter_buffer_.retune(a, late, least);
}

bool Stream::keeps_time(const Packet& packet, std::uint64_t arrival) {
  if (watched_timestamp_) watched_frames_ += static_cast<std::int32_t>(packet.timestamp - *watched_timestamp_);
  watched_timestamp_ = packet.timestamp;
  const auto a = static_cast<double>(arrival);
  // The packet's delay against the sender's own clock at the rate it was
  // refused for; a margin no delay reaches, so that this floor never steps.
  (void)watch_.sample(a, a - static_cast<double>(watched_frames_) * frame_ns_, 1e18);
  // The last two seconds only: a sender catching up after a stall makes
  // its delays fall first, and holds them once it has caught up.
  const auto& history = watch_.history();
  auto slope = slope_of(history, history.size() >= 3 ? history.size() - 3 : 0);
  return slope && std::abs(*slope) <= 0.03;
}

void Stream::deliver(std::span<const float> samples, std::size_t gap, bool pushed, double arrival,
                     ovanti_tape::audio::CaptureFlags& flags, const Sink& sink) {
  std::size_t frames = samples.size() / sender_channels_;
  double base = arrival - frames * frame_ns_ - static_cast<double>(handed_) * frame_ns_;
  std::optional<double> play;
  bool moved = false;
  if (pushed) {
    auto placed = jitter_buffer_.place(arrival, base, static_cast<double>(handed_) * frame_ns_);
    play = placed.play;
    moved = placed.moved;
    stepped_ = stepped_ || placed.stepped;
    late_ = late_ || placed.late;
  } else if (jitter_buffer_.note(base)) {
    late_ = true;
  }
  // A packet that comes after its place had played, and after the mix gave
  // up waiting for it, was not heard there: its place played silent.
  if (const auto place = play ? play : jitter_buffer_.play_at(static_cast<double>(handed_) * frame_ns_);
      place && gap == 0) {
    if (arrival >
        *place + static_cast<double>(frames) * frame_ns_ + static_cast<double>(ovanti_mix::kLateWaitNs))
      ++behind_;
  }
  if (frames == 0) return;
  bool resample = sender_rate_ != hub_rate_;
  for (std::size_t o = 0; o < frames; o += chunk_frames) {
    std::size_t n = std::min(chunk_frames, frames - o);
    std::span<float> chunk(chunk_.data(), n * hub_channels_);
    if (gap > 0) {
      auto left = static_cast<std::int64_t>(gap / sender_channels_) - static_cast<std::int64_t>(o);
      fade_.silence(chunk, static_cast<std::uint32_t>(std::max<std::int64_t>(left, 0)));
    } else {
      for (std::size_t f = 0; f < n; ++f) {
        const float* in = samples.data() + (o + f) * sender_channels_;
        float* out = chunk.data() + f * hub_channels_;
        for (std::size_t j = 0; j < hub_channels_; ++j) {
          out[j] = sender_channels_ == hub_channels_
                       ? in[j]
                       : in[std::min<std::size_t>(j % 2, sender_channels_ - 1u)];
        }
      }
      fade_.audio(chunk);
    }
    std::optional<double> stamp;
    if (play) stamp = *play + static_cast<double>(o) * frame_ns_;
    if (!resample) {
      if (moved && o == 0) flags.moved.store(true, std::memory_order_release);
      sink(chunk, stamp ? static_cast<std::uint64_t>(*stamp) : 0);
      continue;
    }
    resampled_ += converter_.push(chunk);
    bool first = true;
    double step = converter_.step();
    std::uint64_t produced = 0;
    while (true) {
      std::size_t got = converter_.pull(out_);
      if (got == 0) break;
      if (moved && o == 0 && first) flags.moved.store(true, std::memory_order_release);
      std::uint64_t t = 0;
      if (stamp) {
        // The input position of this block's first frame, from the pushed start.
        double position = static_cast<double>(produced) * step;
        t = static_cast<std::uint64_t>(std::max(1.0, *stamp + position * frame_ns_));
      }
      sink(std::span<const float>(out_.data(), got * hub_channels_), t);
      produced += got;
      first = false;
    }
  }
  handed_ += frames;
}

}  // namespace zelmor::sources::rtp_in
