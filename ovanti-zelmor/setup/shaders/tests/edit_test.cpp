#include "ovanti-zelmor/setup/shaders/edit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace zelmor::shaders::edit {
namespace {

namespace fs = std::filesystem;
namespace sh = zelmor_api::shaders;

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("shader-edit-" + std::to_string(::getpid()));
  Folder() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    write("glow.wgsl",
          "/*{\"INPUTS\": [{\"NAME\": \"speed\", \"TYPE\": \"float\"}, {\"NAME\": \"hue\", \"TYPE\": "
          "\"float\"}]}*/\n"
          "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n");
    write("plain.wgsl", "@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n");
  }
  ~Folder() { fs::remove_all(dir); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
};

sh::VideoMix stage(const std::string& file) {
  sh::VideoMix mix;
  mix.name = "stage";
  sh::ShaderSlot glow;
  glow.name = "glow";
  glow.file = file;
  mix.shaders.push_back(glow);
  return mix;
}

std::string refusal(const std::expected<void, std::string>& r) {
  return r ? "(done)" : r.error();
}

TEST(ParamEdits, DeclaredNamesGuardEveryEditAndAStaleSettingComesOff) {
  Folder f;
  sh::VideoMix mix = stage("glow.wgsl");
  EXPECT_EQ(refusal(set_param(mix, "glow", "size", 0.5f, f.dir)),
            "\"size\" is not a setting of glow.wgsl (its settings: speed, hue)");
  EXPECT_EQ(refusal(set_param(mix, "x", "speed", 0.5f, f.dir)), "stage has no shader \"x\" (it has: glow)");
  EXPECT_EQ(refusal(set_param(mix, "glow", "a/b", 0.5f, f.dir)), "\"a/b\" is not a parameter's name");
  EXPECT_TRUE(mix.shaders[0].params.empty()) << "refusals leave nothing behind";

  // A setting left from an older version of the file: named in the hint,
  // taken off by a reset.
  sh::ShaderParam old;
  old.name = "size";
  old.value = 2.0f;
  mix.shaders[0].params.push_back(old);
  EXPECT_EQ(refusal(set_param(mix, "glow", "size", 0.5f, f.dir)),
            "\"size\" is not a setting of glow.wgsl (its settings: speed, hue); set it with no value to take "
            "it off "
            "this look");
  EXPECT_EQ(refusal(set_param(mix, "glow", "size", std::nullopt, f.dir)), "(done)");
  EXPECT_TRUE(mix.shaders[0].params.empty());

  sh::VideoMix none = stage("plain.wgsl");
  EXPECT_EQ(refusal(set_param(none, "glow", "speed", 0.5f, f.dir)),
            "\"speed\" is not a setting of plain.wgsl (its settings: none)");
  // A file that cannot be read lets every name through.
  sh::VideoMix missing = stage("gone.wgsl");
  EXPECT_EQ(refusal(set_param(missing, "glow", "anything", 0.5f, f.dir)), "(done)");

  ASSERT_EQ(refusal(set_param(mix, "glow", "speed", 0.25f, f.dir)), "(done)");
  ASSERT_EQ(mix.shaders[0].params.size(), 1u);
  EXPECT_EQ(mix.shaders[0].params[0].value, 0.25f);
  EXPECT_EQ(refusal(set_param(mix, "glow", "speed", std::nullopt, f.dir)), "(done)");
  EXPECT_TRUE(mix.shaders[0].params.empty()) << "an empty setting is pruned";
  EXPECT_EQ(refusal(set_param(mix, "glow", "speed", std::nanf(""), f.dir)),
            "a parameter's value is a number");
}

TEST(ParamEdits, SourcesAndLevelShapes) {
  Folder f;
  sh::VideoMix mix = stage("glow.wgsl");
  EXPECT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Osc{"fader"}, f.dir)),
            "\"fader\" is not an OSC address (it starts with /)");
  EXPECT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Level{"  "}, f.dir)),
            "a level drive names an audio mix");
  EXPECT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Osc{"/fader"}, f.dir)), "(done)");
  // A level shape on a parameter no level drives refuses and leaves no empty setting.
  EXPECT_EQ(
      refusal(set_level(mix, "glow", "hue", std::array<float, 2>{0.2f, 0.8f}, std::nullopt, f.dir)),
      "hue is not driven by a level: its span and smoothing are a level drive's (set_shader_param_source "
      "first)");
  EXPECT_EQ(mix.shaders[0].params.size(), 1u);

  ASSERT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Level{"main"}, f.dir)), "(done)");
  const std::vector<
      std::tuple<std::optional<std::array<float, 2>>, std::optional<std::uint32_t>, std::string>>
      cases = {
          {std::array<float, 2>{0.5f, 0.5f}, std::nullopt,
           "a level's span is two different levels from 0 to 1, not [0.5, 0.5]"},
          {std::array<float, 2>{0.0f, 1.5f}, std::nullopt,
           "a level's span is two different levels from 0 to 1, not [0, 1.5]"},
          {std::nullopt, 10001u, "smoothing is at most 10000 ms"},
          {std::array<float, 2>{1.0f, 0.0f}, 10000u, "(done)"},
      };
  for (const auto& [span, smooth, text] : cases)
    EXPECT_EQ(refusal(set_level(mix, "glow", "speed", span, smooth, f.dir)), text);
  const sh::ShaderParam& speed = mix.shaders[0].params[0];
  EXPECT_EQ(speed.range, (std::array<float, 2>{1.0f, 0.0f})) << "an inverted span is kept";
  EXPECT_EQ(speed.smooth_ms, 10000u);
  ASSERT_EQ(refusal(set_level(mix, "glow", "speed", std::array<float, 2>{0.0f, 1.0f}, 0u, f.dir)), "(done)");
  EXPECT_FALSE(mix.shaders[0].params[0].range) << "[0, 1] is the default span";
  EXPECT_FALSE(mix.shaders[0].params[0].smooth_ms);

  // Off the level its shape goes; back to fixed with no value, the setting goes.
  ASSERT_EQ(refusal(set_level(mix, "glow", "speed", std::array<float, 2>{0.2f, 0.8f}, 40u, f.dir)), "(done)");
  ASSERT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Beat{}, f.dir)), "(done)");
  EXPECT_FALSE(mix.shaders[0].params[0].range);
  EXPECT_FALSE(mix.shaders[0].params[0].smooth_ms);
  ASSERT_EQ(refusal(set_param(mix, "glow", "speed", 0.75f, f.dir)), "(done)");
  EXPECT_TRUE(std::holds_alternative<sh::param_source::Beat>(mix.shaders[0].params[0].source))
      << "the drive stays";
  ASSERT_EQ(refusal(set_param(mix, "glow", "speed", std::nullopt, f.dir)), "(done)");
  ASSERT_EQ(refusal(set_source(mix, "glow", "speed", sh::param_source::Fixed{}, f.dir)), "(done)");
  EXPECT_TRUE(mix.shaders[0].params.empty());
}

TEST(CopyNamed, ReusesTheSameBytesAndNeverReplacesAnotherFile) {
  Folder f;
  const fs::path library = f.dir / "library";
  EXPECT_EQ(copy_named(f.dir / "glow.wgsl", library).value_or("?"), "glow.wgsl");
  EXPECT_EQ(copy_named(f.dir / "glow.wgsl", library).value_or("?"), "glow.wgsl")
      << "the same bytes are reused";
  fs::create_directories(f.dir / "other");
  std::ofstream(f.dir / "other" / "glow.wgsl") << "// another glow\n";
  EXPECT_EQ(copy_named(f.dir / "other" / "glow.wgsl", library).value_or("?"), "glow-2.wgsl");
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(library)) left += e.path().filename().string().starts_with(".");
  EXPECT_EQ(left, 0u) << "nothing is left beside the copies";
  EXPECT_FALSE(copy_named(f.dir / "nope.wgsl", library));
}

}  // namespace
}  // namespace zelmor::shaders::edit
