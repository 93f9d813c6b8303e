// What the beat clock needs of the hub's meshes: somewhere to hand its Link
// session, so that the band's timeline can steer it from the mesh's side,
// the band's timeline to follow, a way to ask the band for a change, and
// where to say which clock it follows. The mesh handle implements it; the
// clock sits below the meshes and knows them only through this.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "ovanti-time/timeline.hpp"
#include "zelmor-mesh/link_bridge.hpp"

namespace zelmor::link {

// A local beat session behind a lock of its own: whoever steers it holds
// the lock across every call.
struct LockedLink {
  std::mutex lock;
  std::unique_ptr<zelmor_mesh::bridge::LocalLink> link;
};

// The band's timeline this hub plays, and how far ahead its requests go.
struct Followed {
  ovanti_time::timeline::Timeline timeline;
  std::chrono::nanoseconds lead{0};
  bool operator==(const Followed&) const = default;
};

class Band {
 public:
  virtual ~Band() = default;
  // The Link session, for the band's own bridge to read and steer.
  virtual void bridge_link(std::shared_ptr<LockedLink> link) = 0;
  // None while this hub follows no other.
  virtual std::optional<Followed> followed() = 0;
  // The changes a bridge step asks of the band; nothing for a step that asks none.
  virtual void ask(const zelmor_mesh::bridge::Step& step) = 0;
  // Which clock the beat follows, as the clock's own `Source` value.
  virtual void set_clock_source(std::uint8_t source) = 0;
};

}  // namespace zelmor::link
