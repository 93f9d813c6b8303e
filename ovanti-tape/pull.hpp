// A tape whose audio is rendered on demand when the mix worker reads a block,
// rather than written ahead (replay voices over a take's reader).
#pragma once

#include <memory>
#include <span>

#include "ovanti-base/duration.hpp"
#include "ovanti-tape/finite.hpp"
#include "ovanti-tape/read.hpp"

namespace ovanti_tape::audio {

class PullSource {
 public:
  virtual ~PullSource() = default;
  // Fills `out` (interleaved) for the block whose first frame plays at `start`
  // (host ns) with `period` ns per frame; true once the source has ended.
  virtual bool render(std::span<float> out, double start, double period) = 0;
  // Asks the source to end; it may fade out over later blocks.
  virtual void stop() = 0;
  virtual bool done() const = 0;
};

class PullTape {
 public:
  explicit PullTape(std::unique_ptr<PullSource> source) : source_(std::move(source)) {}

  bool read(std::span<float> out, double start, double period) {
    const bool ended = source_->render(out, start, period);
    silence_non_finite(out);
    return ended;
  }
  void stop() { source_->stop(); }
  bool done() const { return source_->done(); }
  void set_upstream(ovanti_base::Duration d) { upstream_.set(d); }
  const Upstream& upstream() const { return upstream_; }

 private:
  std::unique_ptr<PullSource> source_;
  Upstream upstream_;
};

}  // namespace ovanti_tape::audio
