#include <SDL.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/midi/pad/pad.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "platform/pads/simulated.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::pad {
namespace {

namespace pads = ovanti_platform::pads;
using zelmor_testing::eventually;
using namespace std::chrono_literals;

std::mutex g_log_mutex;
std::vector<std::string> g_log;

bool logged(std::string_view text) {
  std::lock_guard lock(g_log_mutex);
  return std::any_of(g_log.begin(), g_log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The pad thread over a given system, what it sends, and what it logs.
class PadThread : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(g_log_mutex);
      g_log.clear();
    }
    logger::set_writer_for_tests([](std::string_view line) {
      std::lock_guard lock(g_log_mutex);
      g_log.emplace_back(line);
    });
  }
  void TearDown() override {
    stop();
    logger::set_writer_for_tests(nullptr);
  }

  void start(config::PadConfig config, Open open) {
    auto [tx, rx] = shared_io::signal_channel(std::make_shared<ovanti_rt::Parker>());
    rx_ = std::move(rx);
    thread_ = std::thread([config, io = io_, tx = std::move(tx), open = std::move(open)] {
      run_pad(config, io, tx, open);
    });
  }
  // Over the simulated pads, once the thread has made its first turn.
  void start(config::PadConfig config = {}) {
    start(std::move(config), [sim = sim_]() -> std::expected<std::shared_ptr<pads::System>, std::string> { return sim; });
    ASSERT_TRUE(eventually([&] { return io_->pads_connected.generation() > 0; }));
  }

  // The router goes; the thread sees it at its next tick.
  void stop() {
    if (!thread_.joinable()) return;
    rx_ = {};
    thread_.join();
  }

  // What was sent, waiting until `count` have come.
  std::vector<shared_io::Stamped> take(std::size_t count) {
    eventually([&] {
      while (auto s = rx_.try_recv()) got_.push_back(std::move(*s));
      return got_.size() >= count;
    });
    return std::exchange(got_, {});
  }
  // What was sent up to now, after a little while for stragglers.
  std::vector<shared_io::Stamped> settle() {
    std::this_thread::sleep_for(100ms);
    return take(0);
  }

  static std::vector<std::pair<std::string, float>> values(const std::vector<shared_io::Stamped>& got) {
    std::vector<std::pair<std::string, float>> out;
    for (const auto& s : got) out.emplace_back(s.message.address, std::get<float>(s.message.args.at(0)));
    return out;
  }

  std::shared_ptr<pads::SimulatedPads> sim_ = std::make_shared<pads::SimulatedPads>();
  std::shared_ptr<shared_io::SharedIo> io_ = shared_io::SharedIo::make();
  shared_io::Receiver rx_;
  std::vector<shared_io::Stamped> got_;
  std::thread thread_;
};

constexpr std::string_view kStage = "/zelmor/local/pad/stage-pad/";

config::PadConfig every_pad() {
  config::PadConfig config;
  config.controllers = {"*"};
  config.refresh_ms = 60'000;
  return config;
}

TEST(PadNames, TwoControllersOfOneNameAreToldApart) {
  addr::Names names;
  const std::vector<Pad> pads =
      name_connected(names, {{7, "Stage Pad"}, {9, "Stage Pad"}, {4, "Other"}});
  EXPECT_EQ(pads, (std::vector<Pad>{{"stage-pad", "Stage Pad", 7}, {"stage-pad-2", "Stage Pad", 9}, {"other", "Other", 4}}));
  EXPECT_EQ(names.pairs().at(0).first, "Stage Pad#0");
  EXPECT_EQ(names.pairs().at(1).first, "Stage Pad#1");
  // A pad keeps its name while its key holds.
  EXPECT_EQ(name_connected(names, {{11, "Stage Pad"}}).at(0).name, "stage-pad");
}

TEST(PadNames, APadIsReadWhenNamedByTheConfigOrWantedByThePlane) {
  const Pad pad{"stage-pad", "Stage Pad Pro", 1};
  const struct {
    std::vector<std::string> controllers;
    std::vector<std::string> wanted;
    bool read;
  } cases[] = {
      {{}, {}, false},         {{"*"}, {}, true},          {{"pad pro"}, {}, true},
      {{"PAD"}, {}, true},     {{"other"}, {}, false},     {{}, {"stage-pad"}, true},
      {{}, {"stage"}, false},  // the plane names pads exactly
  };
  for (const auto& c : cases) {
    config::PadConfig config;
    config.controllers = c.controllers;
    EXPECT_EQ(is_read(config, c.wanted, pad), c.read) << ::testing::PrintToString(c.controllers);
  }
}

TEST_F(PadThread, APadPluggedInUnwantedSendsNothingUntilThePlaneWantsIt) {
  start();
  sim_->connect("Stage Pad");
  ASSERT_TRUE(eventually([&] { return logged("pad: Stage Pad plugged in, not added"); }));
  EXPECT_TRUE(settle().empty());
  // The cells are published after the turn's signals: asked again until they are.
  EXPECT_TRUE(eventually(
      [&] { return io_->pads_connected.get() == shared_io::Present::List{{"stage-pad", "Stage Pad"}}; }));
  EXPECT_TRUE(io_->present[2].get().empty());

  io_->wanted[2].set({"stage-pad"});
  const auto got = take(1);
  ASSERT_EQ(values(got), (std::vector<std::pair<std::string, float>>{{std::string(kStage) + "active", 1.0f}}));
  EXPECT_EQ(*got[0].source, "stage-pad");
  EXPECT_TRUE(got[0].host_ns.has_value());
  EXPECT_TRUE(logged("pad: Stage Pad reading"));
  EXPECT_TRUE(
      eventually([&] { return io_->present[2].get() == shared_io::Present::List{{"stage-pad", "Stage Pad"}}; }));

  io_->wanted[2].set({});
  EXPECT_EQ(values(take(1)), (std::vector<std::pair<std::string, float>>{{std::string(kStage) + "active", 0.0f}}));
  EXPECT_TRUE(eventually([&] { return logged("pad: Stage Pad no longer reading"); }));
  EXPECT_TRUE(eventually([&] { return io_->present[2].get().empty(); }));
}

TEST_F(PadThread, TheLibrarysButtonsAndAxesBecomeTheirSignals) {
  start(every_pad());
  const std::uint64_t id = sim_->connect("Stage Pad");
  take(1);  // active
  EXPECT_TRUE(logged("pad: controller found: Stage Pad"));
  using B = pads::Button;
  using A = pads::Axis;
  const struct {
    std::variant<B, A> control;
    float value;
    std::vector<std::string> controls;  // what it sends, the first with `value`
  } cases[] = {
      {B::south, 1, {"south", "south/press"}},       {B::east, 1, {"east", "east/press"}},
      {B::west, 1, {"west", "west/press"}},          {B::north, 1, {"north", "north/press"}},
      {B::left_shoulder, 1, {"l1", "l1/press"}},     {B::right_shoulder, 1, {"r1", "r1/press"}},
      {B::left_stick, 1, {"l3", "l3/press"}},        {B::right_stick, 1, {"r3", "r3/press"}},
      {B::dpad_up, 1, {"up", "up/press"}},           {B::dpad_down, 1, {"down", "down/press"}},
      {B::dpad_left, 1, {"left", "left/press"}},     {B::dpad_right, 1, {"right", "right/press"}},
      {B::start, 1, {"start", "start/press"}},       {B::select, 1, {"select", "select/press"}},
      {B::left_trigger, 0.3f, {"l2"}},               {B::right_trigger, 0.7f, {"r2", "r2/press"}},
      {B::extra1, 1, {}},                            {B::extra2, 1, {}},
      {B::mode, 1, {}},                              {B::other, 1, {}},
      {A::left_x, 0.5f, {"lx", "n/lx"}},             {A::left_y, -0.5f, {"ly", "n/ly"}},
      {A::right_x, 1, {"rx", "n/rx"}},               {A::right_y, -1, {"ry", "n/ry"}},
      {A::left_z, 1, {}},                            {A::right_z, 1, {}},
      {A::dpad_x, 1, {}},                            {A::dpad_y, 1, {}},
  };
  // Each case is followed by a move of a second pad, which marks the end of
  // what the case made.
  const std::uint64_t marker = sim_->connect("Marker");
  take(1);
  float mark = 0.5f;
  for (const auto& c : cases) {
    if (const auto* b = std::get_if<B>(&c.control)) {
      sim_->button(id, *b, c.value);
    } else {
      sim_->axis(id, std::get<A>(c.control), c.value);
    }
    sim_->axis(marker, A::left_x, mark = -mark);
    std::vector<shared_io::Stamped> got = take(c.controls.size() + 2);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back().message.address, "/zelmor/local/pad/marker/n/lx");
    got.resize(got.size() - 2);
    std::vector<std::string> controls;
    for (const auto& s : got) controls.push_back(s.message.address.substr(kStage.size()));
    EXPECT_EQ(controls, c.controls) << ::testing::PrintToString(controls);
    if (!got.empty()) {
      EXPECT_EQ(std::get<float>(got[0].message.args.at(0)), c.value) << c.controls[0];
    }
  }
}

TEST_F(PadThread, AButtonHoveringAboutHalfIsHeldAndLetGoOnEachCrossing) {
  start(every_pad());
  const std::uint64_t id = sim_->connect("Stage Pad");
  take(1);
  for (const float v : {0.49f, 0.51f, 0.49f, 0.51f, 0.5f, 0.49f}) sim_->button(id, pads::Button::east, v);
  const std::string east = std::string(kStage) + "east";
  EXPECT_EQ(values(take(7)), (std::vector<std::pair<std::string, float>>{
                                 {east, 1}, {east + "/press", 1}, {east, 0}, {east, 1}, {east + "/press", 1}, {east, 0}}));
}

TEST_F(PadThread, AnEventIsStampedWithTheHostTimeItHappenedAt) {
  start(every_pad());
  const std::uint64_t id = sim_->connect("Stage Pad");
  take(1);
  // One event 40 ms old when the thread takes it, one from the future.
  const std::uint64_t before = ovanti_time::HostTime::now().nanos;
  sim_->axis(id, pads::Axis::left_x, 0.5f, 40ms);
  sim_->axis(id, pads::Axis::left_x, 0.25f, -40ms);
  const auto got = take(4);
  const std::uint64_t after = ovanti_time::HostTime::now().nanos;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_GE(*got[0].host_ns, before - 40'000'000);
  EXPECT_LE(*got[0].host_ns, after - 40'000'000);
  EXPECT_EQ(got[0].host_ns, got[1].host_ns);
  EXPECT_GE(*got[2].host_ns, before);
  EXPECT_LE(*got[2].host_ns, after);
  EXPECT_EQ(*got[2].source, "stage-pad");
}

TEST_F(PadThread, TwoIdenticalControllersAreReadApartAndOneGoes) {
  start(every_pad());
  const std::uint64_t first = sim_->connect("Stage Pad");
  const std::uint64_t second = sim_->connect("Stage Pad");
  take(2);
  EXPECT_TRUE(eventually([&] {
    return io_->present[2].get() == shared_io::Present::List{{"stage-pad", "Stage Pad"}, {"stage-pad-2", "Stage Pad"}};
  }));
  sim_->button(second, pads::Button::north, 1);
  sim_->button(first, pads::Button::north, 1);
  const auto got = take(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].message.address, "/zelmor/local/pad/stage-pad-2/north");
  EXPECT_EQ(*got[0].source, "stage-pad-2");
  EXPECT_EQ(got[2].message.address, "/zelmor/local/pad/stage-pad/north");

  sim_->disconnect(second);
  EXPECT_EQ(values(take(1)),
            (std::vector<std::pair<std::string, float>>{{"/zelmor/local/pad/stage-pad-2/active", 0.0f}}));
  EXPECT_TRUE(eventually([&] { return logged("pad: controller gone: Stage Pad"); }));
  EXPECT_TRUE(eventually([&] { return io_->present[2].get().size() == 1; }));
  EXPECT_TRUE(eventually(
      [&] { return io_->pads_connected.get() == shared_io::Present::List{{"stage-pad", "Stage Pad"}}; }));
}

TEST_F(PadThread, ARefreshResendsAReadPadsState) {
  config::PadConfig config = every_pad();
  config.refresh_ms = 50;
  start(config);
  sim_->connect("Stage Pad");
  const auto got = take(1 + 25 + 25);
  ASSERT_GE(got.size(), 51u);
  EXPECT_EQ(got[1].message.address, std::string(kStage) + "active");
  EXPECT_FALSE(got[1].host_ns.has_value());
  EXPECT_EQ(got[1].source, nullptr);
  EXPECT_EQ(got[25].message.address, std::string(kStage) + "select");
}

TEST_F(PadThread, WithoutRealDevicesOrALibraryNothingIsRead) {
  // Tests run without real devices: the machine's controllers are refused.
  start(every_pad(), nullptr);
  thread_.join();
  EXPECT_TRUE(logged("WARN  zelmor_hub::pad] pad: this hub runs without real devices: game controllers refused ("));
  EXPECT_EQ(io_->pads_connected.generation(), 0u);
  EXPECT_EQ(io_->present[2].generation(), 0u);

  start(every_pad(), []() -> std::expected<std::shared_ptr<pads::System>, std::string> {
    return std::unexpected("no joystick subsystem");
  });
  thread_.join();
  EXPECT_TRUE(logged("pad: controllers unavailable, continuing without: no joystick subsystem"));
}

TEST_F(PadThread, SdlsVirtualControllerIsReadEndToEnd) {
  start(every_pad(), []() -> std::expected<std::shared_ptr<pads::System>, std::string> {
    auto sdl = pads::start_sdl();
    if (!sdl) return std::unexpected(sdl.error());
    return std::shared_ptr<pads::System>(std::move(*sdl));
  });
  ASSERT_TRUE(eventually([] { return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0; }));
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Stage Pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  ASSERT_NE(joystick, nullptr) << SDL_GetError();

  EXPECT_EQ(values(take(1)), (std::vector<std::pair<std::string, float>>{{std::string(kStage) + "active", 1.0f}}));
  const std::string at(kStage);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  EXPECT_EQ(values(take(2)), (std::vector<std::pair<std::string, float>>{{at + "ly", 1}, {at + "n/ly", 1}}));
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_Y, SDL_PRESSED);
  EXPECT_EQ(values(take(2)), (std::vector<std::pair<std::string, float>>{{at + "north", 1}, {at + "north/press", 1}}));
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  EXPECT_EQ(values(take(2)), (std::vector<std::pair<std::string, float>>{{at + "r2", 1}, {at + "r2/press", 1}}));
  SDL_JoystickClose(joystick);
  SDL_JoystickDetachVirtual(index);
  EXPECT_TRUE(eventually([&] { return logged("pad: controller gone: Stage Pad"); }));
}

}  // namespace
}  // namespace zelmor::pad
