// The control surfaces' one shared record: the surfaces the surface host
// claimed or failed to read, those known and gone since (unplugged, or
// their saved mapping gone), the per-controller settings, and the live state
// and looks the engine shows on them. Three threads meet here: the surface
// host (claims, problems, unopened ports; reads looks and settings), the hub
// loop's live engine (never waits: `try_list`, `try_with`, `looks_moved`,
// `generation`) and the control plane (listings, settings). The ports the
// claimed surfaces hold, which the MIDI input thread leaves unread, are the
// shared I/O record's `claimed_ports`.
//
// Every list sits behind a lock of its own; no operation holds two, and
// readers get copies, so no lock is held while a caller works.
//
// The control surfaces' registry (`surfaces`): `Surfaces`, the claimed
// surfaces with their layouts, live slots and looks, the ports a driver
// matched but the host could not read, the controllers' settings with their
// news, and the looks wake, each list behind a lock of its own; the surface
// host claims and fills it, the plane lists and sets the settings, and the hub
// loop only tries it (`try_list`, `try_with` over the engine's
// `SurfaceTables`, `looks_moved`); `options_of` gives a surface's driver
// options from the settings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-rt/sync.hpp"
#include "ovanti-surface/surface.hpp"
#include "ovanti-zelmor/shell/news/news.hpp"
#include "zelmor-api/control/controllers.hpp"

namespace zelmor::surfaces {

using ControllerSetting = zelmor_api::control::ControllerSetting;
using SurfaceOptions = std::vector<std::pair<std::string, std::string>>;

// The driver options a surface is claimed with: ("encoders", "relative" or
// "absolute") when the first setting of that name sets its encoders; else none.
SurfaceOptions options_of(const std::vector<ControllerSetting>& settings, std::string_view name);

// One control's live state, as the live engine last handed it.
struct Slot {
  // The action texts of the mapping rows this control drives.
  std::vector<std::string> actions;
  // Where it was last, 0..1 (a button: 1 held, 0 released); none before it moved.
  std::optional<float> value;
  std::optional<std::chrono::steady_clock::time_point> moved;
  // Picking up: what it drives waits for it to come by.
  bool waiting = false;
  bool operator==(const Slot&) const = default;
};

// One claimed surface.
struct Claimed {
  std::string name;  // unique in the list
  std::string model;
  std::vector<std::string> ports;  // input and output, sorted, each once
  ovanti_surface::Layout layout;
  std::vector<Slot> slots;                   // one per layout control
  std::vector<ovanti_surface::Light> looks;  // one per layout control; all off when added
  std::optional<std::string> problem;
  std::uint64_t looks_rev = 0;  // rises whenever a light in `looks` changes
  bool operator==(const Claimed&) const = default;
};

// A port a driver matched that the host failed to read, and why.
// A controller this machine knew while the hub ran and that is not claimed
// now: a surface unplugged since it was claimed, or one whose saved mapping
// went while it was not plugged in.
struct Gone {
  std::string name;
  std::string model;
  bool operator==(const Gone&) const = default;
};

struct Unopened {
  std::string name;  // the surface name it would have had
  std::string model;
  std::vector<std::string> ports;
  std::string reason;
  bool operator==(const Unopened&) const = default;
};

// What `try_with` reads of the live engine: its surface tables (tables of
// other kinds are not offered), each named as its surface, with a control
// state and an action list per control where it has them, and the light it
// wants on each control.
class SurfaceTables {
 public:
  struct State {
    std::optional<float> value;
    std::optional<std::chrono::steady_clock::time_point> moved;
    bool waiting = false;
  };
  virtual ~SurfaceTables() = default;
  virtual std::size_t tables() const = 0;
  virtual std::string_view table_name(std::size_t table) const = 0;
  virtual const State* state(std::size_t table, std::size_t control) const = 0;
  virtual const std::vector<std::string>* actions(std::size_t table, std::size_t control) const = 0;
  virtual ovanti_surface::Light look(std::size_t table, std::size_t control) const = 0;
};

class Surfaces {
 public:
  static std::shared_ptr<Surfaces> make() { return std::make_shared<Surfaces>(); }
  // The looks wake: capacity one, a send to a full one is a wake pending.
  using Waker = news::Wake::Sender;

  // The surface host.
  // A surface claimed again is no longer gone; one removed is, by its model.
  void add(std::string name, std::string model, std::vector<std::string> ports,
           ovanti_surface::Layout layout);
  void remove(std::string_view name);
  void set_problem(std::string_view name, std::optional<std::string> problem);
  // Replaces the unopened list; the given records that were not in the old
  // one (all four fields compared), in the given order, so that a lasting
  // failure is said once.
  std::vector<Unopened> set_unopened(std::vector<Unopened> records);
  std::vector<Unopened> unopened();
  std::vector<ControllerSetting> settings();
  // The looks revision and a copy of the lights of the first entry with the
  // name, when its revision differs from `revision`; else none.
  std::optional<std::pair<std::uint64_t, std::vector<ovanti_surface::Light>>> looks_since(
      std::string_view name, std::uint64_t revision);
  void on_looks(std::optional<Waker> waker);

  // The control plane.
  // Stores the settings and tells the settings news, unless every row is
  // the same as stored.
  void set_settings(std::vector<ControllerSetting> settings);
  std::vector<Claimed> list();
  // The controllers known and not claimed now, one a name, in the order they
  // went; `keep_gone` adds one unless it is claimed.
  std::vector<Gone> gone();
  void keep_gone(std::string name, std::string model);

  // The hub loop: none of these waits.
  // A copy of the claimed list; none while its lock is busy.
  std::optional<std::vector<Claimed>> try_list();
  // Hands the engine's live state and looks to the claimed surfaces; false
  // while the claimed list's lock is busy (nothing changed: try again at the
  // next turn). `changed` is set when a light changed; the engine then calls
  // `looks_moved`.
  bool try_with(const SurfaceTables& engine, bool& changed);
  // Wakes the surface host to draw the looks; nothing when no waker is set
  // or its lock is busy.
  void looks_moved();
  // Rises at every `add` and `remove`.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  news::News& settings_news() { return settings_news_; }

  // Tests: the claimed list's lock, held while the guard lives, as a busy
  // host or plane holds it.
  ovanti_rt::sync::MutexGuard<std::vector<Claimed>> hold_claimed() { return claimed_.lock(); }

 private:
  ovanti_rt::sync::Mutex<std::optional<Waker>> waker_;
  news::News settings_news_;
  ovanti_rt::sync::Mutex<std::vector<Claimed>> claimed_;
  ovanti_rt::sync::Mutex<std::vector<Unopened>> unopened_;
  ovanti_rt::sync::Mutex<std::vector<Gone>> gone_;
  std::atomic<std::uint64_t> generation_{0};
  ovanti_rt::sync::Mutex<std::vector<ControllerSetting>> settings_;
};

}  // namespace zelmor::surfaces
