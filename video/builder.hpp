// The shader build thread "zelmor video build": it looks at every wanted
// shader file every quarter second, compiles what changed and hands the
// builds back to the render thread, which only ever tries the results'
// lock. So the render thread never waits for a compiler.
//
// `builder` (the thread "zelmor video build", every 0.25 s, results behind a
// lock the render thread only tries).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ovanti-rt/park.hpp"
#include "ovanti-rt/sync.hpp"
#include "video/watch.hpp"

namespace zelmor_video::engine {

using Wanted = std::vector<std::pair<std::uint64_t, fs::path>>;
using Results = std::vector<std::pair<std::uint64_t, Built>>;

struct BuildShared {
  std::mutex wanted_lock;
  Wanted wanted;
  std::atomic<bool> stop{false};
  // Ready at creation, so that the render thread's try never allocates.
  ovanti_rt::sync::Mutex<Results> results{Results{}};
  ovanti_rt::Parker parker;
};

class Builder {
 public:
  static constexpr std::string_view THREAD = "zelmor video build";

  // Starts the thread, or says why it could not.
  static std::expected<Builder, std::string> start(gpu::Gpu gpu, std::chrono::nanoseconds every);

  Builder(Builder&&) = default;
  Builder& operator=(Builder&& other) noexcept;
  // Stops the thread and waits for it: it ends at its next look at `stop`,
  // at most one compile later. A thread left running could let go of the
  // device while the process is ending, and bring the exit down.
  ~Builder();

  // What to watch, replacing the list; the thread looks at once.
  void watch(Wanted list);
  // Looks at once instead of at the end of the interval.
  void wake() const { shared_->parker.unpark(); }

  BuildShared& shared() const { return *shared_; }

 private:
  Builder(std::shared_ptr<BuildShared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  void stop();
  std::shared_ptr<BuildShared> shared_;
  std::thread thread_;
};

}  // namespace zelmor_video::engine
