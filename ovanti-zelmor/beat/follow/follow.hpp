// Following the music's beat: the hub's one `Follow` handle (what is
// followed, the person's commands on their way to the tracker, the latest
// estimate), the mix worker's `FollowFeed` that hands the followed audio to the
// tracker thread "ovanti-zelmor beat", and the beat clock's `Driver` that
// turns a locked estimate into a new own timeline or a Link proposal.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "ovanti-rt/latest.hpp"
#include "ovanti-rt/outbox.hpp"
#include "ovanti-zelmor/beat/tracker/tracker.hpp"

namespace ovanti_mix {
class Mixer;
}

namespace zelmor::follow {

using beat::Heard;

enum class Kind : std::uint8_t { off = 0, main = 1, input = 2 };

struct Source {
  Kind kind = Kind::off;
  std::uint32_t key = 0;  // the input channel's ring key: its `key`, the mixer's slot for it
  // Another kind, or another key for an input.
  bool same(const Source& o) const { return kind == o.kind && (kind != Kind::input || key == o.key); }
};

struct Tap {
  double at;  // host seconds
};
struct Nudge {
  double seconds;
};
struct Scale {
  double factor;
};
using Cmd = std::variant<Tap, Nudge, Scale>;

class Follow {
 public:
  static constexpr std::size_t kCommands = 64;

  Follow() = default;
  Follow(const Follow&) = delete;
  Follow& operator=(const Follow&) = delete;

  // Points the follower at a source; what was heard from another source is
  // cleared first.
  void set(Kind kind, std::uint32_t key, bool proposes);
  // Off when never set.
  Source following() const { return following_.read().value_or(Source{}); }
  bool proposes() const { return proposes_.load(std::memory_order_acquire); }
  // None while following is off or nothing is heard.
  std::optional<Heard> heard() const;

  // Never waits: false when 64 commands wait unread or the tracker is gone.
  bool send(Cmd cmd);
  // The tracker thread's side: the oldest waiting command, without waiting.
  std::optional<Cmd> take();
  void publish(std::optional<Heard> heard) { heard_.write(heard); }
  // The tracker thread ended (or never started): commands are refused.
  void close();

 private:
  ovanti_rt::latest::Latest<Source> following_;
  ovanti_rt::latest::Latest<std::optional<Heard>> heard_;
  std::atomic<bool> proposes_{false};
  std::mutex commands_mutex_;
  std::array<Cmd, kCommands> commands_{};
  std::size_t head_ = 0, count_ = 0;
  bool closed_ = false;
};

// The hub's one follower, shared by the mix worker, the control plane and
// the beat clock.
const std::shared_ptr<Follow>& for_hub();

// One mono block on its way to the tracker.
struct Block {
  Source source;
  std::uint64_t time_ns = 0;  // the first frame's host time; 0 unknown
  std::array<float, 256> samples{};
  std::uint16_t len = 0;
};

class FollowFeed {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Starts the tracker thread; without it the feed queues nothing.
  FollowFeed(std::uint32_t rate, std::shared_ptr<Follow> follow);
  FollowFeed(FollowFeed&&) noexcept = default;
  FollowFeed& operator=(FollowFeed&&) noexcept = default;
  ~FollowFeed();

  // After every mixed block, on the worker: the followed audio to the tracker.
  void mixed(const ovanti_mix::Mixer& mixer, std::uint32_t channels);
  // Cuts interleaved audio into mono blocks of at most 256 frames; only the
  // first carries the time. True when every block was queued.
  bool push(Source source, std::span<const float> samples, std::uint32_t channels, double time_ns,
            bool has_time);

  bool running() const { return outbox_.has_value(); }

 private:
  std::shared_ptr<Follow> follow_;
  std::optional<ovanti_rt::Outbox<Block>> outbox_;
};

// The tracker thread's state and its handling of one block (apart from the
// thread, for tests).
struct Hearing {
  Hearing(std::uint32_t rate, std::shared_ptr<Follow> follow);
  void block(const Block& b);

  std::unique_ptr<beat::Tracker> tracker;
  Source source;
  std::uint32_t rate;
  std::shared_ptr<Follow> follow;
};

// What the beat clock runs on.
enum class ClockMode : std::uint8_t { own, session };
struct Setting {
  ClockMode mode = ClockMode::own;
  bool founder = false;  // the hub started the session
  bool proposes = false;
  std::size_t peers = 0;  // other peers in the session
};
// The clock's present timeline on the Link microsecond clock.
struct Line {
  double micros_per_beat = 500'000;
  std::int64_t beat_origin = 0;  // micro-beats
  std::int64_t time_origin = 0;  // Link µs
  std::int64_t offset = 0;       // Link clock − host clock, µs
};
// A heard beat on the clock's microsecond clock.
struct HeardOn {
  double tempo = 0;
  std::int64_t beat_at = 0;
  bool locked = false;
};
struct NewTimeline {
  std::int64_t at;  // Link µs
  double tempo;
  double beat;
};
struct Proposal {
  double tempo;
  double beat;
  std::int64_t at;
};
using Action = std::variant<std::monostate, NewTimeline, Proposal>;

class Driver {
 public:
  Action step(std::int64_t now, const std::optional<HeardOn>& heard, const Setting& setting,
              const Line& line);

 private:
  std::optional<std::int64_t> previous_;
  std::optional<std::int64_t> proposed_;
};

}  // namespace zelmor::follow
