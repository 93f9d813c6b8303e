// The WGSL checker's expressions: names, members, indices and operators.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zelmor-shader/wgsl_emit.hpp"

namespace zelmor_shader::wgsl::emit {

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

// One binary operation: its operands, brought to one scalar type, and the checks its kinds share.
struct Emitter::Binary {
  Emitter& em;
  const Expr& e;
  const std::string& op;
  Val a, b;
  K sa = K::Void, sb = K::Void;
  K s = K::Void;
  bool both_abstract = false;
  std::string text;

  std::optional<Val> mismatch() {
    em.err(e.line,
           fmt::format("'{}' cannot combine '{}' and '{}'", op, em.wgsl_type(a.type), em.wgsl_type(b.type)));
    return std::nullopt;
  }
  // Folds two abstract operands component by component.
  template <typename F>
  std::optional<Val> fold(const Type& t, F f) {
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
      auto text = em.literal(r.k, t, e.line);
      if (!text) return std::nullopt;
      r.text = *text;
    }
    return r;
  }
  // An abstract operand takes the other side's scalar; false once refused.
  bool balance();
  std::optional<Val> shift();
  std::optional<Val> logical();
  std::optional<Val> comparison();
  std::optional<Val> bitwise();
  std::optional<Val> matrix_arithmetic();
  std::optional<Val> arithmetic();
};

// << and >>: an i32 or u32 value shifted by u32 amounts, less than its 32 bits.
std::optional<Val> Emitter::Binary::shift() {
  if (abstract(sb) && b.constant) {
    if (sb != K::AInt) return mismatch();
    auto t = em.as(b, with_scalar(b.type, K::U32), e.line, "a shift's amount");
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
          em.err(e.line, "the shift is too large");
          return std::nullopt;
        }
        const auto x = static_cast<long long>(a.k[i]);
        r.k.push_back(op == "<<" ? static_cast<long double>(x * (1LL << static_cast<int>(s)))
                                 : static_cast<long double>(x >> static_cast<int>(s)));
      }
      return r;
    }
    auto c = em.concretize(a, e.line);
    if (!c) return std::nullopt;
    a = *c;
  }
  if (b.constant) {
    const int bits = 32;
    for (long double x : b.k)
      if (x >= bits) {
        em.err(e.line, fmt::format("a shift by {} is not less than the 32 bits of the value",
                                   static_cast<long long>(x)));
        return std::nullopt;
      }
  }
  return Val{.text = fmt::format("({} {} {})", a.text, op, b.text), .type = a.type};
}

bool Emitter::Binary::balance() {
  if (abstract(sa) && !abstract(sb)) {
    const K to = sa == K::AFloat && integer(sb) ? K::Void : sb;
    if (to == K::Void) return mismatch(), false;
    auto t = em.as(a, with_scalar(a.type, to), e.line, "the left operand");
    if (!t) return false;
    a.text = *t;
    a.type = with_scalar(a.type, to);
    sa = to;
  } else if (abstract(sb) && !abstract(sa)) {
    const K to = sb == K::AFloat && integer(sa) ? K::Void : sa;
    if (to == K::Void) return mismatch(), false;
    auto t = em.as(b, with_scalar(b.type, to), e.line, "the right operand");
    if (!t) return false;
    b.text = *t;
    b.type = with_scalar(b.type, to);
    sb = to;
  } else if (abstract(sa) && abstract(sb) && sa != sb) {
    sa = sb = K::AFloat;
    a.type = with_scalar(a.type, K::AFloat);
    b.type = with_scalar(b.type, K::AFloat);
  }
  if (sa != sb) return mismatch(), false;
  return true;
}

// && and ||.
std::optional<Val> Emitter::Binary::logical() {
  if (a.type.k != K::Bool || b.type.k != K::Bool) return mismatch();
  if (a.constant && b.constant)
    return Val{.text = text,
               .type = a.type,
               .k = {op == "&&" ? (a.k[0] != 0 && b.k[0] != 0 ? 1.0L : 0.0L)
                                : (a.k[0] != 0 || b.k[0] != 0 ? 1.0L : 0.0L)},
               .constant = true};
  return Val{.text = text, .type = a.type};
}

// == != < > <= >=.
std::optional<Val> Emitter::Binary::comparison() {
  if (!sv(a.type) ||
      !(a.type == b.type || (abstract(s) && width(a.type) == width(b.type) && a.type.k == b.type.k)))
    return mismatch();
  if (s == K::Bool && op != "==" && op != "!=") return mismatch();
  const Type result = same_shape(a.type, K::Bool);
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

// & | ^.
std::optional<Val> Emitter::Binary::bitwise() {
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

// + - * with a matrix on either side.
std::optional<Val> Emitter::Binary::matrix_arithmetic() {
  const Type& ta = a.type;
  const Type& tb = b.type;
  Type result;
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
    em.err(e.line, "abstract matrices are not supported");
    return std::nullopt;
  }
  return Val{.text = text, .type = result};
}

// + - * / %.
std::optional<Val> Emitter::Binary::arithmetic() {
  if (!numeric(s)) return mismatch();
  const Type& ta = a.type;
  const Type& tb = b.type;
  if (ta.k == K::Mat || tb.k == K::Mat) return matrix_arithmetic();
  if (!sv(ta) || !sv(tb)) return mismatch();
  if (ta.k == K::Vec && tb.k == K::Vec && ta.n != tb.n) return mismatch();
  const Type result = ta.k == K::Vec ? ta : tb;
  if (both_abstract) {
    const bool ints = s == K::AInt;
    return fold(result, [&](long double x, long double y) -> std::optional<long double> {
      if ((op == "/" || op == "%") && y == 0) {
        em.err(e.line, "division by zero in a constant expression");
        return std::nullopt;
      }
      long double r = op == "+"   ? x + y
                      : op == "-" ? x - y
                      : op == "*" ? x * y
                      : op == "/" ? x / y
                                  : std::fmod(x, y);
      if (ints && op == "/") r = std::trunc(r);
      if (ints && std::fabs(r) > 9223372036854775807.0L) {
        em.err(e.line, "the constant expression overflows a 64-bit integer");
        return std::nullopt;
      }
      return r;
    });
  }
  if (op == "%" && floating(s)) {
    // WGSL's remainder truncates: x - y * trunc(x / y).
    const std::string x = ta == result ? a.text : fmt::format("{}({})", em.base_name(result), a.text);
    const std::string y = tb == result ? b.text : fmt::format("{}({})", em.base_name(result), b.text);
    em.helpers_.insert(fmt::format("{}rem", GEN));
    return Val{.text = fmt::format("{}rem({}, {})", GEN, x, y), .type = result};
  }
  if ((op == "/" || op == "%") && integer(s)) {
    // WGSL defines division by zero (the dividend) and the one overflow
    // (the dividend); GLSL leaves both undefined.
    const std::string x = ta == result ? a.text : fmt::format("{}({})", em.base_name(result), a.text);
    const std::string y = tb == result ? b.text : fmt::format("{}({})", em.base_name(result), b.text);
    em.helpers_.insert(fmt::format("{}{}", GEN, op == "/" ? "div" : "mod"));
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

std::optional<Val> Emitter::binary(const Expr& e) {
  const std::string& op = e.text;
  auto a0 = expr(*e.args[0]);
  if (!a0) return std::nullopt;
  auto b0 = expr(*e.args[1]);
  if (!b0) return std::nullopt;
  Binary x{*this, e, op, *a0, *b0};
  const Val& a = x.a;
  const Val& b = x.b;
  if (a.whole_uniform || b.whole_uniform) {
    err(e.line, fmt::format("'{}' cannot apply to '{}'", op, wgsl_type(a.whole_uniform ? a.type : b.type)));
    return std::nullopt;
  }
  const auto operand = [](const Type& t) { return sv(t) || t.k == K::Mat; };
  if (!operand(a.type) || !operand(b.type)) return x.mismatch();
  // Abstract operands take the other side's scalar.
  x.sa = scalar_of(a.type);
  x.sb = scalar_of(b.type);
  if (op == "<<" || op == ">>") return x.shift();
  if (!x.balance()) return std::nullopt;
  x.s = x.sa;
  x.both_abstract = abstract(x.s) && a.constant && b.constant;
  x.text = fmt::format("({} {} {})", a.text, op, b.text);
  if (op == "&&" || op == "||") return x.logical();
  if (op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=") return x.comparison();
  if (op == "&" || op == "|" || op == "^") return x.bitwise();
  return x.arithmetic();
}

}  // namespace zelmor_shader::wgsl::emit
