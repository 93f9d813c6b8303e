// The capture checks of the present view: absent devices, recordings that
// need the Microphone, and channels their statuses report unplugged.
#include "ovanti-zelmor/setup/inputs/checks.hpp"

#include <gtest/gtest.h>

#include "zelmor-api/state/names.hpp"

namespace zelmor::inputs::checks {
namespace {

using zelmor_api::state::InputKind;

InputChannel audio(std::string name, std::string source) {
  InputChannel c = InputChannel::make(std::move(name), InputKind::audio);
  c.set_source(std::move(source));
  return c;
}

std::vector<InputChannel> table() {
  std::vector<InputChannel> t;
  t.push_back(audio("drums", "Studio Interface (channel 3)"));
  t.push_back(audio("blank", "   "));
  t.push_back(audio("phones", "Headphones"));
  t.push_back(audio("lower", "studio interface"));
  InputChannel off = audio("off", "Gone Box");
  off.enabled = false;
  t.push_back(off);
  InputChannel own = audio("own", "Gone Box");
  own.of = "tap";
  t.push_back(own);
  t.push_back(InputChannel::make("pad", InputKind::pad));
  return t;
}

TEST(ChannelChecks, AbsentDevicesAndRecordingsLookOnlyAtTheCheckedChannels) {
  const std::vector<ListedDevice> devices = {{"Studio Interface", 2}, {"Headphones", 0}};
  // A listed name in another case is another device; a blank source is
  // never absent; a disabled channel and an app's own channel never count.
  EXPECT_EQ(absent_devices(table(), devices),
            (std::vector<std::pair<std::string, std::string>>{{"lower", "studio interface"}}));
  EXPECT_EQ(absent_devices(table(), {}),
            (std::vector<std::pair<std::string, std::string>>{
                {"drums", "Studio Interface"}, {"phones", "Headphones"}, {"lower", "studio interface"}}));
  // Recording an output-only device taps it: no Microphone needed.
  EXPECT_EQ(recording(table(), devices, [](std::string_view) { return false; }),
            std::vector<std::string>{"drums"});
  EXPECT_TRUE(recording(table(), devices, [](std::string_view c) { return c == "drums"; }).empty());
}

TEST(ChannelChecks, MonitorCapturesAreTheCheckedChannelsByTheirIdsAndKeys) {
  // A disabled channel, an app's own channel and a pad never reach the
  // feedback check; the others keep table order under this hub's ids.
  const auto captures = monitor_captures(table());
  std::vector<std::string> ids;
  for (const auto& [id, key] : captures) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{zelmor_api::state::channel_id("local", "drums"),
                                           zelmor_api::state::channel_id("local", "blank"),
                                           zelmor_api::state::channel_id("local", "phones"),
                                           zelmor_api::state::channel_id("local", "lower")}));
  EXPECT_EQ(captures[0].first, "local\u00b7drums");
  EXPECT_EQ(captures[2].second, *audio("phones", "Headphones").capture_key());
}

TEST(ChannelChecks, UnpluggedOnlyWhenTheStatusBeginsWithTheDevicesWords) {
  const auto words = [](std::string_view d) { return zelmor_api::state::unplugged_words(d); };
  const std::string gone = words("Studio Interface") + " (since 12:00)";
  EXPECT_EQ(unplugged(table(), {{"drums", gone}}, words), std::vector<std::string>{"drums"});
  EXPECT_TRUE(unplugged(table(), {{"drums", "failed: " + gone}}, words).empty());
  EXPECT_TRUE(unplugged(table(), {{"phones", gone}}, words).empty());
  EXPECT_TRUE(unplugged(table(), {}, words).empty());
}

TEST(ChannelChecks, OwnChannelsNamedForARemovedTapComeInAppOrder) {
  const std::map<std::pair<std::string, std::string>, std::string> names = {
      {{"tap", "b.app"}, "Browser"}, {{"tap", "a.app"}, "Audio"}, {{"tapper", "a.app"}, "Other"}};
  EXPECT_EQ(own_channels_of("tap", names), (std::vector<std::string>{"Audio", "Browser"}));
  EXPECT_TRUE(own_channels_of("ta", names).empty());
}

TEST(ChannelChecks, ClipsBeforeTheGainAreNamedDeviceAndRtpCaptures) {
  std::vector<InputChannel> t = table();
  t.push_back(audio("stream", "rtp:5004"));
  t.push_back(audio("player", "app:Music"));
  t.push_back(audio("loop", "clip:/a/loop.wav"));
  // The blank source is the default input, which the clip rule covers.
  EXPECT_EQ(clips_before_gain(t), (std::vector<std::string>{"drums", "phones", "lower", "stream"}));
}

}  // namespace
}  // namespace zelmor::inputs::checks
