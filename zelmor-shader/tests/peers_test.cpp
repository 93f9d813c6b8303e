// Outside peers: Debian's spirv-val accepts every module compile makes, and
// glslangValidator agrees with compile on which GLSL texts are shaders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zelmor-shader/shader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor_shader::shader;

class Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelmor-shader-peers-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // The command's exit status; its output is kept in `output_`.
  int run(const std::string& command) {
    const fs::path log = dir_ / "log.txt";
    const int status = std::system((command + " >" + log.string() + " 2>&1").c_str());
    std::ifstream in(log);
    output_.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void write(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  fs::path dir_;
  std::string output_;
};

// A table of user texts (header included), good and bad.
const std::vector<std::string> SOURCES{
    "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }\n",
    "void main() { gl_FragColor = vec4(isf_FragNormCoord, TIME, BEAT); }\n",
    "/*{\"INPUTS\": [{\"NAME\": \"a\"}]}*/\nvoid main() { gl_FragColor = vec4(a); }\n",
    "/*{\"INPUTS\": [{\"NAME\": \"a\"}, {\"NAME\": \"b\", \"TYPE\": \"bool\"}, {\"NAME\": \"c\", \"TYPE\": "
    "\"int\"},"
    " {\"NAME\": \"d\"}, {\"NAME\": \"e\"}]}*/\nvoid main() { gl_FragColor = vec4(a + b + c + d + e); }\n",
    "/*{\"INPUTS\": [{\"NAME\": \"tint\", \"TYPE\": \"color\"}, {\"NAME\": \"p\", \"TYPE\": \"point2D\"},"
    " {\"NAME\": \"img\", \"TYPE\": \"image\"}, {\"NAME\": \"more\", \"TYPE\": \"image\"}, {\"NAME\": \"w\", "
    "\"TYPE\": \"audio\"},"
    " {\"NAME\": \"z\", \"TYPE\": \"depth\"}], \"PASSES\": [{\"TARGET\": \"buf\"}, {}],"
    " \"IMPORTED\": {\"logo\": {\"PATH\": \"l.png\"}}}*/\n"
    "void main() {\n  vec4 c = IMG_NORM_PIXEL(img, p) * tint + IMG_PIXEL(more, gl_FragCoord.xy);\n"
    "  c += IMG_THIS_NORM_PIXEL(buf) + IMG_THIS_PIXEL(logo) + vec4(IMG_SIZE(w), IMG_SIZE(z));\n"
    "#ifdef ZELMOR_DEPTH\n  c *= DEPTH_READY;\n#endif\n  gl_FragColor = c * RENDERSIZE.x / float(PASSINDEX + "
    "1.0);\n}\n",
    "float helper(float x) { return x * QUANTUM + TEMPO; }\n"
    "void main() { gl_FragColor = vec4(helper(BAR), BAR_PHASE, PHASE, FRAMEINDEX); }\n",
    // refused
    "void main() { gl_FragColor = undefined_thing; }\n",
    "void main() { gl_FragColor = vec4(1.0) }\n",
    "void main() { int x = 1.5; gl_FragColor = vec4(x); }\n",
    "float f() { return 1.0; }\n",
    "void main() { gl_FragColor = texture(inputImage, vec2(0.0)); }\n",
    "void main() { TIME = 1.0; gl_FragColor = vec4(0.0); }\n",
};

TEST_F(Peers, SpirvValAndGlslangValidatorAgree) {
  int accepted = 0;
  for (std::size_t i = 0; i < SOURCES.size(); ++i) {
    const std::string& file = SOURCES[i];
    auto compiled = compile(file, true);
    auto header = zelmor_shader::header::parse(file);
    ASSERT_TRUE(header) << header.error();
    const fs::path source = dir_ / ("s" + std::to_string(i) + ".frag");
    const std::string combined = prelude(*header, Lang::Glsl) + file;
    write(source, combined.data(), combined.size());
    const int validator = run("glslangValidator -V --target-env vulkan1.0 -S frag -o " +
                              (dir_ / "peer.spv").string() + " " + source.string());
    ASSERT_NE(validator, 127) << "glslangValidator is missing (scripts/setup installs glslang-tools)";
    EXPECT_EQ(validator == 0, compiled.has_value())
        << file << "\nglslangValidator: " << output_
        << "\ncompile: " << (compiled ? "accepted" : compiled.error().shown());
    if (!compiled) continue;
    ++accepted;
    const fs::path spv = dir_ / ("s" + std::to_string(i) + ".spv");
    write(spv, compiled->module.words.data(), compiled->module.words.size() * 4);
    const int val = run("spirv-val --target-env vulkan1.0 " + spv.string());
    ASSERT_NE(val, 127) << "spirv-val is missing (scripts/setup installs spirv-tools)";
    EXPECT_EQ(val, 0) << file << "\n" << output_;
    EXPECT_EQ(run("spirv-val " + spv.string()), 0) << file << "\n" << output_;
  }
  EXPECT_EQ(accepted, 6);
}

TEST_F(Peers, ThePreludesOwnPadNamesWouldBeRefused) {
  // What the parameter pads are renamed for: with the globals' pad names
  // a shader of fewer than three parameters does not compile.
  auto header = zelmor_shader::header::parse("");
  ASSERT_TRUE(header);
  std::string combined = prelude(*header, Lang::Glsl) + "void main() { gl_FragColor = vec4(0.0); }\n";
  const std::string ours = "zelmor_ppad";
  for (auto at = combined.find(ours); at != std::string::npos; at = combined.find(ours)) {
    combined.replace(at, ours.size(), "zelmor_pad");
  }
  const fs::path source = dir_ / "pads.frag";
  write(source, combined.data(), combined.size());
  EXPECT_NE(run("glslangValidator -V --target-env vulkan1.0 -S frag -o " + (dir_ / "p.spv").string() + " " +
                source.string()),
            0)
      << output_;
}

}  // namespace
