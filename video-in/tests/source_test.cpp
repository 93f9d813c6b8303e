#include "video-in/source.hpp"

#include <gtest/gtest.h>

namespace zelmor_video_in::source {
namespace {

using K = SourceKind;

TEST(SourceRef, ParsesKindAndTrimmedValueAtTheFirstColon) {
  struct Case {
    std::string_view text;
    K kind;
    std::string_view value;
  };
  const Case cases[] = {
      {"camera:FaceTime", K::camera, "FaceTime"},
      {" screen : 2 ", K::screen, "2"},
      {"ndi:STUDIO (Cam: 1)", K::ndi, "STUDIO (Cam: 1)"},
      {"clip:/a:b/c.mov", K::clip, "/a:b/c.mov"},
      {"\u3000app\u3000:\u2003com.x.y", K::app, "com.x.y"},  // Unicode white space trims too
      {"syphon:x", K::syphon, "x"},
      {"window:12", K::window, "12"},
  };
  for (const Case& c : cases) {
    auto ref = SourceRef::parse(c.text);
    ASSERT_TRUE(ref) << c.text;
    EXPECT_EQ(*ref, (SourceRef{c.kind, std::string(c.value)})) << c.text;
  }
  EXPECT_EQ(spec(K::syphon, "x"), "syphon:x");
  EXPECT_EQ(SourceRef::parse("syphon:x")->spec(), "syphon:x");
}

TEST(SourceRef, RefusesInTheSystemsWords) {
  const std::string forms =
      " is not a video source (camera:<id>, screen:<display>, window:<id>, app:<bundle id>, ndi:<source name>, "
      "clip:<file>)";
  struct Case {
    std::string_view text;
    std::string error;
  };
  const Case cases[] = {
      {"camera", "\"camera\"" + forms},
      {"Camera:1", "\"Camera:1\"" + forms},
      {"vid\"eo:1", "\"vid\\\"eo:1\"" + forms},
      {"", "\"\"" + forms},
      {"camera:", "video source \"camera:\" names no camera"},
      {"camera:   ", "video source \"camera:   \" names no camera"},
      {"ndi: ", "video source \"ndi: \" names no NDI"},
      {"syphon:", "video source \"syphon:\" names no Syphon"},
  };
  for (const Case& c : cases) {
    auto ref = SourceRef::parse(c.text);
    ASSERT_FALSE(ref) << c.text;
    EXPECT_EQ(ref.error().to_string(), c.error);
  }
}

TEST(Permission, SentencesAndSettingsAddresses) {
  EXPECT_EQ(needed(Permission::camera),
            "needs Camera permission (the video group: sudo usermod -aG video $USER, then log in again)");
  EXPECT_EQ(settings_url(Permission::screen_recording), "");
  EXPECT_EQ(in_words("failed: " + needed(Permission::screen_recording)), Permission::screen_recording);
  EXPECT_EQ(in_words("the video group: sudo usermod -aG video $USER, then log in again"), std::nullopt);
  EXPECT_EQ(OpenError::needs(Permission::microphone).to_string(), needed(Permission::microphone));
  EXPECT_EQ(OpenError::not_there("camera:9").to_string(), "camera:9 is not there now");
  EXPECT_EQ(OpenError::failed("no NDI runtime").to_string(), "no NDI runtime");
}

TEST(Format, RatesAreWholeWithinAHundredthElseTwoDecimals) {
  EXPECT_EQ(text({1920, 1080, 30.004f}), "1920×1080 @ 30");
  EXPECT_EQ(text({1920, 1080, 29.995f}), "1920×1080 @ 30");
  EXPECT_EQ(text({1280, 720, 29.97f}), "1280×720 @ 29.97");
  EXPECT_EQ(text({1, 1, 5e12f}), "1×1 @ 4294967295");
}

TEST(FitWithin, KeepsTheAspectWithEvenSides) {
  using Box = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::uint32_t w, h;
    Box box;
    std::pair<std::uint32_t, std::uint32_t> want;
  };
  const Case cases[] = {
      {1920, 1080, std::nullopt, {1920, 1080}},
      {1920, 1080, std::pair{640u, 640u}, {640, 360}},
      {1001, 1001, std::pair{1000u, 1000u}, {1000, 1000}},
      {3, 3, std::pair{1u, 1u}, {2, 2}},
      {600, 400, std::pair{640u, 640u}, {600, 400}},
      {0, 5000, std::pair{100u, 100u}, {2, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_within(c.w, c.h, c.box), c.want) << c.w << "×" << c.h;
}

TEST(Pick, WantAndUsedFollowTheirKeys) {
  const std::vector<Format> camera{{640, 480, 30}, {1280, 720, 60}, {1280, 720, 30}, {1920, 1080, 30}};
  const auto pick_used = [&](Used u) { return pick(u, camera); };
  EXPECT_EQ(pick_used({std::pair{1280u, 720u}, 30.f}), (Format{1280, 720, 30}));
  EXPECT_EQ(pick_used({std::pair{3840u, 2160u}, std::nullopt}), (Format{1920, 1080, 30}));
  EXPECT_EQ(pick_used({std::nullopt, 50.f}), (Format{640, 480, 30}));  // size comes before rate
  const std::vector<Format> rates{{1280, 720, 30}, {1280, 720, 120}, {1280, 720, 60}};
  EXPECT_EQ(pick(Used{std::nullopt, 50.f}, rates), (Format{1280, 720, 60}));  // the slowest that reaches 50
  EXPECT_EQ(pick(Used{std::nullopt, 200.f}, rates), (Format{1280, 720, 120}));  // else the fastest
  EXPECT_EQ(pick_used({}), std::nullopt);
  EXPECT_EQ(pick(Used{std::nullopt, 30.f}, {}), std::nullopt);

  const std::vector<Format> two{{1280, 720, 30}, {1280, 960, 30}};
  EXPECT_EQ(pick(Want{1280, std::nullopt, std::nullopt}, two), (Format{1280, 720, 30}));
  EXPECT_EQ(pick(Want{}, camera), (Format{1920, 1080, 30}));  // nothing asked: the largest
  EXPECT_EQ(pick(Want{std::nullopt, std::nullopt, 59.f}, camera), (Format{1280, 720, 60}));
  EXPECT_EQ(pick(Want{}, {}), std::nullopt);
}

}  // namespace
}  // namespace zelmor_video_in::source
