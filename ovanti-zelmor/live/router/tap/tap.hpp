// The router's live feed into the control plane: what happens live
// (devices, levels, messages, Link, destination status, what is live,
// controller switches) travels as `Event`s on the `Tap` without the sender
// ever waiting. Also here: the console clock `now_us` that stamps live
// messages, the router's table of seen OSC addresses, the channel id a live
// event carries, and the window tests of an armed switch.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/live/router/binds/binds.hpp"
#include "ovanti-zelmor/osc/reach/reach.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"
#include "ovanti-zelmor/setup/control/swap.hpp"
#include "zelmor-api-rings/cell.hpp"
#include "zelmor-api/frames/meters.hpp"
#include "zelmor-api/frames/seen_addr.hpp"
#include "zelmor-api/state/link.hpp"

namespace zelmor::router {

using TapClock = std::chrono::steady_clock;

// Microseconds of host time since the console's epoch, which is fixed the
// first time anything asks (0 for a time before it).
std::uint64_t now_us();
std::uint64_t us_of(TapClock::time_point at);
// The same for a host time in ns (the audio engine's stamps).
std::uint64_t us_at(std::uint64_t host_ns);
// The instant that many microseconds after the epoch.
TapClock::time_point instant_at_us(std::uint64_t us);
// Fixes the epoch now when it is not fixed yet.
void fix_epoch();

namespace event {
struct Devices {
  std::vector<dest_table::DeviceInfo> devices;
};
struct AudioLevels {
  std::uint64_t ts = 0;
  std::vector<std::array<float, 3>> blocks;
};
struct Midi {
  std::uint64_t ts = 0;
  std::string addr;
  float v = 0;
  std::string channel;
};
struct Osc {
  std::uint64_t ts = 0;
  std::string addr;
  float v = 0;
  std::string src;
  std::string channel;
};
struct SeenAddrs {
  std::vector<zelmor_api::frames::SeenAddr> changed;
  // Addresses the bounded table let go of since the last look.
  std::vector<std::string> evicted;
};
struct LinkState {
  zelmor_api::state::LinkStatus status;
  // From a playing replay: its status as JSON text (take, bar, bars, loop).
  std::optional<std::string> replay;
};
struct DestStatus {
  std::vector<reach::DestStatus> rows;
};
// The plug-in parameters the live control engine moved since the last
// report, and the slots whose changes wait for room.
struct PluginParams {
  std::vector<ParamMove> heard;
  std::vector<std::uint64_t> waiting;
};
struct Soloed {
  std::vector<std::string> channels;
};
// The outputs whose mute is held live, with the held mute, by name.
struct OutLive {
  std::vector<std::pair<std::string, bool>> outputs;
};
// The channels of `main` whose mute is held live, with the held mute, by id.
struct InLive {
  std::vector<std::pair<std::string, bool>> inputs;
};
// The live engine's video snapshot: the shader swaps it knows with the look
// on now, and every live value, laid over the state's video mixes.
struct VideoLive {
  control::swap::VideoLive snapshot;
};
struct SwitchVibe {
  std::string name;
  std::uint64_t at_us = 0;
};
struct SwitchLayer {
  std::string layer;
  std::string name;
};
struct SwitchRouting {
  std::string name;
  std::uint64_t at_us = 0;
};
}  // namespace event

using Event = std::variant<event::Devices, event::AudioLevels, event::Midi, event::Osc, event::SeenAddrs,
                           event::LinkState, event::DestStatus, event::PluginParams, event::Soloed,
                           event::OutLive, event::InLive, event::VideoLive, event::SwitchVibe,
                           event::SwitchLayer, event::SwitchRouting>;

// Shared by the plane (which reads it), the router and the audio side (which
// feed it). `send` never waits and never takes a busy lock: a full or busy
// feed counts a drop. `control` never loses an event but may allocate.
class Tap {
 public:
  static constexpr std::size_t kEvents = 4096;

  // `wake` tells the plane that something came; it is called from the
  // feeding threads and must not wait.
  explicit Tap(std::function<void()> wake = {});

  void send(Event event);
  void control(Event event);
  // The plane's side: the next event of each feed.
  std::optional<Event> take_control();
  std::optional<Event> take_event();
  // The plane has gone: later events are dropped.
  void close();

  // Open console pages, and windows that watch.
  void set_pages(std::uint64_t pages) { pages_.store(pages, std::memory_order_relaxed); }
  std::uint64_t pages() const { return pages_.load(std::memory_order_relaxed); }
  void add_window() { windows_.fetch_add(1, std::memory_order_relaxed); }
  // Observers outside the console (the OSCQuery server while it runs): the
  // router builds live events for them even with no page open.
  void add_observer() { observers_.fetch_add(1, std::memory_order_relaxed); }
  // Never below zero.
  void remove_observer();
  std::uint64_t observers() const { return observers_.load(std::memory_order_relaxed); }
  bool observed() const {
    return pages() > 0 || windows_.load(std::memory_order_relaxed) > 0 || observers() > 0;
  }
  // The hub's ends of the window's live rings, set once; a second call
  // drops them with a warning.
  void attach_rings(zelmor_api::ring::Producers producers);
  // None until attached; read on the feeding threads without a lock.
  const zelmor_api::ring::Producers* rings() const { return rings_->get(); }
  // The cell itself, for a feeder that outlives no tap but starts before
  // the rings are attached (the mix worker).
  std::shared_ptr<const zelmor_api::ring::ProducersCell> rings_cell() const { return rings_; }
  void add_drop() { drops_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }
  // The channels' message activity, one meter for each low byte of a
  // channel's key (keys that share it share the meter): the router notes
  // every signal it routes, the plane's `levels` reads them.
  static constexpr std::size_t kActivityMeters = 256;
  void note_activity(std::uint32_t key, std::uint64_t at_us);
  zelmor_api::frames::Activity activity(std::uint32_t key) const;

 private:
  std::function<void()> wake_;
  mutable std::mutex activity_mutex_;
  std::array<zelmor_api::frames::Activity, kActivityMeters> activity_{};
  std::mutex events_mutex_;
  std::deque<Event> events_;
  std::mutex control_mutex_;
  std::deque<Event> control_;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> pages_{0};
  std::atomic<std::uint64_t> windows_{0};
  std::atomic<std::uint64_t> observers_{0};
  std::atomic<std::uint64_t> drops_{0};
  std::shared_ptr<zelmor_api::ring::ProducersCell> rings_ = std::make_shared<zelmor_api::ring::ProducersCell>();
};

// The router's table of the OSC addresses it has seen, with counts, smoothed
// rates and value ranges. It holds at most `capacity` addresses: past that
// the least recently seen one goes (and is counted), so a sender that mints
// addresses cannot grow it without end. Router thread only.
class SeenTable {
 public:
  static constexpr std::size_t kCapacity = 65536;
  // `warn` gets the one line said when the table first overflows (standard
  // error by default).
  explicit SeenTable(std::size_t capacity = kCapacity, std::function<void(std::string_view)> warn = {});

  // kind: 1 heard from outside, 2 made by the hub.
  void note(std::string_view address, std::uint64_t at_us, float value, int kind);
  // What changed since the last look, sorted by address, with the addresses
  // let go of since then.
  event::SeenAddrs changes(TapClock::time_point now);

  std::size_t size() const { return seen_.size(); }
  std::uint64_t evictions() const { return evictions_; }

 private:
  struct Record {
    std::uint64_t last_us = 0;
    std::uint64_t count = 0;
    std::uint32_t window = 0;
    float rate = 0;
    float value = 0;
    float min = 0;
    float max = 0;
    float shown = 0;
    bool shown_once = false;
    std::uint8_t kinds = 0;
    bool changed = false;
    std::list<std::string>::iterator order;
  };
  std::size_t capacity_;
  std::function<void(std::string_view)> warn_;
  TapClock::time_point last_look_ = TapClock::now();
  // Found by the address as it came, without a copy of it.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Record, Hash, std::equal_to<>> seen_;
  // Least recently seen first.
  std::list<std::string> order_;
  std::vector<std::string> evicted_;
  std::uint64_t evictions_ = 0;
  bool warned_ = false;
};

// The channel id a live event carries: "local" for the empty name, else the
// name completed to a full id (`zelmor_api::state::full_id`).
std::string local_id(std::string_view channel);

// A message's first argument as the live feed shows it.
float live_value(const std::vector<ovanti_osc::types::Value>& args);

// The 20 ms window around an armed switch's left edge: an item stamped
// before the edge and handled no later than 20 ms after it is routed as
// before the switch; past 20 ms the moment is gone.
bool by_left(TapClock::time_point left, TapClock::time_point due, TapClock::time_point now);
bool left_gone(TapClock::time_point left, TapClock::time_point now);

}  // namespace zelmor::router
