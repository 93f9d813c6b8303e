// An NDI output's sink on the hub's NDI runtime (the stand-in runtime).
#include <gtest/gtest.h>

#include "ovanti-zelmor/video/mixes/outs.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "video-ndi/tests/stand_in.hpp"

namespace zelmor::video_mixes {
namespace {

TEST(NdiSink, SendsThroughTheRuntimeWithItsReceiversCounted) {
  ndi_test::Registry registry;
  config::NdiConfig table;
  table.lib = ZELMOR_NDI_STAND_IN;
  video::set_ndi(table);
  auto sender = runtime_senders()("Stage");
  ASSERT_TRUE(sender) << sender.error();
  Named sink(std::make_unique<Ndi>(std::move(*sender)), std::make_shared<char>(0));
  EXPECT_EQ(sink.receivers(), 0U);
  sink.tuned(driver::Tune{25.0F, driver::Native{}});
  std::vector<std::uint8_t> picture(4 * 4 * 4, 0x80);
  EXPECT_TRUE(sink.send(picture, 4, 4, {}));
  // The sink's own copy is what the runtime reads: the caller may reuse its buffer at once.
  picture.assign(picture.size(), 0);
  EXPECT_TRUE(sink.send(picture, 4, 4, {}));
  const auto short_send = sink.send(std::span(picture).first(3), 1, 1, {});
  ASSERT_FALSE(short_send);
  EXPECT_EQ(short_send.error(), "3 bytes for 1×1");
}

}  // namespace
}  // namespace zelmor::video_mixes
