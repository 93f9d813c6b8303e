#include "ovanti-mix/remote.hpp"

#include <algorithm>
#include <cmath>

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

ovanti_base::Duration edge_wait(const ovanti_tape::Read& spec, ovanti_base::Duration delay,
                                ovanti_base::Duration stream_delay, ovanti_base::Duration upstream) {
  ovanti_tape::Read at = spec;
  at.delay = delay;
  at.cap = ovanti_base::Duration::max();
  return std::min(std::max(at.wait(upstream), stream_delay), spec.cap);
}

void RemoteFeed::set_timing(ovanti_base::Duration delay, ovanti_base::Duration upstream) {
  timing_->delay_ns.store(delay.as_nanos(), std::memory_order_relaxed);
  tape_->upstream().set(upstream);
}

void RemoteFeed::played(const ovanti_time::timeline::Timeline& timeline) {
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
  ovanti_tape::audio::AudioTape tape(std::move(ring), ch, r, std::max<std::size_t>(frames, 1));
  auto [publish, reader, retired] = ovanti_rt::slot(start);
  auto state = std::make_shared<RemoteState>();
  auto timing = std::make_shared<RemoteTiming>();
  auto shared = tape.shared();
  return {RemoteFeed(start, std::move(writer), std::move(publish), std::move(retired), state, timing,
                     std::move(shared)),
          Remote(std::move(tape), std::move(reader), state, timing)};
}

}  // namespace ovanti_mix
