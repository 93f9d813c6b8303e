// Shader files compiled into validated modules, and the contract every
// shader shares with the engine: which resource sits at which binding, how
// the per-frame globals and the parameters are laid out, and which names
// the generated declarations keep for themselves.
//
// Bindings, all in set 0: 0 the globals block (64 bytes), 1 the first image,
// 2 the one sampler `zelmor_sampler`, 3 the parameter block, 4 + n the n-th
// of `Header::textures` (at most 8, so up to 11).
//
// Their JSON header (`header`: parameters, colours and points, images, audio,
// depth, passes, imported images; keys in any ASCII case, every name checked,
// one message naming the header's line); pass-size expressions (`size`: a
// postfix program of at most 16 waiting values, evaluated without allocating,
// and `side`, the pixel count); and `shader`: the layout every shader shares
// with the engine (bindings, the 64-byte globals block, the parameter block),
// the generated preludes, and `compile`, which gives a validated SPIR-V module
// with its fragment entry and the globals it reads, or a `ShaderError` on the
// user's own line. The translator sits behind `translate.hpp` (a front end per
// language, then validation, the entry and `uses` read from the SPIR-V, one
// rule for every language): GLSL through glslang, validation by SPIRV-Tools;
// nothing else sees those libraries. WGSL has a front end of our own
// (`wgsl_parse`: tokens and the syntax tree; `wgsl`: the checker, which gives
// WGSL's types, abstract literals and rules and refuses what it does not take
// with its line (its emitter and checked values in `wgsl_emit.hpp`,
// expressions in `wgsl_expr`, calls and built-in functions in `wgsl_calls`,
// statements in `wgsl_stmt`, the module and its entry in `wgsl`), and writes
// Vulkan GLSL 450 with a `#line` before every statement, so that glslang makes
// the SPIR-V and any message lands on the WGSL line; user names are kept clear
// of GLSL's words and of the names the emitted text makes up, which begin
// "zelmorg_"); it checks that implicit derivatives (textureSample, dpdx, …)
// stand in uniform control flow, refusing less than WGSL where it cannot tell.
// It reports the module's entry under its WGSL name and a whole read of the
// globals block, which SPIR-V alone shows as member reads.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-shader/header.hpp"
#include "zelmor-shader/translate.hpp"

namespace zelmor_shader::shader {

using header::Header;
using header::ParamDecl;

class Lang {
 public:
  enum Value : std::uint8_t { Wgsl, Glsl };
  constexpr Lang(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The language of a shader file by its extension in any ASCII case:
  // "wgsl", or "glsl", "frag" and "fs"; none for any other file.
  static std::optional<Lang> of(const std::filesystem::path& path);

 private:
  Value value_;
};

// One member of the globals block; bit `index` of `Compiled::uses`.
struct GlobalMember {
  std::string_view wgsl;
  std::string_view glsl;
  std::uint32_t offset;
  std::uint32_t floats;  // 1, or 2 for a pair
};

// The globals block, member by member, in order.
extern const std::array<GlobalMember, 14> GLOBAL_MEMBERS;

inline constexpr std::size_t GLOBALS_BYTES = 64;

// The values the engine supplies for one frame and pass.
struct Globals {
  float time = 0;
  float beat = 0;
  float phase = 0;
  float bar = 0;
  float bar_phase = 0;
  float tempo = 0;
  float quantum = 0;
  float frame = 0;
  std::array<float, 2> resolution{};
  std::array<float, 2> input_size{};
  float pass_index = 0;
  float depth_ready = 0;

  // The block at binding 0: little-endian floats at the members' offsets,
  // the two pads 0.
  std::array<std::uint8_t, GLOBALS_BYTES> bytes() const;
  bool operator==(const Globals&) const = default;
};

// The parameter block's size in bytes for `count` parameters: a float each,
// padded to a multiple of four, at least four.
std::uint32_t params_bytes(std::size_t count);

// The parameter block's member declarations, pads included.
std::string param_fields(std::span<const ParamDecl> params, Lang lang);

// One declaration per colour or point input.
std::string vectors(std::span<const header::Vector> vectors, Lang lang);

// One declaration per texture past the first image, at binding 4 + n.
std::string textures(const Header& header, Lang lang);

// The text the user's shader is appended to.
std::string prelude(const Header& header, Lang lang);

struct Compiled {
  Header header;
  translate::Module module;
  std::string entry;
  // Bit i: the module reads member i of the globals block.
  std::uint16_t uses = 0;
  bool glsl = false;
  bool operator==(const Compiled&) const = default;
};

struct ShaderError {
  std::string message;
  // The 1-based line in the user's file text, when the fault lies there.
  std::optional<std::uint32_t> line;

  // "line {}: {}", or the message alone.
  std::string shown() const;
  bool operator==(const ShaderError&) const = default;
};

// The file's text (header comment included) compiled as its language into
// a validated module; the message and line of the first fault otherwise.
std::expected<Compiled, ShaderError> compile(std::string_view file, bool glsl);

}  // namespace zelmor_shader::shader
