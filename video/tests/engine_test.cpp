#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "ovanti-rt/alloc_count.hpp"
#include "video-in/color.hpp"
#include "video/engine.hpp"
#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"
#include "video/tests/shader_files.hpp"

namespace {

using namespace zelmor_video;
using namespace zelmor_video::engine;
using test_support::Folder;
using test_support::Heard;
using test_support::OnCpu;
namespace device = ovanti_platform::gpu;

constexpr const char* WITH_PARAMS = R"(/*{"DESCRIPTION": "glow", "INPUTS": [
  {"NAME": "gain", "TYPE": "float", "DEFAULT": 0.25}, {"NAME": "on", "TYPE": "bool"},
  {"NAME": "grain", "TYPE": "widget"}]}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * gain * float(on); }
)";

struct CountAudio : audio::AudioIn {
  bool newest(std::span<float>) override { return false; }
};

// An engine on the CPU device over shader files in a folder of its own,
// with its log heard.
struct Rig {
  OnCpu cpu;
  Folder folder;
  std::shared_ptr<live::Live> live = live::Live::make();
  Engine engine = Engine::with_live(cpu.gpu, live);
  FrameRing camera, wall, wall2;
  int opened = 0;

  Rig() {
    ovanti_rt::log::set_sink(Heard::sink);
    Heard::take();
    folder.write("a.fs", test_support::GOOD);
    folder.write("b.fs", WITH_PARAMS);
    folder.write("broken.fs", test_support::BROKEN);
  }
  ~Rig() { ovanti_rt::log::set_sink(nullptr); }

  NodeSetup look(std::string name, const std::string& file) const {
    NodeSetup out;
    out.name = std::move(name);
    out.path = folder.root() / file;
    return out;
  }

  // Mixes "wall" and "side", each with a slot and two looks.
  engine::Setup two_mixes() {
    engine::Setup setup;
    setup.sources = {{"cam", camera}};
    for (const char* name : {"wall", "side"}) {
      OutputSetup mix;
      mix.name = name;
      mix.ring = std::string(name) == "wall" ? wall : wall2;
      mix.slots = {{"in", "cam"}};
      mix.nodes = {look("first", "a.fs"), look("second", "b.fs")};
      mix.nodes[1].params = {{drive::Controller{}, "gain", std::nullopt, std::nullopt, std::nullopt},
                             {drive::Fixed{}, "on", 1.0F, std::nullopt, std::nullopt}};
      setup.outputs.push_back(std::move(mix));
    }
    return setup;
  }

  std::size_t compiles() {
    std::size_t n = 0;
    for (const auto& line : Heard::take())
      if (line.ends_with(" compiled")) ++n;
    return n;
  }

  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    for (const auto& o : engine.outputs())
      for (const auto& n : o.nodes) out.push_back(n.id);
    return out;
  }
};

TEST(EngineSet, AnEqualSetupKeepsEverythingAndBuildsNothing) {
  Rig rig;
  auto setup = rig.two_mixes();
  rig.engine.set(setup);
  EXPECT_EQ(rig.compiles(), 4u);
  EXPECT_EQ(rig.ids(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  auto& wall = rig.engine.outputs()[0];
  ASSERT_TRUE(wall.nodes[1].program);
  auto pipeline = wall.nodes[1].program->program.pipelines.at(0);
  auto gain_cell = wall.nodes[1].cells.at(0);
  ASSERT_TRUE(gain_cell);
  EXPECT_FALSE(wall.nodes[1].cells.at(1));
  auto route = wall.slots[0].cell;
  gain_cell->value = 0.75F;
  wall.main = 0;

  rig.engine.set(setup);
  EXPECT_EQ(rig.compiles(), 0u);
  EXPECT_EQ(rig.ids(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  auto& again = rig.engine.outputs()[0];
  ASSERT_TRUE(again.nodes[1].program);
  EXPECT_EQ(again.nodes[1].program->program.pipelines.at(0), pipeline);
  EXPECT_EQ(again.nodes[1].cells.at(0), gain_cell);
  EXPECT_EQ(again.nodes[1].cells.at(0)->value.load(), 0.75F);
  EXPECT_EQ(again.slots[0].cell, route);
  EXPECT_EQ(again.slots[0].src, std::optional<std::size_t>(0));
  // The main source is worked out again from the slots.
  EXPECT_EQ(again.main, std::optional<std::size_t>(0));
  EXPECT_EQ(rig.engine.depths()->inputs().size(), 1u);
}

TEST(EngineSet, OnlyWhatChangedIsBuiltAgain) {
  Rig rig;
  auto setup = rig.two_mixes();
  rig.engine.set(setup);
  rig.compiles();

  // Another file for one look: that node alone is new.
  setup.outputs[1].nodes[0].path = rig.folder.root() / "b.fs";
  rig.engine.set(setup);
  EXPECT_EQ(rig.compiles(), 1u);
  EXPECT_EQ(rig.ids(), (std::vector<std::uint64_t>{1, 2, 5, 4}));

  // An equivalent spelling of a path is the same file.
  setup.outputs[0].nodes[0].path = rig.folder.root().string() + "//a.fs";
  rig.engine.set(setup);
  EXPECT_EQ(rig.ids(), (std::vector<std::uint64_t>{1, 2, 5, 4}));

  // A renamed look is a new node; a renamed mix is a new mix on the ring
  // its setup gives.
  setup.outputs[0].nodes[1].name = "glow";
  setup.outputs[1].name = "projector";
  rig.engine.set(setup);
  EXPECT_EQ(rig.ids(), (std::vector<std::uint64_t>{1, 6, 7, 8}));
  EXPECT_EQ(rig.engine.outputs()[1].name, "projector");
  EXPECT_TRUE(rig.engine.outputs()[1].ring == rig.wall2);
}

TEST(EngineSet, SlotsAndSourcesKeepTheirStateInOrder) {
  Rig rig;
  engine::Setup setup;
  setup.sources = {{"cam", rig.camera}, {"screen", FrameRing()}};
  OutputSetup mix;
  mix.name = "wall";
  mix.ring = rig.wall;
  mix.slots = {{"in", "cam"}, {"in", "cam"}, {"far", "nowhere"}};
  setup.outputs = {mix};
  rig.engine.set(setup);
  auto& slots = rig.engine.outputs()[0].slots;
  slots[0].fade = 0.25F;
  slots[1].fade = 0.5F;
  EXPECT_FALSE(slots[2].src);
  // The camera's import state holds an uploaded picture.
  namespace in = zelmor_video_in::color;
  auto encoder = rig.cpu.gpu->device->encoder("");
  rig.engine.srcs()[0].import.upload(rig.cpu.gpu, *encoder, zelmor_video_in::ring::Layout::rgba,
                                     in::word(false, in::Primaries::bt709, in::Matrix::none, in::Transfer::bt709),
                                     1, 1, 4, std::vector<std::uint8_t>{1, 2, 3, 255});
  rig.cpu.gpu->device->submit(encoder->finish());
  ASSERT_TRUE(rig.engine.srcs()[0].import.uploaded());
  const auto uploaded = rig.engine.srcs()[0].import.uploaded()->texture;
  rig.engine.srcs()[0].last = FrameRef();

  // The sources swap places and the camera gets another pool.
  FrameRing other;
  setup.sources = {{"screen", setup.sources[1].ring}, {"cam", other}};
  rig.engine.set(setup);
  const auto& kept = rig.engine.outputs()[0].slots;
  EXPECT_EQ(kept[0].fade, 0.25F);
  EXPECT_EQ(kept[1].fade, 0.5F);
  EXPECT_EQ(kept[0].src, std::optional<std::size_t>(1));
  const auto& cam = rig.engine.srcs()[1];
  EXPECT_EQ(cam.name, "cam");
  EXPECT_TRUE(cam.ring == other);
  ASSERT_TRUE(cam.import.uploaded());
  EXPECT_EQ(cam.import.uploaded()->texture, uploaded);
  EXPECT_FALSE(cam.last);
}

TEST(EngineSet, AudioIsOpenedOnceAndDroppedWithItsLastMix) {
  Rig rig;
  auto program = std::make_shared<CountAudio>();
  rig.engine.set_audio(program);
  rig.engine.set_audio(std::make_shared<CountAudio>());
  ASSERT_EQ(rig.engine.audio_pending().size(), 1u);
  EXPECT_NE(rig.engine.audio_pending()[0].second, program);

  engine::Setup setup;
  for (const char* name : {"a", "b"}) {
    OutputSetup mix;
    mix.name = name;
    mix.audio = audio::AudioSetup{"band", [&rig] {
                                    ++rig.opened;
                                    return std::make_shared<CountAudio>();
                                  }};
    setup.outputs.push_back(mix);
  }
  rig.engine.set(setup);
  rig.engine.set(setup);
  EXPECT_EQ(rig.opened, 1);
  EXPECT_EQ(rig.engine.outputs()[0].audio, "band");
  setup.outputs.clear();
  rig.engine.set(setup);
  ASSERT_EQ(rig.engine.audio_pending().size(), 1u);
  EXPECT_EQ(rig.engine.audio_pending()[0].first, "");
}

TEST(EngineBuild, LooksBuildOffTheRenderThreadAndABrokenSaveKeepsThePicture) {
  Rig rig;
  rig.engine.build_off_thread();
  ASSERT_TRUE(rig.engine.builder());
  auto setup = rig.two_mixes();
  setup.outputs.resize(1);
  setup.outputs[0].nodes.push_back(rig.look("never", "broken.fs"));
  rig.engine.set(setup);
  auto& nodes = rig.engine.outputs()[0].nodes;
  // Nothing compiled on this thread: the looks wait for the build thread.
  for (const auto& n : nodes) {
    EXPECT_TRUE(n.waits);
    EXPECT_FALSE(n.program);
    EXPECT_FALSE(n.watch);
  }
  auto wait_for = [&](auto done) {
    for (int i = 0; i < 4000 && !done(); ++i) {
      rig.engine.take_programs();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return nodes[0].program && nodes[1].program && nodes[2].error; }));
  EXPECT_FALSE(nodes[2].program);
  EXPECT_EQ(nodes[0].reads, (std::vector<Read>{{Read::From::Chain, 0}}));

  const std::string a = (rig.folder.root() / "a.fs").string();
  Heard::take();
  rig.folder.write("a.fs", test_support::BROKEN);
  rig.engine.reload();
  ASSERT_TRUE(wait_for([&] { return nodes[0].error.has_value(); }));
  EXPECT_TRUE(nodes[0].program);
  EXPECT_THAT(Heard::take(), testing::Contains(testing::EndsWith(" (the last good version keeps running)")));
  rig.folder.write("a.fs", test_support::GOOD);
  rig.engine.reload();
  ASSERT_TRUE(wait_for([&] { return !nodes[0].error; }));
  EXPECT_THAT(Heard::take(), testing::Contains("info zelmor_video::engine video: " + a + " compiled"));
}

TEST(EngineStatus, ReportsLooksInPlaceAndASecondRefreshChangesNothing) {
  Rig rig;
  auto setup = rig.two_mixes();
  setup.outputs[0].nodes.push_back(rig.look("never", "broken.fs"));
  rig.engine.set(setup);
  std::vector<OutputStatus> list;
  EXPECT_TRUE(rig.engine.status_into(list));
  ASSERT_EQ(list.size(), 2u);
  const auto& wall = list[0];
  EXPECT_EQ(wall.slots, (std::vector<SlotStatus>{{"in", "cam", std::nullopt, true, false}}));
  const auto& glow = wall.nodes[1];
  EXPECT_EQ(glow.title, "glow");
  EXPECT_TRUE(glow.running);
  EXPECT_EQ(glow.ignored, (std::vector<std::string>{"grain (widget)"}));
  ASSERT_EQ(glow.params.size(), 2u);
  EXPECT_EQ(glow.params[0].drive, Drive{drive::Controller{}});
  EXPECT_FALSE(glow.params[0].value);
  EXPECT_EQ(glow.params[0].now, 0.25F);
  EXPECT_EQ(glow.params[1].value, 1.0F);
  EXPECT_EQ(glow.params[1].kind, 1);
  EXPECT_EQ(glow.reads, (std::vector<ImageRead>{{"inputImage", ImageRead::Reads::SoFar, ""}}));
  const auto& never = wall.nodes[2];
  EXPECT_FALSE(never.running);
  EXPECT_TRUE(never.params.empty());
  EXPECT_TRUE(never.reads.empty());
  ASSERT_TRUE(never.error);
  EXPECT_EQ(never.error->line, 1u);

  const auto before = ovanti_rt::allocations();
  EXPECT_FALSE(rig.engine.status_into(list));
  EXPECT_EQ(ovanti_rt::allocations(), before);
  // The count is live in this program: an allocation shows.
  auto probe = std::make_unique<int>(1);
  EXPECT_GT(ovanti_rt::allocations(), before);

  // A look whose file starts failing keeps running and reports why.
  auto& node = rig.engine.outputs()[0].nodes[1];
  node.take(ShaderError{"line 3: nope", 3});
  node.program->values[0] = 0.5F;
  EXPECT_TRUE(rig.engine.status_into(list));
  EXPECT_TRUE(list[0].nodes[1].running);
  EXPECT_EQ(list[0].nodes[1].error, (ShaderError{"line 3: nope", 3}));
  EXPECT_EQ(list[0].nodes[1].params[0].now, 0.5F);
  EXPECT_EQ(list[0].nodes[1], rig.engine.outputs()[0].status(rig.engine.srcs(), true).nodes[1]);

  // A mix that gains a slot is rebuilt whole.
  setup.outputs[0].slots.push_back({"more", "cam"});
  rig.engine.set(setup);
  EXPECT_TRUE(rig.engine.status_into(list));
  EXPECT_EQ(list[0].slots.size(), 2u);
  EXPECT_FALSE(rig.engine.status_into(list));
}

TEST(EngineStatus, TimesAndDrivesAreReportedAsTheDeviceAndSetupGiveThem) {
  // Without GPU timing the record carries the CPU time; with it, only the GPU's.
  for (bool timestamps : {false, true}) {
    Rig rig;
    auto control = std::make_shared<device::CpuControl>();
    Engine engine = Engine::with_live(OnCpu::make(control, {.no_adapter = std::nullopt, .timestamps = timestamps}), rig.live);
    auto setup = rig.two_mixes();
    setup.outputs.resize(1);
    setup.outputs[0].nodes[1].params = {
        {drive::Osc{"/fader/1"}, "gain", std::nullopt, std::nullopt, std::nullopt},
        {drive::Level{"kick"}, "on", std::nullopt, std::nullopt, std::nullopt}};
    engine.set(setup);
    auto& node = engine.outputs()[0].nodes[1];
    EXPECT_TRUE(node.cells.at(0) && node.cells.at(1));
    node.ran = true;
    node.gpu_time = {0, 1.5, true};
    node.cpu_time = {0, 0.5, true};
    std::vector<OutputStatus> list;
    engine.status_into(list);
    const auto& look = list[0].nodes[1];
    EXPECT_EQ(look.gpu_ms, 1.5F);
    EXPECT_EQ(look.cpu_ms, timestamps ? std::nullopt : std::optional<float>(0.5F));
    EXPECT_EQ(look.params[0].drive, Drive{drive::Osc{"/fader/1"}});
    EXPECT_EQ(look.params[1].drive, Drive{drive::Level{"kick"}});
    // An idle look reports no time.
    node.amount = 0;
    EXPECT_TRUE(engine.status_into(list));
    EXPECT_FALSE(list[0].nodes[1].gpu_ms);
  }
}

using EngineDevices = test_support::OnDevice;
ZELMOR_ON_BOTH_DEVICES(EngineDevices);

TEST_P(EngineDevices, ASetupBuildsItsLooksOnTheDevice) {
  Folder folder;
  folder.write("a.fs", test_support::GOOD);
  folder.write("b.fs", WITH_PARAMS);
  Engine engine = Engine::with_live(gpu, live::Live::make());
  engine::Setup setup;
  OutputSetup mix;
  mix.name = "wall";
  for (const char* file : {"a.fs", "b.fs"}) {
    NodeSetup look;
    look.name = file;
    look.path = folder.root() / file;
    mix.nodes.push_back(look);
  }
  setup.outputs = {mix};
  engine.set(setup);
  for (const auto& node : engine.outputs()[0].nodes) {
    ASSERT_TRUE(node.program) << (node.error ? node.error->message : "");
    EXPECT_EQ(node.program->params->size, 16u);
  }
}

}  // namespace
