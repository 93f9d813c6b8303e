// A take played into the running hub: preparing it (derived events, audio,
// Link, layer switches), placing its first pass on the beat, handing its
// audio to the mix worker as a voice and running the events thread
// "ovanti-zelmor replay", which sends every recorded signal when it falls
// due, restores held controls at each repetition and publishes the replay's
// clock. Releasing the `Replay` stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-link/clock.hpp"
#include "ovanti-link/net.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/live/replay/replay.hpp"
#include "ovanti-zelmor/takes/record/derive.hpp"
#include "ovanti-zelmor/takes/record/plan.hpp"

namespace ovanti_mix {
class AudioLink;
}

namespace zelmor::replay {

// Where the replay's signals go: (channel key, message) → false once nobody
// receives any more. A bounded channel that is full is waited on.
using Out = std::function<bool(std::uint32_t, Message)>;
// Each message alone on the hub's channel of messages (the command line).
Out plain(ovanti_rt::Sender<Message> to);
// Keyed input records stamped with the hub time of sending.
Out keyed(ovanti_rt::Sender<router::Replayed> to);

// The hub's audio as a replay plays into it.
struct Audio {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::shared_ptr<ovanti_mix::AudioLink> link;
  // Starts a device stream that paces the mix worker when nothing does yet.
  std::function<ovanti_base::Result<void>()> pace;
};

// What a replay plays into.
struct Mount {
  Playing playing;
  Out out;
  std::optional<Audio> audio;
  std::shared_ptr<router::Tap> tap;
  bool voice_flag = false;
  // The standalone form of the command line: plain output, the voice flag set.
  static Mount standalone(Playing playing, ovanti_rt::Sender<Message> signals, std::optional<Audio> audio,
                          std::shared_ptr<router::Tap> tap);
};

using Link = ovanti_link::net::Link;

// A replay ready to start; nothing runs yet.
struct Prepared {
  Mount mount;
  std::shared_ptr<const Take> take;
  std::shared_ptr<const takes::Grid> grid;
  takes::Bounds bounds;
  std::shared_ptr<const std::vector<std::int16_t>> samples;  // none: no audio
  std::int64_t audio_offset_us = 0;
  std::shared_ptr<Link> link;
  bool session_found = false;
  std::optional<takes::Layered> layers;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars;
  bool clock = true;
};

// Derives the events, checks bars and rate, decodes the audio and joins Link
// (waiting up to `link_wait` for a session, less when `stop` is raised).
ovanti_base::Result<Prepared> prepare(const Take& take, const Options& options, Mount mount,
                                      const std::atomic<bool>& stop, takes::derive::Midi* midi = nullptr);

// The state the events thread shares with the `Replay` handle.
struct Shared {
  std::atomic<bool> stop{false};
  std::mutex plan_lock;
  takes::Plan plan;
};

// The events thread's input and working state; `turn` is one of its turns.
class Events {
 public:
  struct Input {
    Out out;
    Playing playing;
    std::string take_name;
    std::optional<takes::Layered> layers;
    ovanti_link::clock::HostClock clock;
    std::shared_ptr<const Take> take;
    std::shared_ptr<const takes::Grid> grid;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Link> link;
    std::shared_ptr<router::Tap> tap;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> loop_bars;
    bool leads = false;
    bool clock_signals = true;
  };
  // What `due` ends with.
  struct Exhausted {};
  struct NextAt {
    std::int64_t at = 0;
  };
  struct Closed {};
  using Due = std::variant<Exhausted, NextAt, Closed>;

  explicit Events(Input input);
  // One turn at replay-clock time `now`: the next wake, or none once the
  // output is gone.
  std::optional<std::int64_t> turn(std::int64_t now);
  // Sends the events of `pass` due by `now` from the cursor on.
  Due due(const takes::Pass& pass, std::int64_t now);
  // The thread's body: turns until the stop flag or a closed output.
  void run();
  double bar() const { return bar_; }

 private:
  bool send(std::uint32_t key, const Message& message);
  bool start_pass(const takes::Running& running);
  void lead(const takes::Running& running, std::int64_t now);
  // The replay's clock and status to the console, without waiting.
  void report(std::int64_t now, const takes::Sample& clk);

  Input in_;
  std::uint32_t osc_key_;
  RunningStatus running_status_;
  std::size_t cursor_ = 0;
  std::uint64_t last_pass_ = 0;
  bool started_ = false;
  std::optional<takes::Pass> started_pass_;
  std::map<std::string, std::pair<Message, std::uint32_t>, std::less<>> held_;
  std::map<std::uint64_t, std::vector<std::pair<Message, std::uint32_t>>> snapshots_;
  std::optional<double> led_tempo_;
  std::optional<bool> led_playing_;
  std::optional<double> last_whole_beat_;
  bool was_running_ = false;
  std::int64_t next_sample_ = INT64_MIN;
  std::optional<std::int64_t> first_turn_;
  std::int64_t drift_since_ = 0;
  std::optional<std::int64_t> last_report_;
  double bar_ = 1.0;
};

// The handle on a running replay; releasing it stops the events thread and
// fades out the audio.
class Replay {
 public:
  Replay() = default;
  Replay(Replay&&) noexcept = default;
  Replay& operator=(Replay&&) noexcept;
  ~Replay();
  const Playing& playing() const { return playing_; }
  bool leads_link() const { return leads_; }
  void stop();

 private:
  friend ovanti_base::Result<Replay> start(Prepared prepared);
  Playing playing_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<ovanti_mix::AudioLink> audio_;
  std::optional<std::uint64_t> voice_;
  bool leads_ = false;
};

// Places the first pass, queues the audio voice and starts the events thread.
ovanti_base::Result<Replay> start(Prepared prepared);
// `prepare`, then `start`.
ovanti_base::Result<Replay> play(const Take& take, const Options& options, Mount mount,
                                 takes::derive::Midi* midi = nullptr);
// The command line's replay: the replay hub's channels keyed from
// 0x70000001 on, swapped in for the live channels they were recorded from.
Playing standalone_playing(const Take& take);
ovanti_base::Result<Replay> start_standalone(const Take& take, const Options& options,
                                             ovanti_rt::Sender<Message> signals, std::optional<Audio> audio,
                                             std::shared_ptr<router::Tap> tap);

}  // namespace zelmor::replay
