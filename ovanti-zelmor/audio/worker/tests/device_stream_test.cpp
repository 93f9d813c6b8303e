#include "ovanti-zelmor/audio/worker/device_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ovanti-mix/program.hpp"

namespace zelmor::worker {
namespace {

std::unique_ptr<OutputReader> reader() {
  return std::make_unique<OutputReader>(ovanti_mix::ProgramTape::with_room(256).reader(), 2, 48000, 2,
                                        std::make_shared<OutputShared>());
}

TEST(DeviceStream, DestinationsComeAndGoAtTheNextBufferAndAFullDeviceRefusesMore) {
  auto [control, feed] = device_stream();
  DeviceMix mix = feed.mix(48000, 2);
  std::vector<float> buffer(2 * 5000, 1.0f);  // more than one piece
  for (std::uint64_t id = 0; id < kDeviceOutputs; ++id) ASSERT_TRUE(control.attach(id, reader()));
  auto refused = control.attach(kDeviceOutputs, reader());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the device plays 32 outputs already");

  mix.render(buffer, 0, 0);
  EXPECT_EQ(mix.attached(), kDeviceOutputs);
  // Before both clocks lock, every destination plays silence.
  EXPECT_TRUE(std::ranges::all_of(buffer, [](float s) { return s == 0.0f; }));

  control.detach(999);  // not attached: nothing changes
  control.detach(3);
  EXPECT_EQ(control.attached(), kDeviceOutputs - 1);
  mix.render(buffer, 0, 0);
  EXPECT_EQ(mix.attached(), kDeviceOutputs - 1);
  // The room it left is taken again; the detached reader is freed here.
  EXPECT_TRUE(control.attach(100, reader()));
  mix.render(buffer, 0, 0);
  EXPECT_EQ(mix.attached(), kDeviceOutputs);
}

}  // namespace
}  // namespace zelmor::worker

// A buffer grown from 256 to 1024 frames since the stream opened is heard
// 768 frames later than a system timing by the opening size says; an
// unknown or unchanged size moves nothing, and a time that falls before the
// callback is the callback's.
TEST(PresentedAt, CorrectsForABufferChangedSinceOpening) {
  using zelmor::worker::buffer_correction_ns;
  using zelmor::worker::presented_at;
  EXPECT_EQ(buffer_correction_ns(1024, 256, 48000), 16'000'000);
  EXPECT_EQ(buffer_correction_ns(256, 512, 48000), -5'333'333);
  EXPECT_EQ(buffer_correction_ns(0, 512, 48000), 0);
  EXPECT_EQ(buffer_correction_ns(512, 512, 48000), 0);
  EXPECT_EQ(presented_at(1'000'000, 3'000'000), 3'000'000u);
  EXPECT_EQ(presented_at(1'000'000, 3'000'000, 16'000'000), 19'000'000u);
  EXPECT_EQ(presented_at(1'000'000, 3'000'000, -5'333'333), 1'000'000u);
  EXPECT_EQ(presented_at(1'000'000, 0, 16'000'000), 1'000'000u);
}
