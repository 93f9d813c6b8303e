#include <gtest/gtest.h>

#include <spirv-tools/libspirv.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zelmor-shader/shader.hpp"

namespace {

namespace fs = std::filesystem;
using zelmor_shader::shader::compile;
using zelmor_shader::shader::Compiled;
using zelmor_shader::shader::ShaderError;
using zelmor_shader::translate::Module;

constexpr const char* MAIN = "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }\n";

std::string lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "// filler\n";
  return out;
}

Compiled compiled(const std::string& file) {
  auto c = compile(file, true);
  EXPECT_TRUE(c) << (c ? "" : c.error().shown()) << "\n" << file;
  return c ? *c : Compiled{};
}

TEST(CompileGlsl, PlainShaderCompilesWithItsEntry) {
  const Compiled c = compiled(MAIN);
  EXPECT_EQ(c.entry, "main");
  EXPECT_TRUE(c.glsl);
  EXPECT_EQ(c.header.image, "inputImage");
  EXPECT_FALSE(c.module.words.empty());
}

TEST(CompileGlsl, IsfMacrosAndHeaderDeclarationsCompile) {
  const std::string file = R"(/*{
    "DESCRIPTION": "everything at once",
    "INPUTS": [
      {"NAME": "src", "TYPE": "image"},
      {"NAME": "amount", "TYPE": "float"},
      {"NAME": "on", "TYPE": "bool"},
      {"NAME": "steps", "TYPE": "long", "MIN": 1, "MAX": 8},
      {"NAME": "tint", "TYPE": "color"},
      {"NAME": "centre", "TYPE": "point2D"},
      {"NAME": "plate", "TYPE": "image"},
      {"NAME": "wave", "TYPE": "audio"},
      {"NAME": "bins", "TYPE": "audioFFT"},
      {"NAME": "far", "TYPE": "depth"}
    ],
    "PASSES": [{"TARGET": "blurred", "WIDTH": "$WIDTH / 2", "PERSISTENT": true}, {}],
    "IMPORTED": {"logo": {"PATH": "logo.png"}}
  }*/
void main() {
  vec4 a = IMG_NORM_PIXEL(src, isf_FragNormCoord);
  vec4 b = IMG_PIXEL(plate, gl_FragCoord.xy) + IMG_THIS_NORM_PIXEL(logo) + IMG_THIS_PIXEL(blurred);
  vec2 s = IMG_SIZE(wave) + IMG_SIZE(bins) + IMG_SIZE(far) + RENDERSIZE + zelmor_input_size;
#ifdef ZELMOR_DEPTH
  s *= DEPTH_READY;
#endif
  gl_FragColor = mix(a, b, amount * on * float(steps)) * tint + vec4(centre, s) * (TIME + BEAT + PASSINDEX);
}
)";
  const Compiled c = compiled(file);
  EXPECT_EQ(c.header.params.size(), 3u + 4u + 2u);
  EXPECT_EQ(c.uses, (1u << 0) | (1u << 1) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11));
}

TEST(CompileGlsl, FewParametersNoLongerMeetTheGlobalsPads) {
  for (const char* inputs : {"", R"({"NAME": "a"})", R"({"NAME": "a"}, {"NAME": "b"})"}) {
    compiled(std::string("/*{\"INPUTS\": [") + inputs + "]}*/\n" + MAIN);
  }
}

TEST(CompileGlsl, ErrorOnUserLineTenReportsTenWhateverThePrelude) {
  const std::vector<std::string> headers{
      "",
      R"(/*{"INPUTS": [{"NAME": "far", "TYPE": "depth"}]}*/)",
      R"(/*{"INPUTS": [{"NAME": "a", "TYPE": "image"}, {"NAME": "b", "TYPE": "image"}, {"NAME": "c", "TYPE": "image"}],
          "PASSES": [{"TARGET": "t1"}, {"TARGET": "t2"}]}*/)",
      R"(/*{"INPUTS": [{"NAME": "tint", "TYPE": "color"}, {"NAME": "pos", "TYPE": "point2D"},
          {"NAME": "far", "TYPE": "depth"}, {"NAME": "x", "TYPE": "audio"}]}*/)",
  };
  for (const std::string& header : headers) {
    // The header (one line or two) then filler up to line 9; the error on line 10.
    std::string file = header.empty() ? "" : header + "\n";
    const int used = static_cast<int>(std::count(file.begin(), file.end(), '\n'));
    file += lines(9 - used);
    file += "void main() { gl_FragColor = undefined_thing; }\n";
    auto c = compile(file, true);
    ASSERT_FALSE(c) << header;
    EXPECT_EQ(c.error().line, 10u) << header << ": " << c.error().shown();
    EXPECT_NE(c.error().message.find("undefined_thing"), std::string::npos) << c.error().message;
  }
}

TEST(CompileGlsl, AMissingSemicolonIsOnTheLineThatLacksIt) {
  struct Case {
    const char* body;  // from line 2, after one filler line
    std::uint32_t line;
  };
  const Case cases[] = {
      {"void main() {\n  vec4 a = vec4(1.0)\n  gl_FragColor = a;\n}\n", 3},
      {"void main() {\n  vec4 a = vec4(1.0)  // the colour\n\n  // then\n  gl_FragColor = a;\n}\n", 3},
      {"void main() {\n  gl_FragColor = vec4(1.0)\n}\n", 3},
      // The token after the gap on the same line: that line.
      {"void main() {\n  float a = 1.0;\n  float b = 2.0 float c = 3.0;\n  gl_FragColor = vec4(a);\n}\n", 4},
  };
  for (const Case& c : cases) {
    auto compiled = compile(lines(1) + c.body, true);
    ASSERT_FALSE(compiled) << c.body;
    EXPECT_EQ(compiled.error().line, c.line) << c.body << compiled.error().shown();
  }
}

TEST(CompileGlsl, LeadingVersionIsBlankedAndKeepsItsLine) {
  compiled("#version 450\n" + std::string(MAIN));
  compiled("  #version 330 core\r\n" + std::string(MAIN));
  auto c = compile("#version 450\nvoid main() { gl_FragColor = nope; }\n", true);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().line, 2u);
}

TEST(CompileGlsl, ErrorsWithoutAUserLine) {
  // No fragment entry point, said in GLSL's words, whether the file holds
  // other functions or nothing at all.
  for (const char* file : {"float f(float x) { return x; }\n", ""}) {
    auto none = compile(file, true);
    ASSERT_FALSE(none) << file;
    EXPECT_EQ(none.error(), (ShaderError{"no fragment entry point (`void main()`)", std::nullopt})) << file;
  }
  // The header's own message, without a line.
  auto header = compile("/*{\"INPUTS\": 3}*/\n" + std::string(MAIN), true);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error(), (ShaderError{"the header's inputs (line 1) are not a list", std::nullopt}));
  EXPECT_EQ(header.error().shown(), "the header's inputs (line 1) are not a list");
  // An input named like a keyword breaks the prelude: no user line.
  auto keyword = compile("/*{\"INPUTS\": [{\"NAME\": \"float\"}]}*/\n" + std::string(MAIN), true);
  ASSERT_FALSE(keyword);
  EXPECT_FALSE(keyword.error().line) << keyword.error().shown();
}

TEST(CompileWgsl, TheHeaderIsReadFirst) {
  EXPECT_EQ(compile("/*{\"passes\": 1}*/", false).error().message,
            "the header's passes (line 1) are not a list");
}

TEST(CompileGlsl, ANulCharacterIsRefusedOnItsLine) {
  // glslang reads C strings: the text past a NUL would silently be lost.
  using namespace std::string_literals;
  const std::string file = "// one\nvoid main() { gl_FragColor = vec4(0.0); }\n// three \0 and more\n"s;
  auto c = compile(file, true);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), (ShaderError{"the text holds a NUL character", 3}));
}

TEST(CompileGlsl, ShownWithItsLine) {
  EXPECT_EQ((ShaderError{"bad", 3}).shown(), "line 3: bad");
}

TEST(CompileGlsl, UsesFollowsTheGlobalsRead) {
  struct Case {
    const char* body;
    std::uint16_t uses;
  };
  const Case cases[] = {
      {"void main() { gl_FragColor = vec4(TIME); }", 1},
      {"void main() { gl_FragColor = vec4(BEAT, RENDERSIZE, 1.0); }", 0x0102},
      {"void main() { gl_FragColor = vec4(RENDERSIZE[int(gl_FragCoord.x) % 2]); }", 0x0100},
      {"void main() { gl_FragColor = vec4(1.0); }", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(compiled(c.body).uses, c.uses) << c.body;
}

// Assembled SPIR-V: what GLSL cannot write (a whole load of the block, a
// dynamic member index) still reads as all members.
Module assembled(const std::string& body) {
  const std::string text = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint Fragment %main "main"
               OpExecutionMode %main OriginUpperLeft
               OpDecorate %Block Block
               OpMemberDecorate %Block 0 Offset 0
               OpMemberDecorate %Block 1 Offset 4
               OpDecorate %g DescriptorSet 0
               OpDecorate %g Binding 0
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
      %float = OpTypeFloat 32
        %int = OpTypeInt 32 1
      %Block = OpTypeStruct %float %float
     %ptr_u = OpTypePointer Uniform %Block
    %ptr_uf = OpTypePointer Uniform %float
     %ptr_f = OpTypePointer Function %Block
    %ptr_fi = OpTypePointer Function %int
          %g = OpVariable %ptr_u Uniform
      %int_1 = OpConstant %int 1
     %int_20 = OpConstant %int 20
       %main = OpFunction %void None %fn
      %entry = OpLabel
      %local = OpVariable %ptr_f Function
     %ilocal = OpVariable %ptr_fi Function
)" + body + R"(
               OpReturn
               OpFunctionEnd
)";
  spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_0);
  Module m;
  EXPECT_TRUE(tools.Assemble(text, &m.words));
  return m;
}

TEST(Translate, UsesOfAssembledModules) {
  using zelmor_shader::translate::uses;
  EXPECT_EQ(uses(assembled("%p = OpAccessChain %ptr_uf %g %int_1\n%v = OpLoad %float %p")), 0x0002);
  // A chain nothing reads through does not count.
  EXPECT_EQ(uses(assembled("%p = OpAccessChain %ptr_uf %g %int_1")), 0);
  EXPECT_EQ(uses(assembled("%all = OpLoad %Block %g\nOpStore %local %all")), 0xFFFF);
  EXPECT_EQ(uses(assembled("OpCopyMemory %local %g")), 0xFFFF);
  EXPECT_EQ(
      uses(assembled("%n = OpLoad %int %ilocal\n%p = OpAccessChain %ptr_uf %g %n\n%v = OpLoad %float %p")),
      0xFFFF);
  EXPECT_EQ(uses(assembled("%p = OpAccessChain %ptr_uf %g %int_20\n%v = OpLoad %float %p")), 0xFFFF);
}

}  // namespace
