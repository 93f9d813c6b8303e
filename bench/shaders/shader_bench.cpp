// Compiling WGSL to validated SPIR-V: the engine's six own shaders (it
// compiles them at every start; the aim is under 20 ms for the six) and a
// 300-line user shader; the front end's share (WGSL to GLSL) apart.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zelmor-shader/own.hpp"
#include "zelmor-shader/shader.hpp"

namespace {

using namespace zelmor_shader;

std::string user_shader() {
  std::string s = "/*{\"INPUTS\": [{\"NAME\": \"speed\"}, {\"NAME\": \"tint\", \"TYPE\": \"color\"}]}*/\n";
  std::string calls;
  for (int i = 0; i < 42; ++i) {
    s += fmt::format(
        "fn layer{0}(p: vec2f, t: f32) -> vec3f {{\n"
        "  let q = p * {1}.0 + vec2f(t, -t);\n"
        "  var c = vec3f(sin(q.x), cos(q.y), fract(q.x * q.y));\n"
        "  if c.x > 0.5 {{ c = c.zyx; }}\n"
        "  return c * 0.5;\n"
        "}}\n\n",
        i, i + 1);
    calls += fmt::format("  c += layer{}(in.uv, zelmor.time * params.speed);\n", i);
  }
  s += "@fragment fn main(in: Frag) -> @location(0) vec4f {\n  var c = vec3f(0.0);\n" + calls +
       "  return vec4f(c / 42.0, 1.0) * tint();\n}\n";
  return s;
}

void compile_or_die(std::string_view text) {
  auto c = shader::compile(text, false);
  if (!c) {
    fmt::print(stderr, "{}\n", c.error().shown());
    std::abort();
  }
  benchmark::DoNotOptimize(c->module.words.data());
}

void BM_OwnShaders(benchmark::State& state) {
  for (auto _ : state) {
    auto v = own::vertex();
    if (!v) std::abort();
    for (std::string_view pass : {own::COPY, own::COPY, own::UYVY, own::PRIMARIES, own::CROSSFADE})
      compile_or_die(pass);
  }
}
BENCHMARK(BM_OwnShaders)->Unit(benchmark::kMillisecond);

// The front end's share of the six: WGSL to GLSL text, without glslang and
// the validator.
void BM_OwnShadersFrontEndOnly(benchmark::State& state) {
  std::vector<std::string> texts{std::string(own::VERTEX)};
  for (std::string_view pass : {own::COPY, own::COPY, own::UYVY, own::PRIMARIES, own::CROSSFADE})
    texts.push_back(shader::prelude(*header::parse(pass), shader::Lang::Wgsl) + std::string(pass));
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto g =
          translate::wgsl_to_glsl(texts[i], i == 0 ? translate::Stage::Vertex : translate::Stage::Fragment);
      if (!g) std::abort();
      benchmark::DoNotOptimize(g->data());
    }
  }
}
BENCHMARK(BM_OwnShadersFrontEndOnly)->Unit(benchmark::kMillisecond);

void BM_UserShader300Lines(benchmark::State& state) {
  const std::string text = user_shader();
  state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
  for (auto _ : state) compile_or_die(text);
}
BENCHMARK(BM_UserShader300Lines)->Unit(benchmark::kMillisecond);

void BM_UserShader300LinesFrontEndOnly(benchmark::State& state) {
  const std::string text = user_shader();
  auto header = header::parse(text);
  const std::string combined = shader::prelude(*header, shader::Lang::Wgsl) + text;
  for (auto _ : state) {
    auto g = translate::wgsl_to_glsl(combined);
    if (!g) std::abort();
    benchmark::DoNotOptimize(g->data());
  }
}
BENCHMARK(BM_UserShader300LinesFrontEndOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
