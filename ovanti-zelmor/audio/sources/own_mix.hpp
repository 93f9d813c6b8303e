// The thread that opens the mix's own captures. The mix worker reads every
// channel of this machine from a tape but runs on a real-time thread and
// opens nothing; this thread keeps open exactly the captures the plans in
// force read, each feeding a ring and a tape, closes what the mix no longer
// reads after a short leave, notices devices that went quiet, reopens
// devices whose buffer wish changed, retries failures with back-off and
// writes each input's state on the health board.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-mix/core.hpp"
#include "ovanti-mix/link.hpp"
#include "ovanti-tape/ring.hpp"
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"
#include "ovanti-zelmor/audio/audio_dev/io_buffers.hpp"
#include "ovanti-zelmor/audio/sources/remotes.hpp"
#include "ovanti-zelmor/osc/shared_io/health.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "ovanti-zelmor/shell/retry/retry.hpp"
#include "ovanti-zelmor/audio/sources/health.hpp"

namespace zelmor::sources {

using Clock = std::chrono::steady_clock;
// An open input; releasing the last copy stops it.
using Handle = std::shared_ptr<void>;
template <typename T>
using Opened = std::expected<T, Failure>;

struct OwnSettings {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::uint32_t buffer_frames = 256;
};

// Opens device inputs for the mix.
class Capturer {
 public:
  virtual ~Capturer() = default;
  virtual Opened<Handle> start_at(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                                  std::uint32_t frames, audio_dev::Sink sink) = 0;
  // The app that holds a device for itself, as "{name} (pid {pid})".
  virtual std::optional<std::string> held_by(const std::string& name) = 0;
  // The input channels of the device of that name; none when it has none
  // or is not there.
  virtual std::optional<std::uint16_t> inputs_of(const std::string&) { return std::nullopt; }
};

// Over the audio system, with the hub's buffer wishes (null: none) and the
// process's capture registry.
class DeviceCapturer final : public Capturer {
 public:
  DeviceCapturer(std::shared_ptr<ovanti_platform::audio::System> system,
                 std::shared_ptr<audio_dev::IoBuffers> buffers)
      : system_(std::move(system)), buffers_(std::move(buffers)) {}
  Opened<Handle> start_at(const std::string& name, std::uint32_t rate, std::uint16_t channels,
                          std::uint32_t frames, audio_dev::Sink sink) override;
  std::optional<std::string> held_by(const std::string& name) override;
  std::optional<std::uint16_t> inputs_of(const std::string& name) override;

 private:
  std::shared_ptr<ovanti_platform::audio::System> system_;
  std::shared_ptr<audio_dev::IoBuffers> buffers_;
};

// Opens the inputs of every kind but devices (network, clip and app
// inputs). The flags' `moved` is raised by an input whose timing jumped.
using OpenOwn = std::function<Opened<Handle>(const std::string& key, std::uint32_t rate,
                                             std::uint16_t channels, audio_dev::Sink sink,
                                             std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags)>;

namespace clip {
class ClipAudio;
}
namespace ndi_in {
class NdiBackend;
}
class AppTaps;
// The opener of the inputs of other kinds: RTP, NDI and clip inputs, each
// registered under its capture key (a null NDI backend: the vendor's
// runtime), app taps and the channels of split app taps (null app taps: the
// hub's). Kinds this hub cannot open yet fail with a sentence that says so.
OpenOwn own_opener(std::shared_ptr<clip::ClipAudio> clips, std::shared_ptr<ndi_in::NdiBackend> ndi = nullptr,
                   std::shared_ptr<AppTaps> app_taps = nullptr);

// Blocks of the device's `device` channels at `rate` in, the picked one or
// two out as `channels` channels (one picked channel goes to every output
// channel), in pieces of at most 1,024 frames, each with its own stamp. A
// pick past the device's last channel reads its last channel.
audio_dev::Sink picked(inputs::Pick pick, std::uint16_t device, std::uint16_t channels, std::uint32_t rate,
                       audio_dev::Sink sink);

// A device input for a capture key, with its pick of device channels.
Opened<Handle> open_device(Capturer& capturer, const std::string& key, std::uint32_t rate,
                           std::uint16_t channels, std::uint32_t frames, audio_dev::Sink sink);

// The health sentence for a device key whose device another app holds.
std::optional<std::string> held(Capturer& capturer, const std::string& key);

// The capture keys the plans read: the tape sources of both.
std::vector<std::string> wanted_keys(const ovanti_mix::MixPlan* in_force, const ovanti_mix::MixPlan* waiting);

// What one pass looks at.
struct Look {
  std::vector<std::string> wanted;
  // The worker's count of mixed blocks.
  std::uint64_t blocks = 0;
  // The machine slept: every failing input tries at once.
  bool retry_all = false;
};

// The thread's state and its pass, apart from the thread so that it can be
// stepped in tests.
class OwnMix {
 public:
  static constexpr auto leave = std::chrono::milliseconds(100);
  static constexpr auto quiet = std::chrono::milliseconds(500);
  static constexpr auto longest_wait = std::chrono::milliseconds(250);

  // `clock` is read when a device capture has opened: its 500 ms to deliver
  // a first block start there, not at the pass's `now`, which on a busy
  // machine can lie most of those 500 ms earlier (the tape the pass makes
  // for it, the captures opened before it).
  OwnMix(OwnSettings settings, Capturer& capturer, OpenOwn open_own, shared_io::Health health,
         std::shared_ptr<audio_dev::IoBuffers> buffers, Clock::time_point now, std::uint64_t blocks,
         std::function<Clock::time_point()> clock = &Clock::now);
  ~OwnMix();

  struct Passed {
    // The tapes opened in this pass, by key, for the worker.
    ovanti_mix::NamedTapes tapes;
    // When the next pass is due at the latest.
    Clock::time_point next;
  };
  Passed pass(Clock::time_point now, const Look& look);

  std::vector<std::string> leaving_keys() const;

 private:
  struct Watch {
    Pulse pulse;
    std::uint64_t opened_pulse = 0;
    std::uint64_t seen_pulse = 0;
    Clock::time_point since;
  };
  struct OwnInput {
    std::string key;
    std::optional<Watch> watch;
    Handle handle;
    std::uint32_t frames = 0;
  };
  struct Leaving {
    std::string key;
    Handle handle;
    Clock::time_point deadline;
  };

  void open(const std::string& key, Clock::time_point now, ovanti_mix::NamedTapes& tapes);
  void note_failure(const std::string& key, std::string text, bool paused);

  OwnSettings settings_;
  Capturer& capturer_;
  OpenOwn open_own_;
  shared_io::Health health_;
  std::shared_ptr<audio_dev::IoBuffers> buffers_;
  std::vector<OwnInput> open_;
  std::vector<Leaving> leaving_;
  retry::Tries<std::string> tries_;
  std::uint64_t wishes_seen_ = 0;
  std::uint64_t blocks_seen_ = 0;
  Clock::time_point blocks_moved_;
  std::function<Clock::time_point()> clock_;
};

// What the thread shares with the deciding side and the worker.
struct OwnLink {
  std::shared_ptr<ovanti_mix::AudioLink> link;
  std::atomic<bool> stop{false};
  std::atomic<bool> retry_all{false};
  // Raised by the worker after every mixed block.
  std::atomic<std::uint64_t> blocks{0};
  // The host time of a switch the mixer put in force (0: none since the
  // last look), left by the worker for the thread to make the armed plans
  // the plans in force.
  std::atomic<std::uint64_t> line{0};

  // Wakes the thread at once (every hand-over does, and the plane after sleep).
  void wake();
  // The real-time form: never waits; when the thread's lock is busy the
  // thread is awake or looks again within its longest wait.
  void try_wake();
  // The machine slept: every failing input tries at once, and the thread
  // wakes to try them. Not for the real-time thread (it may wait).
  void woke();
  // Parks until `until` or a wake.
  void park(Clock::time_point until);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// How the thread reaches other hubs' streams: the opener, and the mesh's
// generation, whose change (a start or a stop) drops what was open so that
// it opens again on the meshes now running. No opener: the plans' remote
// inputs stay silent.
struct RemoteOpener {
  OpenRemote open;
  std::function<std::uint64_t()> generation;
};

// Runs "ovanti-zelmor mix captures" until the link's stop flag is seen,
// releasing every capture it holds when it ends; a thread that cannot start
// is the error.
ovanti_base::Result<std::jthread> start_own_mix(OwnSettings settings, std::shared_ptr<OwnLink> link,
                                                std::shared_ptr<Capturer> capturer, OpenOwn open_own,
                                                shared_io::Health health,
                                                std::shared_ptr<audio_dev::IoBuffers> buffers,
                                                RemoteOpener remotes = {});

}  // namespace zelmor::sources
