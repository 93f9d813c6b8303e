/*
 * Pins down the text forms of audio sources: how a typed source is parsed and written back, and
 * how a capture is packed into one key string and read again. The keys link the tests, since
 * capture_key produces them, parse_key and split_pick take them apart, and the clip rule decides
 * by them. Keys are compared as exact text, so a change of format must be carried through here.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/inputs/channel.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"

namespace zelmor::inputs {
namespace {

// The prefix matches in any case, and empty list items are dropped while repeats stay: "APP:
// com.a.b , ,Music" becomes app:com.a.b,Music. A plain device name keeps its blanks. An app: list
// may not hold "this" in any case, but all-except: may. Errors quote the text as typed.
TEST(AudioSource, ParsedToTheirTextFormOrRefused) {
  struct Case {
    const char* text;
    const char* spec_or_error;
    bool ok;
  } cases[] = {
      {"APP: com.a.b , ,Music", "app:com.a.b,Music", true},
      {"app:Music,Music", "app:Music,Music", true},
      {"all-except:", "all-except:", true},
      {"All-Except: this ", "all-except:this", true},
      {"rtp:5004", "rtp:5004", true},
      {"rtp: [fe80::1] : 5004 ", "rtp:[fe80::1]:5004", true},
      {"rtp:studio.local:+5004", "rtp:studio.local:5004", true},
      {"CLIP: loops/a.wav", "clip:loops/a.wav", true},
      {"ndi: Stage ", "ndi:Stage", true},
      {"  MacBook Mic ", "  MacBook Mic ", true},
      {"app:", "source \"app:\" names no app (app:<bundle id or executable>; list_apps shows them)", false},
      {"App: Music, , THIS",
       "source \"App: Music, , THIS\" taps zelmor itself: its own output would come back in (feedback)",
       false},
      {"rtp::5004", "source \"rtp::5004\" is not rtp:<port> or rtp:<host>:<port>", false},
      {"rtp:0", "source \"rtp:0\" is not rtp:<port> or rtp:<host>:<port>", false},
      {"rtp:70000", "source \"rtp:70000\" is not rtp:<port> or rtp:<host>:<port>", false},
      {"rtp:-5", "source \"rtp:-5\" is not rtp:<port> or rtp:<host>:<port>", false},
      {"ndi:   ", "source \"ndi:   \" names no NDI sender (ndi:<name>; list_video_sources shows them)",
       false},
      {"clip:  ", "source \"clip:  \" names no file (clip:<file>)", false},
  };
  for (const Case& c : cases) {
    auto parsed = AudioSource::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? parsed->spec() : parsed.error().to_string(), c.spec_or_error) << c.text;
  }
  auto rtp = AudioSource::parse("rtp: 5004 ");
  EXPECT_EQ(std::get<RtpSpec>(*rtp), (RtpSpec{std::nullopt, 5004}));
}

// Channels run from 1 to 64, and a pair may be reversed but not repeated. A single number fills
// both sides, so channel 3 reads as 3, 3. If the suffix doesn't parse, there is no pick and the
// whole text stays the name.
TEST(AudioSource, PicksReadFromTheEndOfAName) {
  struct Case {
    const char* text;
    std::optional<Pick> pick;
  } cases[] = {
      {"Card (channels 2+1)", Pick{2, 1}},
      {"Card (channel 3)", Pick{3, 3}},
      {"Card (channel 1+2)", Pick{1, 2}},
      {"Card (channels 4)", Pick{4, 4}},
      {"Card (channels 2 + 1)", std::nullopt},
      {"Card (channel 0)", std::nullopt},
      {"Card (channel 65)", std::nullopt},
      {"Card (channels 2+2)", std::nullopt},
      {"Card (channels 1+2+3)", std::nullopt},
      {"Card (channelx 1)", std::nullopt},
      {"Card", std::nullopt},
  };
  for (const Case& c : cases) {
    Picked p = split_pick(c.text);
    EXPECT_EQ(p.pick, c.pick) << c.text;
    EXPECT_EQ(p.name, c.pick ? "Card" : c.text) << c.text;
  }
}

// An unset tap_mute is written as muted, while unmuted adds no suffix. app:this isn't a valid
// source, so its text passes through bare. A device key reads back as the name alone, with
// split_pick supplying the channels, whereas an NDI capture holds its own pick.
TEST(CaptureKey, WrittenAndReadBack) {
  EXPECT_EQ(key("app:Music", std::nullopt, std::nullopt), "app:Music (muted)");
  EXPECT_EQ(key("app:Music", TapMute::unmuted, std::nullopt), "app:Music");
  EXPECT_EQ(key(" Card ", std::nullopt, Pick{1, 2}), " Card  (channels 1+2)");
  EXPECT_EQ(key("app:this", std::nullopt, std::nullopt), "app:this");

  std::string device = key("Card", std::nullopt, Pick{1, 2});
  EXPECT_EQ(parse_key(device), Capture(capture::Device{"Card"}));
  EXPECT_EQ(split_pick(device).pick, (Pick{1, 2}));

  // Reading an all-except: key puts zelmor itself first in the list, and naming "this" explicitly
  // doesn't add it twice.
  EXPECT_EQ(parse_key(key("all-except:Music", TapMute::muted_when_tapped, std::nullopt)),
            Capture(capture::AppTap{Tap{{App::self(), App{"Music"}}, true}, TapMute::muted_when_tapped}));
  EXPECT_EQ(parse_key(key("all-except:this", std::nullopt, std::nullopt)),
            Capture(capture::AppTap{Tap{{App::self()}, true}, TapMute::muted}));
  EXPECT_TRUE(std::holds_alternative<capture::Bad>(parse_key("app:this")));
  EXPECT_EQ(parse_key("ndi:Stage (channel 2)"), Capture(capture::Ndi{"Stage", Pick{2, 2}}));
  // The escape ends before M because M isn't a hex digit; a name starting with A to F would need a
  // split literal.
  EXPECT_EQ(parse_key("app-channel:apps\x1fMusic"), Capture(capture::AppChannel{"apps", "Music"}));
  EXPECT_EQ(parse_key("rtp:[::1]:5004"), Capture(RtpSpec{"::1", 5004}));
}

// The bundle id and the number 42 both find the same app, so it is named twice. An app missing
// from the list gives app: no label, yet all-except: shows it by its own text.
TEST(SourceLabel, ShortWordsForKnownSources) {
  std::vector<AppInfo> apps{{"Music", 42, "com.apple.Music", "app:com.apple.Music"}};
  EXPECT_EQ(label("rtp:5004", apps), "RTP in :5004");
  EXPECT_EQ(label("rtp:host:5004", apps), "RTP in :5004 from host");
  EXPECT_EQ(label("clip:/a/b/loop.wav", apps), "clip loop.wav");
  EXPECT_EQ(label("ndi:Stage", apps), "NDI Stage");
  EXPECT_EQ(label("app:com.apple.Music,42", apps), "Music, Music");
  EXPECT_EQ(label("all-except:Other", apps), "everything but zelmor, Other");
  EXPECT_EQ(label("app:Other", apps), std::nullopt);
  EXPECT_EQ(label("Card", apps), std::nullopt);
}

// Setting the same source again must keep the uid and buffer size, because they still describe
// that device. At the end, 3, 3 isn't a valid pair, so capture_key writes the device without a
// pick.
TEST(InputChannel, SetSourceForgetsWhatBelongedToTheOldDevice) {
  InputChannel row = InputChannel::make("mic", InputKind::audio);
  row.set_source("Card");
  row.device_uid = "uid-1";
  row.buffer_frames = 128;
  row.set_source("Card");
  EXPECT_EQ(row.device_uid, "uid-1");
  EXPECT_EQ(row.buffer_frames, 128u);
  row.set_source("app:Music");
  EXPECT_FALSE(row.device_uid);
  EXPECT_FALSE(row.buffer_frames);

  row.tap_mute = TapMute::unmuted;
  EXPECT_EQ(row.capture_key(), "app:Music");
  row.set_source("Card");
  row.device_channels = std::vector<std::uint16_t>{3, 3};
  EXPECT_EQ(row.capture_key(), "Card");
}

// of_capture answers true for captures that aren't watched. A channel pick on a device key doesn't
// alter the answer.
TEST(ClipRule, OnlyNamedDeviceInputsAndRtpInputsAreWatched) {
  struct Case {
    std::string key;
    bool unwatched;
  };
  const std::vector<Case> cases{
      {"", true},
      {key("Card", std::nullopt, Pick{1, 2}), false},
      {"Card", false},
      {key("app:Music", TapMute::unmuted, std::nullopt), true},
      {key("all-except:this", std::nullopt, std::nullopt), true},
      {"app-channel:apps\x1fMusic", true},
      {"rtp:5004", false},
      {"ndi:Stage", true},
      {"clip:/a/b/loop.wav", true},
  };
  for (const Case& c : cases) EXPECT_EQ(clip::Rule::of_capture(c.key), c.unwatched) << c.key;
}

}  // namespace
}  // namespace zelmor::inputs
