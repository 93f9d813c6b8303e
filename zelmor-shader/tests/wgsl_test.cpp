// The WGSL front end: the engine's own shaders, the line every message
// lands on, entry points, the globals a shader reads, and a table of texts
// it must take or refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "zelmor-shader/own.hpp"
#include "zelmor-shader/shader.hpp"

namespace {

using namespace zelmor_shader;
using shader::compile;
using shader::Compiled;
using shader::ShaderError;

// The GLSL the front end made of a file, for a failure's message.
std::string glsl_of(std::string_view file) {
  auto h = header::parse(file);
  if (!h) return "";
  auto g = translate::wgsl_to_glsl(shader::prelude(*h, shader::Lang::Wgsl) + std::string(file));
  return g ? *g : "(" + g.error().message + ")";
}

Compiled compiled(std::string_view file) {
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
    const Compiled c = compiled(pass);
    EXPECT_EQ(c.entry, "main");
    EXPECT_FALSE(c.glsl);
    EXPECT_TRUE(translate::validate(c.module));
  }
  EXPECT_EQ(compiled(own::PRIMARIES).header.params.size(), 11u);
  EXPECT_EQ(compiled(own::CROSSFADE).header.textures().size(), 1u);
}

}  // namespace
TEST(WgslDump, DISABLED_Print) {
  const char* f = std::getenv("WGSL_FILE");
  std::string text = f ? f : std::string(zelmor_shader::own::PRIMARIES);
  std::cout << glsl_of(text) << "\n";
  auto c = zelmor_shader::shader::compile(text, false);
  std::cout << (c ? "ok " + std::to_string(c->uses) : c.error().shown()) << "\n";
}
