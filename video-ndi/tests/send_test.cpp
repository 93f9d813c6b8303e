#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <vector>

#include "video-ndi/send.hpp"
#include "video-ndi/tests/stand_in.hpp"

namespace zelmor_video_ndi {
namespace {

using namespace std::chrono_literals;

Ndi stand_in() {
  return Ndi(Settings{ZELMOR_NDI_STAND_IN, "", false});
}

// A receiver of the runtime's own, to see exactly what a sender handed over.
class Watcher {
 public:
  // The name is copied into the member first, because the create struct holds a bare pointer to
  // its characters. RGBX_RGBA asks for the byte order the sender uses, so the bytes can be
  // compared directly.
  Watcher(std::shared_ptr<const Lib> lib, const std::string& name) : lib_(std::move(lib)), name_(name) {
    NDIlib_recv_create_v3_t create{};
    create.source_to_connect_to.p_ndi_name = name_.c_str();
    create.color_format = NDIlib_recv_color_format_RGBX_RGBA;
    create.bandwidth = NDIlib_recv_bandwidth_highest;
    handle_ = lib_->fn().recv_create_v3(&create);
  }
  ~Watcher() {
    if (handle_) lib_->fn().recv_destroy(handle_);
  }
  // The next picture within `wait`, its rows copied out.
  struct Picture {
    // The pointers inside this copy belong to the runtime and end when next() frees the frame.
    // Read metadata and bytes instead.
    NDIlib_video_frame_v2_t frame;
    std::string metadata;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<Picture> next(std::uint32_t wait_ms) {
    NDIlib_video_frame_v2_t v{};
    NDIlib_frame_type_e got = lib_->fn().recv_capture_v2(handle_, &v, nullptr, nullptr, wait_ms);
    // A timeout and a frame of another kind both come back as no picture.
    if (got != NDIlib_frame_type_video) return std::nullopt;
    // The copy takes stride times height bytes and has to happen before the free call below.
    Picture p{v, v.p_metadata ? v.p_metadata : "",
              std::vector<std::uint8_t>(v.p_data, v.p_data + std::size_t(v.line_stride_in_bytes) * v.yres)};
    lib_->fn().recv_free_video_v2(handle_, &v);
    return p;
  }

 private:
  // Keeps the library loaded until the destructor has called recv_destroy through it.
  std::shared_ptr<const Lib> lib_;
  std::string name_;
  NDIlib_recv_instance_t handle_ = nullptr;
};

int last_destroy_flushed() {
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the question goes
  // to the copy the sender used. The handle still counts as a reference, which dlclose returns.
  void* handle = ::dlopen(ZELMOR_NDI_STAND_IN, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return -2;
  auto fn = reinterpret_cast<int (*)()>(::dlsym(handle, "zelmor_ndi_stand_in_last_destroy_flushed"));
  int answer = fn ? fn() : -2;
  ::dlclose(handle);
  return answer;
}

TEST(NdiSender, TheFrameRateIsHeldToWholeThousandthsBetweenOneAnd240) {
  ndi_test::Registry registry;
  Ndi ndi = stand_in();
  auto sender = ndi.sender("Rates");
  ASSERT_TRUE(sender) << sender.error().to_string();
  EXPECT_EQ(sender->fps(), std::pair(60000u, 1000u));
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::optional<float> fps;
    std::uint32_t numerator;
  };
  // No rate, zero, a negative one, infinity and NaN fall back to 60. Real rates are held to the
  // range: 0.5 becomes 1000 thousandths, 300 becomes 240000, and 29.97 lies inside and becomes
  // 29970.
  for (Case c : {Case{std::nullopt, 60000}, Case{0.0f, 60000}, Case{-1.0f, 60000}, Case{inf, 60000},
                 Case{std::nanf(""), 60000}, Case{0.5f, 1000}, Case{300.0f, 240000}, Case{29.97f, 29970}}) {
    // Set to 30 first, so an expected 60000 proves that the value was reset and not just left from
    // the start.
    sender->set_fps(30.0f);
    sender->set_fps(c.fps);
    EXPECT_EQ(sender->fps(), std::pair(c.numerator, 1000u)) << (c.fps ? *c.fps : -99.0f);
  }
}

TEST(NdiSender, SendsRgbaTaggedBt709AtItsRateAndRefusesAShortPictureWithoutEndingTheSender) {
  ndi_test::Registry registry;
  Ndi ndi = stand_in();
  auto lib = ndi.lib();
  ASSERT_TRUE(lib) << lib.error().to_string();
  auto sender = ndi.sender("Out 1");
  ASSERT_TRUE(sender) << sender.error().to_string();
  EXPECT_EQ(sender->connections(), 0u);

  Watcher watcher(*lib, "Out 1");
  ASSERT_FALSE(watcher.next(50));  // connects
  // The picture is sent once, so the receiver must be connected before that.
  ASSERT_TRUE(ndi_test::eventually([&] { return sender->connections() == 1; }));

  std::vector<std::uint8_t> picture(std::size_t{1920} * 1080 * 4);
  // Neighbouring bytes differ (0, 3, 7, 11 and so on), so swapped channels or shifted rows would
  // show.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 31 >> 3);
  // One byte short of 1920 * 1080 * 4 = 8294400, which is the smallest shortfall. The send further
  // down uses the same sender, which must have survived the refusal.
  auto short_send = sender->send_rgba_async(std::span(picture).first(picture.size() - 1), 1920, 1080);
  ASSERT_FALSE(short_send);
  EXPECT_EQ(short_send.error().to_string(), "8294399 bytes for 1920×1080");

  sender->set_fps(29.97f);
  picture.push_back(0xAB);  // longer data: only the picture's bytes go
  // The stand-in writes to its receivers as it sends: read on another thread.
  auto reading = std::async(std::launch::async, [&] { return watcher.next(5000); });
  ASSERT_TRUE(sender->send_rgba_async(picture, 1920, 1080));
  auto got = reading.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->frame.FourCC, NDIlib_FourCC_video_type_RGBA);
  EXPECT_EQ(got->frame.xres, 1920);
  EXPECT_EQ(got->frame.yres, 1080);
  EXPECT_EQ(got->frame.line_stride_in_bytes, 1920 * 4);
  EXPECT_EQ(got->frame.frame_rate_N, 29970);
  EXPECT_EQ(got->frame.frame_rate_D, 1000);
  EXPECT_EQ(got->frame.frame_format_type, NDIlib_frame_format_type_progressive);
  // The largest 64-bit value is the SDK's request that the runtime make up the timecode itself.
  EXPECT_EQ(got->frame.timecode, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(got->metadata, R"(<ndi_color_info primaries="bt_709" transfer="bt_709" matrix="bt_709"/>)");
  // Takes off the extra byte again, so the comparison is with exactly what should have been sent.
  // EXPECT_TRUE keeps a failure from printing millions of bytes.
  picture.pop_back();
  EXPECT_TRUE(got->bytes == picture);
}

TEST(NdiSender, ReleasingFlushesTheLastPictureBeforeEndingAndTakesTheNameOffTheNetwork) {
  ndi_test::Registry registry;
  Ndi ndi = stand_in();
  {
    auto sender = ndi.sender("Brief");
    ASSERT_TRUE(sender) << sender.error().to_string();
    std::vector<std::uint8_t> picture(16 * 4);
    ASSERT_TRUE(sender->send_rgba_async(picture, 4, 4));
    // The name must still be listed after the move, and at the end of the block the two objects
    // must destroy the runtime's sender just once.
    Sender moved = std::move(*sender);  // the moved-from sender ends nothing
    auto names = ndi.names(300ms);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"Brief"});
  }
  // Asked while ndi is still alive outside the block. The 1 says that the pending picture was
  // flushed before the destroy.
  EXPECT_EQ(last_destroy_flushed(), 1);
  auto names = ndi.names(100ms);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

TEST(NdiSender, CreationFailuresAreSentences) {
  ndi_test::Registry registry;
  Ndi missing(Settings{"/nowhere/libndi.so", "", false});
  // Without a runtime the sentence is the runtime's own.
  auto none = missing.sender("X");
  ASSERT_FALSE(none);
  // Compared with the provider's own load error, so the test does not repeat the wording.
  EXPECT_EQ(none.error().to_string(), missing.lib().error().to_string());

  Ndi ndi = stand_in();
  // The length is given because a string built from the literal alone would stop at the NUL. A C
  // string cannot carry such a name whole, so it must be refused.
  auto nul = ndi.sender(std::string("A\0B", 3));
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().to_string().find("NUL"), std::string::npos);
  auto refused = ndi.sender("");  // the stand-in refuses an empty name
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), R"(NDIlib_send_create failed for "")");
}

}  // namespace
}  // namespace zelmor_video_ndi
