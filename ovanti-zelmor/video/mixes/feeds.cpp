/*
 * Replaces the level feeds, tempo and quantum under one lock, and publishes the tempo and quantum
 * as a pair of their own before that lock is released.
 */
#include "ovanti-zelmor/video/mixes/feeds.hpp"

namespace zelmor::video_mixes {

void Feeds::set(std::vector<LevelFeed> list, double t, double q) {
  std::lock_guard held(lock);
  tempo = t;
  quantum = q;
  feeds = std::move(list);
  latest.write(TempoQuantum{t, q});
}

engine::ClockFn clock_of(std::shared_ptr<Feeds>, std::shared_ptr<zelmor_video::live::Live>,
                         std::shared_ptr<const worker::Meters>, engine::HostTime) {
  return [](engine::HostTime now) { return engine::Clock{now}; };
}

}  // namespace zelmor::video_mixes
