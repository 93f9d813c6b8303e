/*
 * Checks Crossings in two ways, built from MixConfig tables and edited through its methods, then
 * the refusals of check_mixes and the reading of one table from TOML. Several tests compare whole
 * sets, maps or even a whole Crossings, so a leftover empty entry fails them as surely as a wrong
 * value does.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ovanti-serial/toml.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"

namespace zelmor::mixes {
namespace {

// A table with nothing but its name set, so each test spells out just the fields it is about.
MixConfig mix(std::string name) {
  MixConfig m;
  m.name = std::move(name);
  return m;
}

// With `in` given, local·b and local·z are both out, whether or not `out` names them. Listing
// replay·x has no effect on pinned; it is in main because main_out does not name it, just like
// peer·new.
TEST(Crossings, PinnedMainTakesOnlyListedLocalChannels) {
  MixConfig main = mix("main");
  main.in = std::vector<std::string>{"local·a", "replay·x"};
  main.out = {"local·b", "mesh·c"};
  Crossings c = Crossings::from_mixes({main});
  EXPECT_EQ(c.pinned, (std::set<std::string>{"local·a"}));
  EXPECT_EQ(c.main_out, (std::set<std::string>{"mesh·c"}));
  EXPECT_TRUE(c.in_main("local·a"));
  EXPECT_FALSE(c.in_main("local·b"));
  EXPECT_FALSE(c.in_main("local·z"));
  EXPECT_TRUE(c.in_main("replay·x"));
  EXPECT_TRUE(c.in_main("peer·new"));
  EXPECT_FALSE(c.in_main("mesh·c"));

  // An empty `in` is not the same as none: the first pins main to no local channel, the second
  // leaves it unpinned.
  MixConfig unpinned = mix("main");
  unpinned.in = std::vector<std::string>{};
  EXPECT_EQ(Crossings::from_mixes({unpinned}).pinned, std::set<std::string>{});
  EXPECT_FALSE(Crossings::from_mixes({mix("main")}).pinned);
}

// The gain of 9 is cut to 4, and local·b is dropped while `in` lists only local·a. Once `in` is
// reset all three gains count, and NaN becomes 0.
TEST(Crossings, UserMixGainsFollowInAndAreMadeSane) {
  MixConfig keys = mix("keys");
  keys.in = std::vector<std::string>{"local·a"};
  keys.gains = {{"local·a", 9.0f}, {"local·b", 0.5f}};
  EXPECT_EQ(Crossings::from_mixes({keys}).user_mixes.at(0).gains,
            (std::map<std::string, float>{{"local·a", 4.0f}}));
  keys.in.reset();
  keys.gains["local·c"] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Crossings::from_mixes({keys}).user_mixes.at(0).gains,
            (std::map<std::string, float>{{"local·a", 4.0f}, {"local·b", 0.5f}, {"local·c", 0.0f}}));
}

// "tone" appears in `in`, `gains` and `mute`, and all three must complete to the same local·tone
// or the gain of 0.5 would not be found. peer·x already has a hub, stays as it is and gets the
// default gain of 1.
TEST(Crossings, AChannelNamedWithoutItsHubIsOneOfThisMachine) {
  MixConfig booth = mix("booth");
  booth.in = std::vector<std::string>{"tone", "peer·x"};
  booth.gains = {{"tone", 0.5f}};
  booth.mute = {"tone"};
  MixConfig main = mix("main");
  main.in = std::vector<std::string>{"tone"};
  main.out = {"drums"};
  const Crossings c = Crossings::from_mixes({booth, main});
  EXPECT_EQ(c.user_mixes.at(0).gains, (std::map<std::string, float>{{"local·tone", 0.5f}, {"peer·x", 1.0f}}));
  EXPECT_EQ(c.mutes.at("booth"), (std::set<std::string>{"local·tone"}));
  EXPECT_EQ(c.pinned, (std::set<std::string>{"local·tone"}));
  // A pinned main sends out no channel of this machine.
  EXPECT_TRUE(c.main_out.empty());
}

TEST(Crossings, SlotsRunOutAtFifteenAndFreedSlotsComeBack) {
  std::vector<MixConfig> tables;
  for (int i = 1; i <= 16; ++i) tables.push_back(mix("m" + std::to_string(i)));
  // m16 is left out silently here; refusing a sixteenth table is the job of check_mixes.
  Crossings c = Crossings::from_mixes(tables);
  ASSERT_EQ(c.user_mixes.size(), 15u);
  EXPECT_EQ(c.user_mixes.back().slot, 15u);
  EXPECT_EQ(c.make("extra", {}).error().to_string(), "this hub makes at most 15 mixes of yours");
  c.unmake("m3");
  ASSERT_TRUE(c.make("extra", {}));
  // The new mix takes slot 3, which m3 gave up, although it sits at the end of the list.
  EXPECT_EQ(c.slot("extra"), 3u);
  EXPECT_EQ(c.slot("replays"), 0u);
  EXPECT_FALSE(c.slot("main"));
}

TEST(Crossings, MakeRefusals) {
  Crossings c;
  // Needed for the last case, which must fail on the existing mix and not on its name.
  ASSERT_TRUE(c.make("drums", {}));
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"replays", "\"replays\" is a mix every hub has"},
      {"local", "\"local\" is a mix every hub has"},
      {"a·b", "\"a·b\" is not a mix name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"},
      {"   ", "\"   \" is not a mix name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"},
      {"drums", "there is a mix \"drums\" already"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.make(k.name, {}).error().to_string(), k.message) << k.name;
  // name_problem returns the complaint, so an empty result means the name is good: 32 characters
  // pass and 33 do not.
  EXPECT_FALSE(name_problem(std::string(32, 'x')));
  EXPECT_TRUE(name_problem(std::string(33, 'x')));
}

// main on and others off, both at 0, are the defaults and leave no entry. After the next two calls
// "keys" differs by its ceiling and "main" by being off, so both are kept.
TEST(Crossings, LimitsKeepOnlyWhatDiffersFromTheDefault) {
  Crossings c;
  c.set_limit("main", true, 0.0f);
  c.set_limit("keys", false, 0.0f);
  EXPECT_TRUE(c.limits.empty());
  c.set_limit("keys", false, -3.0f);
  c.set_limit("main", false, 0.0f);
  EXPECT_EQ(c.limits.size(), 2u);

  MixConfig low = mix("keys"), high = mix("bass");
  low.limiter = LimiterConfig{true, -40.0f};
  high.limiter = LimiterConfig{true, 2.0f};
  // Ceilings from a table are brought into range first: -40 is stored as -20 and 2 as 0.
  Crossings d = Crossings::from_mixes({low, high});
  EXPECT_EQ(d.limits.at("keys").ceiling_db, -20.0f);
  EXPECT_EQ(d.limits.at("bass").ceiling_db, 0.0f);
}

// local·b was out before and so is not pinned, and peer·x is not local. The second call must not
// add local·c, because main is pinned by then.
TEST(Crossings, PinMainKeepsMembershipAndHappensOnce) {
  Crossings c;
  c.main_out = {"local·b"};
  c.pin_main({"local·a", "local·b", "peer·x"});
  EXPECT_EQ(c.pinned, (std::set<std::string>{"local·a"}));
  EXPECT_TRUE(c.main_out.empty());
  EXPECT_FALSE(c.in_main("local·b"));
  EXPECT_TRUE(c.in_main("local·a"));
  c.pin_main({"local·c"});
  EXPECT_EQ(c.pinned, (std::set<std::string>{"local·a"}));
}

// Both "replay" and "replay-2" count as replay hubs. The mute entry goes away completely, since
// its only id was a replay channel.
TEST(Crossings, SavedDropsReplayChannelsAndSessionRestoresThem) {
  Crossings c;
  ASSERT_TRUE(c.make("keys", {{"replay·1", 0.5f}, {"local·a", 1.0f}}));
  c.set_muted("keys", "replay-2·x", true);
  c.main_out = {"replay·y", "local·q"};
  Crossings s = c.saved();
  EXPECT_EQ(s.user_mixes[0].gains, (std::map<std::string, float>{{"local·a", 1.0f}}));
  EXPECT_TRUE(s.mutes.empty());
  EXPECT_EQ(s.main_out, std::set<std::string>{"local·q"});
  // Laying the running state over the saved one must restore everything, which also holds saved to
  // dropping nothing but replay entries.
  EXPECT_EQ(Crossings::with_session(s, c), c);
}

TEST(Crossings, MutesDropTheirEntryWhenEmpty) {
  Crossings c;
  c.set_muted("main", "local·a", true);
  c.set_muted("main", "local·a", false);
  EXPECT_TRUE(c.mutes.empty());
  EXPECT_TRUE(c.lists("main").mute.empty());
}

TEST(Crossings, RenameAndForgetReachEveryPlace) {
  Crossings c;
  ASSERT_TRUE(c.make("keys", {{"local·a", 0.5f}, {"local·b", 2.0f}}));
  c.set_muted("keys", "local·a", true);
  c.pin_main({"local·a"});
  // local·b already exists with gain 2, so this tests the collision: one entry remains, with the
  // 0.5 of the renamed channel. The mute and the pin move along.
  c.rename("local·a", "local·b");
  EXPECT_EQ(c.user_mixes[0].gains, (std::map<std::string, float>{{"local·b", 0.5f}}));
  EXPECT_TRUE(c.muted("keys", "local·b"));
  EXPECT_TRUE(c.in_main("local·b"));
  EXPECT_FALSE(c.in_main("local·a"));

  c.forget("local·b");
  EXPECT_TRUE(c.user_mixes[0].gains.empty());
  EXPECT_TRUE(c.mutes.empty());
  // Pinned is empty but still set, so main does not fall back to taking all local channels.
  EXPECT_EQ(c.pinned, std::set<std::string>{});

  c.set_limit("keys", true, -6.0f);
  c.live.insert("keys");
  // The slot stays 1, while limiter and live timing move to the new name.
  c.rename_mix("keys", "synth");
  EXPECT_EQ(c.slot("synth"), 1u);
  EXPECT_TRUE(c.limits.contains("synth"));
  EXPECT_TRUE(c.live.contains("synth"));
  EXPECT_FALSE(c.exists("keys"));
}

// from_mixes just ignores live on main; the refusal with a sentence comes from check_mixes.
TEST(Crossings, LiveTimingKeptExceptOnMain) {
  MixConfig main = mix("main"), replays = mix("replays");
  main.timing = replays.timing = MixTiming::live;
  EXPECT_EQ(Crossings::from_mixes({main, replays}).live, std::set<std::string>{"replays"});
}

TEST(MixTables, NamesAndCounts) {
  // Gives the refusal as text, or "" when the tables are accepted; the timing applies to main
  // alone.
  auto named = [](std::vector<std::string> names, std::optional<MixTiming> main_timing = std::nullopt) {
    std::vector<MixConfig> tables;
    for (std::string& n : names) {
      tables.push_back(mix(n));
      if (n == "main") tables.back().timing = main_timing;
    }
    auto r = check_mixes(tables);
    return r ? std::string() : r.error().to_string();
  };
  // 17 tables in all, but main and replays do not count, so exactly 15 are the user's own.
  std::vector<std::string> fifteen{"main", "replays"};
  for (int i = 0; i < 15; ++i) fifteen.push_back("m" + std::to_string(i));
  EXPECT_EQ(named(fifteen), "");
  fifteen.push_back("m15");
  EXPECT_EQ(named(fifteen), "16 [[mix]] tables of your own: this hub makes at most 15");
  EXPECT_EQ(
      named({"main"}, MixTiming::live),
      "[[mix]] \"main\": main is the program, in time with the room; make a mix of your own to set live");
  // replays may have a table, but not two.
  EXPECT_EQ(named({"replays", "replays"}), "[[mix]] \"replays\": two mixes of one name");
  EXPECT_EQ(named({"local"}), "[[mix]] \"local\": \"local\" is a mix every hub has");
}

TEST(MixTable, ReadsFromToml) {
  auto read = ovanti_serial::from_toml<MixConfig>(
      "name = \"main\"\nlimiter = { ceiling_db = -3 }\ngains = { \"local·mic\" = 2 }\naudio = 5\ncolour = "
      "1\n");
  ASSERT_TRUE(read) << read.error().to_string();
  // `on` is optional, so false here means that the table did not give it, not that the limiter is
  // off; from_mixes then uses the mix's default.
  EXPECT_FALSE(read->value.limiter->on);
  EXPECT_EQ(read->value.limiter->ceiling_db, -3.0f);
  EXPECT_EQ(read->value.gains.at("local·mic"), 2.0f);
  EXPECT_TRUE(read->value.audio);
  // An unknown key does not fail the read; it is reported by name in `unread`.
  EXPECT_EQ(read->unread, std::vector<std::string>{"colour"});

  // A wrong type and unknown words do fail it, and the words are case-sensitive: "Live" is not
  // accepted.
  for (const char* bad : {"limiter = true\n", "timing = \"Live\"\n", "kind = \"sound\"\n"}) {
    EXPECT_FALSE(ovanti_serial::from_toml<MixConfig>(bad)) << bad;
  }
  // A slot may be a plain channel id or a table with a name and a channel, mixed within one list.
  auto slots = ovanti_serial::from_toml<MixConfig>(
      "inputs = [\"local·cam\", { name = \"b\", channel = \"local·x\" }]\n");
  ASSERT_TRUE(slots) << slots.error().to_string();
  EXPECT_EQ(slots->value.inputs->at(1), FileSlot(NamedSlot{"b", "local·x"}));
}

}  // namespace
}  // namespace zelmor::mixes
