/*
 * Ties clock segments to the take being recorded: take() refreshes the held recorder and numbers
 * each change, and record() queues into that same recorder, so take() must come first.
 */
#include "ovanti-zelmor/takes/record/timeline.hpp"

namespace zelmor::takes {

std::optional<std::uint64_t> ClockTimeline::take() {
  std::shared_ptr<Recorder> now = current(*cell_);
  if (now != recorder_) {
    recorder_ = std::move(now);
    // A change to no take counts too: one take, none, then another gives 1, 2, 3.
    ++serial_;
  }
  if (!recorder_) return std::nullopt;
  return serial_;
}

void ClockTimeline::record(const link::TimelineEntry& entry) {
  if (!recorder_) return;
  recorder_->segment(entry.at, entry.tempo, entry.beat, static_cast<std::uint8_t>(entry.mode), entry.playing,
                     entry.quantum);
}

}  // namespace zelmor::takes
