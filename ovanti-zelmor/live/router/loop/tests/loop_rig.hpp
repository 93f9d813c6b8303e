// The router loop on the test's own thread, its peers and the neighbours it
// talks to, shared by the loop's tests.
#pragma once

#include "ovanti-zelmor/live/router/loop/hub.hpp"

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "zelmor-api/taper/taper.hpp"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "ovanti-osc/wire.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/osc/bundles/bundles.hpp"
#include "ovanti-zelmor/beat/link/hub.hpp"
#include "tests/support/udp.hpp"

#include <fmt/format.h>

namespace zelmor::router::loop_rig {

using namespace std::chrono_literals;
using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Packet;
using ovanti_osc::types::Value;
using ovanti_platform::host::IpAddr;

// The log writer is installed as a plain function, so the lines it captures sit in a global; each
// LoopTest empties it before installing `capture`.
inline std::vector<std::string> g_lines;
inline void capture(std::string_view line) { g_lines.emplace_back(line); }
inline std::size_t lines_with(std::string_view text) {
  return std::count_if(g_lines.begin(), g_lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
}

// A UDP peer on 127.0.0.1 that receives what the hub sends it.
struct Peer : zelmor_testing::LoopbackUdp {
  SockAddr addr() const { return SockAddr{IpAddr::v4(127, 0, 0, 1), port}; }
  std::optional<Bytes> recv(std::chrono::milliseconds wait = 500ms) const { return LoopbackUdp::recv(wait); }
  // Every message in what arrives within `wait`, bundles opened.
  std::vector<Message> messages(std::chrono::milliseconds wait = 200ms) const {
    std::vector<Message> out;
    // The wait starts anew with each datagram, so the loop ends after a quiet spell of `wait`, not
    // at a fixed deadline. With 200 ms, datagrams at 0, 150 and 300 ms are all collected and the
    // call returns at about 500 ms.
    while (auto b = recv(wait)) {
      auto p = ovanti_osc::wire::parse(*b);
      // A datagram that does not parse is left out without ending the collection.
      if (!p) continue;
      for (const auto& t : p->messages()) out.push_back(*t.message);
    }
    return out;
  }
};

inline config::DestConfig dest(std::string name, std::uint16_t port, std::vector<std::string> subscribe) {
  config::DestConfig d;
  d.name = std::move(name);
  d.host = "127.0.0.1";
  d.port = port;
  d.subscribe = std::move(subscribe);
  d.kind = config::DestKind::engine;
  return d;
}

inline config::InputConfig osc_input(std::string name, std::vector<config::ChannelConfig> channels) {
  config::InputConfig in;
  in.name = std::move(name);
  in.channel = std::move(channels);
  return in;
}

inline config::ChannelConfig osc_channel(std::string name) {
  config::ChannelConfig ch;
  ch.name = std::move(name);
  ch.kind = config::InputKind::osc;
  return ch;
}

// A test fills `config` and `adjust`, calls `make` and then turns the loop itself; the sending
// ends of both queues stay here for it to feed. The loop's callbacks point back into the fixture,
// so the loop must be destroyed first, as a local of the test body is.
struct LoopTest : ::testing::Test {
  // Declared ahead of the queues because their initialisers take it, and members are initialised
  // in declaration order.
  std::shared_ptr<ovanti_rt::Parker> wake = std::make_shared<ovanti_rt::Parker>();
  std::pair<ovanti_rt::Sender<osc_in::Inbound>, ovanti_rt::Receiver<osc_in::Inbound>> inbound =
      ovanti_rt::locked_queue<osc_in::Inbound>(1024, wake);
  std::pair<ovanti_rt::Sender<osc_in::Tagged>, ovanti_rt::Receiver<osc_in::Tagged>> tagged =
      ovanti_rt::locked_queue<osc_in::Tagged>(1024, wake);
  config::Config config;
  std::vector<std::string> printed;
  std::vector<Generated> pending;  // what the generators have made
  Peer hub_port;  // stands for the hub's own bound port, never sent to
  SockAddr sender{IpAddr::v4(127, 0, 0, 1), 45000};

  LoopTest() {
    g_lines.clear();
    logger::set_writer_for_tests(&capture);
    config.input.push_back(osc_input("local", {osc_channel("osc")}));
  }
  // Takes `capture` out again so that lines logged after this test no longer land in `g_lines`.
  ~LoopTest() override { logger::set_writer_for_tests(nullptr); }

  // Fills what a test adds to the setup (neighbours, console, resolver).
  std::function<void(router::Setup&)> adjust;

  // To be called once per test, since it moves the receiving ends of both queues into the setup.
  std::unique_ptr<Loop> make(bool stats = false) {
    router::Setup s;
    // A copy: later edits to `config` do not reach the loop by themselves, so tests send a
    // `command::Sync` built from it.
    s.config = config;
    s.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
    s.wake = wake;
    s.inbound = std::move(inbound.second);
    s.tagged = std::move(tagged.second);
    s.listen_port = hub_port.port;
    s.no_stats = !stats;
    s.print = [this](std::string_view line) { printed.emplace_back(line); };
    s.send_host = "127.0.0.1";
    // Hands over what `pending` holds and empties it, so each generated item reaches the loop
    // once.
    s.generated = [this](std::vector<Generated>& into) {
      for (Generated& g : pending) into.push_back(std::move(g));
      pending.clear();
    };
    // Runs after the defaults so that a test can replace any of them.
    if (adjust) adjust(s);
    auto loop = Loop::make(std::move(s));
    EXPECT_TRUE(loop) << loop.error().to_string();
    return std::move(*loop);
  }
};

inline Message hello(const Peer& device, std::string name, std::string subscribe) {
  return Message("/zelmor/hub/hello", {Value(name), Value(static_cast<std::int32_t>(device.port)), Value(subscribe)});
}

// What the neighbours were asked, kept by the test while the loop owns them.
struct Asked {
  std::vector<std::optional<std::string>> armed;
  std::vector<LiveEngine::ActionState> states;
  std::vector<std::string> calls;
  int arm_busy = 0;  // how many more hand-overs of the armed plans find the lock busy
  // Holds refused hand-overs too, unlike `mixes` and `statics`, so its size matches `arms`.
  std::vector<std::optional<ovanti_mix::ArmedPlans>> armed_plans;
  int arms = 0;
  int mix_busy = 0;  // likewise for the plans in force
  std::vector<ovanti_mix::MixPlan> mixes;
  std::vector<ovanti_mix::MonitorPlan> monitors;
  bool take_values = false;  // whether the worker takes gains as values
  std::vector<ovanti_mix::ValueEdit> values;
  int statics_busy = 0;  // likewise for the static streams' targets
  std::vector<std::vector<RtpTarget>> targets;
  std::vector<std::vector<StaticTarget>> statics;
  int delays_busy = 0;  // likewise for the outputs' device delay
  int reach_busy = 0;   // likewise for the static streams' senders
  std::map<SockAddr, reach::Reach> senders;
  std::vector<std::pair<std::vector<std::string>, std::uint32_t>> delays;  // (following the music, ms)
};

// Records into an `Asked` held by reference, which must outlive the loop that owns the engine. The
// overrides do not call the base, so a solo is noted but held nowhere.
struct TestEngine : LiveEngine {
  explicit TestEngine(Asked& a) : asked(a) {}
  Asked& asked;
  void set_armed(std::optional<std::string> name, Instant) override {
    asked.armed.push_back(std::move(name));
  }
  std::vector<ActionState> states() const override { return asked.states; }
  void store_param(std::uint64_t slot, std::uint32_t index, double plain) override {
    asked.calls.push_back(fmt::format("engine param {} {} {}", slot, index, plain));
  }
  // Only an output named `mon` counts as held, and below only an input named `mic`, which gives
  // tests both answers without setup.
  bool release_output(std::string_view dest) override { return dest == "mon"; }
  bool let_go_input(std::string_view input) override { return input == "mic"; }
  void refresh_surfaces() override { asked.calls.push_back("surfaces"); }
  bool set_solo(std::string_view name, bool on) override {
    asked.calls.push_back(fmt::format("solo {} {}", name, on));
    return false;
  }
};

struct TestAudio : MixWorkerLink {
  explicit TestAudio(Asked& a) : asked(a) {}
  Asked& asked;
  bool try_targets(const std::vector<RtpTarget>& list) override {
    asked.targets.push_back(list);
    return true;
  }
  bool try_statics(const std::vector<StaticTarget>& list) override {
    // The counter drops on each call, refused or not: set to 2, the first two calls fail and the
    // third is recorded. It then keeps falling below zero, so a later busy spell must be assigned,
    // not added.
    if (asked.statics_busy-- > 0) return false;
    asked.statics.push_back(list);
    return true;
  }
  std::uint64_t packets() const override { return 0; }
  std::uint64_t overflows() const override { return 0; }
  std::optional<std::map<SockAddr, reach::Reach>> reach_with(Instant) override {
    if (asked.reach_busy-- > 0) return std::nullopt;
    return asked.senders;
  }
  bool try_arm(const std::optional<ovanti_mix::ArmedPlans>& plans) override {
    // Recorded before the refusal is decided: with `arm_busy` at 1, two tries return false then
    // true, `arms` is 2 and both plans are listed.
    ++asked.arms;
    asked.armed_plans.push_back(plans);
    return asked.arm_busy-- <= 0;
  }
  bool try_mix(const ovanti_mix::MixPlan& plan) override {
    if (asked.mix_busy-- > 0) return false;
    asked.mixes.push_back(plan);
    return true;
  }
  bool try_monitor(const ovanti_mix::MonitorPlan& plan) override {
    // Shares `mix_busy` with `try_mix` but does not use it up: at 1, monitor plans are refused
    // until a refused `try_mix` has brought it to 0.
    if (asked.mix_busy > 0) return false;
    asked.monitors.push_back(plan);
    return true;
  }
  bool try_value(const ovanti_mix::ValueEdit& edit) override {
    if (!asked.take_values) return false;
    asked.values.push_back(edit);
    return true;
  }
  using MixWorkerLink::try_outputs;
  // Overriding this overload alone would hide the one that takes held mutes; the using-declaration
  // above keeps that one visible.
  bool try_outputs(const std::map<std::string, config::DeviceFollow, std::less<>>& follow,
                   std::uint32_t delay_ms) override {
    if (asked.delays_busy-- > 0) return false;
    std::vector<std::string> music;
    for (const auto& [name, f] : follow) music.push_back(name);
    asked.delays.emplace_back(music, delay_ms);
    return true;
  }
};

// A loop with the test's mix worker and a console on `tap`.
inline std::function<void(router::Setup&)> audio_and_console(Asked& asked, std::shared_ptr<Tap> tap) {
  // `asked` is captured by reference and has to outlive the loop, while the tap is shared. The
  // result fits `LoopTest::adjust`.
  return [&asked, tap](router::Setup& s) {
    s.audio = std::make_shared<TestAudio>(asked);
    ConsoleSide console;
    console.tap = tap;
    s.console = std::move(console);
  };
}

// The lines logged since `from`, each cut to what follows its target.
inline std::vector<std::string> lines_since(std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < g_lines.size(); ++i) {
    std::string line = g_lines[i];
    if (line.ends_with('\n')) line.pop_back();
    const std::size_t cut = line.find("] ");
    // A line such as `[x] ready` becomes `ready`; the cut is at the first `] `, and a line without
    // one is kept whole.
    out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
  }
  return out;
}

inline SockAddr at(const char* ip, std::uint16_t port) {
  return SockAddr{*IpAddr::parse(ip), port, 0, 0};
}

// A take written by the router: an unthreaded recorder in the slot, its
// writer turned by the test.
struct TakeRig {
  // Process id and clock count keep the paths apart when test processes run side by side or one
  // process makes several rigs.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("hub-take-" + std::to_string(::getpid()) + "-" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::shared_ptr<RecorderSlot> slot = std::make_shared<RecorderSlot>();
  // In the order of the `start` calls; `written` picks by that index.
  std::vector<std::unique_ptr<takes::TakeWriter>> writers;
  ~TakeRig() { std::filesystem::remove_all(dir); }

  // `started`: when the take began (none: now).
  std::shared_ptr<Recorder> start(const std::string& name, std::optional<Instant> started = std::nullopt) {
    takes::RecorderOptions options;
    // With no thread of its own, the recorder leaves its events queued until `written` turns the
    // writer, so the test decides when they reach the disk.
    options.thread = false;
    // The clock stands still at the given time. Starting a take one second back lets a message
    // that arrived 300 ms ago fall inside it.
    if (started) options.now = [at = *started] { return at; };
    auto r = takes::Recorder::start(dir / name, takes::Meta{}, options);
    EXPECT_TRUE(r);
    writers.push_back((*r)->writer());
    **slot->try_lock() = *r;
    // The slot now holds the take; tests then call `follow_recorder()` so that the loop picks it
    // up before they feed messages.
    return *r;
  }
  takes::Take written(std::size_t i, const std::string& name) {
    // `i` counts `start` calls from 0, and `name` must be the one given to that same call, or one
    // take is written out and another opened.
    EXPECT_TRUE(writers[i]->turn(std::chrono::steady_clock::now(), true));
    auto take = takes::Take::open(dir / name);
    EXPECT_TRUE(take) << take.error().to_string();
    return std::move(*take);
  }
};

inline std::vector<std::string> addresses(const takes::Take& take) {
  std::vector<std::string> out;
  for (const auto& e : take.events) out.push_back(e.message.address);
  return out;
}

}  // namespace zelmor::router::loop_rig
