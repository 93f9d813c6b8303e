// The request's context: the part of the store that says who asks and
// when. The author of the request being executed, the clock the deadlines
// are set on, the hub clock the beat lines are on, whether a history move is
// putting its documents in place, and whether the value being set came from
// a plug-in's own editor. Tests stand in for both clocks.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "zelmor-api/history/history.hpp"

namespace zelmor::plane::parts {

class Context {
 public:
  // The author of the request being executed; `hub` between requests.
  zelmor_api::history::Author author() const { return author_; }
  void set_author(zelmor_api::history::Author author) { author_ = author; }

  // Now, on the clock the commits set their deadlines by.
  Instant now() const { return clock_(); }
  void set_clock(std::function<Instant()> clock) { clock_ = std::move(clock); }
  // Microseconds on the hub clock, which the beat and bar lines are on.
  std::uint64_t hub_now() const { return hub_clock_(); }
  void set_hub_clock(std::function<std::uint64_t()> clock) { hub_clock_ = std::move(clock); }

  // Up while a history move puts its documents in place: its commits mark
  // no file edited, since the move itself says what the files hold.
  bool history_moving() const { return history_moving_; }
  void set_history_moving(bool moving) { history_moving_ = moving; }

 private:
  zelmor_api::history::Author author_ = zelmor_api::history::Author::hub;
  std::function<Instant()> clock_ = [] { return Clock::now(); };
  std::function<std::uint64_t()> hub_clock_ = [] { return router::now_us(); };
  bool history_moving_ = false;
};

}  // namespace zelmor::plane::parts
