/*
 * Checks beat following from the parsing of its setting up to a running store. The early cases use
 * a follower of their own and pass times in by hand, so nothing has to wait. The last case goes
 * through `Exec` and ends at the follower that `for_hub()` hands out, which is shared by whatever
 * runs in the process. It therefore expects that follower to be off at the start, and empties its
 * commands and turns it off before leaving. A setting has to be made before commands are accepted,
 * which gives that case its order.
 */
#include "ovanti-zelmor/control_plane/plane/beat_follow.hpp"
#include "ovanti-time/host_time.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/exec.hpp"

namespace zelmor::plane::beat_follow {
namespace {

namespace st = zelmor_api::state;

// One audio channel with key 7 and one video channel, enough to tell an input that can be followed
// from one that exists but cannot.
st::HubState with_channels() {
  st::HubState h;
  st::Input input;
  input.name = "local";
  st::Channel spotify;
  spotify.name = "spotify";
  spotify.id = "local·spotify";
  spotify.key = zelmor_api::frames::ChannelKey{7};
  spotify.kind = st::ChannelKind{st::AudioKind{}};
  st::Channel cam;
  cam.name = "cam";
  cam.id = "local·cam";
  cam.kind = st::ChannelKind{st::VideoKind{}};
  input.channels = {spotify, cam};
  h.inputs.push_back(input);
  return h;
}

TEST(BeatFollow, SetChecksTheSourceAndKeepsProposes) {
  const st::HubState h = with_channels();
  const Setting never;
  auto main = set(never, std::string("  main "), std::nullopt, h);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->source, "main");
  EXPECT_FALSE(main->proposes);  // the first call without it: false

  // The bare name is stored as the full id, and leaving out `proposes` keeps the true of the
  // setting before it.
  auto input = set(Setting{Setting::State::source, "main", true}, std::string("spotify"), std::nullopt, h);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->source, "local·spotify");
  EXPECT_TRUE(input->proposes);  // kept

  // A source that is blank once trimmed turns following off, just as a missing one does below.
  auto off = set(*input, std::string("  "), false, h);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->state, Setting::State::off);
  EXPECT_TRUE(off->source.empty());
  EXPECT_EQ(set(*input, std::nullopt, std::nullopt, h)->state, Setting::State::off);

  // "cam" is found, so the message gives its full id; an unknown name is repeated as it was asked.
  EXPECT_EQ(set(never, std::string("cam"), std::nullopt, h).error().message,
            "local·cam is not an audio input: follow `main` or an audio input");
  EXPECT_EQ(set(never, std::string("other·x"), std::nullopt, h).error().message,
            "no input other·x: follow `main` or an audio input");
}

TEST(BeatFollow, TheFollowerFollowsTheSettingAndAChannelThatComesBack) {
  follow::Follow f;
  const Setting spotify{Setting::State::source, "local·spotify", true};
  follow_beat(spotify, with_channels(), f);
  EXPECT_EQ(f.following().kind, follow::Kind::input);
  EXPECT_EQ(f.following().key, 7u);  // the channel's key, which numbers its slot in the mixer
  EXPECT_TRUE(f.proposes());
  // The setting itself is untouched when its input disappears, so passing the same setting again
  // with the channel back is enough to resume.
  follow_beat(spotify, st::HubState{}, f);  // the input was removed
  EXPECT_EQ(f.following().kind, follow::Kind::off);
  follow_beat(spotify, with_channels(), f);
  EXPECT_EQ(f.following().kind, follow::Kind::input);
  follow_beat(Setting{}, with_channels(), f);
  EXPECT_EQ(f.following().kind, follow::Kind::off);
  EXPECT_FALSE(f.proposes());
}

TEST(BeatFollow, CommandArguments) {
  // Both ends of the range are allowed. NaN is among the bad values below because every ordered
  // comparison with it is false, so a check for "too small or too large" alone would let it
  // through.
  EXPECT_TRUE(nudge(500));
  EXPECT_TRUE(nudge(-500));
  for (double bad :
       {500.5, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(nudge(bad).error().message, "ms must be a number from -500 to 500") << bad;
  // Milliseconds become seconds: 250 / 1000 = 0.25. The tap below goes from nanoseconds to
  // seconds, 1,500,000,000 to 1.5.
  EXPECT_EQ(std::get<follow::Nudge>(*nudge(250)).seconds, 0.25);
  EXPECT_TRUE(scale(2));
  EXPECT_TRUE(scale(0.5));
  for (double bad : {1.0, 4.0}) EXPECT_EQ(scale(bad).error().message, "by must be 2 or 0.5");
  EXPECT_EQ(std::get<follow::Tap>(tap(1'500'000'000)).at, 1.5);
}

TEST(BeatFollow, CommandsAreRefusedUnlessFollowing) {
  follow::Follow f;
  const auto refused = send(f, follow::Scale{2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ovanti_api::ApiErrorKind::failed);
  EXPECT_EQ(refused.error().message, "zelmor does not follow the music's beat: set_beat_follow first");
  // Having something to follow is enough for a command to be taken; no beat has been published
  // yet.
  f.set(follow::Kind::main, 0, false);
  EXPECT_TRUE(send(f, follow::Scale{2}));
}

TEST(BeatFollow, HeardAsTheStatusShowsIt) {
  follow::Follow f;
  f.set(follow::Kind::main, 0, false);
  // Published with time 100 and read at 101, so it is one second old and still counts. The nudge
  // is held in seconds and shown in milliseconds: 0.02 becomes 20.
  f.publish(follow::Heard{128, 10, 0.02, 100, 0.8f, true});
  auto h = heard(f, st::LinkMode::waiting, 0, 101);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->bpm, 128);
  EXPECT_DOUBLE_EQ(h->nudge_ms, 20);
  EXPECT_TRUE(h->steers);
  // With proposing off, the estimate steers while waiting or after starting a session without
  // peers, but not in a joined session with one peer.
  EXPECT_FALSE(heard(f, st::LinkMode::joined, 1, 101)->steers);  // proposes off
  EXPECT_TRUE(heard(f, st::LinkMode::started, 0, 101)->steers);
  EXPECT_FALSE(heard(f, st::LinkMode::waiting, 0, 102.5));  // more than 2 s old
}

// Through the store: the setting is committed, saved as `[link] follow`,
// handed to the hub's follower, and opens the way for the beat commands.
TEST(BeatFollow, TheStoreKeepsAndSavesTheSetting) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // config.
  const fs::path dir = fs::temp_directory_path() / ("beat-follow-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path config = dir / "zelmor.toml";
  std::ofstream(config) << "[sync]\nsignal_delay_ms = 0\n";
  StoreInit init;
  init.config = config::ConfigFile{config, std::nullopt, config::Source::CommandLine};
  Exec exec(Store::make(init));
  EXPECT_EQ(follow::for_hub()->following().kind, follow::Kind::off);

  // One poll with an empty waker has to be enough. The outer optional says whether the answer is
  // ready, the inner result whether the command was taken.
  const auto nudge_now = [&](double ms) { return exec.beat_nudge({ms}).poll(ovanti_api::Waker()); };
  auto refused = nudge_now(20);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().message, "zelmor does not follow the music's beat: set_beat_follow first");

  auto patch = exec.set_beat_follow({std::string("main"), true}).poll(ovanti_api::Waker());
  ASSERT_TRUE(patch && *patch) << (patch && !*patch ? patch->error().message : "");
  EXPECT_EQ(follow::for_hub()->following().kind, follow::Kind::main);
  EXPECT_TRUE(follow::for_hub()->proposes());
  {
    auto held = exec.lock();
    EXPECT_EQ(held->state().beat_follow.source, std::optional<std::string>("main"));
    // Saving is put off until it is due; passing a time one hour ahead makes it due at once, so
    // the file can be read right after. The block then gives up the lock before the next command.
    held->flush_all(Clock::now() + std::chrono::hours(1));
  }
  std::ifstream in(config);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("follow = \"main\""), std::string::npos) << text;
  EXPECT_NE(text.find("follow_proposes = true"), std::string::npos) << text;

  auto sent = nudge_now(20);
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ((*sent)->mode, st::LinkMode::waiting);  // Link has not reported: the estimate alone

  // Once Link reports, a command answers the session as it stands (its
  // position, tempo and peers) with what the follower hears in it.
  st::LinkStatus session;
  session.bpm = 90;
  session.beat = 12.5;
  session.mode = st::LinkMode::joined;
  session.peers = 2;
  exec.lock()->observe_link(session);
  // Real host time is needed here: the command reads the clock itself, and a beat more than two
  // seconds old would be left out of the answer.
  const double now_s = static_cast<double>(ovanti_time::HostTime::now().nanos) / 1e9;
  follow::for_hub()->publish(follow::Heard{91, now_s, 0, now_s, 0.9f, true});
  auto tapped = exec.beat_tap({}).poll(ovanti_api::Waker());
  ASSERT_TRUE(tapped && *tapped);
  // Session and follower get different tempos, 90 and 91, so a mix-up of the two sources would
  // show.
  EXPECT_EQ((*tapped)->bpm, 90);
  EXPECT_EQ((*tapped)->beat, 12.5);
  EXPECT_EQ((*tapped)->peers, 2u);
  EXPECT_EQ((*tapped)->mode, st::LinkMode::joined);
  ASSERT_TRUE((*tapped)->follow);
  EXPECT_EQ((*tapped)->follow->bpm, 91);
  EXPECT_TRUE((*tapped)->follow->steers);  // locked, and proposing into the joined session
  EXPECT_EQ(exec.beat_scale({3}).poll(ovanti_api::Waker())->error().message, "by must be 2 or 0.5");
  // Takes out the commands queued by the nudge and the tap, so that none stay behind in the shared
  // follower.
  while (follow::for_hub()->take()) {
  }
  ASSERT_TRUE(exec.set_beat_follow({std::nullopt, std::nullopt}).poll(ovanti_api::Waker()));
  EXPECT_EQ(follow::for_hub()->following().kind, follow::Kind::off);
  EXPECT_TRUE(follow::for_hub()->proposes());  // kept while off
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zelmor::plane::beat_follow
