/*
 * Checks plain values, with no sound system: how typed text becomes an identity, which programs an
 * identity matches, and how identities, programs and statuses are put into words. Parsing and
 * matching run through tables, and a failing entry is named in the message.
 */
#include "ovanti-zelmor/audio/apps/identity.hpp"

#include <gtest/gtest.h>

namespace zelmor::apps {
namespace {

TEST(AppParse, TextsBecomeIdentities) {
  struct Case {
    std::string text;
    App want;
  };
  // A trimmed run of digits is a pid if it fits in 32 bits, so 007 is 7 but 99999999999 stays a
  // name. Other dotted text is a bundle, as 12.34 shows, unless a part is empty, it holds a space
  // or slash, or it ends in .app in either case. Trimming covers Unicode spaces too.
  const Case cases[] = {
      {"pid 42", App::name("pid 42")},
      {"1234", App::process(1234)},
      {"99999999999", App::name("99999999999")},
      {"  42 ", App::process(42)},
      {"-5", App::name("-5")},
      {"007", App::process(7)},
      {"com.apple.Music", App::bundle("com.apple.Music")},
      {"12.34", App::bundle("12.34")},
      {"Music.app", App::name("Music.app")},
      {"Music.APP", App::name("Music.APP")},
      {"com..apple", App::name("com..apple")},
      {".hidden", App::name(".hidden")},
      {"trailing.", App::name("trailing.")},
      {"my app.beta", App::name("my app.beta")},
      {"a/b.c", App::name("a/b.c")},
      {"\u2003firefox\u00a0", App::name("firefox")},
      {"", App::name("")},
  };
  for (const auto& c : cases) EXPECT_EQ(App::parse(c.text), c.want) << c.text;
}

Proc proc(std::int32_t pid, std::optional<std::string> bundle, std::optional<std::string> path,
          std::vector<std::string> devices = {}) {
  // Object and pid differ by 100, so code that mixed them up would fail the pid cases: pid 7 has
  // object 107.
  return Proc{.object = 100u + static_cast<std::uint32_t>(pid),
              .pid = pid,
              .bundle = std::move(bundle),
              .path = std::move(path),
              .running = false,
              .devices = std::move(devices)};
}

TEST(AppMatch, IdentitiesFindTheirPrograms) {
  const std::string loop = "com.ovanti.audio.zelmor.";
  struct Case {
    App app;
    Proc p;
    bool want;
  };
  // Names are compared with the path's file name ignoring case, but only a lowercase .app may be
  // dropped first, so Music.APP misses /usr/bin/music. A bundle also covers identifiers that go on
  // with a dot: com.apple.music takes COM.APPLE.MUSIC.helper, while com.apple.Music does not take
  // com.apple.MusicHelper. The device prefix is compared with case.
  const Case cases[] = {
      {App::name("Music.app"), proc(1, {}, "/Applications/Music.app/Contents/MacOS/Music"), true},
      {App::name("Music.app"), proc(1, {}, "/usr/bin/music"), true},
      {App::name("Music.APP"), proc(1, {}, "/usr/bin/music"), false},
      {App::name("Music.APP"), proc(1, {}, "/opt/MUSIC.app"), true},
      {App::name("Music"), proc(1, "Music", std::nullopt), false},
      {App::name("firefox"), proc(1, {}, "firefox"), true},
      {App::name("fire"), proc(1, {}, "/usr/bin/firefox"), false},
      {App::bundle("com.apple.music"), proc(1, "com.apple.Music", {}), true},
      {App::bundle("com.apple.music"), proc(1, "COM.APPLE.MUSIC.helper", {}), true},
      {App::bundle("com.apple.Music"), proc(1, "com.apple.MusicHelper", {}), false},
      {App::bundle("com.apple.Music"), proc(1, {}, "/x/com.apple.Music"), false},
      {App::process(7), proc(7, {}, {}), true},
      {App::process(7), proc(8, {}, {}), false},
      {App::own(), proc(99, {}, {}), true},
      {App::plays_into(loop), proc(1, {}, {}, {loop + "loopback-1"}), true},
      {App::plays_into(loop), proc(1, {}, {}, {"COM.OVANTI.AUDIO.ZELMOR.loopback-1"}), false},
  };
  // The 99 is the caller's own pid, which lets own() match the process with pid 99.
  for (const auto& c : cases) EXPECT_EQ(c.app.matches(c.p, 99), c.want) << c.app.shown();
}

TEST(AppShown, DisplayForms) {
  EXPECT_EQ(App::process(42).shown(), "pid 42");
  EXPECT_EQ(App::own().shown(), "this process");
  EXPECT_EQ(App::plays_into("com.x.").shown(), "whatever plays into com.x.*");
  EXPECT_EQ(App::bundle("com.x").shown(), "com.x");
  AppTap tap{AppTap::Kind::Only, {App::name("Music"), App::process(3)}, Mute::Muted};
  EXPECT_EQ(tap.names(), "Music, pid 3");
}

TEST(AppInfoTest, CardsAndTheWayBack) {
  // The name comes from the bundle or the path's last part, and from the pid when both are absent;
  // app() turns the card back into the matching kind of identity.
  const auto bare = AppInfo::of(proc(12, {}, {}), 1);
  EXPECT_EQ(bare.name, "pid 12");
  EXPECT_EQ(bare.app(), App::process(12));
  const auto bundled = AppInfo::of(proc(13, "org.mozilla.firefox", {}), 13);
  EXPECT_EQ(bundled.name, "org.mozilla.firefox");
  EXPECT_TRUE(bundled.own);
  EXPECT_EQ(bundled.app(), App::bundle("org.mozilla.firefox"));
  const auto pathed = AppInfo::of(proc(14, {}, "/usr/lib/firefox/firefox-bin"), 1);
  EXPECT_EQ(pathed.name, "firefox-bin");
  EXPECT_EQ(pathed.app(), App::name("firefox-bin"));
  EXPECT_EQ(describe({}), "");
  EXPECT_EQ(describe({bare, pathed}), "pid 12 (pid 12), firefox-bin (pid 14)");
}

TEST(AppInfoTest, PlayingFirstThenByNameIgnoringCase) {
  auto zoom = proc(1, {}, "/bin/zoom");
  zoom.running = true;
  // Plain byte order would put Beta before alpha; zoom leads because it alone is running.
  const auto listed =
      infos({proc(2, {}, "/bin/Beta"), proc(3, {}, "/bin/Alpha"), zoom, proc(4, {}, "/bin/alpha")}, 0);
  std::vector<std::string> names;
  for (const auto& i : listed) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zoom", "Alpha", "alpha", "Beta"}));
}

TEST(AppStatusText, EveryForm) {
  const AppInfo music{"Music", {}, "/bin/Music", 412, true, false};
  EXPECT_EQ(text(status::Waiting{"Music", std::nullopt}), "waiting for Music");
  EXPECT_EQ(text(status::Waiting{"Music", "Music (pid 412) exited"}),
            "Music (pid 412) exited; waiting for Music");
  EXPECT_EQ(text(status::Tapping{{music}, {}, 48000, false}), "tapping Music (pid 412) at 48000 Hz");
  // An exclusion that found no program reads as everything, and the missing x is not mentioned.
  EXPECT_EQ(text(status::Tapping{{}, {"x"}, 44100, true}), "tapping everything at 44100 Hz");
  EXPECT_EQ(text(status::Tapping{{music}, {}, 48000, true}),
            "tapping everything except Music (pid 412) at 48000 Hz");
  EXPECT_EQ(text(status::Failed{"no"}), "tap failed: no");
}

}  // namespace
}  // namespace zelmor::apps
