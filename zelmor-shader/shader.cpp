#include "zelmor-shader/shader.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"

namespace zelmor_shader::shader {

const std::array<GlobalMember, 14> GLOBAL_MEMBERS{{
    {"time", "TIME", 0, 1},
    {"beat", "BEAT", 4, 1},
    {"phase", "PHASE", 8, 1},
    {"bar", "BAR", 12, 1},
    {"bar_phase", "BAR_PHASE", 16, 1},
    {"tempo", "TEMPO", 20, 1},
    {"quantum", "QUANTUM", 24, 1},
    {"frame", "FRAMEINDEX", 28, 1},
    {"resolution", "RENDERSIZE", 32, 2},
    {"input_size", "zelmor_input_size", 40, 2},
    {"pass_index", "PASSINDEX", 48, 1},
    {"depth_ready", "DEPTH_READY", 52, 1},
    {"zelmor_pad1", "zelmor_pad1", 56, 1},
    {"zelmor_pad2", "zelmor_pad2", 60, 1},
}};

namespace {

// Each language's entry point, as its writer would write it.
std::string no_entry(Lang lang) {
  return lang == Lang::Glsl ? "no fragment entry point (`void main()`)"
                            : "no fragment entry point (`@fragment fn main(in: Frag) -> @location(0) vec4f`)";
}

// Whether a line of GLSL holds no code: blank, or a `//` comment alone.
bool codeless(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r\f\v");
  return first == std::string_view::npos || line.substr(first).starts_with("//");
}

// glslang places a missing `;` at the token after it, often on a later
// line: when the code before that line does not end its statement, the
// fault is the end of that code's line. `line` is 1-based in `text`.
std::uint32_t line_of_missing_semicolon(std::string_view text, std::uint32_t line) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (line < 2 || line > lines.size()) return line;
  std::uint32_t before = line - 1;
  while (before >= 1 && codeless(lines[before - 1])) --before;
  if (before == 0) return line;
  std::string_view code = lines[before - 1];
  if (const std::size_t comment = code.find("//"); comment != std::string_view::npos) code = code.substr(0, comment);
  const std::size_t last = code.find_last_not_of(" \t\r\f\v");
  if (last == std::string_view::npos || code.substr(code.find_first_not_of(" \t")).starts_with("#")) return line;
  const char end = code[last];
  return end == ';' || end == '{' || end == '}' || end == ',' || end == '/' ? line : before;
}

// The values in the order of GLOBAL_MEMBERS, pairs flattened.
std::array<float, GLOBALS_BYTES / 4> flat(const Globals& g) {
  return {g.time,
          g.beat,
          g.phase,
          g.bar,
          g.bar_phase,
          g.tempo,
          g.quantum,
          g.frame,
          g.resolution[0],
          g.resolution[1],
          g.input_size[0],
          g.input_size[1],
          g.pass_index,
          g.depth_ready,
          0,
          0};
}

std::string wgsl_globals() {
  std::string members;
  for (const GlobalMember& m : GLOBAL_MEMBERS) {
    if (!members.empty()) members += ", ";
    members += fmt::format("{}: {}", m.wgsl, m.floats == 2 ? "vec2f" : "f32");
  }
  return fmt::format("struct Zelmor {{ {} }}", members);
}

std::string glsl_globals() {
  std::string members;
  for (const GlobalMember& m : GLOBAL_MEMBERS)
    members += fmt::format("{} {}; ", m.floats == 2 ? "vec2" : "float", m.glsl);
  return fmt::format("layout(set = 0, binding = 0) uniform Zelmor {{ {}}};", members);
}

// The user's GLSL with every "#version" line emptied (the prelude has its
// own), line for line, so that line numbers stay.
std::string without_versions(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view start = line;
    while (!start.empty() && (start.front() == ' ' || start.front() == '\t' || start.front() == '\f' ||
                              start.front() == '\v')) {
      start.remove_prefix(1);
    }
    if (!first) out += '\n';
    first = false;
    if (!start.starts_with("#version")) out += line;
  }
  return out;
}

// The front end of a language; none until this hub has one for it.
const translate::FrontEnd* front_end(Lang lang) {
  return lang == Lang::Glsl ? &translate::glsl() : &translate::wgsl();
}

}  // namespace

std::optional<Lang> Lang::of(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!ovanti_base::utf8::valid(extension)) return std::nullopt;
  const std::string lowered = ovanti_base::text::lower_ascii(extension);
  if (lowered == "wgsl") return Lang::Wgsl;
  if (lowered == "glsl" || lowered == "frag" || lowered == "fs") return Lang::Glsl;
  return std::nullopt;
}

std::array<std::uint8_t, GLOBALS_BYTES> Globals::bytes() const {
  std::array<std::uint8_t, GLOBALS_BYTES> out{};
  const auto values = flat(*this);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto word = std::bit_cast<std::uint32_t>(values[i]);
    for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return out;
}

std::uint32_t params_bytes(std::size_t count) {
  return static_cast<std::uint32_t>(16 * ((std::max<std::size_t>(count, 1) + 3) / 4));
}

std::string param_fields(std::span<const ParamDecl> params, Lang lang) {
  std::string out;
  for (const ParamDecl& p : params)
    out += fmt::format(fmt::runtime(lang == Lang::Wgsl ? "{}: f32, " : "float {}; "), p.name);
  const std::size_t members = params_bytes(params.size()) / 4;
  // GLSL's two blocks are anonymous and share one scope: the parameter
  // pads take names the globals' pads cannot meet.
  for (std::size_t i = params.size(); i < members; ++i) {
    out += fmt::format(fmt::runtime(lang == Lang::Wgsl ? "zelmor_pad{}: f32, " : "float zelmor_ppad{}; "), i);
  }
  return out;
}

std::string vectors(std::span<const header::Vector> vectors, Lang lang) {
  std::string out;
  for (const header::Vector& v : vectors) {
    if (lang == Lang::Wgsl) {
      std::string fields;
      for (const std::string& f : v.fields) fields += (fields.empty() ? "params." : ", params.") + f;
      out += fmt::format("fn {}() -> vec{}f {{ return vec{}f({}); }} ", v.name, v.fields.size(),
                         v.fields.size(), fields);
    } else {
      out += fmt::format("#define {} vec{}({})\n", v.name, v.fields.size(), fmt::join(v.fields, ", "));
    }
  }
  return out;
}

std::string textures(const Header& header, Lang lang) {
  std::string out;
  std::size_t binding = 4;
  for (const header::TextureRef& t : header.textures()) {
    out += fmt::format(
        fmt::runtime(lang == Lang::Wgsl ? "@group(0) @binding({}) var {}: texture_2d<f32>; "
                                        : "layout(set = 0, binding = {}) uniform texture2D {};\n"),
        binding++, t.name);
  }
  return out;
}

std::string prelude(const Header& header, Lang lang) {
  if (lang == Lang::Wgsl) {
    const std::array<std::string, 8> items{
        wgsl_globals(),
        "@group(0) @binding(0) var<uniform> zelmor: Zelmor;",
        fmt::format("@group(0) @binding(1) var {}: texture_2d<f32>;", header.image),
        "@group(0) @binding(2) var zelmor_sampler: sampler;",
        fmt::format("struct Params {{ {}}}", param_fields(header.params, lang)),
        "@group(0) @binding(3) var<uniform> params: Params;",
        "struct Frag { @builtin(position) pos: vec4f, @location(0) uv: vec2f }",
        fmt::format("fn zelmor_pixel(uv: vec2f) -> vec4f {{ return textureSample({}, zelmor_sampler, uv); }}",
                    header.image),
    };
    return fmt::format("{} {}{}\n", fmt::join(items, " "), vectors(header.vectors, lang),
                       textures(header, lang));
  }
  std::string out = "#version 450\n";
  out += glsl_globals() + "\n";
  out += fmt::format("layout(set = 0, binding = 1) uniform texture2D {};\n", header.image);
  out += "layout(set = 0, binding = 2) uniform sampler zelmor_sampler;\n";
  out += fmt::format("layout(set = 0, binding = 3) uniform Params {{ {}}};\n",
                     param_fields(header.params, lang));
  out += "layout(location = 0) in vec2 zelmor_uv;\n";
  out += "layout(location = 0) out vec4 zelmor_FragColor;\n";
  out += "#define gl_FragColor zelmor_FragColor\n";
  out += "#define isf_FragNormCoord vec2(zelmor_uv.x, 1.0 - zelmor_uv.y)\n";
  out += "#define IMG_NORM_PIXEL(img, c) texture(sampler2D(img, zelmor_sampler), vec2((c).x, 1.0 - (c).y))\n";
  out += "#define IMG_THIS_NORM_PIXEL(img) texture(sampler2D(img, zelmor_sampler), zelmor_uv)\n";
  out += "#define IMG_THIS_PIXEL(img) texture(sampler2D(img, zelmor_sampler), zelmor_uv)\n";
  out += "#define IMG_SIZE(img) vec2(textureSize(sampler2D(img, zelmor_sampler), 0))\n";
  out +=
      "#define IMG_PIXEL(img, xy) texture(sampler2D(img, zelmor_sampler), vec2((xy).x, IMG_SIZE(img).y - "
      "(xy).y) / IMG_SIZE(img))\n";
  if (header.depth) out += "#define ZELMOR_DEPTH 1\n";
  out += textures(header, lang);
  out += vectors(header.vectors, lang);
  return out;
}

std::string ShaderError::shown() const {
  return line ? fmt::format("line {}: {}", *line, message) : message;
}

std::expected<Compiled, ShaderError> compile(std::string_view file, bool glsl) {
  auto header = header::parse(file);
  if (!header) return std::unexpected(ShaderError{header.error(), std::nullopt});
  const Lang lang = glsl ? Lang::Glsl : Lang::Wgsl;
  const translate::FrontEnd* front = front_end(lang);
  if (!front) return std::unexpected(ShaderError{"this hub cannot compile WGSL shaders yet", std::nullopt});

  const std::string text = prelude(*header, lang);
  const auto prelude_lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
  // A translator's line in the combined text, as a line of the user's text.
  const std::string user = glsl ? without_versions(file) : std::string(file);
  const auto fault = [&](const translate::Failure& f) {
    std::optional<std::uint32_t> line;
    if (f.line && *f.line > prelude_lines) line = *f.line - prelude_lines;
    if (line && glsl && f.message.find("expecting") != std::string::npos &&
        f.message.find("SEMICOLON") != std::string::npos)
      line = line_of_missing_semicolon(user, *line);
    return std::unexpected(ShaderError{f.message, line});
  };

  auto module = front->parse(text + user);
  if (!module) return fault(module.error());
  if (module->words.empty()) return std::unexpected(ShaderError{no_entry(lang), std::nullopt});
  if (auto valid = translate::validate(*module); !valid) return fault(valid.error());
  auto entry = translate::fragment_entry(*module);
  if (!entry) return std::unexpected(ShaderError{no_entry(lang), std::nullopt});
  const std::uint16_t uses = translate::uses(*module);
  return Compiled{.header = std::move(*header),
                  .module = std::move(*module),
                  .entry = std::move(*entry),
                  .uses = uses,
                  .glsl = glsl};
}

}  // namespace zelmor_shader::shader
