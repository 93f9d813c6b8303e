// Scripted game controllers for tests and runs without devices: pads connect
// and disconnect, buttons and axes move, and every event is stamped with a
// wall clock that only the test steps. The test drives it from its own
// thread while the reading thread takes the events.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/pads/pads.hpp"

namespace ovanti_platform::pads {

class SimulatedPads final : public System {
 public:
  // The clock starts at this wall time (2027-01-15, in µs).
  static constexpr WallMicros kStart = 1'800'000'000'000'000;

  // A controller connects under `name`; its id, never given twice.
  std::uint64_t connect(std::string name);
  void disconnect(std::uint64_t id);
  // A move that happened `ago` before the clock (a negative `ago`: after it).
  void button(std::uint64_t id, Button button, float value, std::chrono::microseconds ago = {});
  void axis(std::uint64_t id, Axis axis, float value, std::chrono::microseconds ago = {});

  std::string_view kind() const override { return "simulated"; }
  std::vector<Controller> connected() override;
  std::optional<Event> next(std::chrono::milliseconds wait) override;
  WallMicros now() override;

 private:
  void push(Event::Kind what, std::chrono::microseconds ago = {});

  std::mutex mutex_;
  std::condition_variable arrived_;
  WallMicros clock_ = kStart;
  std::uint64_t next_id_ = 1;
  std::vector<Controller> connected_;
  std::deque<Event> events_;
};

}  // namespace ovanti_platform::pads
