// The hub's shared I/O state: one record of live handles that start-up, the
// control plane, the generators and the router hold together. What each kind
// of device should be opened and what is open, the ports the control
// surfaces hold, the device-change news and the inputs' health board.
//
// The record itself is never copied or locked: every field is a handle or
// carries its own lock, made ready when the record is made, so that a
// real-time thread that only tries a lock never allocates through it.
//
// The hub's shared I/O state `shared_io::SharedIo` (wanted and present
// devices, the MIDI ports plugged in, the input ports the claimed control
// surfaces hold as a `Wanted` the MIDI input leaves unread, news, the inputs'
// health board), the `Generator` interface and the generators' one signal
// channel to the router, `Stamped` signals with their optional time and source
// (`shared_io`). The live video cells the router writes are the video side's
// (`video-live/hub.hpp`), the control surfaces' registry the MIDI wing's
// (`surfaces`); start-up makes one of each and hands it to the plane, the
// router and the surface host beside the shared I/O state.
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
#include "ovanti-zelmor/shell/news/news.hpp"
#include "video-in/source.hpp"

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
  std::shared_ptr<osc_in::Health> health = std::make_shared<osc_in::Health>();
  // The MIDI destinations' outputs, as their data threads last found them.
  std::shared_ptr<MidiOutStates> midi_outputs = std::make_shared<MidiOutStates>();
  // The inputs' board; its port notes are `health`'s.
  Health board{health};
  // The input ports the claimed control surfaces hold: the surface host
  // sets them, the MIDI input thread leaves them unread and scans again on
  // their news.
  Wanted claimed_ports;
  // The video providers the store's manager opens through; none: the
  // platform's.
  std::optional<std::vector<std::shared_ptr<const zelmor_video_in::source::VideoProvider>>> video_providers;

  static std::shared_ptr<SharedIo> make() { return std::make_shared<SharedIo>(); }
};

}  // namespace zelmor::shared_io
