// Two hubs' routers over two running meshes on this namespace's loopback:
// what one router routes reaches the other's destinations under the
// sender's segment, and what stays home stays home.
#include "ovanti-zelmor/live/router/loop/tests/loop_rig.hpp"

#include "ovanti-zelmor/live/router/loop/tests/mesh_side.hpp"
#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "ovanti-zelmor/midi/midi_io/midi_io.hpp"
#include "platform/midi/simulated.hpp"

namespace zelmor::router::loop_rig {
namespace {

using zelmor::mesh::Mesh;

config::MeshConfig loopback() {
  config::MeshConfig c;
  c.enabled = true;
  c.transport = config::MeshTransport::overlay;
  c.listen = "127.0.0.1";
  return c;
}

zelmor_mesh::HubKey key_of(std::uint8_t n) {
  zelmor_mesh::crypto::Seed seed{};
  seed[0] = n;
  return zelmor_mesh::HubKey::from_seed(seed);
}

// One hub's router on the test's thread, with the hub's mesh.
struct Side : testing::MeshSide {
  void make(config::Config config) {
    auto made = MeshSide::make(std::move(config));
    ASSERT_TRUE(made) << made.error().to_string();
  }
};

// Hub A takes OSC on its local input; hub B sends what it hears to `to`;
// both meshes run and B has joined A.
void link(Side& a, Side& b, config::DestConfig to, std::uint8_t first) {
  config::Config ca;
  ca.input.push_back(osc_input("local", {osc_channel("osc")}));
  a.make(ca);
  config::Config cb = ca;
  cb.dest.push_back(std::move(to));
  b.make(cb);
  ASSERT_TRUE(a.mesh->start(loopback(), key_of(first), "a", {}, 2, 48000, {}));
  ASSERT_TRUE(b.mesh->start(loopback(), key_of(first + 1), "b", {}, 2, 48000, {}));
  ASSERT_TRUE(b.mesh->join(std::nullopt, a.mesh->invite(std::nullopt, "jam")->ticket));
}

TEST(LoopMesh, ARoutedSignalReachesThePeersDestinationUnderTheSendersSegment) {
  Side a, b;
  Peer out;
  link(a, b, dest("out", out.port, {"/zelmor/mesh/"}), 1);
  if (HasFatalFailure()) return;
  const std::string segment = a.mesh->whoami(std::nullopt)->key.segment();

  const SockAddr sender{IpAddr::v4(127, 0, 0, 1), 45000};
  std::vector<Message> got;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until && got.empty()) {
    const Instant now = Clock::now();
    a.loop->net(sender, Message("/fader", {Value(0.5f)}), std::nullopt, now);
    a.loop->generated(Message("/zelmor/local/clock/beat", {Value(1.0f)}), now);
    a.loop->turn(1ms);
    b.loop->turn(1ms);
    for (const Message& m : out.messages(5ms)) got.push_back(m);
  }
  ASSERT_FALSE(got.empty());
  for (int i = 0; i < 50; ++i) {
    a.loop->turn(1ms);
    b.loop->turn(1ms);
  }
  for (const Message& m : out.messages(50ms)) got.push_back(m);
  for (const Message& m : got) {
    EXPECT_EQ(m.address, "/zelmor/mesh/" + segment + "/osc/fader");
    EXPECT_EQ(m.args, std::vector<Value>{Value(0.5f)});
  }
  // The guest's router counts each peer signal in.
  EXPECT_GE(b.loop->stats().in, got.size());
  auto status = a.mesh->status_of(std::nullopt);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->peers.size(), 1u);
  EXPECT_EQ(status->peers[0].wants, std::vector<std::string>{"/zelmor/mesh/"});
  a.mesh->stop();
  b.mesh->stop();
}

TEST(LoopMesh, TheWishKeepsOnlyTheRulesThatReachTheMesh) {
  Side a, b;
  Peer out;
  link(a, b, dest("out", out.port, {"/zelmor/*/keys/", "/zelmor/local/knob/", "/zelmor/mesh/abc/midi/"}), 3);
  if (HasFatalFailure()) return;
  auto wish = [&] {
    auto status = a.mesh->status_of(std::nullopt);
    return status && status->peers.size() == 1 ? status->peers[0].wants : std::vector<std::string>{};
  };
  const std::vector<std::string> kept = {"/zelmor/*/keys/", "/zelmor/mesh/abc/midi/"};
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until && wish() != kept) {
    a.loop->turn(1ms);
    b.loop->turn(5ms);
  }
  EXPECT_EQ(wish(), kept);
  a.mesh->stop();
  b.mesh->stop();
}

// B's wish follows its console's watches and its recording: a "*" watch or
// a take being recorded wants every peer signal, a watch under
// "/zelmor/mesh/" is wished as it stands, and other watches add nothing.
TEST(LoopMesh, TheWishFollowsTheWatchesAndTheRecording) {
  Side a, b;
  Peer out;
  const auto dir = std::filesystem::temp_directory_path() / ("mesh-wish-" + std::to_string(::getpid()));
  auto slot = std::make_shared<RecorderSlot>();
  using Watched = std::map<std::string, std::uint32_t>;
  const auto watched = [](std::initializer_list<std::string> lines) {
    Watched w;
    for (const std::string& line : lines) w.emplace(line, 1);
    return std::make_shared<const Watched>(std::move(w));
  };
  b.adjust = [&](router::Setup& s) {
    s.recording = slot;
    s.console = ConsoleSide{};
    s.console->watch = watched({"/zelmor/mesh/abc/osc/", "/zelmor/mesh", "/zelmor/local/pad/", "/fader"});
  };
  link(a, b, dest("out", out.port, {"/zelmor/mesh/abc/midi/"}), 5);
  if (HasFatalFailure()) return;
  auto wish = [&] {
    auto status = a.mesh->status_of(std::nullopt);
    return status && status->peers.size() == 1 ? status->peers[0].wants : std::vector<std::string>{};
  };
  auto until = [&](const std::vector<std::string>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline && wish() != wanted) {
      a.loop->turn(1ms);
      b.loop->turn(5ms);
    }
    return wish();
  };
  const std::vector<std::string> two = {"/zelmor/mesh/abc/midi/", "/zelmor/mesh/abc/osc/"};
  const std::vector<std::string> all = {"/zelmor/mesh/"};
  EXPECT_EQ(until(two), two);
  b.loop->command(command::Watch{watched({"*", "/zelmor/mesh/abc/osc/"})}, Clock::now());
  EXPECT_EQ(until(all), all);
  b.loop->command(command::Watch{watched({"/zelmor/mesh/abc/osc/"})}, Clock::now());
  EXPECT_EQ(until(two), two);

  takes::RecorderOptions options;
  options.thread = false;
  auto recorder = takes::Recorder::start(dir / "take", takes::Meta{}, options);
  ASSERT_TRUE(recorder);
  **slot->try_lock() = *recorder;
  EXPECT_EQ(until(all), all);
  **slot->try_lock() = nullptr;
  EXPECT_EQ(until(two), two);
  a.mesh->stop();
  b.mesh->stop();
  std::filesystem::remove_all(dir);
}

// B plays A's MIDI on its output "IAC Bus 1", which loops back into B's
// MIDI input of that name: that input is kept from sharing while it plays,
// said once, and shared again once A's signals stop.
TEST(LoopMesh, AMidiPortThatPlaysAPeersSignalsIsNotSharedWhileItDoes) {
  g_lines.clear();
  logger::set_writer_for_tests(&capture);
  Side a, b;
  auto sim = ovanti_platform::midi::SimulatedMidi::make();
  sim->add_destination("IAC Bus 1");
  auto opened = shared_io::SharedIo::make();
  b.adjust = [&](router::Setup& s) {
    s.midi_backend = std::make_shared<midi_io::SystemMidi>(sim, std::nullopt);
    s.console = ConsoleSide{};
    s.console->opened = opened;
  };
  config::DestConfig iac;
  iac.name = "iac";
  iac.midi = config::MidiPort{"IAC Bus 1", false, config::MidiClock::off};
  iac.subscribe = {"/zelmor/mesh/"};
  link(a, b, iac, 7);
  if (HasFatalFailure()) return;
  opened->present[1].set({{"keys", "iac bus 1 "}, {"pads", "Pads"}});
  auto guarded = [&] {
    auto status = b.mesh->status_of(std::nullopt);
    return status ? status->guarded : std::vector<std::string>{};
  };
  const std::vector<std::string> iac_in = {"iac bus 1 "};
  int value = 0;
  for (auto until = std::chrono::steady_clock::now() + 5s; guarded() != iac_in && std::chrono::steady_clock::now() < until;) {
    a.loop->generated(Message("/zelmor/local/midi/keys/1/cc/7", {Value(static_cast<float>(++value % 100) / 127)}),
                      Clock::now());
    a.loop->turn(1ms);
    b.loop->retry_held();
    b.loop->turn(5ms);
  }
  EXPECT_EQ(guarded(), iac_in);
  for (auto until = std::chrono::steady_clock::now() + 5s; !guarded().empty() && std::chrono::steady_clock::now() < until;) {
    a.loop->turn(1ms);
    b.loop->turn(5ms);
  }
  EXPECT_EQ(guarded(), std::vector<std::string>{});
  EXPECT_EQ(lines_with("mesh: not sharing MIDI from iac bus 1 : it plays a peer's signals"), 1u);
  logger::set_writer_for_tests(nullptr);
  a.mesh->stop();
  b.mesh->stop();
}

}  // namespace
}  // namespace zelmor::router::loop_rig
