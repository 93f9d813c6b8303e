#include "ovanti-zelmor/audio/worker/worker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "ovanti-base/json.hpp"

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/cmd/rtp.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"
#include "ovanti-zelmor/audio/monitor/streams.hpp"
#include "platform/audio/simulated.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::worker {
namespace {

using namespace std::chrono_literals;
using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;

// A UDP receiver on loopback, port chosen by the system.
struct Receiver {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  IpAddr ip;
  std::uint16_t port = 0;
  explicit Receiver(IpAddr at = *IpAddr::parse("127.0.0.1"), std::uint16_t want = 0) : ip(at) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(want);
    EXPECT_EQ(::inet_pton(AF_INET, ip.to_string().c_str(), &a.sin_addr), 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Receiver() { ::close(fd); }
  std::optional<cmd::rtp::Packet> next(std::chrono::milliseconds wait = 5000ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    std::uint8_t buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    return cmd::rtp::parse(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
  }
  SockAddr addr() const { return SockAddr{ip, port}; }
};

Worker::Options options(std::uint32_t block = 128) {
  Worker::Options o;
  o.settings.block = block;
  return o;
}

using zelmor_testing::eventually;

TEST(Worker, HostPacedBlocksGoToEveryTargetAsConsecutiveL16Packets) {
  auto worker = Worker::start(options());
  ASSERT_TRUE(worker) << worker.error().to_string();
  Receiver a, b;
  ASSERT_TRUE((*worker)->try_targets({a.addr(), b.addr()}));
  for (Receiver* r : {&a, &b}) {
    auto first = r->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload_type, 96);
    EXPECT_EQ(first->samples.size(), 128u * 2);
    auto second = r->next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ssrc, first->ssrc);
    EXPECT_EQ(static_cast<std::uint16_t>(second->sequence - first->sequence), 1);
    EXPECT_EQ(second->timestamp - first->timestamp, 128u);
  }
  EXPECT_GT((*worker)->packets(), 0u);
  EXPECT_GT((*worker)->blocks_mixed(), 0u);
  // Handing the same targets again keeps them; dropping one stops its packets.
  EXPECT_TRUE((*worker)->try_targets({a.addr(), b.addr()}));
  EXPECT_TRUE((*worker)->try_targets({a.addr()}));
  (*worker)->stop();
  const std::uint64_t sent = (*worker)->packets();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ((*worker)->packets(), sent);
}

// A 1 kHz tone at 0.5 on a tape in `main`, written as it is stamped.
class Tone {
 public:
  explicit Tone(Worker& worker) {
    auto [writer, ring] = ovanti_tape::audio::ring(48000, 2);
    ovanti_mix::MixPlan plan;
    ovanti_mix::MixInput clock;
    clock.slot = ovanti_mix::kDefaultClockSlot;
    plan.inputs.push_back(clock);
    ovanti_mix::MixInput in;
    in.source = ovanti_mix::MixSource::tape("tone");
    in.slot = 0;
    plan.inputs.push_back(in);
    plan.delay = ovanti_base::Duration::from_millis(40);
    EXPECT_FALSE(worker.link().mix_with(plan, true));
    // After the plan that names it: a sync between the two would let an
    // unnamed tape go.
    ovanti_mix::NamedTapes tapes;
    tapes.emplace_back("tone", ovanti_tape::audio::AudioTape(std::move(ring), 2, 48000, 6 * 48000));
    worker.link().add_tapes(std::move(tapes));
    thread_ = std::thread([this, w = std::move(writer)]() mutable {
      // Stamped and paced by its own frame count, as a capture at 48 kHz would be.
      std::vector<float> block(256);
      std::uint64_t frame = 0;
      const std::uint64_t start = ovanti_time::HostTime::now().nanos;
      auto time_of = [&](std::uint64_t f) { return start + f * 1'000'000'000 / 48000; };
      while (!stop_) {
        for (std::size_t i = 0; i < 128; ++i) {
          const double phase = 2 * M_PI * 1000.0 * static_cast<double>(frame + i) / 48000;
          block[2 * i] = block[2 * i + 1] = 0.5f * static_cast<float>(std::sin(phase));
        }
        w.push(block, time_of(frame));
        frame += 128;
        const std::uint64_t now = ovanti_time::HostTime::now().nanos;
        if (time_of(frame) > now) std::this_thread::sleep_for(std::chrono::nanoseconds(time_of(frame) - now));
      }
    });
  }
  ~Tone() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Worker, ATapeInTheMixArrivesAtTheTargetAndOnTheMeters) {
  struct Batches {
    std::mutex mutex;
    std::vector<Levels> got;
  };
  auto batches = std::make_shared<Batches>();
  Worker::Options o = options();
  o.levels = [batches](const Levels& l) {
    std::lock_guard lock(batches->mutex);
    batches->got.push_back(l);
  };
  auto started = Worker::start(std::move(o));
  ASSERT_TRUE(started);
  Worker& worker = **started;
  Tone tone(worker);
  Receiver r;
  ASSERT_TRUE(worker.try_targets({r.addr()}));
  const bool heard = eventually([&] {
    auto p = r.next(100ms);
    if (!p) return false;
    float peak = 0;
    for (float s : p->samples) peak = std::max(peak, std::abs(s));
    return peak > 0.2f;
  });
  EXPECT_TRUE(heard);
  EXPECT_TRUE(eventually([&] { return worker.mix_level(0).peak > 0.2f; }));
  // The tone's channel (slot 0) on its meter, `main` on its own with ballistics.
  EXPECT_TRUE(eventually([&] { return worker.meters().slot(0).peak > 0.45f; }));
  EXPECT_NEAR(worker.meters().mix_meter(0).peak, 0.5f, 0.05f);
  // The mean square rises with the meter's ballistics: it settles at the tone's.
  EXPECT_TRUE(eventually([&] {
    return std::abs(std::sqrt(worker.meters().mix_meter(0).mean_square) - 0.5f / std::sqrt(2.0f)) < 0.05f;
  })) << std::sqrt(worker.meters().mix_meter(0).mean_square);
  // Level batches of at most 8 blocks of `main`, with the tone in them.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(batches->mutex);
    return std::ranges::any_of(batches->got, [](const Levels& l) {
      return l.filled >= 1 && l.filled <= 8 && l.slots[0].max > 0.45f && l.slots[0].min < -0.45f;
    });
  }));
}

TEST(Worker, AnOutputDevicePlaysMainAndPacesTheMix) {
  namespace pa = ovanti_platform::audio;
  auto system = std::make_shared<pa::SimulatedSystem>();
  pa::SimDevice speakers = pa::sim_device("spk", "Speakers", 0, 2);
  speakers.is_default_output = true;
  system->plug(speakers);
  pa::SimDevice monitor = pa::sim_device("mon", "Speakers monitor", 2, 0);
  monitor.loop_from = "spk";
  system->plug(monitor);

  auto started = Worker::start(options());
  ASSERT_TRUE(started);
  Worker& worker = **started;
  Tone tone(worker);
  auto shared = std::make_shared<OutputShared>();
  EXPECT_TRUE(eventually([&] { return worker.mix_level(0).peak > 0.2f; })) << "before";
  // As the outputs play a destination: a reader of `main` on the device's
  // stream, which paces the mix.
  monitor::DeviceStreams streams(std::make_shared<monitor::SystemOutputs>(system), &worker.device_clock(), nullptr);
  auto out = streams.attach(
      "Speakers", 1,
      [&](std::uint32_t rate, std::uint16_t channels) {
        return std::make_unique<OutputReader>(worker.program().reader(), 2, rate, channels, shared);
      },
      0);
  ASSERT_TRUE(out) << out.error().to_string();
  streams.clock_on("Speakers");
  EXPECT_TRUE(eventually([&] { return worker.device_clock().read().has_value(); }));

  std::atomic<float> peak{0};
  auto heard = system->open_input(
      {.device = "mon"},
      [&](std::span<const float> samples, pa::BlockTime) {
        for (float s : samples) {
          if (std::abs(s) > peak.load()) peak.store(std::abs(s));
        }
      },
      [](const std::string&) {});
  ASSERT_TRUE(heard);
  EXPECT_TRUE(eventually([&] { return peak.load() > 0.2f; }))
      << "main " << worker.mix_level(0).peak << ", played " << shared->frames_played << ", short "
      << shared->short_reads << ", lead " << shared->lead->lead();
  // Mixing goes on while the device paces it; then the host takes over again.
  const std::uint64_t blocks = worker.blocks_mixed();
  EXPECT_TRUE(eventually([&] { return worker.blocks_mixed() > blocks + 20; }));
  // The destination leaves and, as the outputs do then, the host clock paces.
  out = std::unexpected(ovanti_base::Error("released"));
  streams.clock_on(std::nullopt);
  EXPECT_FALSE(worker.device_clock().read());
  const std::uint64_t after = worker.blocks_mixed();
  EXPECT_TRUE(eventually([&] { return worker.blocks_mixed() > after + 20; }));
}

// The worker's sync may hold a lock for a moment: the router tries again on
// its next turn, and so does a test.
template <class F>
bool within_a_second(F attempt) {
  for (int i = 0; i < 1000; ++i) {
    if (attempt()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Worker, TheRoutersPlansAndArmedSwitchesReachTheLink) {
  auto started = Worker::start(options());
  ASSERT_TRUE(started);
  Worker& worker = **started;
  ovanti_mix::MixPlan plan;
  ovanti_mix::MixInput input;
  input.source = ovanti_mix::MixSource::tape("rtp:9000");
  plan.inputs.push_back(input);
  EXPECT_TRUE(within_a_second([&] { return worker.try_mix(plan); }));
  EXPECT_EQ(*std::get<0>(worker.link().mix_plans()), plan);

  // Nothing armed before: withdrawing touches nothing.
  EXPECT_TRUE(within_a_second([&] { return worker.try_arm(std::nullopt); }));
  auto sync = std::make_shared<router::SyncState>();
  inputs::InputChannel drums = inputs::InputChannel::make("drums", zelmor_api::state::InputKind::audio);
  drums.set_source("rtp:9001");
  sync->inputs.channels.push_back(drums);
  sync->inputs.number_keys();
  const ovanti_mix::ArmedPlans later{router::mix_plan(*sync), router::monitor_plan_with(*sync, *sync),
                                     ovanti_time::HostTime::from_instant(std::chrono::steady_clock::now() +
                                                                         std::chrono::hours(1))
                                         .nanos};
  EXPECT_TRUE(within_a_second([&] { return worker.try_arm(later); }));
  auto armed = std::get<2>(worker.link().mix_plans());
  ASSERT_TRUE(armed);
  ASSERT_EQ(armed->mix->inputs.size(), 1u);
  EXPECT_EQ(armed->mix->inputs[0].source, ovanti_mix::MixSource::tape("rtp:9001"));
  EXPECT_TRUE(within_a_second([&] { return worker.try_arm(std::nullopt); }));
  EXPECT_FALSE(std::get<2>(worker.link().mix_plans()));
}

TEST(Worker, RtpTargetsTakeTheirOwnOffsetAsDelayEvenOnOnePort) {
  // Two destinations on one port at two hosts: each keeps its own delay.
  Receiver early;
  Receiver late(*IpAddr::parse("127.0.0.2"), early.port);
  auto worker = Worker::start(options());
  ASSERT_TRUE(worker);
  const auto taken = std::chrono::steady_clock::now();
  ASSERT_TRUE((*worker)->try_targets({router::RtpTarget{early.addr(), 0.0f}, router::RtpTarget{late.addr(), 300.0f}}));
  // Nothing of the first 300 ms can go out before the delay has passed,
  // however slowly the machine runs.
  ASSERT_TRUE(late.next());
  EXPECT_GE(std::chrono::steady_clock::now() - taken, 250ms);
  EXPECT_TRUE(early.next());
}

// A gain on the chain point of an output, as the plane puts a plug-in there.
void gain_on_output(Worker& worker, std::uint64_t output, float gain) {
  ovanti_mix::ChainLayout layout;
  layout.push(ovanti_mix::InsertAt::output(output), 1, false);
  ovanti_mix::NewInserts inserts;
  inserts.emplace_back(1, std::make_unique<ovanti_mix::FixtureInsert>(1, gain));
  worker.link().set_chains(std::move(layout), std::move(inserts));
}

float peak_of(const cmd::rtp::Packet& p) {
  float peak = 0;
  for (float s : p.samples) peak = std::max(peak, std::abs(s));
  return peak;
}

TEST(Worker, AnOutputsChainRunsOnItsDelayedTargetWithoutBreakingTheProgramStream) {
  auto started = Worker::start(options());
  ASSERT_TRUE(started);
  Worker& worker = **started;
  Tone tone(worker);
  const std::uint64_t pa = router::output_key("pa");
  gain_on_output(worker, pa, 0.25f);
  Receiver plain, chained;
  ASSERT_TRUE(worker.try_targets({plain.addr(), router::RtpTarget{chained.addr(), 0.0f, pa}}));
  // Both hear the tone, the chained one at a quarter of its level, in
  // packets of the one program stream: same identity, no sequence skipped.
  // While the chained one is awaited the plain one is emptied too, and both
  // are emptied before the runs are read, so that no socket buffer fills
  // (and drops) on a slow machine.
  auto drain = [](Receiver& r) {
    while (r.next(0ms)) {
    }
  };
  EXPECT_TRUE(eventually([&] {
    drain(plain);
    auto p = chained.next(100ms);
    return p && peak_of(*p) > 0.1f;
  }));
  drain(plain);
  drain(chained);
  auto run_of = [](Receiver& r) {
    std::vector<cmd::rtp::Packet> got;
    while (got.size() < 40) {
      auto p = r.next();
      if (!p) break;
      got.push_back(std::move(*p));
    }
    return got;
  };
  const auto a = run_of(plain), b = run_of(chained);
  ASSERT_EQ(a.size(), 40u);
  ASSERT_EQ(b.size(), 40u);
  for (std::size_t i = 1; i < a.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint16_t>(a[i].sequence - a[i - 1].sequence), 1);
    EXPECT_EQ(static_cast<std::uint16_t>(b[i].sequence - b[i - 1].sequence), 1);
  }
  EXPECT_EQ(a[0].ssrc, b[0].ssrc);
  float loud = 0, quiet = 0;
  for (const auto& p : a) loud = std::max(loud, peak_of(p));
  for (const auto& p : b) quiet = std::max(quiet, peak_of(p));
  EXPECT_NEAR(loud, 0.5f, 0.05f);
  EXPECT_NEAR(quiet, 0.125f, 0.02f);
}

TEST(Worker, AnOutputsChainRunsOnItsStaticStream) {
  auto started = Worker::start(options());
  ASSERT_TRUE(started);
  Worker& worker = **started;
  Tone tone(worker);
  const std::uint64_t pa = router::output_key("pa");
  gain_on_output(worker, pa, 0.25f);
  Receiver plain, chained;
  worker.statics_with({StaticTarget{plain.addr()}, StaticTarget{chained.addr(), "main", std::nullopt, 0, pa}});
  auto loudest = [](Receiver& r) {
    float peak = 0;
    for (int i = 0; i < 200; ++i) {
      auto p = r.next();
      if (!p) break;
      peak = std::max(peak, peak_of(*p));
      if (i >= 40 && peak > 0.1f) break;
    }
    return peak;
  };
  EXPECT_NEAR(loudest(plain), 0.5f, 0.05f);
  EXPECT_NEAR(loudest(chained), 0.125f, 0.02f);
}

// A plug-in that keeps count of the samples it is given (the test reads
// the count while the worker runs it) and plays them at a quarter.
class CountingInsert final : public ovanti_mix::Insert {
 public:
  explicit CountingInsert(std::shared_ptr<std::atomic<std::uint64_t>> samples) : samples_(std::move(samples)) {}
  void process(std::span<float> block) override {
    for (float& s : block) s *= 0.25f;
    samples_->fetch_add(block.size(), std::memory_order_relaxed);
  }
  std::uint64_t tag() const override { return 1; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> samples_;
};

TEST(Worker, AnOutputOnADeviceAndOverRtpRunsItsChainOnceABlock) {
  // A plug-in's state runs on from block to block: a second run of the same
  // block would be heard (twice the delay of an echo, a filter twice as
  // steep). Both RTP roads, each beside the output's device tape.
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "static stream" : "delayed program target");
    auto started = Worker::start(options());
    ASSERT_TRUE(started);
    Worker& worker = **started;
    Tone tone(worker);
    const std::uint64_t pa = router::output_key("pa");
    auto samples = std::make_shared<std::atomic<std::uint64_t>>(0);
    ovanti_mix::ChainLayout layout;
    layout.push(ovanti_mix::InsertAt::output(pa), 1, false);
    ovanti_mix::NewInserts inserts;
    inserts.emplace_back(1, std::make_unique<CountingInsert>(samples));
    worker.link().set_chains(std::move(layout), std::move(inserts));
    const ChainedTapes::Mix main_mix;
    ASSERT_TRUE(worker.chained_tapes()->tape("pa", std::span(&main_mix, 1)));
    Receiver chained;
    if (stream) {
      worker.statics_with({StaticTarget{chained.addr(), "main", std::nullopt, 0, pa}});
    } else {
      ASSERT_TRUE(worker.try_targets({router::RtpTarget{chained.addr(), 0.0f, pa}}));
    }
    // The RTP side hears the chain's sound, once the device tape runs it.
    ASSERT_TRUE(eventually([&] {
      auto p = chained.next(100ms);
      return p && worker.chained_tapes()->active("pa") && peak_of(*p) > 0.1f && peak_of(*p) < 0.15f;
    }));
    const std::uint64_t blocks0 = worker.blocks_mixed(), samples0 = samples->load();
    std::this_thread::sleep_for(400ms);
    const std::uint64_t blocks = worker.blocks_mixed() - blocks0, given = samples->load() - samples0;
    ASSERT_GT(blocks, 20u);
    EXPECT_NEAR(static_cast<double>(given) / (128.0 * 2), static_cast<double>(blocks), 2.0);
    while (chained.next(0ms)) {
    }
    auto p = chained.next();
    ASSERT_TRUE(p);
    EXPECT_NEAR(peak_of(*p), 0.125f, 0.02f);
  }
}

TEST(Worker, LevelBatchesAreMadeOnlyWhileAConsolePageIsOpen) {
  auto tap = std::make_shared<router::Tap>();
  Worker::Options o = options();
  levels_to_tap(o, tap);
  auto started = Worker::start(std::move(o));
  ASSERT_TRUE(started);
  Worker& worker = **started;
  // Enough blocks for three full batches, and nothing sent.
  const std::uint64_t blocks = worker.blocks_mixed();
  ASSERT_TRUE(eventually([&] { return worker.blocks_mixed() > blocks + 24; }));
  EXPECT_FALSE(tap->take_event().has_value());
  tap->set_pages(1);
  std::optional<router::Event> event;
  ASSERT_TRUE(eventually([&] { return (event = tap->take_event()).has_value(); }));
  const auto* levels = std::get_if<router::event::AudioLevels>(&*event);
  ASSERT_TRUE(levels);
  EXPECT_GE(levels->blocks.size(), 1u);
  EXPECT_LE(levels->blocks.size(), 8u);
}

// The road a batch takes in the hub: the worker's tap is the plane's, and
// an open console page hears `main`'s levels with times on the hub's clock.
TEST(Worker, LevelBatchesReachAConsolePageOnTheHubsClock) {
  router::fix_epoch();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("worker-levels-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  {
    plane::Plane plane(
        std::make_shared<plane::Exec>(plane::Store::make(plane::testing::mic_init(dir / "zelmor.toml"))));
    Worker::Options o = options();
    levels_to_tap(o, plane.tap());
    auto started = Worker::start(std::move(o));
    ASSERT_TRUE(started);
    auto box = std::make_shared<web::Outbox>(console::kPageQueue);
    const std::uint64_t before = router::now_us();
    plane.pages()->send(console::client_msg::Open{1, web::OutboxSender(box), false});
    std::optional<nlohmann::json> audio;
    ASSERT_TRUE(eventually([&] {
      for (const web::Text& text : box->take().texts) {
        auto m = nlohmann::json::parse(*text);
        if (m["t"] == "audio" && !audio) audio = m;
      }
      return audio.has_value();
    }));
    const std::uint64_t after = router::now_us();
    // A batch's time is its first block's start, on the hub's clock: about
    // when the page opened, never after the batch arrived.
    const auto ts = (*audio)["ts"].get<std::uint64_t>();
    EXPECT_GE(ts + 1'000'000, before);
    EXPECT_LE(ts, after);
    const auto& list = (*audio)["blocks"];
    ASSERT_FALSE(list.empty());
    EXPECT_LE(list.size(), 8u);
    EXPECT_EQ(list[0].size(), 3u);
    (*started)->stop();
  }
  std::filesystem::remove_all(dir);
}

TEST(Worker, StaticStreamsHaveTheirOwnSsrcsAndTakeTheirAddressesOffTheDelayedStream) {
  auto started = Worker::start(options());
  ASSERT_TRUE(started);
  Worker& worker = **started;
  Receiver a, b, program;
  worker.statics_with({StaticTarget{a.addr()}, StaticTarget{b.addr()}});
  ASSERT_TRUE(worker.try_targets({a.addr(), program.addr()}));
  auto pa = a.next(), pb = b.next(), pp = program.next();
  ASSERT_TRUE(pa && pb && pp);
  EXPECT_NE(pa->ssrc, pb->ssrc);
  EXPECT_NE(pa->ssrc, pp->ssrc);
  EXPECT_NE(pb->ssrc, pp->ssrc);
  // `a` hears its static stream only.
  for (int i = 0; i < 20; ++i) {
    auto p = a.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ssrc, pa->ssrc);
  }
}

// Each static stream goes out on its address's own sender, whose counts and
// errors the destinations' status reads; a sender that could not open is
// opened again once its retry time has come, the streams going on as they were.
TEST(Worker, StaticStreamsSendOnTheirOwnSendersAndOneThatCannotOpenIsTriedAgain) {
  auto started = Worker::start(options());
  ASSERT_TRUE(started);
  Worker& worker = **started;
  Receiver heard;
  // A broadcast address, refused without SO_BROADCAST: nothing leaves the machine.
  const SockAddr refused{IpAddr::v4(255, 255, 255, 255), 9};
  const reach::Instant t0 = reach::Clock::now();
  worker.statics_with({StaticTarget{heard.addr()}, StaticTarget{refused}});
  const auto first = heard.next();
  ASSERT_TRUE(first);
  std::optional<std::map<SockAddr, reach::Reach>> seen;
  ASSERT_TRUE(eventually([&] {
    seen = worker.reach_with(t0);
    return seen && seen->contains(heard.addr()) && seen->at(heard.addr()).sent > 0;
  }));
  EXPECT_TRUE(seen->at(heard.addr()).ok_at.has_value());
  EXPECT_FALSE(seen->at(heard.addr()).error.has_value());
  ASSERT_TRUE(seen->contains(refused));
  EXPECT_EQ(seen->at(refused).error, "Permission denied (os error 13)");
  EXPECT_EQ(seen->at(refused).sent, 0u);

  const reach::Instant later = t0 + 10s;
  ASSERT_TRUE(eventually([&] { return (seen = worker.reach_with(later)).has_value(); }));
  EXPECT_EQ(seen->at(refused).error_at, later);  // opened again, and refused again
  EXPECT_TRUE(worker.try_forget_static_errors());
  for (int i = 0; i < 20; ++i) {
    auto p = heard.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ssrc, first->ssrc);
  }
}

TEST(Settings, ZeroCountsAsOne) {
  config::AudioConfig audio;
  audio.sample_rate = 0;
  audio.channels = 0;
  audio.packet_frames = 0;
  const Settings s = Settings::of(audio);
  EXPECT_EQ(s.rate, 1u);
  EXPECT_EQ(s.channels, 1u);
  EXPECT_EQ(s.block, 1u);
}

}  // namespace
}  // namespace zelmor::worker
