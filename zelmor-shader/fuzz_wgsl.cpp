// Fuzz driver for the WGSL front end (shader packs bring WGSL from outside):
// any bytes give a module or a refusal with a line inside the text, and
// whatever the front end takes, glslang must take too: an error only
// glslang finds is the front end's fault.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "zelmor-shader/shader.hpp"
#include "zelmor-shader/translate.hpp"

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace zelmor_shader;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n') + 1);
  auto glsl = translate::wgsl_to_glsl(text);
  if (!glsl) {
    if (glsl.error().message.empty() || (glsl.error().line && *glsl.error().line > lines)) std::abort();
  } else if (!glsl->empty()) {
    auto module = translate::glsl().parse(*glsl);
    if (!module || module->words.empty()) {
      std::fprintf(stderr, "glslang refused what the front end took: %s\n%s\n",
                   module ? "no entry point" : module.error().message.c_str(), glsl->c_str());
      std::abort();
    }
  }
  // The same text as a user's file, after the prelude.
  auto compiled = shader::compile(text, false);
  if (!compiled && compiled.error().line && *compiled.error().line > lines) std::abort();
}
