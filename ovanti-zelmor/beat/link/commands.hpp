// What the beat clock's thread is told: the commands of the control plane
// and the vibes. The router's word on whether anyone takes the clock
// signals (steady/steady.hpp) rings the same wake-up, so either can end the
// thread's wait early.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/shell/steady/steady.hpp"

namespace zelmor::link {

namespace cmd {
struct Tempo {  // the tempo of what the clock follows
  double bpm = 120.0;
  bool operator==(const Tempo&) const = default;
};
struct OwnTempo {  // the tempo of the hub's own beat (a vibe's)
  double bpm = 120.0;
  bool operator==(const OwnTempo&) const = default;
};
struct Playing {
  bool on = false;
  bool operator==(const Playing&) const = default;
};
struct Start {  // found a session
  bool operator==(const Start&) const = default;
};
struct Quantum {  // the beats to a bar of the hub's own beat and of what it reports (a vibe's)
  double beats = 4.0;
  bool operator==(const Quantum&) const = default;
};
// The band's line, for a hub that leads the band: what the clock follows
// plays `bpm` from host time `at` (nanoseconds), where it stands at `beat`.
// A tempo a following hub proposed takes effect on its bar line, so the
// leader's beat keeps the phase the band's line gives it, however late the
// leader hears of it. A line whose moment is still to come is held until
// then: the hub's own beat, or the Link session it plays, changes on that
// bar line, as the band's does.
struct Line {
  std::uint64_t at = 0;
  double beat = 0;
  double bpm = 120.0;
  bool operator==(const Line&) const = default;
};
}  // namespace cmd
using LinkCmd = std::variant<cmd::Tempo, cmd::OwnTempo, cmd::Playing, cmd::Start, cmd::Quantum, cmd::Line>;

// "Tempo(128.0)", "OwnTempo(90.5)", "Playing(true)", "Start", "Quantum(3.0)",
// "Line(300.0 from beat 12.5)".
std::string text(const LinkCmd& command);
// A tempo command whose tempo is not a finite number is never taken, nor a
// bar that is not a positive number of beats, nor a line whose tempo or beat
// is not a finite number.
bool acceptable(const LinkCmd& command);

// The same wake-up as the router's steady cell rings.
using Wake = steady::Wake;

struct CommandQueue;

class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<CommandQueue> queue);
  CommandSender(const CommandSender&);
  CommandSender& operator=(const CommandSender&);
  CommandSender(CommandSender&&) noexcept = default;
  CommandSender& operator=(CommandSender&&) noexcept = default;
  ~CommandSender();
  // Never waits: false when the queue is full or the receiver is gone, and
  // for a tempo that is not a finite number.
  bool try_send(LinkCmd command);

 private:
  std::shared_ptr<CommandQueue> queue_;
};

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CommandQueue> queue);
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  ~CommandReceiver();
  std::vector<LinkCmd> drain();
  // True once every sender is gone and nothing is left.
  bool closed() const;
  const std::shared_ptr<Wake>& wake() const;

 private:
  std::shared_ptr<CommandQueue> queue_;
};

std::pair<CommandSender, CommandReceiver> channel(std::size_t capacity = 64);

}  // namespace zelmor::link
