// The JSON header a shader file opens with: the parameters, colours and
// points, images, audio, depth, passes and imported images it asks of the
// engine. Read leniently (keys it does not read are ignored, keys match in
// any ASCII case), every name checked, one message naming the header's line
// when something is wrong.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zelmor_shader::header {

// The first image's name when the header declares none.
inline constexpr std::string_view DEFAULT_IMAGE = "inputImage";
// Textures a header may name past its first image (bindings 4 to 11).
inline constexpr std::size_t MAX_TEXTURES = 8;

enum class ParamKind : std::uint8_t { Float = 0, Bool = 1, Int = 2, Event = 3 };

// One scalar parameter.
struct ParamDecl {
  std::string name;
  // The ends as declared: `min` may exceed `max`, and every use takes the
  // smaller one as the lower bound.
  float min = 0;
  float max = 1;
  // Always inside the range.
  float default_ = 0;
  ParamKind kind = ParamKind::Float;

  // The parameter's value at control position x (clamped to 0..1 first).
  float scale(float x) const;
  // The control position of value v, in 0..1; 0 for an empty range.
  float unscale(float v) const;
  // v inside the range; `default_` when v is not finite.
  float clamp(float v) const;
  bool operator==(const ParamDecl&) const = default;
};

// A colour (fields name_r, name_g, name_b, name_a) or a point (name_x,
// name_y); each field is also a `Float` entry of `Header::params`.
struct Vector {
  std::string name;
  std::vector<std::string> fields;
  bool operator==(const Vector&) const = default;
};

struct Pass {
  // None renders into the shader's output.
  std::optional<std::string> target;
  // Size expressions; none is the full render width or height.
  std::optional<std::string> width;
  std::optional<std::string> height;
  bool persistent = false;
  bool float_ = false;
  bool operator==(const Pass&) const = default;
};

struct Imported {
  std::string name;
  std::string path;
  bool operator==(const Imported&) const = default;
};

struct AudioDecl {
  std::string name;
  std::optional<std::uint32_t> max;
  bool fft = false;

  // The audio texture's width: 256 bins for `fft`, 512 samples otherwise,
  // at most `max`, at least 1.
  std::uint32_t width() const;
  bool operator==(const AudioDecl&) const = default;
};

// One texture past the first image, in binding order (binding 4 + n).
struct TextureRef {
  enum class Kind : std::uint8_t { Buffer, Imported, Audio, Depth, Image };
  Kind kind = Kind::Buffer;
  // The name the shader samples it by.
  std::string name;
  // The declaration it stands for, for `Imported` and `Audio`.
  std::optional<header::Imported> imported;
  std::optional<AudioDecl> audio;
  bool operator==(const TextureRef&) const = default;
};

struct Header {
  std::string image{DEFAULT_IMAGE};
  std::vector<std::string> images;
  std::vector<ParamDecl> params;
  std::vector<Vector> vectors;
  // Inputs of types the engine does not use, as "name (type)".
  std::vector<std::string> unknown;
  std::vector<Pass> passes;
  std::vector<Imported> imported;
  std::vector<AudioDecl> audio;
  std::optional<std::string> description;
  std::optional<std::string> depth;

  // At least 1: a header without passes runs one.
  std::uint32_t pass_count() const;
  // `image`, then `images`.
  std::vector<std::string> image_inputs() const;
  // Pass targets (each at its first pass), imported images, audio, depth,
  // further images.
  std::vector<TextureRef> textures() const;
  // The names of `params`, in order, as size expressions take them.
  std::vector<std::string> param_names() const;
  bool operator==(const Header&) const = default;
};

// The file's header, or the one message that says what is wrong with it. A
// file without a header is no failure: it gets the default header.
std::expected<Header, std::string> parse(std::string_view file);

// Where the header stands: the 1-based line of its "/*" and the trimmed
// text between the marks, when the file opens with a block comment whose
// text begins with "{".
std::optional<std::pair<std::uint32_t, std::string_view>> raw(std::string_view file);

// The first member of `object`, in its key order, whose key equals `key`
// in any ASCII case (so the spelling that sorts first wins).
const nlohmann::json* get(const nlohmann::json& object, std::string_view key);

// A number as a 32-bit float (beyond its range infinite), true 1, false 0.
std::optional<float> num(const nlohmann::json* value);

// A string as it is, a number in its JSON spelling.
std::optional<std::string> text(const nlohmann::json* value);

// Whether generated shader code can use the name: an ASCII identifier that
// does not begin with "zelmor" (the prefix of the generated declarations).
bool identifier(std::string_view name);

}  // namespace zelmor_shader::header
