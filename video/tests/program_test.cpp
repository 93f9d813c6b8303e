/*
 * These tests take shader files from text to something that can run: compile, build a Program from
 * the result and its imported images, then make a Ready with its own buffers and parameters. Check
 * walks the same road only to say what stands in the way, with or without a GPU. Watch repeats it
 * whenever a file or one of its images changes, and answers nothing while they stay the same, so
 * the order of saves and looks in its tests is part of what they prove. Builder does the watching
 * on its own thread and leaves its results behind a lock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include "video/builder.hpp"
#include "video/image_file.hpp"
#include "video/program.hpp"
#include "video/tests/cpu_fixture.hpp"
#include "video/tests/device_fixture.hpp"
#include "video/tests/shader_files.hpp"
#include "video/watch.hpp"

namespace {

using namespace zelmor_video;
using namespace zelmor_video::engine;
using test_support::Folder;
using test_support::Heard;
using test_support::OnCpu;
namespace device = ovanti_platform::gpu;

// Catches log lines for as long as it lives. The destructor unsets the sink even when an ASSERT
// leaves the test early, so the next test does not inherit it. Heard::take also empties the list,
// so a check sees only the lines since the one before.
struct HearTheEngine {
  HearTheEngine() {
    ovanti_rt::log::set_sink(Heard::sink);
    Heard::take();
  }
  ~HearTheEngine() { ovanti_rt::log::set_sink(nullptr); }
};

// An empty look or a successful build becomes the text "no failure", so a wrong outcome shows as a
// plain mismatch in the comparison instead of an exception from std::get.
ShaderError failure(const std::optional<Built>& built) {
  if (!built || !std::holds_alternative<ShaderError>(*built)) return {"no failure", std::nullopt};
  return std::get<ShaderError>(*built);
}

TEST(Resolve, JoinsOnlyARelativePathToAGivenFolder) {
  // Without a folder a relative path is left as it is; with one, only a relative path is joined
  // and an absolute one wins.
  EXPECT_EQ(resolve(std::nullopt, "a/b.fs"), fs::path("a/b.fs"));
  EXPECT_EQ(resolve(fs::path("/shaders"), "/abs/c.fs"), fs::path("/abs/c.fs"));
  EXPECT_EQ(resolve(fs::path("/shaders"), "pack/c.fs"), fs::path("/shaders/pack/c.fs"));
}

TEST(Program, OwnAmountIsAFloatAmountWhoseRangeHoldsZero) {
  OnCpu cpu;
  // own is the place in the list of inputs, so gain before amount gives 1. A range from 0.2 to 1
  // leaves zero out and does not count, while one written backwards from 1 to -1 still holds zero
  // and does.
  struct Case {
    const char* inputs;
    std::optional<std::size_t> own;
  } cases[] = {
      {R"({"NAME": "gain", "TYPE": "float"})", std::nullopt},
      {R"({"NAME": "amount", "TYPE": "float", "MIN": 0.2, "MAX": 1})", std::nullopt},
      {R"({"NAME": "amount", "TYPE": "bool"})", std::nullopt},
      {R"({"NAME": "gain", "TYPE": "float"}, {"NAME": "amount", "TYPE": "float", "MIN": 1, "MAX": -1})", 1},
      {R"({"NAME": "amount", "TYPE": "float"})", 0},
  };
  for (const auto& c : cases) {
    std::string file = std::string("/*{\"INPUTS\": [") + c.inputs + "]}*/\n" + test_support::GOOD;
    auto compiled = zelmor_shader::shader::compile(file, true);
    ASSERT_TRUE(compiled) << compiled.error().message;
    // The shader comes from the compiled text and imports nothing, so the path need not exist.
    auto program = Program::build(cpu.gpu, std::move(*compiled), "/nowhere/a.fs");
    ASSERT_TRUE(program) << program.error().message;
    EXPECT_EQ(program->own_amount, c.own) << c.inputs;
  }
}

TEST(Program, PlansTargetsSizesAndUploadsImportedImages) {
  OnCpu cpu;
  Folder folder;
  folder.png("img/logo.png", 3, 2, {255, 0, 0, 255});
  // Four passes draw into two named buffers and the output. The first and third share small, and
  // only the first of them asks for FLOAT, which shows whether settings are kept per buffer or per
  // pass.
  const std::string text = R"(/*{
    "INPUTS": [{"NAME": "scale", "TYPE": "float", "DEFAULT": 0.5}, {"NAME": "wave", "TYPE": "audioFFT"}],
    "PASSES": [{"TARGET": "small", "WIDTH": "$WIDTH * $scale", "FLOAT": true}, {"TARGET": "trail", "PERSISTENT": true},
               {"TARGET": "small"}, {}],
    "IMPORTED": {"logo": {"PATH": "img/logo.png"}}
  }*/
void main() { gl_FragColor = IMG_THIS_PIXEL(small) + IMG_THIS_PIXEL(trail) + IMG_THIS_PIXEL(logo) + IMG_THIS_PIXEL(wave); }
)";
  auto path = folder.write("look.fs", text);
  auto compiled = zelmor_shader::shader::compile(text, true);
  ASSERT_TRUE(compiled) << compiled.error().shown();
  auto program = Program::build(cpu.gpu, std::move(*compiled), path);
  ASSERT_TRUE(program) << program.error().message;

  using F = PlanEntry::From;
  // One entry per texture the shader reads: the pass buffers first, then the imported image, then
  // the audio input. The number after the kind is a place within that kind, so it starts again at
  // 0 for the image.
  EXPECT_EQ(program->plan, (std::vector<PlanEntry>{{F::Buffer, 0}, {F::Buffer, 1}, {F::Imported, 0},
                                                   {F::Audio, 0, true, 256}}));
  // One target per pass. The third pass points back to buffer 0 instead of getting its own, and
  // the last has none because it draws the output.
  EXPECT_EQ(program->targets, (std::vector<std::optional<std::uint32_t>>{0, 1, 0, std::nullopt}));
  ASSERT_EQ(program->sizes.size(), 2u);
  ASSERT_TRUE(program->sizes[0].first);
  EXPECT_FALSE(program->sizes[0].second);
  // The width of small is an expression over the render size and the parameters: 640 × 0.5 is 320.
  // Its height was not given, so there is no expression for it.
  EXPECT_EQ(program->sizes[0].first->eval(640, 360, std::vector<float>{0.5F}), 320);
  EXPECT_EQ(program->pipelines.size(), 4u);
  EXPECT_EQ(program->pipelines[0]->desc.format, device::Format::Rgba16Float);
  EXPECT_EQ(program->pipelines[1]->desc.format, device::Format::Rgba8Unorm);

  ASSERT_EQ(program->images.size(), 1u);
  EXPECT_EQ(program->images[0].width, 3u);
  EXPECT_EQ(program->images[0].height, 2u);
  // Column 2, row 1 is the last texel of the 3×2 picture, so this also shows that the upload
  // reached the end.
  EXPECT_EQ(device::cpu_texel(*program->images[0].texture, 2, 1), (std::array<float, 4>{1, 0, 0, 1}));
  ASSERT_EQ(program->deps.size(), 1u);
  // The path is joined to the shader's own folder, so that later looks can find the image and
  // notice a change to it.
  EXPECT_EQ(program->deps[0].first, folder.root() / "img/logo.png");
  EXPECT_TRUE(program->deps[0].second);

  // The program is moved into the Ready here, so from this point on it is checked only through
  // what was made from it.
  auto ready = Ready::make(cpu.gpu, std::move(*program));
  EXPECT_EQ(ready.params->label, "zelmor-video params");
  EXPECT_EQ(ready.params->size, 16u);
  EXPECT_EQ(ready.values, (std::vector<float>{0.5F}));
  // The default of 0.5 is in values, but the 16 bytes start at zero: making a Ready does not yet
  // write the parameters into them.
  EXPECT_EQ(ready.bytes, std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(ready.runs.size(), 4u);
  ASSERT_EQ(ready.buffers.size(), 2u);
  EXPECT_TRUE(ready.buffers[0].float_);
  EXPECT_FALSE(ready.buffers[0].persistent);
  EXPECT_TRUE(ready.buffers[1].persistent);
}

TEST(Program, HostileImportsAreRefusedFromTheirPathOrHeader) {
  OnCpu cpu;
  Folder folder;
  // The file has a header and no picture data, so the refusal must come from the stated size,
  // before any pixels are decoded.
  folder.bytes("huge.png", test_support::png_header_only(20000, 20000));
  auto jpeg = Folder::jpeg(64, 64);
  // Half a file keeps a valid header with an allowed size, so this one gets through the size check
  // and fails in the decoder.
  jpeg.resize(jpeg.size() / 2);
  folder.bytes("cut.jpg", jpeg);
  folder.bytes("big.jpg", Folder::jpeg(9000, 8));
  folder.write("notes.png", "just words");
  // This picture exists and is valid, as is ok.png below. Their refusals can therefore come only
  // from how the path is written, not from a file that is missing or broken.
  folder.png("../outside.png", 1, 1, {0, 0, 0, 255});
  const std::string absolute = (folder.root() / "ok.png").string();
  folder.png("ok.png", 1, 1, {0, 0, 0, 255});
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {"../outside.png", "a path out of the shader's folder (..)"},
      {"img/../../outside.png", "a path out of the shader's folder (..)"},
      {absolute, "an absolute path; an imported image lies in the shader's folder"},
      {"huge.png", "20000×20000 is larger than the 8192 a side a texture can have"},
      {"big.jpg", "9000×8 is larger than the 8192 a side a texture can have"},
      {"cut.jpg", "Premature end of JPEG file"},
      {"notes.png", "not a PNG or JPEG picture"},
      {"img/logo.png", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string text = "/*{\"IMPORTED\": {\"logo\": {\"PATH\": \"" + c.path + "\"}}}*/\n" + test_support::GOOD;
    auto compiled = zelmor_shader::shader::compile(text, true);
    ASSERT_TRUE(compiled) << compiled.error().shown();
    auto program = Program::build(cpu.gpu, *compiled, folder.root() / "look.fs");
    ASSERT_FALSE(program) << c.path;
    // The message names the import and the path as the shader wrote it, then the reason, so a user
    // can find the line to change.
    EXPECT_EQ(program.error().message, "imported image logo (" + c.path + "): " + c.reason);
    // `check` reads them the same way, with or without a GPU.
    EXPECT_EQ(check(text, folder.root() / "look.fs", std::nullopt).error(), program.error());
  }
}

TEST(Check, NamesWhatStopsAShaderFromRunning) {
  OnCpu cpu;
  Folder folder;
  const auto missing = std::string("/*{\"IMPORTED\": {\"logo\": {\"PATH\": \"img/logo.png\"}}}*/\n") +
                       test_support::GOOD;
  const auto bad_size = std::string("/*{\"PASSES\": [{\"TARGET\": \"a\", \"WIDTH\": \"$WIDTH / \"}, {}]}*/\n") +
                        test_support::GOOD;
  EXPECT_EQ(check(test_support::GOOD, "notes.txt", std::nullopt).error().message,
            "notes.txt: not a shader file (.wgsl, .glsl, .frag, .fs)");
  EXPECT_EQ(check(test_support::BROKEN, "a.fs", std::nullopt).error().line, 1u);
  // Run once without a GPU and once with one: the problems in this loop lie in the text and the
  // files, so the answer must not depend on a device.
  for (const std::optional<gpu::Gpu>& g : {std::optional<gpu::Gpu>(), std::optional<gpu::Gpu>(cpu.gpu)}) {
    EXPECT_EQ(check(missing, folder.root() / "a.fs", g).error().message,
              "imported image logo (img/logo.png): No such file or directory");
    EXPECT_THAT(check(bad_size, folder.root() / "a.fs", g).error().message, testing::HasSubstr("it ends too soon"));
    // A side past the texture limit would be drawn smaller: said, at the
    // render size the check takes and with the parameters at their defaults.
    for (const auto& [width, height, said] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"100000", "100000",
              "the width of a (100000) is 100000 at a 1920×1080 render, more than the 8192 a side a texture can "
              "have: it would be drawn at 8192"},
             {"$WIDTH", "$HEIGHT * $k", "the height of a ($HEIGHT * $k) is 10800 at a 1920×1080 render, more "
                                        "than the 8192 a side a texture can have: it would be drawn at 8192"},
             {"8192", "$WIDTH * 4.2666", ""},
         }) {
      // k defaults to 10, so 1080 × 10 gives the 10800 in the second message. The last row stays
      // silent because 8192 is exactly the limit and 1920 × 4.2666 is just under it, at about
      // 8191.9.
      const auto sized = "/*{\"INPUTS\": [{\"NAME\": \"k\", \"TYPE\": \"float\", \"MAX\": 20, \"DEFAULT\": 10}], "
                         "\"PASSES\": [{\"TARGET\": \"a\", \"WIDTH\": \"" + width + "\", \"HEIGHT\": \"" + height +
                         "\"}, {}]}*/\n" + test_support::GOOD;
      auto checked = check(sized, folder.root() / "a.fs", g);
      EXPECT_EQ(checked ? "" : checked.error().message, said);
    }
    EXPECT_TRUE(check(test_support::GOOD, folder.root() / "a.fs", g));
  }
  // The test device refuses a module by its compiled words, so the same text is compiled again to
  // get them. This comes after the loop, which still needs the good shader to be accepted.
  cpu.control->refused.push_back({zelmor_shader::shader::compile(test_support::GOOD, true)->module.words,
                                  "too many registers"});
  EXPECT_EQ(check(test_support::GOOD, folder.root() / "a.fs", cpu.gpu).error().message,
            "the GPU refused it: too many registers");
}

TEST(Watch, ABrokenSaveKeepsTheLastGoodVersionAndTheFixCompilesAgain) {
  HearTheEngine hear;
  OnCpu cpu;
  Folder folder;
  auto path = folder.write("look.fs", test_support::GOOD);
  Watch watch(path);
  auto first = watch.look(cpu.gpu);
  ASSERT_TRUE(first && std::holds_alternative<Ready>(*first));
  const std::string said = "zelmor_video::engine video: " + path.string();
  EXPECT_EQ(Heard::take(), std::vector<std::string>{"info " + said + " compiled"});
  // An empty answer means that nothing changed since the last look, which is different from a
  // failure.
  EXPECT_FALSE(watch.look(cpu.gpu));

  // The same text saved again is read, not compiled, and says nothing.
  folder.write("look.fs", test_support::GOOD);
  EXPECT_FALSE(watch.look(cpu.gpu));
  EXPECT_TRUE(Heard::take().empty());

  folder.write("look.fs", test_support::BROKEN);
  auto broken = failure(watch.look(cpu.gpu));
  EXPECT_EQ(broken.line, 1u);
  EXPECT_EQ(Heard::take(), std::vector<std::string>{"warn " + said + ": " + broken.shown() +
                                                    " (the last good version keeps running)"});
  EXPECT_TRUE(watch.failed);
  // A failure is not tried again until the file changes.
  EXPECT_FALSE(watch.look(cpu.gpu));

  // This is the text that ran before the broken save, yet it is compiled again: the comparison is
  // with the text last read, and that was the broken one.
  folder.write("look.fs", test_support::GOOD);
  auto fixed = watch.look(cpu.gpu);
  EXPECT_TRUE(fixed && std::holds_alternative<Ready>(*fixed));
  EXPECT_EQ(Heard::take(), std::vector<std::string>{"info " + said + " compiled"});

  // A missing file answers at every look.
  fs::remove(path);
  // Two looks, because a missing file is not remembered the way a failed compile is: both must
  // return the error, not an empty answer.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(failure(watch.look(cpu.gpu)).message, "can't read " + path.string() + ": No such file or directory");
}

// Looks that run the same file share its program: the second costs its own
// buffers, not pipelines, and an edit is compiled once for all of them.
TEST(Watch, LooksOfOneFileShareItsProgram) {
  HearTheEngine hear;
  OnCpu cpu;
  Folder folder;
  auto path = folder.write("look.fs", test_support::GOOD);
  // The looks are given this shared store, so the second finds the program the first one built.
  // Only the programs are shared; the parameters compared below are separate, or one look's
  // settings would move the other's.
  Programs programs;
  Watch one(path), two(path);
  auto pipelines = [](const std::optional<Built>& built) {
    return std::get<Ready>(*built).program.pipelines;
  };
  auto first = one.look(cpu.gpu, &programs);
  auto second = two.look(cpu.gpu, &programs);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(pipelines(first), pipelines(second));
  EXPECT_NE(std::get<Ready>(*first).params, std::get<Ready>(*second).params) << "each its own parameters";
  EXPECT_EQ(Heard::take(), std::vector<std::string>{"info zelmor_video::engine video: " + path.string() + " compiled"});

  // A comment changes the text but not what the shader does. That is enough for a new program,
  // because sharing goes by the file's text.
  folder.write("look.fs", std::string("// edited\n") + test_support::GOOD);
  auto edited = one.look(cpu.gpu, &programs);
  auto followed = two.look(cpu.gpu, &programs);
  ASSERT_TRUE(edited && followed);
  EXPECT_NE(pipelines(edited), pipelines(first));
  EXPECT_EQ(pipelines(edited), pipelines(followed));
  // One line for two looks: the second took the edited program without compiling it.
  EXPECT_EQ(Heard::take().size(), 1u);
}

TEST(Watch, ATouchedImageRebuildsAndANonShaderFileFails) {
  OnCpu cpu;
  Folder folder;
  folder.png("logo.png", 1, 1, {0, 255, 0, 255});
  auto path = folder.write("look.fs", std::string("/*{\"IMPORTED\": {\"logo\": {\"PATH\": \"logo.png\"}}}*/\n") +
                                          test_support::GOOD);
  Watch watch(path);
  ASSERT_TRUE(watch.look(cpu.gpu));
  EXPECT_FALSE(watch.look(cpu.gpu));
  // The shader's text is untouched, so only the image can cause this rebuild. The new width of 2
  // tells the new picture from the old one.
  folder.png("logo.png", 2, 1, {0, 0, 255, 255});
  auto again = watch.look(cpu.gpu);
  ASSERT_TRUE(again && std::holds_alternative<Ready>(*again));
  EXPECT_EQ(std::get<Ready>(*again).program.images.at(0).width, 2u);

  // A missing image that appears later builds the look without a save.
  Watch waiting(folder.write("later.fs", std::string("/*{\"IMPORTED\": {\"logo\": {\"PATH\": \"later.png\"}}}*/\n") +
                                             test_support::GOOD));
  // The missing image is still watched after the failure. The next look is silent, and once the
  // file exists the look builds although later.fs was never saved again.
  EXPECT_EQ(failure(waiting.look(cpu.gpu)).message, "imported image logo (later.png): No such file or directory");
  EXPECT_FALSE(waiting.look(cpu.gpu));
  folder.png("later.png", 1, 1, {0, 0, 0, 255});
  auto appeared = waiting.look(cpu.gpu);
  EXPECT_TRUE(appeared && std::holds_alternative<Ready>(*appeared));

  // An image that stops decoding under a running look is said once, and
  // tried again when it changes; so is one that breaks a file that also
  // stops compiling.
  HearTheEngine hear;
  folder.write("logo.png", "not a picture");
  EXPECT_EQ(failure(watch.look(cpu.gpu)).message, "imported image logo (logo.png): not a PNG or JPEG picture");
  EXPECT_EQ(Heard::take().size(), 1u);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(watch.look(cpu.gpu));
  folder.write("look.fs", test_support::BROKEN);
  EXPECT_EQ(failure(watch.look(cpu.gpu)).line, 1u);
  folder.png("logo.png", 3, 1, {0, 0, 255, 255});
  // The image is sound again but the text is still broken, so there is nothing new to say. The one
  // line counted next is from the compile failure above.
  EXPECT_FALSE(watch.look(cpu.gpu));
  EXPECT_EQ(Heard::take().size(), 1u);
  folder.write("look.fs", std::string("/*{\"IMPORTED\": {\"logo\": {\"PATH\": \"logo.png\"}}}*/\n") +
                              test_support::GOOD);
  auto mended = watch.look(cpu.gpu);
  ASSERT_TRUE(mended && std::holds_alternative<Ready>(*mended));
  EXPECT_EQ(std::get<Ready>(*mended).program.images.at(0).width, 3u);

  Watch notes(folder.write("notes.txt", test_support::GOOD));
  EXPECT_EQ(failure(notes.look(cpu.gpu)).message,
            (folder.root() / "notes.txt").string() + ": not a shader file (.wgsl, .glsl, .frag, .fs)");
  // The file is refused by its name, so no text is kept for it.
  EXPECT_FALSE(notes.text);

  // The bytes 0xFF and 0xFE can't occur in UTF-8, so the file is refused as unreadable before it
  // gets to the compiler.
  Watch binary(folder.write("binary.fs", "void main() {} \xff\xfe"));
  EXPECT_EQ(failure(binary.look(cpu.gpu)).message,
            "can't read " + (folder.root() / "binary.fs").string() + ": it is not UTF-8 text");
}

TEST(Builder, BuildsWhatIsWantedOnItsOwnThread) {
  OnCpu cpu;
  Folder folder;
  auto good = folder.write("good.fs", test_support::GOOD);
  auto bad = folder.write("bad.fs", test_support::BROKEN);
  auto builder = Builder::start(cpu.gpu, std::chrono::milliseconds(10));
  ASSERT_TRUE(builder) << builder.error();
  builder->watch({{1, good}, {2, bad}});
  Results got;
  // Waits up to 2000 turns of 5 ms, about 10 s, and stops as soon as both results are in.
  for (int i = 0; i < 2000 && got.size() < 2; ++i) {
    // A busy lock only costs this turn. The results are moved out and the list is cleared under
    // one lock, so none is taken twice, and the sleep comes after the lock is gone so that the
    // builder can get in.
    if (auto results = builder->shared().results.try_lock()) {
      for (auto& r : **results) got.push_back(std::move(r));
      (*results)->clear();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(got.size(), 2u);
  // The results come back under the numbers given to watch and in that order; the broken file
  // neither holds up the good one nor goes missing.
  EXPECT_EQ(got[0].first, 1u);
  EXPECT_TRUE(std::holds_alternative<Ready>(got[0].second));
  EXPECT_EQ(got[1].first, 2u);
  EXPECT_TRUE(std::holds_alternative<ShaderError>(got[1].second));
}

using ProgramDevices = test_support::OnDevice;
// Runs the TEST_P below once for each device, so what the CPU tests showed is also tried where a
// real GPU takes part.
ZELMOR_ON_BOTH_DEVICES(ProgramDevices);

TEST_P(ProgramDevices, AProgramWithPassesAndAnImageBuilds) {
  Folder folder;
  folder.png("logo.png", 4, 4, {10, 20, 30, 255});
  const std::string text = R"(/*{"PASSES": [{"TARGET": "a", "FLOAT": true}, {}], "IMPORTED": {"logo": {"PATH": "logo.png"}}}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(a) + IMG_THIS_PIXEL(logo); }
)";
  auto compiled = zelmor_shader::shader::compile(text, true);
  ASSERT_TRUE(compiled);
  auto program = Program::build(gpu, std::move(*compiled), folder.root() / "look.fs");
  ASSERT_TRUE(program) << program.error().message;
  EXPECT_EQ(program->pipelines.size(), 2u);
  // The far corner of the 4×4 image, read back from the device. One step of an 8-bit channel is
  // about 0.0039, so a tolerance of 0.001 still catches a value that is off by one, and checking
  // red and blue catches a swap.
  auto px = texel(program->images.at(0), 3, 3);
  EXPECT_NEAR(px[0], 10 / 255.0, 1e-3);
  EXPECT_NEAR(px[2], 30 / 255.0, 1e-3);
}

}  // namespace
