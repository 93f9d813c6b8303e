// The WGSL checker's calls: constructors, user functions and the built-in
// functions.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zelmor-shader/wgsl_emit.hpp"

namespace zelmor_shader::wgsl::emit {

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

// One call of a built-in function: what its families of built-ins check and write.
struct Emitter::Call {
  Emitter& em;
  const Expr& e;
  std::string_view n;
  std::vector<Val>& a;

  std::optional<Val> bad(std::string m) {
    em.err(e.line, std::move(m));
    return std::nullopt;
  }
  // The arguments brought to one scalar type: the concrete one among them,
  // else f32 or i32.
  std::optional<K> unify(std::size_t first, std::size_t count, K ints = K::I32) {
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
        auto t = em.as(a[i], to, e.line, fmt::format("argument {} of '{}'", i + 1, n));
        if (!t) return std::nullopt;
        a[i].text = *t;
        a[i].type = to;
      }
    }
    return s;
  }
  std::string args(std::size_t from = 0) const {
    std::string s;
    for (std::size_t i = from; i < a.size(); ++i) s += (i > from ? ", " : "") + a[i].text;
    return s;
  }
  bool arity(std::size_t want) {
    if (a.size() != want) {
      em.err(e.line,
             fmt::format("'{}' takes {} argument{}, not {}", n, want, want == 1 ? "" : "s", a.size()));
      return false;
    }
    return true;
  }
  bool same_types() {
    for (const Val& v : a)
      if (!(v.type == a[0].type)) {
        em.err(e.line, fmt::format("the arguments of '{}' differ in type: '{}' and '{}'", n,
                                   em.wgsl_type(a[0].type), em.wgsl_type(v.type)));
        return false;
      }
    return true;
  }
  bool texture_args(std::size_t want_min, std::size_t want_max) {
    if (a.size() < want_min || a.size() > want_max) {
      em.err(e.line, fmt::format("'{}' takes {} arguments, not {}", n,
                                 want_min == want_max ? std::to_string(want_min)
                                                      : fmt::format("{} or {}", want_min, want_max),
                                 a.size()));
      return false;
    }
    if (a[0].type.k != K::Texture) {
      em.err(e.line, fmt::format("the first argument of '{}' must be a texture_2d<f32>", n));
      return false;
    }
    return true;
  }
  bool expect(std::size_t i, const Type& t, std::string what) {
    auto x = em.as(a[i], t, e.line, std::move(what));
    if (!x) return false;
    a[i].text = *x;
    return true;
  }
  bool offset(std::size_t i) {
    if (a.size() <= i) return true;
    if (!a[i].constant ||
        !(a[i].type == vec(K::I32, 2) || (a[i].type.k == K::Vec && a[i].type.elem == K::AInt)))
      return em.err(e.line, "a texture offset must be a constant vec2<i32>"), false;
    for (long double x : a[i].k)
      if (x < -8 || x > 7) return em.err(e.line, "a texture offset's components lie in -8..7"), false;
    return expect(i, vec(K::I32, 2), "the offset");
  }

  std::optional<Val> float_math(const std::string& glsl, std::size_t count);
  std::optional<Val> sign_and_bounds();
  std::optional<Val> geometric();
  std::optional<Val> matrix();
  std::optional<Val> select();
  std::optional<Val> all_or_any();
  std::optional<Val> bit_count();
  std::optional<Val> bit_field();
  std::optional<Val> texture_sample();
  std::optional<Val> texture_load();
  std::optional<Val> texture_dimensions();
  std::optional<Val> ldexp();
};

// Component-wise math on floats.
std::optional<Val> Emitter::Call::float_math(const std::string& glsl, std::size_t count) {
  if (!arity(count)) return std::nullopt;
  // mix's third argument may be a scalar with vector ends.
  const bool split = n == "mix" && is_scalar(a[2].type.k) && (a[0].type.k == K::Vec || a[1].type.k == K::Vec);
  const std::size_t unified = split ? 2 : count;
  auto s = unify(0, unified, K::F32);
  if (!s || *s != K::F32) return bad(fmt::format("'{}' takes f32 values or vectors of them", n));
  if (split) {
    auto t = em.as(a[2], scalar(K::F32), e.line, "mix's third argument");
    if (!t) return std::nullopt;
    a[2].text = *t;
    a[2].type = scalar(K::F32);
  }
  for (std::size_t i = 0; i < unified; ++i)
    if (!sv(a[i].type) || !(a[i].type == a[0].type))
      return bad(fmt::format("the arguments of '{}' differ in type", n));
  if (n == "saturate")
    return Val{.text = fmt::format("clamp({}, {}(0.0), {}(1.0))", a[0].text, em.base_name(a[0].type),
                                   em.base_name(a[0].type)),
               .type = a[0].type};
  if (n == "step") return Val{.text = fmt::format("step({}, {})", a[0].text, a[1].text), .type = a[0].type};
  return Val{.text = fmt::format("{}({})", glsl, args()), .type = a[0].type};
}

// abs, sign, min, max and clamp.
std::optional<Val> Emitter::Call::sign_and_bounds() {
  const std::size_t count = n == "clamp" ? 3 : (n == "min" || n == "max") ? 2 : 1;
  if (!arity(count)) return std::nullopt;
  auto s = unify(0, count);
  if (!s || !numeric(*s) || !sv(a[0].type) || !same_types())
    return bad(fmt::format("'{}' takes numbers of one type", n));
  if (n == "sign" && *s == K::U32) return bad("'sign' takes signed numbers");
  if (n == "abs" && *s == K::U32) return Val{.text = a[0].text, .type = a[0].type};
  return Val{.text = fmt::format("{}({})", n, args()), .type = a[0].type};
}

// dot, distance, length, normalize, cross, reflect, refract and faceForward.
std::optional<Val> Emitter::Call::geometric() {
  const std::size_t count = n == "length" || n == "normalize"      ? 1
                            : n == "refract" || n == "faceForward" ? 3
                                                                   : 2;
  if (!arity(count)) return std::nullopt;
  const std::size_t vecs = n == "refract" ? 2 : count;
  auto s = unify(0, vecs);
  if (!s) return bad(fmt::format("the arguments of '{}' differ in type", n));
  if (n == "refract") {
    auto t = em.as(a[2], scalar(K::F32), e.line, "refract's third argument");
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

// determinant and transpose.
std::optional<Val> Emitter::Call::matrix() {
  if (!arity(1)) return std::nullopt;
  const Type& t = a[0].type;
  if (t.k != K::Mat || (n == "determinant" && t.n != t.rows))
    return bad(fmt::format("'{}' takes a {}matrix", n, n == "determinant" ? "square " : ""));
  return Val{.text = fmt::format("{}({})", n, a[0].text),
             .type = n == "determinant" ? scalar(K::F32) : mat(t.rows, t.n)};
}

std::optional<Val> Emitter::Call::select() {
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

std::optional<Val> Emitter::Call::all_or_any() {
  if (!arity(1)) return std::nullopt;
  const Type& t = a[0].type;
  if (scalar_of(t) != K::Bool || !sv(t)) return bad(fmt::format("'{}' takes bool values", n));
  if (t.k == K::Bool) return Val{.text = a[0].text, .type = t};
  return Val{.text = fmt::format("{}({})", n, a[0].text), .type = scalar(K::Bool)};
}

// Counting, reversing and finding bits.
std::optional<Val> Emitter::Call::bit_count() {
  if (!arity(1)) return std::nullopt;
  auto s = unify(0, 1);
  if (!s || (*s != K::I32 && *s != K::U32) || !sv(a[0].type))
    return bad(fmt::format("'{}' takes i32 or u32 values", n));
  const Type& t = a[0].type;
  const std::string cast = em.base_name(t);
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
    text = fmt::format("{}({}(31) - findMSB({}(uint{}({}))))", cast, em.base_name(same_shape(t, K::I32)), "",
                       t.k == K::Vec ? "vec" + std::to_string(t.n) : "", x);
  else
    text = fmt::format("{}(min(findLSB({}), {}(32)))", cast, x, em.base_name(same_shape(t, K::I32)));
  if (n == "countLeadingZeros") {
    // findMSB of 0 is -1: 31 - (-1) = 32, as WGSL asks.
    const std::string u = t.k == K::Vec ? fmt::format("uvec{}", t.n) : "uint";
    text = fmt::format("{}({}(31) - findMSB({}({})))", cast, em.base_name(same_shape(t, K::I32)), u, x);
  }
  if (n == "countTrailingZeros") {
    // findLSB of 0 is -1, read as unsigned: min gives 32.
    const std::string u = t.k == K::Vec ? fmt::format("uvec{}", t.n) : "uint";
    text = fmt::format("{}(min({}(findLSB({})), {}(32)))", cast, u, x, u);
  }
  return Val{.text = text, .type = t};
}

// extractBits and insertBits.
std::optional<Val> Emitter::Call::bit_field() {
  const std::size_t vals = n == "insertBits" ? 2 : 1;
  if (!arity(vals + 2)) return std::nullopt;
  auto s = unify(0, vals);
  if (!s || (*s != K::I32 && *s != K::U32) || !sv(a[0].type) || (vals == 2 && !(a[1].type == a[0].type)))
    return bad(fmt::format("'{}' takes i32 or u32 values", n));
  for (std::size_t i = vals; i < vals + 2; ++i) {
    auto t = em.as(a[i], scalar(K::U32), e.line, fmt::format("argument {} of '{}'", i + 1, n));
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

// textureSample, textureSampleBias, textureSampleLevel and textureSampleGrad.
std::optional<Val> Emitter::Call::texture_sample() {
  const std::size_t base = n == "textureSample" ? 3 : n == "textureSampleGrad" ? 5 : 4;
  if (!texture_args(base, base + 1)) return std::nullopt;
  if (a[1].type.k != K::Sampler) return bad(fmt::format("the second argument of '{}' must be a sampler", n));
  if (!expect(2, vec(K::F32, 2), "the coordinates")) return std::nullopt;
  if (n == "textureSampleBias" || n == "textureSampleLevel") {
    if (!expect(3, scalar(K::F32), n == "textureSampleBias" ? "the bias" : "the level")) return std::nullopt;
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

std::optional<Val> Emitter::Call::texture_load() {
  if (!texture_args(3, 3)) return std::nullopt;
  auto c = em.concretize(a[1], e.line);
  auto l = em.concretize(a[2], e.line);
  if (!c || !l) return std::nullopt;
  if (!(c->type == vec(K::I32, 2) || c->type == vec(K::U32, 2)))
    return bad("textureLoad's coordinates must be vec2<i32> or vec2<u32>");
  if (!(l->type.k == K::I32 || l->type.k == K::U32)) return bad("textureLoad's level must be i32 or u32");
  // Out of range coordinates or levels read zero in WGSL's robust form;
  // here they are clamped to the texture, which WGSL also allows.
  const std::string level = fmt::format("clamp(int({}), 0, textureQueryLevels({}) - 1)", l->text, a[0].text);
  return Val{
      .text = fmt::format("texelFetch({0}, clamp(ivec2({1}), ivec2(0), textureSize({0}, {2}) - 1), {2})",
                          a[0].text, c->text, level),
      .type = vec(K::F32, 4)};
}

std::optional<Val> Emitter::Call::texture_dimensions() {
  if (!texture_args(1, 2)) return std::nullopt;
  std::string level = "0";
  if (a.size() == 2) {
    auto l = em.concretize(a[1], e.line);
    if (!l || !(l->type.k == K::I32 || l->type.k == K::U32))
      return bad("textureDimensions's level must be i32 or u32");
    level = fmt::format("int({})", l->text);
  }
  return Val{.text = fmt::format("uvec2(textureSize({}, {}))", a[0].text, level), .type = vec(K::U32, 2)};
}

std::optional<Val> Emitter::Call::ldexp() {
  if (!arity(2)) return std::nullopt;
  auto s = unify(0, 1);
  auto t = unify(1, 1);
  if (!s || *s != K::F32 || !t || *t != K::I32 || width(a[0].type) != width(a[1].type))
    return bad("'ldexp' takes f32 values and i32 exponents");
  return Val{.text = fmt::format("ldexp({})", args()), .type = a[0].type};
}

std::optional<Val> Emitter::builtin(const Expr& e, std::string_view n, std::vector<Val>& a) {
  Call c{*this, e, n, a};
  // Implicit derivatives need every invocation of a neighbourhood at the call.
  static const std::set<std::string, std::less<>> derivatives{
      "textureSample", "textureSampleBias", "dpdx",     "dpdy",         "fwidth",    "dpdxCoarse",
      "dpdyCoarse",    "dpdxFine",          "dpdyFine", "fwidthCoarse", "fwidthFine"};
  if (derivatives.contains(n) && !uniform_call(n, e.line)) return std::nullopt;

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
  if (auto f = float_fns.find(n); f != float_fns.end())
    return c.float_math(f->second.first, static_cast<std::size_t>(f->second.second));
  if (n == "abs" || n == "sign" || n == "min" || n == "max" || n == "clamp") return c.sign_and_bounds();
  if (n == "dot" || n == "distance" || n == "length" || n == "normalize" || n == "cross" || n == "reflect" ||
      n == "refract" || n == "faceForward")
    return c.geometric();
  if (n == "determinant" || n == "transpose") return c.matrix();
  if (n == "select") return c.select();
  if (n == "all" || n == "any") return c.all_or_any();
  // Bits.
  if (n == "countOneBits" || n == "reverseBits" || n == "firstLeadingBit" || n == "firstTrailingBit" ||
      n == "countLeadingZeros" || n == "countTrailingZeros")
    return c.bit_count();
  if (n == "extractBits" || n == "insertBits") return c.bit_field();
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
    if (!c.arity(1)) return std::nullopt;
    auto t = as(a[0], std::get<1>(p->second), e.line, fmt::format("the argument of '{}'", n));
    if (!t) return std::nullopt;
    return Val{.text = fmt::format("{}({})", std::get<0>(p->second), *t), .type = std::get<2>(p->second)};
  }
  // Textures.
  if (n == "textureSample" || n == "textureSampleBias" || n == "textureSampleLevel" ||
      n == "textureSampleGrad")
    return c.texture_sample();
  if (n == "textureLoad") return c.texture_load();
  if (n == "textureDimensions") return c.texture_dimensions();
  if (n == "textureNumLevels") {
    if (!c.texture_args(1, 1)) return std::nullopt;
    return Val{.text = fmt::format("uint(textureQueryLevels({}))", a[0].text), .type = scalar(K::U32)};
  }
  if (n == "ldexp") return c.ldexp();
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
  if (refused.contains(n)) return c.bad(fmt::format("the built-in function '{}' is not supported", n));
  return c.bad(fmt::format("unknown function '{}'", n));
}

}  // namespace zelmor_shader::wgsl::emit
