/*
 * Passes clock commands from any number of senders to a receiver through one bounded,
 * mutex-guarded queue. A send checks the values, queues the command and rings the shared wake; the
 * receiver drains everything at once. Each side records its own departure in the queue, so sends
 * fail once the receiver is gone and the receiver can tell when no sender is left.
 */
#include "ovanti-zelmor/beat/link/commands.hpp"

#include <cmath>

#include "ovanti-base/text.hpp"

namespace zelmor::link {

// The mutex guards the items, the sender count and the receiver flag. The wake pointer is read
// without it, so it must stay the same once the ends exist.
struct CommandQueue {
  std::mutex mutex;
  std::deque<LinkCmd> items;
  std::size_t capacity = 64;
  std::size_t senders = 0;
  bool receiver = true;
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
};

std::string text(const LinkCmd& command) {
  using ovanti_base::text::debug_number;
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::Tempo>) return "Tempo(" + debug_number(c.bpm) + ")";
        if constexpr (std::is_same_v<T, cmd::OwnTempo>) return "OwnTempo(" + debug_number(c.bpm) + ")";
        if constexpr (std::is_same_v<T, cmd::Playing>) return std::string("Playing(") + (c.on ? "true" : "false") + ")";
        if constexpr (std::is_same_v<T, cmd::Quantum>) return "Quantum(" + debug_number(c.beats) + ")";
        if constexpr (std::is_same_v<T, cmd::Line>)
          return "Line(" + debug_number(c.bpm) + " from beat " + debug_number(c.beat) + ")";
        // A command type without a branch above also ends here and would print as Start.
        return "Start";
      },
      command);
}

// Infinities and NaN are refused; a quantum must also be above zero. Tempo ranges are not limited
// here.
bool acceptable(const LinkCmd& command) {
  if (const auto* t = std::get_if<cmd::Tempo>(&command)) return std::isfinite(t->bpm);
  if (const auto* t = std::get_if<cmd::OwnTempo>(&command)) return std::isfinite(t->bpm);
  if (const auto* q = std::get_if<cmd::Quantum>(&command)) return std::isfinite(q->beats) && q->beats > 0;
  if (const auto* l = std::get_if<cmd::Line>(&command)) return std::isfinite(l->bpm) && std::isfinite(l->beat);
  return true;
}

CommandSender::CommandSender(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}
// A copy counts as one more sender, so the source must still hold its queue.
CommandSender::CommandSender(const CommandSender& other) : CommandSender(other.queue_) {}
CommandSender& CommandSender::operator=(const CommandSender& other) {
  if (this != &other) *this = CommandSender(other);
  return *this;
}
CommandSender::~CommandSender() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    --queue_->senders;
  }
  // Rung after the lock is released, so a woken receiver need not wait for it, and on every
  // departure, so the last one gets noticed.
  queue_->wake->ring();
}

// False covers an unacceptable value, a full queue and a departed receiver alike; nothing is
// queued then.
bool CommandSender::try_send(LinkCmd command) {
  if (!acceptable(command)) return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver || queue_->items.size() >= queue_->capacity) return false;
    queue_->items.push_back(command);
  }
  queue_->wake->ring();
  return true;
}

CommandReceiver::CommandReceiver(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
CommandReceiver::~CommandReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver = false;
}

std::vector<LinkCmd> CommandReceiver::drain() {
  std::lock_guard lock(queue_->mutex);
  std::vector<LinkCmd> out(queue_->items.begin(), queue_->items.end());
  queue_->items.clear();
  return out;
}

bool CommandReceiver::closed() const {
  std::lock_guard lock(queue_->mutex);
  // Commands left by the last sender keep this false until they are drained, so none is lost by
  // stopping on it.
  return queue_->senders == 0 && queue_->items.empty();
}

const std::shared_ptr<Wake>& CommandReceiver::wake() const { return queue_->wake; }

// A capacity of 0 refuses every send.
std::pair<CommandSender, CommandReceiver> channel(std::size_t capacity) {
  auto queue = std::make_shared<CommandQueue>();
  queue->capacity = capacity;
  return {CommandSender(queue), CommandReceiver(queue)};
}

}  // namespace zelmor::link
