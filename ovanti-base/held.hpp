// A handle on something opened elsewhere: an entry in a registry, a running
// thread.
#pragma once

#include <optional>
#include <utility>

namespace ovanti_base {

// Holds what letting go of an open thing takes (its id, its running state)
// and lets go of it exactly once: when the handle goes, or when another
// handle is moved over it (what this one held is let go first). A moved-from
// handle holds nothing and lets nothing go. `LetGo` is a function object
// called with the state, which it takes.
template <typename State, typename LetGo>
class Held {
 public:
  Held() = default;
  explicit Held(State state) : state_(std::move(state)) {}
  Held(Held&& other) noexcept : state_(std::exchange(other.state_, std::nullopt)) {}
  Held& operator=(Held&& other) noexcept {
    if (this != &other) {
      let_go();
      state_ = std::exchange(other.state_, std::nullopt);
    }
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { let_go(); }

  // What is held; null once moved from or let go.
  const State* get() const { return state_ ? &*state_ : nullptr; }

 private:
  void let_go() {
    if (std::optional<State> state = std::exchange(state_, std::nullopt)) LetGo{}(std::move(*state));
  }
  std::optional<State> state_;
};

}  // namespace ovanti_base
