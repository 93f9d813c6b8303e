#include "ovanti-zelmor/audio/worker/worker.hpp"

#include <linux/futex.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/saturate.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/outbox.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/audio/worker/rtp_out.hpp"

namespace zelmor::worker {

namespace {

constexpr std::string_view target = "zelmor::worker";
// The clock thread releases each block this long after its start, and the
// device line is this much earlier than the device's own times.
constexpr double kLeadNs = 10'000'000;
// How long a pass without a block rests: retrying a block that waits for
// late input, or a delayed send, within 1 ms; at least 50 µs, so that a
// send that is due in a moment does not spin; with nothing pending, until
// the clock's next block, which comes each block period (20 ms bounds it
// should the clock stall).
constexpr std::uint64_t kRetryNs = 1'000'000, kSoonestNs = 50'000, kIdleNs = 20'000'000;

std::uint64_t monotonic_ns() {
  return ovanti_time::HostTime::now().nanos;
}

// The worker waits for the clock thread's next block on a futex, at most
// `most_ns`; the clock thread's wake is one system call that never waits.
void wait_for_tick(std::atomic<std::uint32_t>& ticks, std::uint32_t seen, std::uint64_t most_ns) {
  timespec most{static_cast<time_t>(most_ns / 1'000'000'000), static_cast<long>(most_ns % 1'000'000'000)};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&ticks), FUTEX_WAIT_PRIVATE, seen, &most, nullptr, 0);
}

void tick(std::atomic<std::uint32_t>& ticks) {
  ticks.fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&ticks), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void sleep_until_ns(std::uint64_t t) {
  timespec ts{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The remote channels a take hears beside the mix; more than this in one
// hub are left out of its tracks rather than grow the list on the worker.
constexpr std::size_t kRecordChannels = 256;

// Hands the take the block just mixed with each remote channel read for it:
// from its deep reader `lead` frames behind live, or live when the take
// asks for no lead.
void record(ovanti_mix::RecordFeed& feed, const ovanti_mix::Mixer& mixer, std::uint64_t instant,
            std::uint64_t lead, std::vector<ovanti_mix::RecordChannel>& channels) {
  channels.clear();
  const auto delay = static_cast<std::uint32_t>(std::min<std::uint64_t>(lead, 0xffff'ffff));
  for (const ovanti_mix::Channel& c : mixer.channels()) {
    if (c.kind != ovanti_mix::MixSource::Kind::remote || c.slot < 0) continue;
    if (channels.size() == channels.capacity()) break;
    const auto key = static_cast<std::uint32_t>(c.slot);
    if (lead == 0) {
      if (c.read) channels.push_back({key, 0, c.buffer});
    } else if (c.deep && c.deep->produced()) {
      channels.push_back({key, delay, c.deep->block()});
    }
  }
  feed.push_all(record_block(mixer), instant, channels);
}

// Whether an RTP payload of `bytes` fits one datagram on any path the hub's
// audio is likely to take (tunnels and VPNs included) without fragmenting:
// its IPv4 and UDP headers with it, at most 1200 bytes.
bool unfragmented(std::size_t bytes) {
  return bytes + 28 <= 1200;
}

// Both audio threads ask; a refusal is the normal case on a desktop and is said once.
bool realtime_once() {
  static std::atomic<bool> warned{false};
  const bool granted = ovanti_rt::realtime();
  if (!granted && !warned.exchange(true)) {
    logger::warn(target, "audio: no real-time priority; audio may leave a few ms late");
  }
  logger::mark_realtime();
  return granted;
}

}  // namespace

Settings Settings::of(const config::AudioConfig& audio) {
  Settings s;
  s.rate = audio.sample_rate == 0 ? 1 : audio.sample_rate;
  s.channels = audio.channels == 0 ? 1 : audio.channels;
  s.block = audio.packet_frames == 0
                ? 1
                : static_cast<std::uint32_t>(std::min<std::uint64_t>(audio.packet_frames, 1u << 20));
  return s;
}

std::optional<std::uint64_t> source_time(const ovanti_mix::Mixer& mixer) {
  for (const ovanti_mix::Channel& c : mixer.channels()) {
    if (c.kind == ovanti_mix::MixSource::Kind::clock) {
      if (!c.read_time) return std::nullopt;
      return ovanti_base::saturate_round<std::uint64_t>(std::max(0.0, *c.read_time));
    }
  }
  return std::nullopt;
}

// Where a block stands on the mix's time line as the program tapes hold it:
// its clock channel's time, plus the delay at which the plan reads behind
// the clock and the lead at which the clock writes its blocks: when a worker
// on time makes it.
std::optional<std::uint64_t> program_time(const ovanti_mix::Mixer& mixer) {
  const std::optional<std::uint64_t> source = source_time(mixer);
  if (!source) return std::nullopt;
  return ovanti_base::saturating_add(
      ovanti_base::saturating_add(*source, static_cast<std::uint64_t>(kLeadNs)), mixer.read_delay().as_nanos());
}

bool feed_mesh(mesh::Feed& feed, const ovanti_mix::Mixer& mixer) {
  const std::optional<std::uint64_t> source = source_time(mixer);
  if (!source) return false;
  const std::uint64_t time = *source;
  const std::uint64_t upstream = mixer.clock_upstream().as_nanos();
  const std::uint64_t mark = time > upstream ? time - upstream : 0;
  return feed.push(mixer.local_main_computed() ? mixer.local_main() : mixer.main(), mark);
}

std::uint64_t record_lead(std::uint32_t block, std::uint32_t rate, std::uint64_t asked) {
  const std::uint64_t b = block == 0 ? 1 : block;
  const std::uint64_t f = rate == 0 ? 1 : rate;
  const auto blocks_of = [b](std::uint64_t frames) { return frames / b + (frames % b != 0 ? 1 : 0); };
  return b * std::min(blocks_of(f), blocks_of(asked));
}

std::span<const float> record_block(const ovanti_mix::Mixer& mixer) {
  if (mixer.aux_computed()) return mixer.aux();
  if (mixer.dry_computed()) return mixer.dry_main();
  return mixer.main();
}

Level level_of(std::span<const float> samples) {
  if (samples.empty()) return {};
  const BlockStats stats = level_stats_of(samples);
  return {std::min(stats.peak, 1.0f), stats.rms(samples.size())};
}

struct Worker::Inner {
  Inner(Options o)
      : settings(o.settings),
        captures(std::move(o.captures)),
        levels_to(std::move(o.levels)),
        levels_heard(std::move(o.levels_heard)),
        frames(std::move(o.frames)),
        rings(std::move(o.rings)),
        host_now(o.host_now ? std::move(o.host_now) : std::function<std::uint64_t()>(&monotonic_ns)),
        link(settings.rate, settings.channels, host_now),
        program(ovanti_mix::ProgramTape::with_room(settings.block)),
        sums(std::make_shared<ovanti_mix::SumTapes>()),
        chained(std::make_shared<ChainedTapes>(settings.block)),
        listen(std::move(o.mixed)),
        mesh(std::move(o.mesh)) {}

  Settings settings;
  std::optional<Options::Captures> captures;
  std::function<void(const Levels&)> levels_to;
  std::function<bool()> levels_heard;
  std::optional<zelmor_api::ring::Producer<zelmor_api::frames::AudioFrame>> frames;
  std::shared_ptr<const zelmor_api::ring::ProducersCell> rings;
  std::function<std::uint64_t()> host_now;
  ovanti_mix::AudioLink link;
  ovanti_mix::ProgramTape program;
  std::shared_ptr<ovanti_mix::SumTapes> sums;
  std::shared_ptr<ChainedTapes> chained;
  std::function<void(const ovanti_mix::Mixer&, std::uint32_t, std::uint64_t)> listen;
  std::shared_ptr<mesh::Mesh> mesh;
  std::shared_ptr<OutputTargets> outputs = std::make_shared<OutputTargets>();
  DeviceClock device;
  ovanti_mix::Plan<Readers> readers;
  ovanti_mix::Plan<StaticPlan> statics;
  std::mutex statics_lock;
  std::vector<StaticTarget> last_statics;
  Senders senders;

  std::mutex targets_lock;
  std::optional<std::vector<router::RtpTarget>> last_targets;
  // Each program target's tally by address, kept across edits.
  std::map<ovanti_platform::host::SockAddr, std::shared_ptr<SendTally>> tallies;
  // Raised when the static streams changed: the program's targets are then
  // built again, without the addresses that have a stream of their own.
  std::atomic<bool> targets_stale{false};

  std::atomic<bool> stop{false};
  // The next block start the clock tape expects (0: none yet): the hint
  // that keeps the line continuous when a device starts pacing.
  std::atomic<std::uint64_t> next_start{0};
  // Raised by the clock thread after each block it wrote; the worker waits on it.
  std::atomic<std::uint32_t> ticks{0};
  std::atomic<std::uint64_t> packets{0}, overflows{0}, blocks{0}, busy{0}, feeding{0}, sending{0};
  std::atomic<bool> realtime{false};
  std::array<std::atomic<float>, kMixMeters> peak{}, rms{}, reduction{};
  Meters meters;

  // The worker's own meter state.
  struct Live {
    std::int32_t slot = 0;
    Onset onset;
  };
  struct Measure {
    explicit Measure(double block_us) : smooth(block_us) {}
    SmoothedTime smooth;
    LevelBatch batch;
    std::array<Live, 64> live{};
    std::size_t lives = 0;
  };

  std::thread clock_thread, worker_thread;
  std::mutex join_lock;
  // The mix captures thread and what it shares with the worker; none
  // without captures.
  std::shared_ptr<sources::OwnLink> own;
  std::jthread own_thread;
  std::mutex arm_lock;
  bool armed_sent = false;

  void clock_loop(ovanti_tape::audio::AudioWriter writer);
  // With the statics' lock held: pairs the targets with senders (kept where
  // open, opened otherwise) and hands the worker a plan of their streams.
  void publish_statics(const std::vector<StaticTarget>& targets, reach::Instant now) {
    std::vector<ovanti_platform::host::SockAddr> addrs;
    addrs.reserve(targets.size());
    for (const StaticTarget& t : targets) addrs.push_back(t.addr);
    senders = reach::rebuild(senders, addrs, now, router::reach_log(target));
    statics.publish(build_statics(targets, senders, settings.rate, settings.channels, settings.block));
    last_statics = targets;
  }
  void worker_loop(ovanti_tape::audio::AudioTape clock_tape, int socket);
  void meter(ovanti_mix::Mixer& mixer, std::uint64_t stamp, Measure& measure,
             std::optional<ovanti_rt::outbox::Outbox<Levels>>& levels);
  Onset& onset_of(Measure& measure, std::int32_t slot, const ovanti_mix::Mixer& mixer);
  // A pass's delayed sends go out together, one system call for all of
  // them; their packets stay where they are (history entries) until then.
  struct Sends {
    static constexpr std::size_t kMost = 32;
    std::array<mmsghdr, kMost> messages{};
    std::array<iovec, kMost> parts{};
    std::array<sockaddr_storage, kMost> to{};
    std::array<SendTally*, kMost> tallies{};
    std::size_t count = 0;
  };
  void send_to(Sends& sends, int socket, const Target& target, std::span<const std::uint8_t> packet) {
    if (socket < 0) return;
    if (sends.count == Sends::kMost) flush(sends, socket);
    const ovanti_platform::host::SockAddr& to = target.addr;
    const std::size_t i = sends.count;
    sends.tallies[i] = target.tally.get();
    const unsigned length = to.to_native(sends.to[i]);
    if (length == 0) return;  // a target without a usable address sends nothing
    sends.parts[i] = iovec{const_cast<std::uint8_t*>(packet.data()), packet.size()};
    sends.messages[i].msg_hdr = msghdr{&sends.to[i], length, &sends.parts[i], 1, nullptr, 0, 0};
    ++sends.count;
  }
  // Send errors are ignored; a full socket buffer is counted as an overflow.
  void flush(Sends& sends, int socket) {
    const std::int64_t now = sends.count != 0 ? reach::Clock::now().time_since_epoch().count() : 0;
    for (std::size_t i = 0; i < sends.count;) {
      const int sent = ::sendmmsg(socket, &sends.messages[i], static_cast<unsigned>(sends.count - i), 0);
      if (sent > 0) {
        packets.fetch_add(static_cast<std::uint64_t>(sent), std::memory_order_relaxed);
        for (std::size_t k = i; k < i + static_cast<std::size_t>(sent); ++k) {
          if (SendTally* tally = sends.tallies[k]) {
            tally->sent.fetch_add(1, std::memory_order_relaxed);
            tally->last.store(now, std::memory_order_relaxed);
          }
        }
        i += static_cast<std::size_t>(sent);
        continue;
      }
      // The first packet failed: count it and go on with the next.
      if (errno == ENOBUFS || errno == EAGAIN || errno == EWOULDBLOCK) {
        overflows.fetch_add(1, std::memory_order_relaxed);
      }
      ++i;
    }
    sends.count = 0;
  }
};

void Worker::Inner::clock_loop(ovanti_tape::audio::AudioWriter writer) {
  ovanti_base::threads::set_name("ovanti-zelmor audio clock");
  realtime_once();
  const std::vector<float> silent(static_cast<std::size_t>(settings.block) * settings.channels, 0.0f);
  DevicePace pace(settings.block, settings.rate, kLeadNs);
  HostPace host(pace.period_ns, kLeadNs);
  auto sink = [&](std::uint64_t stamp) {
    // A block the ring cannot take is lost, and counted; the cadence goes
    // on from the wake time.
    if (const std::size_t lost = writer.push(silent, stamp); lost == 0) {
      next_start.store(saturated_ns(static_cast<double>(stamp) + pace.period_ns), std::memory_order_release);
      tick(ticks);
    } else {
      link.status().add_dropped(lost / settings.channels);
    }
  };
  std::optional<double> expected;
  while (!stop.load(std::memory_order_acquire)) {
    const double now = static_cast<double>(monotonic_ns());
    auto reference = [&]() -> std::optional<double> {
      const std::uint64_t hint = next_start.load(std::memory_order_acquire);
      return hint != 0 ? std::optional<double>(static_cast<double>(hint)) : expected;
    };
    std::optional<double> t = reference();
    std::optional<std::uint64_t> end;
    if (pace.look(device.read(), t.has_value(), t.value_or(0), sink, now, end)) {
      if (end) expected = static_cast<double>(*end);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const double wake = host.wake_time(now, t);
    sleep_until_ns(saturated_ns(wake));
    t = reference();
    const std::uint64_t stamp = host.stamp(wake, t);
    sink(stamp);
    expected = static_cast<double>(stamp) + pace.period_ns;
  }
}

Onset& Worker::Inner::onset_of(Measure& m, std::int32_t slot, const ovanti_mix::Mixer& mixer) {
  for (std::size_t i = 0; i < m.lives; ++i) {
    if (m.live[i].slot == slot) return m.live[i].onset;
  }
  std::size_t at = m.lives;
  if (m.lives < m.live.size()) {
    ++m.lives;
  } else {
    // All taken: a state whose channel is gone, else the first.
    at = 0;
    for (std::size_t i = 0; i < m.live.size(); ++i) {
      if (std::ranges::none_of(mixer.channels(),
                               [&](const ovanti_mix::Channel& c) { return c.slot == m.live[i].slot; })) {
        at = i;
        break;
      }
    }
  }
  m.live[at] = Live{slot, Onset{}};
  return m.live[at].onset;
}

void Worker::Inner::meter(ovanti_mix::Mixer& mixer, std::uint64_t stamp, Measure& m,
                          std::optional<ovanti_rt::outbox::Outbox<Levels>>& levels) {
  const std::uint64_t stamp_us = stamp / 1000;
  const std::uint64_t smoothed = m.smooth.next(static_cast<double>(host_now()) / 1000.0);
  std::optional<double> source;
  for (const ovanti_mix::Channel& c : mixer.channels()) {
    if (c.kind == ovanti_mix::MixSource::Kind::clock && c.read_time) {
      source = *c.read_time;
      break;
    }
  }
  const std::uint64_t level_time =
      source ? static_cast<std::uint64_t>(std::max(0.0, *source / 1000.0)) : smoothed;
  if (levels && (!levels_heard || levels_heard())) {
    if (auto batch = m.batch.add(mixer.main(), level_time, host_now())) (void)levels->push(*batch);
  } else {
    // Nobody listens: a batch begun long ago must not go out as new.
    m.batch = LevelBatch{};
  }
  meters.next_block();
  for (const ovanti_mix::Channel& c : mixer.channels()) {
    if (c.slot < 0) continue;
    const Level l = level_of(c.buffer);
    meters.packet(static_cast<std::uint32_t>(c.slot), stamp_us, c.clipped && !c.exempt, l.peak, l.rms);
  }
  const zelmor_api::ring::Producer<zelmor_api::frames::AudioFrame>* ring = frames ? &*frames : nullptr;
  if (ring == nullptr && rings)
    if (const auto* attached = rings->get()) ring = &attached->audio;
  if (ring != nullptr && ring->is_open()) {
    for (const ovanti_mix::Channel& c : mixer.channels()) {
      // The window reads the frames against the hub's clock, as it reads
      // the beat and the messages.
      std::uint64_t t = 0;
      if (c.read_time) {
        t = router::us_at(static_cast<std::uint64_t>(std::max(0.0, *c.read_time)));
      } else if (c.kind == ovanti_mix::MixSource::Kind::clock) {
        t = router::us_at(smoothed * 1000);
      } else {
        continue;
      }
      zelmor_api::frames::AudioFrame frame =
          audio_frame(c.buffer, settings.channels, t, onset_of(m, c.slot, mixer));
      frame.key = zelmor_api::frames::ChannelKey{static_cast<std::uint32_t>(c.slot)};
      frame.clipped = c.clipped && !c.exempt;
      ring->publish(frame);
    }
  }
  auto put = [&](std::size_t index, std::span<const float> block, const ovanti_mix::Limiter* limiter) {
    const Level l = level_of(block);
    peak[index].store(l.peak, std::memory_order_relaxed);
    rms[index].store(l.rms, std::memory_order_relaxed);
    const double gain = limiter ? limiter->gain() : 1.0;
    const auto reduced = static_cast<float>(std::min(1.0, std::max(0.0, 1.0 - gain)));
    reduction[index].store(reduced, std::memory_order_relaxed);
    meters.mix(index, stamp_us, l.peak, l.rms, reduced);
  };
  put(0, mixer.main(), mixer.chains().limiter(ovanti_mix::InsertAt::main()));
  for (std::size_t s = 0; s < ovanti_mix::kSlotMixes; ++s) {
    if (mixer.mix_active(s)) put(s + 1, mixer.mix(s), mixer.chains().limiter(ovanti_mix::InsertAt::mix(s)));
  }
}

void Worker::Inner::worker_loop(ovanti_tape::audio::AudioTape clock_tape, int socket) {
  ovanti_base::threads::set_name("ovanti-zelmor audio");
  realtime.store(realtime_once(), std::memory_order_relaxed);

  const std::uint32_t channels = settings.channels;
  ovanti_mix::Mixer mixer(settings.rate, channels, settings.block, std::move(clock_tape));
  {
    // The safety limiter on `main` from the first block; `replays` has one switched off.
    ovanti_mix::ChainLayout first;
    first.limiters.push_back({ovanti_mix::InsertAt::main(), true, 1.0f});
    first.limiters.push_back({ovanti_mix::InsertAt::mix(0), false, 1.0f});
    mixer.chains().apply(std::move(first), {});
  }
  Packetizer packetizer(draw_identity());
  History history(settings.block, settings.rate, channels);
  bool no_targets = true;  // in the value loaded last
  ovanti_rt::Reader<Readers> targets = readers.reader();
  ovanti_rt::Reader<StaticPlan> static_plan = statics.reader();
  ovanti_rt::Reader<ovanti_mix::RecordSlot> recorder = link.recorder().reader();
  std::uint64_t lead = 0;
  std::vector<ovanti_mix::RecordChannel> record_channels;
  record_channels.reserve(kRecordChannels);
  std::array<std::span<const float>, ovanti_mix::kSlotMixes> slot_blocks{};
  std::optional<ovanti_mix::ProgramWriter> main_writer = program.taken(settings.block, true);
  ovanti_mix::SumWriters sum_writers(sums);
  ChainedWriters chained_writers(chained, settings.block, channels, settings.rate);
  Measure measure(settings.block_ns() / 1000.0);
  Sends sends;
  // The mesh's feed as last taken, and its generation.
  std::shared_ptr<mesh::Feed> mesh_feed;
  std::optional<std::uint64_t> mesh_generation;
  std::optional<ovanti_rt::outbox::Outbox<Levels>> levels;
  if (levels_to) {
    auto started = ovanti_rt::outbox::Outbox<Levels>::spawn(
        "ovanti-zelmor audio levels", 128, levels_to,
        [](std::function<void(const Levels&)>& to, Levels&& item) { to(item); },
        [](std::function<void(const Levels&)>&) {});
    if (started) {
      levels.emplace(std::move(*started));
    } else {
      logger::warn(target, "audio: cannot start the levels thread: {}", started.error().to_string());
    }
  }

  while (!stop.load(std::memory_order_acquire)) {
    const std::uint32_t seen = ticks.load(std::memory_order_acquire);
    const std::uint64_t began = monotonic_ns();
    std::uint64_t now = host_now();
    if (link.changed()) (void)link.sync(mixer, now);
    if (mesh && mesh_generation != mesh->feed_generation()) {
      // A busy mesh is asked again on the next pass.
      if (auto taken = mesh->take_feed(mesh_feed)) mesh_generation = *taken;
    }
    link.hand_back(mixer);
    // A take that starts or stops moves the remote channels' deep readers.
    const ovanti_mix::RecordSlot& take = recorder.load();
    if (const std::uint64_t asked =
            record_lead(settings.block, settings.rate, take ? take->depth_frames() : 0);
        asked != lead) {
      lead = asked;
      mixer.set_deep_depth(lead);
    }
    mixer.set_dry_heard(take != nullptr);
    mixer.pump();
    const bool due = mixer.poll(now);
    // Armed plans are made the plans in force by the mix captures thread;
    // the worker only leaves it the line and wakes it, never waiting.
    if (std::optional<std::uint64_t>& line = mixer.taken_plan(); line) {
      if (own) {
        own->line.store(*line, std::memory_order_release);
        own->try_wake();
      }
      line.reset();
    }
    const std::uint64_t mixed = monotonic_ns();
    if (due) {
      const std::uint64_t stamp = host_now();
      // Packets only while some target reads them: one added later starts
      // after this block, at the sequence and timestamp the skipped ones left.
      history.record(stamp, mixer.main(), channels, packetizer, !no_targets);
      if (take) record(*take, mixer, now, lead, record_channels);
      if (mesh_feed) (void)feed_mesh(*mesh_feed, mixer);
      // The program tapes hold a block at its place on the mix's time line,
      // not at the moment the worker got to it: a worker woken late by a
      // busy machine would stamp it late, and the device outputs' clock of
      // the tape would wander, or jump past 10 ms, with every late wake.
      const std::uint64_t placed = program_time(mixer).value_or(stamp);
      if (main_writer) main_writer->write(mixer.main(), channels, placed);
      for (std::size_t s = 0; s < ovanti_mix::kSlotMixes; ++s) {
        if (mixer.mix_active(s)) sum_writers.write(s, mixer.mix(s), channels, placed, settings.block);
      }
      chained_writers.write(mixer, placed);
      blocks.fetch_add(1, std::memory_order_relaxed);
      if (own) own->blocks.fetch_add(1, std::memory_order_release);
      meter(mixer, stamp, measure, levels);
      link.status().copy(mixer, stamp / 1000);
      if (listen) listen(mixer, channels, source_time(mixer).value_or(stamp));

      for (std::size_t s = 0; s < ovanti_mix::kSlotMixes; ++s) {
        slot_blocks[s] = mixer.mix_active(s) ? mixer.mix(s) : std::span<const float>();
      }
      const MixBlocks mixes{mixer.main(), slot_blocks};
      const StaticPlan& streams = static_plan.load_with(
          [&](StaticPlan& old, StaticPlan& fresh) { hand_over(fresh, old, packetizer.ssrc()); });
      const reach::Instant at = streams.empty() ? reach::Instant{} : reach::Clock::now();
      for (const auto& stream : streams) {
        const std::span<const float> samples = run_stream(*stream, mixes, channels, &chained_writers);
        stream->packetizer.packet_into(samples, channels, stream->packet);
        if (stream->live && stream->live->send(stream->packet, at))
          packets.fetch_add(1, std::memory_order_relaxed);
      }
    }

    const Readers& current = targets.load_with(
        [&](Readers& old, Readers& fresh) { carry_cursors(old, fresh, history.written()); });
    now = host_now();
    // Between blocks the worker wakes only for what falls due: the next
    // delayed send (at most 1 ms ahead, as time may run apart from the
    // futex's), a block waiting for late input (1 ms), else the clock's
    // next block. Passes with nothing to do cost a wake-up each.
    std::uint64_t rest_ns = mixer.block_waiting() ? kRetryNs : kIdleNs;
    no_targets = current.empty();
    for (const Target& t : current) {
      if (!t.output) {
        send_due(history, t, now,
                 [&](const History::Entry& entry) { send_to(sends, socket, t, entry.packet); });
      } else {
        // The output's chain ran on the block when it was mixed; the block
        // goes out at the target's delay, its packet before the next one is
        // made in the same room.
        if (due) keep_chained(t, history, chained_writers);
        send_due(history, t, now, [&](const History::Entry& entry, std::uint64_t index) {
          const std::optional<std::span<const float>> block = chained_block(t, index);
          if (!block) {
            send_to(sends, socket, t, entry.packet);
            return;
          }
          Packetizer::repacket(entry.packet, block->first(std::min(block->size(), entry.samples)),
                               t.packet);
          send_to(sends, socket, t, t.packet);
          flush(sends, socket);
        });
      }
      if (const std::optional<std::uint64_t> at = next_due(history, t))
        rest_ns =
            std::min(rest_ns, std::clamp<std::uint64_t>(*at > now ? *at - now : 0, kSoonestNs, kRetryNs));
    }
    const std::uint64_t sent = due ? monotonic_ns() : 0;
    flush(sends, socket);
    if (due) {
      const std::uint64_t ended = monotonic_ns();
      busy.fetch_add(ended - began, std::memory_order_relaxed);
      feeding.fetch_add(ended - mixed, std::memory_order_relaxed);
      sending.fetch_add(ended - sent, std::memory_order_relaxed);
    } else {
      wait_for_tick(ticks, seen, rest_ns);
    }
  }

  readers.give_back(std::move(targets));
  statics.give_back(std::move(static_plan));
  link.recorder().give_back(std::move(recorder));
  if (main_writer) program.give_back(std::move(*main_writer));
  // The feed goes back to the mesh rather than being let go here.
  if (mesh && mesh_feed) {
    while (!mesh->take_feed(mesh_feed)) std::this_thread::yield();
  }
  sum_writers.give_back();
  chained_writers.give_back();
  if (socket >= 0) ::close(socket);
}

ovanti_base::Result<std::shared_ptr<Worker>> Worker::start(Options options) {
  auto inner = std::make_shared<Inner>(std::move(options));
  const Settings& s = inner->settings;

  int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket >= 0 && unfragmented(Packetizer::kHeader + 2 * static_cast<std::size_t>(s.block) * s.channels)) {
    // Packets this small go out marked not to be fragmented: the kernel then
    // stamps no identification on them, which it otherwise draws from a
    // table that every core's sends share.
    const int probe = IP_PMTUDISC_PROBE;
    (void)::setsockopt(socket, IPPROTO_IP, IP_MTU_DISCOVER, &probe, sizeof probe);
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    // The mix still plays on the devices and the meters; only RTP is lost.
    logger::warn(target, "audio: cannot bind the RTP send socket: {}",
                 ovanti_base::errno_text(errno));
    if (socket >= 0) ::close(socket);
    socket = -1;
  }

  // The clock thread writes into the clock tape's buffer itself, with a
  // second of room ahead of the worker's pump.
  auto [writer, tape] = ovanti_tape::audio::AudioTape::with_writer(s.rate, s.channels, s.rate,
                                                                   6 * static_cast<std::size_t>(s.rate));
  try {
    inner->clock_thread =
        std::thread([inner, w = std::move(writer)]() mutable { inner->clock_loop(std::move(w)); });
  } catch (const std::system_error& e) {
    if (socket >= 0) ::close(socket);
    return std::unexpected(ovanti_base::Error::from_errno(e.code().value()));
  }
  try {
    inner->worker_thread = std::thread(
        [inner, t = std::move(tape), socket]() mutable { inner->worker_loop(std::move(t), socket); });
  } catch (const std::system_error& e) {
    if (socket >= 0) ::close(socket);
    inner->stop.store(true);
    inner->clock_thread.join();
    return std::unexpected(ovanti_base::Error::from_errno(e.code().value()));
  }
  if (inner->captures) {
    // The worker's first start on its link also starts the thread that opens
    // what the plans read; without it the worker mixes all the same.
    Options::Captures& c = *inner->captures;
    inner->own = std::make_shared<sources::OwnLink>();
    inner->own->link = std::shared_ptr<ovanti_mix::AudioLink>(inner, &inner->link);
    sources::OwnSettings own_settings{
        s.rate, static_cast<std::uint16_t>(std::min<std::uint32_t>(s.channels, 0xffff)), c.buffer_frames};
    // The plans' remote inputs open through the mesh.
    sources::RemoteOpener remotes;
    if (inner->mesh) {
      remotes.open = [mesh = inner->mesh](const std::string& name,
                                          std::size_t frames) -> ovanti_base::Result<sources::RemoteOpened> {
        auto opened = mesh->open(name, frames);
        if (!opened) return std::unexpected(ovanti_base::Error(opened.error()));
        return sources::RemoteOpened{std::move(opened->guard), std::move(opened->remote)};
      };
      remotes.generation = [mesh = inner->mesh] { return mesh->generation(); };
    }
    auto started = sources::start_own_mix(own_settings, inner->own, c.capturer, c.open_own, c.health, c.buffers,
                                          std::move(remotes));
    if (!started) {
      logger::warn(target, "audio: cannot start the mix worker: {}", started.error().to_string());
      inner->own->link.reset();
      inner->own.reset();
    } else {
      inner->own_thread = std::move(*started);
    }
  }
  return std::shared_ptr<Worker>(new Worker(std::move(inner)));
}

void levels_to_tap(Worker::Options& options, std::shared_ptr<router::Tap> tap) {
  options.levels_heard = [tap] { return tap->pages() > 0; };
  options.levels = [tap](const Levels& l) {
    router::event::AudioLevels event;
    event.ts = router::us_at(l.t_us * 1000);
    event.blocks.reserve(l.filled);
    for (std::size_t i = 0; i < l.filled && i < l.slots.size(); ++i) {
      event.blocks.push_back({l.slots[i].min, l.slots[i].max, l.slots[i].rms});
    }
    tap->send(std::move(event));
  };
}

Worker::~Worker() {
  stop();
}

void Worker::stop() {
  std::lock_guard lock(inner_->join_lock);
  inner_->stop.store(true, std::memory_order_release);
  if (inner_->worker_thread.joinable()) inner_->worker_thread.join();
  if (inner_->clock_thread.joinable()) inner_->clock_thread.join();
  if (inner_->own) {
    inner_->own->stop.store(true, std::memory_order_release);
    inner_->own->wake();
    if (inner_->own_thread.joinable()) inner_->own_thread.join();
    // The thread held the link through this; the cycle ends here.
    inner_->own->link.reset();
  }
  // What the worker let go is freed here, off it.
  inner_->readers.collect();
  inner_->statics.collect();
  inner_->link.recorder().collect();
  inner_->link.collect();
}

bool Worker::try_targets(const std::vector<router::RtpTarget>& targets) {
  std::unique_lock lock(inner_->targets_lock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (!inner_->targets_stale.load(std::memory_order_acquire) && inner_->last_targets == targets) return true;
  std::vector<ovanti_platform::host::SockAddr> streamed;
  {
    std::unique_lock statics(inner_->statics_lock, std::try_to_lock);
    if (!statics.owns_lock()) return false;
    // Cleared under the statics' lock: a change after this raises it again.
    inner_->targets_stale.store(false, std::memory_order_release);
    for (const StaticTarget& s : inner_->last_statics) streamed.push_back(s.addr);
  }
  const Settings& settings = inner_->settings;
  const std::size_t samples = static_cast<std::size_t>(settings.block) * settings.channels;
  Readers fresh;
  std::map<ovanti_platform::host::SockAddr, std::shared_ptr<SendTally>> tallies;
  for (const router::RtpTarget& target : targets) {
    if (std::find(streamed.begin(), streamed.end(), target.addr) != streamed.end()) continue;
    Target t;
    t.addr = target.addr;
    auto& tally = tallies[target.addr];
    if (!tally) {
      const auto kept = inner_->tallies.find(target.addr);
      tally = kept != inner_->tallies.end() ? kept->second : std::make_shared<SendTally>();
    }
    t.tally = tally;
    const float offset = std::isfinite(target.offset_ms) ? std::clamp(target.offset_ms, 0.0f, 5000.0f) : 0.0f;
    t.read.delay =
        ovanti_base::Duration::from_micros(static_cast<std::uint64_t>(std::llround(offset * 1000.0)));
    t.read.cap = ovanti_base::Duration::from_secs(5);
    t.output = target.output;
    if (t.output) {
      t.packet.reserve(Packetizer::kHeader + 2 * samples);
      make_chained_room(t, History::entries_for(settings.block, settings.rate), settings.block, settings.rate,
                        settings.channels);
    }
    fresh.push_back(std::move(t));
  }
  inner_->readers.publish(std::move(fresh));
  inner_->tallies = std::move(tallies);
  inner_->last_targets = targets;
  return true;
}

bool Worker::try_mix(const ovanti_mix::MixPlan& plan) {
  return inner_->link.try_mix(plan);
}

bool Worker::try_value(const ovanti_mix::ValueEdit& edit) {
  return inner_->link.try_value(edit);
}

bool Worker::try_monitor(const ovanti_mix::MonitorPlan& plan) {
  return inner_->link.try_monitor(plan);
}

bool Worker::try_arm(const std::optional<ovanti_mix::ArmedPlans>& armed) {
  std::unique_lock lock(inner_->arm_lock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // Nothing armed now and nothing before: the worker's armed slot stays alone.
  if (!armed && !inner_->armed_sent) return true;
  if (inner_->link.arm_with(armed, false)) return false;
  inner_->armed_sent = armed.has_value();
  return true;
}

bool Worker::statics_with(const std::vector<StaticTarget>& targets, bool block) {
  std::unique_lock lock(inner_->statics_lock, std::defer_lock);
  if (block) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  if (targets == inner_->last_statics) return true;
  inner_->publish_statics(targets, reach::Clock::now());
  inner_->targets_stale.store(true, std::memory_order_release);
  return true;
}

std::optional<std::map<ovanti_platform::host::SockAddr, reach::Reach>> Worker::reach_with(
    reach::Instant now) {
  std::unique_lock lock(inner_->statics_lock, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  const bool retry = std::ranges::any_of(inner_->senders, [&](const auto& kv) {
    return !kv.second->has_socket() && kv.second->backoff().may_try(now);
  });
  // Streams built again take over the running ones; only the failed senders are new.
  if (retry) {
    inner_->publish_statics(inner_->last_statics, now);
  } else {
    inner_->statics.collect();
  }
  std::map<ovanti_platform::host::SockAddr, reach::Reach> out;
  for (const auto& [addr, live] : inner_->senders) out.emplace(addr, live->reach(now));
  // The program's targets go out on the shared socket: what it took of
  // theirs, with no error to tell (a refusal never comes back to it).
  std::unique_lock targets(inner_->targets_lock, std::try_to_lock);
  if (!targets.owns_lock()) return std::nullopt;
  for (const auto& [addr, tally] : inner_->tallies) {
    reach::Reach r;
    r.sent = tally->sent.load(std::memory_order_relaxed);
    r.dropped = tally->dropped.load(std::memory_order_relaxed);
    if (const std::int64_t at = tally->dropped_at.load(std::memory_order_relaxed); at != 0)
      r.dropped_at = reach::Instant(reach::Clock::duration(at));
    if (const std::int64_t last = tally->last.load(std::memory_order_relaxed); last != 0)
      r.ok_at = reach::Instant(reach::Clock::duration(last));
    out.emplace(addr, std::move(r));
  }
  return out;
}

bool Worker::try_forget_static_errors() {
  std::unique_lock lock(inner_->statics_lock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  for (const auto& [addr, live] : inner_->senders) {
    if (live->has_socket()) live->forget_errors();
  }
  return true;
}

std::uint64_t Worker::packets() const {
  return inner_->packets.load(std::memory_order_relaxed);
}
std::uint64_t Worker::overflows() const {
  return inner_->overflows.load(std::memory_order_relaxed);
}
bool Worker::try_outputs(const std::vector<std::pair<std::string, bool>>& held) {
  return inner_->outputs->try_follow(held);
}

bool Worker::try_outputs(const std::map<std::string, config::DeviceFollow, std::less<>>& follow,
                         std::uint32_t delay_ms) {
  return inner_->outputs->try_delays(follow, delay_ms);
}

std::shared_ptr<OutputTargets> Worker::output_targets() const {
  return inner_->outputs;
}

ovanti_mix::AudioLink& Worker::link() {
  return inner_->link;
}
void Worker::woke() {
  if (inner_->own) inner_->own->woke();
}
DeviceClock& Worker::device_clock() {
  return inner_->device;
}
ovanti_mix::ProgramTape Worker::program() const {
  return inner_->program;
}
std::shared_ptr<ovanti_mix::SumTapes> Worker::sum_tapes() const {
  return inner_->sums;
}
std::shared_ptr<ChainedTapes> Worker::chained_tapes() const {
  return inner_->chained;
}
std::uint64_t Worker::blocks_mixed() const {
  return inner_->blocks.load(std::memory_order_relaxed);
}
std::uint64_t Worker::busy_ns() const {
  return inner_->busy.load(std::memory_order_relaxed);
}
std::uint64_t Worker::feeding_ns() const {
  return inner_->feeding.load(std::memory_order_relaxed);
}
std::uint64_t Worker::sending_ns() const {
  return inner_->sending.load(std::memory_order_relaxed);
}
std::uint64_t Worker::cpu_ns() const {
  clockid_t clock;
  timespec ts{};
  if (!inner_->worker_thread.joinable() ||
      ::pthread_getcpuclockid(inner_->worker_thread.native_handle(), &clock) != 0 ||
      ::clock_gettime(clock, &ts) != 0)
    return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}
Level Worker::mix_level(std::size_t index) const {
  if (index >= kMixMeters) return {};
  return {inner_->peak[index].load(std::memory_order_relaxed),
          inner_->rms[index].load(std::memory_order_relaxed)};
}
const Meters& Worker::meters() const {
  return inner_->meters;
}
bool Worker::realtime() const {
  return inner_->realtime.load(std::memory_order_relaxed);
}

}  // namespace zelmor::worker
