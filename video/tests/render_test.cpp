/*
 * Tests the render engine in two ways. The RenderTurn and FramePick tests step an engine by hand
 * on a CPU-backed device: they apply a setup, push frames into source rings, move a stepped clock,
 * render one turn and read the newest picture of the mix ring back as bytes. The RenderThread
 * tests hand the engine to a driver whose own thread turns it, and watch through recording sinks,
 * status reports and counters. Those results arrive later on another thread, so these tests poll
 * with a time limit or hold the thread at a gate in its clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "ovanti-rt/alloc_count.hpp"
#include "platform/gpu/cpu.hpp"
#include "video-in/color.hpp"
#include "video/driver.hpp"
#include "video/engine.hpp"
#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"
#include "video/tests/recording_sink.hpp"
#include "video/tests/shader_files.hpp"

#if defined(__SANITIZE_THREAD__)
// Mesa's software driver syncs its threads by means ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer reads this string at start, one suppression to a line, and drops race reports
  // whose stack matches a named library. The LLVM name includes its version, so a driver linked to
  // another LLVM needs its own line.
  return "race:libvulkan_lvp.so\nrace:libLLVM-15.so\n";
}
#endif

namespace {

using namespace zelmor_video;
using namespace zelmor_video::engine;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::Folder;
using test_support::Got;
using test_support::Heard;
using test_support::OnCpu;
using test_support::Recording;
namespace device = ovanti_platform::gpu;
namespace ring = zelmor_video_in::ring;

// A picture in memory of four quadrants: red, green, blue, white.
ring::VideoFrame pattern(std::uint32_t w, std::uint32_t h, std::uint64_t time) {
  // Four bytes a pixel with no padding between rows. The width is widened to size_t first, so the
  // product is not computed in 32 bits.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Bit 0 says right half and bit 1 lower half, so the sum indexes the colour table. In a
      // 64x36 picture, (1, 1) gives 0, red, and (62, 34) gives 1 + 2 = 3, white.
      const int q = (x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0);
      static constexpr std::uint8_t colours[4][4] = {
          {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
      std::memcpy(bytes->data() + (std::size_t{y} * w + x) * 4, colours[q], 4);
    }
  // The frame shares ownership of the bytes, so they outlive this function for as long as a ring
  // or reader holds the frame.
  return {ring::Memory{bytes, std::size_t{w} * 4, ring::Layout::rgba},
          time,
          0,
          w,
          h,
          zelmor_video_in::color::kBlank};
}

// One colour in memory.
ring::VideoFrame plain(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba,
                       std::uint64_t time) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  // The size is a multiple of four, so the last copy ends exactly at the end of the buffer.
  for (std::size_t i = 0; i < bytes->size(); i += 4) std::memcpy(bytes->data() + i, rgba.data(), 4);
  return {ring::Memory{bytes, std::size_t{w} * 4, ring::Layout::rgba},
          time,
          0,
          w,
          h,
          zelmor_video_in::color::kBlank};
}

// Passes its input through unchanged, so tests can compare output pixels with the pushed colours
// byte for byte.
constexpr const char* COPY = "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }\n";
// The order of the inputs fixes the order of the program's values: gain is values[0] and hit is
// values[1]. The default of 0.5 is what gain falls back to when a setup gives it no setting.
constexpr const char* PARAMS = R"(/*{"INPUTS": [{"NAME": "gain", "TYPE": "float", "DEFAULT": 0.5},
  {"NAME": "hit", "TYPE": "event"}]}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * gain; }
)";
// The first pass draws into the persistent buffer and the second into the look's output, both with
// the same shader. The factor of zero keeps trail sampled without changing the colour, so the
// buffer simply holds the input's picture.
constexpr const char* FEEDBACK = R"(/*{"PASSES": [{"TARGET": "trail", "PERSISTENT": true}, {}]}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) + IMG_THIS_PIXEL(trail) * 0.0; }
)";

// The clock a test steps: the beat follows the seconds at the tempo.
struct Stepped {
  // One second, in nanoseconds; at the default tempo the first turn therefore falls on beat 1 *
  // 120 / 60 = 2.
  std::uint64_t now = 1'000'000'000;
  double tempo = 120;
  // The time comes from the argument and not from now, because the engine may ask for the clock of
  // a later display tick. The function keeps a pointer to this object, which must outlive it and
  // must not move.
  ClockFn fn() {
    return [this](HostTime at) {
      const double seconds = static_cast<double>(at.nanos) / 1e9;
      return Clock{at, seconds, seconds * tempo / 60, tempo, 4, seconds * tempo / 60};
    };
  }
};

// A whole engine on the CPU device, with its shader folder, rings and clock. Members are
// initialised in the order they are declared, so cpu and live must stay above the engine built
// from them; destruction runs the other way and ends the engine first.
struct Rig {
  OnCpu cpu;
  Folder folder;
  std::shared_ptr<live::Live> live = live::Live::make();
  Engine engine = Engine::with_live(cpu.gpu, live);
  // Copies of a ring refer to the same ring: a frame pushed here reaches the engine through the
  // copy in its setup, and what the engine draws shows up in mix.
  FrameRing cam = FrameRing::make(4), cam2 = FrameRing::make(4), mix = FrameRing::make(4);
  Stepped clock;

  Rig() {
    folder.write("copy.fs", COPY);
    folder.write("params.fs", PARAMS);
    folder.write("feedback.fs", FEEDBACK);
  }

  // Only builds the setup's entry; the file is read when the engine takes the setup. An amount of
  // 1 shows the look in full.
  NodeSetup look(std::string name, const std::string& file, float amount = 1) const {
    NodeSetup out;
    out.name = std::move(name);
    out.path = folder.root() / file;
    out.amount = amount;
    return out;
  }

  // A look on params.fs whose event is a controller's and whose gain rests at a quarter.
  NodeSetup params_look() const {
    // The settings are listed hit first, the reverse of the shader's order, so they have to be
    // matched by name: gain's 0.25 must land in values[0].
    auto node = look("p", "params.fs");
    node.params = {{drive::Controller{}, "hit", std::nullopt, std::nullopt, std::nullopt},
                   {drive::Fixed{}, "gain", 0.25F, std::nullopt, std::nullopt}};
    return node;
  }
  // The name "wall" is also the first part of live addresses, such as the route "wall/a" for slot
  // a or the controller "video/wall/p/hit" for a parameter.
  OutputSetup one_mix(std::vector<NodeSetup> nodes, std::vector<SlotSetup> slots = {{"a", "cam"}}) {
    OutputSetup out;
    out.name = "wall";
    out.ring = mix;
    out.slots = std::move(slots);
    out.nodes = std::move(nodes);
    return out;
  }

  // Both sources are registered even if no slot starts on cam2, so a route write can fade to it
  // later. Calling this again replaces the setup in the same engine.
  void apply(OutputSetup mix_setup) {
    engine::Setup setup;
    setup.sources = {{"cam", cam}, {"cam2", cam2}};
    setup.outputs.push_back(std::move(mix_setup));
    engine.set(setup);
  }

  // A turn that is not due stands for a wake between the render thread's own ticks. The engine
  // writes its answers, such as busy and wake, into the turn, which is returned for the test to
  // read.
  Turn turn(bool due = true) {
    Turn t;
    t.clock = clock.fn();
    t.now = HostTime{clock.now};
    t.due = due;
    engine.render(t);
    return t;
  }
  // Moves the time alone; nothing is drawn until the next turn.
  void step(std::chrono::nanoseconds d) { clock.now += static_cast<std::uint64_t>(d.count()); }

  // The newest picture of the mix, read back whole.
  std::optional<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>>> picture() {
    // Empty when the mix has no picture yet, when its picture is not on the device, or when the
    // read fails. The handle in latest must stay alive until the read is done, since image and
    // frame point into what it holds.
    auto latest = mix.latest();
    if (!latest) return std::nullopt;
    const auto* image = std::get_if<ring::Gpu>(&(*latest)->image);
    if (!image) return std::nullopt;
    const auto* frame = frame::engine_picture(image->image);
    auto bytes = cpu.gpu.read(frame->target.view, frame->target.width, frame->target.height);
    if (!bytes) return std::nullopt;
    return std::pair{std::pair{frame->target.width, frame->target.height}, *bytes};
  }
  // Counts the look passes that the CPU device logged. A turn with the copy look adds one, and a
  // look whose amount counts as off adds none.
  std::size_t user_passes() { return cpu.control->logged().size(); }
};

// The width must be the row length of these very bytes, and x and y must lie inside the picture,
// as nothing is checked. With a width of 32, (2, 16) starts at byte (16 * 32 + 2) * 4 = 2056.
std::array<std::uint8_t, 4> at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x,
                               std::uint32_t y) {
  std::array<std::uint8_t, 4> out;
  std::memcpy(out.data(), rgba.data() + (std::size_t{y} * width + x) * 4, 4);
  return out;
}

TEST(RenderTurn, ADeviceBehindByTwoFramesGetsNoThirdUntilItCatchesUp) {
  Rig rig;
  rig.apply(rig.one_mix({rig.look("copy", "copy.fs")}));
  // The device finishes nothing: two frames go out, then the turns wait.
  rig.cpu.control->polls_fail = true;
  // A fresh frame before each turn gives the mix a reason to draw all four times, so the count of
  // two comes from the device being behind and not from a lack of input.
  for (std::uint64_t t = 1; t <= 4; ++t) {
    ASSERT_TRUE(rig.cam.push(pattern(64, 36, t)));
    rig.turn();
    rig.step(10ms);
  }
  EXPECT_EQ(rig.mix.pushed(), 2u);
  // Caught up: the newest frame is drawn at the next turn.
  rig.cpu.control->polls_fail = false;
  // Frames 3 and 4 both arrived while the device was behind, but one turn draws one picture, so
  // the count goes to 3 and not to 4.
  rig.turn();
  EXPECT_EQ(rig.mix.pushed(), 3u);
}

TEST(RenderTurn, ASourceFrameGoesThroughItsLookIntoTheMixOnceAndNothingNewDrawsNothing) {
  Rig rig;
  rig.apply(rig.one_mix({rig.look("copy", "copy.fs")}));
  ASSERT_TRUE(rig.cam.push(pattern(64, 36, 1)));
  rig.turn();
  auto shown = rig.picture();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->first, (std::pair<std::uint32_t, std::uint32_t>{64, 36}));
  // Opposite corners, well inside their quadrants: together they show that the picture is neither
  // flipped nor shifted.
  EXPECT_EQ(at(shown->second, 64, 1, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(shown->second, 64, 62, 34), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(rig.mix.pushed(), 1u);
  EXPECT_EQ(rig.user_passes(), 1u);

  // Counting submits as well as pushes shows that an idle turn sends the device no work at all,
  // rather than drawing a picture and dropping it.
  const auto submits = rig.cpu.gpu->counts.submits.load();
  rig.step(10ms);
  rig.turn();
  EXPECT_EQ(rig.mix.pushed(), 1u);
  EXPECT_EQ(rig.cpu.gpu->counts.submits.load(), submits);

  rig.cam.push(pattern(64, 36, 2));
  rig.step(10ms);
  rig.turn();
  EXPECT_EQ(rig.mix.pushed(), 2u);
  // Sequences count from 0, so the second picture pushed has sequence 1.
  EXPECT_EQ((*rig.mix.latest())->sequence, 1u);
}

TEST(RenderTurn, ALazyMixNobodyReadsIsNotDrawnAndAWaitingLookHoldsItsMixBack) {
  Rig rig;
  auto mix = rig.one_mix({rig.look("copy", "copy.fs")});
  mix.lazy = true;
  rig.apply(mix);
  rig.cam.push(pattern(8, 8, 1));
  rig.turn();
  EXPECT_EQ(rig.mix.pushed(), 0u);
  // The waiter counts as a reader while it is in scope. The frame pushed before it was not lost:
  // the next turn draws it without a new push.
  auto waiter = rig.mix.waiter();
  rig.turn();
  EXPECT_EQ(rig.mix.pushed(), 1u);
}

TEST(RenderTurn, WithoutALookOnlyTheFirstSlotIsImportedAndOnlyItsFramesRedrawTheMix) {
  Rig rig;
  rig.apply(rig.one_mix({}, {{"a", "cam"}, {"b", "cam2"}}));
  ASSERT_TRUE(rig.cam.push(plain(8, 8, {255, 0, 0, 255}, 1)));
  rig.turn();
  ASSERT_EQ(rig.mix.pushed(), 1u);
  // Taken after the first slot's frame went up, so any rise during the loop would come from the
  // second slot.
  const auto uploads = rig.cpu.gpu->counts.uploads.load();
  // The second slot's frames show nowhere: not imported, nothing drawn.
  for (std::uint64_t t = 2; t < 5; ++t) {
    ASSERT_TRUE(rig.cam2.push(plain(8, 8, {0, 0, 255, 255}, t)));
    rig.step(10ms);
    rig.turn();
  }
  EXPECT_EQ(rig.mix.pushed(), 1u);
  EXPECT_EQ(rig.cpu.gpu->counts.uploads.load(), uploads);
  // Its channel has sent pictures all the same, and the status says so.
  std::vector<OutputStatus> status;
  rig.engine.status_into(status);
  ASSERT_EQ(status.size(), 1u);
  ASSERT_EQ(status[0].slots.size(), 2u);
  EXPECT_TRUE(status[0].slots[1].picture);
  // The turns spent on the second slot must not have hidden the first one: its next frame still
  // redraws the mix, in green.
  ASSERT_TRUE(rig.cam.push(plain(8, 8, {0, 255, 0, 255}, 5)));
  rig.step(10ms);
  rig.turn();
  EXPECT_EQ(rig.mix.pushed(), 2u);
  auto shown = rig.picture();
  ASSERT_TRUE(shown);
  EXPECT_EQ(at(shown->second, 8, 4, 4), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));

  // A live look may read every slot: the second one is imported again.
  rig.apply(rig.one_mix({rig.look("copy", "copy.fs")}, {{"a", "cam"}, {"b", "cam2"}}));
  // The copy look samples just its input, yet an upload for the second slot is expected, because a
  // look that is on makes the engine import beyond the first slot.
  ASSERT_TRUE(rig.cam2.push(plain(8, 8, {0, 0, 255, 255}, 6)));
  const auto before = rig.cpu.gpu->counts.uploads.load();
  rig.step(10ms);
  rig.turn();
  EXPECT_GT(rig.cpu.gpu->counts.uploads.load(), before);
}

struct SizeCase {
  const char* name;
  std::vector<SizeRule> rules;
  // Empty means that the mix has no slots at all and no frame is pushed; otherwise it is the size
  // of the one frame pushed.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> source;
  std::pair<std::uint32_t, std::uint32_t> size;
  // Only the window's previews read the mix.
  bool previewed = false;
};

TEST(RenderTurn, SizeRulesPickTheLargerCandidateAndNoSourceIsBlackAtFullHdOrAtAPreviewsSize) {
  // Without a source the picture is taken as 16:9, so a 640x640 box gives 640 * 9 / 16 = 360 rows.
  // In the 4k case the candidates are 1280x720 and 1920x1080 and the larger wins. A box does not
  // enlarge a source: 1280x720 stays so inside 1920x1080. With previews alone, a box without a
  // source falls to 640x360, while an exact size or a real source keeps its own.
  const SizeCase cases[] = {
      {"no source", {}, std::nullopt, {1920, 1080}},
      {"no source, fit", {Fit{640, 640}}, std::nullopt, {640, 360}},
      {"4k", {Exact{1280, 720}, Fit{1920, 1080}}, std::pair{3840u, 2160u}, {1920, 1080}},
      {"720p", {Exact{1280, 720}, Fit{1920, 1080}}, std::pair{1280u, 720u}, {1280, 720}},
      {"no rule", {}, std::pair{320u, 200u}, {320, 200}},
      {"no source, an output's box", {Fit{1920, 1080}}, std::nullopt, {1920, 1080}},
      {"no source, only previews", {Fit{1920, 1080}}, std::nullopt, {640, 360}, true},
      {"no source, only previews, exact", {Exact{1280, 720}}, std::nullopt, {1280, 720}, true},
      {"a source, only previews", {Fit{1920, 1080}}, std::pair{1280u, 720u}, {1280, 720}, true},
  };
  // A new rig for each case, so the picture read back cannot be one left in the ring by the case
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto mix = rig.one_mix({}, c.source ? std::vector<SlotSetup>{{"a", "cam"}} : std::vector<SlotSetup>{});
    mix.sizes = c.rules;
    mix.previewed = c.previewed;
    rig.apply(mix);
    if (c.source) rig.cam.push(plain(c.source->first, c.source->second, {9, 9, 9, 255}, 1));
    rig.turn();
    auto shown = rig.picture();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->first, c.size);
    // The alpha must be 255: a mix with no source is opaque black, not transparent.
    if (!c.source) {
      EXPECT_EQ(at(shown->second, c.size.first, 3, 3), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    }
  }
}

TEST(RenderTurn, AmountsBelowAQuarterOfAPercentAreOffAboveOneFullAndBetweenBlend) {
  // The look shows slot b; the chain is slot a.
  struct Case {
    float amount;
    std::array<std::uint8_t, 4> pixel;
    std::size_t passes;
  };
  // Slot a is red 200 and the look shows blue 200. At 0.5 both come to 200 * 0.5 = 100. At 1.2 the
  // amount is held at 1; otherwise blue would reach 240. The amount that counts as off must also
  // skip the pass, not blend in a trace nobody sees.
  for (const Case& c : {Case{0.003F, {200, 0, 0, 255}, 0}, Case{1.2F, {0, 0, 200, 255}, 1},
                        Case{0.5F, {100, 0, 100, 255}, 1}}) {
    SCOPED_TRACE(c.amount);
    Rig rig;
    auto node = rig.look("mixer", "copy.fs", c.amount);
    // Points the look's input at slot b instead of the chain. Without this the copy look would
    // return the chain's own colour and the amount would leave no trace in the pixel.
    node.binds = {{"inputImage", "b"}};
    rig.apply(rig.one_mix({node}, {{"a", "cam"}, {"b", "cam2"}}));
    rig.cam.push(plain(4, 4, {200, 0, 0, 255}, 1));
    rig.cam2.push(plain(4, 4, {0, 0, 200, 255}, 1));
    rig.turn();
    auto shown = rig.picture();
    ASSERT_TRUE(shown);
    const auto p = at(shown->second, 4, 1, 1);
    // A difference of one is allowed for rounding to 8 bits.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(p[i], c.pixel[i], 1) << i;
    EXPECT_EQ(rig.user_passes(), c.passes);
  }
}

TEST(RenderTurn, AFadeOfFourBeatsFollowsTheTempo) {
  for (const double tempo : {120.0, 60.0}) {
    SCOPED_TRACE(tempo);
    Rig rig;
    rig.clock.tempo = tempo;
    rig.apply(rig.one_mix({}));
    rig.cam.push(plain(4, 4, {200, 0, 0, 255}, 1));
    rig.cam2.push(plain(4, 4, {0, 0, 200, 255}, 1));
    rig.turn();
    // The route changes through the live state, without a new setup. A failed write reads as false
    // here, so it ends the test at this line.
    ASSERT_TRUE(
        rig.live->try_apply(live::write::RouteWrite{"wall/a", live::route::Fade{4, "cam2"}}).value_or(false));
    // Four beats last 2 seconds at 120 and 4 seconds at 60.
    const double seconds = 4 * 60 / tempo;
    // The fade begins at the turn that picks up the write, not at the write itself, so the steps
    // below are counted from this turn.
    rig.turn();
    auto& slot = rig.engine.outputs()[0].slots[0];
    ASSERT_TRUE(slot.fade);
    // Half the length in milliseconds: 2 * 500 = 1000 at 120. No frame is pushed from here on, so
    // the running fade alone has to keep the mix redrawing.
    rig.step(std::chrono::milliseconds(static_cast<int>(seconds * 500)));
    rig.turn();
    ASSERT_TRUE(slot.fade);
    EXPECT_NEAR(*slot.fade, 0.5, 1e-3);
    auto half = rig.picture();
    EXPECT_NEAR(at(half->second, 4, 1, 1)[0], 100, 1);
    // Stops 20 ms short of the end, where the fade must still run; the 40 ms step below lands 20
    // ms past it, where it must be gone and cam2 shown alone.
    rig.step(std::chrono::milliseconds(static_cast<int>(seconds * 500) - 20));
    rig.turn();
    EXPECT_TRUE(slot.fade);
    rig.step(40ms);
    rig.turn();
    EXPECT_FALSE(slot.fade);
    EXPECT_EQ(at(rig.picture()->second, 4, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 200, 255}));
  }
}

TEST(RenderTurn, ASwapHalfWayThroughAFadeFadesOnFromTheHalfWayPicture) {
  Rig rig;
  rig.apply(rig.one_mix({}));
  rig.cam.push(plain(4, 4, {200, 0, 0, 255}, 1));
  rig.cam2.push(plain(4, 4, {0, 0, 200, 255}, 1));
  rig.turn();
  auto fade_to = [&](const char* source) {
    ASSERT_TRUE(
        rig.live->try_apply(live::write::RouteWrite{"wall/a", live::route::Fade{4, source}}).value_or(false));
  };
  auto red_blue = [&] {
    const auto p = at(rig.picture()->second, 4, 1, 1);
    return std::pair<int, int>(p[0], p[2]);
  };
  fade_to("cam2");
  rig.turn();
  rig.step(1s);  // 2 beats at 120
  rig.turn();
  EXPECT_NEAR(red_blue().first, 100, 1);
  // The second fade comes while the first is at its middle, with red and blue both at 100. It
  // begins at the next turn, so that picture must look the same, without a jump.
  fade_to("cam");
  rig.step(16ms);
  rig.turn();
  EXPECT_NEAR(red_blue().first, 100, 1);
  EXPECT_NEAR(red_blue().second, 100, 1);
  rig.step(1s);
  rig.turn();
  // Two of four beats from (100, 100) towards cam's (200, 0) give (150, 50). Had the fade started
  // from cam2's plain blue, this would read (100, 100).
  EXPECT_NEAR(red_blue().first, 150, 1);
  EXPECT_NEAR(red_blue().second, 50, 1);

  // A fade to what the slot shows while none runs moves nothing.
  rig.step(3s);
  // The fade has had 4 seconds in all, twice its length, so it is over and the slot shows cam.
  rig.turn();
  ASSERT_FALSE(rig.engine.outputs()[0].slots[0].fade);
  fade_to("cam");
  rig.turn();
  EXPECT_FALSE(rig.engine.outputs()[0].slots[0].fade);
}

TEST(RenderTurn, ALevelDriveIsRescaledAndSmoothedAndAnEventFiresOnce) {
  Rig rig;
  auto node = rig.look("p", "params.fs");
  // The level's range of 0.2 to 0.6 is mapped to 0 to 1, so 0.4 gives (0.4 - 0.2) / 0.4 = 0.5. The
  // 100 is the smoothing time in milliseconds.
  node.params = {{drive::Level{"kick"}, "gain", std::nullopt, 100, std::pair{0.2F, 0.6F}},
                 {drive::Controller{}, "hit", std::nullopt, std::nullopt, std::nullopt}};
  rig.apply(rig.one_mix({node}));
  rig.cam.push(plain(4, 4, {9, 9, 9, 255}, 1));
  auto& look = rig.engine.outputs()[0].nodes[0];
  ASSERT_TRUE(rig.live->level("kick", 0.4F));
  rig.turn();
  EXPECT_NEAR(look.program->values[0], 0.5, 1e-6);  // the middle of its range

  // A level under the range is held at 0. Three seconds are 30 smoothing times, enough for the
  // value to settle there before the rise is measured.
  ASSERT_TRUE(rig.live->level("kick", 0.0F));
  rig.step(3s);
  rig.turn();
  // A level over the range is held at 1. After one smoothing time the value has covered 1 - 1/e of
  // the way from 0, which is 0.632.
  ASSERT_TRUE(rig.live->level("kick", 1.0F));
  rig.step(100ms);
  rig.turn();
  EXPECT_NEAR(look.program->values[0], 0.632, 0.01);

  std::vector<float> fired;
  // One write and no release: the event must read 1 in a single turn and go back to 0 by itself.
  ASSERT_TRUE(rig.live->controller("video/wall/p/hit", 1.0F));
  for (int i = 0; i < 3; ++i) {
    rig.step(16ms);
    rig.turn();
    fired.push_back(look.program->values[1]);
  }
  EXPECT_EQ(fired, (std::vector<float>{1, 0, 0}));
}

// A look kept across setups (same name and file) finds its settings in the
// new setup's order, and a setting taken away leaves its parameter at the
// default.
TEST(RenderTurn, AKeptLookFollowsItsNewSettings) {
  Rig rig;
  auto node = rig.params_look();
  rig.apply(rig.one_mix({node}));
  rig.cam.push(plain(4, 4, {9, 9, 9, 255}, 1));
  auto& look = rig.engine.outputs()[0].nodes[0];
  rig.turn();
  EXPECT_FLOAT_EQ(look.program->values[0], 0.25F);

  // A live drive keeps the look drawing every turn.
  node.params = {{drive::Fixed{}, "gain", 0.75F, std::nullopt, std::nullopt},
                 {drive::Controller{}, "hit", std::nullopt, std::nullopt, std::nullopt}};
  rig.apply(rig.one_mix({node}));
  rig.step(16ms);
  rig.turn();
  // The node is fetched again after a setup, since a reference taken before it need not still
  // point at the look.
  EXPECT_FLOAT_EQ(rig.engine.outputs()[0].nodes[0].program->values[0], 0.75F);
  // With gain left out, the kept look must drop the 0.75 it had and return to the shader's default
  // of 0.5.
  node.params = {{drive::Controller{}, "hit", std::nullopt, std::nullopt, std::nullopt}};
  rig.apply(rig.one_mix({node}));
  rig.step(16ms);
  rig.turn();
  EXPECT_FLOAT_EQ(rig.engine.outputs()[0].nodes[0].program->values[0], 0.5F);
}

TEST(RenderTurn, PersistentBuffersAreClearedOnlyAfterMoreThanASecondOff) {
  for (const auto off : {500ms, 2000ms}) {
    SCOPED_TRACE(off.count());
    Rig rig;
    rig.apply(rig.one_mix({rig.look("trail", "feedback.fs")}));
    auto& look = rig.engine.outputs()[0].nodes[0];
    // Several turns, so that both textures of the persistent buffer have been drawn into before
    // the look goes off.
    for (int i = 0; i < 3; ++i) {
      rig.cam.push(plain(4, 4, {50, 60, 70, 255}, 10 + i));
      rig.step(16ms);
      rig.turn();
    }
    auto other = [&] {
      // The buffer swaps between two textures. This reads the one that is not current, which the
      // latest draw did not write, so it shows what was kept from before.
      const auto& buffer = look.program->buffers.at(0);
      return device::cpu_texel(*buffer.textures[1 - buffer.current]->texture, 1, 1);
    };
    // The pushed red of 50 is about 0.196 as a float, above the bound of 0.1; a cleared texture
    // reads 0.
    ASSERT_GT(other()[0], 0.1F);
    ASSERT_TRUE(rig.live->controller("video/wall/trail", 0.0F));
    rig.step(16ms);
    // This turn sees the amount at zero and marks the start of the time off; the step below then
    // sets its length.
    rig.turn();
    rig.step(off);
    ASSERT_TRUE(rig.live->controller("video/wall/trail", 1.0F));
    // The look draws again, so its current texture holds the new picture in either case. The other
    // one tells the cases apart: still filled after 500 ms, zero after 2 seconds.
    rig.turn();
    if (off > 1s)
      EXPECT_EQ(other()[0], 0.0F);
    else
      EXPECT_GT(other()[0], 0.1F);
  }
}

TEST(FramePick, ABusyMixPacedByADisplayRendersOncePerTickAndAPeriodOfZeroIsNoPace) {
  Rig rig;
  rig.folder.write("time.fs", "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * TIME; }\n");
  // The shader multiplies by TIME, so its picture changes with the clock and the mix stays busy
  // without new frames.
  rig.apply(rig.one_mix({rig.look("t", "time.fs")}));
  rig.cam.push(plain(4, 4, {9, 9, 9, 255}, rig.clock.now));
  constexpr std::uint64_t PERIOD = 16'666'667;
  // The display ticks at the present time and then every 16.67 ms, about 60 a second. The clock
  // starts at 1,000,000,000, so the next tick is at 1,016,666,667.
  rig.mix.refresh(1, {HostTime{rig.clock.now}, std::chrono::nanoseconds(PERIOD)});
  rig.step(1ms);
  auto turn = rig.turn(false);
  EXPECT_EQ(rig.mix.pushed(), 1u);
  EXPECT_TRUE(turn.busy);
  // Aimed at the next tick, half a millisecond after it.
  ASSERT_TRUE(turn.wake);
  // With the clock now 1 ms past the tick, that is 1,000,000,000 + 16,666,667 + 500,000 =
  // 1,017,166,667.
  EXPECT_EQ(turn.wake->nanos, rig.clock.now - 1'000'000 + PERIOD + 500'000);
  // The picture carries the clock of the tick it is shown on.
  EXPECT_EQ((*rig.mix.latest())->time, rig.clock.now - 1'000'000 + PERIOD);
  // Now 3 ms past the tick, and the next tick is still the one already drawn for. Even a due turn
  // must not draw it twice.
  rig.step(2ms);
  rig.turn(true);
  EXPECT_EQ(rig.mix.pushed(), 1u);  // the same tick
  // One period on, the tick drawn for has passed, so the mix owes a picture for the following one
  // although the turn is not due.
  rig.step(std::chrono::nanoseconds(PERIOD));
  rig.turn(false);
  EXPECT_EQ(rig.mix.pushed(), 2u);

  // A pace of period 0: a busy mix goes by the render thread's tick.
  Rig other;
  other.folder.write("time.fs", "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * TIME; }\n");
  other.apply(other.one_mix({other.look("t", "time.fs")}));
  other.cam.push(plain(4, 4, {9, 9, 9, 255}, other.clock.now));
  other.mix.refresh(1, {HostTime{other.clock.now}, std::chrono::nanoseconds(0)});
  other.turn(false);
  EXPECT_EQ(other.mix.pushed(), 1u);  // a new main frame renders at once
  // Much time passes, but with no display pace and no new frame the mix waits for a due turn.
  other.step(200ms);
  other.turn(false);
  EXPECT_EQ(other.mix.pushed(), 1u);
  other.turn(true);
  EXPECT_EQ(other.mix.pushed(), 2u);
}

TEST(RenderThread, APatternReachesTheSinkThroughItsLookAtFitAndExactSizes) {
  Rig rig;
  rig.apply(rig.one_mix({rig.look("copy", "copy.fs")}));
  // The engine is moved into the driver below, so from there on the test reaches it through these
  // rings and must not call the rig's turn.
  auto cam = rig.cam;
  auto mix = rig.mix;
  auto drv =
      driver::Driver::start(std::move(rig.engine), [](HostTime at) { return Clock{at, 0, 0, 120, 4, 0}; });
  // The driver owns the sinks, so the test keeps a shared hold on what they record.
  auto fit = std::make_shared<Got>(), exact = std::make_shared<Got>();
  drv->add_output("fit", mix, std::make_unique<Recording>(fit));
  drv->add_output("exact", mix, std::make_unique<Recording>(exact));
  EXPECT_TRUE(drv->tune_output("fit", {std::nullopt, Fit{32, 32}}));
  EXPECT_TRUE(drv->tune_output("exact", {std::nullopt, Exact{10, 6}}));
  // The result says whether an output of that name exists.
  EXPECT_FALSE(drv->tune_output("nobody", {}));
  // Gives the render thread time to take up both outputs and their sizes before the single frame
  // arrives.
  std::this_thread::sleep_for(50ms);
  cam.push(pattern(64, 36, HostTime::now().nanos));
  ASSERT_TRUE(eventually([&] { return fit->count() >= 1 && exact->count() >= 1; }));
  {
    // The sink may still be adding pictures on its own thread, and the names bound below refer
    // straight into the vector, so the lock is held for the whole block.
    std::lock_guard held(fit->lock);
    const auto& [w, h, t, bytes] = fit->pictures.back();
    // 64x36 fitted into 32x32 is halved to 32x18, so the quadrants meet at column 16 and row 9 and
    // the points below lie well inside theirs.
    EXPECT_EQ(std::pair(w, h), std::pair(32u, 18u));
    EXPECT_EQ(bytes.size(), 32u * 18 * 4);
    EXPECT_EQ(at(bytes, 32, 2, 2), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(at(bytes, 32, 29, 2), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(at(bytes, 32, 2, 16), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  }
  {
    std::lock_guard held(exact->lock);
    EXPECT_EQ(std::get<0>(exact->pictures.back()), 10u);
    EXPECT_EQ(std::get<1>(exact->pictures.back()), 6u);
  }
  // A picture counts as sent once the sink's call has returned, a moment after the sink kept it.
  std::vector<driver::SinkStatus> statuses;
  EXPECT_TRUE(eventually([&] {
    statuses = drv->outputs();
    return statuses.size() == 2 && statuses[0].sent >= 1 && statuses[1].sent >= 1;
  }));
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_GE(statuses[0].sent, 1u);
  EXPECT_FALSE(statuses[0].error);
  EXPECT_FALSE(drv->stopped());
}

// Frag and zelmor_pixel are not declared here; the engine has to supply them to a WGSL look.
// Inverting red alone gives the four quadrants four different results: black, yellow, magenta and
// cyan.
constexpr const char* INVERT_RED = R"(
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let c = zelmor_pixel(in.uv);
  return vec4f(1.0 - c.r, c.g, c.b, 1.0);
}
)";

TEST(RenderThread, OnLavapipeAWgslLookDrawsThePatternTheSinkGets) {
  auto& instance = test_support::vulkan();
  // A machine without a usable Vulkan device skips the test with the reason instead of failing it.
  if (!instance) GTEST_SKIP() << instance.error();
  auto made = gpu::Gpu::make(**instance);
  ASSERT_TRUE(made) << made.error();
  Folder folder;
  folder.write("invert.wgsl", INVERT_RED);
  FrameRing cam = FrameRing::make(4), mix = FrameRing::make(4);
  auto engine = Engine::with_live(*made, live::Live::make());
  engine::Setup setup;
  setup.sources = {{"cam", cam}};
  OutputSetup out;
  out.name = "wall";
  out.ring = mix;
  out.slots = {{"a", "cam"}};
  NodeSetup node;
  node.name = "invert";
  node.path = folder.root() / "invert.wgsl";
  out.nodes = {node};
  setup.outputs = {out};
  engine.set(setup);
  // The look is built while the setup is taken. If that failed there is no program, and the look's
  // error is printed; it is read only in that case.
  ASSERT_TRUE(engine.outputs()[0].nodes[0].program) << engine.outputs()[0].nodes[0].error->shown();

  auto drv = driver::Driver::start(std::move(engine), [](HostTime at) { return Clock{at, 0, 0, 120, 4, 0}; });
  auto got = std::make_shared<Got>();
  drv->add_output("fit", mix, std::make_unique<Recording>(got));
  drv->tune_output("fit", {std::nullopt, Fit{32, 32}});
  std::this_thread::sleep_for(50ms);
  cam.push(pattern(64, 36, HostTime::now().nanos));
  ASSERT_TRUE(eventually([&] { return got->count() >= 1; }, 5000ms));
  // Declared last, so it is released before the driver is torn down at the end of the test, and a
  // sink waiting for this lock can finish.
  std::lock_guard held(got->lock);
  const auto& [w, h, t, bytes] = got->pictures.back();
  ASSERT_EQ(std::pair(w, h), std::pair(32u, 18u));
  EXPECT_EQ(at(bytes, 32, 2, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(at(bytes, 32, 29, 2), (std::array<std::uint8_t, 4>{255, 255, 0, 255}));
  EXPECT_EQ(at(bytes, 32, 2, 16), (std::array<std::uint8_t, 4>{255, 0, 255, 255}));
  EXPECT_EQ(at(bytes, 32, 29, 16), (std::array<std::uint8_t, 4>{0, 255, 255, 255}));
}

TEST(RenderTurn, AValueCarriedOnItsOwnIsDrawnWithNothingBuiltAgain) {
  Rig rig;
  auto node = rig.params_look();
  rig.apply(rig.one_mix({node}));
  rig.cam.push(plain(4, 4, {200, 200, 200, 255}, 1));
  rig.turn();
  const Node& look = rig.engine.outputs()[0].nodes[0];
  ASSERT_TRUE(look.program);
  // The look's id, its pipeline and its cell stand for what a rebuild would replace; all three
  // must be the same after the edits.
  const auto id = look.id;
  const auto pipeline = look.program->program.pipelines.at(0);
  const auto cell = look.cells.at(0);
  const std::uint64_t frames = rig.engine.outputs()[0].frames;

  // The counter is read right before and right after the two edits, so keep anything that might
  // allocate out from between them.
  const std::uint64_t made = ovanti_rt::allocations();
  // The numbers are output, look and parameter. The parameter's place is counted in the setup's
  // list, where hit is 0 and gain is 1, though gain is values[0] in the program. Without a
  // parameter the edit sets the look's amount.
  EXPECT_TRUE(rig.engine.set_value({0, 0, 1, 0.75F}));
  EXPECT_TRUE(rig.engine.set_value({0, 0, std::nullopt, 0.5F}));
  EXPECT_EQ(ovanti_rt::allocations(), made);
  rig.step(16ms);
  rig.turn();
  const Node& again = rig.engine.outputs()[0].nodes[0];
  EXPECT_EQ(again.id, id);
  EXPECT_EQ(again.program->program.pipelines.at(0), pipeline);
  EXPECT_EQ(again.cells.at(0), cell);
  EXPECT_FLOAT_EQ(again.program->values[0], 0.75F);
  EXPECT_FLOAT_EQ(again.amount, 0.5F);
  EXPECT_GT(rig.engine.outputs()[0].frames, frames) << "the mix draws with the new value";

  // Back to the header's default; places the setup lacks change nothing.
  EXPECT_TRUE(rig.engine.set_value({0, 0, 1, std::nullopt}));
  rig.step(16ms);
  rig.turn();
  EXPECT_FLOAT_EQ(rig.engine.outputs()[0].nodes[0].program->values[0], 0.5F);
  // There is no second output, no second look and no third parameter, and an amount has no default
  // to go back to, so each of these is refused.
  for (const ValueEdit& nowhere : {ValueEdit{1, 0, 0, 1.0F}, ValueEdit{0, 1, 0, 1.0F},
                                   ValueEdit{0, 0, 2, 1.0F}, ValueEdit{0, 0, std::nullopt, std::nullopt}})
    EXPECT_FALSE(rig.engine.set_value(nowhere));
  EXPECT_FLOAT_EQ(rig.engine.outputs()[0].nodes[0].amount, 0.5F);
}

// A clock that holds the render thread inside its turn once the gate is
// 1: it sets 2 and waits there until the test moves the gate on.
ClockFn gated(std::shared_ptr<std::atomic<int>> gate) {
  // The clock holds its own share of the gate, so the render thread can read it however long it
  // runs. Both 0 and 3 let turns through.
  return [gate](HostTime at) {
    if (gate->load() == 1) {
      gate->store(2);
      while (gate->load() == 2) std::this_thread::sleep_for(1ms);
    }
    return Clock{at, 0, 0, 120, 4, 0};
  };
}

// What the render thread reports of the first mix's first look: its
// parameters' settings, as its program declares them, and its amount.
std::optional<std::pair<std::vector<std::optional<float>>, float>> first_look(driver::Driver& drv) {
  auto [revision, list] = drv.status();
  // Empty until a mix with a look is reported. The report may lag behind the engine, so callers
  // ask again until it shows what they expect.
  if (list.empty() || list[0].nodes.empty()) return std::nullopt;
  std::vector<std::optional<float>> values;
  for (const auto& p : list[0].nodes[0].params) values.push_back(p.value);
  return std::pair{values, list[0].nodes[0].amount};
}

TEST(RenderThread, AValueGoesIntoTheSetupNotTakenYetOrBesideTheOneApplied) {
  Rig rig;
  auto node = rig.look("p", "params.fs");
  node.params = {{drive::Fixed{}, "gain", 0.25F, std::nullopt, std::nullopt}};
  engine::Setup setup;
  setup.sources = {{"cam", rig.cam}};
  setup.outputs.push_back(rig.one_mix({node}));
  auto gate = std::make_shared<std::atomic<int>>(0);
  auto fn = gated(gate);
  // The engine starts on a mix without looks, so a look seen later can only come from the setup
  // placed through the driver.
  rig.apply(rig.one_mix({}));
  auto drv = driver::Driver::start(std::move(rig.engine), fn);
  const auto shows = [&](std::optional<float> value, float amount) {
    // Exact comparison works here because 0.25, 0.5 and 0.75 have exact float values.
    return eventually([&] {
      auto look = first_look(*drv);
      return look && !look->first.empty() && look->first[0] == value && look->second == amount;
    });
  };
  const auto held = [&] {
    // Returns once the render thread is stopped inside its clock, so that what the test places
    // next is in place together before the thread goes on.
    gate->store(1);
    return eventually([&] { return gate->load() == 2; });
  };

  // Placed while the setup waits to be taken: the setup carries it.
  ASSERT_TRUE(held());
  drv->set(setup);
  // The setup in force has no look, so this place exists only in the one still waiting, and the
  // value must be written into that.
  drv->set_value({0, 0, 0, 0.75F});
  gate->store(3);
  EXPECT_TRUE(shows(0.75F, 1.0F));

  // Beside the setup applied, then taken on the next turn.
  drv->set_value({0, 0, std::nullopt, 0.5F});
  // The amount changes and the gain of 0.75 from the edit before must survive it.
  EXPECT_TRUE(shows(0.75F, 0.5F));

  // A setup placed after a value holds what it is to be: the value placed
  // before it is dropped, whatever places it named.
  ASSERT_TRUE(held());
  drv->set_value({0, 0, 0, 0.125F});
  drv->set(setup);
  gate->store(3);
  // Both values are the setup's own again: 0.25 rather than the dropped 0.125, and the amount back
  // at 1 from the 0.5 set earlier.
  EXPECT_TRUE(shows(0.25F, 1.0F));
}

TEST(RenderThread, TwoSetupsPlacedBeforeATurnApplyOnlyTheSecond) {
  Rig rig;
  rig.apply(rig.one_mix({}));
  rig.cam.push(plain(4, 4, {1, 2, 3, 255}, 1));
  auto gate = std::make_shared<std::atomic<int>>(0);
  auto fn = gated(gate);
  auto drv = driver::Driver::start(std::move(rig.engine), fn);
  gate->store(1);
  // The thread is held inside a turn, so both setups are placed before it can take either.
  ASSERT_TRUE(eventually([&] { return gate->load() == 2; }));
  FrameRing first = FrameRing::make(2), second = FrameRing::make(2);
  for (auto* r : {&first, &second}) {
    engine::Setup setup;
    // The setups differ in the ring behind "cam", so the ring that gains a listener tells which
    // one was applied.
    setup.sources = {{"cam", *r}};
    drv->set(std::move(setup));
  }
  gate->store(3);
  ASSERT_TRUE(eventually([&] { return second.listeners() > 0; }));
  EXPECT_EQ(first.listeners(), 0u);
}

TEST(RenderThread, TurnsAboutTenASecondIdleAndSixtyBusyWithoutACatchUpBurst) {
  // Counts the turns in half a second, after an optional stall, on a mix that is busy through TIME
  // or idle with no looks.
  auto count = [](bool busy, std::chrono::milliseconds stall) {
    Rig rig;
    if (busy)
      rig.folder.write("time.fs", "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * TIME; }\n");
    rig.apply(
        rig.one_mix(busy ? std::vector<NodeSetup>{rig.look("t", "time.fs")} : std::vector<NodeSetup>{}));
    auto stalls = std::make_shared<std::atomic<bool>>(stall.count() > 0);
    auto drv = driver::Driver::start(std::move(rig.engine), [stalls, stall](HostTime at) {
      // The exchange lets the first clock call alone sleep; later turns run at their normal pace.
      if (stalls->exchange(false)) std::this_thread::sleep_for(stall);
      return Clock{at, static_cast<double>(at.nanos) / 1e9, 0, 120, 4, 0};
    });
    std::this_thread::sleep_for(stall + 100ms);
    const auto before = drv->shared()->turns.load();
    std::this_thread::sleep_for(500ms);
    return drv->shared()->turns.load() - before;
  };
  // Ten turns a second make about 5 in the window and sixty make about 30. The bounds are wide
  // because sleeps run late on a loaded machine.
  const auto idle = count(false, 0ms);
  EXPECT_GE(idle, 3u);
  EXPECT_LE(idle, 8u);
  const auto busy = count(true, 0ms);
  EXPECT_GE(busy, 20u);
  EXPECT_LE(busy, 32u);
  // After a stall of many periods the schedule restarts: no burst.
  EXPECT_LE(count(true, 200ms), 32u);
}

TEST(RenderThread, APanicInATurnStopsTheThreadWithItsWords) {
  // Set before the driver starts, so that the line logged from the render thread is caught. The
  // take below throws away lines from before.
  ovanti_rt::log::set_sink(Heard::sink);
  Heard::take();
  Rig rig;
  rig.apply(rig.one_mix({}));
  // The clock is called on the render thread, so the throw happens there. It has to be caught on
  // that thread, or it would end the whole process.
  auto drv = driver::Driver::start(std::move(rig.engine),
                                   [](HostTime) -> Clock { throw std::runtime_error("boom"); });
  ASSERT_TRUE(eventually([&] { return drv->stopped().has_value(); }));
  EXPECT_EQ(*drv->stopped(), "the render thread stopped: boom");
  // Read after the stop is reported; the same number 50 ms later shows that the thread is not
  // turning any more.
  const auto turns = drv->shared()->turns.load();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(drv->shared()->turns.load(), turns);
  const auto lines = Heard::take();
  EXPECT_NE(std::ranges::find(lines, "info zelmor_video::driver video: the render thread stopped: boom"),
            lines.end());
  // With no exception to read, the words fall back to a general phrase.
  EXPECT_EQ(driver::panic_words(nullptr), "a panic");
  // The log sink is shared by the whole process, so it is put back for the tests that follow.
  ovanti_rt::log::set_sink(nullptr);
}

// Outputs on a pool the test pushes engine pictures into.
TEST(RenderThread, StatusAskedForEvery10msRefreshesAtMostEvery100ms) {
  Rig rig;
  rig.apply(rig.one_mix({}));
  auto drv =
      driver::Driver::start(std::move(rig.engine), [](HostTime at) { return Clock{at, 0, 0, 120, 4, 0}; });
  std::this_thread::sleep_for(50ms);
  // Counted from here, so refreshes made while the driver started are left out.
  const auto before = drv->shared()->refreshes.load();
  // Fifty calls 10 ms apart take about half a second, which allows about 5 refreshes. The upper
  // bound of 7 leaves room for sleeps that run long.
  for (int i = 0; i < 50; ++i) {
    auto [revision, list] = drv->status();
    // Calls between two refreshes must still return a full list, not an empty one.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "wall");
    std::this_thread::sleep_for(10ms);
  }
  const auto refreshes = drv->shared()->refreshes.load() - before;
  EXPECT_GE(refreshes, 2u);
  EXPECT_LE(refreshes, 7u);
}

}  // namespace
