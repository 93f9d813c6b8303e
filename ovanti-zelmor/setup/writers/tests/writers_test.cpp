// Each writer against its table of edge cases: a case reads
// data/<case>.in.toml, runs the writer and compares with data/<case>.out.toml
// byte for byte. ZELMOR_WRITE_GOLDEN=1 writes the .out files afresh (read
// them before committing).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/writers/dests.hpp"
#include "ovanti-zelmor/setup/writers/inputs.hpp"
#include "ovanti-zelmor/setup/writers/machine.hpp"

namespace zelmor::writers {
namespace {

namespace fs = std::filesystem;
using Writer = std::function<Result<std::string>(std::string_view)>;

// Binary mode keeps line endings as they are, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The name is both the stem of the two data files and the label shown on a failure, so renaming a
// case means renaming its files.
struct Case {
  std::string name;
  Writer write;
};

// The data path is relative, so the tests must run from the directory that holds tests/data. A
// failed ASSERT returns from this helper alone and skips the remaining cases; the callers have
// nothing after it.
void run_golden(const std::vector<Case>& cases) {
  const fs::path data = fs::path("tests") / "data";
  for (const Case& c : cases) {
    // Adds the case name to a failure reported in this iteration, since the assertions share the
    // same lines for the whole table.
    SCOPED_TRACE(c.name);
    const fs::path in = data / (c.name + ".in.toml");
    const fs::path out = data / (c.name + ".out.toml");
    // Without this check a missing input would be read as empty text, and the writer would run on
    // that instead.
    ASSERT_TRUE(fs::exists(in)) << in;
    const std::string text = slurp(in);
    auto written = c.write(text);
    ASSERT_TRUE(written) << written.error().to_string();
    // The temporary stream is closed at the end of this statement, so the slurp below already sees
    // the new bytes and the comparison then holds by itself. The test is for presence, not value:
    // ZELMOR_WRITE_GOLDEN=0 rewrites the files too.
    if (std::getenv("ZELMOR_WRITE_GOLDEN") != nullptr) std::ofstream(out, std::ios::binary) << *written;
    EXPECT_EQ(*written, slurp(out));
    // Writing the result again changes nothing: the writers settle.
    auto again = c.write(*written);
    // The second pass feeds the writer its own output with the same values, which catches a writer
    // that adds a key or a blank line on each save.
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *written);
  }
}

inputs::InputChannel channel(std::string name, zelmor_api::state::InputKind kind) {
  return inputs::InputChannel::make(std::move(name), kind);
}

// Sets the endpoint alone. Kind, timing, filters and the rest stay at the defaults of DestConfig,
// and the cases set what they need on top.
config::DestConfig dest(std::string name, std::string host, std::uint16_t port) {
  config::DestConfig d;
  d.name = std::move(name);
  d.host = std::move(host);
  d.port = port;
  return d;
}

// ---------------------------------------------------------------------------

TEST(MachineWriters, Golden) {
  using config::VideoCap;
  // The lambdas take auto because Writer calls them with a std::string_view. Most cases go through
  // edited(), which takes the text and a callback that changes the root table; the writers that
  // take the text themselves are called directly.
  std::vector<Case> cases = {
      {"record_default",
       [](auto t) {
         return edited(t, [&](ovanti_toml::Table& r) { return edit_record(r, true, VideoCap::p1080); });
       }},
      {"record_1440",
       [](auto t) {
         return edited(t, [&](ovanti_toml::Table& r) { return edit_record(r, true, VideoCap::p1440); });
       }},
      {"buffer_frames_kept",
       [](auto t) { return edited(t, [&](ovanti_toml::Table& r) { return edit_buffer_frames(r, 512); }); }},
      {"buffer_frames_changed",
       [](auto t) { return edited(t, [&](ovanti_toml::Table& r) { return edit_buffer_frames(r, 128); }); }},
      {"mesh_key_added",
       [](auto t) {
         // A key of 64 characters is the length that counts as valid: one already in the file is
         // kept, as AValidKeyInTheFileIsNeverReplaced shows, while this case supplies one to a
         // file that lacks it.
         return edited(t, [&](ovanti_toml::Table& r) { return edit_mesh(r, true, std::string(64, 'a')); });
       }},
      {"mesh_key_short_replaced",
       [](auto t) {
         return edited(t, [&](ovanti_toml::Table& r) { return edit_mesh(r, false, std::string(64, 'b')); });
       }},
      {"mesh_inline_becomes_table",
       [](auto t) {
         // With nullopt the caller offers no key, so this edit is about the flag and the form of
         // the table.
         return edited(t, [&](ovanti_toml::Table& r) { return edit_mesh(r, true, std::nullopt); });
       }},
      {"midi_inputs_none",
       [](auto t) {
         // The next case passes the same list, so the two differ only in their input files.
         return write_midi_inputs(t, {"A", "B"});
       }},
      {"midi_inputs_same_but_number",
       [](auto t) {
         return write_midi_inputs(t, {"A", "B"});
       }},
      {"midi_inputs_changed", [](auto t) { return write_midi_inputs(t, {"C"}); }},
      {"folders_cleared",
       [](auto t) {
         // A default MachineValues stands for nothing chosen. set_emptied passes the same values,
         // so there too the input file makes the difference.
         return edited(t, [&](ovanti_toml::Table& r) { return edit_machine(r, MachineValues{}); });
       }},
      {"set_emptied",
       [](auto t) {
         return edited(t, [&](ovanti_toml::Table& r) { return edit_machine(r, MachineValues{}); });
       }},
      {"layers_default_left",
       [](auto t) {
         return edited(t,
                       [&](ovanti_toml::Table& r) { return edit_layer(r, "inputs", "default", "default"); });
       }},
      {"layers_vibe_added",
       [](auto t) {
         // The callback holds v by reference, which works because v outlives the return expression
         // in which edited() runs it.
         MachineValues v;
         v.vibe = "club";
         v.set_vibes = {"club", "warm up"};
         v.mcp = false;
         return edited(t, [&](ovanti_toml::Table& r) { return edit_machine(r, v); });
       }},
      {"follow_cleared",
       [](auto t) {
         MachineValues v;
         v.follow = BeatFollow{};
         return edited(t, [&](ovanti_toml::Table& r) { return edit_machine(r, v); });
       }},
      {"audio_is_a_value",
       [](auto t) { return edited(t, [&](ovanti_toml::Table& r) { return edit_buffer_frames(r, 256); }); }},
      {"oscquery_on",
       [](auto t) { return edited(t, [&](ovanti_toml::Table& r) { return edit_oscquery(r, true); }); }},
      {"ndi_fps", [](auto t) { return write_ndi_max_fps(t, 60); }},
  };
  run_golden(cases);
}

TEST(MachineWriters, TextThatDoesNotParseIsRefusedInTheWritersWords) {
  auto bad = edited("[oscquery\n", [&](ovanti_toml::Table& r) { return edit_oscquery(r, true); });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("parsing the config for save: line 1"))
      << bad.error().to_string();
  // The second equals sign stands where a value must be. The inputs and outputs writers put their
  // own file's name in the message, so the reader can tell which of the files is broken.
  auto inputs_bad = write_inputs_into("x = = 1", {}, {});
  ASSERT_FALSE(inputs_bad);
  EXPECT_TRUE(inputs_bad.error().to_string().starts_with("parsing the inputs file for save: "));
  auto outputs_bad = write_outputs_into("x = = 1", {});
  ASSERT_FALSE(outputs_bad);
  EXPECT_TRUE(outputs_bad.error().to_string().starts_with("parsing the outputs file for save: "));
}

// The offered key of 64 d's is ignored because the file already has one of full length, and the
// text comes back byte for byte. Replacing it would change a key that is already in use.
TEST(MachineWriters, AValidKeyInTheFileIsNeverReplaced) {
  const std::string file = "[mesh]\nkey = \"" + std::string(64, 'c') + "\"\n";
  auto out = edited(file, [&](ovanti_toml::Table& r) { return edit_mesh(r, false, std::string(64, 'd')); });
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, file);
}

// ---------------------------------------------------------------------------

TEST(InputsWriter, ARowTheHubCouldNotReadStaysThroughASave) {
  using zelmor_api::state::InputKind;
  // Two rows hold words that do not read: kind "oscc" on channel b and encoders "sideways" on
  // controller x. The rows "gone" and "y" read well.
  const std::string text =
      "format = 1\n[[input]]\nname = \"local\"\n"
      "[[input.channel]]\nname = \"a\"\nkind = \"osc\"\n"
      "[[input.channel]]\nname = \"b\"\nkind = \"oscc\"\n"
      "[[input.channel]]\nname = \"gone\"\nkind = \"osc\"\n"
      "[[controller]]\nname = \"x\"\nencoders = \"sideways\"\n"
      "[[controller]]\nname = \"y\"\n";
  // The state names channel a alone and no controllers. A readable row missing from it counts as
  // removed, so gone and y disappear; b and x are missing because they could not be read, so they
  // must stay.
  inputs::Inputs local;
  local.channels = {channel("a", InputKind::osc)};
  auto out = write_inputs_into(text, local, {});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out,
            "format = 1\n[[input]]\nname = \"local\"\n"
            "[[input.channel]]\nname = \"a\"\nkind = \"osc\"\n"
            "[[input.channel]]\nname = \"b\"\nkind = \"oscc\"\n"
            "[[controller]]\nname = \"x\"\nencoders = \"sideways\"\n");
}

TEST(OutputsWriter, SyncGivenAsAnArrayKeepsItsForm) {
  OutputsValues v;
  // Only the first number differs from the file, 80 against 90. The array is kept as an array,
  // with its comment, and is not split into separate keys.
  v.signal_delay_ms = 90;
  v.device_delay_ms = 30;
  auto out = write_outputs_into("format = 1\nsync = [80, 30]  # signal, device\n", v);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, "format = 1\nsync = [90, 30]  # signal, device\n");
  // The signal delay of 90 carries over from above. The file's array has one element this time, so
  // it must grow to [90, 5] to hold the second delay.
  v.device_delay_ms = 5;
  out = write_outputs_into("format = 1\nsync = [80]\n", v);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, "format = 1\nsync = [90, 5]\n");
}

TEST(InputsWriter, Golden) {
  using zelmor_api::state::InputKind;
  // Wraps a channel list in an Inputs whose other fields stay at their defaults. The cases capture
  // this lambda by reference, which holds because run_golden finishes before the test returns.
  auto with = [](std::vector<inputs::InputChannel> channels) {
    inputs::Inputs in;
    in.channels = std::move(channels);
    return in;
  };
  std::vector<Case> cases = {
      {"inputs_nothing", [&](auto t) { return write_inputs_into(t, {}, {}); }},
      {"inputs_channel_removed",
       [&](auto t) {
         auto mic = channel("mic", InputKind::audio);
         mic.device = "Built-in Microphone";
         return write_inputs_into(t, with({mic}), {});
       }},
      {"inputs_kind_implied",
       [&](auto t) {
         // The kind is set in the values here although the device is given as well; the golden
         // file settles whether a kind line is written.
         auto mic = channel("mic", InputKind::audio);
         mic.device = "Line In";
         auto cam = channel("cam", InputKind::video);
         cam.device = "camera:FaceTime";
         cam.video.fps = 30.0F;
         auto cam2 = channel("cam2", InputKind::video);
         cam2.device = "camera:Other";
         // Unlike 30, this rate has no exact float: widened to double it is about 29.9699993. The
         // case therefore also pins how a float is turned into text.
         cam2.video.fps = 29.97F;
         return write_inputs_into(t, with({mic, cam, cam2}), {});
       }},
      {"inputs_swapped",
       [&](auto t) {
         auto a = channel("a", InputKind::osc);
         a.port = 9001;
         auto b = channel("b", InputKind::osc);
         b.port = 9002;
         // The channels are handed over as b, then a, so the order of the vector is what this case
         // tests, along with each port staying with its own name.
         return write_inputs_into(t, with({b, a}), {});
       }},
      {"inputs_appended_before_audio",
       [&](auto t) {
         auto a = channel("a", InputKind::osc);
         a.port = 9001;
         auto phone = channel("phone", InputKind::osc);
         phone.port = 9003;
         phone.prefix = "/ext/phone";
         phone.offset_ms = 45;
         // 0.1F is inexact as well, so the array inside a rewrite goes through the same float
         // formatting as a rate.
         phone.rewrites = std::vector<inputs::Rewrite>{{"/a", "/b", std::array<float, 2>{0.1F, 1.0F}, true}};
         phone.enabled = false;
         return write_inputs_into(t, with({a, phone}), {});
       }},
      {"inputs_controllers",
       [&](auto t) {
         // The inputs are empty and only controllers are given: one with its encoders set, and one
         // whose second field is left empty.
         return write_inputs_into(t, {},
                                  {Controller{"pad", config::Encoders::absolute}, Controller{"new", {}}});
       }},
      {"inputs_clip",
       [&](auto t) {
         auto clip = channel("loop", InputKind::audio);
         clip.device = "clip:loop.wav";
         clip.clip = zelmor_api::video::VideoClip{96.5, 8, 0.0};
         auto camera = channel("cam", InputKind::video);
         camera.device = "camera:x";
         // The camera gets a default clip although its device does not start with clip:, unlike
         // the loop above it.
         camera.clip = zelmor_api::video::VideoClip{};
         return write_inputs_into(t, with({clip, camera}), {});
       }},
  };
  run_golden(cases);
}

TEST(InputsWriter, MixGolden) {
  // write_mix changes a parsed table in place, so this adapter parses before it and renders after
  // it to fit the Writer signature. The mix is captured by value because the returned lambda
  // outlives the argument.
  auto mix_writer = [](MixValues mix) {
    return [mix](std::string_view text) -> Result<std::string> {
      auto doc = ovanti_toml::parse(text);
      if (!doc) return std::unexpected(doc.error());
      write_mix(doc->root, mix);
      return doc->render();
    };
  };
  // The fields are filled by position, so the order must follow the declaration of MixValues; two
  // swapped empty braces would still compile. The numbers 1, 0.5 and -0.125 are exact in a float,
  // which keeps rounding out of the expected text.
  MixValues main{"main", {{"mic", 1.0F}, {"pad", 0.5F}}, std::nullopt, {},
                 {},     std::pair{true, -0.125F},       false,        false};
  MixValues fx{"fx", {}, std::vector<std::string>{"mic"}, {}, {"pad"}, std::nullopt, true, true};
  MixValues empty_main{"main", {}, std::nullopt, {}, {}, std::nullopt, false, false};
  // The first two cases run the same values against different files.
  std::vector<Case> cases = {
      {"mix_video_main_untouched", mix_writer(main)},
      {"mix_gains_as_integers_kept", mix_writer(main)},
      {"mix_user_mix", mix_writer(fx)},
      {"mix_main_emptied", mix_writer(empty_main)},
  };
  run_golden(cases);
}

TEST(InputsWriter, RoutingHalfOnlyTakesMuteAwayFromTheTablesItFinds) {
  using zelmor_api::state::InputKind;
  const std::string file =
      "format = 1\n\n[[input]]\nname = \"local\"\n# my note\n[[input.channel]]\n# by hand\nname = "
      "\"mic\"\nmute = true\n";
  // Only the mute line is gone. The channel's table now holds just its name, yet it stays with its
  // comments; the uncommented tables at the end of this test are removed in the same situation.
  const std::string unmuted =
      "format = 1\n\n[[input]]\nname = \"local\"\n# my note\n[[input.channel]]\n# by hand\nname = "
      "\"mic\"\n";
  // The channel has a kind, but no kind line appears in the expected texts: with the last argument
  // true, the writer handles mute and leaves the other channel keys alone.
  inputs::Inputs in;
  in.channels.push_back(channel("mic", InputKind::audio));
  auto doc = ovanti_toml::parse(file);
  ASSERT_TRUE(doc);
  write_inputs(doc->root, in, true);
  EXPECT_EQ(doc->render(), unmuted);
  // Muting again appends the line at the end of the table, which restores the first text exactly.
  in.channels[0].mute = true;
  write_inputs(doc->root, in, true);
  EXPECT_EQ(doc->render(), file);

  // Nothing muted: another machine's commented input stays, no local table
  // is made.
  auto other = ovanti_toml::parse("[[input]]\nname = \"stage\"  # the stage box\n");
  ASSERT_TRUE(other);
  in.channels[0].mute = false;
  write_inputs(other->root, in, true);
  EXPECT_EQ(other->render(), "[[input]]\nname = \"stage\"  # the stage box\n");

  // Unmuting the last muted channel of tables the hub wrote itself: the
  // channel's table, the local one and the input key all go.
  auto written = ovanti_toml::parse("format = 1\n");
  ASSERT_TRUE(written);
  in.channels[0].mute = true;
  write_inputs(written->root, in, true);
  // Muting needs a place to stand, so the local input and the channel are both created, with a
  // blank line before each header.
  EXPECT_EQ(written->render(), "format = 1\n\n[[input]]\nname = \"local\"\n\n[[input.channel]]\nname = \"mic\"\nmute = true\n");
  // The text is parsed anew, so the cleanup has to recognise the hub's tables from the file alone
  // and not from anything left in the earlier document.
  auto reread = ovanti_toml::parse(written->render());
  ASSERT_TRUE(reread);
  in.channels[0].mute = false;
  write_inputs(reread->root, in, true);
  EXPECT_EQ(reread->render(), "format = 1\n");
}

// ---------------------------------------------------------------------------

TEST(DestsWriter, Golden) {
  // The cases capture these by value. The captures are const inside the lambdas, which is why a
  // case that changes a destination copies it first.
  auto td = dest("td", "10.0.0.5", 7000);
  td.kind = config::DestKind::td;
  auto phone = dest("phone", "phone.local", 9000);
  std::vector<Case> cases = {
      {"dests_unchanged",
       [=](auto t) {
         return write_dests(t, {td, phone}, {}, false);
       }},
      {"dests_port_changed",
       [=](auto t) {
         auto moved = td;
         moved.port = 7001;
         return write_dests(t, {moved, phone}, {}, false);
       }},
      {"dests_channels_default",
       [=](auto t) {
         // An audio destination has no network endpoint: the host is empty and the port 0, and
         // audio_out names the device.
         auto out = dest("pa", "", 0);
         out.audio_out = "PA";
         out.channels = std::vector<std::uint16_t>{1, 2};
         return write_dests(t, {out}, {}, false);
       }},
      {"dests_disabled",
       [=](auto t) {
         auto off = phone;
         off.enabled = false;
         return write_dests(t, {td, off}, {}, false);
       }},
      {"dests_swapped_unknown_stays",
       [=](auto t) {
         // The third argument names the destinations that were removed. It is empty here, so a row
         // in the file that the list does not mention is not reported as removed; the next case
         // passes "phone" there.
         return write_dests(t, {phone, td}, {}, false);
       }},
      {"dests_removed", [=](auto t) { return write_dests(t, {td}, {"phone"}, false); }},
      {"dests_new",
       [=](auto t) {
         auto fresh = dest("lights", "10.0.0.9", 7700);
         fresh.kind = config::DestKind::engine;
         fresh.timing = config::DestTiming{config::TimingMode::aligned, true};
         fresh.midi = config::MidiPort{"IAC", true, config::MidiClock::off, config::MidiProtocol::midi2};
         // A value with no exact float form, to pin the digits written for an offset.
         fresh.offset_ms = 0.1F;
         return write_dests(t, {td, phone, fresh}, {}, false);
       }},
      {"dests_routing_half",
       [=](auto t) {
         auto r = td;
         // With the last argument true the routing half is written. The copy still carries td's
         // host, port and kind, which belong to the other half.
         r.filter = {"/zelmor/"};
         r.modes = std::vector<std::string>{"run"};
         r.send = config::Sends::both;
         r.mix = "main";
         r.mixes = {config::OutputMix{"main", 0}, config::OutputMix{"fx", -3.5F}};
         return write_dests(t, {r}, {}, true);
       }},
      {"outputs_sync",
       [](auto t) {
         OutputsValues v;
         v.signal_delay_ms = 40;
         v.device_delay_ms = 12;
         // One device is set to false and one to true, so an explicit false goes through the
         // writer as well.
         v.follow_music = {{"Speakers", false}, {"Headphones", true}};
         return write_outputs_into(t, v);
       }},
      {"outputs_device_gone",
       [](auto t) {
         OutputsValues v;
         v.hide_announced = true;
         return write_outputs_into(t, v);
       }},
  };
  run_golden(cases);
}

TEST(DestsWriter, ADestKeyOfAnotherShapeRefusesAndNothingElse) {
  // Writing a destination would mean replacing a value of another shape, so the save is refused.
  // This differs from the video writer, which drops a video key of another type.
  auto out = write_dests("dest = 5\n", {dest("a", "h", 1)}, {}, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "the config's `dest` is not an array of tables");
  // With nothing to write or remove the odd key is no obstacle, and the text comes back as it was.
  auto none = write_dests("dest = 5\n", {}, {}, false);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "dest = 5\n");
}

TEST(DestsWriter, AKeyThatDoesNotReadIsComparedWithItsDefaultAndTheRowsOtherKeysAsTheyStand) {
  auto doc = ovanti_toml::parse("name = \"x\"\nport = \"nine\"\n");
  ASSERT_TRUE(doc);
  // The string "nine" is not a port, so the row reads as the default 0 instead of failing. 0
  // differs from the wanted 9, and that is what makes the write below happen.
  EXPECT_EQ(current(doc->root).port, 0);
  // so the destination's own values are written over it
  endpoint_keys(doc->root, dest("x", "h", 9));
  // The port is replaced where it stood, the equal name is untouched, and the missing host is
  // appended.
  EXPECT_EQ(doc->render(), "name = \"x\"\nport = 9\nhost = \"h\"\n");

  // A timing an older hub wrote in the routing stays, and does not hide the
  // subscribe list that an edit replaced with a filter.
  const std::string routing = "[[dest]]\nname = \"x\"\nsubscribe = [\"/a/\"]\ntiming = \"raw\"\n";
  // From here on this variable hides the function edited() in the test.
  auto edited = dest("x", "h", 9);
  edited.filter = {"/c/"};
  auto out = write_dests(routing, {edited}, {}, true);
  ASSERT_TRUE(out) << out.error().to_string();
  // The host and port are not written in the routing half. The subscribe key goes because the
  // filter takes over, and timing stays although the destination sets none.
  EXPECT_EQ(*out, "[[dest]]\nname = \"x\"\ntiming = \"raw\"\nfilter = [\"/c/\"]\n");
}

}  // namespace
}  // namespace zelmor::writers
