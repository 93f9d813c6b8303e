#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/instance.hpp"
#include "halvo-host/tests/fixtures/gain.hpp"
#include "halvo-host/tests/support.hpp"
#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-zelmor/audio/plugins/insert.hpp"

namespace {

using namespace zelmor::plugins;
namespace hh = halvo_host::host;
namespace hp = halvo_host::process;

// A processor that doubles its input, counts its starts and stops, and
// keeps the last block's events and frame count.
struct Counts {
  int starts = 0, stops = 0, blocks = 0;
  std::size_t frames = 0;
  std::size_t events = 0;
  std::optional<hp::Transport> transport;
  std::vector<hh::ParamChange> changes;
};

class Doubler final : public hh::AudioProcessor {
 public:
  Doubler(Counts& counts, bool refuse, std::optional<hh::ParamConsumer> changes = std::nullopt)
      : counts_(counts), refuse_(refuse), changes_(std::move(changes)) {}
  hh::Status start_processing() override {
    ++counts_.starts;
    if (refuse_) return std::unexpected(hh::HostError::other("no audio today"));
    return {};
  }
  void stop_processing() override { ++counts_.stops; }
  void process(const hp::ProcessBlock& b) override {
    ++counts_.blocks;
    counts_.frames = b.frames;
    counts_.events = b.events.size();
    counts_.transport.reset();
    for (const auto& e : b.events)
      if (const auto* t = std::get_if<hp::Transport>(&e.event)) counts_.transport = *t;
    if (changes_)
      while (auto c = changes_->pop()) counts_.changes.push_back(*c);
    for (std::size_t c = 0; c < b.output.channel_count(); ++c) {
      auto in = b.input.channel(c);
      auto out = b.output.channel_mut(c);
      for (std::size_t j = 0; j < b.frames; ++j) (*out)[j] = 2 * (*in)[j] + static_cast<float>(c);
    }
  }

 private:
  Counts& counts_;
  bool refuse_;
  std::optional<hh::ParamConsumer> changes_;
};

std::uint64_t g_now = 0;
std::uint64_t test_now() {
  return g_now;
}

std::optional<Live> live(Counts& counts, bool refuse = false) {
  return Live(std::make_unique<Doubler>(counts, refuse), 1);
}

TEST(HalvoInsert, MonoFeedsBothInputsAndOnlyItsChannelComesBack) {
  Counts counts;
  auto seat = Seat::empty();
  seat->swap(live(counts));
  HalvoInsert insert(seat, 1, 8, 42, test_now);
  EXPECT_EQ(insert.tag(), 42u);
  std::vector<float> block = {1, 2, 3, 4};
  insert.process(block);
  // Output channel 1 (2x + 1) is dropped: the block has one channel.
  EXPECT_EQ(block, (std::vector<float>{2, 4, 6, 8}));
  EXPECT_EQ(counts.frames, 4u);
}

TEST(HalvoInsert, StereoBlockOverMaxFramesPassesDryBeyond) {
  Counts counts;
  auto seat = Seat::empty();
  seat->swap(live(counts));
  HalvoInsert insert(seat, 2, 3, 1, test_now);
  // Five frames, and a half frame left over.
  std::vector<float> block = {1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6};
  insert.process(block);
  EXPECT_EQ(counts.frames, 3u);
  EXPECT_EQ(block, (std::vector<float>{2, 21, 4, 41, 6, 61, 4, 40, 5, 50, 6}));
}

TEST(HalvoInsert, EmptyBusyOrFailedSeatPassesDry) {
  const std::vector<float> dry = {1, 2, 3, 4};
  auto seat = Seat::empty();
  HalvoInsert insert(seat, 2, 16, 1, test_now);
  auto block = dry;
  insert.process(block);  // empty
  EXPECT_EQ(block, dry);

  Counts refused;
  seat->swap(live(refused, true));
  halvo_test::CapturedLog log;
  for (int i = 0; i < 3; ++i) {
    block = dry;
    insert.process(block);
    EXPECT_EQ(block, dry);
  }
  EXPECT_EQ(refused.starts, 1);
  EXPECT_EQ(refused.blocks, 0);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "plugin: start_processing failed, passing audio through dry: no audio today");
  // Its release does not stop what never started.
  seat->swap(std::nullopt);
  EXPECT_EQ(refused.stops, 0);

  // Started, then released off the worker: stopped once.
  Counts ran;
  seat->swap(live(ran));
  block = dry;
  insert.process(block);
  EXPECT_NE(block, dry);
  auto back = seat->swap(std::nullopt);
  EXPECT_EQ(ran.stops, 0);
  back.reset();
  EXPECT_EQ(ran.stops, 1);
}

TEST(HalvoInsert, TransportAtFrameZeroOnlyWhenNew) {
  Counts counts;
  auto seat = Seat::empty();
  seat->swap(live(counts));
  HalvoInsert insert(seat, 2, 16, 1, test_now);
  std::vector<float> block(8, 0.f);
  g_now = 3'000'000;
  // Of two transports sent between blocks, the block sees the second.
  seat->put_transport({1'000'000, 8, 60, 3.5, false});
  seat->put_transport({1'000'000, 4, 120, 3.5, true});
  insert.process(block);
  ASSERT_TRUE(counts.transport);
  EXPECT_EQ(counts.events, 1u);
  EXPECT_DOUBLE_EQ(counts.transport->beats, 8.0);  // 4 + 2 s at 2 beats a second
  EXPECT_DOUBLE_EQ(counts.transport->seconds, 4.0);
  EXPECT_EQ(counts.transport->numerator, 4);  // 3.5 rounds away from zero
  EXPECT_EQ(counts.transport->denominator, 4);
  EXPECT_TRUE(counts.transport->playing);
  EXPECT_FALSE(counts.transport->looping);
  insert.process(block);
  EXPECT_EQ(counts.events, 0u);
}

TEST(HalvoInsert, TransportFigures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double quantum;
    std::uint16_t numerator;
  } bars[] = {{0, 1}, {-3, 1},          {0.5, 1},      {1.49, 1}, {2.5, 3},
              {7, 7}, {65535.4, 65535}, {1e12, 65535}, {nan, 1}};
  for (const auto& b : bars)
    EXPECT_EQ(transport_at({0, 0, 120, b.quantum, false}, 0).numerator, b.numerator) << b.quantum;
  // A stopped transport stays at its beat; tempo 0 gives seconds 0.
  const auto stopped = transport_at({0, 2, 0, 4, false}, 5'000'000);
  EXPECT_EQ(stopped.beats, 2);
  EXPECT_EQ(stopped.seconds, 0);
  EXPECT_EQ(stopped.tempo, 0);
}

// The built-in CLAP gain, activated, its processor in a seat, and the
// seat's inlet.
struct GainOnSeat {
  std::optional<halvo_host::clap::entry::EntryRef> entry;  // outlives the instance
  std::unique_ptr<hh::PluginInstance> instance;
  std::shared_ptr<Seat> seat = Seat::empty();
  std::optional<Inlet> inlet;

  void set_up() {
    // The fixture's record is shared by the whole binary; start from a clean one.
    fixture::gain_seen() = fixture::Seen{};
    auto opened = halvo_host::clap::entry::in_process(&fixture::gain_entry());
    ASSERT_TRUE(opened);
    entry = std::move(*opened);
    auto made = halvo_host::clap::instance::ClapPluginInstance::from_entry(
        *entry, fixture::kGainId, "gain", halvo_host::replica::Static{fixture::kGainId, nullptr});
    ASSERT_TRUE(made);
    instance = std::move(*made);
    auto processor = instance->activate(48000, 128);
    ASSERT_TRUE(processor);
    seat->install(Live(std::move(*processor), 7), TransportState{}, std::nullopt);
    inlet = inlet_of(seat, instance->take_param_producer());
  }
};

// The built-in CLAP gain through the seat: a change through the inlet
// reaches the plug-in, and the worker's block allocates nothing.
TEST(HalvoInsert, ClapGainHearsTheInletWithoutAllocating) {
  GainOnSeat gain;
  ASSERT_NO_FATAL_FAILURE(gain.set_up());
  auto& [entry, instance, seat, slot_inlet] = gain;
  Inlet& inlet = *slot_inlet;
  HalvoInsert insert(seat, 2, 128, 7, test_now);

  std::vector<float> block(256, 0.5f);
  insert.process(block);  // starts the processor
  EXPECT_FLOAT_EQ(block[0], 0.5f);
  ASSERT_TRUE(inlet(fixture::kGainParam, 2.0));
  seat->put_transport({0, 1, 90, 4, true});
  std::fill(block.begin(), block.end(), 0.5f);
  const auto before = ovanti_rt::allocations();
  insert.process(block);
  EXPECT_EQ(ovanti_rt::allocations(), before);
  EXPECT_FLOAT_EQ(block[0], 1.0f);
  EXPECT_FLOAT_EQ(block[255], 1.0f);
  EXPECT_TRUE(fixture::gain_seen().has_transport);
  seat->swap(std::nullopt);
  instance->deactivate();
}

// A change pushed to a seat no block runs reaches the plug-in through its
// flush; while blocks run, they deliver it, and the plug-ins' side keeps off
// until a look finds none run since the last.
TEST(Seat, DeliversToAProcessorNoBlockRunsAndOnlyThen) {
  GainOnSeat gain;
  ASSERT_NO_FATAL_FAILURE(gain.set_up());
  auto& [entry, instance, seat, slot_inlet] = gain;
  Inlet& inlet = *slot_inlet;
  EXPECT_FALSE(seat->deliver_idle());  // nothing waits

  ASSERT_TRUE(inlet(fixture::kGainParam, 0.5));
  EXPECT_TRUE(seat->deliver_idle());
  EXPECT_EQ(instance->param_value(fixture::kGainParam), 0.5);
  EXPECT_TRUE(seat->settle(std::chrono::milliseconds(1)));
  seat->install(seat->swap(std::nullopt), std::nullopt, std::nullopt);  // the hold lifted

  HalvoInsert insert(seat, 2, 128, 7, test_now);
  std::vector<float> block(256, 0.5f);
  insert.process(block);
  EXPECT_FLOAT_EQ(block[0], 0.25f);
  ASSERT_TRUE(inlet(fixture::kGainParam, 2.0));
  EXPECT_FALSE(seat->deliver_idle());  // a block ran since the last look
  EXPECT_EQ(instance->param_value(fixture::kGainParam), 0.5);
  std::fill(block.begin(), block.end(), 0.5f);
  insert.process(block);
  EXPECT_FLOAT_EQ(block[0], 1.0f);

  ASSERT_TRUE(inlet(fixture::kGainParam, 1.5));
  EXPECT_FALSE(seat->deliver_idle());  // the block before still counts
  EXPECT_TRUE(seat->deliver_idle());   // the mix went quiet
  EXPECT_EQ(instance->param_value(fixture::kGainParam), 1.5);
  seat->swap(std::nullopt);
  instance->deactivate();
}

// The gain's one parameter as a slider: its plain range, the position of
// its current value, and the plug-in's own text of it.
TEST(Params, OfALiveInstance) {
  auto entry = halvo_host::clap::entry::in_process(&fixture::gain_entry());
  auto made = halvo_host::clap::instance::ClapPluginInstance::from_entry(
      *entry, fixture::kGainId, "gain", halvo_host::replica::Static{fixture::kGainId, nullptr});
  ASSERT_TRUE(made);
  auto& gain = **made;
  auto list = params(gain);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (PluginParam{fixture::kGainParam, "Gain", 0, 2, 1, 0.5, "1.00 x", false}));
  ASSERT_TRUE(gain.set_param(fixture::kGainParam, 0.5));
  list = params(gain);
  EXPECT_DOUBLE_EQ(list[0].value, 0.25);
  EXPECT_EQ(list[0].text, "0.50 x");
}

TEST(Seat, PushesRefusedWhileHeldOrWithoutProducerAndWhenFull) {
  auto seat = Seat::empty();
  auto [producer, consumer] = ovanti_rt::spsc<hh::ParamChange>(2);
  std::optional<ParamProducer> cached;
  EXPECT_FALSE(seat->push(cached, {1, 1, 0}));  // no producer yet
  seat->put_producer(std::move(producer));
  EXPECT_TRUE(seat->push(cached, {1, 1, 9}));
  EXPECT_TRUE(seat->push(cached, {2, 1, 0}));
  EXPECT_FALSE(seat->push(cached, {3, 1, 0}));            // full
  EXPECT_EQ(consumer.pop(), (hh::ParamChange{1, 1, 0}));  // offset 0 whatever was asked

  // Held: refused until a processor is installed again; changes pushed but
  // not yet run keep `settle` from reporting quiet.
  EXPECT_FALSE(seat->settle(std::chrono::milliseconds(1)));
  EXPECT_FALSE(seat->push(cached, {4, 1, 0}));
  Counts counts;
  seat->install(live(counts), TransportState{}, std::nullopt);
  EXPECT_FALSE(seat->held());
  HalvoInsert insert(seat, 2, 4, 1, test_now);
  std::vector<float> block(8, 0.f);
  insert.process(block);
  EXPECT_TRUE(seat->settle(std::chrono::milliseconds(1)));
}

}  // namespace
