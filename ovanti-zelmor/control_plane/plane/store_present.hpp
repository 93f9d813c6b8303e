// What runs now as the state shows it: the part of the store that keeps the
// last present the store computed (the MIDI inputs and pads open, the
// inputs' notes, the video sources, the app channels, ...) and when the
// periodic look computes it next. What goes into a present is composed by
// the store from the other parts (`Store::present_now`).
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"

namespace zelmor::plane::parts {

class PresentLook {
 public:
  // The present kept, as the state shows it.
  const Present& kept() const { return kept_; }
  // Keeps `fresh`; whether it differs from the present kept before.
  bool keep(Present fresh) {
    if (fresh == kept_) return false;
    kept_ = std::move(fresh);
    return true;
  }
  // A present kept by a path that committed nothing after it (a tap's
  // failure noted while the inputs were put in at start) is not yet in the
  // state: the look commits it all the same.
  void projected() { shown_ = kept_; }
  bool unprojected() const { return !shown_ || *shown_ != kept_; }
  // Whether the periodic look is due at `now` (it is at the first ask);
  // when it is, the next one falls `every` later.
  bool due(Instant now, std::chrono::nanoseconds every) {
    if (at_ && *at_ > now) return false;
    at_ = now + every;
    return true;
  }

 private:
  Present kept_;
  std::optional<Present> shown_;
  std::optional<Instant> at_;
};

}  // namespace zelmor::plane::parts
