/*
 * Feeds short TOML texts to the config reader and pins what comes out: values, refusal texts and
 * logged warnings. Most go through Config::parse by way of parsed() and refusal(); loose_parse
 * also hands back the keys nothing read. Other tests work on the structs themselves, to see how
 * meshes, destination kinds, mixes and audio outputs follow from the fields. A LogCapture or
 * TakeOutEntries has to exist before the call it is to observe.
 */
#include "ovanti-zelmor/setup/config/config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/config/tests/env.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"

namespace zelmor::config {
namespace {

using testing_support::LogCapture;

// A text that does not read is reported as a non-fatal failure and the caller goes on with a
// default Config, so a test must assert on a list's size before it indexes.
Config parsed(std::string_view text) {
  Result<Config> c = Config::parse(text, "z.toml");
  EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
  return c ? *c : Config{};
}

// Accepted text gives the marker "(read)", which equals no refusal. A text accepted by mistake
// thus shows as a plain mismatch, and the helper can also state that a text must read.
std::string refusal(std::string_view text) {
  Result<Config> c = Config::parse(text, "z.toml");
  return c ? std::string("(read)") : c.error().to_string();
}

// Equality with Config{} alone would still hold after a default was changed in the struct, so the
// numbers are pinned one by one as well.
TEST(Config, EmptyTextIsAllDefaultsAndShippedTextsEqualThem) {
  Config c = parsed("");
  EXPECT_EQ(c, Config{});
  EXPECT_EQ(c.osc.listen_port, 9000);
  EXPECT_EQ(c.osc.max_packet, 1200u);
  EXPECT_EQ(c.osc.device_timeout_ms, 3000u);
  EXPECT_TRUE(c.console.enabled);
  EXPECT_EQ(c.console.port, 9098);
  EXPECT_EQ(c.api.mcp_port, 9097);
  EXPECT_FALSE(c.oscquery.enabled);
  EXPECT_EQ(c.pad.press_on, 0.6f);
  EXPECT_EQ(c.ndi.bandwidth, "highest");
  EXPECT_EQ(c.ndi.max_fps, 30u);
  EXPECT_EQ(c.link.tempo, 120.0);
  EXPECT_EQ(c.audio.buffer_frames, 512u);
  EXPECT_EQ(c.record.remote_depth_ms, 250u);
  EXPECT_EQ(c.record.video_cap, VideoCap::p1080);
  EXPECT_EQ(c.mode, HubMode::run);
  // The shipped texts write the defaults; the inputs file adds its one input.
  EXPECT_EQ(parsed(shipped::config()), Config{});
  EXPECT_EQ(parsed(shipped::outputs()), Config{});
  // Its `[sync]` says what each of the two delays is for.
  EXPECT_NE(shipped::outputs().find(
                "signal_delay_ms = 0  # MIDI + OSC wait this long for the returning mix (TD + devices)\n"
                "td_round_trip_ms = 0  # devices wait this much more for TD's NDI (their audio too)\n"),
            std::string_view::npos);
  Config inputs = parsed(shipped::inputs());
  ASSERT_EQ(inputs.input.size(), 1u);
  EXPECT_EQ(inputs.input[0].channel.at(0).name, "osc");
  inputs.input.clear();
  EXPECT_EQ(inputs, Config{});
}

// None of this refuses the file. Unknown keys such as colour are passed over, and a table giving
// only its port keeps its other defaults, so [oscquery] stays off. In [link], follow is read but
// tempo stays at 120 although the text says 90; the [[mix]] row is dropped too. Device a, with an
// unknown follow, is left out without harming b.
TEST(Config, PartialTablesMovedKeysAndAnyValueKeys) {
  Config c = parsed(
      "colour = \"red\"\n"
      "monitor = { x = 1 }\n"
      "[console]\nport = 9100\n"
      "[oscquery]\nport = 9200\n"
      "[link]\ntempo = 90\nfollow = \"main\"\n"
      "[[mix]]\nname = \"m\"\n"
      "[mesh]\ncodec = \"opus\"\n"
      "[sync.device.a]\nfollow = \"loud\"\n"
      "[sync.device.b]\nfollow = \"music\"\n");
  EXPECT_TRUE(c.console.enabled);
  EXPECT_EQ(c.console.port, 9100);
  EXPECT_FALSE(c.oscquery.enabled);
  EXPECT_EQ(c.link.tempo, 120.0);
  EXPECT_EQ(c.link.follow, "main");
  EXPECT_TRUE(c.mix.empty());
  EXPECT_EQ(c.mesh.codec, MeshCodec::opus);
  EXPECT_EQ(c.sync.device.size(), 1u);
  EXPECT_EQ(c.sync.device.at("b").follow, DeviceFollow::music);
}

// The mesh made from [mesh] itself comes first under the id "default", then one per [[mesh.more]]
// row in file order. Ids and relays come out trimmed, listen with its white space as written.
TEST(MeshConfig, ResolvesEveryMeshAndInheritsOnlyListenAndRelay) {
  // Nothing configured: the one default mesh over kelp, off.
  const Config empty = parsed("");
  EXPECT_FALSE(empty.mesh.enabled);
  EXPECT_EQ(empty.mesh.codec, MeshCodec::l16);
  EXPECT_EQ(empty.mesh.meshes(), (std::vector<MeshAt>{{"default", "", "", 0, MeshTransport::kelp}}));

  const Config c = parsed(
      "[mesh]\ntransport = \"overlay\"\nlisten = \" 10.0.0.1 \"\nport = 4000\n"
      "relay = \"  https://r.example \"\n"
      "[[mesh.more]]\nid = \"  studio \"\n"
      "[[mesh.more]]\nid = \"Default\"\nlisten = \"  \"\nrelay = \"\\t\"\n"
      "[[mesh.more]]\nid = \"b-2_x\"\nlisten = \" ::1\"\nrelay = \" http://own \"\nport = 5\n"
      "transport = \"overlay\"\n");
  // studio gives only its id, so it takes listen and relay from [mesh], but its port is 0 and not
  // 4000, and its transport kelp and not overlay. The blank listen of "Default" counts as not
  // given, and that id does not collide with "default" because case matters. b-2_x sets everything
  // and inherits nothing.
  EXPECT_EQ(c.mesh.meshes(), (std::vector<MeshAt>{
                                 {"default", " 10.0.0.1 ", "https://r.example", 4000, MeshTransport::overlay},
                                 {"studio", " 10.0.0.1 ", "https://r.example", 0, MeshTransport::kelp},
                                 {"Default", " 10.0.0.1 ", "https://r.example", 0, MeshTransport::kelp},
                                 {"b-2_x", " ::1", "http://own", 5, MeshTransport::overlay},
                             }));
}

// Ids are trimmed before they are compared, so "jam" and " jam " collide, and "default" is held by
// [mesh] before any row. Letters means ASCII letters: the accented one is refused. The word
// message quotes the id as written, the other one shows it trimmed.
TEST(MeshConfig, RefusesAnIdThatIsNoWordOrIsTaken) {
  struct Case {
    std::vector<std::string> ids;
    std::string error;
  };
  const Case cases[] = {
      {{"two words"}, "[[mesh.more]] id = \"two words\": letters, digits, - and _ only"},
      {{"caf\xc3\xa9"}, "[[mesh.more]] id = \"caf\xc3\xa9\": letters, digits, - and _ only"},
      {{"   "}, "[[mesh.more]] id = \"   \": letters, digits, - and _ only"},
      {{""}, "[[mesh.more]] id = \"\": letters, digits, - and _ only"},
      {{"a", " x\"y"}, "[[mesh.more]] id = \" x\\\"y\": letters, digits, - and _ only"},
      {{"default"}, "[[mesh.more]] id = \"default\" is taken"},
      {{"jam", " jam "}, "[[mesh.more]] id = \"jam\" is taken"},
  };
  for (const auto& c : cases) {
    MeshConfig mesh;
    for (const auto& id : c.ids) {
      MoreMesh row;
      row.id = id;
      mesh.more.push_back(row);
    }
    EXPECT_EQ(mesh.meshes(), std::unexpected(c.error)) << c.error;
  }
}

TEST(MeshConfig, NamesWireCodecs) {
  EXPECT_EQ(codec_name(1), "l16");
  EXPECT_EQ(codec_name(2), "opus");
  EXPECT_EQ(codec_name(0), "0");
  EXPECT_EQ(codec_name(255), "255");
}

// A table may also be an array of its values in key order, and a variant a table whose one key
// holds an empty table. sync = [80, 30] thus sets signal_delay_ms to 80 and td_round_trip_ms to
// 30. Reordering the fields of such a struct would change what existing arrays mean while keyed
// texts read as before.
TEST(Config, EveryFormOfAValueReads) {
  Config c = parsed(
      "sync = [80, 30]\n"
      "pad = [false, [\"*\"], 250, 0.7, 0.3]\n"
      "ndi = [false, \"\", \"\", \"highest\", \"/opt/x/libndi.so.6\", 12]\n"
      "[[input]]\nname = \"local\"\n"
      "[[input.channel]]\nname = \"phone\"\nkind = { osc = {} }\n"
      "[[dest]]\nname = \"synth\"\nmidi = { port = \"x\", clock = { off = {} }, protocol = { midi2 = {} } }\n"
      "[[dest]]\nname = \"drum\"\nmidi = [\"y\", true, \"thru\"]\n"
      "[[midi.device]]\nname = \"knobs\"\nrelative = [[1, 2], { sign = {} }]\n");
  EXPECT_EQ((std::pair{c.sync.signal_delay_ms, c.sync.td_round_trip_ms}), (std::pair{80u, 30u}));
  EXPECT_EQ(c.pad.enabled, false);
  EXPECT_EQ(c.pad.controllers, std::vector<std::string>{"*"});
  EXPECT_EQ(c.pad.refresh_ms, 250u);
  EXPECT_FLOAT_EQ(c.pad.press_off, 0.3f);
  EXPECT_EQ(c.ndi.lib, "/opt/x/libndi.so.6");
  EXPECT_EQ(c.ndi.max_fps, 12u);
  ASSERT_EQ(c.input.size(), 1u);
  ASSERT_EQ(c.input[0].channel.size(), 1u);
  EXPECT_EQ(c.input[0].channel[0].kind, inputs::tables::InputKind::osc);
  ASSERT_EQ(c.dest.size(), 2u);
  ASSERT_TRUE(c.dest[0].midi && c.dest[1].midi);
  EXPECT_EQ(c.dest[0].midi->clock, MidiClock::off);
  EXPECT_EQ(c.dest[0].midi->protocol, MidiProtocol::midi2);
  // The array fills port, is_virtual and clock by position. The left side is rebuilt from just
  // these three, so protocol takes no part in the comparison.
  EXPECT_EQ((MidiPort{c.dest[1].midi->port, c.dest[1].midi->is_virtual, c.dest[1].midi->clock}),
            (MidiPort{"y", true, MidiClock::thru}));
  ASSERT_EQ(c.midi.device.size(), 1u);
  ASSERT_TRUE(c.midi.device[0].relative);
  EXPECT_EQ(c.midi.device[0].relative->mode, RelativeMode::sign);
}

// While a TakeOutEntries lives, a bad value costs its entry and reading goes on. What an entry is
// differs: a [[dest]] row goes whole, [mesh] loses codec and port singly and keeps enabled, and
// sync written as an array goes whole, its good 80 included.
TEST(Config, AtStartAValueThatDoesNotReadCostsOnlyItsEntry) {
  const std::string text =
      "sync = [80, \"x\"]\n"
      "[[dest]]\nname = \"a\"\nport = 9000\n"
      "[[dest]]\nname = \"b\"\nmidi = { port = \"x\", clock = \"soon\" }\n"
      "[[dest]]\nport = \"c\"\n"
      "[mesh]\nenabled = true\ncodec = \"mp3\"\nport = 99999\n";
  // Elsewhere the file is refused whole.
  EXPECT_EQ(refusal(text),
            "parsing z.toml: unknown variant `soon`, expected `link`, `thru` or `off` for key `dest.midi.clock` "
            "at line 7 column 30");
  // It works by being in scope, without being passed to parsed(), and must outlive the loop that
  // reads its notes.
  typed::TakeOutEntries taking_out;
  Config c = parsed(text);
  ASSERT_EQ(c.dest.size(), 1u);
  EXPECT_EQ(c.dest[0].name, "a");
  EXPECT_TRUE(c.mesh.enabled);
  EXPECT_EQ(c.mesh.codec, MeshConfig{}.codec);
  EXPECT_EQ(c.mesh.port, MeshConfig{}.port);
  EXPECT_EQ(c.sync, SyncConfig{});
  std::vector<std::string> seen;
  for (const typed::TakenOut& t : taking_out.taken) seen.push_back(fmt::format("{} {} | {}", t.line, t.entry, t.why));
  // Notes come in reading order: destinations, mesh, then sync. A named row is shown by its name;
  // the nameless one by the line of its header, 8, while the leading 9 is the line of the bad
  // value.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "7 [[dest]] \"b\" | unknown variant `soon`, expected `link`, `thru` or `off` for key "
                      "`dest.midi.clock` at line 7 column 30",
                      "9 [[dest]] at line 8 | invalid type: a string, expected an unsigned integer for key "
                      "`dest.port` at line 9 column 8",
                      "12 mesh.codec | unknown variant `mp3`, expected `l16` or `opus` for key `mesh.codec` at "
                      "line 12 column 9",
                      "13 mesh.port | invalid value: integer `99999`, expected 0..=65535 for key `mesh.port` at "
                      "line 13 column 8",
                      "1 sync | invalid type: a string, expected an unsigned integer for key `sync` at line 1 "
                      "column 13",
                  }));
}

// The start of a message tells two kinds of refusal apart. "parsing z.toml:" means a value did not
// fit its field and gives key, line and column; a bare "z.toml:" means the values were read but
// break a rule.
TEST(Config, RefusalsNameFileLineAndKey) {
  // Positions count from 1 and point at the value: in `listen_port = 70000` eleven characters of
  // key and three of " = " put it at column 15. A missing field has no value to point at, so the
  // table lacking it is given instead.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"[osc]\nlisten_port = 70000\n",
       "parsing z.toml: invalid value: integer `70000`, expected 0..=65535 for key `osc.listen_port` at line "
       "2 column 15"},
      {"[osc]\nlisten_port = \"9000\"\n",
       "parsing z.toml: invalid type: a string, expected an unsigned integer for key `osc.listen_port` at "
       "line 2 column 15"},
      {"[mesh]\ntransport = \"tcp\"\n",
       "parsing z.toml: unknown variant `tcp`, expected `overlay` or `kelp` for key `mesh.transport` at line "
       "2 column 13"},
      {"[[controller]]\nencoders = \"absolute\"\n",
       "parsing z.toml: missing field `name` for key `controller` at line 1 column 1"},
      // A record given as its values in key order holds each that has no default.
      {"[[midi.device]]\nrelative = [[1]]\n",
       "parsing z.toml: invalid length 1, expected struct RelativeEncoders with 2 elements for key "
       "`midi.device.relative` at line 2 column 12"},
      {"[[midi.device]]\nrelative = { cc = [1] }\n",
       "parsing z.toml: missing field `mode` for key `midi.device.relative` at line 2 column 12"},
      {"[mesh]\ntransport = { kelp = 1 }\n",
       "parsing z.toml: invalid type: an integer, expected an empty table for key `mesh.transport.kelp` at "
       "line 2 column 22"},
      {"[pad]\npress_on = \"high\"\n",
       "parsing z.toml: invalid type: a string, expected a number for key `pad.press_on` at line 2 column "
       "12"},
      {"[[dest]]\nname = 1979-05-27\n",
       "parsing z.toml: invalid type: a date-time, expected a string for key `dest.name` at line 2 column 8"},
      {"sync = { device = 1 }\n",
       "parsing z.toml: invalid type: an integer, expected a table for key `sync.device` at line 1 column "
       "19"},
      // Rows declared twice are refused before the controllers' own check.
      {"[[controller]]\nname = \"lcxl\"\n[[controller]]\nname = \"lcxl\"\n",
       "z.toml: [[controller]] \"lcxl\" is declared twice, at line 2 and line 4; keep one row and remove the "
       "other"},
      {"[[controller]]\nname = \"  \"\n", "z.toml: a [[controller]] needs a name"},
      {"[[input]]\nname = \"local\"\n[[input]]\nname = \"local\"\n",
       "z.toml: [[input]] \"local\" is declared twice, at line 2 and line 4; put its channels under one "
       "[[input]] "
       "\"local\" and remove the other"},
      {"[[video]]\nname = \"a\"\nndi = \"x\"\n[[video]]\nname = \"b\"\nndi = \"x\"\n",
       "z.toml: two video outputs send as NDI \"x\""},
      {"[[video]]\nname = \"a\"\n[[video]]\nname = \"a\"\n", "z.toml: two video outputs are named \"a\""},
      {"[[video]]\nname = \"a\"\nsize = [0, 0]\n",
       "z.toml: video output \"a\": a size is 1.. on each side and max_fps 1.. (leave either out for the "
       "default)"},
      {"[[video]]\nname = \"a\"\nmax_fps = 0\n",
       "z.toml: video output \"a\": a size is 1.. on each side and max_fps 1.. (leave either out for the "
       "default)"},
      {"[[video]]\nname = \" \"\n", "z.toml: a [[video]] output has no name"},
      {"[[video]]\nname = \"a\"\nndi = \"\"\n", "z.toml: video output \"a\": an NDI source needs a name"},
      {"[[video]]\nname = \"a\"\ndisplay = \"2\"\n",
       "z.toml: video output \"a\": a display is where a window goes: window: true"},
      {"[[video]]\nname = \"a\"\nwindow = true\ndisplay = \" \"\n",
       "z.toml: video output \"a\": a display needs a name or a number"},
      {"[[video]]\nname = \"a\"\nsize = [1920, 9000]\n",
       "z.toml: video output \"a\": a size is [width, height], each 1..8192 (got [1920, 9000])"},
      {"[[video]]\nname = \"a\"\nmax_fps = 241\n",
       "z.toml: video output \"a\": max_fps is 1..240 (or 0: the hub's), got 241"},
      {"[audio]\nbuffer_frames = 16\n",
       "z.toml: [audio] buffer_frames: a buffer is 32..1024 frames (128, 256, 512 or 1024), got 16"},
      {"[audio]\nbuffer_frames = 1025\n",
       "z.toml: [audio] buffer_frames: a buffer is 32..1024 frames (128, 256, 512 or 1024), got 1025"},
      {"[audio]\n\nsample_rate = 0\n",
       "z.toml: [audio] sample_rate at line 3: a sample rate is 8000..384000 Hz, got 0"},
      {"[audio]\nchannels = 0\n", "z.toml: [audio] channels at line 2: the mix has 1..64 channels, got 0"},
      {"[audio]\npacket_frames = 0\n",
       "z.toml: [audio] packet_frames at line 2: a packet is 1..8192 frames, got 0"},
      {"[[dest]]\nname = \"x\"\nrtp_port = 0\n",
       "z.toml: destination \"x\" has neither a port (OSC) nor an rtp_port, audio_out or midi"},
      {"[[dest]]\nname = \"x\"\nmidi = { port = \"  \" }\n",
       "z.toml: destination \"x\": `midi` needs a `port`"},
      {"[[dest]]\nname = \"x\"\nport = 1\nbuffer_frames = 256\n",
       "z.toml: destination \"x\": only an audio_out has a buffer_frames"},
      {"[[dest]]\nname = \"x\"\naudio_out = \"\"\nbuffer_frames = 16\n",
       "z.toml: destination \"x\": a buffer is 32..1024 frames (128, 256, 512 or 1024), got 16"},
      // A destination check comes before [audio], and that before controllers.
      {"[audio]\nbuffer_frames = 16\n[[dest]]\nname = \"x\"\n[[controller]]\nname = \"\"\n",
       "z.toml: destination \"x\" has neither a port (OSC) nor an rtp_port, audio_out or midi"},
      {"[[controller]]\nname = \"\"\n[audio]\nbuffer_frames = 16\n",
       "z.toml: [audio] buffer_frames: a buffer is 32..1024 frames (128, 256, 512 or 1024), got 16"},
      // The input tables are checked against the shared port, after the
      // controllers and before the video outputs.
      {"[osc]\nlisten_port = 9100\n[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"pads\"\nport = "
       "9100\n",
       "z.toml: [[input.channel]] \"pads\": port 9100 is not a port of its own (the shared one is [osc] "
       "listen_port)"},
      {"[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"a\"\nport = 9100\n"
       "[[input.channel]]\nname = \"b\"\nport = 9100\n[[controller]]\nname = \"\"\n",
       "z.toml: a [[controller]] needs a name"},
      {"[[input]]\nname = \"local\"\n[[input.channel]]\nname = \"a\"\nport = 9100\n"
       "[[input.channel]]\nname = \"b\"\nport = 9100\n[[video]]\nname = \"v\"\nsize = [0, 0]\n",
       "z.toml: [[input.channel]] \"b\": port 9100 is another channel's"},
  };
  // The cases with two mistakes fix the order of the checks: destinations, [audio], controllers,
  // inputs, video outputs. Swapping two checks changes which mistake is reported.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
  // 1024 is the top of the range, as 1025 is refused above. 100 reads too: the range decides, not
  // the four sizes listed in the message.
  EXPECT_EQ(refusal("[audio]\nbuffer_frames = 1024\n"), "(read)");
  EXPECT_EQ(refusal("[audio]\nbuffer_frames = 100\n"), "(read)");
  EXPECT_EQ(refusal("[osc]\nlisten_port = = 1\n").rfind("parsing z.toml: ", 0), 0u);
}

TEST(Config, LineNumbersSurviveTheMovedKeysTakenOut) {
  EXPECT_EQ(refusal("[link]\ntempo = 90\nquantum = 3\n[osc]\nlisten_port = -1\n"),
            "parsing z.toml: invalid value: integer `-1`, expected 0..=65535 for key `osc.listen_port` at line 5 column 15");
}

// A tempo that is not finite costs one warning, not the file. The warning formats the number that
// was read and not its text, so +inf appears as inf.
TEST(Config, ATempoThatIsNotFiniteKeeps120AndSaysSo) {
  EXPECT_EQ(checked_tempo(128.5), 128.5);
  for (auto [text, shown] : {std::pair{"nan", "nan"}, {"+inf", "inf"}, {"-inf", "-inf"}}) {
    LogCapture log;
    Result<Loose> l = loose_parse(std::string("[link]\ntempo = ") + text + "\n", "z.toml");
    ASSERT_TRUE(l) << l.error().to_string();
    EXPECT_EQ(l->config.link.tempo, 120.0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("W [link] tempo must be a finite number of beats "
                                                                "per minute, not ") +
                                                    shown + "; keeping 120 BPM"});
  }
}

// A value outside its limits goes back to the default, not to the nearest limit: 1000 beats per
// minute becomes 120, not 999. Each row also checks that the two settings it leaves alone keep
// their defaults.
TEST(Config, ABeatOrTimeoutTheHubCannotKeepFallsBackToItsDefaultAndSaysSo) {
  const std::tuple<std::string, std::string, double, double, std::uint64_t> cases[] = {
      {"[link]\ntempo = -5.0\n", "W [link] tempo must be 20..999 beats per minute, not -5; keeping 120 BPM",
       120.0, 4.0, 3000},
      {"[link]\ntempo = 1000.0\n",
       "W [link] tempo must be 20..999 beats per minute, not 1000; keeping 120 BPM", 120.0, 4.0, 3000},
      {"[link]\nquantum = 0.0\n",
       "W [link] quantum must be a number of beats above 0 and at most 64, not 0; keeping 4", 120.0, 4.0,
       3000},
      {"[link]\nquantum = nan\n",
       "W [link] quantum must be a number of beats above 0 and at most 64, not nan; keeping 4", 120.0, 4.0,
       3000},
      {"[osc]\ndevice_timeout_ms = 0\n",
       "W [osc] device_timeout_ms must be at least 1 ms, not 0; keeping 3000 ms", 120.0, 4.0, 3000},
  };
  for (const auto& [text, said, tempo, quantum, timeout] : cases) {
    LogCapture log;
    Result<Loose> l = loose_parse(text, "z.toml");
    ASSERT_TRUE(l) << l.error().to_string();
    const Config& c = l->config;
    EXPECT_EQ(c.link.tempo, tempo) << text;
    EXPECT_EQ(c.link.quantum, quantum) << text;
    EXPECT_EQ(c.osc.device_timeout_ms, timeout) << text;
    EXPECT_EQ(log.lines(), std::vector<std::string>{said}) << text;
  }
  // The lower limits themselves, a tempo of 20 and a timeout of 1 ms, are kept without a warning.
  LogCapture quiet;
  Result<Loose> l =
      loose_parse("[link]\ntempo = 20.0\nquantum = 7.0\n[osc]\ndevice_timeout_ms = 1\n", "z.toml");
  ASSERT_TRUE(l);
  const Config& kept = l->config;
  EXPECT_EQ(kept.link.tempo, 20.0);
  EXPECT_EQ(kept.link.quantum, 7.0);
  EXPECT_EQ(kept.osc.device_timeout_ms, 1u);
  EXPECT_TRUE(quiet.lines().empty());
}

// The blank check comes before the white space rule, so "  " is told that it needs a name. A tab
// in a refused name is escaped in the message and so stays visible.
TEST(Config, DestinationsNeedANameOfTheirOwn) {
  const std::string row = "port = 9001\n";
  const std::pair<std::string, std::string> cases[] = {
      {"[[dest]]\nname = \"td\"\n" + row + "[[dest]]\nname = \"td\"\nport = 9002\n",
       "z.toml: destination \"td\": another destination has this name; each needs its own"},
      {"[[dest]]\nname = \"\"\n" + row, "z.toml: destination \"\": a destination needs a name"},
      {"[[dest]]\nname = \"  \"\n" + row, "z.toml: destination \"  \": a destination needs a name"},
      {"[[dest]]\nname = \" td\"\n" + row,
       "z.toml: destination \" td\": a name has no white space around it and no control characters"},
      {"[[dest]]\nname = \"t\\td\"\n" + row,
       "z.toml: destination \"t\\td\": a name has no white space around it and no control characters"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(refusal(text), error) << text;
  EXPECT_EQ(refusal("[[dest]]\nname = \"td\"\n" + row + "[[dest]]\nname = \"lights\"\nport = 9002\n"),
            "(read)");
}

// The file still reads and the row stays in c.input, so code walking that list can meet inputs
// that are not local.
TEST(Config, OtherHubsInputsAreSkippedWithAWarning) {
  LogCapture log;
  Config c = parsed("[[input]]\nname = \"studio\"\n");
  EXPECT_EQ(c.input.size(), 1u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "W [[input]] \"studio\": only the local hub's channels are configurable yet; skipped"});
}

// Rows not active in the given mode are moved out and returned; the rest stay in c.dest in their
// old order. For replay, a goes because it lists only run, b stays because unset modes mean active
// in each, and d stays because replay is among its modes.
TEST(Config, RetainActiveKeepsOrderAndSetsTheMode) {
  Config c;
  DestConfig a, b, d;
  a.name = "a";
  a.modes = std::vector<std::string>{"run"};
  b.name = "b";
  d.name = "d";
  d.modes = std::vector<std::string>{"replay", "mesh"};
  c.dest = {a, b, d};
  std::vector<DestConfig> apart = c.retain_active(HubMode::replay);
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_EQ(apart[0].name, "a");
  ASSERT_EQ(c.dest.size(), 2u);
  EXPECT_EQ(c.dest[0].name, "b");
  EXPECT_EQ(c.dest[1].name, "d");
  EXPECT_EQ(c.mode, HubMode::replay);
}

// Takes one destination's keys without the header. If the row did not read, parsed() has reported
// it and a default is returned.
DestConfig dest(std::string_view text) {
  Config c = parsed(std::string("[[dest]]\n") + std::string(text));
  return c.dest.empty() ? DestConfig{} : c.dest[0];
}

// timing overrules kind: aligned turns engine into td, or into device with device_delay, and raw
// turns td into engine but leaves monitor alone. With neither given, the names engine and monitor,
// matched with case, give their kind, an audio_out gives engine, and the remaining rows are td.
TEST(Dest, KindsSendsAndModes) {
  struct Case {
    std::string row;
    DestKind kind;
    bool osc;
  } cases[] = {
      {"name = \"td\"\nhost = \"127.0.0.1\"\nport = 9001\n", DestKind::td, true},
      {"name = \"engine\"\nport = 1\n", DestKind::engine, true},
      {"name = \"Engine\"\nport = 1\n", DestKind::td, true},
      {"name = \"monitor\"\nport = 1\n", DestKind::monitor, true},
      {"name = \"x\"\naudio_out = \"\"\n", DestKind::engine, false},
      {"name = \"x\"\naudio_out = \"\"\nkind = \"device\"\n", DestKind::device, false},
      {"name = \"x\"\nport = 1\nkind = \"engine\"\ntiming = { mode = \"aligned\" }\n", DestKind::td, true},
      {"name = \"x\"\nport = 1\nkind = \"engine\"\ntiming = { mode = \"aligned\", device_delay = true }\n",
       DestKind::device, true},
      {"name = \"x\"\nport = 1\nkind = \"td\"\ntiming = { mode = \"raw\" }\n", DestKind::engine, true},
      {"name = \"x\"\nport = 1\nkind = \"monitor\"\ntiming = { mode = \"raw\" }\n", DestKind::monitor, true},
      {"name = \"x\"\nmidi = { port = \"IAC\" }\n", DestKind::td, true},
      {"name = \"x\"\nrtp_port = 5006\n", DestKind::td, false},
  };
  for (const Case& c : cases) {
    DestConfig d = dest(c.row);
    EXPECT_EQ(d.kind_of(), c.kind) << c.row;
    // A row with nothing but midi counts as having OSC, while one with just an audio_out or an
    // rtp_port does not.
    EXPECT_EQ(d.has_osc(), c.osc) << c.row;
  }
  DestConfig both = dest("name = \"x\"\nport = 9001\nrtp_port = 5006\n");
  EXPECT_EQ(both.send_of(), Sends::both);
  // An explicit send overrules the ports: 9001 is still set, yet has_osc turns false.
  both.send = Sends::audio;
  EXPECT_FALSE(both.has_osc());
  EXPECT_EQ(dest("name = \"x\"\nrtp_port = 5006\n").send_of(), Sends::audio);

  DestConfig m = dest("name = \"x\"\nport = 1\n");
  // Unset modes mean all three, an empty list none. The text keeps the order run, replay, mesh and
  // drops repeats, so mesh, run, run is shown as "run + mesh".
  EXPECT_EQ(m.modes_shown(), "run + replay + mesh");
  m.modes = std::vector<std::string>{"mesh", "run", "run"};
  EXPECT_EQ(m.modes_shown(), "run + mesh");
  m.modes = std::vector<std::string>{};
  EXPECT_EQ(m.modes_shown(), "no mode");
  EXPECT_FALSE(m.active_in(HubMode::run));
  m.modes = std::vector<std::string>{"replay", "live"};
  // The unknown word is left out of the shown text; check_modes is what reports it.
  EXPECT_EQ(m.modes_shown(), "replay only");
  EXPECT_EQ(m.check_modes(), "destination \"x\": unknown mode \"live\" in `modes` (run | replay | mesh)");
  m.filter = {"a/b"};
  EXPECT_EQ(m.check_rules().error().to_string(),
            "destination \"x\": filter rule \"a/b\": a rule is an address pattern starting with /");
  // A destination's rewrites are checked as an input's are, in the same words.
  m.filter = {};
  Rewrite subtree;
  subtree.from = "/a/";
  subtree.to = "/b";
  m.rewrite = {subtree};
  EXPECT_EQ(m.check_rules().error().to_string(),
            "destination \"x\": rewrite \"/a/\" → \"/b\": a subtree (ending in /) rewrites to a subtree, an "
            "address to an address");
  m.rewrite = {};
  // One target is shown even when several are set. The port stays set when midi is added, and both
  // when audio_out is, so audio out comes before MIDI and MIDI before the port.
  EXPECT_EQ(m.target_shown(), ":1");
  m.midi = MidiPort{"IAC Bus 1", true};
  EXPECT_EQ(m.target_shown(), "virtual MIDI \"IAC Bus 1\"");
  m.audio_out = "";
  EXPECT_EQ(m.target_shown(), "audio out \"\"");
}

// set_mixes stores the shortest form and clears what it does not need: main at 0 needs neither
// field, another mix at 0 only its trimmed name in mix, and a level other than 0 an entry in
// mixes. With both fields unset, mixes_of answers main at 0.
TEST(Dest, MixesInTheirSimplestForm) {
  DestConfig d;
  d.mixes_of();
  EXPECT_EQ(d.mixes_of(), (std::vector<OutputMix>{{"main", 0}}));
  d.set_mixes({{"main", 0}});
  EXPECT_EQ(d.mix, std::nullopt);
  EXPECT_TRUE(d.mixes.empty());
  d.set_mixes({{" edit ", 0}});
  EXPECT_EQ(d.mix, "edit");
  d.set_mixes({{"main", -12}});
  EXPECT_EQ(d.mix, std::nullopt);
  EXPECT_EQ(d.mixes.size(), 1u);
  // With both fields set, mixes wins and mix is not merged in.
  d.mix = "x";
  EXPECT_EQ(d.mixes_of(), (std::vector<OutputMix>{{"main", -12}}));
}

// The disabled row is left out, so c.dest[2] comes back as outs[1]. The argument names the live
// mixes: phones plays edit and is live when edit is passed but not for an empty list, and room, on
// main, is not live.
TEST(Dest, AudioOutputs) {
  Config c = parsed(
      "[[dest]]\nname = \"off\"\naudio_out = \"\"\nenabled = false\n"
      "[[dest]]\nname = \"room\"\naudio_out = \"\"\nchannels = [1, 2]\n"
      "[[dest]]\nname = \"phones\"\naudio_out = \"x\"\nchannels = [2, 1]\n");
  c.dest[2].mixes = {{"edit", -20}};
  std::vector<DestOut> outs = c.audio_outputs({"edit"});
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].mixes, (std::vector<std::pair<std::string, float>>{{"main", 1.0f}}));
  // [1, 2] is the plain order and comes out as no channel map; the swapped [2, 1] is kept.
  EXPECT_EQ(outs[0].channels, std::nullopt);
  EXPECT_FALSE(outs[0].live);
  EXPECT_EQ(outs[0].buffer_frames, 512u);
  // Levels become linear gain: 0 gives 1.0, and -20 gives 10^(-20/20) = 0.1, which float cannot
  // hold exactly.
  EXPECT_NEAR(outs[1].mixes.at(0).second, 0.1f, 1e-7);
  EXPECT_TRUE(outs[1].live);
  EXPECT_EQ(outs[1].channels, (std::vector<std::uint16_t>{2, 1}));
  EXPECT_FALSE(c.audio_outputs({}).at(1).live);
}

// A folder that is not absolute is dropped with one warning each, and the others are kept.
TEST(Tables, FoldersAbsoluteAndRemoteDepth) {
  LogCapture log;
  FoldersConfig f;
  f.vibes = "rel/vibes";
  f.outputs = "";
  f.routing = "/abs/routing";
  FoldersConfig a = f.absolute();
  EXPECT_EQ(a.vibes, std::nullopt);
  EXPECT_EQ(a.outputs, std::nullopt);
  EXPECT_EQ(a.routing, std::filesystem::path("/abs/routing"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "W [folders] vibes = \"rel/vibes\" is not an absolute path: not read",
                             "W [folders] outputs = \"\" is not an absolute path: not read"}));
  FoldersConfig x, y;
  x.vibes = "/a//b/";
  y.vibes = "/a/b";
  // std::filesystem::path tells these two apart, because the trailing slash adds an empty last
  // element, so FoldersConfig has to compare them in a normalised form.
  EXPECT_EQ(x, y);
  // The depth is capped at 1000 ms, so 5000 gives 1000; 0 stays 0 and is not replaced by the
  // default of 250.
  for (auto [ms, want] : {std::pair{999u, 999u}, {1000u, 1000u}, {5000u, 1000u}, {0u, 0u}}) {
    RecordConfig r;
    r.remote_depth_ms = ms;
    EXPECT_EQ(r.remote_depth(), want);
  }
}

// Undeclared keys are listed by path without row numbers, so the k of three rows becomes one
// entry, "dest.k ×3", at the place of the first. An undeclared table is named without its
// contents, as osc.t is. The closing monitor = 1 belongs to the last [[dest]], since a TOML table
// stays open until the next header.
TEST(Loose, UndeclaredKeysInDocumentOrderCounted) {
  Result<Loose> l = loose_parse(
      "zeta = 1\n"
      "[osc]\nlisten_port = 9000\nt = { k = 1 }\n"
      "[[dest]]\nname = \"a\"\nport = 1\nk = 1\nrewrite = [{ from = \"/a\", to = \"/b\", odd = 1 }]\n"
      "[[dest]]\nname = \"b\"\nport = 1\nk = 2\n"
      "[[dest]]\nname = \"c\"\nport = 1\nk = 3\n"
      "monitor = 1\n",
      "z.toml");
  ASSERT_TRUE(l) << l.error().to_string();
  EXPECT_EQ(l->unread,
            (std::vector<std::string>{"zeta", "osc.t", "dest.k ×3", "dest.rewrite.odd", "dest.monitor"}));
  // A device entry that cannot be read is passed over whole; the keys of a
  // read one are listed, in document order across the tables.
  Result<Loose> sync = loose_parse(
      "[sync.device.a]\nfollow = \"loud\"\nodd = 1\n[osc]\nx = 1\n[sync.device.b]\nfollow = \"music\"\nodd = 2\n",
      "z.toml");
  ASSERT_TRUE(sync) << sync.error().to_string();
  EXPECT_EQ(sync->config.sync.device.size(), 1u);
  EXPECT_EQ(sync->unread, (std::vector<std::string>{"osc.x", "sync.device.b.odd"}));
}

// from_str logs the unread keys itself, in one line led by the file name, where loose_parse
// returns them. A wrong type still fails the read.
TEST(Loose, ADocumentReadOnItsOwnReportsItsUnreadKeysOnceInTheLog) {
  LogCapture log;
  Result<typed::Head> head = loose::from_str<typed::Head>("format = 2\nodd = 1\n[t]\nk = 1\n", "take.toml");
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(head->format, 2u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "W take.toml: ignored keys this hub doesn't read, left in the file: odd, t"});
  Result<typed::Head> bad = loose::from_str<typed::Head>("format = \"two\"\n", "take.toml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("parsing take.toml: ", 0), 0u);
}

// Twenty names are written and the rest counted: 40000 - 20 = 39980.
TEST(Loose, AFileOfManyStrayTablesNamesTheFirstTwentyAndCountsTheRest) {
  std::vector<std::string> unread;
  for (int i = 0; i < 40000; ++i) unread.push_back("extra" + std::to_string(i));
  const std::string line = loose::ignored(unread);
  EXPECT_EQ(line.rfind("ignored keys this hub doesn't read, left in the file: extra0, extra1, ", 0), 0u)
      << line;
  EXPECT_TRUE(line.ends_with(", extra19 and 39980 more")) << line;
  // Exactly twenty is the edge: each is named and no count follows.
  unread.resize(20);
  EXPECT_TRUE(loose::ignored(unread).ends_with(", extra18, extra19")) << loose::ignored(unread);
}

}  // namespace
}  // namespace zelmor::config
