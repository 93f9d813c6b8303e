// Live parameter routes: named cells shared by the hub and the render
// thread, through which controller, OSC and level values, look amounts and
// live swaps of a mix's input slots reach the picture faster than a new
// setup could. No writer ever waits for the render thread: writers and
// readers only try the read side of the locks and say when they did not
// land, so that the caller keeps the write and offers it again. Only
// registration and renaming, off the hot path, wait for the write side.
//
// `live::Live`, the named cells of three families — controller, OSC, level —
// and the slots' route cells, written and read only through try-locks,
// `register_cells`/`register_routes`/`rename` on the engine's side, the bell
// and the aligned delay; `engine::action`, `engine::look_action` and
// `live::route_cell` name them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-rt/sync.hpp"

namespace zelmor_video::engine {
// How controllers, OSC and action lists know a look parameter, "video/{mix}/{look}/{param}".
std::string action(std::string_view mix, std::string_view look, std::string_view param);
// A look's amount, "video/{mix}/{look}".
std::string look_action(std::string_view mix, std::string_view look);
}  // namespace zelmor_video::engine

namespace zelmor_video::live {

// The route cell of a mix's input slot, "{mix}/{slot}".
std::string route_cell(std::string_view mix, std::string_view slot);

enum class Family : std::uint8_t { controller = 0, osc = 1, level = 2 };
inline constexpr std::size_t kFamilies = 3;

// Floats are read and written whole, so the render thread may see a value
// one frame late but never torn.
struct Cell {
  // 0..1; NaN: no live value, the parameter runs at its setting.
  std::atomic<float> value{std::numeric_limits<float>::quiet_NaN()};
  // Where the parameter or amount rests without a live value, written by
  // the render turn; NaN until then.
  std::atomic<float> home{std::numeric_limits<float>::quiet_NaN()};
};

namespace route {
// The length is not used by a cut.
struct Cut {
  double beats = 0;
  std::string source;
  bool operator==(const Cut&) const = default;
};
// Measured on the beat clock; a fade of 0 beats reads as a cut.
struct Fade {
  double beats = 0;
  std::string source;
  bool operator==(const Fade&) const = default;
};
// Back to the source the setup gives the slot.
struct Reset {
  bool operator==(const Reset&) const = default;
};
}  // namespace route
using Route = std::variant<route::Cut, route::Fade, route::Reset>;

// What a slot's route asks for on this turn.
struct Reading {
  std::uint64_t generation = 0;
  // Among the engine's sources; none when the name is not there.
  std::optional<std::size_t> index;
  bool fading = false;
  double beats = 0;
  bool operator==(const Reading&) const = default;
};

struct RouteCell {
  // Raised by one with every route written.
  std::atomic<std::uint64_t> generation{0};
  ovanti_rt::sync::Mutex<Route> route{Route{live::route::Reset{}}};

  // The route against the engine's source names (the first of a name
  // counts); `own` is the source the setup gives the slot. None while the
  // cell's lock is busy or failed. Never waits.
  std::optional<Reading> with(std::span<const std::string> sources, std::string_view own);
  std::optional<Reading> with(const std::function<std::optional<std::size_t>(std::string_view)>& find,
                              std::string_view own);
};

namespace write {
struct RouteWrite {
  std::string cell;
  Route route;
  bool operator==(const RouteWrite&) const = default;
};
// No value lets go of the live value.
struct ParamWrite {
  Family family = Family::controller;
  std::string name;
  std::optional<float> value;
  bool operator==(const ParamWrite&) const = default;
};
}  // namespace write
using Write = std::variant<write::RouteWrite, write::ParamWrite>;

// A duration as seconds and nanoseconds, wide enough for any delay a
// setting can ask for.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  bool operator==(const Duration&) const = default;
};

// Byte-wise name lookups that take a view without making a string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using NameMap = std::unordered_map<std::string, std::shared_ptr<T>, NameHash, std::equal_to<>>;

class Live {
 public:
  Live() = default;
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  static std::shared_ptr<Live> make() { return std::make_shared<Live>(); }

  // Writers, any thread, never waiting: false when the lock was busy or no
  // cell has the name. A finite value lands clamped to 0..1; a value that is
  // not finite changes nothing (and answers true). A plain write does not
  // ring the render thread.
  bool write(Family family, std::string_view name, float value) {
    return try_write(family, name, value).value_or(false);
  }
  // As `write`, telling a busy lock (none) from a name no cell has (false).
  std::optional<bool> try_write(Family family, std::string_view name, float value);
  bool controller(std::string_view name, float value) { return write(Family::controller, name, value); }
  bool osc(std::string_view name, float value) { return write(Family::osc, name, value); }
  bool level(std::string_view name, float value) { return write(Family::level, name, value); }
  // Lets go of the controller cell's live value.
  bool release(std::string_view name);
  // One queued write: whether it applied (false: no such cell, the write is
  // dropped), or the write given back while its lock is busy. A write that
  // applied rings the render thread.
  std::expected<bool, Write> try_apply(Write write);
  // Past what the nanoseconds count holds, the largest delay.
  void set_aligned(Duration delay);

  // Readers, any thread, never waiting.
  // The controller cell's resting value; none when it has none, there is
  // no such cell or the lock is busy.
  std::optional<float> home(std::string_view name) const;
  // Whether any cell of the family exists; false while the lock is busy.
  bool drives(Family family) const;
  // The cell of that name; none while the lock is busy or there is none.
  // Holding it, a writer stores into it without a lookup for as long as
  // `registrations` stays the same.
  std::shared_ptr<Cell> cell(Family family, std::string_view name) const;
  // Raised by every registration and renaming of cells.
  std::uint64_t registrations() const { return registrations_.load(std::memory_order_acquire); }
  // The family's names sorted by bytes; none while the lock is busy.
  std::optional<std::vector<std::string>> try_names(Family family) const;
  // The delay by which the aligned beat and bar drives lag the beat clock.
  Duration aligned() const;
  std::uint64_t aligned_nanos() const { return aligned_.load(std::memory_order_relaxed); }

  // The engine's side: these wait for the write lock. Keeps exactly the
  // cells named (a cell that stays keeps its value), answers them in order.
  std::vector<std::shared_ptr<Cell>> register_cells(std::span<const std::pair<Family, std::string>> entries);
  std::vector<std::shared_ptr<RouteCell>> register_routes(std::span<const std::string> names);
  // The cell keeps its value under the new name; one that held the new name
  // before is dropped. False when no cell had the old name.
  bool rename(Family family, std::string_view old_name, std::string_view new_name);

  // Wakes the render thread when the bell is free; a ring that finds it
  // busy is lost (the render thread wakes on its own soon enough).
  void ring();
  void ring_with(std::function<void()> bell);

 private:
  ovanti_rt::sync::RwLock<std::array<NameMap<Cell>, kFamilies>> cells_;
  ovanti_rt::sync::RwLock<NameMap<RouteCell>> routes_;
  ovanti_rt::sync::Mutex<std::function<void()>> bell_;
  std::atomic<std::uint64_t> aligned_{0};
  std::atomic<std::uint64_t> registrations_{0};
};

}  // namespace zelmor_video::live
