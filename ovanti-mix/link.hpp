// What the deciding threads (hub loop, control plane, outputs, replays, the
// own-mix thread) share with the mix worker. Every hand-over is built so
// that the worker never waits for a lock, never frees a value and never
// allocates taking one: the deciding side prepares whole immutable values,
// the worker only tries locks or exchanges pointers, and whatever it
// displaces is freed later by a thread that may block.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "ovanti-mix/chain.hpp"
#include "ovanti-mix/core.hpp"
#include "ovanti-mix/plan.hpp"
#include "ovanti-mix/record.hpp"
#include "ovanti-rt/log.hpp"
#include "ovanti-rt/keyed.hpp"
#include "ovanti-rt/slot.hpp"
#include "ovanti-rt/sync.hpp"

namespace ovanti_mix {

// A latest-value slot whose reading end is parked until a worker takes it.
template <typename P>
class Plan {
 public:
  explicit Plan(P first = P{}) {
    auto [writer, reader, retired] = ovanti_rt::slot(std::move(first));
    writer_.emplace(std::move(writer));
    retired_.emplace(std::move(retired));
    parked_.emplace(std::move(reader));
  }

  // Frees what the worker let go last, then makes `value` pending; a value
  // the worker never took is freed here too. Both frees are on this thread.
  void publish(P value) {
    retired_->collect();
    writer_->publish(std::move(value));
  }
  // Frees the value the worker let go, if any.
  bool collect() { return retired_->collect(); }

  // The worker's end, once. A second worker gets a reader of a slot nobody
  // publishes to: it keeps the empty value for ever.
  ovanti_rt::Reader<P> reader() {
    std::lock_guard lock(parked_lock_);
    if (parked_) {
      ovanti_rt::Reader<P> r = std::move(*parked_);
      parked_.reset();
      return r;
    }
    ovanti_rt::log::write(ovanti_rt::log::Level::warn, "ovanti_mix::link",
                          "audio: a second sender on one link: it sends nowhere");
    auto [writer, reader, retired] = ovanti_rt::slot(P{});
    return std::move(reader);
  }
  // Parks the worker's end again, for a later worker.
  void give_back(ovanti_rt::Reader<P> reader) {
    std::lock_guard lock(parked_lock_);
    parked_.reset();
    parked_.emplace(std::move(reader));
  }

 private:
  std::optional<ovanti_rt::Writer<P>> writer_;
  std::optional<ovanti_rt::Retired<P>> retired_;
  std::mutex parked_lock_;
  std::optional<ovanti_rt::Reader<P>> parked_;
};

struct ArmedPlans {
  MixPlan mix;
  MonitorPlan monitor;
  std::uint64_t at = 0;
};

struct VoiceAdd {
  std::uint64_t id = 0;
  std::int32_t slot = 0;
  bool unclaimed = false;
  std::unique_ptr<PullTape> source;
};

struct ChainQueue {
  // To put in force at the next block, after armed chains that are due.
  std::optional<Prepared> live;
  NewInserts live_inserts;
  std::optional<Prepared> armed;  // to arm in the mixer
  NewInserts armed_inserts;
  std::uint64_t armed_at = 0;
  bool due = false;  // the routing landed: the armed chains are due
  // Due, but the mixer's blocks have not reached their moment yet: they go
  // live in the block it falls in, and what follows them waits for that.
  bool due_ahead = false;
  bool cancel = false;  // chains the mixer holds armed are called off
  std::size_t current_inserts = 0;
};

struct VoiceQueue {
  std::uint64_t last_id = 0;
  std::vector<VoiceAdd> add;
  std::vector<std::uint64_t> stop;
};

// How the mix fares, for the hub loop to read at any time: the clock frames
// lost, the mixer's underrun and re-placement counts, and per channel (by
// slot, up to kChannels channels at once, each under its own slot however
// large) its underrun events and the block stamp at which they last rose.
// The worker writes it after every block with single atomic stores.
class MixStatus {
 public:
  static constexpr std::size_t kChannels = 64;
  struct ChannelStatus {
    std::uint64_t underruns = 0;
    std::uint64_t since_us = 0;
    // The frames its read skipped and played again when it moved, and the
    // block stamp at which either last rose.
    std::uint64_t skipped = 0, again = 0;
    std::uint64_t moved_us = 0;
    bool operator==(const ChannelStatus&) const = default;
  };
  struct Moved {
    std::int32_t slot = 0;
    std::uint64_t skipped = 0, again = 0;
    bool operator==(const Moved&) const = default;
  };

  // On the worker, after a block stamped `stamp_us`.
  void copy(const Mixer& mixer, std::uint64_t stamp_us);

  // Frames of the worker's own clock that its tape could not take.
  void add_dropped(std::uint64_t frames) { dropped_.fetch_add(frames, std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  std::uint64_t replacements() const { return replacements_.load(std::memory_order_relaxed); }
  // The delay `main`'s program is played at now, ms (the delay line's, not
  // the one the mesh asks for: that waits until the line holds its sound).
  double program_delay_ms() const { return program_ms_.load(std::memory_order_relaxed); }
  // A channel's entry; none for a slot that has none.
  std::optional<ChannelStatus> channel(std::int32_t slot) const;
  // Off the worker: each channel (by slot) whose underrun events last rose
  // no more than `window_us` before `now_us` (host microseconds, as the
  // worker stamps them), with its count of events.
  std::vector<std::pair<std::int32_t, std::uint64_t>> recent(std::uint64_t now_us,
                                                             std::uint64_t window_us) const;
  // Likewise each channel whose read last moved in that window.
  std::vector<Moved> moved(std::uint64_t now_us, std::uint64_t window_us) const;

 private:
  struct Entry {
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint64_t> since_us{0};
    std::atomic<std::uint64_t> skipped{0}, again{0};
    std::atomic<std::uint64_t> moved_us{0};
    ChannelStatus read() const;
  };
  // Calls `take(slot, status)` for each channel listed.
  template <typename Take>
  void each_channel(Take take) const;

  std::atomic<std::uint64_t> dropped_{0}, underruns_{0}, replacements_{0};
  std::atomic<double> program_ms_{0.0};
  ovanti_rt::keyed::Places<kChannels> places_;
  std::array<Entry, kChannels> channels_{};
};

class AudioLink {
 public:
  // `host_now` gives host nanoseconds (tests step it); rate and channels
  // are the hub's, for preparing chains.
  AudioLink(std::uint32_t rate, std::uint32_t channels, std::function<std::uint64_t()> host_now);

  // The hub loop's hand-overs: try-only when `block` is false; a value that
  // comes back is offered again on the caller's next turn.
  std::optional<MixPlan> mix_with(MixPlan plan, bool block);
  std::optional<MonitorPlan> monitor_with(MonitorPlan plan, bool block);
  // The same for a plan the caller keeps; false when it was not handed over.
  // A mix plan is written into one made before that nobody holds any more,
  // so that a level change allocates nothing here.
  bool hand_mix(const MixPlan& plan, bool block);
  bool hand_monitor(const MonitorPlan& plan, bool block);
  bool try_mix(const MixPlan& plan) { return hand_mix(plan, false); }
  bool try_monitor(const MonitorPlan& plan) { return hand_monitor(plan, false); }
  // A gain or pan of the plan in force, carried as a value: the worker's
  // next sync gives it to the channel, with no plan copied or installed.
  // A send goes likewise against the monitor plan in force, and lasts
  // until another monitor plan is handed over.
  // Try-only; false (the caller hands over a whole plan instead) when a lock
  // is busy, when nothing or an armed switch is in force, or when the edits
  // waiting fill their room. Edits waiting for a plan that a new one
  // replaced are dropped: the new plan carries its own values.
  bool try_value(const ValueEdit& edit);
  std::optional<std::optional<ArmedPlans>> arm_with(std::optional<ArmedPlans> armed, bool block);
  // The plans in force and the armed entry, read together.
  std::tuple<std::shared_ptr<const MixPlan>, std::shared_ptr<const MonitorPlan>, std::optional<Armed>>
  mix_plans();
  // The mixer put the switch armed at `t` in force: it becomes the plans in force.
  void took_line(std::uint64_t t);

  void set_chains(ChainLayout layout, NewInserts inserts);
  void arm_chains(std::optional<ChainLayout> layout, NewInserts inserts, std::uint64_t at);
  void armed_chains_due();
  // Inserts no chain took, let go of as the worker's are: their owner takes
  // them with `take_let_go` (else `collect` frees them).
  void let_go(NewInserts inserts);

  std::uint64_t add_voice(std::int32_t slot, std::unique_ptr<PullTape> source, bool unclaimed);
  void stop_voice(std::uint64_t id);
  // Tapes the capture side opened, for the worker's next sync.
  void add_tapes(NamedTapes tapes);
  // Other hubs' streams the capture side opened, likewise.
  void add_remote(std::string name, Remote remote);

  // The worker's plan sync: all its locks tried in order, all or nothing.
  // True when it ran (the mixer then has what was handed over).
  bool sync(Mixer& mixer, std::uint64_t now);
  // Whether anything changed since the last complete sync.
  bool changed() const { return changes_.load(std::memory_order_acquire) != synced_; }
  // The worker hands back what it displaced, into lists with room made ahead.
  void hand_back(Mixer& mixer);
  // Off the worker: frees what was handed back; returns how many values.
  // Inserts the worker let go of are freed here too, unless they are held
  // for their owner (`hold_let_go`), who takes them with `take_let_go`.
  std::size_t collect();
  // Plug-in inserts are released only on the thread that owns their
  // instances: from now on `collect` leaves every let-go insert in place.
  void hold_let_go() { hold_let_go_.store(true, std::memory_order_release); }
  // The owner's turn: every insert the worker let go of, the list left empty
  // with its room kept for the worker's next hand-back.
  std::vector<InsertBox> take_let_go();
  // Room ahead in the give-back lists (the capture side does this before it opens more).
  void reserve_room(std::size_t inserts, std::size_t sources, std::size_t spent);

  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  // The recorder slot: recording start publishes the take's feed, stop
  // publishes none; the worker takes either at its next block.
  Plan<RecordSlot>& recorder() { return recorder_; }
  // Set while a take records, beside the feed in the recorder slot.
  void set_recording(bool on) { recording_.store(on, std::memory_order_release); }
  bool recording() const { return recording_.load(std::memory_order_acquire); }
  MixStatus& status() { return status_; }
  const MixStatus& status() const { return status_; }
  // Called when the link wakes its helper thread.
  void on_wake(std::function<void()> wake);
  std::uint8_t wake_flag() const { return wake_.load(std::memory_order_acquire); }

 private:
  void advance_and_wake(bool wake);
  // The plans the worker let go of are freed on the thread that hands the
  // next ones over (and by `collect`); false when their list was busy.
  bool free_plans_back(bool block);
  // A shared copy of `plan`, in a spare plan when one is free.
  std::shared_ptr<const MixPlan> shared_mix(const MixPlan& plan);
  // Off the worker, the room held: frees what the mixer let go of and makes
  // room for all it may take at its next sync, with `tapes` and `remotes`
  // more on their way.
  static void make_room(Room& room, std::size_t tapes, std::size_t remotes);
  // Zeroed program delay lines for the slot mixes of `plans` that share the
  // program and have none yet, once the program delay exists or is on its way.
  static void make_lines(Room& room, std::initializer_list<const MonitorPlan*> plans);
  bool due(std::uint64_t at) const { return at <= host_now_(); }
  // A monitor plan was put in force in `monitor_` (under its lock).
  void monitor_in_force();

  std::uint32_t rate_, channels_;
  std::function<std::uint64_t()> host_now_;

  ovanti_rt::sync::Mutex<std::optional<Armed>> armed_;
  ovanti_rt::sync::Mutex<std::shared_ptr<const MixPlan>> mix_;
  // Counts the plans put in force in `mix_`, under its lock.
  std::uint64_t mix_handed_ = 0;
  // The plan in force is behind the values handed since (under its lock):
  // a plan equal to it is handed over all the same.
  bool valued_ = false;
  // The values waiting for the worker, all for the plan in force when
  // `handed` (of `mix_handed_`) was current; each channel and parameter once.
  struct Values {
    std::array<ValueEdit, 64> edits{};
    std::size_t size = 0;
    std::uint64_t handed = 0;
  };
  ovanti_rt::sync::Mutex<Values> values_;
  ovanti_rt::sync::Mutex<std::shared_ptr<const MonitorPlan>> monitor_;
  // The same for `monitor_`: the plans put in force, whether sends moved
  // since, and the sends waiting (for the plan in force when `handed` of
  // `monitor_handed_` was current).
  std::uint64_t monitor_handed_ = 0;
  bool monitor_valued_ = false;
  // The channel sends moved since the monitor plan in force came, each once:
  // the mixer keeps no more of them than it has room for.
  std::array<std::pair<std::uint64_t, std::int32_t>, 64> sent_{};
  std::size_t sent_size_ = 0;
  ovanti_rt::sync::Mutex<Values> sends_;
  ovanti_rt::sync::Mutex<NamedTapes> new_tapes_;
  ovanti_rt::sync::Mutex<NamedRemotes> new_remotes_;
  ovanti_rt::sync::Mutex<VoiceQueue> voices_;
  ovanti_rt::sync::Mutex<ChainQueue> chains_;
  ovanti_rt::sync::Mutex<std::vector<Spent>> spent_;
  ovanti_rt::sync::Mutex<std::vector<InsertBox>> give_back_;
  ovanti_rt::sync::Mutex<std::vector<std::unique_ptr<PullTape>>> sources_back_;
  ovanti_rt::sync::Mutex<NamedTapes> tapes_back_;
  ovanti_rt::sync::Mutex<NamedRemotes> remotes_back_;
  ovanti_rt::sync::Mutex<std::vector<std::shared_ptr<const void>>> plans_back_;
  // Every mix plan made here, while room lasts, to be written over once
  // only this list holds it (never on the worker, which takes no plan here).
  std::mutex spare_lock_;
  std::vector<std::shared_ptr<MixPlan>> spare_mixes_;
  // Taken last, after every other lock, by the worker's sync and by each hand-over.
  ovanti_rt::sync::Mutex<Room> room_;
  Plan<RecordSlot> recorder_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> hold_let_go_{false};
  MixStatus status_;

  std::atomic<std::uint64_t> changes_{0};
  std::uint64_t synced_ = ~std::uint64_t{0};  // the worker's own
  std::atomic<std::uint8_t> wake_{0};
  std::mutex wake_lock_;
  std::function<void()> wake_fn_;
};

}  // namespace ovanti_mix
