// The beat clock's timeline into the take being recorded: the link thread
// asks the recording control's cell which take records now and queues the
// clock's segments into that take's recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"

namespace zelmor::takes {

class ClockTimeline final : public link::TakeTimeline {
 public:
  explicit ClockTimeline(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}

  // Waits for the cell's lock, which a start or a stop holds only briefly.
  std::optional<std::uint64_t> take() override;
  void record(const link::TimelineEntry& entry) override;

 private:
  std::shared_ptr<Cell> cell_;
  // Held until the next look, so that a later take never shares its identity.
  std::shared_ptr<Recorder> recorder_;
  std::uint64_t serial_ = 0;
};

}  // namespace zelmor::takes
