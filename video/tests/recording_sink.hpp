// A sink of the render thread's outputs that records what it was sent and
// can hang or throw when told, and a wait for what it records.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "video/driver.hpp"

namespace zelmor_video::test_support {

using namespace std::chrono_literals;

// What a sink got, for the tests to read.
struct Got {
  std::mutex lock;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::vector<std::uint8_t>>> pictures;
  std::vector<std::chrono::steady_clock::time_point> when;
  std::atomic<int> receivers{-1};
  std::atomic<bool> hang{false};
  std::atomic<bool> panic{false};
  std::atomic<int> tuned{0};
  // How often the output asked for its receivers: once it has, it runs.
  std::atomic<int> asked{0};
  std::atomic<int> sending{0};
  std::size_t count() {
    std::lock_guard held(lock);
    return pictures.size();
  }
};

struct Recording : driver::Sink {
  std::shared_ptr<Got> got;
  explicit Recording(std::shared_ptr<Got> g) : got(std::move(g)) {}
  std::expected<void, std::string> send(std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h,
                                        driver::HostTime time) override {
    const auto called = std::chrono::steady_clock::now();
    ++got->sending;
    while (got->hang.load()) std::this_thread::sleep_for(5ms);
    if (got->panic.load()) throw std::runtime_error("the sink broke");
    std::lock_guard held(got->lock);
    got->pictures.emplace_back(w, h, time.nanos, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    got->when.push_back(called);
    return {};
  }
  std::optional<std::uint32_t> receivers() override {
    ++got->asked;
    const int r = got->receivers.load();
    return r < 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(r));
  }
  void tuned(const driver::Tune&) override { ++got->tuned; }
};

bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return ok();
}

}  // namespace zelmor_video::test_support
