#include "platform/pads/simulated.hpp"

#include <algorithm>

namespace ovanti_platform::pads {

WallMicros wall_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SimulatedPads::push(Event::Kind what, std::chrono::microseconds ago) {
  events_.push_back(Event{clock_ - ago.count(), std::move(what)});
  arrived_.notify_all();
}

std::uint64_t SimulatedPads::connect(std::string name) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  connected_.push_back(Controller{id, std::move(name)});
  push(Connected{id});
  return id;
}

void SimulatedPads::disconnect(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  if (std::erase_if(connected_, [&](const Controller& c) { return c.id == id; }) > 0) push(Disconnected{id});
}

void SimulatedPads::button(std::uint64_t id, Button button, float value, std::chrono::microseconds ago) {
  std::lock_guard lock(mutex_);
  push(ButtonChanged{id, button, value}, ago);
}

void SimulatedPads::axis(std::uint64_t id, Axis axis, float value, std::chrono::microseconds ago) {
  std::lock_guard lock(mutex_);
  push(AxisChanged{id, axis, value}, ago);
}

std::vector<Controller> SimulatedPads::connected() {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::optional<Event> SimulatedPads::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (wait.count() > 0) arrived_.wait_for(lock, wait, [&] { return !events_.empty(); });
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

WallMicros SimulatedPads::now() {
  std::lock_guard lock(mutex_);
  return clock_;
}

}  // namespace ovanti_platform::pads
