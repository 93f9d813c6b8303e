// The WGSL front end: the engine's own shaders, the line every message
// lands on, entry points, the globals a shader reads, and a table of texts
// it must take or refuse.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ovanti-base/json.hpp"

#include "zelmor-shader/own.hpp"
#include "zelmor-shader/shader.hpp"

namespace {

using namespace zelmor_shader;
using shader::compile;
using shader::Compiled;
using shader::ShaderError;
namespace fs = std::filesystem;

const fs::path CORPUS = fs::path(ZELMOR_SHADER_TESTS) / "wgsl";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> files(const std::string& kind) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(CORPUS / kind)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// An invalid file's first line: "// refused on line N".
std::uint32_t expected_line(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text.substr(text.find("line ") + 5)));
}

// The GLSL the front end made of a file, for a failure's message.
std::string glsl_of(std::string_view file) {
  auto h = header::parse(file);
  if (!h) return "";
  auto g = translate::wgsl_to_glsl(shader::prelude(*h, shader::Lang::Wgsl) + std::string(file));
  return g ? *g : "(" + g.error().message + ")";
}

Compiled wgsl_compiled(std::string_view file) {
  auto c = compile(file, false);
  EXPECT_TRUE(c) << (c ? "" : c.error().shown()) << "\n" << file << "\n" << glsl_of(file);
  return c ? *c : Compiled{};
}

TEST(Wgsl, TheEnginesOwnShadersCompile) {
  auto v = own::vertex();
  ASSERT_TRUE(v) << v.error().shown() << "\n"
                 << translate::wgsl_to_glsl(own::VERTEX, translate::Stage::Vertex).value_or("");
  EXPECT_TRUE(translate::validate(*v));
  for (std::string_view pass : {own::COPY, own::COPY, own::UYVY, own::PRIMARIES, own::CROSSFADE}) {
    const Compiled c = wgsl_compiled(pass);
    EXPECT_EQ(c.entry, "main");
    EXPECT_FALSE(c.glsl);
    EXPECT_TRUE(translate::validate(c.module));
  }
  EXPECT_EQ(wgsl_compiled(own::PRIMARIES).header.params.size(), 11u);
  EXPECT_EQ(wgsl_compiled(own::CROSSFADE).header.textures().size(), 1u);
}

constexpr const char* NO_ENTRY =
    "no fragment entry point (`@fragment fn main(in: Frag) -> @location(0) vec4f`)";

TEST(Wgsl, ErrorsLandOnTheUsersLine) {
  auto third = compile("// one\n// two\nfn f() -> f32 { return nope; }\n", false);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().line, 3u) << third.error().shown();
  EXPECT_NE(third.error().message.find("nope"), std::string::npos);
  // An input named like a WGSL keyword breaks the prelude's one line.
  auto prelude = compile(
      "/*{\"INPUTS\": [{\"NAME\": \"loop\"}]}*/\n@fragment fn main(in: Frag) -> @location(0) vec4f { return "
      "vec4f(1.0); }\n",
      false);
  ASSERT_FALSE(prelude);
  EXPECT_FALSE(prelude.error().line) << prelude.error().shown();
  // A function that can end without its value is refused at its last line.
  auto open_end = compile("fn f(x: f32) -> f32 {\n  if x > 0.0 { return 1.0; }\n}\n", false);
  ASSERT_FALSE(open_end);
  EXPECT_EQ(open_end.error().line, 3u) << open_end.error().shown();
}

TEST(Wgsl, AModuleWithoutAFragmentEntryPoint) {
  for (const char* text :
       {"fn helper(x: f32) -> f32 { return x * 2.0; }\n",
        "struct V { @builtin(position) p: vec4f }\n@vertex fn v() -> V { return V(vec4f(0.0)); }\n", ""}) {
    auto c = compile(text, false);
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error(), (ShaderError{NO_ENTRY, std::nullopt})) << text;
  }
}

TEST(Wgsl, TheEntryKeepsItsWgslName) {
  const Compiled c = wgsl_compiled(
      "fn other() {}\n@fragment fn shade(in: Frag) -> @location(0) vec4f { return vec4f(in.uv, 0.0, 1.0); }\n"
      "@fragment fn second(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }\n");
  EXPECT_EQ(c.entry, "shade");
}

TEST(Wgsl, UsesFollowsTheGlobalsRead) {
  const std::string head = "@fragment fn main(in: Frag) -> @location(0) vec4f {\n";
  const std::vector<std::pair<std::string, std::uint16_t>> cases{
      {"  return vec4f(zelmor.time);\n}\n", 1},
      {"  return vec4f(zelmor.beat, zelmor.resolution, 1.0);\n}\n", 0x0102},
      {"  let g = zelmor;\n  return vec4f(g.time);\n}\n", 0xFFFF},
      {"  return vec4f(1.0);\n}\n", 0},
      {"  return vec4f(zelmor.depth_ready + zelmor.pass_index);\n}\n", (1u << 10) | (1u << 11)},
  };
  for (const auto& [body, mask] : cases) EXPECT_EQ(wgsl_compiled(head + body).uses, mask) << body;
}

TEST(Wgsl, TheValidCorpusCompilesToValidModules) {
  for (const fs::path& p : files("valid")) {
    SCOPED_TRACE(p.filename().string());
    const Compiled c = wgsl_compiled(read(p));
    EXPECT_TRUE(translate::validate(c.module));
  }
}

TEST(Wgsl, TheInvalidCorpusIsRefusedOnItsLineBeforeGlslang) {
  for (const fs::path& p : files("invalid")) {
    const std::string text = read(p);
    auto c = compile(text, false);
    ASSERT_FALSE(c) << p.filename();
    EXPECT_EQ(c.error().line, expected_line(text)) << p.filename() << ": " << c.error().shown();
    // The front end itself refuses it: glslang never sees an invalid text.
    auto header = header::parse(text);
    ASSERT_TRUE(header);
    EXPECT_FALSE(translate::wgsl_to_glsl(shader::prelude(*header, shader::Lang::Wgsl) + text))
        << p.filename();
  }
}

// Integer division by zero and the one signed overflow are defined in WGSL
// and not in GLSL: such operations go through helpers, written only when used
// (every overload of a helper that is used).
TEST(Wgsl, IntegerDivisionGoesThroughItsHelpers) {
  auto g = translate::wgsl_to_glsl(
      "@fragment fn main(@location(0) @interpolate(flat) v: vec2i) -> @location(0) vec4f {\n"
      "  return vec4f(f32(v.x / v.y), vec2f(v % v), 0.0);\n}\n");
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_NE(
      g->find("int zelmorg_div(int x, int y) { bool c = y == 0 || (x == (-2147483647 - 1) && y == -1);"),
      std::string::npos)
      << *g;
  EXPECT_NE(g->find("ivec2 zelmorg_mod(ivec2 x, ivec2 y)"), std::string::npos) << *g;
  EXPECT_EQ(g->find("zelmorg_rem"), std::string::npos) << *g;
  auto module = translate::glsl().parse(*g);
  ASSERT_TRUE(module) << module.error().message;
  EXPECT_TRUE(translate::validate(*module));
}

// A float converted to an integer saturates in WGSL; in GLSL a value out of
// range is undefined, so the conversion clamps first.
TEST(Wgsl, FloatToIntegerConversionsSaturate) {
  auto g = translate::wgsl_to_glsl(
      "@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f {\n"
      "  return vec4f(f32(i32(uv.x * 1e20)), f32(u32(-uv.y)), vec2f(vec2u(uv)));\n}\n");
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_NE(g->find("int(clamp((uv.x * 1e+20), float(-2147483648.0), float(2147483520.0)))"),
            std::string::npos)
      << *g;
  EXPECT_NE(g->find("uvec2(clamp(uv, vec2(0.0), vec2(4294967040.0)))"), std::string::npos) << *g;
}

// What WGSL allows but this front end does not take: refused with a message
// and the line, never passed on.
TEST(Wgsl, WhatItDoesNotTakeIsRefusedWithItsLine) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"@group(1) @binding(0) var<storage, read> data: array<f32>;\n", "storage buffers are not supported"},
      {"fn f(p: ptr<function, f32>) {}\n", "pointers are not supported"},
      {"enable f16;\n", "extensions ('enable') are not supported"},
      {"override gain = 1.0;\n", "'override' declarations are not supported"},
      {"@compute @workgroup_size(1) fn c() {}\n", "compute shaders are not supported"},
      {"fn f() { let x = modf(1.5); }\n", "the built-in function 'modf' is not supported"},
      {"@group(1) @binding(0) var t: texture_3d<f32>;\n", "the type 'texture_3d' is not supported"},
      {"fn f() { let é = 1.0; }\n", "only ASCII letters, digits and underscores can make a name"},
      {"struct U { m: mat2x2f }\n@group(1) @binding(0) var<uniform> u: U;\n",
       "a matrix with two rows cannot sit in a uniform buffer here"},
  };
  for (const auto& [text, message] : cases) {
    auto c = compile("// a comment\n" + text, false);
    ASSERT_FALSE(c) << text;
    EXPECT_NE(c.error().message.find(message), std::string::npos) << c.error().shown();
    EXPECT_TRUE(c.error().line.has_value()) << text;
  }
}

TEST(Wgsl, HostileTextIsRefusedCalmly) {
  EXPECT_FALSE(compile(std::string(5000, '(') + "\n", false));
  EXPECT_FALSE(compile("fn f() -> f32 { return " + std::string(3000, '-') + "1.0; }\n", false));
  EXPECT_FALSE(compile(std::string("fn f() {\0}"), false));
  EXPECT_FALSE(compile("fn f() -> f32 { return f(); }\n", false));
  EXPECT_FALSE(compile("struct S { s: S }\n", false));
  EXPECT_FALSE(compile("const a = b;\nconst b = a;\n", false));
  EXPECT_FALSE(compile("fn f() { let x = array<f32, 100000>(); }\n", false));
}

// The resources of a SPIR-V module ("set/binding", sorted) and the member
// offsets of each uniform block.
struct Reflection {
  std::vector<std::string> bindings;
  std::map<std::string, std::vector<std::uint32_t>> offsets;
};

Reflection reflect(const translate::Module& m) {
  std::map<std::uint32_t, std::uint32_t> sets, bindings, pointee;
  std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>> member_offsets;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> variables;  // id, pointer type
  const auto& w = m.words;
  for (std::size_t at = 5; at < w.size();) {
    const std::uint32_t op = w[at] & 0xFFFF, count = w[at] >> 16;
    if (count == 0) break;
    if (op == 71 && w[at + 2] == 34) sets[w[at + 1]] = w[at + 3];      // OpDecorate DescriptorSet
    if (op == 71 && w[at + 2] == 33) bindings[w[at + 1]] = w[at + 3];  // OpDecorate Binding
    if (op == 72 && w[at + 3] == 35) member_offsets[w[at + 1]][w[at + 2]] = w[at + 4];  // Offset
    if (op == 32) pointee[w[at + 1]] = w[at + 3];                                       // OpTypePointer
    if (op == 59) variables.emplace_back(w[at + 2], w[at + 1]);                         // OpVariable
    at += count;
  }
  Reflection r;
  for (const auto& [id, type] : variables) {
    if (!sets.contains(id) || !bindings.contains(id)) continue;
    const std::string key = std::to_string(sets[id]) + "/" + std::to_string(bindings[id]);
    r.bindings.push_back(key);
    if (auto s = member_offsets.find(pointee[type]); s != member_offsets.end())
      for (const auto& [member, offset] : s->second) r.offsets[key].push_back(offset);
  }
  std::sort(r.bindings.begin(), r.bindings.end());
  return r;
}

// The corpus against two outside WGSL implementations (installed from npm
// by scripts/setup): the same verdicts, the same lines, the same fragment
// entry points and bindings.
TEST(WgslPeers, VerdictsLinesAndReflectionAgree) {
  const fs::path peers = fs::path(ZELMOR_SHADER_TESTS) / "peers";
  if (!fs::exists(peers / "node_modules" / "webgpu") || !fs::exists(peers / "node_modules" / "wgsl_reflect"))
    GTEST_FAIL() << "the npm peers are missing: run scripts/setup";
  std::string pattern = (fs::temp_directory_path() / "zelmor-wgsl-peers-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::map<std::string, std::string> texts;
  std::string args;
  std::vector<std::pair<std::string, std::string>> all;
  for (const char* kind : {"valid", "invalid"})
    for (const fs::path& p : files(kind))
      all.emplace_back(std::string(kind) + "-" + p.filename().string(), read(p));
  for (const auto& [name, text] : {std::pair<std::string, std::string_view>{"own-copy.wgsl", own::COPY},
                                   {"own-uyvy.wgsl", own::UYVY},
                                   {"own-primaries.wgsl", own::PRIMARIES},
                                   {"own-crossfade.wgsl", own::CROSSFADE}})
    all.emplace_back(name, std::string(text));
  for (const auto& [name, text] : all) {
    auto header = header::parse(text);
    ASSERT_TRUE(header) << name;
    const std::string combined = shader::prelude(*header, shader::Lang::Wgsl) + text;
    std::ofstream(dir / name) << combined;
    texts[(dir / name).string()] = text;
    args += " '" + (dir / name).string() + "'";
  }
  std::ofstream(dir / "own-vertex.wgsl") << own::VERTEX;
  args += " '" + (dir / "own-vertex.wgsl").string() + "'";
  const fs::path out = dir / "out.jsonl";
  const std::string command =
      "node '" + (peers / "check.mjs").string() + "'" + args + " >'" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read(out);
  std::istringstream lines(read(out));
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    if (!line.starts_with('{')) continue;  // the peer's own warnings
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    const std::string file = j["file"];
    ++seen;
    if (file.ends_with("own-vertex.wgsl")) {
      EXPECT_TRUE(j["ok"].get<bool>()) << line;
      continue;
    }
    const std::string& text = texts.at(file);
    auto c = compile(text, false);
    EXPECT_EQ(c.has_value(), j["ok"].get<bool>())
        << file << ": ours " << (c ? "ok" : c.error().shown()) << "; theirs " << line;
    if (!c && !j["line"].is_null()) {
      // Their line is in the combined text, whose first line is the prelude.
      EXPECT_EQ(c.error().line, j["line"].get<std::uint32_t>() - 1)
          << file << ": " << c.error().shown() << "; theirs " << line;
    }
    if (c && j.contains("fragment")) {
      ASSERT_FALSE(j["fragment"].empty()) << line;
      EXPECT_EQ(c->entry, j["fragment"][0].get<std::string>()) << file;
      const Reflection ours = reflect(c->module);
      EXPECT_EQ(j["bindings"].get<std::vector<std::string>>(), ours.bindings) << file;
      for (const auto& [key, offsets] : j["layouts"].items())
        EXPECT_EQ(offsets.get<std::vector<std::uint32_t>>(), ours.offsets.at(key)) << file << " " << key;
    }
  }
  EXPECT_EQ(seen, static_cast<int>(all.size()) + 1);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
