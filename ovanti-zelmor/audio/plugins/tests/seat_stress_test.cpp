// The seat with its three threads at once, as a running hub has them: the
// mix worker processing blocks, the hub loop pushing parameter changes, and
// the plug-ins' side settling, taking the processor away and installing a
// new one with a new ring. Run under the thread checker by `make tsan`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ovanti-zelmor/audio/plugins/insert.hpp"

namespace {

using namespace zelmor::plugins;
namespace hh = halvo_host::host;
namespace hp = halvo_host::process;

// Counts the changes it drains; read only once it is out of the seat.
class Draining final : public hh::AudioProcessor {
 public:
  Draining(hh::ParamConsumer changes, std::uint64_t& seen, std::atomic<int>& running)
      : changes_(std::move(changes)), seen_(seen), running_(running) {}
  hh::Status start_processing() override {
    running_.fetch_add(1);
    return {};
  }
  void stop_processing() override { running_.fetch_sub(1); }
  void process(const hp::ProcessBlock& b) override {
    while (changes_.pop()) ++seen_;
    for (std::size_t c = 0; c < b.output.channel_count(); ++c) {
      auto in = b.input.channel(c);
      auto out = b.output.channel_mut(c);
      for (std::size_t j = 0; j < b.frames; ++j) (*out)[j] = -(*in)[j];
    }
  }

 private:
  hh::ParamConsumer changes_;
  std::uint64_t& seen_;
  std::atomic<int>& running_;
};

TEST(SeatStress, WorkerPusherAndMoverTogether) {
  constexpr int kMoves = 200;
  auto seat = Seat::empty();
  std::atomic<int> running{0};
  std::vector<std::uint64_t> seen(kMoves + 1, 0);

  auto make = [&](int n) {
    auto [producer, consumer] = ovanti_rt::spsc<hh::ParamChange>(hh::kParamRingCapacity);
    return std::pair{Live(std::make_unique<Draining>(std::move(consumer), seen[n], running), n),
                     std::move(producer)};
  };
  auto [first, first_producer] = make(0);
  seat->install(std::move(first), TransportState{}, std::nullopt);
  Inlet inlet = inlet_of(seat, std::move(first_producer));

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> blocks{0}, dry{0}, mixed{0};
  std::jthread worker([&] {
    HalvoInsert insert(seat, 2, 128, 1);
    std::vector<float> block(256, 1.0f);
    while (!stop.load(std::memory_order_acquire)) {
      std::fill(block.begin(), block.end(), 1.0f);
      insert.process(block);
      // Whole blocks only: processed (negated) or dry, never a mix.
      const float first_sample = block[0];
      if (std::any_of(block.begin(), block.end(), [&](float s) { return s != first_sample; }))
        mixed.fetch_add(1, std::memory_order_relaxed);
      if (first_sample > 0) dry.fetch_add(1, std::memory_order_relaxed);
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::atomic<std::uint64_t> accepted{0};
  std::jthread pusher([&] {
    std::uint32_t i = 0;
    while (!stop.load(std::memory_order_acquire)) {
      ++i;
      if (inlet(i % 16, static_cast<double>(i))) accepted.fetch_add(1, std::memory_order_relaxed);
      if (i % 64 == 0) std::this_thread::yield();
    }
  });

  // Each processor plays a few blocks and hears some changes before it is
  // taken away, so that the three threads truly meet at every move.
  auto let_it_play = [&] {
    const auto b = blocks.load(), a = accepted.load();
    while (blocks.load() < b + 3 || accepted.load() <= a) std::this_thread::yield();
  };
  std::uint64_t total_seen = 0;
  for (int n = 1; n <= kMoves; ++n) {
    let_it_play();
    // Generous: the thread checker and a loaded machine slow the worker.
    ASSERT_TRUE(seat->settle(std::chrono::seconds(30)));
    auto gone = seat->swap(std::nullopt);
    ASSERT_TRUE(gone);
    gone.reset();
    total_seen += seen[n - 1];
    auto [next, producer] = make(n);
    seat->put_transport(TransportState{static_cast<std::uint64_t>(n), 0, 120, 4, true});
    seat->install(std::move(next), TransportState{0, static_cast<double>(n), 120, 4, true},
                  std::move(producer));
  }
  let_it_play();
  ASSERT_TRUE(seat->settle(std::chrono::seconds(30)));
  stop.store(true, std::memory_order_release);
  pusher.join();
  worker.join();
  seat->swap(std::nullopt);
  total_seen += seen[kMoves];

  // Every change the inlet took reached a processor before it was let go.
  EXPECT_EQ(total_seen, accepted.load());
  EXPECT_EQ(running.load(), 0);
  EXPECT_EQ(mixed.load(), 0u);
  EXPECT_GE(blocks.load(), 3u * (kMoves + 1));
}

}  // namespace
