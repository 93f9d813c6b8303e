// The depth model service against a web server on loopback: its state lines,
// the worker fetching, loading and making maps only as fast as the engine
// takes them, and the wait after a failure that only an install cuts short.
#include "video-depth/service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "platform/gpu/cpu.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/http_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace depth = zelmor_video_depth;
namespace state = zelmor_video_depth::state;
using zelmor_testing::eventually;
using zelmor_video::depth::DepthInput;
using zelmor_video::depth::DepthMap;
using zelmor_video::depth::Depths;
using zelmor_video_in::ring::FrameRing;
using zelmor_video_in::ring::Layout;
using zelmor_video_in::ring::Memory;
using zelmor_video_in::ring::VideoFrame;

TEST(DepthState, EachStateSaysItselfInOneLine) {
  const std::pair<depth::State, std::string> cases[] = {
      {{state::Missing{}}, "depth model: not installed"},
      {{state::Downloading{12345678, 50218122}}, "depth model: downloading 12/50 MB"},
      {{state::Downloading{999999, 1000000}}, "depth model: downloading 0/1 MB"},
      {{state::Installed{}}, "depth model: installed"},
      {{state::Preparing{}}, "depth model: preparing for the CPU"},
      {{state::Ready{12.6F}}, "depth model: ready (13 ms a map)"},
      {{state::Ready{}}, "depth model: ready"},
      {{state::Failed{"the server said no"}}, "depth model: the server said no"},
      {{state::Unsupported{"not set up on this hub"}}, "depth model: not set up on this hub"},
  };
  for (const auto& [s, line] : cases) EXPECT_EQ(s.line(), line);
  EXPECT_EQ(depth::State{state::Missing{}}.word(), "missing");
  EXPECT_EQ(depth::State{state::Unsupported{}}.word(), "unsupported");
}

TEST(DepthService, WithoutAHomeOrASetUpThereIsNoWorker) {
  auto none = depth::Service::machine(depth::Config::machine(std::nullopt, "", {}, nullptr));
  EXPECT_EQ(none->state().line(), "depth model: no home directory");
  auto here = depth::Service::unsupported("not set up on this hub");
  here->install();
  EXPECT_EQ(here->state(), (depth::State{state::Unsupported{"not set up on this hub"}}));
}

// Three rotating half-float buffers, as the platform's model fills them.
class TestModel final : public depth::Model {
 public:
  explicit TestModel(std::shared_ptr<std::atomic<int>> predicted) : predicted_(std::move(predicted)) {}
  std::pair<std::uint32_t, std::uint32_t> size() const override { return {4, 3}; }
  std::expected<DepthMap, std::string> predict(const VideoFrame& frame) override {
    if (frame.width == 0) return std::unexpected("a picture that can't be read");
    auto& buffer = buffers_[next_];
    next_ = (next_ + 1) % buffers_.size();
    buffer.assign(12, static_cast<std::uint16_t>(0x3800 + predicted_->fetch_add(1)));  // 0.5 and up
    return DepthMap{.width = 4, .height = 3, .data = buffer};
  }

 private:
  std::shared_ptr<std::atomic<int>> predicted_;
  std::array<std::vector<std::uint16_t>, 3> buffers_;
  std::size_t next_ = 0;
};

class DepthWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zelmor-depth-XXXXXX";
    dir_ = ::mkdtemp(name);
    server_ = std::make_unique<zelmor_testing::HttpFixture>(dir_ / "served");
  }
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Small stand-ins for the model's three files, served under /model.
  depth::Install install() {
    depth::Install out{dir_ / "models", server_->url("/model"), {}};
    for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"Manifest.json", "{}"},
                                      {"Data/com.apple.CoreML/model.mlmodel", "model"},
                                      {"Data/com.apple.CoreML/weights/weight.bin", std::string(3000, 'w')}}) {
      server_->put("model/" + path, bytes);
      out.files.push_back(
          {path, bytes.size(), zelmor_testing::openssl_sha256(server_->root() / "model" / path)});
    }
    return out;
  }

  depth::Config config(depth::Install in) {
    return depth::Config{std::move(in), std::make_shared<zelmor_fetch::Curl>(),
                         [loads = loads_, predicted = predicted_](
                             const fs::path&) -> std::expected<std::unique_ptr<depth::Model>, std::string> {
                           ++*loads;
                           return std::make_unique<TestModel>(predicted);
                         }};
  }

  std::size_t asked(const std::string& file) const {
    std::size_t n = 0;
    for (const auto& line : server_->requests())
      if (line.starts_with("/model/" + file)) ++n;
    return n;
  }

  // A frame of a 2 × 2 picture.
  static void push(FrameRing& ring, std::uint64_t time) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(16, 200);
    ring.push(VideoFrame{.image = Memory{bytes, 8, Layout::rgba}, .time = time, .width = 2, .height = 2});
  }

  // One source whose depth the engine reads, with a first frame.
  struct Wanted {
    FrameRing ring;
    DepthInput input{.name = "cam", .ring = ring};
    std::shared_ptr<Depths> depths = Depths::make();
    Wanted() {
      depths->set({input});
      input.slot->set_wanted(true);
      push(ring, 1);
    }
  };

  // What the render thread does when it draws the input's depth, frame
  // after frame until it gets the newest map: a map counted but still being
  // stored by the worker is taken at the next frame.
  static void take(const DepthInput& input) {
    static auto gpu = zelmor_video::gpu::Gpu::make(*ovanti_platform::gpu::cpu_instance(
                                                       std::make_shared<ovanti_platform::gpu::CpuControl>()))
                          .value();
    std::optional<zelmor_video::gpu::Target> texture;
    zelmor_video::import::Wrappers wrappers;
    EXPECT_TRUE(eventually([&] {
      return input.slot->with_newer(input.slot->taken(), gpu, texture, wrappers).has_value();
    }));
  }

  fs::path dir_;
  std::unique_ptr<zelmor_testing::HttpFixture> server_;
  std::shared_ptr<std::atomic<int>> loads_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> predicted_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(DepthWorker, TheStartStateFollowsTheFilesOnDisk) {
  depth::Install in = install();
  EXPECT_FALSE(in.installed());
  for (const auto& file : in.files) {
    fs::create_directories((in.package() / file.path).parent_path());
    std::ofstream(in.package() / file.path) << std::string(file.size, 'x');
  }
  EXPECT_TRUE(in.installed());
  {
    auto service = depth::Service::start(config(in));
    EXPECT_EQ(service->state(), depth::State{state::Installed{}});
    // Nothing wants depth and nobody asked: the model stays unloaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(*loads_, 0);
  }
  fs::resize_file(in.package() / in.files[2].path, in.files[2].size - 1);
  EXPECT_EQ(depth::Service::start(config(in))->state(), depth::State{state::Missing{}});
}

TEST_F(DepthWorker, AnInstallFetchesAndLoadsThenMapsGoOnlyWhereTheEngineTookTheLast) {
  depth::Install in = install();
  // The files wait behind a gate, so that the download can be seen.
  in.base_url = server_->url("/gate/model");
  auto service = depth::Service::start(config(in));
  EXPECT_EQ(service->state(), depth::State{state::Missing{}});
  service->install();
  const depth::State started{state::Downloading{0, zelmor_fetch::total(in.files)}};
  ASSERT_TRUE(eventually([&] { return service->state() == started; })) << service->state().line();
  EXPECT_EQ(service->state().line(), "depth model: downloading 0/0 MB");
  server_->open_gate();
  ASSERT_TRUE(eventually([&] {
    auto s = service->state();
    return std::holds_alternative<state::Ready>(s.value) || std::holds_alternative<state::Failed>(s.value);
  }));
  EXPECT_EQ(service->state(), depth::State{state::Ready{}}) << service->state().line();
  EXPECT_TRUE(in.installed());
  EXPECT_EQ(*loads_, 1);

  Wanted wanted;
  auto& [ring, input, depths] = wanted;
  service->attach(depths);
  ASSERT_TRUE(eventually([&] { return input.slot->puts() == 1; }));
  EXPECT_TRUE(eventually([&] {
    return std::holds_alternative<state::Ready>(service->state().value) &&
           std::get<state::Ready>(service->state().value).ms.has_value();
  }));
  // Until the engine takes it, new frames make no new map.
  push(ring, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(input.slot->puts(), 1U);
  take(input);
  ASSERT_TRUE(eventually([&] { return input.slot->puts() == 2; }));
  // The newest frame was already made into a map: taking it asks for no other.
  take(input);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(input.slot->puts(), 2U);
  EXPECT_EQ(*predicted_, 2);
  push(ring, 3);
  ASSERT_TRUE(eventually([&] { return input.slot->puts() == 3; }));
  EXPECT_EQ(*loads_, 1);
}

TEST_F(DepthWorker, AFailedFetchWaitsForItsRetryUnlessAnInstallIsAsked) {
  depth::Install in = install();
  // A digest that no served file has.
  in.files[0].sha256 = std::string(64, 'a');
  auto service = depth::Service::start(config(in));
  Wanted wanted;
  auto& [ring, input, depths] = wanted;
  // Depth wanted starts the first attempt.
  service->attach(depths);
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<state::Failed>(service->state().value); }));
  const std::string line = service->state().line();
  EXPECT_TRUE(line.starts_with("depth model: ")) << line;
  EXPECT_NE(line.find("Manifest.json"), std::string::npos) << line;
  EXPECT_EQ(asked("Manifest.json"), 1U);
  // Still wanted, within the 30 s: no new attempt.
  push(ring, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(asked("Manifest.json"), 1U);
  // An install tries at once, and with the right file succeeds.
  server_->put("model/Manifest.json", "{}");
  in.files[0].sha256 = zelmor_testing::openssl_sha256(server_->root() / "model" / "Manifest.json");
  service->install();
  ASSERT_TRUE(eventually([&] { return asked("Manifest.json") == 2; }));
  EXPECT_EQ(*loads_, 0);
}

}  // namespace
