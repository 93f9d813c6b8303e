// The V4L2 system against a recorded webcam behind the same few calls the
// kernel answers: its formats and intervals, a stream of YUYV and MJPEG
// buffers, and a device that vanishes in the middle of its stream.
#include "platform/video/v4l2.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/video/tests/fake_kernel.hpp"
#include "tests/support/eventually.hpp"

namespace {

using namespace ovanti_platform::video::testing;
namespace pv = ovanti_platform::video;
using zelmor_testing::eventually;

// Records what a session delivers. With `hold` set, each sample keeps its bytes, and with them one
// of the session's buffers; otherwise the bytes are let go on arrival and the sample just counts.
// Tests set `hold` before the first feed, whose lock orders that write ahead of the read on the
// stream's thread.
struct Sink final : pv::SampleSink {
  std::mutex mutex;
  std::vector<pv::Sample> samples;
  int drops = 0;
  bool hold = false;
  void output(pv::Sample s) override {
    std::lock_guard lock(mutex);
    samples.push_back(s);
    if (!hold) samples.back().bytes.reset();
  }
  void dropped(pv::Drop) override {
    std::lock_guard lock(mutex);
    ++drops;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return samples.size();
  }
};

TEST(V4l2Cameras, ListsTheCaptureDevicesWithTheirFormatsAndIds) {
  auto kernel = machine();
  auto cameras = pv::v4l2_cameras(kernel);
  auto devices = cameras->devices();
  // Three nodes give two devices: the metadata node lacks the video capture capability.
  ASSERT_EQ(devices.size(), 2u);
  const pv::Device& webcam = devices[0];
  EXPECT_EQ(webcam.id, "usb-046d_0825_ABC-video-index0");
  EXPECT_EQ(webcam.name, "HD Webcam C270");
  EXPECT_EQ(webcam.transport, pv::Transport::usb);
  EXPECT_EQ(webcam.model, "uvcvideo");
  // H.264 is left out; each discrete interval is a range of its own.
  const std::vector<pv::DeviceFormat> formats = {
      {640, 480, pv::Pixels::yuyv, {{30, 30}, {15, 15}}},
      {1280, 720, pv::Pixels::yuyv, {{10, 10}}},
      {1280, 720, pv::Pixels::mjpeg, {{30, 30}}},
  };
  EXPECT_EQ(webcam.formats, formats);
  // Taken from the format and interval the node starts with, as no mode was set.
  EXPECT_EQ(webcam.active, (pv::Active{640, 480, 30}));
  // Without a stable name the id is the bus; the loopback is a virtual camera.
  EXPECT_EQ(devices[1].id, "platform:v4l2loopback-000");
  EXPECT_EQ(devices[1].transport, pv::Transport::virtual_device);
  EXPECT_EQ(cameras->device("platform:v4l2loopback-000")->name, "Dummy video device (0x0000)");
  EXPECT_EQ(kernel->open_count(), 0);
}

TEST(V4l2Cameras, APermissionIsRefusedWhenNoDeviceMayBeOpened) {
  auto kernel = machine();
  auto cameras = pv::v4l2_cameras(kernel);
  EXPECT_EQ(cameras->access(), pv::Access::granted);
  // All three nodes are refused after the system was made, so `access` has to ask the kernel anew
  // at its next call.
  for (auto& [path, node] : kernel->nodes) node.denied = true;
  EXPECT_EQ(cameras->access(), pv::Access::denied);
  // Starts true so that the check fails if the callback has not run by the time `ask` returns.
  bool answer = true;
  cameras->ask([&](bool granted) { answer = granted; });
  EXPECT_FALSE(answer);
  EXPECT_TRUE(cameras->devices().empty());
  // With no device node at all there is nothing to grant or refuse.
  kernel->nodes.clear();
  // The folder still lists `null`, which must not count as a device.
  EXPECT_EQ(cameras->access(), pv::Access::none);
}

TEST(V4l2Cameras, StreamsYuyvAsUyvyStampedOnTheMonotonicClock) {
  auto kernel = machine();
  auto cameras = pv::v4l2_cameras(kernel);
  auto sink = std::make_shared<Sink>();
  auto session = cameras->open("usb-046d_0825_ABC-video-index0", sink);
  ASSERT_TRUE(session) << session.error();
  // 1000/15000 s is 15 pictures a second; the kernel must receive the fraction as given, not
  // reduced to 1/15.
  ASSERT_TRUE((*session)->set_mode({640, 480, pv::Pixels::yuyv, 1000, 15000}));
  EXPECT_EQ(kernel->interval().denominator, 15000u);
  ASSERT_TRUE((*session)->start());
  sink->hold = true;
  std::vector<std::uint8_t> picture(640 * 480 * 2);
  for (std::size_t i = 0; i < picture.size(); i += 4) {
    picture[i] = 10, picture[i + 1] = 20, picture[i + 2] = 30, picture[i + 3] = 40;  // Y U Y V
  }
  kernel->feed(picture, 5'000'001);
  ASSERT_TRUE(eventually([&] { return sink->count() == 1; }));
  const pv::Sample s = sink->samples[0];
  EXPECT_EQ(s.width, 640u);
  EXPECT_EQ(s.layout, pv::Layout::uyvy);
  EXPECT_EQ(s.time, 5'000'001'000u);
  // The bytes of each pair swap: Y U Y V of 10 20 30 40 comes out as U Y V Y of 20 10 40 30.
  EXPECT_EQ((std::vector<std::uint8_t>(s.bytes->begin(), s.bytes->begin() + 4)),
            (std::vector<std::uint8_t>{20, 10, 40, 30}));
  EXPECT_EQ(s.color & 0xff, 1u);
  // Held pictures use up the session's buffers: the next ones are dropped.
  for (int i = 0; i < int(pv::kV4l2Buffers); ++i) kernel->feed(picture, 6'000'000 + i);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(sink->mutex);
    return sink->drops == 1;
  }));
  EXPECT_EQ(sink->count(), pv::kV4l2Buffers);
  (*session)->stop();
  EXPECT_FALSE(kernel->streaming());
}

// The matrix and levels a YUV mode's pictures carry, from what the driver
// says of them: V4L2's own defaults, and players' rule when it says nothing.
TEST(V4l2Cameras, YuvModesCarryTheDriversMatrixAndVideoRangeLevels) {
  // One row pairs what the driver reports and the picture size with the expected matrix and luma.
  // A limited-range 255 passes through unchanged, while a full-range 255 is scaled to 16 + 255 *
  // 219 / 255 = 235.
  struct Case {
    std::uint32_t colorspace, ycbcr_enc, quantization, width, height;
    std::uint32_t matrix;             // 0 BT.601, 1 BT.709, 2 BT.2020
    std::uint8_t luma;                // of a full-scale Y byte
  };
  // The rows fix an order of precedence. An explicit encoding beats the colour space, as with sRGB
  // and the 709 encoding. When the colour space is unknown the size decides: 480 lines give matrix
  // 0 and 720 lines give 1, while a stated sRGB stays at 0 even at 720. An explicit quantization
  // likewise beats the full range that the JPEG colour space implies.
  const Case cases[] = {
      {V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, 1280, 720, 0, 255},
      {V4L2_COLORSPACE_REC709, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, 640, 480, 1, 255},
      {V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_709, V4L2_QUANTIZATION_DEFAULT, 640, 480, 1, 255},
      {V4L2_COLORSPACE_DCI_P3, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, 640, 480, 1, 255},
      {V4L2_COLORSPACE_BT2020, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, 640, 480, 2, 255},
      {V4L2_COLORSPACE_DEFAULT, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, 640, 480, 0, 255},
      {V4L2_COLORSPACE_DEFAULT, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, 1280, 720, 1, 255},
      {V4L2_COLORSPACE_JPEG, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_DEFAULT, 640, 480, 0, 235},
      {V4L2_COLORSPACE_SRGB, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_FULL_RANGE, 640, 480, 0, 235},
      {V4L2_COLORSPACE_JPEG, V4L2_YCBCR_ENC_DEFAULT, V4L2_QUANTIZATION_LIM_RANGE, 640, 480, 0, 255},
  };
  for (const Case& c : cases) {
    auto kernel = machine();
    // The map is sorted by path, so the first node is `/dev/video0`, the webcam.
    FakeNode& webcam = kernel->nodes.begin()->second;
    // These must be in place before `set_mode`, as VIDIOC_S_FMT is what copies them into the
    // format.
    webcam.colorspace = c.colorspace, webcam.ycbcr_enc = c.ycbcr_enc, webcam.quantization = c.quantization;
    auto cameras = pv::v4l2_cameras(kernel);
    auto sink = std::make_shared<Sink>();
    sink->hold = true;
    auto session = cameras->open("usb-046d_0825_ABC-video-index0", sink);
    ASSERT_TRUE(session);
    ASSERT_TRUE((*session)->set_mode({c.width, c.height, pv::Pixels::yuyv, 1, 10}));
    ASSERT_TRUE((*session)->start());
    std::vector<std::uint8_t> picture(std::size_t{c.width} * c.height * 2);
    for (std::size_t i = 0; i < picture.size(); i += 4)
      picture[i] = 255, picture[i + 1] = 128, picture[i + 2] = 255, picture[i + 3] = 128;  // Y U Y V
    kernel->feed(picture, 1);
    ASSERT_TRUE(eventually([&] { return sink->count() == 1; }));
    const pv::Sample s = sink->samples[0];
    const std::string which = std::to_string(c.colorspace) + "/" + std::to_string(c.ycbcr_enc) + "/" +
                              std::to_string(c.quantization) + " at " + std::to_string(c.height);
    EXPECT_EQ(s.color & 0xff, 1u) << which;
    EXPECT_EQ((s.color >> 16) & 0xff, c.matrix) << which;
    // In UYVY byte 1 is the first luma and byte 0 is chroma, which stays at its midpoint in both
    // ranges.
    EXPECT_EQ((*s.bytes)[1], c.luma) << which;
    EXPECT_EQ((*s.bytes)[0], 128) << which;
    (*session)->stop();
  }
}

TEST(V4l2Cameras, DecodesMjpeg) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  ASSERT_TRUE(encoder);
  AVCodecContext* c = avcodec_alloc_context3(encoder);
  c->width = 64;
  c->height = 32;
  c->pix_fmt = AV_PIX_FMT_YUVJ422P;
  c->time_base = {1, 30};
  ASSERT_EQ(avcodec_open2(c, encoder, nullptr), 0);
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt;
  f->width = 64;
  f->height = 32;
  ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
  // Rows step by `linesize`, which may be wider than the picture through padding. 4:2:2 halves
  // chroma across but not down: 32 bytes in each of 32 rows.
  for (int y = 0; y < 32; ++y) {
    std::memset(f->data[0] + y * f->linesize[0], 255, 64);
    std::memset(f->data[1] + y * f->linesize[1], 128, 32);
    std::memset(f->data[2] + y * f->linesize[2], 128, 32);
  }
  AVPacket* p = av_packet_alloc();
  ASSERT_EQ(avcodec_send_frame(c, f), 0);
  ASSERT_EQ(avcodec_receive_packet(c, p), 0);
  std::vector<std::uint8_t> jpeg(p->data, p->data + p->size);
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&c);

  auto kernel = machine();
  auto cameras = pv::v4l2_cameras(kernel);
  auto sink = std::make_shared<Sink>();
  sink->hold = true;
  auto session = cameras->open("usb-046d_0825_ABC-video-index0", sink);
  ASSERT_TRUE(session);
  // The mode says 1280x720 but the JPEG is 64x32; the checks below expect the sample to carry the
  // decoded picture's size.
  ASSERT_TRUE((*session)->set_mode({1280, 720, pv::Pixels::mjpeg, 1000, 30000}));
  EXPECT_EQ(kernel->format().pixelformat, V4L2_PIX_FMT_MJPEG);
  ASSERT_TRUE((*session)->start());
  kernel->feed(jpeg, 7);
  ASSERT_TRUE(eventually([&] { return sink->count() == 1; }));
  const pv::Sample s = sink->samples[0];
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.height, 32u);
  // White in full range is video-range white; grey chroma stays in the middle.
  EXPECT_NEAR((*s.bytes)[1], 235, 2);
  EXPECT_NEAR((*s.bytes)[0], 128, 2);
  EXPECT_EQ((s.color >> 16) & 0xff, 0u);  // JPEG's BT.601, whatever the size
}

TEST(V4l2Cameras, ADeviceThatVanishesMidStreamIsNotConnected) {
  auto kernel = machine();
  auto cameras = pv::v4l2_cameras(kernel);
  auto sink = std::make_shared<Sink>();
  auto session = cameras->open("usb-046d_0825_ABC-video-index0", sink);
  ASSERT_TRUE(session);
  // No mode was set, so the stream runs at the kernel's starting 640x480 YUYV, which is why the
  // picture fed is 614400 bytes.
  ASSERT_TRUE((*session)->start());
  kernel->feed(std::vector<std::uint8_t>(640 * 480 * 2), 1);
  ASSERT_TRUE(eventually([&] { return sink->count() == 1; }));
  EXPECT_TRUE((*session)->running());
  kernel->vanish();
  // The loss shows up when the stream next polls the kernel, not inside `vanish`, so the test has
  // to wait for it.
  ASSERT_TRUE(eventually([&] { return !(*session)->connected(); }));
  EXPECT_FALSE((*session)->running());
  // Destroys the session held inside the expected; it must close its descriptor although the
  // device is gone.
  session->reset();
  EXPECT_EQ(kernel->open_count(), 0);
}

}  // namespace
