/*
 * Checks how [[input]] tables become the local hub's input table and what that table accepts.
 * Config tables pass through from_config or merge into channels, and validate accepts these or
 * answers with one problem. The problem texts are compared whole, so rewording a message in the
 * validator means rewording it here. The later tests cover comparison, renamed devices, the split
 * between routing and config, reading from TOML and reordering. No state is shared between tests.
 */
#include <functional>

#include <gtest/gtest.h>

#include "ovanti-serial/toml.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "zelmor-api/state/placement.hpp"

// Fixtures name only the keys a case sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zelmor::inputs {
namespace {

// Writes the device field directly instead of calling set_source, so the text reaches validate as
// given, and a row without a source leaves the field unset.
InputChannel row(std::string name, InputKind kind, std::optional<std::string> source = std::nullopt) {
  InputChannel r = InputChannel::make(std::move(name), kind);
  r.device = std::move(source);
  return r;
}

// Gives an empty string when the rows pass and the error's full text otherwise. The default of
// 9000 plays the part of [osc] listen_port, so cases that use port 9000 collide with the shared
// port.
std::string problem(std::vector<InputChannel> rows, std::uint16_t shared = 9000) {
  Inputs in;
  in.channels = std::move(rows);
  auto checked = in.validate(shared);
  return checked ? "" : checked.error().to_string();
}

// The two tables named local fold into one, and studio between them is skipped with a warning.
// Channels keep the order in which their names first appear, so cam comes last.
TEST(InputTable, TwoLocalTablesMergeByName) {
  tables::InputConfig first, second, other;
  first.name = second.name = "local";
  other.name = "studio";
  first.filter = std::vector<std::string>{"/a/"};
  // None of these gives a kind: osc has neither a source nor an of and becomes an OSC channel,
  // while mic has a source and own an of, and both become audio.
  first.channel = {
      {.name = "osc"}, {.name = "mic", .source = "Card", .mute = true}, {.name = "own", .of = "apps"}};
  // The second mic updates the first instead of adding a row: its mute goes from true to false,
  // and its offset of 9000 ms is cut to 5000.
  second.channel = {{.name = "mic", .offset_ms = 9000, .mute = false},
                    {.name = "cam", .kind = tables::InputKind::video}};
  std::vector<std::string> warnings;
  Inputs in = Inputs::from_config({first, other, second}, &warnings);
  EXPECT_EQ(warnings,
            std::vector<std::string>{
                "[[input]] \"studio\": only the local hub's channels are configurable yet; skipped"});
  EXPECT_EQ(in.filter, std::vector<std::string>{"/a/"});
  ASSERT_EQ(in.channels.size(), 4u);
  EXPECT_EQ(in.channels[0].kind, InputKind::osc);
  EXPECT_EQ(in.channels[1].kind, InputKind::audio);
  EXPECT_FALSE(in.channels[1].mute);
  EXPECT_EQ(in.channels[1].offset_ms, 5000u);
  EXPECT_EQ(in.channels[2].kind, InputKind::audio);
  // Keys number the hub's own channels in order. The app's own channel gets none and uses up no
  // number, so cam, at index 3, has key 2.
  EXPECT_EQ(in.channels[0].key, 0u);
  EXPECT_EQ(in.channels[1].key, 1u);
  EXPECT_FALSE(in.channels[2].key);
  EXPECT_EQ(in.channels[3].key, 2u);
}

// A new source makes the old uid stale, but a uid given in the same table belongs to the new
// source. If merge cleared the field after storing it, "new" would be lost along with "old".
TEST(InputTable, SourceAndUidInOneTableKeepTheUid) {
  Inputs in;
  in.merge({.name = "mic", .source = "Card"});
  in.channels[0].device_uid = "old";
  in.merge({.name = "mic", .source = "Other", .device_uid = "new"});
  EXPECT_EQ(in.channels[0].device_uid, "new");
}

// Each case pairs some rows with the message validate must give, empty when they pass. In the port
// cases the later row is the one refused, whether it is the OSC channel or the RTP input. A host
// doesn't make an RTP port distinct, so rtp:5004 and rtp:h:5004 clash.
TEST(InputValidation, RowChecksInOrder) {
  // Takes the row by value and returns the edited copy, so osc, mic and cam stay unchanged for the
  // cases that follow.
  auto with = [](InputChannel r, std::function<void(InputChannel&)> edit) {
    edit(r);
    return r;
  };
  InputChannel osc = row("osc", InputKind::osc);
  InputChannel mic = row("mic", InputKind::audio, "Card");
  InputChannel cam = row("cam", InputKind::video, "camera:1");
  struct Case {
    std::vector<InputChannel> rows;
    const char* message;
  } cases[] = {
      {{}, ""},
      {{osc, mic, cam}, ""},
      {{row("a/b", InputKind::osc)},
       "[[input.channel]] \"a/b\": \"a/b\" is not a channel name (1–32 characters, no '·', '/' or control characters, not '.' or '..')"},
      {{osc, osc}, "[[input.channel]] \"osc\": named twice"},
      {{with(mic, [](auto& r) { r.port = 9100; })},
       "[[input.channel]] \"mic\": only an OSC channel has a port"},
      {{with(osc, [](auto& r) { r.port = 9000; })},
       "[[input.channel]] \"osc\": port 9000 is not a port of its own (the shared one is [osc] listen_port)"},
      {{with(osc, [](auto& r) { r.port = 0; })},
       "[[input.channel]] \"osc\": port 0 is not a port of its own (the shared one is [osc] listen_port)"},
      {{with(osc, [](auto& r) { r.port = 9100; }),
        with(row("o2", InputKind::osc), [](auto& r) { r.port = 9100; })},
       "[[input.channel]] \"o2\": port 9100 is another channel's"},
      {{row("pad", InputKind::pad, "x")},
       "[[input.channel]] \"pad\": a device's channel has no source or tap_mute: the device is its source"},
      {{with(row("own", InputKind::audio),
             [](auto& r) {
               r.of = "apps";
               r.one_mix = true;
             })},
       "[[input.channel]] \"own\": an app's own channel (of = \"<its input>\") is audio, with only an offset "
       "and a "
       "mute of its own"},
      {{row("mic", InputKind::audio, "  ")},
       "[[input.channel]] \"mic\": an audio channel needs a source (a device, app:<app>, all-except:<apps>, "
       "rtp:<port>, ndi:<sender>)"},
      {{row("mic", InputKind::audio, "ndi:")},
       "[[input.channel]] \"mic\": source \"ndi:\" names no NDI sender (ndi:<name>; list_video_sources shows "
       "them)"},
      {{row("net", InputKind::audio, "rtp:9000")},
       "[[input.channel]] \"net\": rtp port 9000 is another input's (an OSC port or an RTP input)"},
      {{with(osc, [](auto& r) { r.port = 5004; }), row("net", InputKind::audio, "rtp:5004")},
       "[[input.channel]] \"net\": rtp port 5004 is another input's (an OSC port or an RTP input)"},
      {{row("net", InputKind::audio, "rtp:5004"), with(osc, [](auto& r) { r.port = 5004; })},
       "[[input.channel]] \"osc\": port 5004 is another channel's"},
      {{row("n1", InputKind::audio, "rtp:5004"), row("n2", InputKind::audio, "rtp:h:5004")},
       "[[input.channel]] \"n2\": rtp port 5004 is another input's (an OSC port or an RTP input)"},
      {{row("cam", InputKind::video)},
       "[[input.channel]] \"cam\": a video channel needs a source (camera:<id>, screen:<display>, "
       "window:<id>, "
       "app:<bundle id>, ndi:<name>; list_video_sources)"},
      {{row("cam", InputKind::video, "Camera:1")},
       "[[input.channel]] \"cam\": \"Camera:1\" is not a video source (camera:<id>, screen:<display>, "
       "window:<id>, app:<bundle id>, ndi:<source name>, clip:<file>)"},
      {{row("cam", InputKind::video, "ndi: ")}, "[[input.channel]] \"cam\": video source \"ndi: \" names no NDI"},
      {{with(cam, [](auto& r) { r.mute = true; })},
       "[[input.channel]] \"cam\": a video channel has no mute, filter, prefix or rewrites"},
      {{with(cam, [](auto& r) { r.video.height = 9000; })},
       "[[input.channel]] \"cam\": height 9000 is not a video size (16..=8192)"},
      {{with(cam, [](auto& r) { r.video.fps = 0.5f; })},
       "[[input.channel]] \"cam\": fps 0.5 is not a frame rate (1..=240)"},
      {{cam, with(row("cam2", InputKind::video), [](auto& r) { r.device = "camera:1"; })},
       "[[input.channel]] \"cam2\": camera:1 is already cam's source"},
      {{with(osc, [](auto& r) { r.video.width = 640; })},
       "[[input.channel]] \"osc\": only a video channel has a width, height or fps"},
      {{with(mic, [](auto& r) { r.clip = VideoClip{}; })},
       "[[input.channel]] \"mic\": only a clip (source clip:<file>) has a bpm, bars or start_beat"},
      {{row("loop", InputKind::audio, "clip:a.wav"), row("vloop", InputKind::video, "clip:a.wav")}, ""},
      {{with(mic,
             [](auto& r) {
               // Both numbers lie within 1..=64, yet the pair is refused because left and right
               // must differ.
               r.device_channels = std::vector<std::uint16_t>{3, 3};
             })},
       "[[input.channel]] \"mic\": device_channels [3, 3]: one channel, or two different ones (left, right)"},
      {{with(mic,
             [](auto& r) {
               r.device_channels = std::vector<std::uint16_t>{1, 2, 3};
             })},
       "[[input.channel]] \"mic\": device_channels [1, 2, 3]: one channel, or two different ones (left, "
       "right)"},
      {{with(mic, [](auto& r) { r.device_channels = std::vector<std::uint16_t>{65}; })},
       "[[input.channel]] \"mic\": device_channels [65]: channels are numbered 1..=64"},
      {{with(row("t", InputKind::audio, "app:A"),
             [](auto& r) { r.device_channels = std::vector<std::uint16_t>{1}; })},
       "[[input.channel]] \"t\": only a device's or an NDI sender's audio channel has device_channels"},
      {{with(mic, [](auto& r) { r.buffer_frames = 16; })},
       "[[input.channel]] \"mic\": a buffer is 32..1024 frames (128, 256, 512 or 1024), got 16"},
      {{with(row("t", InputKind::audio, "rtp:5004"), [](auto& r) { r.device_uid = "u"; })},
       "[[input.channel]] \"t\": only a device's audio channel has a device_uid"},
      {{with(mic, [](auto& r) { r.tap_mute = TapMute::muted; })},
       "[[input.channel]] \"mic\": only an app tap (source app:… or all-except:…) has a tap_mute"},
      {{with(row("t", InputKind::audio, "app:A"), [](auto& r) { r.one_mix = true; })},
       "[[input.channel]] \"t\": only an app tap of several apps (all-except:…, or app:a,b) has one_mix"},
      {{with(row("t", InputKind::audio, "app:A,B"), [](auto& r) { r.one_mix = true; }),
        with(row("u", InputKind::audio, "all-except:"), [](auto& r) { r.one_mix = true; })},
       ""},
      {{with(osc, [](auto& r) { r.filter = std::vector<std::string>{"a"}; })},
       "[[input.channel]] \"osc\": filter rule \"a\": a rule is an address pattern starting with /"},
  };
  for (const Case& c : cases) EXPECT_EQ(problem(c.rows), c.message);
}

// The channel name and the hub's rewrite are both bad here, and the rewrite is the one reported.
// "/a/" ends in a slash and names a subtree, while "/b" names a single address.
TEST(InputValidation, TableWideRulesComeFirst) {
  Inputs in;
  in.channels = {row("a/b", InputKind::osc)};
  in.rewrite = std::vector<Rewrite>{{"/a/", "/b", std::nullopt, false}};
  EXPECT_EQ(in.validate(9000).error().to_string(),
            "[[input]] local: rewrite \"/a/\" → \"/b\": a subtree (ending in /) rewrites to a subtree, an "
            "address to "
            "an address");
}

// Tables that differ only in a mute or a key count as the same config, whereas an offset of 3 ms
// is enough to tell them apart.
TEST(InputTable, MutesAndKeysNeverMakeInputsDiffer) {
  Inputs a;
  a.channels = {row("mic", InputKind::audio, "Card")};
  Inputs b = a;
  b.channels[0].mute = true;
  b.channels[0].key = 7;
  EXPECT_TRUE(same_config(a, b));
  b.channels[0].offset_ms = 3;
  EXPECT_FALSE(same_config(a, b));
}

// A row with a uid is matched by it and takes the new name, so Old becomes New through u1. A row
// without one is matched by name and learns its uid, so Card gets u2. The result says whether
// anything changed, hence false for the same list the second time.
TEST(InputTable, RowsFollowRenamedDevices) {
  Inputs in;
  in.channels = {row("a", InputKind::audio, "Old"), row("b", InputKind::audio, "Card")};
  in.channels[0].device_uid = "u1";
  EXPECT_TRUE(in.follow_devices({{"New", "u1"}, {"Card", "u2"}}));
  EXPECT_EQ(in.channels[0].device, "New");
  EXPECT_EQ(in.channels[1].device_uid, "u2");
  EXPECT_FALSE(in.follow_devices({{"New", "u1"}, {"Card", "u2"}}));
}

// routing_half keeps the name and mute, and only for channels the configured tables name: mic
// loses port 9, and gone disappears. config_half does the reverse for mic, dropping the mute and
// keeping the port.
TEST(InputTable, HalvesSplitMutesFromTheRest) {
  tables::InputConfig routing{
      .name = "local", .channel = {{.name = "mic", .port = 9, .mute = true}, {.name = "gone", .mute = true}}};
  tables::InputConfig configured{.name = "local", .channel = {{.name = "mic", .source = "Card"}}};
  tables::InputConfig half = routing_half(routing, {configured});
  ASSERT_EQ(half.channel.size(), 1u);
  EXPECT_EQ(half.channel[0], (tables::ChannelConfig{.name = "mic", .mute = true}));
  EXPECT_FALSE(config_half(routing).channel[0].mute);
  EXPECT_EQ(config_half(routing).channel[0].port, 9);
}

// Integers must be written as such and fit their field, so 70000, -1 and 9000.0 are refused as
// ports, while fps accepts 30 and holds 30.0. Enum words must match in case. Unknown keys don't
// fail the read, even inside a rewrite, but a rewrite without its "to" does.
TEST(InputTables, ReadFromToml) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"name = \"osc\"\n", true},
      {"port = 9000\nfps = 30\nbpm = 128\ncolour = \"red\"\n[extra]\na = 1\n", true},
      {"port = 70000\n", false},
      {"port = -1\n", false},
      {"port = 9000.0\n", false},
      {"offset_ms = 12.5\n", false},
      {"tap_mute = \"Muted\"\n", false},
      {"kind = \"Audio\"\n", false},
      {"tap_mute = \"muted_when_tapped\"\n", true},
      {"device_channels = 3\n", false},
      {"device_channels = [3]\n", true},
      {"[[rewrite]]\nfrom = \"/a\"\n", false},
      {"[[rewrite]]\nfrom = \"/a\"\nto = \"/b\"\nwhy = 1\n", true},
  };
  for (const Case& c : cases) {
    auto read = ovanti_serial::from_toml<tables::ChannelConfig>(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text << (read ? "" : read.error().to_string());
  }
  // Unknown entries are listed by their top-level name: the table extra appears once, and its
  // inner key a doesn't appear.
  auto read = ovanti_serial::from_toml<tables::ChannelConfig>("fps = 30\ncolour = 1\n[extra]\na = 1\n");
  EXPECT_EQ(read->value.fps, 30.0);
  EXPECT_EQ(read->unread, (std::vector<std::string>{"colour", "extra"}));
}

// mic, osc and cam may move, and they hold places 0, 2 and 6. Bringing cam to the front shifts the
// three among those places only, giving cam, mic, osc, while the other rows stay put. djay is
// audio too, but its of keeps it in place.
TEST(InputChannel, OnlyOwnOscAudioAndVideoRowsMoveInAReorder) {
  InputChannel app_own = row("djay", InputKind::audio);
  app_own.of = "all";
  std::vector<InputChannel> rows{row("mic", InputKind::audio),
                                 row("pad1", InputKind::pad),
                                 row("osc", InputKind::osc),
                                 row("Keys", InputKind::midi),
                                 app_own,
                                 row("desk", InputKind::device),
                                 row("cam", InputKind::video)};
  const auto moves = [](const InputChannel& r) { return r.moves(); };
  auto names = [&] {
    std::string out;
    for (const InputChannel& r : rows) out += r.name + " ";
    return out;
  };
  EXPECT_TRUE(zelmor_api::state::place(rows, "cam", zelmor_api::state::PlaceAt{0}, moves));
  EXPECT_EQ(names(), "cam pad1 mic Keys djay desk osc ");
  // For a row the predicate rejects, place returns false, and the check after the loop shows that
  // the order was left alone.
  for (const char* kept : {"pad1", "Keys", "djay", "desk"})
    EXPECT_FALSE(zelmor_api::state::place(rows, kept, zelmor_api::state::PlaceAt{0}, moves)) << kept;
  EXPECT_EQ(names(), "cam pad1 mic Keys djay desk osc ");
}

}  // namespace
}  // namespace zelmor::inputs
