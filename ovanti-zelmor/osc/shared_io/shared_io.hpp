// The hub's shared I/O state: one record of live handles that start-up, the
// control plane, the generators and the router hold together. What each kind
// of device should be opened and what is open, the device-change news, the
// inputs' health board and the live video cell.
//
// The record itself is never copied or locked: every field is a handle or
// carries its own lock, made ready when the record is made, so that a
// real-time thread that only tries a lock never allocates through it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-rt/sync.hpp"
#include "ovanti-zelmor/osc/osc_in/osc_in.hpp"
#include "ovanti-zelmor/osc/shared_io/health.hpp"
#include "ovanti-zelmor/osc/shared_io/midi_outputs.hpp"
#include "ovanti-zelmor/osc/shared_io/video_writes.hpp"
#include "ovanti-zelmor/shell/news/news.hpp"
#include "video-in/source.hpp"
#include "video-live/live.hpp"

namespace zelmor::shared_io {

using Instant = std::chrono::steady_clock::time_point;

// What the control plane wants a generator to open: names or parts of names,
// kept sorted and without repeats so that a list that only differs in order
// wakes nobody.
class Wanted {
 public:
  // Stores and tells `news` only when the normalised list differs.
  void set(std::vector<std::string> names);
  std::vector<std::string> get();
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Told after every stored change; the generator's thread subscribes.
  news::News& news() { return news_; }

 private:
  ovanti_rt::sync::Mutex<std::vector<std::string>> names_;
  std::atomic<std::uint64_t> generation_{0};
  news::News news_;
};

// What a generator has open, as (identifier, name) pairs, with a generation
// that rises with every change so that a reader can tell it is stale
// without copying the list.
class Present {
 public:
  using List = std::vector<std::pair<std::string, std::string>>;
  void set(List list);
  // A copy of the list, waiting for the lock if need be.
  List get();
  // (generation, list); none while the lock is busy. Never waits.
  std::optional<std::pair<std::uint64_t, List>> try_get();
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  ovanti_rt::sync::Mutex<List> list_;
  std::atomic<std::uint64_t> generation_{0};
};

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
  VideoLive() : live_(zelmor_video::live::Live::make()) {}
  virtual ~VideoLive() = default;
  // A shader parameter's controller value; false while the cells are busy.
  virtual bool try_write(const VideoWrite& write);
  // The OSC addresses that drive live video parameters, sorted; none while
  // the cells are busy.
  virtual std::optional<std::vector<std::string>> try_names() const {
    return live_->try_names(zelmor_video::live::Family::osc);
  }
  // A live route write (a cut, fade, home or held value); false while the
  // routes are busy: the caller keeps the write and tries again.
  virtual bool try_apply(const video::Write& write);
  // The resting value of the controller cell of a video action path; none
  // when there is no such cell, it rests nowhere yet, or the cells are busy.
  virtual std::optional<float> home(std::string_view path) const { return live_->home(path); }
  // Whether any live video parameter follows an OSC address.
  virtual bool drives_osc() const { return live_->drives(zelmor_video::live::Family::osc); }
  // An OSC value for the parameters bound to the address; lost while the
  // cells are busy.
  virtual void osc(std::string_view address, float value) { live_->osc(address, value); }
  // The delay, in whole milliseconds, that aligned video waits.
  virtual void set_aligned(std::uint32_t ms);
  std::uint32_t aligned_ms() const { return aligned_ms_.load(std::memory_order_relaxed); }
  // The cells the video engine registers and reads.
  const std::shared_ptr<zelmor_video::live::Live>& live() const { return live_; }

 private:
  std::shared_ptr<zelmor_video::live::Live> live_;
  std::atomic<std::uint32_t> aligned_ms_{0};
};

// The control surfaces' registry (surfaces.hpp), made empty with the record.
class Surfaces;
std::shared_ptr<Surfaces> make_surfaces();

struct SharedIo {
  // MIDI inputs, MIDI outputs, game pads, control surfaces.
  std::array<Wanted, 4> wanted;
  // MIDI inputs, MIDI outputs, game pads, control surfaces, cameras; the
  // router copies the second (the MIDI output ports) when it changes.
  std::array<Present, 5> present;
  // The MIDI input ports plugged in now, read or not, as (device, port).
  Present midi_ports;
  // The game pads connected now, read or not, as (pad, controller).
  Present pads_connected;
  // MIDI ports, game pads, control surfaces.
  std::array<news::News, 3> news;
  std::shared_ptr<VideoLive> video_live = std::make_shared<VideoLive>();
  std::shared_ptr<osc_in::Health> health = std::make_shared<osc_in::Health>();
  // The MIDI destinations' outputs, as their data threads last found them.
  std::shared_ptr<MidiOutStates> midi_outputs = std::make_shared<MidiOutStates>();
  // The inputs' board; its port notes are `health`'s.
  Health board{health};
  // The surfaces the surface host claimed, their settings and looks; the
  // MIDI input thread leaves the ports they hold unread.
  std::shared_ptr<Surfaces> surfaces = make_surfaces();
  // The video providers the store's manager opens through; none: the
  // platform's.
  std::optional<std::vector<std::shared_ptr<const zelmor_video_in::source::VideoProvider>>> video_providers;

  static std::shared_ptr<SharedIo> make() { return std::make_shared<SharedIo>(); }
};

}  // namespace zelmor::shared_io
