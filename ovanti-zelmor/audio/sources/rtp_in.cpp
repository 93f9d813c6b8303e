/*
 * Turns packets that arrive out of order into an unbroken run of sequence numbers, and works out
 * the least play buffer and the status line. An arriving packet is delivered at once, kept until
 * the hole before it closes, or counted as late. Sequence numbers wrap at 65536, so they are
 * compared by their distance from next_, the number due to play, and not by value.
 */
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

namespace zelmor::sources::rtp_in {

namespace {

// The furthest a packet may run ahead of next_ and still belong to the run; a larger jump starts
// over.
constexpr int window = 64;
constexpr std::size_t waiting = 5;

// The cast wraps the difference to 16 bits: from 65534, sequence 2 is 4 ahead.
std::uint16_t ahead(std::uint16_t sequence, std::uint16_t from) {
  return static_cast<std::uint16_t>(sequence - from);
}

}  // namespace

// At most five packets are pending at once, so five pooled buffers do for packets of up to 1024
// samples without allocating.
Reorder::Reorder() {
  pending_.reserve(waiting);
  for (std::size_t i = 0; i < waiting; ++i) pool_.emplace_back().reserve(1024);
  zeros_.reserve(1024);
}

void Reorder::start_over(std::uint16_t sequence, std::uint32_t ssrc) {
  started_ = true;
  ssrc_ = ssrc;
  next_ = sequence;
  for (auto& [seq, samples] : pending_) pool_.push_back(std::move(samples));
  pending_.clear();
}

void Reorder::push_seq(std::uint16_t sequence, std::uint32_t ssrc, std::span<const float> samples,
                       const Deliver& deliver) {
  // Read as signed, a packet from behind is negative: with next_ at 10, sequence 9 gives -1 and is
  // late, 12 gives 2 and waits.
  auto d = static_cast<std::int16_t>(ahead(sequence, next_));
  if (started_ && ssrc == ssrc_ && d <= window) {
    bool pending = std::ranges::any_of(pending_, [&](const auto& p) { return p.first == sequence; });
    if (d < 0 || pending) {
      ++late_;
      return;
    }
  } else {
    // This makes next_ the packet's own number, so it is delivered just below.
    start_over(sequence, ssrc);
  }

  if (pending_.empty() && sequence == next_) {
    deliver(sequence, samples, 0);
    ++next_;
    return;
  }
  std::vector<float> copy;
  if (!pool_.empty()) {
    copy = std::move(pool_.back());
    pool_.pop_back();
  }
  copy.assign(samples.begin(), samples.end());
  pending_.emplace_back(sequence, std::move(copy));
  // Sorted by distance, not value: with next_ at 65534, 65535 comes before 1.
  std::ranges::sort(pending_, {}, [&](const auto& p) { return ahead(p.first, next_); });

  while (!pending_.empty()) {
    std::uint16_t h = ahead(pending_.front().first, next_);
    if (h == 0) {
      deliver(pending_.front().first, pending_.front().second, 0);
      pool_.push_back(std::move(pending_.front().second));
      pending_.erase(pending_.begin());
      ++next_;
      continue;
    }
    if (pending_.size() < waiting) break;
    std::size_t size = pending_.front().second.size();
    if (zeros_.size() < size) zeros_.resize(size, 0.0f);
    // With next_ at 10 and 12 to 16 pending at 480 samples each, h is 2: 10 goes out with gap 960
    // and 11 with gap 480. The next round then delivers 12.
    for (std::uint16_t i = 0; i < h; ++i) {
      deliver(static_cast<std::uint16_t>(next_ + i), zeros_, static_cast<std::size_t>(h - i) * size);
    }
    lost_ += h;
    next_ = pending_.front().first;
  }
}

std::chrono::nanoseconds min_buffer_for(std::uint32_t rate, std::uint32_t frames) {
  std::uint64_t r = std::max<std::uint32_t>(rate, 1);
  // Adding 399 rounds the 2.5 ms up to whole frames. At 48000 Hz, 480 frames need 600, which
  // becomes 1024, or about 21.3 ms.
  std::uint64_t n = frames + (r + 399) / 400;
  std::uint64_t f = n < 2 ? 1 : std::bit_ceil(n);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(f * 1'000'000'000ull / r));
}

std::string status_text(const Reading& r, const std::string& wanted, std::uint16_t port,
                        const std::optional<std::string>& host) {
  std::string sender = r.sender.value_or("?");
  std::optional<std::uint64_t> idle_s;
  if (r.idle)
    idle_s = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*r.idle).count());
  std::string text;
  // A refusal comes first, because a refused sender may well go on sending.
  if (r.refusal) {
    text = fmt::format("refused {}: {}", sender, *r.refusal);
    if (!r.idle) {
    } else if (*idle_s >= 2) {
      text += fmt::format(" · no RTP for {} s", *idle_s);
    } else {
      text += fmt::format(" · {:.0f} packets/s", r.packets_per_second);
    }
  } else if (!r.idle) {
    text = fmt::format("waiting for RTP {} on :{}{}", wanted, port, host ? " from " + *host : std::string());
  } else if (*idle_s >= 2) {
    // Idle time is cut to whole seconds, so 1.9 s still reads as receiving.
    text = fmt::format("no RTP for {} s (last from {}) · lost {}", *idle_s, sender, r.lost);
  } else {
    std::string converted =
        r.converted ? fmt::format(" · L16/{}/{} converted", r.sender_rate, r.sender_channels) : std::string();
    text = fmt::format("receiving from {}{} · {:.0f} packets/s · jitter {:.1f} ms · lost {}", sender,
                       converted, r.packets_per_second, r.jitter_ms, r.lost);
  }
  // These are added to whichever text was chosen: an input still waiting can thus show that
  // packets came, but from other hosts.
  if (r.late > 0) text += fmt::format(" · late {}", r.late);
  if (r.dropped > 0) text += fmt::format(" · {} from other hosts dropped", r.dropped);
  return text;
}

}  // namespace zelmor::sources::rtp_in
