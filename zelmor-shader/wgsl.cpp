// The WGSL front end: the syntax tree checked against WGSL's types and
// rules and written out as Vulkan GLSL 450, which glslang turns into
// SPIR-V. Every statement and declaration is preceded by a `#line` with its
// WGSL line, so that a message about the GLSL still lands on the user's
// line. Whatever the checker does not take is refused with its line here,
// never handed on half-understood.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "zelmor-shader/wgsl_ast.hpp"

namespace zelmor_shader::wgsl {

namespace {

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

Type scalar(K k) {
  return Type{.k = k};
}
Type vec(K e, int n) {
  return Type{.k = K::Vec, .elem = e, .n = n};
}
Type mat(int c, int r) {
  return Type{.k = K::Mat, .elem = K::F32, .n = c, .rows = r};
}
Type array(Type e, int n) {
  return Type{.k = K::Array, .n = n, .inner = std::make_shared<const Type>(std::move(e))};
}

bool is_scalar(K k) {
  return k == K::Bool || k == K::I32 || k == K::U32 || k == K::F32 || k == K::AInt || k == K::AFloat;
}
bool abstract(K k) {
  return k == K::AInt || k == K::AFloat;
}
// The scalar of a scalar or vector type.
K scalar_of(const Type& t) {
  return t.k == K::Vec || t.k == K::Mat ? t.elem : t.k;
}
bool is_abstract(const Type& t) {
  if (t.k == K::Array) return is_abstract(*t.inner);
  return abstract(scalar_of(t));
}
bool numeric(K k) {
  return k == K::I32 || k == K::U32 || k == K::F32 || abstract(k);
}
bool integer(K k) {
  return k == K::I32 || k == K::U32 || k == K::AInt;
}
bool floating(K k) {
  return k == K::F32 || k == K::AFloat;
}
// scalars and vectors of them
bool sv(const Type& t) {
  return is_scalar(t.k) || t.k == K::Vec;
}
int width(const Type& t) {
  return t.k == K::Vec ? t.n : 1;
}
Type with_scalar(const Type& t, K s) {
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
Type same_shape(const Type& t, K s) {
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
const std::set<std::string, std::less<>>& glsl_taken() {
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
std::string glsl_name(std::string_view n) {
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

std::string float_text(long double v) {
  const auto f = static_cast<float>(v);
  std::string s = fmt::format("{}", f);
  if (s.find_first_of(".e") == std::string::npos && s.find("inf") == std::string::npos &&
      s.find("nan") == std::string::npos)
    s += ".0";
  return s;
}

// Definitions of the helpers the emitted text may call, by name.
std::map<std::string, std::string> helper_texts() {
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
bool returns_position(const Decl& fn, const std::map<std::string, Global, std::less<>>& globals) {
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
  std::optional<Val> builtin(const Expr& e, std::string_view name, std::vector<Val>& a);
  std::optional<Val> construct(const Expr& e, const Type& t, std::vector<Val>& a);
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
// Whether the statements hold a 'break' that leaves the loop they stand in
// (one inside a switch or an inner loop leaves that instead).
bool breaks(const Block& b) {
  return std::any_of(b.begin(), b.end(), [](const StmtP& x) {
    return x->kind == SK::Break || (x->kind == SK::Block && breaks(x->body)) ||
           (x->kind == SK::If && (breaks(x->body) || breaks(x->otherwise)));
  });
}

// Whether the statements hold a 'continue' of the loop they stand in.
bool continues(const Block& b) {
  return std::any_of(b.begin(), b.end(), [](const StmtP& x) {
    return x->kind == SK::Continue || (x->kind == SK::Block && continues(x->body)) ||
           (x->kind == SK::If && (continues(x->body) || continues(x->otherwise))) ||
           (x->kind == SK::Switch &&
            std::any_of(x->cases.begin(), x->cases.end(), [](const Case& c) { return continues(c.body); }));
  });
}

// Whether a 'return' stands anywhere in the statements.
bool has_return(const Block& b) {
  return std::any_of(b.begin(), b.end(), [](const StmtP& x) {
    if (x->kind == SK::Return) return true;
    if (has_return(x->body) || has_return(x->otherwise) || has_return(x->continuing)) return true;
    return std::any_of(x->cases.begin(), x->cases.end(), [](const Case& c) { return has_return(c.body); });
  });
}

// Whether a loop (or a for without a condition) has a way out.
bool exits(const Stmt& s) {
  return breaks(s.body) || s.break_if || has_return(s.body);
}

// Whether the statements always end in a return. (A discard does not end
// them: the invocation goes on as a helper.)
bool returns(const Stmt& s) {
  switch (s.kind) {
    case SK::Return:
      return true;
    case SK::Block:
      return returns(s.body);
    case SK::If:
      return !s.otherwise.empty() && returns(s.body) && returns(s.otherwise);
    case SK::Switch:
      return std::all_of(s.cases.begin(), s.cases.end(), [](const Case& c) { return returns(c.body); }) &&
             std::any_of(s.cases.begin(), s.cases.end(), [](const Case& c) { return c.has_default; });
    case SK::Loop:
      // A loop left only by returning returns.
      return !breaks(s.body) && !s.break_if;
    default:
      return false;
  }
}
bool returns(const Block& b) {
  return std::any_of(b.begin(), b.end(), [](const StmtP& s) { return returns(*s); });
}

std::optional<Val> Emitter::name(const Expr& e) {
  if (const Local* l = find_local(e.text)) {
    if (l->constant) return Val{.text = "", .type = l->type, .k = l->k, .constant = true};
    return Val{.text = l->glsl, .type = l->type, .k = l->k, .constant = !l->k.empty(), .ref = l->mutable_};
  }
  auto g = globals_.find(e.text);
  if (g == globals_.end()) {
    err(e.line, fmt::format("unknown name '{}'", e.text));
    return std::nullopt;
  }
  Global& G = g->second;
  if (G.decl->kind == DK::Fn) {
    err(e.line, fmt::format("the function '{}' is not a value; call it", e.text));
    return std::nullopt;
  }
  if (G.decl->kind == DK::Struct || G.decl->kind == DK::Alias) {
    err(e.line, fmt::format("the type '{}' is not a value", e.text));
    return std::nullopt;
  }
  if (!emit_global(G)) return std::nullopt;
  if (G.constant) return Val{.text = "", .type = G.type, .k = G.k, .constant = true};
  if (G.decl->kind == DK::Const)
    return Val{.text = G.glsl, .type = G.type, .k = G.k, .constant = !G.k.empty()};
  Val v{.text = G.glsl, .type = G.type, .ref = G.decl->kind == DK::Var && G.decl->space == "private"};
  if (G.decl->kind == DK::Var && G.decl->space == "uniform" && G.type.k == K::Struct) {
    v.whole_uniform = true;
    v.uniform = e.text;
    v.ref = false;
  }
  return v;
}

std::optional<Val> Emitter::expr(const Expr& e) {
  switch (e.kind) {
    case EK::Int: {
      long double x = 0;
      const bool hexa = e.text.starts_with("0x") || e.text.starts_with("0X");
      for (std::size_t i = hexa ? 2 : 0; i < e.text.size(); ++i) {
        const char c = e.text[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        x = x * (hexa ? 16 : 10) + d;
        if (x > 1e19L) break;
      }
      const Type t = scalar(e.suffix == 'i' ? K::I32 : e.suffix == 'u' ? K::U32 : K::AInt);
      if (t.k == K::AInt && x > 9223372036854775807.0L) {
        err(e.line, fmt::format("{} does not fit in a 64-bit integer", e.text));
        return std::nullopt;
      }
      // An abstract integer is written out only once it has a type: its
      // negation may fit where it does not.
      std::string text;
      if (t.k != K::AInt) {
        auto concrete_text = literal({x}, t, e.line);
        if (!concrete_text) return std::nullopt;
        text = *concrete_text;
      }
      return Val{.text = text, .type = t, .k = {x}, .constant = true};
    }
    case EK::Float: {
      const long double x = std::strtold(e.text.c_str(), nullptr);
      const Type t = scalar(e.suffix == 'f' ? K::F32 : K::AFloat);
      if (std::isinf(x) || (t.k == K::F32 && std::isinf(static_cast<float>(x)))) {
        err(e.line, fmt::format("{} does not fit in {}", e.text, t.k == K::F32 ? "f32" : "a 64-bit float"));
        return std::nullopt;
      }
      return Val{.text = float_text(x), .type = t, .k = {x}, .constant = true};
    }
    case EK::Bool:
      return Val{
          .text = e.text, .type = scalar(K::Bool), .k = {e.text == "true" ? 1.0L : 0.0L}, .constant = true};
    case EK::Name: {
      auto v = name(e);
      if (v && v->constant && v->text.empty() && !is_abstract(v->type)) {
        auto t = literal(v->k, v->type, e.line);
        if (!t) return std::nullopt;
        v->text = *t;
      }
      return v;
    }
    case EK::Call:
      return call(e);
    case EK::Member:
      return member(e);
    case EK::Index:
      return index(e);
    case EK::Unary: {
      auto a = expr(*e.args[0]);
      if (!a) return std::nullopt;
      if (a->whole_uniform) {
        err(e.line, fmt::format("'{}' cannot apply to '{}'", e.text, wgsl_type(a->type)));
        return std::nullopt;
      }
      const K s = scalar_of(a->type);
      Val r{.type = a->type};
      if (e.text == "-") {
        if (!sv(a->type) && a->type.k != K::Mat) {
          err(e.line, "'-' needs a number");
          return std::nullopt;
        }
        if (!numeric(s) || s == K::U32) {
          err(e.line, fmt::format("'-' cannot apply to '{}'", wgsl_type(a->type)));
          return std::nullopt;
        }
        r.text = "(-" + a->text + ")";
        if (a->constant) {
          r.constant = true;
          for (long double x : a->k) r.k.push_back(-x);
          if (!is_abstract(a->type)) {
            auto t = literal(r.k, r.type, e.line);
            if (!t) return std::nullopt;
            r.text = "(" + *t + ")";
          }
        }
      } else if (e.text == "!") {
        if (s != K::Bool || !sv(a->type)) {
          err(e.line, fmt::format("'!' needs a bool, not '{}'", wgsl_type(a->type)));
          return std::nullopt;
        }
        r.text = a->type.k == K::Vec ? "not(" + a->text + ")" : "(!" + a->text + ")";
        if (a->constant) {
          r.constant = true;
          for (long double x : a->k) r.k.push_back(x == 0 ? 1 : 0);
        }
      } else {  // ~
        if (!integer(s) || !sv(a->type)) {
          err(e.line, fmt::format("'~' needs an integer, not '{}'", wgsl_type(a->type)));
          return std::nullopt;
        }
        if (s == K::AInt) {
          r.constant = true;
          for (long double x : a->k) r.k.push_back(-x - 1);
        }
        r.text = "(~" + a->text + ")";
      }
      return r;
    }
    case EK::Binary:
      return binary(e);
  }
  return std::nullopt;
}

std::optional<Val> Emitter::member(const Expr& e) {
  auto base = expr(*e.args[0]);
  if (!base) return std::nullopt;
  const Type& t = base->type;
  if (t.k == K::Struct) {
    const StructInfo& si = structs_[static_cast<std::size_t>(t.st)];
    auto it = std::find(si.members.begin(), si.members.end(), e.text);
    if (it == si.members.end()) {
      err(e.line, fmt::format("'{}' has no member '{}'", si.name, e.text));
      return std::nullopt;
    }
    const std::size_t i = static_cast<std::size_t>(it - si.members.begin());
    return Val{.text = base->text + "." + si.glsl_members[i], .type = si.types[i], .ref = base->ref};
  }
  if (t.k == K::Vec) {
    const std::string& sw = e.text;
    const bool xyzw = sw.find_first_not_of("xyzw") == std::string::npos;
    const bool rgba = sw.find_first_not_of("rgba") == std::string::npos;
    if ((!xyzw && !rgba) || sw.empty() || sw.size() > 4) {
      err(e.line, fmt::format("'{}' is not a member or swizzle of '{}'", sw, wgsl_type(t)));
      return std::nullopt;
    }
    std::vector<int> idx;
    for (char c : sw) {
      const int i = static_cast<int>((xyzw ? std::string_view("xyzw") : std::string_view("rgba")).find(c));
      if (i >= t.n) {
        err(e.line, fmt::format("'{}' reaches past the end of '{}'", sw, wgsl_type(t)));
        return std::nullopt;
      }
      idx.push_back(i);
    }
    Val r{.type = sw.size() == 1 ? scalar(t.elem) : vec(t.elem, static_cast<int>(sw.size()))};
    // A swizzle may be assigned when it names no component twice.
    r.ref = base->ref && std::set<char>(sw.begin(), sw.end()).size() == sw.size();
    if (base->constant) {
      r.constant = true;
      for (int i : idx) r.k.push_back(base->k[static_cast<std::size_t>(i)]);
    }
    if (base->constant && is_abstract(t)) return r;
    r.text = base->text + "." + sw;
    return r;
  }
  err(e.line, fmt::format("'{}' has no members", wgsl_type(t)));
  return std::nullopt;
}

std::optional<Val> Emitter::index(const Expr& e) {
  auto base = expr(*e.args[0]);
  if (!base) return std::nullopt;
  auto i = expr(*e.args[1]);
  if (!i) return std::nullopt;
  const Type& t = base->type;
  int count = 0;
  Type elem;
  if (t.k == K::Vec) {
    count = t.n;
    elem = scalar(t.elem);
  } else if (t.k == K::Mat) {
    count = t.n;
    elem = vec(K::F32, t.rows);
  } else if (t.k == K::Array) {
    count = t.n;
    elem = *t.inner;
  } else {
    err(e.line, fmt::format("'{}' cannot be indexed", wgsl_type(t)));
    return std::nullopt;
  }
  if (!is_scalar(i->type.k) || !integer(i->type.k)) {
    err(e.line, fmt::format("an index must be i32 or u32, not '{}'", wgsl_type(i->type)));
    return std::nullopt;
  }
  Val r{.type = elem, .ref = base->ref};
  if (i->constant) {
    const long double x = i->k[0];
    if (x < 0 || x >= count) {
      err(e.line,
          fmt::format("the index {} is out of bounds for '{}'", static_cast<long long>(x), wgsl_type(t)));
      return std::nullopt;
    }
    if (base->constant && is_abstract(t) && t.k == K::Vec) {
      r.constant = true;
      r.k = {base->k[static_cast<std::size_t>(x)]};
      return r;
    }
    r.text = fmt::format("{}[{}]", base->text, static_cast<long long>(x));
    return r;
  }
  auto ctext = concretize(*base, e.line);
  if (!ctext) return std::nullopt;
  r.type = concrete(elem);
  // An index past the end reads the last element, as WGSL allows, never
  // memory outside the value.
  r.text = fmt::format("{}[min(uint({}), {}u)]", ctext->text, i->text, count - 1);
  return r;
}

std::optional<Val> Emitter::binary(const Expr& e) {
  const std::string& op = e.text;
  auto a0 = expr(*e.args[0]);
  if (!a0) return std::nullopt;
  auto b0 = expr(*e.args[1]);
  if (!b0) return std::nullopt;
  Val a = *a0, b = *b0;
  if (a.whole_uniform || b.whole_uniform) {
    err(e.line, fmt::format("'{}' cannot apply to '{}'", op, wgsl_type(a.whole_uniform ? a.type : b.type)));
    return std::nullopt;
  }
  const auto mismatch = [&]() -> std::optional<Val> {
    err(e.line, fmt::format("'{}' cannot combine '{}' and '{}'", op, wgsl_type(a.type), wgsl_type(b.type)));
    return std::nullopt;
  };
  const auto operand = [](const Type& t) { return sv(t) || t.k == K::Mat; };
  if (!operand(a.type) || !operand(b.type)) return mismatch();
  const bool shift = op == "<<" || op == ">>";
  // Abstract operands take the other side's scalar.
  K sa = scalar_of(a.type), sb = scalar_of(b.type);
  if (shift) {
    if (abstract(sb) && b.constant) {
      if (sb != K::AInt) return mismatch();
      auto t = as(b, with_scalar(b.type, K::U32), e.line, "a shift's amount");
      if (!t) return std::nullopt;
      b.text = *t;
      b.type = with_scalar(b.type, K::U32);
      sb = K::U32;
    }
    if (sb != K::U32 || !sv(b.type) || !sv(a.type) || !integer(sa) || width(a.type) != width(b.type))
      return mismatch();
    if (abstract(sa)) {
      if (a.constant && b.constant && sa == K::AInt) {
        Val r{.type = a.type, .constant = true};
        for (std::size_t i = 0; i < a.k.size(); ++i) {
          const long double s = b.k[std::min(i, b.k.size() - 1)];
          if (s >= 63) {
            err(e.line, "the shift is too large");
            return std::nullopt;
          }
          const auto x = static_cast<long long>(a.k[i]);
          r.k.push_back(op == "<<" ? static_cast<long double>(x * (1LL << static_cast<int>(s)))
                                   : static_cast<long double>(x >> static_cast<int>(s)));
        }
        return r;
      }
      auto c = concretize(a, e.line);
      if (!c) return std::nullopt;
      a = *c;
    }
    if (b.constant) {
      const int bits = 32;
      for (long double x : b.k)
        if (x >= bits) {
          err(e.line, fmt::format("a shift by {} is not less than the 32 bits of the value",
                                  static_cast<long long>(x)));
          return std::nullopt;
        }
    }
    return Val{.text = fmt::format("({} {} {})", a.text, op, b.text), .type = a.type};
  }
  if (abstract(sa) && !abstract(sb)) {
    const K to = sa == K::AFloat && integer(sb) ? K::Void : sb;
    if (to == K::Void) return mismatch();
    auto t = as(a, with_scalar(a.type, to), e.line, "the left operand");
    if (!t) return std::nullopt;
    a.text = *t;
    a.type = with_scalar(a.type, to);
    sa = to;
  } else if (abstract(sb) && !abstract(sa)) {
    const K to = sb == K::AFloat && integer(sa) ? K::Void : sa;
    if (to == K::Void) return mismatch();
    auto t = as(b, with_scalar(b.type, to), e.line, "the right operand");
    if (!t) return std::nullopt;
    b.text = *t;
    b.type = with_scalar(b.type, to);
    sb = to;
  } else if (abstract(sa) && abstract(sb) && sa != sb) {
    sa = sb = K::AFloat;
    a.type = with_scalar(a.type, K::AFloat);
    b.type = with_scalar(b.type, K::AFloat);
  }
  if (sa != sb) return mismatch();
  const K s = sa;
  const bool both_abstract = abstract(s) && a.constant && b.constant;
  Type result;
  std::string text = fmt::format("({} {} {})", a.text, op, b.text);
  // Folds two abstract operands component by component.
  const auto fold = [&](const Type& t, auto f) -> std::optional<Val> {
    Val r{.type = t, .constant = true};
    const std::size_t n = std::max(a.k.size(), b.k.size());
    for (std::size_t i = 0; i < n; ++i) {
      const long double x = a.k[a.k.size() == 1 ? 0 : i], y = b.k[b.k.size() == 1 ? 0 : i];
      auto v = f(x, y);
      if (!v) return std::nullopt;
      r.k.push_back(*v);
    }
    // A comparison of abstract values is a concrete bool.
    if (!is_abstract(t)) {
      auto text = literal(r.k, t, e.line);
      if (!text) return std::nullopt;
      r.text = *text;
    }
    return r;
  };
  if (op == "&&" || op == "||") {
    if (a.type.k != K::Bool || b.type.k != K::Bool) return mismatch();
    if (a.constant && b.constant)
      return Val{.text = text,
                 .type = a.type,
                 .k = {op == "&&" ? (a.k[0] != 0 && b.k[0] != 0 ? 1.0L : 0.0L)
                                  : (a.k[0] != 0 || b.k[0] != 0 ? 1.0L : 0.0L)},
                 .constant = true};
    return Val{.text = text, .type = a.type};
  }
  if (op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=") {
    if (!sv(a.type) ||
        !(a.type == b.type || (abstract(s) && width(a.type) == width(b.type) && a.type.k == b.type.k)))
      return mismatch();
    if (s == K::Bool && op != "==" && op != "!=") return mismatch();
    result = same_shape(a.type, K::Bool);
    if (both_abstract) {
      return fold(result, [&](long double x, long double y) -> std::optional<long double> {
        bool r = op == "=="   ? x == y
                 : op == "!=" ? x != y
                 : op == "<"  ? x < y
                 : op == ">"  ? x > y
                 : op == "<=" ? x <= y
                              : x >= y;
        return r ? 1.0L : 0.0L;
      });
    }
    if (a.type.k == K::Vec) {
      static const std::map<std::string, std::string, std::less<>> fns{
          {"==", "equal"},      {"!=", "notEqual"},      {"<", "lessThan"},
          {">", "greaterThan"}, {"<=", "lessThanEqual"}, {">=", "greaterThanEqual"}};
      if (s == K::Bool) {
        text = fmt::format("{}(uvec{}({}), uvec{}({}))", fns.at(op), a.type.n, a.text, a.type.n, b.text);
      } else {
        text = fmt::format("{}({}, {})", fns.at(op), a.text, b.text);
      }
    }
    Val r{.text = text, .type = result};
    if (a.constant && b.constant && a.k.size() == 1 && b.k.size() == 1) {
      r.constant = true;
      const long double x = a.k[0], y = b.k[0];
      r.k = {(op == "=="   ? x == y
              : op == "!=" ? x != y
              : op == "<"  ? x < y
              : op == ">"  ? x > y
              : op == "<=" ? x <= y
                           : x >= y)
                 ? 1.0L
                 : 0.0L};
    }
    return r;
  }
  if (op == "&" || op == "|" || op == "^") {
    if (!sv(a.type) || width(a.type) != width(b.type) || a.type.k != b.type.k) return mismatch();
    if (s == K::Bool) {
      if (op == "^") return mismatch();
      if (a.type.k == K::Vec)
        return Val{.text = fmt::format("bvec{}(uvec{}({}) {} uvec{}({}))", a.type.n, a.type.n, a.text, op,
                                       a.type.n, b.text),
                   .type = a.type};
      // Both sides are evaluated, as WGSL's '&' and '|' do.
      return Val{.text = fmt::format("bool(uint({}) {} uint({}))", a.text, op, b.text), .type = a.type};
    }
    if (!integer(s)) return mismatch();
    if (both_abstract) {
      return fold(a.type, [&](long double x, long double y) -> std::optional<long double> {
        const auto i = static_cast<long long>(x), j = static_cast<long long>(y);
        return static_cast<long double>(op == "&" ? (i & j) : op == "|" ? (i | j) : (i ^ j));
      });
    }
    return Val{.text = text, .type = a.type};
  }
  // + - * / %
  if (!numeric(s)) return mismatch();
  const Type& ta = a.type;
  const Type& tb = b.type;
  if (ta.k == K::Mat || tb.k == K::Mat) {
    if (op == "*") {
      if (ta.k == K::Mat && tb.k == K::Mat) {
        if (ta.n != tb.rows) return mismatch();
        result = mat(tb.n, ta.rows);
      } else if (ta.k == K::Mat && tb.k == K::Vec) {
        if (ta.n != tb.n) return mismatch();
        result = vec(K::F32, ta.rows);
      } else if (ta.k == K::Vec && tb.k == K::Mat) {
        if (ta.n != tb.rows) return mismatch();
        result = vec(K::F32, tb.n);
      } else if (is_scalar(ta.k) || is_scalar(tb.k)) {
        result = ta.k == K::Mat ? ta : tb;
      } else {
        return mismatch();
      }
    } else if ((op == "+" || op == "-") && ta == tb) {
      result = ta;
    } else {
      return mismatch();
    }
    if (abstract(s)) {
      err(e.line, "abstract matrices are not supported");
      return std::nullopt;
    }
    return Val{.text = text, .type = result};
  }
  if (!sv(ta) || !sv(tb)) return mismatch();
  if (ta.k == K::Vec && tb.k == K::Vec && ta.n != tb.n) return mismatch();
  result = ta.k == K::Vec ? ta : tb;
  if (both_abstract) {
    const bool ints = s == K::AInt;
    return fold(result, [&](long double x, long double y) -> std::optional<long double> {
      if ((op == "/" || op == "%") && y == 0) {
        err(e.line, "division by zero in a constant expression");
        return std::nullopt;
      }
      long double r = op == "+"   ? x + y
                      : op == "-" ? x - y
                      : op == "*" ? x * y
                      : op == "/" ? x / y
                                  : std::fmod(x, y);
      if (ints && op == "/") r = std::trunc(r);
      if (ints && std::fabs(r) > 9223372036854775807.0L) {
        err(e.line, "the constant expression overflows a 64-bit integer");
        return std::nullopt;
      }
      return r;
    });
  }
  if (op == "%" && floating(s)) {
    // WGSL's remainder truncates: x - y * trunc(x / y).
    const std::string x = ta == result ? a.text : fmt::format("{}({})", base_name(result), a.text);
    const std::string y = tb == result ? b.text : fmt::format("{}({})", base_name(result), b.text);
    helpers_.insert(fmt::format("{}rem", GEN));
    return Val{.text = fmt::format("{}rem({}, {})", GEN, x, y), .type = result};
  }
  if ((op == "/" || op == "%") && integer(s)) {
    // WGSL defines division by zero (the dividend) and the one overflow
    // (the dividend); GLSL leaves both undefined.
    const std::string x = ta == result ? a.text : fmt::format("{}({})", base_name(result), a.text);
    const std::string y = tb == result ? b.text : fmt::format("{}({})", base_name(result), b.text);
    helpers_.insert(fmt::format("{}{}", GEN, op == "/" ? "div" : "mod"));
    return Val{.text = fmt::format("{}{}({}, {})", GEN, op == "/" ? "div" : "mod", x, y), .type = result};
  }
  Val r{.text = text, .type = result};
  if (a.constant && b.constant && a.k.size() == 1 && b.k.size() == 1 && result.k != K::Vec && s != K::F32) {
    // concrete integer constants stay known, for counts and selectors
    long double x = a.k[0], y = b.k[0];
    long double v = op == "+" ? x + y : op == "-" ? x - y : op == "*" ? x * y : 0;
    if (op == "+" || op == "-" || op == "*") {
      // A result outside the type wraps, as at run time, and is no longer
      // followed as a constant.
      if (!((s == K::I32 && (v < -2147483648.0L || v > 2147483647.0L)) ||
            (s == K::U32 && (v < 0 || v > 4294967295.0L)))) {
        r.constant = true;
        r.k = {v};
      }
    }
  }
  return r;
}

std::optional<Val> Emitter::construct(const Expr& e, const Type& t0, std::vector<Val>& a) {
  Type t = t0;
  const auto bad = [&](std::string m) -> std::optional<Val> {
    err(e.line, std::move(m));
    return std::nullopt;
  };
  if (a.empty()) {
    if (t.k == K::Vec && t.elem == K::Void) return bad("a vector without a component type needs arguments");
    if (t.k == K::Array && !t.inner) return bad("an array without an element type needs arguments");
    if (!constructible(t)) return bad(fmt::format("'{}' cannot be made", wgsl_type(t)));
    return Val{.text = zero(t), .type = t};
  }
  if (is_scalar(t.k)) {
    if (a.size() != 1 || !is_scalar(a[0].type.k))
      return bad(fmt::format("'{}' takes one scalar", wgsl_type(t)));
    Val& v = a[0];
    if (abstract(v.type.k) && v.constant) {
      long double x = v.k[0];
      if (t.k != K::F32 && t.k != K::Bool) x = std::trunc(x);
      // A float becomes an integer saturated to the integer's range.
      if (v.type.k == K::AFloat && t.k == K::I32) x = std::clamp(x, -2147483648.0L, 2147483647.0L);
      if (v.type.k == K::AFloat && t.k == K::U32) x = std::clamp(x, 0.0L, 4294967295.0L);
      if (t.k == K::Bool) x = x != 0;
      auto text = literal({x}, t, e.line);
      if (!text) return std::nullopt;
      return Val{.text = *text, .type = t, .k = {x}, .constant = true};
    }
    Val r{.text = conversion(v, t), .type = t};
    if (v.constant && t.k != K::F32 && v.type.k != K::F32) {
      r.constant = true;
      r.k = v.k;
    }
    return r;
  }
  if (t.k == K::Vec) {
    if (t.elem == K::Void) {
      // The component type from the arguments.
      K s = K::Void;
      for (const Val& v : a) {
        if (!sv(v.type)) return bad(fmt::format("'{}' cannot be a vector's component", wgsl_type(v.type)));
        const K k = scalar_of(v.type);
        if (s == K::Void || (abstract(s) && !abstract(k)) || (s == K::AInt && k == K::AFloat)) s = k;
      }
      t.elem = s;
    }
    int count = 0;
    bool all_const = true;
    std::vector<long double> k;
    std::string text = base_name(concrete(t)) + "(";
    if (a.size() == 1 && a[0].type.k == K::Vec && a[0].type.n == t.n && scalar_of(a[0].type) != t.elem &&
        !abstract(scalar_of(a[0].type))) {
      if (t.elem == K::Void) return bad("bad vector");
      return Val{.text = conversion(a[0], t), .type = t};
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      Val& v = a[i];
      if (!sv(v.type)) return bad(fmt::format("'{}' cannot be a vector's component", wgsl_type(v.type)));
      count += width(v.type);
      std::string component;
      if (abstract(t.elem)) {
        if (!v.constant) return bad("bad abstract vector");
        for (long double x : v.k) k.push_back(x);
      } else {
        auto p = as(v, with_scalar(v.type, t.elem), e.line, fmt::format("argument {}", i + 1));
        if (!p) return std::nullopt;
        component = *p;
        if (v.constant)
          k.insert(k.end(), v.k.begin(), v.k.end());
        else
          all_const = false;
      }
      text += (i ? ", " : "") + component;
    }
    if (!(count == t.n || (a.size() == 1 && count == 1)))
      return bad(fmt::format("'{}' takes {} components, not {}", wgsl_type(t), t.n, count));
    if (abstract(t.elem)) {
      if (k.size() == 1) k.assign(static_cast<std::size_t>(t.n), k[0]);
      return Val{.type = t, .k = k, .constant = true};
    }
    Val r{.text = text + ")", .type = t};
    if (all_const && scalar_of(t) != K::F32) {
      r.constant = true;
      if (k.size() == 1) k.assign(static_cast<std::size_t>(t.n), k[0]);
      r.k = k;
    }
    return r;
  }
  if (t.k == K::Mat) {
    std::string text = base_name(t) + "(";
    if (a.size() == 1 && a[0].type.k == K::Mat) {
      if (a[0].type.n != t.n || a[0].type.rows != t.rows)
        return bad("a matrix converts only from one of its size");
      return Val{.text = text + a[0].text + ")", .type = t};
    }
    const bool columns = a.size() == static_cast<std::size_t>(t.n);
    if (!columns && a.size() != static_cast<std::size_t>(t.n * t.rows))
      return bad(fmt::format("'{}' takes {} columns or {} numbers", wgsl_type(t), t.n, t.n * t.rows));
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto p =
          as(a[i], columns ? vec(K::F32, t.rows) : scalar(K::F32), e.line, fmt::format("argument {}", i + 1));
      if (!p) return std::nullopt;
      text += (i ? ", " : "") + *p;
    }
    return Val{.text = text + ")", .type = t};
  }
  if (t.k == K::Array) {
    if (!t.inner) {
      Type elem = a[0].type;
      for (const Val& v : a) {
        if (!is_abstract(v.type))
          elem = v.type;
        else if (is_abstract(elem) && scalar_of(v.type) == K::AFloat)
          elem = with_scalar(elem, K::AFloat);
      }
      if (is_abstract(elem)) elem = concrete(elem);
      t = array(elem, static_cast<int>(a.size()));
    }
    if (a.size() != static_cast<std::size_t>(t.n))
      return bad(fmt::format("'{}' takes {} elements, not {}", wgsl_type(t), t.n, a.size()));
    std::string text = type_name(t) + "(";
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto p = as(a[i], *t.inner, e.line, fmt::format("element {}", i + 1));
      if (!p) return std::nullopt;
      text += (i ? ", " : "") + *p;
    }
    return Val{.text = text + ")", .type = t};
  }
  if (t.k == K::Struct) {
    const StructInfo& si = structs_[static_cast<std::size_t>(t.st)];
    if (a.size() != si.types.size())
      return bad(fmt::format("'{}' takes {} values, not {}", si.name, si.types.size(), a.size()));
    std::string text = si.glsl + "(";
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto p = as(a[i], si.types[i], e.line, fmt::format("member '{}'", si.members[i]));
      if (!p) return std::nullopt;
      text += (i ? ", " : "") + *p;
    }
    return Val{.text = text + ")", .type = t};
  }
  return bad(fmt::format("'{}' cannot be made", wgsl_type(t)));
}

std::optional<Val> Emitter::call(const Expr& e) {
  std::vector<Val> a;
  for (const ExprP& x : e.args) {
    auto v = expr(*x);
    if (!v) return std::nullopt;
    a.push_back(std::move(*v));
  }
  const std::string& n = e.text;
  // A type written with its template arguments.
  if (!e.type.empty()) {
    if (n == "bitcast") {
      if (e.type.args.size() != 1 || a.size() != 1) {
        err(e.line, "bitcast takes one type and one value");
        return std::nullopt;
      }
      auto to = resolve(e.type.args[0]);
      if (!to) return std::nullopt;
      auto v = concretize(a[0], e.line);
      if (!v) return std::nullopt;
      const K from = scalar_of(v->type), s = scalar_of(*to);
      if (!sv(*to) || !sv(v->type) || width(*to) != width(v->type) || from == K::Bool || s == K::Bool) {
        err(e.line, fmt::format("bitcast cannot make '{}' of '{}'", wgsl_type(*to), wgsl_type(v->type)));
        return std::nullopt;
      }
      std::string text = v->text;
      if (from == s) return Val{.text = text, .type = *to};
      if (from == K::F32)
        text = fmt::format("{}({})", s == K::I32 ? "floatBitsToInt" : "floatBitsToUint", text);
      else if (s == K::F32)
        text = fmt::format("{}({})", from == K::I32 ? "intBitsToFloat" : "uintBitsToFloat", text);
      else
        text = fmt::format("{}({})", base_name(*to), text);
      return Val{.text = text, .type = *to};
    }
    auto t = resolve(e.type);
    if (!t) return std::nullopt;
    return construct(e, *t, a);
  }
  // Inferred constructors: vec3(…), array(…), mat2x2(…).
  if (n == "vec2" || n == "vec3" || n == "vec4")
    return construct(e, Type{.k = K::Vec, .elem = K::Void, .n = n[3] - '0'}, a);
  if (n == "array") return construct(e, Type{.k = K::Array}, a);
  if (n.starts_with("mat") && n.size() == 6 && n[4] == 'x')
    return construct(e, mat(n[3] - '0', n[5] - '0'), a);
  if (find_local(n)) {
    err(e.line, fmt::format("'{}' is a value, not a function", n));
    return std::nullopt;
  }
  if (auto g = globals_.find(n); g != globals_.end()) {
    Global& G = g->second;
    if (G.decl->kind == DK::Struct || G.decl->kind == DK::Alias) {
      if (!emit_global(G)) return std::nullopt;
      return construct(e, G.type, a);
    }
    if (G.decl->kind != DK::Fn) {
      err(e.line, fmt::format("'{}' is not a function", n));
      return std::nullopt;
    }
    if (G.is_entry) {
      err(e.line, fmt::format("the entry point '{}' cannot be called", n));
      return std::nullopt;
    }
    if (!emit_global(G)) return std::nullopt;
    if (G.needs_uniform && varying_flow()) {
      err(G.uniform_line, fmt::format("'{}' must only be called from uniform control flow", G.uniform_name));
      return std::nullopt;
    }
    if (G.needs_uniform && !needs_uniform_) uniform_call(G.uniform_name, G.uniform_line);
    if (a.size() != G.params.size()) {
      err(e.line, fmt::format("'{}' takes {} arguments, not {}", n, G.params.size(), a.size()));
      return std::nullopt;
    }
    std::string text = G.glsl + "(";
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto p = as(a[i], G.params[i], e.line, fmt::format("argument {} of '{}'", i + 1, n));
      if (!p) return std::nullopt;
      text += (i ? ", " : "") + *p;
    }
    return Val{.text = text + ")", .type = G.result};
  }
  static const std::map<std::string, Type, std::less<>> plain{
      {"bool", scalar(K::Bool)}, {"i32", scalar(K::I32)},   {"u32", scalar(K::U32)},
      {"f32", scalar(K::F32)},   {"vec2f", vec(K::F32, 2)}, {"vec3f", vec(K::F32, 3)},
      {"vec4f", vec(K::F32, 4)}, {"vec2i", vec(K::I32, 2)}, {"vec3i", vec(K::I32, 3)},
      {"vec4i", vec(K::I32, 4)}, {"vec2u", vec(K::U32, 2)}, {"vec3u", vec(K::U32, 3)},
      {"vec4u", vec(K::U32, 4)}, {"mat2x2f", mat(2, 2)},    {"mat2x3f", mat(2, 3)},
      {"mat2x4f", mat(2, 4)},    {"mat3x2f", mat(3, 2)},    {"mat3x3f", mat(3, 3)},
      {"mat3x4f", mat(3, 4)},    {"mat4x2f", mat(4, 2)},    {"mat4x3f", mat(4, 3)},
      {"mat4x4f", mat(4, 4)}};
  if (auto p = plain.find(n); p != plain.end()) return construct(e, p->second, a);
  return builtin(e, n, a);
}

std::optional<Val> Emitter::builtin(const Expr& e, std::string_view n, std::vector<Val>& a) {
  const auto bad = [&](std::string m) -> std::optional<Val> {
    err(e.line, std::move(m));
    return std::nullopt;
  };
  // Implicit derivatives need every invocation of a neighbourhood at the call.
  static const std::set<std::string, std::less<>> derivatives{
      "textureSample", "textureSampleBias", "dpdx",     "dpdy",         "fwidth",    "dpdxCoarse",
      "dpdyCoarse",    "dpdxFine",          "dpdyFine", "fwidthCoarse", "fwidthFine"};
  if (derivatives.contains(n) && !uniform_call(n, e.line)) return std::nullopt;
  // The arguments brought to one scalar type: the concrete one among them,
  // else f32 or i32.
  const auto unify = [&](std::size_t first, std::size_t count, K ints = K::I32) -> std::optional<K> {
    K s = K::Void;
    for (std::size_t i = first; i < first + count; ++i) {
      const K k = scalar_of(a[i].type);
      if (!abstract(k)) {
        if (s != K::Void && !abstract(s) && s != k) return std::nullopt;
        s = k;
      } else if (s == K::Void || s == K::AInt) {
        s = k;
      }
    }
    if (s == K::AInt) s = ints;
    if (s == K::AFloat) s = K::F32;
    for (std::size_t i = first; i < first + count; ++i) {
      if (abstract(scalar_of(a[i].type))) {
        const Type to = with_scalar(a[i].type, s);
        auto t = as(a[i], to, e.line, fmt::format("argument {} of '{}'", i + 1, n));
        if (!t) return std::nullopt;
        a[i].text = *t;
        a[i].type = to;
      }
    }
    return s;
  };
  const auto args = [&](std::size_t from = 0) {
    std::string s;
    for (std::size_t i = from; i < a.size(); ++i) s += (i > from ? ", " : "") + a[i].text;
    return s;
  };
  const auto arity = [&](std::size_t want) -> bool {
    if (a.size() != want) {
      err(e.line, fmt::format("'{}' takes {} argument{}, not {}", n, want, want == 1 ? "" : "s", a.size()));
      return false;
    }
    return true;
  };
  const auto same_types = [&]() -> bool {
    for (const Val& v : a)
      if (!(v.type == a[0].type)) {
        err(e.line, fmt::format("the arguments of '{}' differ in type: '{}' and '{}'", n,
                                wgsl_type(a[0].type), wgsl_type(v.type)));
        return false;
      }
    return true;
  };

  // Component-wise math on floats: name → GLSL name, argument count.
  static const std::map<std::string, std::pair<std::string, int>, std::less<>> float_fns{
      {"acos", {"acos", 1}},
      {"acosh", {"acosh", 1}},
      {"asin", {"asin", 1}},
      {"asinh", {"asinh", 1}},
      {"atan", {"atan", 1}},
      {"atanh", {"atanh", 1}},
      {"atan2", {"atan", 2}},
      {"ceil", {"ceil", 1}},
      {"cos", {"cos", 1}},
      {"cosh", {"cosh", 1}},
      {"degrees", {"degrees", 1}},
      {"exp", {"exp", 1}},
      {"exp2", {"exp2", 1}},
      {"floor", {"floor", 1}},
      {"fract", {"fract", 1}},
      {"inverseSqrt", {"inversesqrt", 1}},
      {"log", {"log", 1}},
      {"log2", {"log2", 1}},
      {"pow", {"pow", 2}},
      {"radians", {"radians", 1}},
      {"round", {"roundEven", 1}},
      {"sin", {"sin", 1}},
      {"sinh", {"sinh", 1}},
      {"sqrt", {"sqrt", 1}},
      {"step", {"step", 2}},
      {"tan", {"tan", 1}},
      {"tanh", {"tanh", 1}},
      {"trunc", {"trunc", 1}},
      {"fma", {"fma", 3}},
      {"mix", {"mix", 3}},
      {"smoothstep", {"smoothstep", 3}},
      {"dpdx", {"dFdx", 1}},
      {"dpdy", {"dFdy", 1}},
      {"fwidth", {"fwidth", 1}},
      {"dpdxCoarse", {"dFdxCoarse", 1}},
      {"dpdyCoarse", {"dFdyCoarse", 1}},
      {"dpdxFine", {"dFdxFine", 1}},
      {"dpdyFine", {"dFdyFine", 1}},
      {"fwidthCoarse", {"fwidthCoarse", 1}},
      {"fwidthFine", {"fwidthFine", 1}},
      {"saturate", {"", 1}}};
  if (auto f = float_fns.find(n); f != float_fns.end()) {
    const auto count = static_cast<std::size_t>(f->second.second);
    if (!arity(count)) return std::nullopt;
    // mix's third argument may be a scalar with vector ends.
    const bool split =
        n == "mix" && is_scalar(a[2].type.k) && (a[0].type.k == K::Vec || a[1].type.k == K::Vec);
    const std::size_t unified = split ? 2 : count;
    auto s = unify(0, unified, K::F32);
    if (!s || *s != K::F32) return bad(fmt::format("'{}' takes f32 values or vectors of them", n));
    if (split) {
      auto t = as(a[2], scalar(K::F32), e.line, "mix's third argument");
      if (!t) return std::nullopt;
      a[2].text = *t;
      a[2].type = scalar(K::F32);
    }
    for (std::size_t i = 0; i < unified; ++i)
      if (!sv(a[i].type) || !(a[i].type == a[0].type))
        return bad(fmt::format("the arguments of '{}' differ in type", n));
    if (n == "saturate")
      return Val{.text = fmt::format("clamp({}, {}(0.0), {}(1.0))", a[0].text, base_name(a[0].type),
                                     base_name(a[0].type)),
                 .type = a[0].type};
    if (n == "step") return Val{.text = fmt::format("step({}, {})", a[0].text, a[1].text), .type = a[0].type};
    return Val{.text = fmt::format("{}({})", f->second.first, args()), .type = a[0].type};
  }
  if (n == "abs" || n == "sign" || n == "min" || n == "max" || n == "clamp") {
    const std::size_t count = n == "clamp" ? 3 : (n == "min" || n == "max") ? 2 : 1;
    if (!arity(count)) return std::nullopt;
    auto s = unify(0, count);
    if (!s || !numeric(*s) || !sv(a[0].type) || !same_types())
      return bad(fmt::format("'{}' takes numbers of one type", n));
    if (n == "sign" && *s == K::U32) return bad("'sign' takes signed numbers");
    if (n == "abs" && *s == K::U32) return Val{.text = a[0].text, .type = a[0].type};
    return Val{.text = fmt::format("{}({})", n, args()), .type = a[0].type};
  }
  if (n == "dot" || n == "distance" || n == "length" || n == "normalize" || n == "cross" || n == "reflect" ||
      n == "refract" || n == "faceForward") {
    const std::size_t count = n == "length" || n == "normalize"      ? 1
                              : n == "refract" || n == "faceForward" ? 3
                                                                     : 2;
    if (!arity(count)) return std::nullopt;
    const std::size_t vecs = n == "refract" ? 2 : count;
    auto s = unify(0, vecs);
    if (!s) return bad(fmt::format("the arguments of '{}' differ in type", n));
    if (n == "refract") {
      auto t = as(a[2], scalar(K::F32), e.line, "refract's third argument");
      if (!t) return std::nullopt;
      a[2].text = *t;
    }
    for (std::size_t i = 0; i < vecs; ++i)
      if (!(a[i].type == a[0].type)) return bad(fmt::format("the arguments of '{}' differ in type", n));
    const bool v = a[0].type.k == K::Vec;
    if (n == "dot") {
      if (!v || !numeric(*s)) return bad("'dot' takes two vectors");
      if (*s != K::F32) {
        std::string sum;
        for (int i = 0; i < a[0].type.n; ++i)
          sum += fmt::format("{}({}.{} * {}.{})", i ? " + " : "", a[0].text, "xyzw"[i], a[1].text, "xyzw"[i]);
        return Val{.text = "(" + sum + ")", .type = scalar(*s)};
      }
      return Val{.text = fmt::format("dot({})", args()), .type = scalar(K::F32)};
    }
    if (*s != K::F32) return bad(fmt::format("'{}' takes f32 values", n));
    if (n == "cross" && !(v && a[0].type.n == 3)) return bad("'cross' takes two vec3<f32>");
    if ((n == "normalize" || n == "reflect" || n == "refract" || n == "faceForward") && !v)
      return bad(fmt::format("'{}' takes vectors", n));
    const std::string g = n == "faceForward" ? "faceforward" : std::string(n);
    const Type r = n == "length" || n == "distance" ? scalar(K::F32) : a[0].type;
    return Val{.text = fmt::format("{}({})", g, args()), .type = r};
  }
  if (n == "determinant" || n == "transpose") {
    if (!arity(1)) return std::nullopt;
    const Type& t = a[0].type;
    if (t.k != K::Mat || (n == "determinant" && t.n != t.rows))
      return bad(fmt::format("'{}' takes a {}matrix", n, n == "determinant" ? "square " : ""));
    return Val{.text = fmt::format("{}({})", n, a[0].text),
               .type = n == "determinant" ? scalar(K::F32) : mat(t.rows, t.n)};
  }
  if (n == "select") {
    if (!arity(3)) return std::nullopt;
    auto s = unify(0, 2);
    if (!s || !(a[0].type == a[1].type) ||
        !(sv(a[0].type) || a[0].type.k == K::Struct || a[0].type.k == K::Array || a[0].type.k == K::Mat))
      return bad("the first two arguments of 'select' differ in type");
    const Type& c = a[2].type;
    if (c.k == K::Bool)
      return Val{.text = fmt::format("({} ? {} : {})", a[2].text, a[1].text, a[0].text), .type = a[0].type};
    if (c.k == K::Vec && c.elem == K::Bool && a[0].type.k == K::Vec && a[0].type.n == c.n)
      return Val{.text = fmt::format("mix({}, {}, {})", a[0].text, a[1].text, a[2].text), .type = a[0].type};
    return bad("the condition of 'select' must be bool or a vector of bool as wide as the values");
  }
  if (n == "all" || n == "any") {
    if (!arity(1)) return std::nullopt;
    const Type& t = a[0].type;
    if (scalar_of(t) != K::Bool || !sv(t)) return bad(fmt::format("'{}' takes bool values", n));
    if (t.k == K::Bool) return Val{.text = a[0].text, .type = t};
    return Val{.text = fmt::format("{}({})", n, a[0].text), .type = scalar(K::Bool)};
  }
  // Bits.
  if (n == "countOneBits" || n == "reverseBits" || n == "firstLeadingBit" || n == "firstTrailingBit" ||
      n == "countLeadingZeros" || n == "countTrailingZeros") {
    if (!arity(1)) return std::nullopt;
    auto s = unify(0, 1);
    if (!s || (*s != K::I32 && *s != K::U32) || !sv(a[0].type))
      return bad(fmt::format("'{}' takes i32 or u32 values", n));
    const Type& t = a[0].type;
    const std::string cast = base_name(t);
    const std::string x = a[0].text;
    std::string text;
    if (n == "countOneBits")
      text = fmt::format("{}(bitCount({}))", cast, x);
    else if (n == "reverseBits")
      text = fmt::format("bitfieldReverse({})", x);
    else if (n == "firstTrailingBit")
      text = fmt::format("{}(findLSB({}))", cast, x);
    else if (n == "firstLeadingBit")
      text = fmt::format("{}(findMSB({}))", cast, x);
    else if (n == "countLeadingZeros")
      text = fmt::format("{}({}(31) - findMSB({}(uint{}({}))))", cast, base_name(same_shape(t, K::I32)), "",
                         t.k == K::Vec ? "vec" + std::to_string(t.n) : "", x);
    else
      text = fmt::format("{}(min(findLSB({}), {}(32)))", cast, x, base_name(same_shape(t, K::I32)));
    if (n == "countLeadingZeros") {
      // findMSB of 0 is -1: 31 - (-1) = 32, as WGSL asks.
      const std::string u = t.k == K::Vec ? fmt::format("uvec{}", t.n) : "uint";
      text = fmt::format("{}({}(31) - findMSB({}({})))", cast, base_name(same_shape(t, K::I32)), u, x);
    }
    if (n == "countTrailingZeros") {
      // findLSB of 0 is -1, read as unsigned: min gives 32.
      const std::string u = t.k == K::Vec ? fmt::format("uvec{}", t.n) : "uint";
      text = fmt::format("{}(min({}(findLSB({})), {}(32)))", cast, u, x, u);
    }
    return Val{.text = text, .type = t};
  }
  if (n == "extractBits" || n == "insertBits") {
    const std::size_t vals = n == "insertBits" ? 2 : 1;
    if (!arity(vals + 2)) return std::nullopt;
    auto s = unify(0, vals);
    if (!s || (*s != K::I32 && *s != K::U32) || !sv(a[0].type) || (vals == 2 && !(a[1].type == a[0].type)))
      return bad(fmt::format("'{}' takes i32 or u32 values", n));
    for (std::size_t i = vals; i < vals + 2; ++i) {
      auto t = as(a[i], scalar(K::U32), e.line, fmt::format("argument {} of '{}'", i + 1, n));
      if (!t) return std::nullopt;
      a[i].text = *t;
    }
    // WGSL clamps the offset and count into the value's 32 bits.
    const std::string o = fmt::format("int(min({}, 32u))", a[vals].text);
    const std::string c = fmt::format("int(min({}, 32u - min({}, 32u)))", a[vals + 1].text, a[vals].text);
    if (n == "extractBits")
      return Val{.text = fmt::format("bitfieldExtract({}, {}, {})", a[0].text, o, c), .type = a[0].type};
    return Val{.text = fmt::format("bitfieldInsert({}, {}, {}, {})", a[0].text, a[1].text, o, c),
               .type = a[0].type};
  }
  // Packing.
  static const std::map<std::string, std::tuple<std::string, Type, Type>, std::less<>> packs{
      {"pack4x8snorm", {"packSnorm4x8", vec(K::F32, 4), scalar(K::U32)}},
      {"pack4x8unorm", {"packUnorm4x8", vec(K::F32, 4), scalar(K::U32)}},
      {"pack2x16snorm", {"packSnorm2x16", vec(K::F32, 2), scalar(K::U32)}},
      {"pack2x16unorm", {"packUnorm2x16", vec(K::F32, 2), scalar(K::U32)}},
      {"pack2x16float", {"packHalf2x16", vec(K::F32, 2), scalar(K::U32)}},
      {"unpack4x8snorm", {"unpackSnorm4x8", scalar(K::U32), vec(K::F32, 4)}},
      {"unpack4x8unorm", {"unpackUnorm4x8", scalar(K::U32), vec(K::F32, 4)}},
      {"unpack2x16snorm", {"unpackSnorm2x16", scalar(K::U32), vec(K::F32, 2)}},
      {"unpack2x16unorm", {"unpackUnorm2x16", scalar(K::U32), vec(K::F32, 2)}},
      {"unpack2x16float", {"unpackHalf2x16", scalar(K::U32), vec(K::F32, 2)}}};
  if (auto p = packs.find(n); p != packs.end()) {
    if (!arity(1)) return std::nullopt;
    auto t = as(a[0], std::get<1>(p->second), e.line, fmt::format("the argument of '{}'", n));
    if (!t) return std::nullopt;
    return Val{.text = fmt::format("{}({})", std::get<0>(p->second), *t), .type = std::get<2>(p->second)};
  }
  // Textures.
  const auto texture_args = [&](std::size_t want_min, std::size_t want_max) -> bool {
    if (a.size() < want_min || a.size() > want_max) {
      err(e.line, fmt::format("'{}' takes {} arguments, not {}", n,
                              want_min == want_max ? std::to_string(want_min)
                                                   : fmt::format("{} or {}", want_min, want_max),
                              a.size()));
      return false;
    }
    if (a[0].type.k != K::Texture) {
      err(e.line, fmt::format("the first argument of '{}' must be a texture_2d<f32>", n));
      return false;
    }
    return true;
  };
  const auto expect = [&](std::size_t i, const Type& t, std::string what) -> bool {
    auto x = as(a[i], t, e.line, std::move(what));
    if (!x) return false;
    a[i].text = *x;
    return true;
  };
  const auto offset = [&](std::size_t i) -> bool {
    if (a.size() <= i) return true;
    if (!a[i].constant ||
        !(a[i].type == vec(K::I32, 2) || (a[i].type.k == K::Vec && a[i].type.elem == K::AInt)))
      return err(e.line, "a texture offset must be a constant vec2<i32>"), false;
    for (long double x : a[i].k)
      if (x < -8 || x > 7) return err(e.line, "a texture offset's components lie in -8..7"), false;
    return expect(i, vec(K::I32, 2), "the offset");
  };
  if (n == "textureSample" || n == "textureSampleBias" || n == "textureSampleLevel" ||
      n == "textureSampleGrad") {
    const std::size_t base = n == "textureSample" ? 3 : n == "textureSampleGrad" ? 5 : 4;
    if (!texture_args(base, base + 1)) return std::nullopt;
    if (a[1].type.k != K::Sampler)
      return bad(fmt::format("the second argument of '{}' must be a sampler", n));
    if (!expect(2, vec(K::F32, 2), "the coordinates")) return std::nullopt;
    if (n == "textureSampleBias" || n == "textureSampleLevel") {
      if (!expect(3, scalar(K::F32), n == "textureSampleBias" ? "the bias" : "the level"))
        return std::nullopt;
    }
    if (n == "textureSampleGrad") {
      if (!expect(3, vec(K::F32, 2), "ddx") || !expect(4, vec(K::F32, 2), "ddy")) return std::nullopt;
    }
    if (!offset(base)) return std::nullopt;
    const bool off = a.size() > base;
    const std::string s = fmt::format("sampler2D({}, {})", a[0].text, a[1].text);
    std::string text;
    if (n == "textureSample")
      text = off ? fmt::format("textureOffset({}, {}, {})", s, a[2].text, a[3].text)
                 : fmt::format("texture({}, {})", s, a[2].text);
    else if (n == "textureSampleBias")
      text = off ? fmt::format("textureOffset({}, {}, {}, {})", s, a[2].text, a[4].text, a[3].text)
                 : fmt::format("texture({}, {}, {})", s, a[2].text, a[3].text);
    else if (n == "textureSampleLevel")
      text = off ? fmt::format("textureLodOffset({}, {}, {}, {})", s, a[2].text, a[3].text, a[4].text)
                 : fmt::format("textureLod({}, {}, {})", s, a[2].text, a[3].text);
    else
      text = off ? fmt::format("textureGradOffset({}, {}, {}, {}, {})", s, a[2].text, a[3].text, a[4].text,
                               a[5].text)
                 : fmt::format("textureGrad({}, {}, {}, {})", s, a[2].text, a[3].text, a[4].text);
    return Val{.text = text, .type = vec(K::F32, 4)};
  }
  if (n == "textureLoad") {
    if (!texture_args(3, 3)) return std::nullopt;
    auto c = concretize(a[1], e.line);
    auto l = concretize(a[2], e.line);
    if (!c || !l) return std::nullopt;
    if (!(c->type == vec(K::I32, 2) || c->type == vec(K::U32, 2)))
      return bad("textureLoad's coordinates must be vec2<i32> or vec2<u32>");
    if (!(l->type.k == K::I32 || l->type.k == K::U32)) return bad("textureLoad's level must be i32 or u32");
    // Out of range coordinates or levels read zero in WGSL's robust form;
    // here they are clamped to the texture, which WGSL also allows.
    const std::string level =
        fmt::format("clamp(int({}), 0, textureQueryLevels({}) - 1)", l->text, a[0].text);
    return Val{
        .text = fmt::format("texelFetch({0}, clamp(ivec2({1}), ivec2(0), textureSize({0}, {2}) - 1), {2})",
                            a[0].text, c->text, level),
        .type = vec(K::F32, 4)};
  }
  if (n == "textureDimensions") {
    if (!texture_args(1, 2)) return std::nullopt;
    std::string level = "0";
    if (a.size() == 2) {
      auto l = concretize(a[1], e.line);
      if (!l || !(l->type.k == K::I32 || l->type.k == K::U32))
        return bad("textureDimensions's level must be i32 or u32");
      level = fmt::format("int({})", l->text);
    }
    return Val{.text = fmt::format("uvec2(textureSize({}, {}))", a[0].text, level), .type = vec(K::U32, 2)};
  }
  if (n == "textureNumLevels") {
    if (!texture_args(1, 1)) return std::nullopt;
    return Val{.text = fmt::format("uint(textureQueryLevels({}))", a[0].text), .type = scalar(K::U32)};
  }
  if (n == "ldexp") {
    if (!arity(2)) return std::nullopt;
    auto s = unify(0, 1);
    auto t = unify(1, 1);
    if (!s || *s != K::F32 || !t || *t != K::I32 || width(a[0].type) != width(a[1].type))
      return bad("'ldexp' takes f32 values and i32 exponents");
    return Val{.text = fmt::format("ldexp({})", args()), .type = a[0].type};
  }
  static const std::set<std::string, std::less<>> refused{"modf",
                                                          "frexp",
                                                          "quantizeToF16",
                                                          "arrayLength",
                                                          "atomicLoad",
                                                          "atomicStore",
                                                          "atomicAdd",
                                                          "storageBarrier",
                                                          "workgroupBarrier",
                                                          "textureStore",
                                                          "textureGather",
                                                          "textureGatherCompare",
                                                          "textureSampleCompare",
                                                          "textureSampleCompareLevel",
                                                          "textureSampleBaseClampToEdge",
                                                          "textureNumLayers",
                                                          "textureNumSamples",
                                                          "dot4U8Packed",
                                                          "dot4I8Packed",
                                                          "pack4xI8",
                                                          "pack4xU8",
                                                          "unpack4xI8",
                                                          "unpack4xU8",
                                                          "subgroupAdd",
                                                          "workgroupUniformLoad"};
  if (refused.contains(n)) return bad(fmt::format("the built-in function '{}' is not supported", n));
  return bad(fmt::format("unknown function '{}'", n));
}

// ---------------------------------------------------------------- statements

bool Emitter::block(const Block& b, int indent, bool new_scope) {
  if (new_scope) scopes_.emplace_back();
  for (const StmtP& s : b)
    if (!statement(*s, indent)) return false;
  if (new_scope) scopes_.pop_back();
  return true;
}

bool Emitter::declare(const Stmt& s, int indent, bool in_for) {
  std::optional<Type> declared;
  if (!s.type.empty()) {
    declared = resolve(s.type);
    if (!declared) return false;
    if (!constructible(*declared))
      return err(s.line, fmt::format("'{}' cannot be held in a variable", wgsl_type(*declared))), false;
  }
  if (scopes_.back().contains(s.name))
    return err(s.line, fmt::format("'{}' is already declared in this scope", s.name)), false;
  std::optional<Val> v;
  if (s.value) {
    v = expr(*s.value);
    if (!v) return false;
    if (v->type.k == K::Void) return err(s.line, "the function returns no value"), false;
    if (v->whole_uniform) {
      // A copy of a uniform block, member by member.
      v->text = whole_text(*v);
      v->whole_uniform = false;
    }
  }
  Local l;
  if (s.kind == SK::Const && is_abstract(v->type) && !declared) {
    if (!v->constant) return err(s.line, fmt::format("'{}' must be a constant expression", s.name)), false;
    l.constant = true;
    l.type = v->type;
    l.k = v->k;
    scopes_.back()[s.name] = l;
    return true;
  }
  if (s.kind == SK::Const && v && v->constant) l.k = v->k;
  Type t;
  std::string text;
  if (v) {
    if (declared) {
      auto x = as(*v, *declared, s.line, fmt::format("the value of '{}'", s.name));
      if (!x) return false;
      text = *x;
      t = *declared;
    } else {
      auto c = concretize(*v, s.line);
      if (!c) return false;
      text = c->text;
      t = c->type;
    }
  } else {
    if (!declared) return err(s.line, fmt::format("'{}' needs a type or a value", s.name)), false;
    t = *declared;
    text = zero(t);
  }
  if (t.k == K::Texture || t.k == K::Sampler) {
    if (s.kind == SK::Var)
      return err(s.line, fmt::format("'{}' cannot be held in a variable", wgsl_type(t))), false;
  }
  l.glsl = local_name(s.name);
  l.varying = (s.value && varying(*s.value)) || (s.kind == SK::Var && varying_flow());
  l.type = t;
  l.mutable_ = s.kind == SK::Var;
  if (t.k == K::Texture || t.k == K::Sampler) {
    // A let of a texture or a sampler names the same resource.
    l.glsl = text;
    scopes_.back()[s.name] = l;
    return true;
  }
  if (hoist_ && scopes_.size() == hoist_depth_ && s.kind != SK::Const) {
    *hoist_ += fmt::format("{} {};\n", type_name(t), l.glsl);
    line(s.line, indent);
    out_ += fmt::format("{} = {};\n", l.glsl, text);
    scopes_.back()[s.name] = l;
    return true;
  }
  if (!in_for) line(s.line, indent);
  out_ += fmt::format("{}{} {} = {};", s.kind == SK::Const ? "const " : "", type_name(t), l.glsl, text);
  if (!in_for) out_ += "\n";
  scopes_.back()[s.name] = l;
  return true;
}

std::optional<std::string> Emitter::assign(const Stmt& s) {
  if (!s.target) {
    auto v = expr(*s.value);
    if (!v) return std::nullopt;
    if (v->whole_uniform) return "";
    if (v->type.k == K::Texture || v->type.k == K::Sampler) return "";
    auto c = concretize(*v, s.line);
    if (!c) return std::nullopt;
    return c->text;
  }
  auto t = expr(*s.target);
  if (!t) return std::nullopt;
  {
    // A variable written with a varying value, or under varying control,
    // varies from then on.
    const Expr* root = s.target.get();
    while (root->kind == EK::Member || root->kind == EK::Index) root = root->args[0].get();
    if (Local* l = root->kind == EK::Name ? find_local_mut(root->text) : nullptr)
      l->varying = l->varying || varying_flow() || (s.value && varying(*s.value));
  }
  if (!t->ref) {
    err(s.line, "only a 'var', its members and elements can be assigned");
    return std::nullopt;
  }
  if (s.op == "++" || s.op == "--") {
    if (t->type.k != K::I32 && t->type.k != K::U32) {
      err(s.line, fmt::format("'{}' needs an i32 or u32 variable", s.op));
      return std::nullopt;
    }
    return fmt::format("{} {}= {}", t->text, s.op[0], t->type.k == K::U32 ? "1u" : "1");
  }
  if (s.op == "=") {
    auto v = expr(*s.value);
    if (!v) return std::nullopt;
    auto x = as(*v, t->type, s.line, "the value assigned");
    if (!x) return std::nullopt;
    return fmt::format("{} = {}", t->text, *x);
  }
  // A compound assignment is the operation with the target on the left.
  Expr op;
  op.kind = EK::Binary;
  op.text = s.op.substr(0, s.op.size() - 1);
  op.line = s.line;
  // Borrowed, not owned: released before returning.
  op.args.emplace_back(const_cast<Expr*>(s.target.get()));
  op.args.emplace_back(const_cast<Expr*>(s.value.get()));
  auto r = binary(op);
  op.args[0].release();
  op.args[1].release();
  if (!r) return std::nullopt;
  auto x = as(*r, t->type, s.line, "the value assigned");
  if (!x) return std::nullopt;
  return fmt::format("{} = {}", t->text, *x);
}

bool Emitter::statement(const Stmt& s, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  switch (s.kind) {
    case SK::Let:
    case SK::Var:
    case SK::Const:
      return declare(s, indent, false);
    case SK::Assign:
    case SK::Call: {
      std::optional<std::string> text;
      if (s.kind == SK::Call) {
        auto v = expr(*s.value);
        if (!v) return false;
        text = v->text;
      } else {
        text = assign(s);
      }
      if (!text) return false;
      if (text->empty()) return true;
      line(s.line, indent);
      out_ += *text + ";\n";
      return true;
    }
    case SK::Return: {
      const Type& want = fn_->result;
      if (!s.value) {
        if (want.k != K::Void)
          return err(s.line, fmt::format("the function must return '{}'", wgsl_type(want))), false;
        line(s.line, indent);
        out_ += "return;\n";
        return true;
      }
      if (want.k == K::Void) return err(s.line, "the function returns no value"), false;
      auto v = expr(*s.value);
      if (!v) return false;
      auto x = as(*v, want, s.line, "the value returned");
      if (!x) return false;
      line(s.line, indent);
      out_ += "return " + *x + ";\n";
      return true;
    }
    case SK::If: {
      auto c = expr(*s.value);
      if (!c) return false;
      if (c->type.k != K::Bool)
        return err(s.line, fmt::format("a condition must be bool, not '{}'", wgsl_type(c->type))), false;
      line(s.line, indent);
      out_ += "if (" + c->text + ") {\n";
      const bool v = varying(*s.value);
      varying_depth_ += v;
      if (!block(s.body, indent + 1)) return false;
      out_ += pad + "}";
      if (!s.otherwise.empty()) {
        out_ += " else {\n";
        if (!block(s.otherwise, indent + 1)) return false;
        out_ += pad + "}";
      }
      varying_depth_ -= v;
      // Once some invocations may have returned, the rest of the function
      // runs in varying control flow.
      if (v && (has_return(s.body) || has_return(s.otherwise))) varying_exit_ = true;
      out_ += "\n";
      return true;
    }
    case SK::Switch: {
      auto v = expr(*s.value);
      if (!v) return false;
      auto c = concretize(*v, s.line);
      if (!c) return false;
      if (c->type.k != K::I32 && c->type.k != K::U32)
        return err(s.line, "a switch's value must be i32 or u32"), false;
      line(s.line, indent);
      out_ += "switch (" + c->text + ") {\n";
      std::set<long double> seen;
      int defaults = 0;
      breakables_.push_back({true, ""});
      const bool varies = varying(*s.value);
      varying_depth_ += varies;
      for (const Case& k : s.cases) {
        line(k.line, indent + 1);
        for (const ExprP& sel : k.selectors) {
          auto x = expr(*sel);
          if (!x) return false;
          if (!x->constant) return err(sel->line, "a case selector must be a constant expression"), false;
          auto t = as(*x, c->type, sel->line, "the case selector");
          if (!t) return false;
          if (!seen.insert(x->k[0]).second)
            return err(sel->line, fmt::format("the case {} appears twice", static_cast<long long>(x->k[0]))),
                   false;
          out_ += "case " + *t + ": ";
        }
        if (k.has_default) {
          ++defaults;
          out_ += "default: ";
        }
        out_ += "{\n";
        if (!block(k.body, indent + 2)) return false;
        out_ += pad + "  } break;\n";
      }
      breakables_.pop_back();
      varying_depth_ -= varies;
      if (varies &&
          std::any_of(s.cases.begin(), s.cases.end(), [](const Case& k) { return has_return(k.body); }))
        varying_exit_ = true;
      if (defaults != 1)
        return err(s.line, defaults ? "a switch has only one default" : "a switch needs a default"), false;
      out_ += pad + "}\n";
      return true;
    }
    case SK::Loop: {
      if (!exits(s)) return err(s.line, "the loop never ends: it has no break and no return"), false;
      line(s.line, indent);
      if (s.continuing.empty() && !s.break_if) {
        out_ += "for (;;) {\n";
        breakables_.push_back({false, ""});
        const bool loop_varies = leaves_on_varying(s.body);
        varying_depth_ += loop_varies;
        if (!block(s.body, indent + 1)) return false;
        varying_depth_ -= loop_varies;
        breakables_.pop_back();
        out_ += pad + "}\n";
        return true;
      }
      // The body runs in a one-pass inner loop, so that 'continue' reaches
      // the continuing block; a 'break' of the loop sets a flag and leaves
      // the inner loop first.
      const bool loop_varies = leaves_on_varying(s.body);
      varying_depth_ += loop_varies;
      const std::string flag = fmt::format("{}brk{}", GEN, ++made_);
      out_ += "for (;;) {\n";
      breakables_.push_back({false, flag});
      scopes_.emplace_back();  // the continuing block sees the body's names
      std::string hoisted, body;
      std::string* const saved_hoist = hoist_;
      const std::size_t saved_depth = hoist_depth_;
      hoist_ = &hoisted;
      hoist_depth_ = scopes_.size();
      std::swap(body, out_);
      const bool ok = block(s.body, indent + 2, false);
      std::swap(body, out_);
      hoist_ = saved_hoist;
      hoist_depth_ = saved_depth;
      if (!ok) return false;
      breakables_.pop_back();
      out_ += fmt::format("{}  bool {} = false;\n{}{}  do {{\n{}", pad, flag, hoisted, pad, body);
      out_ += fmt::format("{}  }} while (false);\n{}  if ({}) break;\n", pad, pad, flag);
      breakables_.push_back({false, ""});
      const bool was = in_continuing_;
      in_continuing_ = true;
      // 'break if' sees the continuing block's names.
      scopes_.emplace_back();
      if (!block(s.continuing, indent + 1, false)) return false;
      in_continuing_ = was;
      breakables_.pop_back();
      if (s.break_if) {
        auto c = expr(*s.break_if);
        if (!c) return false;
        if (c->type.k != K::Bool) return err(s.break_if->line, "a condition must be bool"), false;
        line(s.break_if->line, indent + 1);
        out_ += "if (" + c->text + ") break;\n";
      }
      scopes_.pop_back();
      scopes_.pop_back();
      varying_depth_ -= loop_varies;
      out_ += pad + "}\n";
      return true;
    }
    case SK::For: {
      if (!s.value && !exits(s))
        return err(s.line, "the for loop never ends: it has no condition, break or return"), false;
      scopes_.emplace_back();
      line(s.line, indent);
      out_ += "for (";
      if (s.init) {
        if (s.init->kind == SK::Let || s.init->kind == SK::Var || s.init->kind == SK::Const) {
          if (!declare(*s.init, indent, true)) return false;
          if (s.init->kind == SK::Const || out_.back() != ';') out_ += ";";
        } else {
          auto t = s.init->kind == SK::Call ? std::optional<std::string>() : assign(*s.init);
          if (s.init->kind == SK::Call) {
            auto v = expr(*s.init->value);
            if (!v) return false;
            t = v->text;
          }
          if (!t) return false;
          out_ += *t + ";";
        }
      } else {
        out_ += ";";
      }
      if (s.value) {
        auto c = expr(*s.value);
        if (!c) return false;
        if (c->type.k != K::Bool) return err(s.line, "a condition must be bool"), false;
        out_ += " " + c->text;
      }
      out_ += ";";
      if (s.update) {
        std::optional<std::string> t;
        if (s.update->kind == SK::Call) {
          auto v = expr(*s.update->value);
          if (!v) return false;
          t = v->text;
        } else {
          t = assign(*s.update);
        }
        if (!t) return false;
        out_ += " " + *t;
      }
      out_ += ") {\n";
      breakables_.push_back({false, ""});
      const bool varies = (s.value && varying(*s.value)) || leaves_on_varying(s.body);
      varying_depth_ += varies;
      if (!block(s.body, indent + 1)) return false;
      varying_depth_ -= varies;
      breakables_.pop_back();
      out_ += pad + "}\n";
      scopes_.pop_back();
      return true;
    }
    case SK::While: {
      auto c = expr(*s.value);
      if (!c) return false;
      if (c->type.k != K::Bool) return err(s.line, "a condition must be bool"), false;
      line(s.line, indent);
      out_ += "while (" + c->text + ") {\n";
      breakables_.push_back({false, ""});
      const bool varies = varying(*s.value) || leaves_on_varying(s.body);
      varying_depth_ += varies;
      if (!block(s.body, indent + 1)) return false;
      varying_depth_ -= varies;
      breakables_.pop_back();
      out_ += pad + "}\n";
      return true;
    }
    case SK::Break:
      if (breakables_.empty()) return err(s.line, "'break' stands outside a loop or switch"), false;
      line(s.line, indent);
      if (!breakables_.back().flag.empty())
        out_ += fmt::format("{{ {} = true; break; }}\n", breakables_.back().flag);
      else
        out_ += "break;\n";
      return true;
    case SK::Continue: {
      const bool loop = std::any_of(breakables_.begin(), breakables_.end(),
                                    [](const Breakable& b) { return !b.is_switch; });
      if (!loop) return err(s.line, "'continue' stands outside a loop"), false;
      if (in_continuing_) return err(s.line, "'continue' cannot stand in a continuing block"), false;
      line(s.line, indent);
      out_ += "continue;\n";
      return true;
    }
    case SK::Discard:
      if (stage_ != translate::Stage::Fragment)
        return err(s.line, "'discard' belongs to fragment shaders"), false;
      line(s.line, indent);
      out_ += "discard;\n";
      return true;
    case SK::Block:
      line(s.line, indent);
      out_ += "{\n";
      if (!block(s.body, indent + 1)) return false;
      out_ += pad + "}\n";
      return true;
    case SK::ConstAssert: {
      auto c = expr(*s.value);
      if (!c) return false;
      if (!c->constant || c->type.k != K::Bool)
        return err(s.line, "const_assert needs a constant bool"), false;
      if (c->k[0] == 0) return err(s.line, "const_assert failed"), false;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- module

bool Emitter::emit_struct(Global& g) {
  const Decl& d = *g.decl;
  StructInfo si;
  si.name = d.name;
  si.glsl = glsl_name(d.name);
  si.line = d.line;
  // Reserve the index first so that a struct naming itself is caught.
  const int index = static_cast<int>(structs_.size());
  structs_.push_back(si);
  if (d.members.empty()) return err(d.line, fmt::format("the struct '{}' has no members", d.name)), false;
  std::set<std::string> names;
  for (const Member& m : d.members) {
    if (!names.insert(m.name).second)
      return err(m.line, fmt::format("'{}' has the member '{}' twice", d.name, m.name)), false;
    for (const Attr& a : m.attrs) {
      if (a.name != "location" && a.name != "builtin" && a.name != "interpolate")
        return err(a.line, fmt::format("the attribute '@{}' is not supported on struct members", a.name)),
               false;
    }
    auto t = resolve(m.type);
    if (!t) return false;
    if (!constructible(*t))
      return err(m.line, fmt::format("'{}' cannot be a struct member", wgsl_type(*t))), false;
    structs_[static_cast<std::size_t>(index)].members.push_back(m.name);
    structs_[static_cast<std::size_t>(index)].glsl_members.push_back(glsl_name(m.name));
    structs_[static_cast<std::size_t>(index)].types.push_back(*t);
    structs_[static_cast<std::size_t>(index)].decls.push_back(&m);
  }
  const StructInfo& done = structs_[static_cast<std::size_t>(index)];
  line(d.line, 0);
  out_ += "struct " + done.glsl + " {";
  for (std::size_t i = 0; i < done.types.size(); ++i)
    out_ += fmt::format(" {} {}{};", base_name(done.types[i]), done.glsl_members[i], dims(done.types[i]));
  out_ += " };\n";
  g.type = Type{.k = K::Struct, .st = index};
  return true;
}

// Attributes a declaration may carry, and their single integer argument.
std::optional<long long> attr_int(const std::vector<Attr>& attrs, std::string_view name) {
  for (const Attr& a : attrs) {
    if (a.name == name && a.args.size() == 1) {
      std::string s = a.args[0];
      if (!s.empty() && (s.back() == 'i' || s.back() == 'u')) s.pop_back();
      if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9) return -1;
      return std::stoll(s);
    }
  }
  return std::nullopt;
}
const Attr* attr(const std::vector<Attr>& attrs, std::string_view name) {
  for (const Attr& a : attrs)
    if (a.name == name) return &a;
  return nullptr;
}

// Whether a type may sit in a uniform block with the layout WGSL gives it
// and GLSL's std140 gives it alike.
std::optional<std::string> uniform_layout(const Type& t, const std::vector<StructInfo>& structs) {
  if (t.k == K::Mat && t.rows == 2) return "a matrix with two rows cannot sit in a uniform buffer here";
  if (t.k == K::Bool || (t.k == K::Vec && t.elem == K::Bool))
    return "bool values cannot sit in a uniform buffer";
  if (t.k == K::Array) {
    const Type& e = *t.inner;
    const bool stride16 = e.k == K::Struct || (e.k == K::Vec && e.n >= 3) || e.k == K::Vec || e.k == K::Mat;
    if (!stride16 || (e.k == K::Vec && e.n == 2))
      return "an array in a uniform buffer needs elements 16 bytes apart (use vec4 elements)";
    return uniform_layout(e, structs);
  }
  if (t.k == K::Struct) {
    for (const Type& m : structs[static_cast<std::size_t>(t.st)].types)
      if (auto why = uniform_layout(m, structs)) return why;
  }
  return std::nullopt;
}

bool Emitter::emit_var(Global& g) {
  const Decl& d = *g.decl;
  if (d.space == "storage") return err(d.line, "storage buffers are not supported"), false;
  if (d.space == "workgroup") return err(d.line, "workgroup variables are not supported"), false;
  if (!d.space.empty() && d.space != "uniform" && d.space != "private")
    return err(d.line, fmt::format("unknown address space '{}'", d.space)), false;
  if (d.type.empty()) {
    if (d.space != "private") return err(d.line, fmt::format("'{}' needs a type", d.name)), false;
  }
  std::optional<Type> t;
  if (!d.type.empty()) {
    t = resolve(d.type);
    if (!t) return false;
  }
  for (const Attr& a : d.attrs)
    if (a.name != "group" && a.name != "binding")
      return err(a.line, fmt::format("the attribute '@{}' is not supported here", a.name)), false;
  const auto group = attr_int(d.attrs, "group");
  const auto binding = attr_int(d.attrs, "binding");
  const bool resource = d.space == "uniform" || (t && (t->k == K::Texture || t->k == K::Sampler));
  if (resource) {
    if (!group || !binding || *group < 0 || *binding < 0)
      return err(d.line, fmt::format("the resource '{}' needs @group and @binding", d.name)), false;
    if (d.value) return err(d.line, "a resource cannot have a value"), false;
    const auto key = std::make_pair(*group, *binding);
    if (bindings_.contains(key))
      return err(d.line, fmt::format("@group({}) @binding({}) is taken twice", *group, *binding)), false;
    bindings_.insert(key);
  } else if (group || binding) {
    return err(d.line, "only resources take @group and @binding"), false;
  }
  g.glsl = glsl_name(d.name);
  line(d.line, 0);
  if (t && (t->k == K::Texture || t->k == K::Sampler)) {
    if (!d.space.empty()) return err(d.line, "textures and samplers take no address space"), false;
    out_ += fmt::format("layout(set = {}, binding = {}) uniform {} {};\n", *group, *binding, base_name(*t),
                        g.glsl);
    g.type = *t;
    return true;
  }
  if (d.space.empty())
    return err(d.line, fmt::format("'{}' needs an address space: var<private> or var<uniform>", d.name)),
           false;
  if (d.space == "uniform") {
    if (auto why = uniform_layout(*t, structs_)) return err(d.line, *why), false;
    const std::string block = fmt::format("{}block{}", GEN, ++made_);
    out_ += fmt::format("layout(set = {}, binding = {}, std140) uniform {} {{", *group, *binding, block);
    if (t->k == K::Struct) {
      const StructInfo& si = structs_[static_cast<std::size_t>(t->st)];
      for (std::size_t i = 0; i < si.types.size(); ++i)
        out_ += fmt::format(" {} {}{};", base_name(si.types[i]), si.glsl_members[i], dims(si.types[i]));
      out_ += fmt::format(" }} {};\n", g.glsl);
    } else {
      // A plain value: the block's one member, read through it.
      out_ += fmt::format(" {} value{}; }} {}{};\n", base_name(*t), dims(*t), GEN, g.glsl);
      g.glsl = fmt::format("{}{}.value", GEN, g.glsl);
    }
    g.type = *t;
    return true;
  }
  // private
  std::string text;
  if (d.value) {
    auto v = expr(*d.value);
    if (!v) return false;
    if (!v->constant && !is_abstract(v->type)) {
      // WGSL allows only constant expressions here; our constant tracking
      // covers scalars and vectors, so a concrete value is taken as written
      // and glslang checks it is constant.
    }
    if (t) {
      auto x = as(*v, *t, d.line, fmt::format("the value of '{}'", d.name));
      if (!x) return false;
      text = *x;
    } else {
      auto c = concretize(*v, d.line);
      if (!c) return false;
      text = c->text;
      t = c->type;
    }
  } else {
    if (!constructible(*t))
      return err(d.line, fmt::format("'{}' cannot be held in a variable", wgsl_type(*t))), false;
    text = zero(*t);
  }
  out_ += fmt::format("{} {} = {};\n", type_name(*t), g.glsl, text);
  g.type = *t;
  return true;
}

bool Emitter::emit_function(Global& g, bool entry) {
  const Decl& d = *g.decl;
  for (const Attr& a : d.attrs) {
    if (a.name == "compute" || a.name == "workgroup_size")
      return err(a.line, "compute shaders are not supported"), false;
    if (a.name != "fragment" && a.name != "vertex" && a.name != "must_use" && a.name != "diagnostic")
      return err(a.line, fmt::format("the attribute '@{}' is not supported on functions", a.name)), false;
  }
  std::set<std::string> names;
  for (const Param& p : d.params) {
    auto t = resolve(p.type);
    if (!t) return false;
    if (t->k == K::Void) return err(p.line, "a parameter needs a type"), false;
    if (!names.insert(p.name).second)
      return err(p.line, fmt::format("the parameter '{}' appears twice", p.name)), false;
    if (!entry && !p.attrs.empty())
      return err(p.line, "only an entry point's parameters take attributes"), false;
    g.params.push_back(*t);
  }
  g.result = Type{};
  if (!d.type.empty()) {
    auto t = resolve(d.type);
    if (!t) return false;
    if (!constructible(*t))
      return err(d.line, fmt::format("a function cannot return '{}'", wgsl_type(*t))), false;
    g.result = *t;
  }
  if (!entry && !d.result_attrs.empty())
    return err(d.line, "only an entry point's result takes attributes"), false;
  g.glsl = glsl_name(d.name);
  scopes_.clear();
  scopes_.emplace_back();
  used_locals_.clear();
  std::string head = fmt::format("{} {}(", type_name(g.result), g.glsl);
  for (std::size_t i = 0; i < d.params.size(); ++i) {
    Local l;
    l.glsl = local_name(d.params[i].name);
    l.type = g.params[i];
    l.varying = entry;  // an entry point's inputs differ between invocations
    scopes_.back()[d.params[i].name] = l;
    head += fmt::format("{}{} {}{}", i ? ", " : "", base_name(l.type), l.glsl, dims(l.type));
  }
  // Declared before the body so that its text can go out first.
  std::string saved;
  std::swap(saved, out_);
  fn_ = &g;
  const bool ok = block(d.body, 1, false);
  fn_ = nullptr;
  g.needs_uniform = needs_uniform_;
  g.uniform_name = uniform_name_;
  g.uniform_line = uniform_line_;
  std::string body;
  std::swap(body, out_);
  out_ = std::move(saved);
  if (!ok) return false;
  if (g.result.k != K::Void && !returns(d.body))
    return err(d.end_line, fmt::format("the function '{}' can end without returning a value", d.name)), false;
  line(d.line, 0);
  out_ += head + ") {\n" + body + "}\n";
  return true;
}

bool Emitter::emit_global(Global& g) {
  if (g.emitted) return true;
  if (g.visiting) return err(g.decl->line, fmt::format("'{}' refers to itself", g.decl->name)), false;
  g.visiting = true;
  bool ok = true;
  // A function's body is written in its own text; what it refers to goes
  // out around it, before it.
  const auto saved_scopes = std::move(scopes_);
  const auto saved_locals = std::move(used_locals_);
  const auto saved_breakables = std::move(breakables_);
  const Global* saved_fn = fn_;
  const bool saved_continuing = in_continuing_;
  const int saved_depth = varying_depth_;
  const bool saved_exit = varying_exit_, saved_needs = needs_uniform_;
  const std::string saved_uniform_name = uniform_name_;
  const std::uint32_t saved_uniform_line = uniform_line_;
  varying_depth_ = 0;
  varying_exit_ = needs_uniform_ = false;
  scopes_.clear();
  used_locals_.clear();
  breakables_.clear();
  in_continuing_ = false;
  std::string outer;
  std::swap(outer, out_);
  switch (g.decl->kind) {
    case DK::Struct:
      ok = emit_struct(g);
      break;
    case DK::Alias: {
      auto t = resolve(g.decl->type);
      ok = t.has_value();
      if (t) g.type = *t;
      break;
    }
    case DK::Const: {
      auto v = expr(*g.decl->value);
      ok = v.has_value();
      if (v && is_abstract(v->type) && !v->constant) {
        err(g.decl->line, fmt::format("'{}' must be a constant expression", g.decl->name));
        ok = false;
      }
      if (ok && is_abstract(v->type) && g.decl->type.empty()) {
        g.constant = true;
        g.type = v->type;
        g.k = v->k;
      } else if (ok) {
        auto t = g.decl->type.empty() ? std::optional<Type>(concrete(v->type)) : resolve(g.decl->type);
        auto text =
            t ? as(*v, *t, g.decl->line, fmt::format("the value of '{}'", g.decl->name)) : std::nullopt;
        ok = text.has_value();
        if (ok) {
          g.type = *t;
          g.k = v->k;
          g.glsl = glsl_name(g.decl->name);
          line(g.decl->line, 0);
          out_ += fmt::format("const {} {} = {};\n", type_name(*t), g.glsl, *text);
        }
      }
      break;
    }
    case DK::Var:
      ok = emit_var(g);
      break;
    case DK::Fn:
      ok = g.write_main ? emit_entry(g) : emit_function(g, g.is_entry);
      break;
    case DK::ConstAssert:
      break;
  }
  // Declarations go out in the order they are finished, each after what it
  // needs.
  module_ += out_;
  out_ = std::move(outer);
  scopes_ = std::move(saved_scopes);
  used_locals_ = std::move(saved_locals);
  breakables_ = std::move(saved_breakables);
  fn_ = saved_fn;
  in_continuing_ = saved_continuing;
  varying_depth_ = saved_depth;
  varying_exit_ = saved_exit;
  needs_uniform_ = saved_needs;
  uniform_name_ = saved_uniform_name;
  uniform_line_ = saved_uniform_line;
  g.visiting = false;
  g.emitted = ok;
  return ok;
}

struct IoSlot {
  std::string expr;  // how the entry's argument or result member is reached
  Type type;
  const std::vector<Attr>* attrs;
  std::uint32_t line;
};

bool Emitter::emit_entry(Global& g) {
  const Decl& d = *g.decl;
  const bool fragment = stage_ == translate::Stage::Fragment;
  // The function itself, under its own name, then main() around it.
  if (!emit_function(g, true)) return false;
  entry_name_ = d.name;
  std::string decls, call_args, after;
  std::set<long long> in_locations, out_locations;
  std::set<std::string> in_builtins, out_builtins;
  // One attributed value: its declaration and how it is read or written.
  const auto io = [&](const std::vector<Attr>& attrs, const Type& t, std::uint32_t l, bool input,
                      std::string& access) -> bool {
    for (const Attr& a : attrs) {
      if (a.name != "location" && a.name != "builtin" && a.name != "interpolate")
        return err(a.line, fmt::format("the attribute '@{}' is not supported here", a.name)), false;
    }
    const Attr* b = attr(attrs, "builtin");
    const auto loc = attr_int(attrs, "location");
    if (b && loc) return err(l, "a value cannot be both @builtin and @location"), false;
    if (b) {
      if (b->args.size() != 1) return err(b->line, "@builtin takes one name"), false;
      const std::string& n = b->args[0];
      if (!(input ? in_builtins : out_builtins).insert(n).second)
        return err(l, fmt::format("@builtin({}) appears twice", n)), false;
      struct Builtin {
        std::string_view name;
        bool frag_in, frag_out, vert_in, vert_out;
        Type type;
        std::string_view glsl;
      };
      static const std::vector<Builtin> builtins{
          {"position", true, false, false, true, vec(K::F32, 4), ""},
          {"front_facing", true, false, false, false, scalar(K::Bool), "gl_FrontFacing"},
          {"frag_depth", false, true, false, false, scalar(K::F32), "gl_FragDepth"},
          {"sample_index", true, false, false, false, scalar(K::U32), "uint(gl_SampleID)"},
          {"vertex_index", false, false, true, false, scalar(K::U32), "uint(gl_VertexIndex)"},
          {"instance_index", false, false, true, false, scalar(K::U32), "uint(gl_InstanceIndex)"}};
      auto it = std::find_if(builtins.begin(), builtins.end(), [&](const Builtin& x) { return x.name == n; });
      if (it == builtins.end())
        return err(b->line, fmt::format("the built-in value '{}' is not supported", n)), false;
      const bool allowed =
          fragment ? (input ? it->frag_in : it->frag_out) : (input ? it->vert_in : it->vert_out);
      if (!allowed)
        return err(b->line, fmt::format("@builtin({}) cannot be {} of a {} entry point", n,
                                        input ? "an input" : "an output", fragment ? "fragment" : "vertex")),
               false;
      if (!(t == it->type))
        return err(l, fmt::format("@builtin({}) has the type '{}'", n, wgsl_type(it->type))), false;
      access = n == "position" ? std::string(input ? "gl_FragCoord" : "gl_Position") : std::string(it->glsl);
      return true;
    }
    if (!loc) return err(l, "an entry point's value needs @location or @builtin"), false;
    if (*loc < 0) return err(l, "@location takes a number"), false;
    if (!(input ? in_locations : out_locations).insert(*loc).second)
      return err(l, fmt::format("@location({}) appears twice", *loc)), false;
    const K s = scalar_of(t);
    if (!sv(t) || s == K::Bool)
      return err(l, fmt::format("'{}' cannot pass through a @location", wgsl_type(t))), false;
    std::string qualifier;
    const Attr* interp = attr(attrs, "interpolate");
    if (integer(s) && (input == fragment)) {
      if (!interp || interp->args.empty() || interp->args[0] != "flat")
        return err(l, "integer values at a @location need @interpolate(flat)"), false;
    }
    if (interp && !interp->args.empty()) {
      const std::string& kind = interp->args[0];
      if (kind == "flat")
        qualifier = "flat ";
      else if (kind == "linear")
        qualifier = "noperspective ";
      else if (kind != "perspective")
        return err(interp->line, fmt::format("unknown interpolation '{}'", kind)), false;
      if (interp->args.size() > 1) {
        if (interp->args[1] == "centroid")
          qualifier += "centroid ";
        else if (interp->args[1] == "sample")
          qualifier += "sample ";
        else if (interp->args[1] != "center")
          return err(interp->line, fmt::format("unknown sampling '{}'", interp->args[1])), false;
      }
    }
    if ((!fragment && input) || (fragment && !input)) qualifier.clear();
    access = fmt::format("{}{}{}", GEN, input ? "in" : "out", *loc);
    decls += fmt::format("layout(location = {}) {}{} {} {};\n", *loc, qualifier, input ? "in" : "out",
                         base_name(t), access);
    return true;
  };
  for (std::size_t i = 0; i < d.params.size(); ++i) {
    const Param& p = d.params[i];
    const Type& t = g.params[i];
    std::string value;
    if (t.k == K::Struct && p.attrs.empty()) {
      const StructInfo& si = structs_[static_cast<std::size_t>(t.st)];
      value = si.glsl + "(";
      for (std::size_t m = 0; m < si.types.size(); ++m) {
        std::string access;
        if (!io(si.decls[m]->attrs, si.types[m], si.decls[m]->line, true, access)) return false;
        value += (m ? ", " : "") + access;
      }
      value += ")";
    } else if (!io(p.attrs, t, p.line, true, value)) {
      return false;
    }
    call_args += (i ? ", " : "") + value;
  }
  const std::string result = fmt::format("{}result", GEN);
  if (g.result.k == K::Void) {
    if (fragment) return err(d.line, "a fragment entry point must return a colour at @location(0)"), false;
    return err(d.line, "a vertex entry point must return @builtin(position)"), false;
  }
  if (g.result.k == K::Struct && d.result_attrs.empty()) {
    const StructInfo& si = structs_[static_cast<std::size_t>(g.result.st)];
    for (std::size_t m = 0; m < si.types.size(); ++m) {
      std::string access;
      if (!io(si.decls[m]->attrs, si.types[m], si.decls[m]->line, false, access)) return false;
      after += fmt::format("  {} = {}.{};\n", access, result, si.glsl_members[m]);
    }
  } else {
    std::string access;
    if (!io(d.result_attrs, g.result, d.line, false, access)) return false;
    after += fmt::format("  {} = {};\n", access, result);
  }
  if (!fragment && !out_builtins.contains("position"))
    return err(d.line, "a vertex entry point must return @builtin(position)"), false;
  line(d.line, 0);
  out_ += decls;
  out_ += fmt::format("void main() {{\n  {} {} = {}({});\n{}}}\n", type_name(g.result), result, g.glsl,
                      call_args, after);
  return true;
}

std::expected<std::string, Failure> Emitter::run() {
  std::set<std::string> names;
  std::vector<Global*> entries;
  for (const Decl& d : m_.decls) {
    if (d.kind == DK::ConstAssert) continue;
    static const std::set<std::string, std::less<>> predeclared{
        "bool",       "i32",     "u32",     "f32",     "vec2",  "vec3",   "vec4",   "array", "sampler",
        "texture_2d", "vec2f",   "vec3f",   "vec4f",   "vec2i", "vec3i",  "vec4i",  "vec2u", "vec3u",
        "vec4u",      "mat2x2f", "mat3x3f", "mat4x4f", "ptr",   "atomic", "bitcast"};
    if (predeclared.contains(d.name))
      return err(d.line,
                 fmt::format("declaring '{}' again, over the predeclared type, is not supported", d.name));
    if (!names.insert(d.name).second) return err(d.line, fmt::format("'{}' is declared twice", d.name));
    Global g;
    g.decl = &d;
    auto& slot = globals_[d.name] = g;
    const bool frag = attr(d.attrs, "fragment") != nullptr, vert = attr(d.attrs, "vertex") != nullptr;
    if (d.kind == DK::Fn && (frag || vert)) {
      slot.is_entry = true;
      if (frag && vert) return err(d.line, "a function can be an entry point of one stage only");
      if ((frag && stage_ == translate::Stage::Fragment) || (vert && stage_ == translate::Stage::Vertex)) {
        if (entries.empty()) slot.write_main = true;
        entries.push_back(&slot);
      }
    } else if (d.kind != DK::Fn && (frag || vert)) {
      return err(d.line, "only functions can be entry points");
    }
  }
  // Everything is checked, in the order written; what a declaration needs
  // goes out before it.
  for (const Decl& d : m_.decls) {
    if (d.kind == DK::ConstAssert) {
      scopes_.clear();
      auto c = expr(*d.value);
      if (!c) return std::unexpected(*error_);
      if (!c->constant || c->type.k != K::Bool) return err(d.line, "const_assert needs a constant bool");
      if (c->k[0] == 0) return err(d.line, "const_assert failed");
      continue;
    }
    Global& g = globals_[d.name];
    // Entry points of the other stage, and later ones of this stage, are
    // checked after everything that is written.
    if (g.is_entry && !g.write_main) continue;
    if (!emit_global(g)) return std::unexpected(*error_);
  }
  const std::string written = module_;
  for (auto& [n, g] : globals_) {
    if (g.is_entry && !g.write_main && !emit_global(g)) return std::unexpected(*error_);
    if (g.is_entry && attr(g.decl->attrs, "vertex") && !returns_position(*g.decl, globals_))
      return err(g.decl->line, "a vertex entry point must return @builtin(position)");
  }
  if (entries.empty()) return std::string();
  static const std::map<std::string, std::string> texts = helper_texts();
  std::string used;
  for (const std::string& h : helpers_) used += texts.at(h);
  const std::string head = "#version 450\n#extension GL_EXT_samplerless_texture_functions : require\n";
  return head + used + written;
}

}  // namespace

// The GLSL text for `text`, the WGSL name of its entry point (empty when it
// has none) and whether it reads the globals block whole.
struct Translation {
  std::string glsl;
  std::string entry;
  bool whole_globals = false;
};

std::expected<Translation, Failure> translate_text(std::string_view text, translate::Stage stage) {
  auto m = parse(text);
  if (!m) return std::unexpected(m.error());
  Emitter e(*m, stage);
  auto glsl = e.run();
  if (!glsl) return std::unexpected(glsl.error());
  return Translation{std::move(*glsl), e.entry_name(), e.whole_globals()};
}

// The module's entry point renamed: glslang calls it main.
void rename_entry(translate::Module& m, std::string_view name) {
  auto& w = m.words;
  for (std::size_t at = 5; at < w.size();) {
    const std::uint32_t count = w[at] >> 16;
    if (count == 0 || at + count > w.size()) return;
    if ((w[at] & 0xFFFF) == 15 /* OpEntryPoint */ && count >= 4) {
      // the old name's words end at the first word with a zero byte
      std::size_t end = at + 3;
      while (end < at + count) {
        const std::uint32_t word = w[end++];
        if ((word & 0xFF000000u) == 0 || (word & 0xFF0000u) == 0 || (word & 0xFF00u) == 0 ||
            (word & 0xFFu) == 0)
          break;
      }
      std::vector<std::uint32_t> literal((name.size() + 4) / 4, 0);
      for (std::size_t i = 0; i < name.size(); ++i)
        literal[i / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(name[i])) << (8 * (i % 4));
      const auto first = w.begin() + static_cast<std::ptrdiff_t>(at + 3);
      w.erase(first, w.begin() + static_cast<std::ptrdiff_t>(end));
      w.insert(w.begin() + static_cast<std::ptrdiff_t>(at + 3), literal.begin(), literal.end());
      const std::uint32_t words =
          count - static_cast<std::uint32_t>(end - (at + 3)) + static_cast<std::uint32_t>(literal.size());
      w[at] = (words << 16) | 15;
      return;
    }
    at += count;
  }
}

class Wgsl final : public translate::FrontEnd {
 public:
  explicit Wgsl(translate::Stage stage) : stage_(stage) {}

  std::expected<translate::Module, Failure> parse(std::string_view text) const override {
    auto t = translate_text(text, stage_);
    if (!t) return std::unexpected(t.error());
    if (t->glsl.empty()) return translate::Module{};
    auto module = translate::glsl(stage_).parse(t->glsl);
    if (!module) return module;
    if (module->words.empty())
      return std::unexpected(Failure{"the translated shader has no entry point", std::nullopt});
    rename_entry(*module, t->entry);
    module->whole_globals = t->whole_globals;
    return module;
  }

 private:
  translate::Stage stage_;
};

}  // namespace zelmor_shader::wgsl

namespace zelmor_shader::translate {

const FrontEnd& wgsl(Stage stage) {
  static const wgsl::Wgsl fragment(Stage::Fragment);
  static const wgsl::Wgsl vertex(Stage::Vertex);
  return stage == Stage::Vertex ? vertex : fragment;
}

std::expected<std::string, Failure> wgsl_to_glsl(std::string_view text, Stage stage) {
  auto t = wgsl::translate_text(text, stage);
  if (!t) return std::unexpected(t.error());
  return std::move(t->glsl);
}

}  // namespace zelmor_shader::translate
