#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "zelmor-shader/shader.hpp"

namespace {

using namespace zelmor_shader::shader;

std::vector<ParamDecl> named(std::initializer_list<const char*> names) {
  std::vector<ParamDecl> out;
  for (const char* n : names) out.push_back(ParamDecl{.name = n});
  return out;
}

TEST(ShaderLayout, LangOf) {
  struct Case {
    const char* path;
    std::optional<Lang> lang;
  };
  const Case cases[] = {
      {"a.wgsl", Lang::Wgsl}, {"dir/A.WGSL", Lang::Wgsl},   {"x.glsl", Lang::Glsl},
      {"x.Frag", Lang::Glsl}, {"x.fs", Lang::Glsl},         {"a.b.fS", Lang::Glsl},
      {"..wgsl", Lang::Wgsl}, {"x.vert", std::nullopt},     {"x.txt", std::nullopt},
      {"wgsl", std::nullopt}, {".wgsl", std::nullopt},      {"dir.wgsl/x", std::nullopt},
      {"x.", std::nullopt},   {"x.wgsl.bak", std::nullopt}, {"x.\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Lang::of(c.path), c.lang) << c.path;
}

TEST(ShaderLayout, ParamsBytesAndFields) {
  EXPECT_EQ(params_bytes(0), 16u);
  EXPECT_EQ(params_bytes(4), 16u);
  EXPECT_EQ(params_bytes(5), 32u);
  EXPECT_EQ(params_bytes(8), 32u);
  EXPECT_EQ(params_bytes(9), 48u);
  EXPECT_EQ(param_fields(named({"a", "b", "c", "d", "e"}), Lang::Wgsl),
            "a: f32, b: f32, c: f32, d: f32, e: f32, zelmor_pad5: f32, zelmor_pad6: f32, zelmor_pad7: f32, ");
  EXPECT_EQ(param_fields({}, Lang::Wgsl),
            "zelmor_pad0: f32, zelmor_pad1: f32, zelmor_pad2: f32, zelmor_pad3: f32, ");
  // GLSL's anonymous blocks share one scope with the globals' zelmor_pad1/2.
  EXPECT_EQ(param_fields(named({"a"}), Lang::Glsl),
            "float a; float zelmor_ppad1; float zelmor_ppad2; float zelmor_ppad3; ");
}

TEST(ShaderLayout, GlobalsBytes) {
  const Globals g{.time = 1,
                  .beat = 2,
                  .phase = 3,
                  .bar = 4,
                  .bar_phase = 5,
                  .tempo = 6,
                  .quantum = 7,
                  .frame = 8,
                  .resolution = {9, 10},
                  .input_size = {11, 12},
                  .pass_index = 13,
                  .depth_ready = 14};
  const auto bytes = g.bytes();
  const auto at = [&](std::size_t offset) {
    std::uint32_t w = 0;
    for (int b = 3; b >= 0; --b) w = (w << 8) | bytes[offset + static_cast<std::size_t>(b)];  // little-endian
    return std::bit_cast<float>(w);
  };
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(at(4 * i), static_cast<float>(i + 1)) << "offset " << 4 * i;
  EXPECT_EQ(at(56), 0);
  EXPECT_EQ(at(60), 0);
  // The member table the preludes and `uses` share agrees with the layout.
  std::uint32_t offset = 0;
  for (const GlobalMember& m : GLOBAL_MEMBERS) {
    EXPECT_EQ(m.offset, offset) << m.wgsl;
    offset += 4 * m.floats;
  }
  EXPECT_EQ(offset, GLOBALS_BYTES);
}

TEST(ShaderLayout, PreludeDeclarations) {
  zelmor_shader::header::Header h;
  h.image = "src";
  h.vectors = {{"tint", {"tint_r", "tint_g", "tint_b", "tint_a"}}, {"pos", {"pos_x", "pos_y"}}};
  h.passes.emplace_back().target = "a";
  const std::string wgsl = prelude(h, Lang::Wgsl);
  EXPECT_EQ(std::count(wgsl.begin(), wgsl.end(), '\n'), 1);
  EXPECT_TRUE(wgsl.starts_with(
      "struct Zelmor { time: f32, beat: f32, phase: f32, bar: f32, bar_phase: f32, tempo: f32, quantum: f32, "
      "frame: f32, "
      "resolution: vec2f, input_size: vec2f, pass_index: f32, depth_ready: f32, zelmor_pad1: f32, "
      "zelmor_pad2: f32 } "
      "@group(0) @binding(0) var<uniform> zelmor: Zelmor; @group(0) @binding(1) var src: texture_2d<f32>;"))
      << wgsl;
  const std::string fns =
      "fn tint() -> vec4f { return vec4f(params.tint_r, params.tint_g, params.tint_b, params.tint_a); } "
      "fn pos() -> vec2f { return vec2f(params.pos_x, params.pos_y); } ";
  EXPECT_EQ(vectors(h.vectors, Lang::Wgsl), fns);
  EXPECT_NE(wgsl.find(fns + "@group(0) @binding(4) var a: texture_2d<f32>; \n"), std::string::npos) << wgsl;

  const std::string glsl = prelude(h, Lang::Glsl);
  EXPECT_NE(
      glsl.find(
          "\nlayout(set = 0, binding = 0) uniform Zelmor { float TIME; float BEAT; float PHASE; float BAR; "
          "float BAR_PHASE; float TEMPO; float QUANTUM; float FRAMEINDEX; vec2 RENDERSIZE; vec2 "
          "zelmor_input_size; float PASSINDEX; float DEPTH_READY; float zelmor_pad1; float zelmor_pad2; "
          "};\n"),
      std::string::npos)
      << glsl;
  EXPECT_TRUE(
      glsl.ends_with("layout(set = 0, binding = 4) uniform texture2D a;\n"
                     "#define tint vec4(tint_r, tint_g, tint_b, tint_a)\n#define pos vec2(pos_x, pos_y)\n"))
      << glsl;
  EXPECT_EQ(glsl.find("ZELMOR_DEPTH"), std::string::npos);
  h.depth = "far";
  EXPECT_NE(prelude(h, Lang::Glsl).find("#define ZELMOR_DEPTH 1\n"), std::string::npos);
}

TEST(ShaderLayout, TextureBindings) {
  auto h = zelmor_shader::header::parse(R"(/*{
      "passes": [{"target": "a"}, {"target": "b"}, {"target": "b"}],
      "imported": {"logo": {"path": "logo.png"}},
      "inputs": [{"name": "spectrum", "type": "audio"}, {"name": "src", "type": "image"}, {"name": "plate", "type": "image"}]
  }*/)");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(textures(*h, Lang::Glsl),
            "layout(set = 0, binding = 4) uniform texture2D a;\n"
            "layout(set = 0, binding = 5) uniform texture2D b;\n"
            "layout(set = 0, binding = 6) uniform texture2D logo;\n"
            "layout(set = 0, binding = 7) uniform texture2D spectrum;\n"
            "layout(set = 0, binding = 8) uniform texture2D plate;\n");
  EXPECT_EQ(textures(*h, Lang::Wgsl).substr(0, 51), "@group(0) @binding(4) var a: texture_2d<f32>; @grou");
}

}  // namespace
