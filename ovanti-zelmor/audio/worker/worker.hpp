// The mix worker: the thread "ovanti-zelmor audio" that mixes block by block
// at the hub's rate, paced by the clock thread "ovanti-zelmor audio clock"
// (the pacing device's clock when one reports, else the host clock), and
// feeds what consumes the mix: the program tapes that output devices read,
// the RTP targets at their delays, and the meters.
//
// The router hands it RTP targets through `router::MixWorkerLink`; the deciding
// threads hand it plans through `link()`. It never waits for either.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-mix/link.hpp"
#include "ovanti-mix/program.hpp"
#include "ovanti-zelmor/osc/shared_io/health.hpp"
#include "ovanti-zelmor/live/router/loop/neighbours.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/audio/sources/own_mix.hpp"
#include "ovanti-zelmor/audio/worker/chained.hpp"
#include "ovanti-zelmor/audio/worker/clock.hpp"
#include "ovanti-zelmor/audio/worker/meters.hpp"
#include "ovanti-zelmor/audio/worker/output.hpp"
#include "ovanti-zelmor/audio/worker/statics.hpp"
#include "zelmor-api-rings/cell.hpp"
#include "zelmor-api-rings/rings.hpp"

namespace zelmor::config {
struct AudioConfig;
}
namespace zelmor::router {
class Tap;
}

namespace zelmor::worker {

struct Settings {
  std::uint32_t rate = 48000;
  std::uint32_t channels = 2;
  std::uint32_t block = 256;
  // The `[audio]` table: 0 counts as 1 for every value.
  static Settings of(const config::AudioConfig& audio);
  double block_ns() const { return static_cast<double>(block) * 1e9 / rate; }
};

// A mix's latest block level: peak (at most 1) and RMS.
struct Level {
  float peak = 0;
  float rms = 0;
};
// Peak at most 1.0 and RMS of interleaved samples; zeros when empty.
Level level_of(std::span<const float> samples);

// The host time of the block just mixed on its clock tape (the clock
// channel's read time); none while that clock is not locked.
std::optional<std::uint64_t> source_time(const ovanti_mix::Mixer& mixer);
// Hands the block just mixed to the mesh: `main`, or `main` without the
// remote feeds when the mixer computed that (the peers never get their own
// audio back), stamped with the block's source time less the clock's
// upstream latency, never below 0. False when the block has no source time
// or the ring refused it.
bool feed_mesh(mesh::Feed& feed, const ovanti_mix::Mixer& mixer);
// How far behind live the recorder hears the remote channels, in frames:
// what it asks for (`asked`), taken up to whole blocks, and at most one
// second taken up to whole blocks; 0 when it asks for nothing. `block` and
// `rate` 0 count as 1.
std::uint64_t record_lead(std::uint32_t block, std::uint32_t rate, std::uint64_t asked);
// What a take records of the block just mixed: the channels' sum before
// plug-ins, limiters and the program delay, i.e. the aux sum when the mixer
// made it, else the dry main when it made that, else `main` (which then is
// that same sum).
std::span<const float> record_block(const ovanti_mix::Mixer& mixer);

// The meter index of a mix: 0 for `main`, slot + 1 for a slot mix.
inline constexpr std::size_t kMixMeters = ovanti_mix::kSlotMixes + 1;

class Worker final : public router::MixWorkerLink {
 public:
  struct Options {
    Settings settings;
    // host ns now; the monotonic clock when unset (tests step their own).
    std::function<std::uint64_t()> host_now;
    // What the mix captures thread opens the plans' inputs with; none: the
    // worker mixes only what is handed to its link (tests, benchmarks).
    struct Captures {
      std::shared_ptr<sources::Capturer> capturer;
      sources::OpenOwn open_own;
      shared_io::Health health;
      std::shared_ptr<audio_dev::IoBuffers> buffers;
      std::uint32_t buffer_frames = 512;
    };
    std::optional<Captures> captures;
    // Where level batches of `main` go, on the thread "ovanti-zelmor audio
    // levels"; none: no batches. Times are µs of the host clock.
    std::function<void(const Levels&)> levels;
    // Asked on the worker before each block (must not wait): while it says
    // no, no batch is made and a batch begun is dropped. Unset: always.
    std::function<bool()> levels_heard;
    // The window's audio ring; none: no live frames.
    std::optional<zelmor_api::ring::Producer<zelmor_api::frames::AudioFrame>> frames;
    // Where the window's rings arrive once it opens (instead of `frames`).
    std::shared_ptr<const zelmor_api::ring::ProducersCell> rings;
    // After each mixed block, on the worker (never waits): what listens to the
    // mix (the beat follower's feed, the audio features), with the
    // interleaved channel count and the block's source time (its host time
    // when that is not known).
    std::function<void(const ovanti_mix::Mixer&, std::uint32_t, std::uint64_t)> mixed;
    // The mesh whose feed gets the program block by block; none: no mesh.
    std::shared_ptr<mesh::Mesh> mesh;
  };

  // Starts the clock thread and the worker; a thread that cannot start is the error.
  static ovanti_base::Result<std::shared_ptr<Worker>> start(Options options);
  ~Worker() override;
  // Sets the stop flag and waits for both threads.
  void stop();

  bool try_targets(const std::vector<router::RtpTarget>& targets) override;
  bool try_mix(const ovanti_mix::MixPlan& plan) override;
  bool try_monitor(const ovanti_mix::MonitorPlan& plan) override;
  bool try_value(const ovanti_mix::ValueEdit& edit) override;
  bool try_arm(const std::optional<ovanti_mix::ArmedPlans>& armed) override;
  // The fixed streams, each of a named mix; an address given here gets its
  // stream and not the delayed program stream. With `block` it waits for the
  // statics' lock, else false when it is busy.
  bool statics_with(const std::vector<StaticTarget>& targets, bool block = true);
  bool try_statics(const std::vector<StaticTarget>& targets) override { return statics_with(targets, false); }
  // The static streams' senders at `now`, by address; none when their lock
  // is busy. A sender whose socket could not be opened is opened again
  // once its retry time has come.
  std::optional<std::map<ovanti_platform::host::SockAddr, reach::Reach>> reach_with(
      reach::Instant now) override;
  bool try_forget_static_errors() override;
  bool try_outputs(const std::vector<std::pair<std::string, bool>>& held) override;
  bool try_outputs(const std::map<std::string, config::DeviceFollow, std::less<>>& follow,
                   std::uint32_t delay_ms) override;
  std::uint64_t packets() const override;
  std::uint64_t overflows() const override;

  ovanti_mix::AudioLink& link();
  // The machine slept: the mix captures retry every failing input at once.
  // Called off the real-time thread; nothing without captures.
  void woke();
  // The open outputs, replaced whole by the monitor as they open and close.
  std::shared_ptr<OutputTargets> output_targets() const;
  DeviceClock& device_clock();
  // `main`'s program tape, read by the output devices.
  ovanti_mix::ProgramTape program() const;
  std::shared_ptr<ovanti_mix::SumTapes> sum_tapes() const;
  // The device outputs' own tapes, for those whose output chain is active.
  std::shared_ptr<ChainedTapes> chained_tapes() const;

  std::uint64_t blocks_mixed() const;
  // Time the worker spent on passes that mixed a block, from the pump to
  // the last send, in ns: its share of the real-time budget.
  std::uint64_t busy_ns() const;
  // The part of it after the mixer made the block: program tapes, meters, RTP.
  std::uint64_t feeding_ns() const;
  // The part of that in the system call that hands the pass's packets over.
  std::uint64_t sending_ns() const;
  // The CPU time the worker thread has had so far, in ns, every pass
  // counted; time the machine gave other threads is not in it. 0 when the
  // system cannot tell.
  std::uint64_t cpu_ns() const;
  // The latest mix level and limiter reduction (1 − limiter gain) of a meter index.
  Level mix_level(std::size_t index) const;
  // Every channel's meter and each mix's level and limiter meters.
  const Meters& meters() const;
  // Whether the worker was granted real-time priority (false until it ran).
  bool realtime() const;

  struct Inner;

 private:
  explicit Worker(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// Level batches for the console's pages: made only while a page is open,
// and handed to the tap with their times in µs of the hub's epoch.
void levels_to_tap(Worker::Options& options, std::shared_ptr<router::Tap> tap);

}  // namespace zelmor::worker
