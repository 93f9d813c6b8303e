/*
 * Turns marks that pair a frame position with a beat into a read delay for another hub's stream.
 * The writer queues marks beside the audio; `pump` compares when the tape's clock puts the newest
 * marked frame with when the timeline puts its beat. The result lands in the tape's upstream or in
 * `ahead_`, so `read` and `edge` reflect the last `pump`.
 */
#include "ovanti-mix/remote.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovanti_mix {

bool timeline_changed(const ovanti_time::timeline::Timeline& sent,
                      const ovanti_time::timeline::Timeline& now) {
  if (sent.quantum != now.quantum || sent.revision != now.revision) return true;
  if (sent.segments.size() != now.segments.size()) return true;
  for (std::size_t i = 0; i < now.segments.size(); ++i) {
    const ovanti_time::timeline::Segment& a = sent.segments[i];
    const ovanti_time::timeline::Segment& b = now.segments[i];
    if (std::isnan(b.beat) || std::isnan(b.bpm)) return true;
    if (a.time != b.time || a.beat != b.beat || a.bpm != b.bpm || a.playing != b.playing) return true;
  }
  return false;
}

std::size_t RemoteWriter::write(std::uint64_t stamp, std::span<const float> samples, double beat) {
  // The mark goes in before `frames_` moves, so it names this block's first frame. When the ring
  // is full the mark is dropped and the audio still goes in.
  if (std::isfinite(beat) && samples.size() >= channels_) (void)marks_.push(TimeMark{frames_, beat});
  const std::size_t left = audio_.push(samples, stamp);
  // Counts only what the tape took, which keeps marks in step with it: 960 stereo samples with 160
  // left over advance by 400 frames.
  frames_ += (samples.size() - left) / channels_;
  return left;
}

ovanti_tape::Read Edge::read(bool add_stream_delay, ovanti_base::Duration base, ovanti_base::Duration stream_delay,
                             ovanti_base::Duration floor, ovanti_base::Duration cap) {
  ovanti_tape::Read spec;
  spec.delay = std::max(add_stream_delay ? base.saturating_add(stream_delay) : base, floor);
  spec.extra = ovanti_base::Duration::zero();
  spec.cap = cap;
  spec.minus_upstream = true;
  return spec;
}

void Remote::pump(const ovanti_time::timeline::Timeline& timeline) {
  tape_.pump();
  while (auto mark = marks_.pop()) {
    list_[next_] = *mark;
    next_ = (next_ + 1) % list_size_;
    count_ = std::min(count_ + 1, list_size_);
  }
  const ovanti_tape::audio::Dll& clock = tape_.clock();
  // Until a mark and a locked clock are there, the earlier upstream and `ahead_` stay in force.
  if (count_ == 0 || !clock.locked) return;
  // Adding `list_size_` first keeps the unsigned index from wrapping below zero when `next_` is 0.
  const TimeMark& newest = list_[(next_ + list_size_ - 1) % list_size_];
  const double t_frame = clock.time_of(static_cast<double>(newest.frame));
  const double t_beat = static_cast<double>(timeline.time_at(newest.beat).nanos);
  const double d = t_frame - t_beat;
  auto nanos = [](double v) {
    return ovanti_base::Duration::from_nanos(v >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(std::llround(v)));
  };
  // One of the two is always zero: a frame at 1030 ms whose beat is due at 1000 gives 30 ms
  // upstream, one at 980 gives 20 ms `ahead_`.
  tape_.set_upstream(d > 0 ? nanos(d) : ovanti_base::Duration::zero());
  ahead_ = d < 0 ? nanos(-d) : ovanti_base::Duration::zero();
}

ovanti_tape::Read Remote::read(ovanti_tape::Read spec) const {
  spec.delay = spec.delay.saturating_add(ahead_);
  return spec;
}

ovanti_tape::Read Remote::edge(ovanti_base::Duration base, ovanti_base::Duration cap) const {
  const RemoteState& placed = *state_;
  const auto follow_delay = ovanti_base::Duration::from_nanos(placed.delay_ns.load(std::memory_order_relaxed));
  const auto lag = ovanti_base::Duration::from_nanos(placed.lag_ns.load(std::memory_order_relaxed));
  // `ahead_` comes on top of the floor: base 10 ms, follow delay 30, lag 25 and ahead 5 give
  // max(40, 25) + 5 = 45 ms.
  return read(Edge::read(placed.follows.load(std::memory_order_relaxed), base, follow_delay, lag, cap));
}

void RemoteFeed::played(const ovanti_time::timeline::Timeline& timeline) {
  // Runs even when the timeline is unchanged, so a displaced one does not wait for the next
  // change.
  retired_.collect();
  if (!timeline_changed(sent_, timeline)) return;
  sent_ = timeline;
  // A copy the mixer never took is freed by the publish.
  publish_.publish(timeline);
}

std::pair<RemoteFeed, Remote> remote(std::uint32_t rate, std::uint32_t channels, std::size_t frames,
                                     const ovanti_time::timeline::Timeline& start) {
  const std::uint32_t ch = std::max<std::uint32_t>(channels, 1);
  const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
  auto [writer, ring] = ovanti_tape::audio::ring(r, ch);
  const std::size_t capacity = std::max<std::size_t>(frames, 1);
  ovanti_tape::audio::AudioTape tape(std::move(ring), ch, r, capacity);
  auto [mark_in, mark_out] = ovanti_rt::spsc<TimeMark>(kMarkCapacity);
  auto [publish, reader, retired] = ovanti_rt::slot(start);
  auto state = std::make_shared<RemoteState>();
  // `start` also seeds `sent_`, so playing against it first publishes nothing. The mark list holds
  // at least one entry, which the modulo in `pump` relies on.
  return {RemoteFeed(start, RemoteWriter(std::move(writer), std::move(mark_in), ch), std::move(publish),
                     std::move(retired), state),
          Remote(std::move(tape), std::move(reader), state, std::move(mark_out), std::min(capacity, kMarkListMost))};
}

}  // namespace ovanti_mix
