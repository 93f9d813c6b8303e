// Depth maps handed from the depth worker to the render thread. Each source
// whose depth the engine may want has a slot: the worker puts its newest
// map there, the render turn takes it as a texture, and the slot counts
// what was put and taken, says whether any look read the source's depth in
// the last turn, and calls the worker's listener on every take so that maps
// are made only as fast and only for the sources they are used for.
//
// `depth` (`Depths`, `DepthSlot`, `DepthInput`, `DepthMap`: the depth worker's
// maps handed to the render thread, counted and paced by take listeners).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-rt/sync.hpp"
#include "video-in/ring.hpp"
#include "video/gpu.hpp"
#include "video/import.hpp"

namespace zelmor_video::depth {

// One map of width × height distances, single-channel 16-bit floats.
struct DepthMap {
  // The native form of a platform image; only a surface the device can
  // wrap is shown. `owner` keeps the surface alive.
  struct Platform {
    import::Native native;
    std::shared_ptr<const void> owner;
  };
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Or the values in memory, row by row, rows packed.
  std::variant<Platform, std::vector<std::uint16_t>> data;
};

// A map taken on the render thread: its version, and its view unless it
// could not be shown (the version counts as taken all the same).
struct Taken {
  std::uint64_t version = 0;
  gpu::ViewRef view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Wrapped depth surfaces a source keeps.
inline constexpr std::size_t kDepthWrappers = 4;

class DepthSlot {
 public:
  using Listener = std::shared_ptr<std::function<void()>>;

  // The worker's side. Stores the map as the newest (one not yet taken is
  // replaced and never shown); waits only while the render thread uploads
  // or wraps a map.
  void put(DepthMap map);
  // Whether the render thread has taken every map put so far.
  bool read() const { return taken() >= puts_.load(std::memory_order_acquire); }
  std::uint64_t taken() const { return taken_.load(std::memory_order_acquire); }
  std::uint64_t puts() const { return puts_.load(std::memory_order_acquire); }
  bool wanted() const { return wanted_.load(std::memory_order_acquire); }
  // Replaces the listener called on every take.
  void on_take(Listener listener);

  // The render thread's side, never waiting. The newest map when it is
  // newer than `have`: a map in memory is uploaded into `texture` (made
  // again when absent or of another size), a surface is wrapped through
  // `wrappers`. None when there is nothing newer or the slot is busy.
  std::optional<Taken> with_newer(std::uint64_t have, const gpu::Gpu& gpu,
                                  std::optional<gpu::Target>& texture, import::Wrappers& wrappers);
  void set_wanted(bool wanted) { wanted_.store(wanted, std::memory_order_release); }

 private:
  ovanti_rt::sync::Mutex<Listener> listener_;
  std::atomic<std::uint64_t> puts_{0};
  std::atomic<std::uint64_t> taken_{0};
  ovanti_rt::sync::Mutex<std::pair<std::uint64_t, std::optional<DepthMap>>> map_;
  std::atomic<bool> wanted_{false};
};

// A source whose depth the engine may want; copies share the slot.
struct DepthInput {
  std::string name;
  zelmor_video_in::ring::FrameRing ring;
  std::shared_ptr<DepthSlot> slot = std::make_shared<DepthSlot>();
};

// The sources whose depth the engine may want, shared by the engine (which
// sets them with every setup) and the depth worker.
class Depths {
 public:
  static std::shared_ptr<Depths> make() { return std::make_shared<Depths>(); }
  // Replaces the list, then raises the version.
  void set(std::vector<DepthInput> inputs);
  std::vector<DepthInput> inputs() const;
  // Whether any source's depth was read in the last turn.
  bool wanted() const;
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex lock_;
  std::vector<DepthInput> inputs_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace zelmor_video::depth
