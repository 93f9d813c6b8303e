// The plane thread: takes one call at a time off the plane channel, runs it
// on the store, then does the store's timed work, answers the settles that
// waited for it and hands the recorded patches on.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ovanti-zelmor/hub/hub.hpp"
#include "ovanti-zelmor/osc_in/queue.hpp"
#include "ovanti-zelmor/plane/calls.hpp"
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {

class Plane {
 public:
  // Starts the thread "zelmor plane" over the store. `events` is the
  // router's side of what it observes (none without a router).
  Plane(std::shared_ptr<Exec> exec, osc_in::Receiver<hub::Event> events = {});
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  // Stops the thread: calls still queued are released unanswered, and every
  // file still due is written.
  ~Plane();

  const std::shared_ptr<PlaneChannel>& channel() const { return channel_; }
  std::shared_ptr<Exec> exec() const { return exec_; }
  // The in-process caller for one author.
  std::shared_ptr<ToApiThread> caller(Author author) const;
  // Each turn's recorded patches go here (the console's pages).
  void on_patches(std::function<void(std::vector<StatePatch>)> sink);
  void stop();

 private:
  void loop(std::stop_token stop);
  void handle(PlaneCall call);

  std::shared_ptr<Exec> exec_;
  std::shared_ptr<PlaneChannel> channel_ = std::make_shared<PlaneChannel>();
  osc_in::Receiver<hub::Event> events_;
  std::vector<Reply<std::monostate>> settles_;
  std::function<void(std::vector<StatePatch>)> sink_;
  std::mutex sink_mutex_;
  std::jthread thread_;
};

}  // namespace zelmor::plane
