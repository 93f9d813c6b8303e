#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/video/ndi_feed/feed.hpp"
#include "ovanti-zelmor/video/ndi/ndi.hpp"
#include "video-ndi/tests/stand_in.hpp"

namespace zelmor::ndi {
namespace {

using namespace std::chrono_literals;

// Builds the number from the highest byte down. The cast to unsigned comes first, since a byte
// such as 0x80 could otherwise be sign-extended and spoil the bytes above it.
std::uint32_t u32_at(const std::string& m, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(m[at + i]);
  return v;
}
// The low half comes first: bytes 08 07 06 05 04 03 02 01 give 0x05060708 below and 0x01020304
// above.
std::uint64_t u64_at(const std::string& m, std::size_t at) {
  return std::uint64_t{u32_at(m, at + 4)} << 32 | u32_at(m, at);
}

// Declared first: the counters are the process's, and nothing has started yet.
TEST(NdiFeedStatus, BeforeStartItIsOffWithZerosAndEmptyTextsInItsKeyOrder) {
  EXPECT_EQ(to_json(status()).dump(),
            R"({"state":"off","source":"","error":"","width":0,"height":0,"fourcc":"","fps_in":0,)"
            R"("fps_out":0,"pages":0,"age_ms":0})");
}

TEST(NdiFeedStatus, PagesStayWithinZeroAndTheLargestCount) {
  page(-1);
  EXPECT_EQ(status().pages, 0u);
  page(2);
  page(-1);
  EXPECT_EQ(status().pages, 1u);
  // From 1, two additions of 2147483647 land exactly on 4294967295, and the third would pass it.
  for (int i = 0; i < 3; ++i) page(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(status().pages, std::numeric_limits<std::uint32_t>::max());
  // The first call leaves 2147483647, the second would give -1 and is held at 0, and the third
  // starts from 0.
  page(std::numeric_limits<std::int32_t>::min());
  page(std::numeric_limits<std::int32_t>::min());
  page(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(status().pages, 0u);
}

TEST(NdiFeedStatus, RatesAreRecomputedOnlyHalfASecondAfterTheLastComputation) {
  router::fix_epoch();
  std::this_thread::sleep_for(520ms);  // the first computation comes 0.5 s into the hub clock
  (void)status();
  std::this_thread::sleep_for(520ms);
  const float before = status().fps_out;  // a computation with the counts as they are
  for (int i = 0; i < 10; ++i) sent();
  std::this_thread::sleep_for(200ms);
  // Ten more are counted, but only about 0.2 s has passed, so the old rate must stand.
  EXPECT_EQ(status().fps_out, before);
  std::this_thread::sleep_for(350ms);
  const float after = status().fps_out;
  // Ten sent over the 0.55 s since the last computation (a loaded machine oversleeps).
  EXPECT_GT(after, 10 / 1.5f);
  // At least 0.55 s has passed, so the rate is at most about 18.2, under this bound of 20. The
  // lower bound, about 6.7, leaves room for a wait of up to 1.5 s.
  EXPECT_LT(after, 10 / 0.5f);
}

TEST(NdiFeedMessage, CarriesItsHeaderAndWholeRowsOfEachLayout) {
  std::vector<std::uint8_t> uyvy(std::size_t{1920} * 2 * 1080, 0x5a);
  const std::string m = encode("UYVY", 1920, 1080, 0x0102030405060708ull, uyvy, 1920 * 2);
  // 1920 × 2 × 1080 = 4,147,200 pixel bytes and 24 of header.
  ASSERT_EQ(m.size(), 4'147'224u);
  EXPECT_EQ(m.substr(0, 8), "ZNDIUYVY");
  EXPECT_EQ(u32_at(m, 8), 1920u);
  EXPECT_EQ(u32_at(m, 12), 1080u);
  EXPECT_EQ(u64_at(m, 16), 0x0102030405060708ull);

  struct Case {
    const char* layout;
    std::uint32_t width, height;
    std::size_t stride;
    std::vector<std::uint8_t> bytes;
    // Written in octal escapes, so \10 is the byte 8.
    std::string pixels;
  };
  const std::vector<Case> cases = {
      // Padding past each row's pixels is left out.
      {"RGBA", 1, 2, 6, {1, 2, 3, 4, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE}, "\1\2\3\4\5\6\7\10"},
      // An odd-width UYVY row keeps its last pixel's U, Y, V (and the pad Y).
      {"UYVY", 3, 1, 8, {1, 2, 3, 4, 5, 6, 7, 8}, "\1\2\3\4\5\6\7\10"},
      {"BGRA", 0, 5, 4, {1, 2, 3, 4}, ""},
      // A stride of 0 counts as 1.
      {"BGRA", 1, 2, 0, {1, 2, 3, 4, 5}, "\1\2\3\4\2\3\4\5"},
      // Rows the bytes do not hold are not read past.
      {"RGBA", 1, 3, 4, {1, 2, 3, 4, 5, 6}, "\1\2\3\4\5\6"},
  };
  for (const Case& c : cases) {
    const std::string got = encode(c.layout, c.width, c.height, 7, c.bytes, c.stride);
    // Checked first and fatally, because substr throws when it starts past the end. A width of 0
    // gives exactly the 24 header bytes.
    ASSERT_GE(got.size(), 24u);
    EXPECT_EQ(got.substr(4, 4), c.layout);
    EXPECT_EQ(got.substr(24), c.pixels) << c.layout << " " << c.width << "x" << c.height;
  }
}

TEST(NdiFeedHandOver, PagesGetTheNewestMessageOnlyWhenOneIsNewer) {
  // A Feed of its own, so the numbers start at 0 whatever the process's feed has carried.
  Feed f;
  EXPECT_FALSE(f.next(0, 10ms));
  // The publish may come before or after this thread starts to wait; next must return the message
  // either way.
  auto waiting = std::async(std::launch::async, [&] { return f.next(0, 5s); });
  f.publish(std::make_shared<const std::string>("one"));
  auto first = waiting.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->second, "one");
  EXPECT_FALSE(f.next(first->first, 20ms));
  // A slow page skips to the newest.
  f.publish(std::make_shared<const std::string>("two"));
  f.publish(std::make_shared<const std::string>("three"));
  auto newest = f.next(first->first, 0ms);
  ASSERT_TRUE(newest);
  EXPECT_EQ(*newest->second, "three");
  // Each publish adds one to the number, so a step of two shows that one message was skipped.
  EXPECT_EQ(newest->first, first->first + 2);
}

// The receivers' threads write the lines while the test counts them, hence the lock. Both are at
// file scope so that they outlive the test body.
std::mutex lines_mutex;
std::vector<std::string> lines;
std::size_t count_lines(std::string_view part) {
  std::lock_guard lock(lines_mutex);
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST(NdiFeedStart, WithoutARuntimeTheFeedIsInErrorWithTheRuntimesSentence) {
  config::NdiConfig table;
  table.enabled = true;
  table.lib = "/nowhere/libndi.so.6";
  ::setenv("NDI_RUNTIME_DIR_V6", "/nowhere", 1);
  ::setenv("NDI_RUNTIME_DIR_V5", "/nowhere", 1);
  // The start fails before a thread is made, so no receiver is left behind to change the status
  // checked below.
  auto started = start(table, 9098);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(),
            zelmor_video_ndi::Ndi(video::settings_of(table)).lib().error().to_string());
  EXPECT_NE(started.error().to_string().find("is not installed"), std::string::npos);
  const Status s = status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.source, "");
  EXPECT_EQ(s.error, started.error().to_string());
}

TEST(NdiFeedReceive, PicksTheFirstSenderHoldingTheWordAndWarnsOnceWhenNoneDoes) {
  logger::set_writer_for_tests([](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  ndi_test::Registry registry;
  ndi_test::SenderProcess a({"--name", "Cam A", "--size", "4x2"});
  auto b = std::make_optional<ndi_test::SenderProcess>(
      std::vector<std::string>{"--name", "Stage B", "--size", "6x4", "--fourcc", "UYVY", "--fps", "30"});
  // Shared with the detached threads, whose copies keep the provider alive after the test returns.
  auto ndi =
      std::make_shared<zelmor_video_ndi::Ndi>(zelmor_video_ndi::Settings{ZELMOR_NDI_STAND_IN, "", false});
  // Both senders must be visible first: the warning comes once and names those seen at that
  // moment, so an early look could list only one.
  ASSERT_TRUE(ndi_test::eventually([&] { return ndi->list().size() == 2; }));

  // Letter case counts: this one keeps looking, for good, and says so once.
  std::thread([ndi] { (void)receive(*ndi, "STAGE", 9098); }).detach();
  ASSERT_TRUE(ndi_test::eventually(
      [] { return count_lines(R"(ndi: no source matches "STAGE"; visible: Cam A, Stage B)") == 1; }));
  // Leaves time for further looks, a second apart, in which a repeated warning would show.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(count_lines("ndi: no source matches"), 1u);

  std::thread([ndi] { (void)receive(*ndi, "Stage", 9098); }).detach();
  // The width is set only after a frame's message is published, so once it reads 6 the slot is
  // filled.
  ASSERT_TRUE(ndi_test::eventually([] {
    const Status s = status();
    return s.state == "receiving" && s.source == "Stage B" && s.width == 6;
  }));
  auto got = feed().next(0, 5s);
  ASSERT_TRUE(got);
  const std::string& m = *got->second;
  EXPECT_EQ(m.substr(0, 8), "ZNDIUYVY");
  EXPECT_EQ(u32_at(m, 8), 6u);
  EXPECT_EQ(u32_at(m, 12), 4u);
  // Six UYVY pixels take 12 bytes, so four rows add 48 to the header's 24.
  EXPECT_EQ(m.size(), 24u + 6 * 2 * 4);
  const Status s = status();
  EXPECT_EQ(s.fourcc, "UYVY");
  EXPECT_EQ(s.height, 4u);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(count_lines(R"(ndi: looking for an NDI source matching "Stage")"), 1u);
  EXPECT_EQ(count_lines("ndi: receiving Stage B → ws://127.0.0.1:9098/ndi"), 1u);

  // The sender gone, the feed looks again and says why; it stays with that sender.
  b.reset();
  // The loss shows only after a second without frames and once the source reports itself gone, so
  // the wait is given a longer limit.
  ASSERT_TRUE(ndi_test::eventually(
      [] {
        const Status s = status();
        return s.state == "looking" && s.source == "Stage B" && s.error == "disconnected";
      },
      20s))
      << to_json(status()).dump();
  EXPECT_EQ(count_lines("ndi: Stage B disconnected; waiting for it"), 1u);
  logger::set_writer_for_tests(nullptr);
}

}  // namespace
}  // namespace zelmor::ndi
