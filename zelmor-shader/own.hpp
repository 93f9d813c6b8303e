// The engine's own shaders, in WGSL: the full-screen vertex shader every
// pass shares and the five built-in passes, compiled like users' files (the
// passes after the prelude, the vertex shader as it stands).
//
// Tests check a corpus of WGSL files against two outside implementations from
// npm (zelmor-shader/tests/peers: webgpu with its null back end for verdicts
// and lines, wgsl_reflect for entry points and bindings); the fuzz target
// wgsl-parse checks that glslang takes whatever the front end takes. Pure
// functions, no thread of its own.
#pragma once

#include <expected>
#include <string_view>

#include "zelmor-shader/shader.hpp"

namespace zelmor_shader::own {

// One triangle over the whole target: vertex i at uv (((i << 1) & 2), (i & 2)),
// uv running from (0, 0) at the top left; entry "main".
extern const std::string_view VERTEX;
// The first image sampled at the pixel's uv (both copy pipelines).
extern const std::string_view COPY;
// Two pixels per texel (U, Y0, V, Y1), video range, to RGB with the
// coefficients rv, gu, gv and bu.
extern const std::string_view UYVY;
// Range, transfer and primaries: the matrix m00…m22 over the decoded
// colour, then the sRGB curve; `linear` and `limited` as flags.
extern const std::string_view PRIMARIES;
// mix(a, b, t) of the images a and b at the pixel's uv.
extern const std::string_view CROSSFADE;

// The vertex shader as a validated module.
std::expected<translate::Module, shader::ShaderError> vertex();

}  // namespace zelmor_shader::own
