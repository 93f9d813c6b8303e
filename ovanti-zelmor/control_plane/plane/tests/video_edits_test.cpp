// Video mixes and outputs made and edited on the store, started from a
// user's files: the refusals in their words (changing nothing), what the
// edits leave in the state and the files, the feed of a first camera, and
// the three video lists put in place only when they change.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"

namespace zelmor::plane::video_edits_test {
namespace {

using namespace setup_ops;
using testing::change_looks;
using zelmor_api::ZelmorApiAddVideoOutputParams;
using zelmor_api::ZelmorApiSetVideoOutputParams;
using zelmor_api::shaders::NamedInput;
using zelmor_api::shaders::VideoInputSpec;
using zelmor_api::shaders::VideoOutput;
namespace sh = zelmor_api::shaders;

// The one video channel these tests start with. They name it both as "cam" and by its full id
// "local·cam", and both spellings must reach the same channel.
constexpr const char* kCam =
    "\n[[input.channel]]\nname = \"cam\"\nkind = \"video\"\nsource = \"camera:front\"\n";

// The front projector and a stream, this machine's.
constexpr const char* kOutputs =
    "format = 1\n\n"
    "[[dest]]\nname = \"lights\"\nhost = \"10.0.0.9\"\nport = 7700\n\n"
    "# the projector\n"
    "[[video]]\nname = \"front\"\nwindow = true\nlens = \"wide\"   # the hub does not read it\n\n"
    "[[video]]\nname = \"stream\"\nndi = \"Zelmor\"\nsize = [1280, 720]\nmax_fps = 25\n";

// An audio mix "booth" and a video mix "wall" that the projector shows; the
// vibe's looks wait for a mix "later".
constexpr const char* kRouting =
    "format = 1\n\n"
    "[[mix]]\nname = \"booth\"\ngains = { \"local\u00B7mic\" = 0.8 }\n\n"
    "# the wall, by hand\n"
    "[[mix]]\nname = \"wall\"\nkind = \"video\"\ninputs = [\"local\u00B7cam\"]\n\n"
    "[[video]]\nname = \"front\"\nmix = \"wall\"\n";

// A home directory with a store running on it. The base gets the camera, then the files are
// written, and the store is made last so that it starts from them. A null routing leaves the
// routing file unwritten. As a member of the derived type, the store is destroyed before the Home
// beneath it.
struct VideoHome : Home {
  std::unique_ptr<Store> s;
  explicit VideoHome(const char* outputs = kOutputs, const char* routing = kRouting) : Home(kCam) {
    write(outputs_path(), outputs);
    if (routing != nullptr) write(routing_path(), routing);
    s = store_with_routing();
    // Looks on a mix the routing lacks, and one on the wall.
    change_looks(*s, [](std::vector<sh::VideoMix>& looks) {
      // The order of these two pushes matters: tests reach the look for "later" through
      // looks.front() and the wall's look through looks.back().
      looks.push_back(
          sh::VideoMix{.name = "later", .shaders = {sh::ShaderSlot{.name = "glow", .file = "glow.wgsl"}}});
      looks.push_back(
          sh::VideoMix{.name = "wall", .shaders = {sh::ShaderSlot{.name = "blur", .file = "blur.wgsl"}}});
    });
  }
  // The reference points into the store's own list, so take it again after an edit, as the tests
  // do, instead of keeping it across one.
  const VideoOutput& output(std::string_view name) const {
    for (const VideoOutput& o : s->video_setup().outputs())
      if (o.name == name) return o;
    // ADD_FAILURE marks the test failed but does not stop it, so a value must still be returned.
    // The static default output gives the caller a reference that outlives this call.
    ADD_FAILURE() << "no video output " << name;
    static const VideoOutput none;
    return none;
  }
  // Returns a copy, so unlike output() the result stays as it was when later edits change the mix.
  // It is empty when the edits know no mix of that name.
  std::optional<sh::VideoMix> mix(std::string_view name) const {
    auto m = s->video_edits().mix_for(name);
    return m ? std::optional(*m) : std::nullopt;
  }
  // Passes a time one hour ahead instead of sleeping, so that a save waiting for its moment counts
  // as due and the files can be read straight afterwards.
  void flush() { s->flush_all(Clock::now() + std::chrono::hours(1)); }
};

// Makes one row for expect_all from a call that should fail. It is a template because the edits
// return different value types, while the table needs just the error, which refused() takes out.
template <class T>
Refusal refusal(std::expected<T, ApiError> r, K kind, std::string message) {
  return {refused(std::move(r)), kind, std::move(message)};
}

// Sets the name and nothing else, so the other fields keep their defaults and count as omitted.
// Tests fill in the field under test through with().
ZelmorApiAddVideoOutputParams added(std::string name) {
  ZelmorApiAddVideoOutputParams p;
  p.name = std::move(name);
  return p;
}

// Builds an edit of an existing output, with `set` filling in the fields. A `set` that does
// nothing is still a real edit: the omitted NDI name is cleared, which the engine tests use to
// make an output stop reading pictures.
template <class F>
ZelmorApiSetVideoOutputParams changed(std::string output, F set) {
  ZelmorApiSetVideoOutputParams p;
  p.output = std::move(output);
  set(p);
  return p;
}

// The shared tail of the bad name messages. It is a std::string because the rows join it to a
// literal with +, which two character pointers do not allow.
const std::string kNameRule =
    " is not a vibe name: letters, digits, - _ . and spaces, at most 64, not starting with .";

// Takes the state first, runs all the refused edits, then compares. Because a refusal must leave
// nothing behind, the rows can share one store and still each meet the same starting state.
TEST(VideoEdits, RefusalsAreInTheirWordsAndChangeNothing) {
  VideoHome h;
  Store& s = *h.s;
  // These are copies, not references, so the comparisons at the end are with the values from
  // before the edits.
  const auto outputs = s.video_setup().outputs();
  const auto mixes = s.video_edits().running_mixes();
  const std::uint64_t applied = s.video_setup().applied();
  using Specs = std::vector<VideoInputSpec>;
  // A braced list is evaluated left to right, so all the edits have run, in the order written,
  // before expect_all compares the first message. In the "two" row both inputs are plain strings:
  // each takes its slot name from the channel, so "cam" and "local·cam" both become "cam" and
  // clash.
  expect_all({
      refusal(s.video_edits().add_video_mix("wall", {}), K::invalid_params,
              "there is a video mix \"wall\" already"),
      refusal(s.video_edits().add_video_mix("current", {}), K::invalid_params,
              "video mix \"current\" is reserved (vibe_new's from)"),
      refusal(s.video_edits().add_video_mix("two", Specs{std::string("cam"), std::string("local\u00B7cam")}),
              K::invalid_params, "two inputs are named \"cam\""),
      // The looks waiting for "later" share its namespace.
      refusal(s.video_edits().add_video_mix("later", Specs{NamedInput{"glow", "cam"}}), K::invalid_params,
              "\"glow\" is a shader's name on this mix already (inputs and shaders share one namespace)"),
      refusal(s.video_edits().set_mix_inputs("nowhere", {}), K::invalid_params,
              "no video mix \"nowhere\" in the routing (there is: wall)"),
      refusal(s.video_edits().set_mix_inputs("wall", Specs{NamedInput{"a/b", "cam"}}), K::invalid_params,
              "input \"a/b\"" + kNameRule),
      refusal(s.set_video_mix_audio("wall", "band"), K::invalid_params,
              "no audio mix \"band\" (main, replays, booth)"),
      // The video mix is looked up before the audio mix.
      refusal(s.set_video_mix_audio("nowhere", "band"), K::invalid_params,
              "no video mix \"nowhere\" in the routing (there is: wall)"),
      refusal(s.video_edits().remove_video_mix("nowhere"), K::invalid_params,
              "no video mix \"nowhere\" in the routing (there is: wall)"),
      refusal(s.video_edits().add_video_output(added("front")), K::invalid_params,
              "there is a video output \"front\" already"),
      refusal(s.video_edits().add_video_output(added(" side")), K::invalid_params,
              "video output \" side\"" + kNameRule),
      refusal(s.video_edits().add_video_output(with(added("side"), [](auto& p) { p.display = "2"; })),
              K::invalid_params, "a display is where a window goes: window: true"),
      refusal(s.video_edits().add_video_output(with(added("side"),
                                                    [](auto& p) {
                                                      // The window is on here so that the rule tying a
                                                      // display to a window, tested in the row above, does
                                                      // not answer first.
                                                      p.window = true;
                                                      // A display is trimmed, as " 2 " becoming "2" shows
                                                      // in a later test, so a lone space leaves nothing to
                                                      // name a display by.
                                                      p.display = " ";
                                                    })),
              K::invalid_params, "a display needs a name or a number"),
      refusal(s.video_edits().add_video_output(with(added("side"), [](auto& p) { p.ndi = "Zelmor"; })),
              K::invalid_params, "stream sends as \"Zelmor\" already"),
      refusal(s.video_edits().add_video_output(with(added("side"), [](auto& p) { p.ndi = "lights"; })),
              K::invalid_params, "\"lights\" is a destination's name already"),
      refusal(s.video_edits().add_video_output(with(added("side"), [](auto& p) { p.ndi = ""; })),
              K::invalid_params, "an NDI source needs a name"),
      refusal(s.video_edits().add_video_output(with(added("side"), [](auto& p) { p.mix = "nowhere"; })),
              K::invalid_params, "no video mix \"nowhere\" in the routing (there is: wall)"),
      refusal(s.video_edits().add_video_output(with(added("side"),
                                                    [](auto& p) {
                                                      // One zero side is refused, although [0, 0] is
                                                      // accepted by set_video_output, where it clears the
                                                      // size.
                                                      p.size = {{0, 720}};
                                                    })),
              K::invalid_params, "a size is [width, height], each 1..8192 (got [0, 720])"),
      refusal(s.video_edits().add_video_output(with(added("side"),
                                                    [](auto& p) {
                                                      // The width 1920 is in range and the height 9000 is
                                                      // not, so this row shows that the second number is
                                                      // checked too.
                                                      p.size = {{1920, 9000}};
                                                    })),
              K::invalid_params, "a size is [width, height], each 1..8192 (got [1920, 9000])"),
      refusal(s.video_edits().add_video_output(with(added("side"), [](auto& p) { p.max_fps = 241; })),
              K::invalid_params, "max_fps is 1..240 (or 0: the hub's), got 241"),
      refusal(s.video_edits().remove_video_output("side"), K::invalid_params,
              "no video output \"side\" (there is: front, stream)"),
      refusal(s.video_edits().set_video_output(changed("side", [](auto&) {})), K::invalid_params,
              "no video output \"side\" (there is: front, stream)"),
      refusal(s.rename_video_output("front", "stream"), K::invalid_params,
              "there is a video output \"stream\" already"),
      refusal(s.rename_shader("wall", "fog", "mist"), K::invalid_params,
              "wall has no shader \"fog\" (it has: blur)"),
      refusal(s.rename_shader("wall", "blur", "cam"), K::invalid_params,
              "wall has a shader or an input \"cam\" already"),
  });
  EXPECT_EQ(s.video_setup().outputs(), outputs);
  EXPECT_EQ(s.video_edits().running_mixes(), mixes);
  // Equal lists alone would not reveal a refused edit that had put the same lists in place again.
  // The unchanged counter does.
  EXPECT_EQ(s.video_setup().applied(), applied);
}

TEST(VideoEdits, RemovingTheOnlyOutputSaysNone) {
  // This outputs file has no stream, so one removal empties the list. The default routing is still
  // written, with its entry for "front".
  VideoHome h("format = 1\n\n[[video]]\nname = \"front\"\n");
  ASSERT_TRUE(h.s->video_edits().remove_video_output("front"));
  // The second removal fails because the first succeeded. With no names left to list, the message
  // says "none" instead of ending in a blank.
  EXPECT_EQ(refused(h.s->video_edits().remove_video_output("front")).message,
            "no video output \"front\" (there is: none)");
}

// Follows video mixes through their life on one store, so the steps depend on one another: "later"
// must be made before its inputs are edited, and the file checks at the end see the sum of all the
// edits.
TEST(VideoEdits, VideoMixesAreMadeEditedAndTakenOut) {
  VideoHome h;
  Store& s = *h.s;
  // An audio mix's name is free for a video mix; the waiting looks bind.
  ASSERT_TRUE(s.video_edits().add_video_mix("booth", {}));
  // The plain string takes its slot name from the channel, giving "cam", while the NamedInput
  // brings its own, "plate". The id "td·out" has another prefix and is stored as given.
  ASSERT_TRUE(s.video_edits().add_video_mix(
      "later", {std::string("local\u00B7cam"), NamedInput{"plate", "td\u00B7out"}}));
  auto later = h.mix("later");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->inputs, (std::vector<sh::VideoSlot>{{"cam", "local\u00B7cam"}, {"plate", "td\u00B7out"}}));
  // The mix now joins two sources: its inputs come from this edit, and its shader from the look
  // that was waiting under the same name. The size is asserted because the next line indexes the
  // list.
  ASSERT_EQ(later->shaders.size(), 1U);
  EXPECT_EQ(later->shaders[0].name, "glow");

  // An empty list leaves the mix black, still in the routing; a channel this
  // hub lacks is kept.
  ASSERT_TRUE(s.video_edits().set_mix_inputs("later", {}));
  EXPECT_TRUE(h.mix("later")->inputs.empty());
  ASSERT_TRUE(s.video_edits().set_mix_inputs("later", {std::string("ghost")}));
  // A bare name gets this hub's prefix even when no such channel exists, so "ghost" is stored as
  // "local·ghost".
  EXPECT_EQ(h.mix("later")->inputs, (std::vector<sh::VideoSlot>{{"ghost", "local\u00B7ghost"}}));

  ASSERT_TRUE(s.set_video_mix_audio("wall", "replays"));
  EXPECT_EQ(h.mix("wall")->audio, "replays");
  ASSERT_TRUE(s.set_video_mix_audio("wall", "main"));
  // "main" is the default, so choosing it stores no audio mix at all instead of the name. Code
  // reading this field must take an empty value as main.
  EXPECT_EQ(h.mix("wall")->audio, std::nullopt);

  // The output that showed it stays, and sends black.
  ASSERT_TRUE(s.video_edits().remove_video_mix("wall"));
  EXPECT_FALSE(h.mix("wall"));
  // The output keeps the name of the removed mix, and the routing entry is checked for the same
  // thing below.
  EXPECT_EQ(h.output("front").mix, "wall");
  EXPECT_TRUE(
      std::ranges::none_of(s.video_setup().looks(), [](const sh::VideoMix& m) { return m.name == "wall"; }));
  // Looks waiting for a mix go by its name alone.
  ASSERT_TRUE(s.video_edits().add_video_mix("gone", {}));
  change_looks(s, [](std::vector<sh::VideoMix>& looks) {
    looks.push_back(sh::VideoMix{.name = "orphan", .shaders = {sh::ShaderSlot{.name = "x", .file = "x.wgsl"}}});
  });
  // "orphan" is not in the routing, yet this succeeds because looks are stored under that name.
  // With neither looks nor a routing entry, as for "nowhere" in the first test, the removal is
  // refused.
  ASSERT_TRUE(s.video_edits().remove_video_mix("orphan"));
  EXPECT_TRUE(std::ranges::none_of(s.video_setup().looks(),
                                   [](const sh::VideoMix& m) { return m.name == "orphan"; }));

  h.flush();
  const std::string routing = read(h.routing_path());
  EXPECT_NE(routing.find("name = \"later\"\nkind = \"video\"\ninputs = [\"local\u00B7ghost\"]"),
            std::string::npos)
      << routing;
  // The hand-written comment above the wall's table goes with the table, so it does not end up
  // attached to whatever follows.
  EXPECT_EQ(routing.find("the wall, by hand"), std::string::npos) << routing;
  EXPECT_NE(routing.find("[[video]]\nname = \"front\"\nmix = \"wall\""), std::string::npos) << routing;
}

TEST(VideoEdits, AVideoChannelGoesIntoAMixAndOutAgain) {
  VideoHome h;
  Store& s = *h.s;
  // The wall already has an input "cam" fed by this channel. Adding it again is allowed and makes
  // a second slot, with "-2" added to keep the slot names distinct.
  ASSERT_TRUE(s.add_to_mix("wall", "cam", std::nullopt));
  EXPECT_EQ(h.mix("wall")->inputs,
            (std::vector<sh::VideoSlot>{{"cam", "local\u00B7cam"}, {"cam-2", "local\u00B7cam"}}));
  // Removal goes by the channel, not by the slot name: one call takes out both "cam" and "cam-2",
  // as both read "local·cam".
  ASSERT_TRUE(s.remove_from_mix("wall", "cam"));
  EXPECT_TRUE(h.mix("wall")->inputs.empty());
  // Taking out a channel that feeds nothing is an error, not a silent success, and the message
  // gives the full id though the caller wrote "cam".
  EXPECT_EQ(refused(s.remove_from_mix("wall", "cam")).message,
            "local\u00B7cam feeds no input of video mix wall");
}

TEST(VideoEdits, OutputsAreMadeSetAndSavedOnThisMachine) {
  VideoHome h;
  Store& s = *h.s;
  // Omitted: the first video mix; empty: none.
  ASSERT_TRUE(s.video_edits().add_video_output(with(added("side"), [](auto& p) {
    p.window = true;
    p.display = " 2 ";
    p.size = {{640, 480}};
    p.max_fps = 240;
  })));
  EXPECT_EQ(h.output("side").mix, "wall");
  EXPECT_EQ(h.output("side").display, "2");
  // The request did not mention recording, so this pins the default for a new output as on.
  EXPECT_TRUE(h.output("side").record);
  ASSERT_TRUE(s.video_edits().add_video_output(with(added("dark"), [](auto& p) { p.mix = ""; })));
  EXPECT_EQ(h.output("dark").mix, std::nullopt);

  // Keeping its own NDI name is no clash; what is omitted is off, and the
  // size, the rate and the record flag stay.
  ASSERT_TRUE(s.video_edits().set_video_output(changed("stream", [](auto& p) {
    p.ndi = "Zelmor";
    p.record = false;
  })));
  ASSERT_TRUE(s.video_edits().set_video_output(changed("stream", [](auto& p) { p.mix = "wall"; })));
  // This reference is used just up to the next edit; after that the output is looked up again.
  const VideoOutput& stream = h.output("stream");
  // Two edits lead here. The first gave the NDI name and record = false, the second gave just a
  // mix. The NDI name is therefore gone, while record stays false: omission clears where an output
  // goes but not how it is sized, paced or recorded.
  EXPECT_EQ(stream.ndi, std::nullopt);
  EXPECT_FALSE(stream.window);
  EXPECT_FALSE(stream.record);
  EXPECT_EQ(stream.size, (std::array<std::uint32_t, 2>{1280, 720}));
  EXPECT_EQ(stream.max_fps, 25U);
  ASSERT_TRUE(s.video_edits().set_video_output(changed("stream", [](auto& p) {
    // Since omission keeps the size and the rate, clearing them needs explicit values: [0, 0] for
    // the size and 0 for the rate. Both then read as unset.
    p.size = {{0, 0}};
    p.max_fps = 0;
  })));
  EXPECT_EQ(h.output("stream").size, std::nullopt);
  EXPECT_EQ(h.output("stream").max_fps, std::nullopt);
  // The outputs are held in two places, the published state and the video setup, and an edit must
  // leave them equal.
  EXPECT_EQ(s.state().video, s.video_setup().outputs());

  // "lights" is also the name of a destination in the same file. An output may carry that name,
  // though the first test shows it refused as an NDI name.
  ASSERT_TRUE(s.rename_video_output("front", "lights"));
  ASSERT_TRUE(s.video_edits().remove_video_output("dark"));
  h.flush();
  const std::string outputs = read(h.outputs_path());
  // The renamed table is edited in place: the comment above it, the unknown key "lens" and that
  // key's trailing comment must survive a save.
  EXPECT_NE(outputs.find("# the projector\n[[video]]\nname = \"lights\"\nwindow = true\n"
                         "lens = \"wide\"   # the hub does not read it\n"),
            std::string::npos)
      << outputs;
  // Recording on is the default, so "record" is written just for the output that has it off. The
  // new "side" output below has no such line.
  EXPECT_NE(outputs.find("[[video]]\nname = \"stream\"\nrecord = false\n"), std::string::npos) << outputs;
  EXPECT_NE(
      outputs.find(
          "[[video]]\nname = \"side\"\nwindow = true\ndisplay = \"2\"\nsize = [640, 480]\nmax_fps = 240\n"),
      std::string::npos)
      << outputs;
  EXPECT_EQ(outputs.find("dark"), std::string::npos) << outputs;
  const std::string routing = read(h.routing_path());
  // Which mix an output shows is saved in the routing, not in the outputs file. A rename therefore
  // has to change both files, or the output would lose its mix at the next start.
  EXPECT_NE(routing.find("name = \"lights\"\nmix = \"wall\""), std::string::npos) << routing;
  EXPECT_NE(routing.find("name = \"stream\"\nmix = \"wall\""), std::string::npos) << routing;
}

TEST(VideoEdits, ALookRenamedKeepsItsPlaceAndTheBindsThatReadIt) {
  VideoHome h;
  Store& s = *h.s;
  change_looks(s, [](std::vector<sh::VideoMix>& looks) {
    // The wall's look is last in the list. The added shader reads "blur" by name, so the rename
    // has to follow that reference as well as change the shader itself.
    looks.back().shaders.push_back(
        sh::ShaderSlot{.name = "grade", .file = "grade.wgsl", .bind = {{"image", "blur"}}});
  });
  ASSERT_TRUE(s.rename_shader("wall", "blur", "soft"));
  const auto wall = h.mix("wall");
  ASSERT_TRUE(wall);
  ASSERT_EQ(wall->shaders.size(), 2U);
  EXPECT_EQ(wall->shaders[0].name, "soft");
  EXPECT_EQ(wall->shaders[1].bind.at("image"), "soft");
  // The look of the same name elsewhere is untouched; its own name is an empty edit.
  EXPECT_EQ(s.video_setup().looks().front().shaders[0].name, "glow");
  // Renaming a shader to its own name must not meet the "already" refusal for taken names. It
  // succeeds, and the unchanged revision shows that no edit was recorded.
  const std::uint64_t rev = s.patches().rev();
  EXPECT_TRUE(s.rename_shader("wall", "soft", "soft"));
  EXPECT_EQ(s.patches().rev(), rev);
}

// Watches the applied counter to show that lists are compared before they are put in place.
TEST(VideoEdits, EqualListsPutNothingIntoTheEngine) {
  VideoHome h;
  Store& s = *h.s;
  const std::uint64_t applied = s.video_setup().applied();
  // The lists are handed in directly, equal in value to those in force. The wall's slots are
  // spelled out by hand, so it is their content that has to match.
  s.video_edits().install_video(s.video_setup().looks(),
                                {routing::MixSlots{"wall", {{"cam", "local\u00B7cam"}}, std::nullopt}},
                                s.video_setup().outputs());
  EXPECT_EQ(s.video_setup().applied(), applied);
  // "cam" resolves to the slot and id the wall already has, so the edit succeeds without an apply.
  ASSERT_TRUE(s.video_edits().set_mix_inputs("wall", {std::string("cam")}));
  EXPECT_EQ(s.video_setup().applied(), applied);
  ASSERT_TRUE(s.video_edits().set_mix_inputs("wall", {}));
  ASSERT_TRUE(s.video_edits().set_mix_inputs("wall", {std::string("cam")}));
  // Comparison is with the list in force, not with the one the test began with. Emptying the
  // inputs is one change and restoring them another, so the counter rises by 2 although the end
  // equals the start.
  EXPECT_EQ(s.video_setup().applied(), applied + 2);
}

TEST(VideoEdits, TheFirstCameraOnAnEmptyHubIsSeenOnAStage) {
  // An empty outputs file and no routing file: there is neither an output nor a mix to show a
  // camera on. The channel "cam" still comes from the inputs.
  VideoHome h("format = 1\n", nullptr);
  Store& s = *h.s;
  ASSERT_TRUE(s.video_setup().outputs().empty());
  ASSERT_TRUE(
      s.add_input(input_with("door", st::InputKind::video, [](auto& p) { p.source = "camera:door"; })));
  // Asserted, not just expected, because the next lines index the first element.
  ASSERT_EQ(s.video_setup().outputs().size(), 1U);
  EXPECT_EQ(s.video_setup().outputs()[0].name, "stage");
  EXPECT_EQ(s.video_setup().outputs()[0].mix, "stage");
  const auto stage = h.mix("stage");
  ASSERT_TRUE(stage);
  // The new mix holds the camera that was just added. The "cam" channel that was there from the
  // start is not pulled in.
  EXPECT_EQ(stage->inputs, (std::vector<sh::VideoSlot>{{"door", "local\u00B7door"}}));
  // A second camera joins the mix the stage shows.
  ASSERT_TRUE(
      s.add_input(input_with("side", st::InputKind::video, [](auto& p) { p.source = "camera:side"; })));
  EXPECT_EQ(h.mix("stage")->inputs.size(), 2U);
  h.flush();
  EXPECT_NE(read(h.outputs_path()).find("[[video]]\nname = \"stage\"\n"), std::string::npos)
      << read(h.outputs_path());
}

// Drives the hold with a clock the test moves by hand, so the two seconds pass without waiting and
// the limits can be tried from both sides.
TEST(VideoEdits, TheEngineIsHeldTwoSecondsAfterItsLastReader) {
  VideoHome h;
  Store& s = *h.s;
  Instant now = Clock::now();
  // The clock captures `now` by reference, so moving the variable moves the store's time.
  // follow_video_readers is given the same value, to keep both on one time.
  s.context().set_clock([&] { return now; });
  // The stream sends black: a picture is read.
  EXPECT_TRUE(s.shaders().service().picture);
  // The stream loses its NDI name and with it the last reader. The picture stays on at first
  // because the hold has just begun.
  ASSERT_TRUE(s.video_edits().set_video_output(changed("stream", [](auto&) {})));
  EXPECT_TRUE(s.shaders().service().picture);
  now += std::chrono::milliseconds(2100);
  s.video_edits().follow_video_readers(now);
  // 2100 ms is past the hold of 2000 ms, so the picture goes. The front output still has its
  // window here, which shows that a window alone does not count as reading a picture.
  EXPECT_FALSE(s.shaders().service().picture);
  // Sending the wall as NDI reads a picture.
  ASSERT_TRUE(s.video_edits().set_video_output(changed("front", [](auto& p) { p.ndi = "Front"; })));
  EXPECT_TRUE(s.shaders().service().picture);
  // The reader leaves at this instant and a new hold starts. The check that follows uses the same
  // time, so nothing has elapsed yet.
  ASSERT_TRUE(s.video_edits().set_video_output(changed("front", [](auto&) {})));
  s.video_edits().follow_video_readers(now);
  EXPECT_TRUE(s.shaders().service().picture);
  now += std::chrono::milliseconds(1900);
  s.video_edits().follow_video_readers(now);
  EXPECT_TRUE(s.shaders().service().picture) << "held for 2 s";
  // A reader back within the hold keeps it, and the count starts again.
  ASSERT_TRUE(s.video_edits().set_video_output(changed("front", [](auto& p) { p.ndi = "Front"; })));
  // The reader came back 1900 ms into the hold and leaves again at the same instant, so the count
  // restarts from zero here.
  ASSERT_TRUE(s.video_edits().set_video_output(changed("front", [](auto&) {})));
  now += std::chrono::milliseconds(1900);
  s.video_edits().follow_video_readers(now);
  // 1900 ms after the restart, but 3800 ms after the reader first left. The picture would be gone
  // by now if the old count had gone on.
  EXPECT_TRUE(s.shaders().service().picture);
  // Brings the time since the restart to 2100 ms, just over the limit.
  now += std::chrono::milliseconds(200);
  s.video_edits().follow_video_readers(now);
  EXPECT_FALSE(s.shaders().service().picture) << "let go 2 s after the last reader";
}

TEST(VideoEdits, SwitchingTheOnlyShownOutputOffStopsTheEngineAtOnce) {
  VideoHome h;
  Store& s = *h.s;
  // Takes the stream's reader away first, so that front is the one output left that reads a
  // picture.
  ASSERT_TRUE(s.video_edits().set_video_output(changed("stream", [](auto&) {})));
  ASSERT_TRUE(s.video_edits().set_video_output(changed("front", [](auto& p) { p.ndi = "Front"; })));
  EXPECT_TRUE(s.shaders().service().picture);
  ASSERT_TRUE(s.set_enabled({std::nullopt, "front", false}));
  // The clock has not been moved and no follow call was made, so the two-second hold does not
  // apply to an output switched off: the engine stops within the call.
  EXPECT_FALSE(s.shaders().service().picture);
  EXPECT_FALSE(s.shaders().service().running());
  EXPECT_TRUE(h.output("front").disabled);
  EXPECT_EQ(h.output("front").ndi, "Front") << "it keeps where it goes";
  ASSERT_TRUE(s.set_enabled({std::nullopt, "front", true}));
  EXPECT_TRUE(s.shaders().service().picture);
  h.flush();
  EXPECT_EQ(read(h.outputs_path()).find("enabled = false"), std::string::npos);
  // The fields are input, output and the new state, and just one of the first two may be given:
  // neither and both are refused alike. The list of outputs in the last message starts with the
  // destination "lights", so this call covers destinations as well as video outputs.
  expect_all({
      refusal(s.set_enabled({std::nullopt, std::nullopt, false}), K::invalid_params,
              "set_enabled takes one of input and output"),
      refusal(s.set_enabled({"cam", "front", false}), K::invalid_params,
              "set_enabled takes one of input and output"),
      refusal(s.set_enabled({std::nullopt, "ghost", false}), K::invalid_params,
              "no output \"ghost\"; outputs: lights, front, stream"),
  });
}

// ---- what the engine reads beside the pictures ----

sh::ShaderParam driven_by(std::string name, std::string mix) {
  // Makes a shader parameter driven by the level of a mix. The mix name is not checked here, so
  // tests can pass an empty or unknown one on purpose.
  return sh::ShaderParam{.name = std::move(name), .source = sh::param_source::Level{std::move(mix)}};
}

// Looks up the channel's key in the running state instead of fixing a number in the tests,
// narrowed to the byte that the level feeds use. EXPECT_NE does not stop the test, so a missing
// channel gives 0 here instead of a null being read.
std::uint8_t key_of(const Store& s, std::string_view id) {
  const auto [hub, channel] = s.state().channel(id);
  EXPECT_NE(channel, nullptr) << id;
  return channel != nullptr ? static_cast<std::uint8_t>(channel->key.value) : 0;
}

TEST(VideoEngine, LevelDrivesFeedTheirMixesMetersAndChannels) {
  VideoHome h;
  Store& s = *h.s;
  change_looks(s, [](std::vector<sh::VideoMix>& looks) {
    // Five drives come to three feeds, in order of first use: "glow" and "again" share the one for
    // booth, "pulse" gives main, the empty name gives none, and "gone" gives an entry with no
    // channels.
    looks.back().shaders[0].params = {driven_by("glow", "booth"), driven_by("pulse", "main"),
                                      driven_by("again", "booth"), driven_by("deaf", ""),
                                      driven_by("lost", "gone")};
    // The look waiting for a mix the routing lacks feeds nothing.
    looks.front().shaders[0].params = {driven_by("far", "replays")};
  });
  const auto& feeds = *s.shaders().service().feeds();
  // The microphone is expected at 0.8 in booth, the gain in the routing file, and at 1.0 in main.
  const std::uint8_t mic = key_of(s, "local\u00B7mic");
  using video_mixes::LevelFeed;
  // booth is the first user mix (crossing slot 1, meter 2); the camera is
  // no audio channel of main; a mix the hub lacks has no meter of its own.
  EXPECT_EQ(feeds.feeds,
            (std::vector<LevelFeed>{
                {1, 2, "booth", {{mic, 0.8F}}}, {1, 0, "main", {{mic, 1.0F}}}, {0, 0, "gone", {}}}));
  EXPECT_EQ(feeds.tempo, 120.0);
  EXPECT_EQ(feeds.quantum, 4.0);
}

TEST(VideoEngine, AnAudioMixEditReachesTheLevelFeedsWithoutAVideoApply) {
  VideoHome h;
  Store& s = *h.s;
  change_looks(s, [](std::vector<sh::VideoMix>& looks) {
    looks.back().shaders[0].params = {driven_by("glow", "booth")};
  });
  // Read after the looks are changed, since that change may itself count as an apply.
  const std::uint64_t applied = s.video_setup().applied();
  ASSERT_TRUE(s.set_mix_gain("booth", "local\u00B7mic", 0.5F));
  EXPECT_EQ(s.video_setup().applied(), applied) << "an audio edit applies no video";
  const std::uint8_t mic = key_of(s, "local\u00B7mic");
  // The feeds are fetched again after the edit. The gain has gone from the file's 0.8 to 0.5,
  // while the slot and the meter are as before.
  EXPECT_EQ(s.shaders().service().feeds()->feeds,
            (std::vector<video_mixes::LevelFeed>{{1, 2, "booth", {{mic, 0.5F}}}}));
}

TEST(VideoEngine, TheVibesQuantumIsInForceForTheEngineAndTheClips) {
  VideoHome h;
  Store& s = *h.s;
  // The clips' quantum is set through a free function, outside the store. Starting from 7, a value
  // neither expected result has, proves that apply_video overwrote it.
  clips::set_quantum(7);
  s.video_edits().apply_video();
  EXPECT_EQ(clips::quantum(), 4.0) << "the configuration's";
  // The edit leaves the tempo out and gives a quantum of 3. The quantum changes while the tempo
  // stays at 120, as the last check confirms.
  ok(s.vibe_edit(std::string(vibes::SHIPPED_NAME), zelmor_api::layers::edit::Tempo{std::nullopt, 3.0}));
  s.video_edits().apply_video();
  EXPECT_EQ(clips::quantum(), 3.0);
  EXPECT_EQ(s.shaders().service().feeds()->quantum, 3.0);
  EXPECT_EQ(s.shaders().service().feeds()->tempo, 120.0);
}

TEST(VideoEngine, AVideoMixHearsTheProgramTapeOfItsAudioMix) {
  VideoHome h;
  Store& s = *h.s;
  ok(s.video_edits().add_video_mix("side", {}));
  ok(s.set_video_mix_audio("side", "main"));
  // Without the mix worker's tapes there is nothing to hear.
  ok(s.set_video_mix_audio("wall", "booth"));
  EXPECT_TRUE(s.shaders().service().hear.empty());
  // The tapes are handed over before the next edits, so that those edits find them. "wall" chose
  // booth earlier, when there were none.
  s.shaders().hear_mix_tapes(std::make_shared<ovanti_mix::SumTapes>());
  ok(s.video_edits().add_video_mix("third", {}));
  ok(s.set_video_mix_audio("third", "booth"));
  // `main` is the service's own; booth once, for both mixes.
  ASSERT_EQ(s.shaders().service().hear.size(), 1U);
  const auto& booth = s.shaders().service().hear.at("booth");
  EXPECT_EQ(booth.name, "booth");
  EXPECT_NE(booth.open(), nullptr);
}

TEST(VideoEngine, TheWallShowsMixesAndOutputsOnlyOnTheWindowsDevice) {
  VideoHome h;
  Store& s = *h.s;
  ok(s.video_edits().add_video_output(with(added("dark"), [](auto& p) { p.mix = ""; })));
  ok(s.video_edits().set_video_output(changed("stream", [](auto& p) { p.mix = "wall"; })));
  ok(s.set_enabled({std::nullopt, "stream", false}));
  // Taken once, before a window device is shared. The same object answers with nothing now and
  // with rings later, so it must look at the current state when asked.
  const zelmor_api::video::Wall wall = s.videos().wall();
  EXPECT_EQ(wall.mix("wall"), std::nullopt);
  EXPECT_EQ(wall.output("front"), std::nullopt);
  s.share_window_device(video_mixes::Device{"window", std::nullopt, 7});
  // Every output, the disabled one too, by what it shows: an output
  // showing no mix shows black.
  const auto& rings = s.shaders().service().rings();
  // Pairs a ring obtained through the wall with the name of the engine's ring it should share.
  struct Case {
    std::optional<zelmor_api::video::FrameRing> on_wall;
    std::string ring;
  };
  // The loop takes each case by copy because the elements of a braced list are const.
  for (Case c :
       {Case{wall.mix("wall"), "wall"}, Case{wall.output("front"), "wall"},
        Case{wall.output("stream"), "wall"}, Case{wall.output("dark"), std::string(video_mixes::BLACK)}}) {
    ASSERT_TRUE(c.on_wall) << c.ring;
    // The same pool: a push tried through the wall's share counts in the engine's.
    auto tried = [&] { return rings.at(c.ring).pushed() + rings.at(c.ring).dropped(); };
    // A push may be accepted or dropped, so the two counters are added together: the sum rises by
    // one either way.
    const std::uint64_t before = tried();
    c.on_wall->push({});
    EXPECT_EQ(tried(), before + 1) << c.ring;
  }
  // "later" has looks but no entry in the routing, so it has no picture to show even now that the
  // device is shared.
  EXPECT_EQ(wall.mix("later"), std::nullopt);
}

// ---- switching an input off and on ----

TEST(VideoEdits, AnInputSwitchedOffKeepsItsRowAndIsSaved) {
  VideoHome h;
  Store& s = *h.s;
  // A channel that is missing counts as not disabled, so the checks for true also prove that the
  // row was kept.
  auto disabled = [&](std::string_view id) {
    const auto [hub, channel] = s.state().channel(id);
    return channel != nullptr && channel->disabled;
  };
  ok(s.set_enabled({"mic", std::nullopt, false}));
  EXPECT_TRUE(disabled("local\u00B7mic"));
  ok(s.set_enabled({"local\u00B7cam", std::nullopt, false}));
  EXPECT_TRUE(disabled("local\u00B7cam"));
  h.flush();
  const std::string off = read(h.inputs_path());
  // The new key goes after the source line, and the comment at the end of that line stays where it
  // was.
  EXPECT_NE(off.find("name = \"mic\"\nkind = \"audio\"\nsource = \"Built-in Microphone\"   # the laptop's\n"
                     "enabled = false\n"),
            std::string::npos)
      << off;
  ok(s.set_enabled({"mic", std::nullopt, true}));
  ok(s.set_enabled({"cam", std::nullopt, true}));
  EXPECT_FALSE(disabled("local\u00B7mic"));
  EXPECT_FALSE(disabled("local\u00B7cam"));
  h.flush();
  // Switching on again removes the key instead of writing "enabled = true", so the file says
  // nothing about an input in its default state.
  EXPECT_EQ(read(h.inputs_path()).find("enabled"), std::string::npos) << read(h.inputs_path());
  expect_all({
      refusal(s.set_enabled({"ghost", std::nullopt, false}), K::invalid_params,
              "no channel \"ghost\"; channels: local\u00B7mic, local\u00B7cam"),
  });
}

}  // namespace
}  // namespace zelmor::plane::video_edits_test
