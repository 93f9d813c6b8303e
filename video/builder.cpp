/*
 * Keeps a background loop in step with a wanted list that callers replace at any time. Each pass
 * reconciles the loop's own watches and programs with that list, polls every watch and queues
 * whatever was built, then parks until the interval ends or something unparks it. Both sides meet
 * in `BuildShared`, which the thread and its handle each co-own. Stopping sets the flag, unparks,
 * then joins, in that order.
 */
#include "video/builder.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/log.hpp"

namespace zelmor_video::engine {

namespace {

void build_loop(const std::shared_ptr<BuildShared>& shared, const gpu::Gpu& gpu,
                std::chrono::nanoseconds every) {
  std::vector<std::pair<std::uint64_t, Watch>> watches;
  Programs programs;
  while (!shared->stop.load(std::memory_order_acquire)) {
    {
      std::lock_guard held(shared->wanted_lock);
      const auto& wanted = shared->wanted;
      std::erase_if(watches, [&](const auto& w) {
        return std::ranges::none_of(wanted, [&](const auto& p) { return p.first == w.first; });
      });
      // Programs are matched by path and watches by id, so a program stays as long as some wanted
      // id still names its path.
      std::erase_if(programs, [&](const auto& kept) {
        return std::ranges::none_of(wanted, [&](const auto& p) { return p.second == kept.first; });
      });
      for (const auto& [id, path] : wanted)
        if (std::ranges::none_of(watches, [&](const auto& w) { return w.first == id; }))
          watches.emplace_back(id, Watch(path));
    }
    // The list lock is released by now, so a caller of `watch` does not wait for a compile.
    for (auto& [id, watch] : watches) {
      if (shared->stop.load(std::memory_order_acquire)) break;
      if (auto built = watch.look(gpu, &programs)) {
        auto results = shared->results.lock();
        results->emplace_back(id, std::move(*built));
      }
    }
    shared->parker.park_for(every);
  }
}

}  // namespace

std::expected<Builder, std::string> Builder::start(gpu::Gpu gpu, std::chrono::nanoseconds every) {
  auto shared = std::make_shared<BuildShared>();
  std::thread thread;
  try {
    thread = std::thread([shared, gpu = std::move(gpu), every]() {
      ovanti_base::threads::set_name(THREAD);
      // An exception leaving a thread's function would terminate the process; caught here, it ends
      // only the building.
      try {
        build_loop(shared, gpu, every);
      } catch (const std::exception& e) {
        ovanti_rt::log::write(ovanti_rt::log::Level::error, "zelmor_video::engine",
                              std::string("video: the shader build thread stopped: ") + e.what());
      } catch (...) {
        ovanti_rt::log::write(ovanti_rt::log::Level::error, "zelmor_video::engine",
                              "video: the shader build thread stopped: a panic");
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return Builder(std::move(shared), std::move(thread));
}

void Builder::stop() {
  // A moved-from builder has a null `shared_` and a thread that is not joinable, so both steps are
  // skipped.
  if (shared_) {
    shared_->stop.store(true, std::memory_order_release);
    shared_->parker.unpark();
  }
  if (thread_.joinable()) thread_.join();
}

Builder& Builder::operator=(Builder&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable `std::thread` terminates the process, so the old thread is joined
    // first.
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Builder::~Builder() { stop(); }

void Builder::watch(Wanted list) {
  {
    std::lock_guard held(shared_->wanted_lock);
    shared_->wanted = std::move(list);
  }
  shared_->parker.unpark();
}

}  // namespace zelmor_video::engine
