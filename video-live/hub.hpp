// The hub's side of the live cells: the writes the live engine makes without
// saving anything, and `VideoLive`, the door through which the router and
// the control plane reach one `Live`. A cut or a fade puts a channel on an
// input slot's route cell, a home gives the cell back to the setup's
// channel, and a value holds (or, with no value, lets go of) a cell of a
// video action path.
//
// `hub` is the hub's side of one `Live`: the live route writes the live engine
// makes (`Cut`, `Fade`, `Home`, `Value`: a channel put on a slot's route cell,
// the cell given back, a value held on a video action path or let go) and
// `VideoLive`, which turns them and a controller's `VideoWrite` into cell
// writes that never wait, and keeps the aligned delay in milliseconds. The
// router, the setup wing's swaps and the plane reach the cells only through
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "video-live/live.hpp"

namespace zelmor_video::live::hub {

// Who holds a value cell.
enum class Driver : std::uint8_t { controller };

// `cell` is a slot's route cell (`live::route_cell`).
struct Cut {
  std::string channel;
  std::string cell;
  bool operator==(const Cut&) const = default;
};
struct Fade {
  double beats = 0;
  std::string channel;
  std::string cell;
  bool operator==(const Fade&) const = default;
};
struct Home {
  std::string cell;
  bool operator==(const Home&) const = default;
};
// The value is clamped to 0..1 where it lands; none lets the path go.
struct Value {
  std::string path;
  std::optional<float> value;
  Driver driver = Driver::controller;
  bool operator==(const Value&) const = default;
};
using Write = std::variant<Cut, Fade, Home, Value>;

// One write of a live video parameter.
struct VideoWrite {
  std::string mix;
  std::string param;
  float value = 0;
  bool operator==(const VideoWrite&) const = default;
};

// The live video parameters: the hub's side of the video engine's live
// cells. Writes land in the cells the running setup registered, and none
// waits: a busy lock gives the write back, which the router holds and
// offers again. A write to a name no look uses is dropped.
class VideoLive {
 public:
  VideoLive() : live_(Live::make()) {}
  virtual ~VideoLive() = default;
  static std::shared_ptr<VideoLive> make() { return std::make_shared<VideoLive>(); }
  // A shader parameter's controller value; false while the cells are busy.
  virtual bool try_write(const VideoWrite& write);
  // The OSC addresses that drive live video parameters, sorted; none while
  // the cells are busy.
  virtual std::optional<std::vector<std::string>> try_names() const { return live_->try_names(Family::osc); }
  // A live route write (a cut, fade, home or held value); false while the
  // routes are busy: the caller keeps the write and tries again.
  virtual bool try_apply(const Write& write);
  // The resting value of the controller cell of a video action path; none
  // when there is no such cell, it rests nowhere yet, or the cells are busy.
  virtual std::optional<float> home(std::string_view path) const { return live_->home(path); }
  // Whether any live video parameter follows an OSC address.
  virtual bool drives_osc() const { return live_->drives(Family::osc); }
  // An OSC value for the parameters bound to the address. False while the
  // cells are busy: the caller keeps the value and offers it again. An
  // address no parameter follows takes the value and nothing moves.
  virtual bool osc(std::string_view address, float value) {
    return live_->try_write(Family::osc, address, value).has_value();
  }
  // The delay, in whole milliseconds, that aligned video waits.
  virtual void set_aligned(std::uint32_t ms);
  std::uint32_t aligned_ms() const { return aligned_ms_.load(std::memory_order_relaxed); }
  // The cells the video engine registers and reads.
  const std::shared_ptr<Live>& live() const { return live_; }

 private:
  std::shared_ptr<Live> live_;
  std::atomic<std::uint32_t> aligned_ms_{0};
};

}  // namespace zelmor_video::live::hub
