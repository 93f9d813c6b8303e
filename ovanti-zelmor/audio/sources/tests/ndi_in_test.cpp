#include "ovanti-zelmor/audio/sources/ndi_in.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "ovanti-zelmor/audio/sources/own_mix.hpp"
#include "ovanti-zelmor/audio/sources/registry.hpp"
#include "video-ndi/tests/stand_in.hpp"

namespace zelmor::sources::ndi_in {
namespace {

// A receiver the test drives: it keeps the callback and reports a problem
// when told to.
class FakeBackend : public NdiBackend {
 public:
  class Run : public NdiRun {
   public:
    explicit Run(FakeBackend& owner) : owner_(owner) {}
    // Read from the owner at each call, so a test can change the problem after the input is open.
    std::optional<std::string> problem() const override { return owner_.problem; }

   private:
    // Not owned: the backend has to outlive the runs it hands out.
    FakeBackend& owner_;
  };
  ovanti_base::Result<std::unique_ptr<NdiRun>> open(const std::string& source, Callback callback) override {
    // The refusal comes before the callback is stored, so an earlier input's callback stays in
    // place.
    if (source == "Nobody") return ovanti_base::fail("no such sender");
    this->callback = std::move(callback);
    return std::make_unique<Run>(*this);
  }
  // The callback of the latest successful open; another open replaces it.
  Callback callback;
  std::optional<std::string> problem;
};

struct Fixture {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::vector<std::pair<std::vector<float>, std::uint64_t>> blocks;
  // Declared last, so it is destroyed first: the sink writes to blocks and the run refers to the
  // backend, and both are still there when the input closes.
  std::optional<OpenNdi> held;

  void open(const std::string& name, std::optional<inputs::Pick> pick = std::nullopt) {
    auto h = ndi_in::open(
        backend, name, "Studio (Mixer)", pick, 48000, 2,
        [this](std::span<const float> s, std::uint64_t t) {
          // Copied, because the span is only a view and the samples made in send are gone once it
          // returns.
          blocks.emplace_back(std::vector(s.begin(), s.end()), t);
        },
        nullptr);
    ASSERT_TRUE(h);
    held.emplace(std::move(*h));
  }
  // A frame of `frames` whose channel c carries c + 1.
  void send(std::uint16_t channels, std::uint32_t frames, std::uint32_t rate, std::int64_t timestamp,
            std::uint64_t arrival) {
    std::vector<float> samples(std::size_t{channels} * frames);
    // With 8 channels each frame reads 1 to 8, so a sample's value names the channel it came from,
    // counted from 1 as picks are.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % channels + 1);
    backend->callback(Frame{samples, channels, frames, arrival, timestamp, rate});
  }
};

TEST(NdiInput, ChannelsAndPicks) {
  struct Case {
    std::uint16_t channels;
    std::optional<inputs::Pick> pick;
    std::vector<float> first_frame;
  };
  // Mono plays on both sides, and a pick past the last channel reads the last one: 3+4 of a
  // two-channel frame gives 2, 2.
  const Case cases[] = {
      {2, std::nullopt, {1, 2}},
      {1, std::nullopt, {1, 1}},
      {8, inputs::Pick{3, 4}, {3, 4}},
      {2, inputs::Pick{3, 4}, {2, 2}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.open("pick");
    // Released before the same name is opened again, so the pick is tried on a name that was in
    // use a moment ago.
    f.held.reset();
    f.open("pick", c.pick);
    f.send(c.channels, 480, 48000, 0, host_now());
    ASSERT_EQ(f.blocks.size(), 1u);
    EXPECT_EQ(std::vector(f.blocks[0].first.begin(), f.blocks[0].first.begin() + 2), c.first_frame);
    EXPECT_GT(f.blocks[0].second, 0u);
  }
}

TEST(NdiInput, BigFramesSplitIntoStampedChunks) {
  Fixture f;
  f.open("split");
  f.send(2, 4096, 48000, 0, host_now());
  ASSERT_EQ(f.blocks.size(), 4u);
  // 4096 frames give four blocks of 1024 frames, each 2048 samples at two channels. A stamp lies
  // 1024 / 48000 s, about 21,333,333 ns, after the one before it; stamps are whole nanoseconds,
  // hence the tolerance of 1.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(f.blocks[i].first.size(), 2048u);
    EXPECT_NEAR(static_cast<double>(f.blocks[i].second - f.blocks[i - 1].second), 1024e9 / 48000, 1.0);
  }
}

TEST(NdiInput, StatusTextsAndFormat) {
  Fixture f;
  f.open("ndi:Studio");
  EXPECT_EQ(status("ndi:Studio"), "waiting for Studio (Mixer)'s audio");
  // Before the first frame a problem replaces the waiting text. Once audio has come, it is added
  // in brackets instead, as the last status of this input shows.
  f.backend->problem = "Studio (Mixer) is not visible on the network";
  EXPECT_EQ(status("ndi:Studio"), "Studio (Mixer) is not visible on the network");
  EXPECT_FALSE(format("ndi:Studio"));
  f.backend->problem.reset();

  f.send(2, 1024, 48000, 0, host_now());
  EXPECT_EQ(status("ndi:Studio"), "receiving Studio (Mixer) · 2 ch at 48000 Hz");
  EXPECT_EQ(format("ndi:Studio"), (std::pair<std::uint16_t, std::uint32_t>{2, 48000}));
  // The timestamp is the length of the 1024 frames sent before, 1024 / 48000 s, in units of 100
  // ns, so this frame follows on without a gap although the rate changes.
  f.send(2, 441, 44100, 213'333, host_now());
  EXPECT_EQ(status("ndi:Studio"), "receiving Studio (Mixer) · 2 ch at 44100 Hz, converted to 48000");
  f.send(2, 0, 0, 0, host_now());  // plays nothing, still recorded
  EXPECT_EQ(format("ndi:Studio"), (std::pair<std::uint16_t, std::uint32_t>{2, 0}));

  // Backdating the arrival by 3 s in nanoseconds gives the silence its length without a sleep.
  f.send(2, 1024, 48000, 0, host_now() - 3'000'000'000);
  f.backend->problem = "the sender left";
  EXPECT_EQ(status("ndi:Studio"), "no audio from Studio (Mixer) for 3 s (the sender left)");

  // A source that cannot be opened: refused until the next open of the name.
  auto refused = ndi_in::open(
      f.backend, "ndi:Nobody", "Nobody", std::nullopt, 48000, 2, [](std::span<const float>, std::uint64_t) {},
      nullptr);
  EXPECT_FALSE(refused);
  // A refused open returns no handle, yet its reason can still be read under the name.
  EXPECT_EQ(status("ndi:Nobody"), "cannot open NDI Nobody: no such sender");
  f.held.reset();
  EXPECT_FALSE(status("ndi:Studio"));
}

TEST(NdiInput, TheMixOpensItByItsCaptureKey) {
  auto backend = std::make_shared<FakeBackend>();
  auto opener = own_opener(nullptr, backend);
  auto handle = opener(
      "ndi:Studio", 48000, 2, [](std::span<const float>, std::uint64_t) {}, nullptr);
  ASSERT_TRUE(handle);
  EXPECT_EQ(status("ndi:Studio"), "waiting for Studio's audio");
  // The arrow reaches the handle inside the result, so this lets go of the input itself, and its
  // status goes with it.
  handle->reset();
  EXPECT_FALSE(status("ndi:Studio"));
}

// The real backend goes through the process-wide provider: missing while
// no runtime is in its places, found once one appears there (no restart),
// and then a stand-in sender's sound arrives interleaved at the hub's rate.
TEST(NdiInput, TheRealBackendHearsAStandInSenderOnceTheRuntimeIsThere) {
  ndi_test::Registry registry;
  ::unsetenv("NDI_RUNTIME_DIR_V5");
  ::setenv("NDI_RUNTIME_DIR_V6", (registry.dir() / "runtime").c_str(), 1);
  ndi_test::SenderProcess sender({"--name", "Studio", "--size", "2x2", "--audio", "2", "--rate", "48000"});
  use_provider(std::make_shared<zelmor_video_ndi::Ndi>(zelmor_video_ndi::Settings{}));
  // The provider is already in use while the runtime directory holds no library, so this failure
  // must not be remembered: the same provider has to find the library later.
  auto missing = real_backend()->open("Studio", [](const Frame&) {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("the NDI runtime (libndi.so.6 or libndi.so.5) is not installed"))
      << missing.error().to_string();

  std::filesystem::create_directories(registry.dir() / "runtime");
  std::filesystem::create_symlink(ZELMOR_NDI_STAND_IN, registry.dir() / "runtime" / "libndi.so.6");
  // Filled by the sink while the test polls it, hence the lock. The sink shares ownership, so the
  // totals live as long as the sink does.
  struct Heard {
    std::mutex mutex;
    std::uint64_t samples = 0;
    float loudest = 0;
  };
  auto heard = std::make_shared<Heard>();
  std::optional<OpenNdi> held;
  // Repeated until it succeeds, since the library has only just appeared and the sender may take a
  // while to be seen.
  ASSERT_TRUE(ndi_test::eventually([&] {
    auto h = open(
        nullptr, "ndi:Studio", "Studio", std::nullopt, 48000, 2,
        [heard](std::span<const float> s, std::uint64_t) {
          std::lock_guard lock(heard->mutex);
          heard->samples += s.size();
          for (float v : s) heard->loudest = std::max(heard->loudest, v);
        },
        nullptr);
    if (h) held.emplace(std::move(*h));
    return held.has_value();
  }));
  ASSERT_TRUE(ndi_test::eventually([&] { return status("ndi:Studio")->starts_with("receiving Studio"); }));
  EXPECT_EQ(*status("ndi:Studio"), "receiving Studio · 2 ch at 48000 Hz");
  EXPECT_EQ(format("ndi:Studio"), (std::pair<std::uint16_t, std::uint32_t>{2, 48000}));
  ASSERT_TRUE(ndi_test::eventually([&] {
    std::lock_guard lock(heard->mutex);
    // Samples count both channels, so 4800 are 2400 frames, or 50 ms at 48000. The level check
    // rules out blocks of mere silence.
    return heard->samples > 4800 && heard->loudest > 0.1f;
  }));
  held.reset();

  // A level probe of the sender opens the same way, under its own name.
  auto probe = open_probe("ndi:Studio", 48000, 2, [](std::span<const float>, std::uint64_t) {});
  ASSERT_TRUE(probe) << probe.error().to_string();
  ASSERT_TRUE(ndi_test::eventually([&] { return format("probe ndi:Studio").has_value(); }));
  EXPECT_EQ(format("probe ndi:Studio")->first, 2);
  // A key of another kind is refused rather than looked up as a sender.
  EXPECT_FALSE(open_probe("camera:1", 48000, 2, [](std::span<const float>, std::uint64_t) {}));
  ::unsetenv("NDI_RUNTIME_DIR_V6");
  // The provider is shared by the whole process, so it is taken back here and does not stay set
  // for tests that run later.
  use_provider(nullptr);
}

}  // namespace
}  // namespace zelmor::sources::ndi_in
