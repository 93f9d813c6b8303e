// One take being recorded while the hub keeps running. The hub loop, the
// beat clock thread and the recorder's own operations put timed records into
// a bounded queue and never wait; the audio arrives through a feed of
// single-producer single-consumer rings whose producer never waits either.
// The writer thread "ovanti-zelmor record" writes `events.bin`, `audio.wav`,
// the track files and `take.toml`, and flushes them every 250 ms (syncing
// once a second). A full queue or ring drops and counts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-mix/record.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-rt/park.hpp"
#include "ovanti-rt/runs.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/takes/record/events.hpp"
#include "ovanti-zelmor/takes/record/meta.hpp"
#include "ovanti-zelmor/takes/record/wav.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::takes {

using Instant = std::chrono::steady_clock::time_point;

// Where a recorded signal came from: a channel id and, for a network
// sender, its address. Its text is the name, or the name, a blank and the
// address.
struct Origin {
  std::string name;
  std::optional<ovanti_platform::host::SockAddr> addr;
  std::string text() const;
  // The local channel of an origin text: its first word after "local·";
  // none for any other origin.
  static std::optional<std::string> channel_of(std::string_view text);
  bool operator==(const Origin&) const = default;
};

// A device's raw MIDI or UMP address, "/zelmor/local/midi/<device>/raw|ump".
struct MidiUnit {
  std::string device;
  bool ump = false;
  bool operator==(const MidiUnit&) const = default;
};
std::optional<MidiUnit> midi_unit(std::string_view address);

// One queued record; each carries the instant of what it tells.
namespace rec {
struct Osc {
  Instant at;
  Origin origin;
  ovanti_osc::types::Bytes bytes;
};
struct Delay {
  Instant at;
  std::uint32_t signal_ms = 0;
  std::uint32_t other = 0;
};
struct Segment {
  Instant at;
  double tempo = 0;
  double beat = 0;
  std::uint8_t mode = 0;
  bool playing = false;
  double quantum = 0;
};
struct Port {
  Instant at;
  Origin origin;
  std::string name;
};
}  // namespace rec
using Rec = std::variant<rec::Osc, rec::Delay, rec::Segment, rec::Port>;

// The origin id that every origin past the first 65,535 of a take shares:
// ids are never given twice.
inline constexpr std::uint16_t kOverflowOrigin = 65535;
inline constexpr std::string_view kOverflowText = "(more origins than a take holds)";

// The audio feed. One block per mix block: the program samples and, with
// per-channel tracks, one block per remote channel read for the recorder.
using ChannelBlock = ovanti_mix::RecordChannel;
// A ring key's channel name and peer.
using Names = std::function<std::pair<std::string, std::optional<std::string>>(std::uint32_t key)>;

namespace feed {
struct BlockHeader {
  std::int64_t at_ns = 0;  // the block's instant on the steady clock
  std::uint16_t channels = 0;
};
struct ChannelHeader {
  std::uint32_t key = 0;
  std::uint32_t delay = 0;
};
inline constexpr std::size_t kBlocks = 400;
inline constexpr std::size_t kChannelBlocks = 3200;
}  // namespace feed

// The producer half, owned by whatever mixes: never waits, locks or allocates.
class AudioRecTx final : public ovanti_mix::RecordFeed {
 public:
  // Pushes one block, or drops it whole (counted) when it does not fit or
  // has the wrong length.
  void push_all(std::span<const float> samples, Instant at, std::span<const ChannelBlock> remotes);
  // The same at a host time, as the mix worker pushes.
  void push_all(std::span<const float> samples, std::uint64_t instant_ns,
                std::span<const ChannelBlock> remotes) override;
  std::size_t block_len() const { return block_len_; }
  std::uint64_t depth_frames() const override { return depth_frames_; }
  void set_depth_frames(std::uint64_t frames) { depth_frames_ = frames; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  friend class Recorder;
  AudioRecTx(std::size_t block_len, ovanti_rt::RunProducer<float> program,
             ovanti_rt::RunProducer<feed::BlockHeader> headers,
             std::optional<ovanti_rt::RunProducer<feed::ChannelHeader>> channel_headers,
             std::optional<ovanti_rt::RunProducer<float>> channel_samples)
      : block_len_(block_len),
        program_(std::move(program)),
        headers_(std::move(headers)),
        channel_headers_(std::move(channel_headers)),
        channel_samples_(std::move(channel_samples)) {}
  std::size_t block_len_;
  std::uint64_t depth_frames_ = 0;
  std::uint64_t dropped_ = 0;
  ovanti_rt::RunProducer<float> program_;
  ovanti_rt::RunProducer<feed::BlockHeader> headers_;
  std::optional<ovanti_rt::RunProducer<feed::ChannelHeader>> channel_headers_;
  std::optional<ovanti_rt::RunProducer<float>> channel_samples_;
};

// The consumer half, taken by the writer thread.
struct AudioRecRx {
  std::size_t block_len = 0;
  ovanti_rt::RunConsumer<float> program;
  ovanti_rt::RunConsumer<feed::BlockHeader> headers;
  std::optional<ovanti_rt::RunConsumer<feed::ChannelHeader>> channel_headers;
  std::optional<ovanti_rt::RunConsumer<float>> channel_samples;
  Names names;
};

// What the recorder and its writer share.
struct RecorderShared {
  ovanti_rt::Sender<Rec> queue;
  std::shared_ptr<ovanti_rt::Parker> wake = std::make_shared<ovanti_rt::Parker>();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> overflow_origins{0};
  mutable std::mutex lists;
  std::vector<TakeVideo> videos;
  std::vector<TakeSwitch> switches;
  mutable std::mutex handover;
  std::optional<AudioRecRx> audio;
  std::optional<std::string> failure;  // under `handover`
};

class Recorder;

// The writer thread's state; tests run its turns themselves.
class TakeWriter {
 public:
  TakeWriter(Meta meta, Path folder, EventLog log, wav::Writer audio, Instant started,
             std::shared_ptr<RecorderShared> shared, ovanti_rt::Receiver<Rec> queue,
             std::weak_ptr<Recorder> owner);

  // One turn after the wait: writes what is queued, the complete audio
  // blocks, and flushes when the cadence says. True: the loop goes on. A
  // failed write (a full disk) ends the take: the headers and take.toml
  // are rewritten to tell what reached the files, and the error returned.
  Result<bool> turn(Instant now, bool stop);
  // Buffers out, headers and take.toml rewritten; with `sync`, to the disk.
  Result<void> flush(bool sync, std::optional<Instant> now = std::nullopt);
  // Waits up to `longest` for a record.
  void wait(std::chrono::nanoseconds longest);

  const Meta& meta() const { return meta_; }
  const std::shared_ptr<RecorderShared>& shared() const { return shared_; }
  std::uint64_t flushes() const { return flushes_; }
  std::uint64_t syncs() const { return syncs_; }

 private:
  Result<bool> step(Instant now, bool stop);
  Result<void> write(const Rec& record);
  Result<std::uint16_t> origin_id(const Origin& origin, std::uint64_t t);
  Result<void> process_audio();
  Result<void> open_track(std::uint32_t key, std::uint32_t delay, std::uint64_t frame, std::uint64_t at_us);
  std::uint64_t t_us(Instant at) const;

  struct OpenTrack {
    wav::Writer writer;
    std::uint32_t key = 0;
    std::uint64_t skip = 0;
    bool fed = false;
  };

  Meta meta_;
  Path folder_;
  EventLog log_;
  wav::Writer audio_;
  Instant started_;
  Instant now_ = started_;
  std::shared_ptr<RecorderShared> shared_;
  ovanti_rt::Receiver<Rec> queue_;
  std::weak_ptr<Recorder> owner_;
  std::map<std::string, std::uint16_t, std::less<>> origins_;
  bool overflow_written_ = false;
  std::set<std::uint16_t> ported_;
  std::optional<AudioRecRx> rx_;
  std::vector<OpenTrack> tracks_;
  std::uint64_t frames_ = 0;
  std::optional<Anchor> anchor_;
  bool first_block_ = true;
  std::vector<float> block_;
  std::vector<float> channel_block_;
  std::optional<Instant> last_check_;
  std::optional<Instant> last_sync_;
  std::uint64_t flushes_ = 0;
  std::uint64_t syncs_ = 0;
};

struct RecorderOptions {
  std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
  // False: no writer thread; the test takes the writer (`writer`) and
  // runs its turns.
  bool thread = true;
};

class Recorder {
 public:
  using Options = RecorderOptions;

  // Makes the folder (its parent first), events.bin and audio.wav, and
  // starts the writer thread.
  static Result<std::shared_ptr<Recorder>> start(const Path& folder, Meta meta, Options options = {});
  ~Recorder();

  Instant started() const { return started_; }
  const Path& folder() const { return folder_; }
  // `meta` as the take started (`take.toml` follows it at every flush).
  const Meta& meta_at_start() const { return meta_; }

  void osc(Instant at, const Origin& origin, const ovanti_osc::types::Message& message);
  void port(Instant at, const Origin& origin, std::string_view name);
  // The signal delay and the value beside it, in whole ms.
  void delays(Instant at, std::uint32_t signal_ms, std::uint32_t other_ms);
  void segment(Instant at, double tempo, double beat, std::uint8_t mode, bool playing, double quantum);
  void switched(Instant at, Layer layer, std::string name);
  std::vector<TakeVideo> videos() const;
  // The take's audio feed; the writer takes its other half.
  AudioRecTx audio_tap(std::size_t block_len, std::optional<Names> names);
  // Stops the writer and waits for its last, syncing flush.
  void finish();

  std::uint64_t dropped() const { return shared_->dropped.load(std::memory_order_relaxed); }
  std::uint64_t overflow_origins() const { return shared_->overflow_origins.load(std::memory_order_relaxed); }
  // Why the writer stopped writing; none while it writes.
  std::optional<std::string> failure() const;
  // The writer, when started without a thread.
  std::unique_ptr<TakeWriter> writer();

 private:
  Recorder() = default;
  void offer(Rec record);

  Path folder_;
  Meta meta_;
  Instant started_;
  std::shared_ptr<RecorderShared> shared_;
  std::mutex thread_lock_;
  std::optional<std::thread> thread_;
  std::unique_ptr<TakeWriter> unthreaded_;
};

}  // namespace zelmor::takes
