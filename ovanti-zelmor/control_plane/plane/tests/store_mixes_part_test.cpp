// The mixes part on its own: the gain tables it keeps in a bare running
// setup, the names it reads there, and the solo marks it keeps.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_mixes.hpp"

namespace zelmor::plane::store_mixes_part_test {
namespace {

using TheMixes = parts::Mixes;

// A name is trimmed before it is looked up, so "  booth " finds the user mix "booth". "replays"
// resolves though the setup lists no such user mix. The refusal names main and replays first, then
// the user mixes.
TEST(MixesPart, MixNamesAreTrimmedAndARefusalListsTheKnownOnes) {
  Sync sync;
  sync.crossings.user_mixes.push_back(mixes::UserMix{"booth", 1, {}});
  EXPECT_EQ(TheMixes::audio_mix(sync, "  booth "), "booth");
  EXPECT_EQ(TheMixes::audio_mix(sync, "replays"), "replays");
  auto refused = TheMixes::audio_mix(sync, "stage");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no mix \"stage\": there are main, replays, booth");
}

// A channel's gain may be keyed by its bare name or by its id, "local·" and the name. The setter
// writes the id form and drops the bare key: 0.3 under "voice" gives way to 0.5 under
// "local·voice", so one channel never ends up with two rows here.
TEST(MixesPart, MainGainsLiveUnderIdsAndUnityIsNoRow) {
  Sync sync;
  sync.main_gains["voice"] = 0.3F;  // as a hand-written configuration may key it
  TheMixes::set_main_gain(sync, "voice", 0.5F);
  EXPECT_EQ(sync.main_gains, (std::map<std::string, float, std::less<>>{{"local\u00B7voice", 0.5F}}));

  sync.main_gains["keys"] = 0.25F;
  // The router's table is keyed by id throughout, so the bare "keys" row reaches it as
  // "local·keys" with its 0.25 unchanged.
  TheMixes::gains_to_router(sync);
  EXPECT_EQ(sync.router.main_gains,
            (std::map<std::string, float, std::less<>>{{"local\u00B7keys", 0.25F}, {"local\u00B7voice", 0.5F}}))
      << "the router finds every gain by its id";

  // Unity is stored as no row at all: setting 1.0 erases the 0.5, and a reader must take a missing
  // row as 1.0.
  TheMixes::set_main_gain(sync, "voice", 1.0F);
  EXPECT_FALSE(sync.main_gains.contains("local\u00B7voice"));
}

TEST(MixesPart, AChannelsGainsFollowItsRenameRebindAndRemovalAndKeptOnesGoBack) {
  using Gains = std::map<std::string, float, std::less<>>;
  Sync sync;
  // One bare key and two ids, so that each step below is tried on both forms.
  sync.main_gains = {{"voice", 0.3F}, {"local\u00B7keys", 0.5F}};
  sync.replays_gains = {{"local\u00B7voice", 0.7F}};
  // Taken before the first change, since put_back can restore only what was there when keep ran.
  const TheMixes::Kept kept = TheMixes::keep(sync);

  // A bare key keeps its form.
  TheMixes::rename_channel(sync, {"local\u00B7voice", "voice"}, {"local\u00B7vox", "vox"});
  EXPECT_EQ(sync.main_gains, (Gains{{"local\u00B7keys", 0.5F}, {"vox", 0.3F}}));
  EXPECT_EQ(sync.replays_gains, (Gains{{"local\u00B7vox", 0.7F}}));

  // The target's own gain goes; the source's, by either key, is the target's by id.
  TheMixes::rebind_channel(sync, "local\u00B7vox", "vox", {"local\u00B7keys", "keys"}, false);
  EXPECT_EQ(sync.main_gains, (Gains{{"local\u00B7keys", 0.3F}}));
  EXPECT_EQ(sync.replays_gains, (Gains{{"local\u00B7keys", 0.7F}}));
  EXPECT_FALSE(sync.crossings.in_main("local\u00B7keys")) << "in main as the caller says";

  sync.main_gains["keys"] = 0.2F;
  // With no bare name given, only the id's rows go, from both tables; the "keys" row needs the
  // second call, which names it.
  TheMixes::forget_gains(sync, "local\u00B7keys", std::nullopt);
  EXPECT_EQ(sync.main_gains, (Gains{{"keys", 0.2F}})) << "a bare key stays unless named";
  TheMixes::forget_gains(sync, "local\u00B7keys", "keys");
  EXPECT_TRUE(sync.main_gains.empty());
  EXPECT_TRUE(sync.replays_gains.empty());

  TheMixes::put_back(sync, kept);
  EXPECT_EQ(sync.main_gains, kept.main_gains);
  EXPECT_EQ(sync.replays_gains, kept.replays_gains);
  EXPECT_EQ(sync.crossings, kept.crossings);
}

// The result has three outcomes: an error for a replay or channel that isn't there, a value
// holding nothing for a local channel, and a value holding the channel found. Callers must check
// both layers before reading it.
TEST(MixesPart, ReplayChannelsAreFoundAmongThePlayingReplaysOnly) {
  router::Playing p;
  p.hub = "replay-1";
  inputs::InputChannel voice;
  voice.name = "voice";
  voice.kind = zelmor_api::state::InputKind::audio;
  p.channels.push_back(voice);
  const std::vector<router::Playing> playing{p};

  auto found = TheMixes::replay_channel(playing, "replay-1\u00B7voice");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->channel, "voice");
  auto local = TheMixes::replay_channel(playing, "local\u00B7voice");
  ASSERT_TRUE(local);
  EXPECT_FALSE(*local) << "a local channel is looked for elsewhere";

  const std::pair<const char*, const char*> refusals[] = {
      {"replay-2\u00B7voice", "no replay \"replay-2\" is playing"},
      {"replay-1\u00B7keys", "replay-1 has no channel \"keys\"; channels: replay-1\u00B7voice"},
  };
  for (const auto& [reference, message] : refusals) {
    auto refused = TheMixes::replay_channel(playing, reference);
    ASSERT_FALSE(refused) << reference;
    EXPECT_EQ(refused.error().message, message);
  }

  Sync sync;
  sync.router.replays = playing;
  // The gain is written to the replay in the setup's router, keyed by the channel's full
  // reference.
  ASSERT_TRUE(TheMixes::set_replayed_gain(sync, **found, 0.5F));
  EXPECT_EQ(sync.router.replays[0].gains.at("replay-1\u00B7voice"), 0.5F);
  // The channel found earlier is still at hand, but its replay is looked for again when the gain
  // is set, so one that ended in between is refused by name.
  sync.router.replays.clear();
  auto stopped = TheMixes::set_replayed_gain(sync, **found, 0.5F);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "replay-1 has stopped");
}

// The longest delay is itself allowed: 5000 ms passes and 5001 ms is refused, not clamped.
TEST(MixesPart, DelaysAndSoloMarks) {
  EXPECT_EQ(TheMixes::delay(kMaxDelayMs), kMaxDelayMs);
  auto long_one = TheMixes::delay(kMaxDelayMs + 1);
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error().message, "5001 ms is more than the 5000 ms a delay may be");

  parts::Mixes mixes;
  // The return value says whether the report differs from the marks already kept.
  EXPECT_TRUE(mixes.observe_soloed({"local\u00B7voice"}));
  EXPECT_FALSE(mixes.observe_soloed({"local\u00B7voice"})) << "the same report changes nothing";
  EXPECT_EQ(mixes.soloed(), std::vector<std::string>{"local\u00B7voice"});
}

}  // namespace
}  // namespace zelmor::plane::store_mixes_part_test
