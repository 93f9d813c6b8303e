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

TEST(DeviceStream, DestinationsComeAndGoAtTheNextBufferAndTheLimitIsSaidAsItIs) {
  auto [control, feed] = device_stream();
  DeviceMix mix = feed.mix(48000, 2);
  std::vector<float> buffer(2 * 5000, 1.0f);  // more than one piece
  for (std::uint64_t id = 0; id < kDeviceOutputs; ++id) ASSERT_TRUE(control.attach(id, reader()));
  auto refused = control.attach(kDeviceOutputs, reader());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the device plays 64 outputs already");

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
