// The WGSL front end's emitter: the checked types and values and the
// emitter that writes the checked tree out as GLSL, shared by the files that
// check expressions, calls, statements and the module.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "zelmor-shader/wgsl_ast.hpp"

namespace zelmor_shader::wgsl::emit {

// ---------------------------------------------------------------- types

enum class K : std::uint8_t {
  Void,
  Bool,
  I32,
  U32,
  F32,
  AInt,
  AFloat,
  Vec,
  Mat,
  Array,
  Struct,
  Texture,
  Sampler
};

struct Type {
  K k = K::Void;
  K elem = K::Void;                     // Vec, Mat: the scalar
  int n = 0;                            // Vec: size; Mat: columns; Array: count
  int rows = 0;                         // Mat
  std::shared_ptr<const Type> inner{};  // Array: the element
  int st = -1;                          // Struct: index into the structs

  bool operator==(const Type& o) const {
    if (k != o.k || elem != o.elem || n != o.n || rows != o.rows || st != o.st) return false;
    if (!inner || !o.inner) return !inner && !o.inner;
    return *inner == *o.inner;
  }
};

inline Type scalar(K k) {
  return Type{.k = k};
}
inline Type vec(K e, int n) {
  return Type{.k = K::Vec, .elem = e, .n = n};
}
inline Type mat(int c, int r) {
  return Type{.k = K::Mat, .elem = K::F32, .n = c, .rows = r};
}
inline Type array(Type e, int n) {
  return Type{.k = K::Array, .n = n, .inner = std::make_shared<const Type>(std::move(e))};
}

inline bool is_scalar(K k) {
  return k == K::Bool || k == K::I32 || k == K::U32 || k == K::F32 || k == K::AInt || k == K::AFloat;
}
inline bool abstract(K k) {
  return k == K::AInt || k == K::AFloat;
}
// The scalar of a scalar or vector type.
inline K scalar_of(const Type& t) {
  return t.k == K::Vec || t.k == K::Mat ? t.elem : t.k;
}
inline bool is_abstract(const Type& t) {
  if (t.k == K::Array) return is_abstract(*t.inner);
  return abstract(scalar_of(t));
}
inline bool numeric(K k) {
  return k == K::I32 || k == K::U32 || k == K::F32 || abstract(k);
}
inline bool integer(K k) {
  return k == K::I32 || k == K::U32 || k == K::AInt;
}
inline bool floating(K k) {
  return k == K::F32 || k == K::AFloat;
}
// scalars and vectors of them
inline bool sv(const Type& t) {
  return is_scalar(t.k) || t.k == K::Vec;
}
inline int width(const Type& t) {
  return t.k == K::Vec ? t.n : 1;
}
inline Type with_scalar(const Type& t, K s) {
  Type r = t;
  if (t.k == K::Vec || t.k == K::Mat) {
    r.elem = s;
  } else if (t.k == K::Array) {
    r.inner = std::make_shared<const Type>(with_scalar(*t.inner, s));
  } else {
    r.k = s;
  }
  return r;
}
inline Type same_shape(const Type& t, K s) {
  return t.k == K::Vec ? vec(s, t.n) : scalar(s);
}

struct StructInfo {
  std::string name;  // WGSL name
  std::string glsl;  // GLSL name
  std::vector<std::string> members;
  std::vector<std::string> glsl_members;
  std::vector<Type> types;
  std::vector<const Member*> decls;
  std::uint32_t line = 1;
};

// ---------------------------------------------------------------- names

// GLSL's keywords and reserved words, the built-in functions the emitted
// text calls, and names GLSL gives meaning to: a user's name among them is
// renamed.
// clang-format off
inline const std::set<std::string, std::less<>>& glsl_taken() {
  static const std::set<std::string, std::less<>> words{
      "attribute", "const", "uniform", "varying", "buffer", "shared", "coherent", "volatile", "restrict",
      "readonly", "writeonly", "atomic_uint", "layout", "centroid", "flat", "smooth", "noperspective",
      "patch", "sample", "break", "continue", "do", "for", "while", "switch", "case", "default", "if", "else",
      "subroutine", "in", "out", "inout", "float", "double", "int", "void", "bool", "true", "false",
      "invariant", "precise", "discard", "return", "mat2", "mat3", "mat4", "dmat2", "dmat3", "dmat4",
      "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "vec2",
      "vec3", "vec4", "ivec2", "ivec3", "ivec4", "bvec2", "bvec3", "bvec4", "dvec2", "dvec3", "dvec4",
      "uint", "uvec2", "uvec3", "uvec4", "lowp", "mediump", "highp", "precision", "sampler", "texture2D",
      "sampler2D", "sampler1D", "sampler3D", "samplerCube", "texture1D", "texture3D", "textureCube",
      "struct", "common", "partition", "active", "asm", "class", "union", "enum", "typedef", "template",
      "this", "resource", "goto", "inline", "noinline", "public", "static", "extern", "external",
      "interface", "long", "short", "half", "fixed", "unsigned", "superp", "input", "output", "hvec2",
      "hvec3", "hvec4", "fvec2", "fvec3", "fvec4", "filter", "sizeof", "cast", "namespace", "using",
      "main", "texture", "textureLod", "textureGrad", "textureOffset", "texelFetch", "textureSize",
      "textureQueryLevels", "abs", "acos", "acosh", "asin", "asinh", "atan", "atanh", "ceil", "clamp",
      "cos", "cosh", "cross", "degrees", "determinant", "distance", "dot", "exp", "exp2", "faceforward",
      "floor", "fma", "fract", "inversesqrt", "ldexp", "length", "log", "log2", "max", "min", "mix",
      "normalize", "pow", "radians", "reflect", "refract", "roundEven", "round", "sign", "sin", "sinh",
      "smoothstep", "sqrt", "step", "tan", "tanh", "transpose", "trunc", "all", "any", "not", "equal",
      "notEqual", "lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "bitCount",
      "bitfieldReverse", "bitfieldExtract", "bitfieldInsert", "findMSB", "findLSB", "packSnorm4x8",
      "packUnorm4x8", "packSnorm2x16", "packUnorm2x16", "packHalf2x16", "unpackSnorm4x8",
      "unpackUnorm4x8", "unpackSnorm2x16", "unpackUnorm2x16", "unpackHalf2x16", "dFdx", "dFdy", "fwidth",
      "dFdxCoarse", "dFdyCoarse", "dFdxFine", "dFdyFine", "fwidthCoarse", "fwidthFine",
      "floatBitsToInt", "floatBitsToUint", "intBitsToFloat", "uintBitsToFloat", "mod", "inverse",
      "modf", "frexp", "isnan", "isinf", "outerProduct", "matrixCompMult", "emit", "EmitVertex"};
  return words;
}
// clang-format on

constexpr std::string_view GEN = "zelmorg_";  // names the emitted text makes up

// A user's name as a GLSL name: itself, unless GLSL has a use for it or it
// could meet a made-up name; then under the made-up prefix.
inline std::string glsl_name(std::string_view n) {
  if (glsl_taken().contains(n) || n.starts_with("gl_") || n.starts_with(GEN) ||
      n.find("__") != std::string_view::npos || n.starts_with("_"))
    return fmt::format("{}u_{}", GEN, n);
  return std::string(n);
}

// ---------------------------------------------------------------- values

// A checked expression: its GLSL text, its type and, for abstract values,
// their numbers (one per component), from which any concrete form is
// written.
struct Val {
  std::string text{};
  Type type{};
  std::vector<long double> k{};  // abstract (or constant scalar) components
  bool constant = false;         // `k` holds the value
  bool ref = false;              // names memory that may be assigned
  bool whole_uniform = false;    // the whole of a uniform variable
  std::string uniform{};         // the uniform variable it reads, when whole
};

inline std::string float_text(long double v) {
  const auto f = static_cast<float>(v);
  std::string s = fmt::format("{}", f);
  if (s.find_first_of(".e") == std::string::npos && s.find("inf") == std::string::npos &&
      s.find("nan") == std::string::npos)
    s += ".0";
  return s;
}

// Definitions of the helpers the emitted text may call, by name.
inline std::map<std::string, std::string> helper_texts() {
  std::map<std::string, std::string> out;
  std::string all;
  all += fmt::format(
      "float {0}rem(float x, float y) {{ return x - y * trunc(x / y); }}\n"
      "vec2 {0}rem(vec2 x, vec2 y) {{ return x - y * trunc(x / y); }}\n"
      "vec3 {0}rem(vec3 x, vec3 y) {{ return x - y * trunc(x / y); }}\n"
      "vec4 {0}rem(vec4 x, vec4 y) {{ return x - y * trunc(x / y); }}\n",
      GEN);
  // Integer division and remainder as WGSL defines them where GLSL does
  // not: by zero, and the one signed overflow, give the dividend (division)
  // or 0 (remainder).
  for (const std::string t : {"int", "ivec2", "ivec3", "ivec4", "uint", "uvec2", "uvec3", "uvec4"}) {
    const bool scalar = t == "int" || t == "uint";
    const bool sign = t[0] == 'i';
    const std::string one = sign ? "1" : "1u", zero = sign ? "0" : "0u";
    const std::string cond =
        scalar ? (sign ? "y == 0 || (x == (-2147483647 - 1) && y == -1)" : "y == 0u")
               : (sign ? fmt::format(
                             "bvec{0}(uvec{0}(equal(y, {1}(0))) | (uvec{0}(equal(x, {1}(-2147483647 - 1))) & "
                             "uvec{0}(equal(y, {1}(-1)))))",
                             t.back(), t)
                       : fmt::format("equal(y, {}(0u))", t));
    const std::string b = scalar ? "bool" : fmt::format("bvec{}", t.back());
    const std::string d = scalar ? fmt::format("c ? {} : y", one) : fmt::format("mix(y, {}({}), c)", t, one);
    const std::string rem = sign ? "x - d * (x / d)" : "x % d";
    const std::string div_result = scalar ? "c ? x : x / d" : "mix(x / d, x, c)";
    const std::string mod_result =
        scalar ? fmt::format("c ? {} : {}", zero, rem) : fmt::format("mix({}, {}({}), c)", rem, t, zero);
    for (const auto& [name, result] : {std::pair{"div", div_result}, std::pair{"mod", mod_result}})
      all += fmt::format("{1} {0}{2}({1} x, {1} y) {{ {3} c = {4}; {1} d = {5}; return {6}; }}\n", GEN, t,
                         name, b, cond, d, result);
  }
  // One entry per helper name: every overload of it.
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\n', at);
    const std::string line = all.substr(at, end - at + 1);
    const std::size_t name = line.find(GEN);
    const std::size_t paren = line.find('(', name);
    out[line.substr(name, paren - name)] += line;
    at = end + 1;
  }
  return out;
}

class Emitter;

// ---------------------------------------------------------------- emitter

struct Local {
  std::string glsl;
  Type type;
  bool mutable_ = false;  // var
  bool constant = false;  // an abstract const, written in place
  std::vector<long double> k;
  bool varying = false;  // may differ between invocations
};

struct Global {
  const Decl* decl = nullptr;
  std::string glsl;
  Type type;
  bool emitted = false;
  bool visiting = false;
  bool constant = false;
  std::vector<long double> k;
  // functions
  std::vector<Type> params;
  Type result;
  bool is_entry = false;
  bool write_main = false;     // the entry point main() calls
  bool needs_uniform = false;  // calls, perhaps through others, what needs uniform control flow
  std::string uniform_name;    // that call, where it stands
  std::uint32_t uniform_line = 0;
};

bool breaks(const Block& b);
bool continues(const Block& b);
bool has_return(const Block& b);

// Whether a vertex entry point's result holds @builtin(position).
inline bool returns_position(const Decl& fn, const std::map<std::string, Global, std::less<>>& globals) {
  const auto position = [](const std::vector<Attr>& attrs) {
    return std::any_of(attrs.begin(), attrs.end(), [](const Attr& a) {
      return a.name == "builtin" && a.args.size() == 1 && a.args[0] == "position";
    });
  };
  if (position(fn.result_attrs)) return true;
  auto s = globals.find(fn.type.name);
  if (s == globals.end() || s->second.decl->kind != DK::Struct) return false;
  return std::any_of(s->second.decl->members.begin(), s->second.decl->members.end(),
                     [&](const Member& m) { return position(m.attrs); });
}

class Emitter {
 public:
  Emitter(const Module& m, translate::Stage stage) : m_(m), stage_(stage) {}

  std::expected<std::string, Failure> run();

 private:
  const Module& m_;
  translate::Stage stage_;
  std::map<std::string, Global, std::less<>> globals_;
  std::vector<StructInfo> structs_;
  std::string out_;
  std::optional<Failure> error_;
  std::vector<std::map<std::string, Local, std::less<>>> scopes_;
  std::set<std::string> used_locals_;
  int made_ = 0;
  const Global* fn_ = nullptr;
  bool whole_globals_ = false;
  // loops: whether a 'break' of the innermost breakable is a flag-break
  struct Breakable {
    bool is_switch;
    std::string flag;  // set: the loop has a continuing block
  };
  std::vector<Breakable> breakables_;
  bool in_continuing_ = false;
  std::set<std::pair<long long, long long>> bindings_;
  // Where a loop with a continuing block hoists its body's declarations,
  // which the continuing block may read.
  std::string* hoist_ = nullptr;
  std::size_t hoist_depth_ = 0;
  std::string entry_name_;
  std::set<std::string> helpers_;  // the helper functions the text calls
  std::string module_;             // the finished declarations, in order
  // Uniformity, within the function being written: how many enclosing
  // conditions may differ between invocations, whether some invocations may
  // already have returned, and whether the function calls what needs
  // uniform control flow.
  int varying_depth_ = 0;
  bool varying_exit_ = false;
  bool needs_uniform_ = false;
  std::string uniform_name_;  // the first call that needs it, and its line
  std::uint32_t uniform_line_ = 0;

  std::unexpected<Failure> err(std::uint32_t line, std::string message) {
    if (!error_) error_ = Failure{std::move(message), line};
    return std::unexpected(*error_);
  }
  bool failed() const { return error_.has_value(); }

  void line(std::uint32_t l, int indent) {
    out_ += fmt::format("#line {}\n", l);
    out_.append(static_cast<std::size_t>(indent) * 2, ' ');
  }

 public:
  bool whole_globals() const { return whole_globals_; }
  const std::string& entry_name() const { return entry_name_; }

 private:
  // ------------------------------------------------------------ types
  std::string type_name(const Type& t) const {
    return base_name(t) + dims(t);  // arrays: the outer count first
  }
  std::string base_name(const Type& t) const {
    switch (t.k) {
      case K::Void:
        return "void";
      case K::Bool:
        return "bool";
      case K::I32:
      case K::AInt:
        return "int";
      case K::U32:
        return "uint";
      case K::F32:
      case K::AFloat:
        return "float";
      case K::Vec: {
        const K e = t.elem;
        const char* p = e == K::Bool ? "b" : (e == K::I32 || e == K::AInt) ? "i" : e == K::U32 ? "u" : "";
        return fmt::format("{}vec{}", p, t.n);
      }
      case K::Mat:
        return t.n == t.rows ? fmt::format("mat{}", t.n) : fmt::format("mat{}x{}", t.n, t.rows);
      case K::Array:
        return base_name(*t.inner);
      case K::Struct:
        return structs_[static_cast<std::size_t>(t.st)].glsl;
      case K::Texture:
        return "texture2D";
      case K::Sampler:
        return "sampler";
    }
    return "void";
  }
  std::string dims(const Type& t) const {
    if (t.k != K::Array) return "";
    return "[" + std::to_string(t.n) + "]" + dims(*t.inner);
  }
  std::string wgsl_type(const Type& t) const {
    switch (t.k) {
      case K::Void:
        return "void";
      case K::Bool:
        return "bool";
      case K::I32:
        return "i32";
      case K::U32:
        return "u32";
      case K::F32:
        return "f32";
      case K::AInt:
        return "abstract-int";
      case K::AFloat:
        return "abstract-float";
      case K::Vec:
        return fmt::format("vec{}<{}>", t.n, wgsl_type(scalar(t.elem)));
      case K::Mat:
        return fmt::format("mat{}x{}<f32>", t.n, t.rows);
      case K::Array:
        return fmt::format("array<{}, {}>", wgsl_type(*t.inner), t.n);
      case K::Struct:
        return structs_[static_cast<std::size_t>(t.st)].name;
      case K::Texture:
        return "texture_2d<f32>";
      case K::Sampler:
        return "sampler";
    }
    return "?";
  }
  // A value that needs no explicit type to be written.
  bool constructible(const Type& t) const {
    if (t.k == K::Texture || t.k == K::Sampler || t.k == K::Void) return false;
    if (t.k == K::Array) return constructible(*t.inner);
    if (t.k == K::Struct) {
      for (const Type& m : structs_[static_cast<std::size_t>(t.st)].types)
        if (!constructible(m)) return false;
    }
    return true;
  }
  // A value converted to another scalar type. A float becomes an integer
  // saturated to the integer's range, as WGSL asks; GLSL leaves values
  // outside the range undefined. (The bounds are the floats nearest the
  // ends from inside.)
  std::string conversion(const Val& v, const Type& to) const {
    const K from = scalar_of(v.type), s = scalar_of(to);
    if (from == K::F32 && (s == K::I32 || s == K::U32)) {
      const std::string f = base_name(same_shape(to, K::F32));
      return s == K::I32
                 ? fmt::format("{}(clamp({}, {}(-2147483648.0), {}(2147483520.0)))", base_name(to), v.text, f,
                               f)
                 : fmt::format("{}(clamp({}, {}(0.0), {}(4294967040.0)))", base_name(to), v.text, f, f);
    }
    return fmt::format("{}({})", base_name(to), v.text);
  }

  std::string zero(const Type& t) const {
    switch (t.k) {
      case K::Bool:
        return "false";
      case K::I32:
        return "0";
      case K::U32:
        return "0u";
      case K::F32:
        return "0.0";
      case K::Vec:
        return fmt::format("{}({})", base_name(t), zero(scalar(t.elem)));
      case K::Mat:
        return fmt::format("{}(0.0)", base_name(t));
      case K::Array: {
        std::string s = type_name(t) + "(";
        for (int i = 0; i < t.n; ++i) s += (i ? ", " : "") + zero(*t.inner);
        return s + ")";
      }
      case K::Struct: {
        const StructInfo& si = structs_[static_cast<std::size_t>(t.st)];
        std::string s = si.glsl + "(";
        for (std::size_t i = 0; i < si.types.size(); ++i) s += (i ? ", " : "") + zero(si.types[i]);
        return s + ")";
      }
      default:
        return "";
    }
  }

  std::optional<long double> const_int(const Expr& e) {
    auto v = expr(e);
    if (!v) return std::nullopt;
    if (!v->constant || v->k.size() != 1 || !integer(v->type.k)) {
      err(e.line, "expected a constant integer");
      return std::nullopt;
    }
    return v->k[0];
  }

  std::optional<Type> resolve(const TypeRef& r) {
    const auto bad = [&](std::string m) -> std::optional<Type> {
      err(r.line, std::move(m));
      return std::nullopt;
    };
    const std::string& n = r.name;
    static const std::map<std::string, Type, std::less<>> plain{
        {"bool", scalar(K::Bool)}, {"i32", scalar(K::I32)},        {"u32", scalar(K::U32)},
        {"f32", scalar(K::F32)},   {"vec2f", vec(K::F32, 2)},      {"vec3f", vec(K::F32, 3)},
        {"vec4f", vec(K::F32, 4)}, {"vec2i", vec(K::I32, 2)},      {"vec3i", vec(K::I32, 3)},
        {"vec4i", vec(K::I32, 4)}, {"vec2u", vec(K::U32, 2)},      {"vec3u", vec(K::U32, 3)},
        {"vec4u", vec(K::U32, 4)}, {"mat2x2f", mat(2, 2)},         {"mat2x3f", mat(2, 3)},
        {"mat2x4f", mat(2, 4)},    {"mat3x2f", mat(3, 2)},         {"mat3x3f", mat(3, 3)},
        {"mat3x4f", mat(3, 4)},    {"mat4x2f", mat(4, 2)},         {"mat4x3f", mat(4, 3)},
        {"mat4x4f", mat(4, 4)},    {"sampler", scalar(K::Sampler)}};
    if (r.args.empty()) {
      if (auto it = plain.find(n); it != plain.end()) return it->second;
      if (n == "f16" || (n.ends_with("h") && (n.starts_with("vec") || n.starts_with("mat")) && n.size() <= 7))
        return bad("f16 values are not supported");
      if (auto g = globals_.find(n); g != globals_.end()) {
        if (g->second.decl->kind == DK::Struct || g->second.decl->kind == DK::Alias) {
          if (!emit_global(g->second)) return std::nullopt;
          return g->second.type;
        }
        return bad(fmt::format("'{}' is not a type", n));
      }
      if (n == "texture_2d" || n.starts_with("vec") || n.starts_with("mat") || n == "array")
        return bad(fmt::format("'{}' needs its template arguments", n));
      if (n.starts_with("texture_") || n == "sampler_comparison")
        return bad(
            fmt::format("the type '{}' is not supported; shaders take texture_2d<f32> and sampler", n));
      return bad(fmt::format("unknown type '{}'", n));
    }
    if ((n == "vec2" || n == "vec3" || n == "vec4") && r.args.size() == 1) {
      auto e = resolve(r.args[0]);
      if (!e) return std::nullopt;
      if (!is_scalar(e->k) || abstract(e->k))
        return bad(fmt::format("'{}' cannot be a vector's component", wgsl_type(*e)));
      return vec(e->k, n[3] - '0');
    }
    if (n.starts_with("mat") && n.size() == 6 && r.args.size() == 1) {
      auto e = resolve(r.args[0]);
      if (!e) return std::nullopt;
      if (e->k != K::F32) return bad("matrices hold f32 values here");
      return mat(n[3] - '0', n[5] - '0');
    }
    if (n == "array") {
      if (r.args.size() == 1) return bad("arrays without a fixed count are not supported");
      if (r.args.size() != 2) return bad("'array' takes a type and a count");
      auto e = resolve(r.args[0]);
      if (!e) return std::nullopt;
      if (!constructible(*e)) return bad(fmt::format("'{}' cannot be an array's element", wgsl_type(*e)));
      const std::size_t idx = std::stoul(r.args[1].name.substr(1));
      auto c = const_int(*m_.counts[idx]);
      if (!c) return std::nullopt;
      if (*c <= 0) return bad("an array's count must be greater than 0");
      if (*c > 65536) return bad("an array's count must be at most 65536 here");
      return array(*e, static_cast<int>(*c));
    }
    if (n == "texture_2d" && r.args.size() == 1) {
      auto e = resolve(r.args[0]);
      if (!e) return std::nullopt;
      if (e->k != K::F32) return bad("textures are texture_2d<f32> here");
      return scalar(K::Texture);
    }
    if (n == "ptr") return bad("pointers are not supported");
    if (n == "atomic") return bad("atomics are not supported");
    return bad(fmt::format("the type '{}' is not supported", n));
  }

  // ------------------------------------------------------------ conversion

  // The value as the concrete type `to`; an error naming `what` when it
  // cannot become one.
  std::optional<std::string> as(const Val& v, const Type& to, std::uint32_t l, std::string_view what) {
    if (v.type == to) return v.whole_uniform ? whole_text(v) : v.text;
    if (v.constant && is_abstract(v.type) && v.type.k != K::Array &&
        with_scalar(v.type, scalar_of(to)) == to) {
      const K from = scalar_of(v.type), s = scalar_of(to);
      const bool fits = from == K::AInt ? (s == K::I32 || s == K::U32 || s == K::F32) : s == K::F32;
      if (fits) return literal(v.k, to, l);
    }
    err(l, fmt::format("{} has the type '{}', expected '{}'", what, wgsl_type(v.type), wgsl_type(to)));
    return std::nullopt;
  }

  std::optional<std::string> literal(const std::vector<long double>& k, const Type& t, std::uint32_t l) {
    const K s = scalar_of(t);
    const auto one = [&](long double x) -> std::optional<std::string> {
      switch (s) {
        case K::I32:
        case K::AInt:
          if (x < -2147483648.0L || x > 2147483647.0L || x != std::trunc(x)) {
            err(l, fmt::format("{} does not fit in i32", static_cast<double>(x)));
            return std::nullopt;
          }
          if (x == -2147483648.0L) return std::string("(-2147483647 - 1)");
          return fmt::format("{}", static_cast<long long>(x));
        case K::U32:
          if (x < 0 || x > 4294967295.0L || x != std::trunc(x)) {
            err(l, fmt::format("{} does not fit in u32", static_cast<double>(x)));
            return std::nullopt;
          }
          return fmt::format("{}u", static_cast<unsigned long long>(x));
        case K::F32:
        case K::AFloat:
          if (std::isinf(static_cast<float>(x)) || std::isnan(x)) {
            err(l, fmt::format("{} does not fit in f32", static_cast<double>(x)));
            return std::nullopt;
          }
          return float_text(x);
        case K::Bool:
          return std::string(x != 0 ? "true" : "false");
        default:
          return std::nullopt;
      }
    };
    if (t.k == K::Vec || t.k == K::Mat) {
      std::string r = base_name(t) + "(";
      for (std::size_t i = 0; i < k.size(); ++i) {
        auto o = one(k[i]);
        if (!o) return std::nullopt;
        r += (i ? ", " : "") + *o;
      }
      return r + ")";
    }
    if (k.empty()) return std::nullopt;
    return one(k[0]);
  }

  // The concrete type an abstract value takes where nothing asks for one.
  static Type concrete(const Type& t) {
    if (t.k == K::Array) return array(concrete(*t.inner), t.n);
    const K s = scalar_of(t);
    if (s == K::AInt) return with_scalar(t, K::I32);
    if (s == K::AFloat) return with_scalar(t, K::F32);
    return t;
  }
  std::optional<Val> concretize(Val v, std::uint32_t l) {
    if (!is_abstract(v.type)) return v;
    const Type to = concrete(v.type);
    auto t = as(v, to, l, "the value");
    if (!t) return std::nullopt;
    v.text = *t;
    v.type = to;
    return v;
  }

  // ------------------------------------------------------------ expressions
  std::optional<Val> expr(const Expr& e);
  std::optional<Val> call(const Expr& e);
  // One built-in call with the checks its families share (wgsl_calls.cpp).
  struct Call;
  std::optional<Val> builtin(const Expr& e, std::string_view name, std::vector<Val>& a);
  std::optional<Val> construct(const Expr& e, const Type& t, std::vector<Val>& a);
  // One binary operation with the checks its kinds share (wgsl_expr.cpp).
  struct Binary;
  std::optional<Val> binary(const Expr& e);
  std::optional<Val> member(const Expr& e);
  std::optional<Val> index(const Expr& e);
  Local* find_local_mut(std::string_view n) {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (auto f = it->find(n); f != it->end()) return &f->second;
    }
    return nullptr;
  }
  // Whether the expression's value may differ between invocations: it reads
  // an entry point's input, or a variable that took such a value. (A
  // helper's parameters and texture reads count as uniform: the check
  // refuses less than WGSL, never more.)
  bool varying(const Expr& e) const {
    if (e.kind == EK::Name) {
      const Local* l = find_local(e.text);
      return l && l->varying;
    }
    return std::any_of(e.args.begin(), e.args.end(), [&](const ExprP& a) { return varying(*a); });
  }
  bool varying_flow() const { return varying_depth_ > 0 || varying_exit_; }
  // A call of what needs uniform control flow (implicit derivatives).
  // The message names the call that needs it, inside the function called.
  bool uniform_call(std::string_view name, std::uint32_t line) {
    if (!needs_uniform_) {
      uniform_name_ = name;
      uniform_line_ = line;
    }
    needs_uniform_ = true;
    if (!varying_flow()) return true;
    err(line, fmt::format("'{}' must only be called from uniform control flow", name));
    return false;
  }
  // Whether some invocations may leave the loop body (or the function)
  // early on a condition that varies: then the whole loop varies.
  bool leaves_on_varying(const Block& b) const {
    for (const StmtP& x : b) {
      const auto leaves = [](const Block& body) {
        return breaks(body) || has_return(body) || continues(body);
      };
      if (x->kind == SK::If && varying(*x->value) && (leaves(x->body) || leaves(x->otherwise))) return true;
      if (x->kind == SK::If && (leaves_on_varying(x->body) || leaves_on_varying(x->otherwise))) return true;
      if (x->kind == SK::Block && leaves_on_varying(x->body)) return true;
      if (x->kind == SK::Switch && varying(*x->value) &&
          std::any_of(x->cases.begin(), x->cases.end(),
                      [](const Case& c) { return has_return(c.body) || continues(c.body); }))
        return true;
    }
    return false;
  }
  const Local* find_local(std::string_view n) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (auto f = it->find(n); f != it->end()) return &f->second;
    }
    return nullptr;
  }

  // ------------------------------------------------------------ statements
  bool block(const Block& b, int indent, bool new_scope = true);
  bool statement(const Stmt& s, int indent);
  bool return_statement(const Stmt& s, int indent);
  bool if_statement(const Stmt& s, int indent);
  bool switch_statement(const Stmt& s, int indent);
  bool loop_statement(const Stmt& s, int indent);
  bool continuing_loop(const Stmt& s, int indent);
  bool for_header(const Stmt& s, int indent);
  bool for_statement(const Stmt& s, int indent);
  bool while_statement(const Stmt& s, int indent);
  bool declare(const Stmt& s, int indent, bool in_for);
  std::optional<std::string> assign(const Stmt& s);
  std::string local_name(const std::string& n) {
    std::string g = glsl_name(n);
    // GLSL lets no name be declared twice in a function's outer scope, nor
    // shadow a parameter there: every local gets a name of its own.
    if (used_locals_.contains(g)) g = fmt::format("{}l{}_{}", GEN, ++made_, n);
    used_locals_.insert(g);
    return g;
  }

  // ------------------------------------------------------------ module
  bool emit_global(Global& g);
  bool emit_function(Global& g, bool entry);
  std::string whole_text(const Val& v) {
    const StructInfo& si = structs_[static_cast<std::size_t>(v.type.st)];
    std::string out = si.glsl + "(";
    for (std::size_t i = 0; i < si.types.size(); ++i)
      out += (i ? ", " : "") + v.text + "." + si.glsl_members[i];
    if (v.uniform == "zelmor") whole_globals_ = true;
    return out + ")";
  }
  bool emit_entry(Global& g);
  bool emit_struct(Global& g);
  bool emit_var(Global& g);
  std::optional<Val> name(const Expr& e);
};

// Whether the statements always end in a return.
bool returns(const Block& b);

}  // namespace zelmor_shader::wgsl::emit
