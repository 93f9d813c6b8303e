#include "ovanti-zelmor/shell/web/doors.hpp"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "ovanti-zelmor/shell/web/http.hpp"

namespace zelmor::web {

namespace {

// How long a new connection waits for one that was cut off to end.
constexpr auto kMakingRoom = std::chrono::seconds(1);

}  // namespace

struct Doors::State {
  explicit State(std::size_t most) : most(most) {}
  const std::size_t most;
  mutable std::mutex mutex;
  std::condition_variable left;
  std::size_t inside = 0;
  std::uint64_t next_id = 1;
  // The connections still waiting for their head, oldest first. A socket
  // here is open: its thread takes it off before it closes it.
  struct Waiting {
    std::uint64_t id;
    int fd;
  };
  std::list<Waiting> waiting;

  void forget(std::uint64_t id) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->id == id) {
        waiting.erase(it);
        return;
      }
    }
  }
};

Doors::Doors(std::size_t most) : state_(std::make_shared<State>(most)) {}

Doors::Pass& Doors::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    leave();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

Doors::Pass::~Pass() {
  leave();
}

void Doors::Pass::settled() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->forget(id_);
}

void Doors::Pass::leave() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->forget(id_);
    --state_->inside;
  }
  state_->left.notify_all();
  state_.reset();
}

std::optional<Doors::Pass> Doors::admit(const Stream& stream) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.inside >= s.most) {
    if (s.waiting.empty()) return std::nullopt;
    // Its thread's read ends at once and the thread leaves; the shut-down
    // socket is still its own, so no other stream is touched.
    ::shutdown(s.waiting.front().fd, SHUT_RDWR);
    s.waiting.pop_front();
    if (!s.left.wait_for(lock, kMakingRoom, [&] { return s.inside < s.most; })) return std::nullopt;
  }
  ++s.inside;
  const std::uint64_t id = s.next_id++;
  s.waiting.push_back(State::Waiting{id, stream.fd()});
  return Pass(state_, id);
}

std::size_t Doors::inside() const {
  std::lock_guard lock(state_->mutex);
  return state_->inside;
}

void refuse(Stream& stream, std::size_t most) {
  // A fresh socket's send buffer takes the answer whole; the wait only
  // keeps a peer that shrank its window from stalling the accepting thread.
  if (!stream.set_write_timeout(Millis{100})) return;
  if (!respond(stream, "503 Service Unavailable", "text/plain",
               fmt::format("busy: {} connections are being served, the most at once\n", most)))
    return;
  // What the peer sent already is taken, so that closing does not reset the
  // connection over the answer; a peer still sending gets no longer.
  stream.finish(Millis{5});
}

}  // namespace zelmor::web
