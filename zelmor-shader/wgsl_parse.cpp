// WGSL text into tokens and a syntax tree. Every refusal names its line.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "zelmor-shader/wgsl_ast.hpp"

namespace zelmor_shader::wgsl {

namespace {

std::unexpected<Failure> fail(std::uint32_t line, std::string message) {
  return std::unexpected(Failure{std::move(message), line});
}

bool ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool ident_char(char c) {
  return ident_start(c) || (c >= '0' && c <= '9');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool hex(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Longest first, so that the first match is the longest.
// clang-format off
constexpr std::array<std::string_view, 32> PUNCT{
    ">>=", "<<=", "->", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "+=", "-=", "*=", "/=", "%=",
    "&=",  "|=",  "^=", "++", "--", "&",  "|",  "^",  "~",  "!",  "<",  ">",  "=",  "+",  "-",  "*"};
// clang-format on
constexpr std::string_view SINGLE = "/%@(){}[],.;:";

// Words WGSL keeps for itself: never names.
// clang-format off
const std::set<std::string, std::less<>>& reserved() {
  static const std::set<std::string, std::less<>> words{
      "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic",
      "discard", "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires",
      "return", "struct", "switch", "true", "var", "while", "NULL", "Self", "abstract", "active", "alignas",
      "alignof", "as", "asm", "asm_fragment", "async", "attribute", "auto", "await", "become",
      "binding_array", "cast", "catch", "class", "co_await", "co_return", "co_yield", "coherent",
      "column_major", "common", "compile", "compile_fragment", "concept", "const_cast", "consteval",
      "constexpr", "constinit", "crate", "debugger", "decltype", "delete", "demote", "demote_to_helper",
      "do", "dynamic_cast", "enum", "explicit", "export", "extends", "extern", "external", "fallthrough",
      "filter", "final", "finally", "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp",
      "impl", "implements", "import", "inline", "instanceof", "interface", "layout", "lowp", "macro",
      "macro_rules", "match", "mediump", "meta", "mod", "module", "move", "mut", "mutable", "namespace",
      "new", "nil", "noexcept", "noinline", "nointerpolation", "noperspective", "null", "nullptr", "of",
      "operator", "package", "packoffset", "partition", "pass", "patch", "pixelfragment", "precise",
      "precision", "premerge", "priv", "protected", "pub", "public", "readonly", "ref", "regardless",
      "register", "reinterpret_cast", "require", "resource", "restrict", "self", "set", "shared", "sizeof",
      "smooth", "snorm", "static", "static_assert", "static_cast", "std", "subroutine", "super", "target",
      "template", "this", "thread_local", "throw", "trait", "try", "type", "typedef", "typeid", "typename",
      "typeof", "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual",
      "volatile", "wgsl", "where", "with", "writeonly", "yield"};
  return words;
}
// clang-format on

}  // namespace

std::expected<std::vector<Token>, Failure> lex(std::string_view s) {
  std::vector<Token> out;
  std::uint32_t line = 1;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && at(i + 1) == '*') {
      // Block comments nest.
      const std::uint32_t start = line;
      int depth = 0;
      do {
        if (i >= s.size()) return fail(start, "a block comment is not closed");
        if (s[i] == '/' && at(i + 1) == '*') {
          ++depth;
          i += 2;
        } else if (s[i] == '*' && at(i + 1) == '/') {
          --depth;
          i += 2;
        } else {
          if (s[i] == '\n') ++line;
          ++i;
        }
      } while (depth > 0);
      continue;
    }
    Token t;
    t.line = line;
    if (ident_start(c)) {
      std::size_t e = i;
      while (e < s.size() && ident_char(s[e])) ++e;
      t.kind = Tok::Ident;
      t.text = std::string(s.substr(i, e - i));
      i = e;
      if (t.text == "_") {
        t.kind = Tok::Punct;
      } else if (t.text.starts_with("__")) {
        return fail(line,
                    fmt::format("'{}' is not a valid name: names cannot begin with two underscores", t.text));
      }
      out.push_back(std::move(t));
      continue;
    }
    if (digit(c) || (c == '.' && digit(at(i + 1)))) {
      std::size_t e = i;
      bool is_float = false;
      if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
        e = i + 2;
        while (hex(at(e))) ++e;
        if (at(e) == '.' || at(e) == 'p' || at(e) == 'P')
          return fail(line, "hexadecimal floating-point literals are not supported");
        if (e == i + 2) return fail(line, "a hexadecimal literal needs digits");
      } else {
        while (digit(at(e))) ++e;
        if (at(e) == '.') {
          is_float = true;
          ++e;
          while (digit(at(e))) ++e;
        }
        if (at(e) == 'e' || at(e) == 'E') {
          std::size_t k = e + 1;
          if (at(k) == '+' || at(k) == '-') ++k;
          if (!digit(at(k))) return fail(line, "an exponent needs digits");
          while (digit(at(k))) ++k;
          e = k;
          is_float = true;
        }
        if (!is_float && c == '0' && e > i + 1) return fail(line, "integer literals cannot begin with 0");
      }
      t.text = std::string(s.substr(i, e - i));
      t.kind = is_float ? Tok::Float : Tok::Int;
      const char x = at(e);
      if (x == 'i' || x == 'u') {
        if (is_float) return fail(line, fmt::format("'{}{}' is not a valid literal", t.text, x));
        t.suffix = x;
        ++e;
      } else if (x == 'f') {
        t.kind = Tok::Float;
        if (t.text.starts_with("0x") || t.text.starts_with("0X"))
          return fail(line, "hexadecimal floating-point literals are not supported");
        t.suffix = 'f';
        ++e;
      } else if (x == 'h') {
        return fail(line, "f16 values are not supported");
      }
      if (ident_char(at(e)))
        return fail(line, fmt::format("'{}' is not a valid literal", s.substr(i, e + 1 - i)));
      i = e;
      out.push_back(std::move(t));
      continue;
    }
    t.kind = Tok::Punct;
    bool matched = false;
    for (std::string_view p : PUNCT) {
      if (p[0] == c && s.substr(i, p.size()) == p) {
        t.text = std::string(p);
        i += p.size();
        matched = true;
        break;
      }
    }
    if (!matched && SINGLE.find(c) != std::string_view::npos) {
      t.text = std::string(1, c);
      ++i;
      matched = true;
    }
    if (!matched) {
      if (static_cast<unsigned char>(c) >= 0x80)
        return fail(line, "only ASCII letters, digits and underscores can make a name");
      return fail(line, fmt::format("unexpected character '{}'", c));
    }
    out.push_back(std::move(t));
  }
  Token end;
  // The end stands on the text's last line, not after its last line feed.
  end.line = line > 1 && s.ends_with('\n') ? line - 1 : line;
  out.push_back(end);
  return out;
}

namespace {

// The names that take template arguments where a type may stand.
// clang-format off
bool templated(std::string_view name) {
  static const std::set<std::string, std::less<>> names{
      "vec2", "vec3", "vec4", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2",
      "mat4x3", "mat4x4", "array", "texture_2d", "ptr", "atomic", "bitcast", "texture_1d", "texture_3d",
      "texture_cube", "texture_2d_array", "texture_cube_array", "texture_multisampled_2d",
      "texture_storage_2d", "texture_storage_1d", "texture_storage_3d", "texture_storage_2d_array"};
  return names.contains(name);
}
// clang-format on

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  std::expected<Module, Failure> module() {
    Module m;
    // Directives come first.
    while (peek_word("enable") || peek_word("requires") || peek_word("diagnostic")) {
      const Token& d = next();
      if (d.text == "enable") return err(d, "extensions ('enable') are not supported");
      if (d.text == "requires") return err(d, "language extensions ('requires') are not supported");
      // diagnostic(…); changes only which messages are shown.
      if (!skip_group()) return std::unexpected(*error_);
      if (!expect(";")) return std::unexpected(*error_);
    }
    while (!at_end()) {
      if (accept(";")) continue;
      auto d = decl();
      if (!d) return std::unexpected(d.error());
      m.decls.push_back(std::move(*d));
    }
    return m;
  }

 private:
  std::vector<Token> t_;
  std::size_t p_ = 0;
  std::optional<Failure> error_;
  int depth_ = 0;
  std::uint32_t last_line_ = 1;  // of the token read last

  static constexpr int MAX_DEPTH = 128;

  const Token& peek(std::size_t k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  bool at_end() const { return peek().kind == Tok::End; }
  const Token& next() {
    const Token& t = t_[p_];
    last_line_ = t.line;
    if (p_ + 1 < t_.size()) ++p_;
    return t;
  }
  bool peek_punct(std::string_view p, std::size_t k = 0) const {
    return peek(k).kind == Tok::Punct && peek(k).text == p;
  }
  bool peek_word(std::string_view w) const { return peek().kind == Tok::Ident && peek().text == w; }
  bool accept(std::string_view p) {
    if (peek_punct(p)) {
      next();
      return true;
    }
    // A closing '>' may hide in '>>', '>=' or '>>='.
    if (p == ">" && peek().kind == Tok::Punct && peek().text.size() > 1 && peek().text[0] == '>') {
      t_[p_].text.erase(0, 1);
      return true;
    }
    return false;
  }
  bool accept_word(std::string_view w) {
    if (!peek_word(w)) return false;
    next();
    return true;
  }
  std::string shown(const Token& t) const {
    if (t.kind == Tok::End) return "the end of the text";
    return fmt::format("'{}{}'", t.text, t.suffix ? std::string(1, t.suffix) : "");
  }
  std::unexpected<Failure> err(const Token& t, std::string message) {
    error_ = Failure{std::move(message), t.line};
    return std::unexpected(*error_);
  }
  bool expect(std::string_view p) {
    if (accept(p)) return true;
    err(peek(), fmt::format("expected '{}', found {}", p, shown(peek())));
    return false;
  }
  std::optional<std::string> name(std::string_view what) {
    const Token& t = peek();
    if (t.kind != Tok::Ident) {
      err(t, fmt::format("expected {}, found {}", what, shown(t)));
      return std::nullopt;
    }
    if (reserved().contains(t.text)) {
      err(t, fmt::format("'{}' is a reserved word and cannot be a name", t.text));
      return std::nullopt;
    }
    next();
    return t.text;
  }
  // A parenthesised group, its contents skipped.
  bool skip_group() {
    if (!expect("(")) return false;
    int depth = 1;
    while (depth > 0) {
      if (at_end()) {
        err(peek(), "expected ')', found the end of the text");
        return false;
      }
      const Token& t = next();
      if (t.kind == Tok::Punct && t.text == "(") ++depth;
      if (t.kind == Tok::Punct && t.text == ")") --depth;
    }
    return true;
  }

  std::expected<std::vector<Attr>, Failure> attrs() {
    std::vector<Attr> out;
    while (accept("@")) {
      Attr a;
      a.line = peek().line;
      if (peek().kind != Tok::Ident)
        return err(peek(), fmt::format("expected an attribute, found {}", shown(peek())));
      a.name = next().text;
      if (accept("(")) {
        std::string arg;
        int depth = 0;
        while (true) {
          if (at_end()) return err(peek(), "expected ')', found the end of the text");
          if (depth == 0 && (peek_punct(")") || peek_punct(","))) {
            if (!arg.empty()) a.args.push_back(arg);
            arg.clear();
            if (accept(")")) break;
            next();
            continue;
          }
          const Token& t = next();
          if (t.kind == Tok::Punct && t.text == "(") ++depth;
          if (t.kind == Tok::Punct && t.text == ")") --depth;
          if (!arg.empty()) arg += ' ';
          arg += t.text;
          if (t.suffix) arg += t.suffix;
        }
      }
      out.push_back(std::move(a));
    }
    return out;
  }

  std::expected<TypeRef, Failure> type() {
    if (++depth_ > MAX_DEPTH) return err(peek(), "the text nests too deeply");
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    TypeRef r;
    r.line = peek().line;
    if (peek().kind != Tok::Ident)
      return err(peek(), fmt::format("expected a type, found {}", shown(peek())));
    r.name = next().text;
    if (templated(r.name) && accept("<")) {
      while (true) {
        // An array's count is an expression: kept as a type named by its
        // text, with the marker '#'.
        if (r.name == "array" && r.args.size() == 1) {
          auto e = expression(true);
          if (!e) return std::unexpected(e.error());
          TypeRef count;
          count.name = "#";
          count.line = (*e)->line;
          count_exprs_.push_back(std::move(*e));
          count.args.clear();
          count.name += std::to_string(count_exprs_.size() - 1);
          r.args.push_back(std::move(count));
        } else if (peek().kind == Tok::Ident && r.name == "ptr" && r.args.empty()) {
          TypeRef space;
          space.name = next().text;
          r.args.push_back(space);
        } else {
          auto a = type();
          if (!a) return a;
          r.args.push_back(std::move(*a));
        }
        if (accept(",")) {
          if (accept(">")) break;
          continue;
        }
        if (!expect(">")) return std::unexpected(*error_);
        break;
      }
    }
    return r;
  }

  std::expected<Decl, Failure> decl() {
    auto a = attrs();
    if (!a) return std::unexpected(a.error());
    Decl d;
    d.attrs = std::move(*a);
    d.line = peek().line;
    const Token& kw = peek();
    if (accept_word("struct")) {
      d.kind = DK::Struct;
      auto n = name("a struct name");
      if (!n) return std::unexpected(*error_);
      d.name = *n;
      if (!expect("{")) return std::unexpected(*error_);
      while (!accept("}")) {
        auto ma = attrs();
        if (!ma) return std::unexpected(ma.error());
        Member m;
        m.attrs = std::move(*ma);
        m.line = peek().line;
        auto mn = name("a member name");
        if (!mn) return std::unexpected(*error_);
        m.name = *mn;
        if (!expect(":")) return std::unexpected(*error_);
        auto mt = type();
        if (!mt) return std::unexpected(mt.error());
        m.type = std::move(*mt);
        d.members.push_back(std::move(m));
        if (!accept(",")) {
          if (!expect("}")) return std::unexpected(*error_);
          break;
        }
      }
      accept(";");
      return d;
    }
    if (accept_word("alias")) {
      d.kind = DK::Alias;
      auto n = name("an alias name");
      if (!n) return std::unexpected(*error_);
      d.name = *n;
      if (!expect("=")) return std::unexpected(*error_);
      auto t = type();
      if (!t) return std::unexpected(t.error());
      d.type = std::move(*t);
      if (!expect(";")) return std::unexpected(*error_);
      return d;
    }
    if (peek_word("const_assert")) {
      next();
      d.kind = DK::ConstAssert;
      auto e = expression();
      if (!e) return std::unexpected(e.error());
      d.value = std::move(*e);
      if (!expect(";")) return std::unexpected(*error_);
      return d;
    }
    if (peek_word("override")) return err(kw, "'override' declarations are not supported");
    if (peek_word("const") || peek_word("var") || peek_word("let")) {
      if (peek_word("let")) return err(kw, "'let' cannot stand at module scope; use 'const'");
      d.kind = peek_word("const") ? DK::Const : DK::Var;
      next();
      if (d.kind == DK::Var && accept("<")) {
        auto s = name("an address space");
        if (!s) return std::unexpected(*error_);
        d.space = *s;
        if (accept(",")) {
          if (peek().kind != Tok::Ident) return err(peek(), "expected an access mode");
          next();
        }
        if (!expect(">")) return std::unexpected(*error_);
      }
      auto n = name("a name");
      if (!n) return std::unexpected(*error_);
      d.name = *n;
      if (accept(":")) {
        auto t = type();
        if (!t) return std::unexpected(t.error());
        d.type = std::move(*t);
      }
      if (accept("=")) {
        auto e = expression();
        if (!e) return std::unexpected(e.error());
        d.value = std::move(*e);
      }
      if (!expect(";")) return std::unexpected(*error_);
      return d;
    }
    if (accept_word("fn")) {
      d.kind = DK::Fn;
      auto n = name("a function name");
      if (!n) return std::unexpected(*error_);
      d.name = *n;
      if (!expect("(")) return std::unexpected(*error_);
      while (!accept(")")) {
        auto pa = attrs();
        if (!pa) return std::unexpected(pa.error());
        Param p;
        p.attrs = std::move(*pa);
        p.line = peek().line;
        auto pn = name("a parameter name");
        if (!pn) return std::unexpected(*error_);
        p.name = *pn;
        if (!expect(":")) return std::unexpected(*error_);
        auto pt = type();
        if (!pt) return std::unexpected(pt.error());
        p.type = std::move(*pt);
        d.params.push_back(std::move(p));
        if (!accept(",")) {
          if (!expect(")")) return std::unexpected(*error_);
          break;
        }
      }
      if (accept("->")) {
        auto ra = attrs();
        if (!ra) return std::unexpected(ra.error());
        d.result_attrs = std::move(*ra);
        auto rt = type();
        if (!rt) return std::unexpected(rt.error());
        d.type = std::move(*rt);
      }
      auto b = block();
      if (!b) return std::unexpected(b.error());
      d.body = std::move(*b);
      d.end_line = last_line_;
      return d;
    }
    if (peek_word("enable")) return err(kw, "extensions ('enable') are not supported");
    if (peek_word("requires")) return err(kw, "language extensions ('requires') are not supported");
    if (peek_word("diagnostic"))
      return err(kw, "a 'diagnostic' directive must come before every declaration");
    return err(kw, fmt::format("expected a declaration, found {}", shown(kw)));
  }

  std::expected<Block, Failure> block() {
    if (++depth_ > MAX_DEPTH) return err(peek(), "the text nests too deeply");
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    if (!expect("{")) return std::unexpected(*error_);
    Block out;
    while (!accept("}")) {
      if (at_end()) return err(peek(), "expected '}', found the end of the text");
      if (accept(";")) continue;
      auto s = statement();
      if (!s) return std::unexpected(s.error());
      out.push_back(std::move(*s));
    }
    return out;
  }

  // let, var, const, an assignment, an increment or a call: the statements
  // that `for` takes too. No ';' read.
  std::expected<StmtP, Failure> simple() {
    auto s = std::make_unique<Stmt>();
    s->line = peek().line;
    if (peek_word("let") || peek_word("var") || peek_word("const")) {
      const std::string kw = next().text;
      s->kind = kw == "let" ? SK::Let : kw == "var" ? SK::Var : SK::Const;
      if (s->kind == SK::Var && accept("<")) {
        auto sp = name("an address space");
        if (!sp) return std::unexpected(*error_);
        if (*sp != "function")
          return err(peek(), fmt::format("a function's variable cannot be in the '{}' address space", *sp));
        if (!expect(">")) return std::unexpected(*error_);
      }
      auto n = name("a name");
      if (!n) return std::unexpected(*error_);
      s->name = *n;
      if (accept(":")) {
        auto t = type();
        if (!t) return std::unexpected(t.error());
        s->type = std::move(*t);
      }
      if (accept("=")) {
        auto e = expression();
        if (!e) return std::unexpected(e.error());
        s->value = std::move(*e);
      } else if (s->kind != SK::Var) {
        return err(peek(), fmt::format("'{}' needs a value", s->name));
      }
      return s;
    }
    if (accept("_")) {
      s->kind = SK::Assign;
      s->op.assign(1, '=');  // (assigning the literal trips a false -Wrestrict in g++ 12)
      if (!expect("=")) return std::unexpected(*error_);
      auto e = expression();
      if (!e) return std::unexpected(e.error());
      s->value = std::move(*e);
      return s;
    }
    auto lhs = unary();
    if (!lhs) return lhs.error().message.empty() ? std::unexpected(*error_) : std::unexpected(lhs.error());
    const Token& op = peek();
    static const std::set<std::string, std::less<>> ops{
        "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
    if (op.kind == Tok::Punct && (op.text == "++" || op.text == "--")) {
      next();
      s->kind = SK::Assign;
      s->op = op.text;
      s->target = std::move(*lhs);
      return s;
    }
    if (op.kind == Tok::Punct && ops.contains(op.text)) {
      s->line = op.line;  // an assignment's faults are placed at its operator
      s->op = next().text;
      s->kind = SK::Assign;
      s->target = std::move(*lhs);
      auto e = expression();
      if (!e) return std::unexpected(e.error());
      s->value = std::move(*e);
      return s;
    }
    if ((*lhs)->kind == EK::Call) {
      s->kind = SK::Call;
      s->value = std::move(*lhs);
      return s;
    }
    return err(op, fmt::format("expected a statement, found {}", shown(op)));
  }

  std::expected<StmtP, Failure> statement() {
    auto s = std::make_unique<Stmt>();
    s->line = peek().line;
    const Token& t = peek();
    if (peek_punct("@")) return err(t, "attributes on statements are not supported");
    if (peek_punct("{")) {
      s->kind = SK::Block;
      auto b = block();
      if (!b) return std::unexpected(b.error());
      s->body = std::move(*b);
      return s;
    }
    if (t.kind == Tok::Ident) {
      const std::string w = t.text;
      if (w == "return") {
        next();
        s->kind = SK::Return;
        if (!peek_punct(";")) {
          auto e = expression();
          if (!e) return std::unexpected(e.error());
          s->value = std::move(*e);
        }
        if (!expect(";")) return std::unexpected(*error_);
        return s;
      }
      if (w == "if") return if_statement();
      if (w == "switch") {
        next();
        s->kind = SK::Switch;
        auto e = expression();
        if (!e) return std::unexpected(e.error());
        s->value = std::move(*e);
        if (!expect("{")) return std::unexpected(*error_);
        while (!accept("}")) {
          Case c;
          c.line = peek().line;
          if (accept_word("default")) {
            c.has_default = true;
          } else if (accept_word("case")) {
            while (true) {
              if (accept_word("default")) {
                c.has_default = true;
              } else {
                auto sel = expression();
                if (!sel) return std::unexpected(sel.error());
                c.selectors.push_back(std::move(*sel));
              }
              if (!accept(",")) break;
              if (peek_punct(":") || peek_punct("{")) break;
            }
          } else {
            return err(peek(), fmt::format("expected 'case' or 'default', found {}", shown(peek())));
          }
          accept(":");
          auto b = block();
          if (!b) return std::unexpected(b.error());
          c.body = std::move(*b);
          s->cases.push_back(std::move(c));
        }
        return s;
      }
      if (w == "loop") {
        next();
        s->kind = SK::Loop;
        if (!expect("{")) return std::unexpected(*error_);
        while (!accept("}")) {
          if (at_end()) return err(peek(), "expected '}', found the end of the text");
          if (accept(";")) continue;
          if (peek_word("continuing")) {
            next();
            if (!expect("{")) return std::unexpected(*error_);
            while (!accept("}")) {
              if (at_end()) return err(peek(), "expected '}', found the end of the text");
              if (accept(";")) continue;
              if (peek_word("break") && peek(1).kind == Tok::Ident && peek(1).text == "if") {
                next();
                next();
                auto e = expression();
                if (!e) return std::unexpected(e.error());
                s->break_if = std::move(*e);
                if (!expect(";")) return std::unexpected(*error_);
                if (!expect("}")) return std::unexpected(*error_);
                break;
              }
              auto c = statement();
              if (!c) return std::unexpected(c.error());
              s->continuing.push_back(std::move(*c));
            }
            if (!expect("}")) return std::unexpected(*error_);
            break;
          }
          auto b = statement();
          if (!b) return std::unexpected(b.error());
          s->body.push_back(std::move(*b));
        }
        return s;
      }
      if (w == "for") {
        next();
        s->kind = SK::For;
        if (!expect("(")) return std::unexpected(*error_);
        if (!peek_punct(";")) {
          auto i = simple();
          if (!i) return std::unexpected(i.error());
          s->init = std::move(*i);
        }
        if (!expect(";")) return std::unexpected(*error_);
        if (!peek_punct(";")) {
          auto c = expression();
          if (!c) return std::unexpected(c.error());
          s->value = std::move(*c);
        }
        if (!expect(";")) return std::unexpected(*error_);
        if (!peek_punct(")")) {
          auto u = simple();
          if (!u) return std::unexpected(u.error());
          if ((*u)->kind == SK::Let || (*u)->kind == SK::Var || (*u)->kind == SK::Const)
            return err(peek(), "a for loop's update cannot declare");
          s->update = std::move(*u);
        }
        if (!expect(")")) return std::unexpected(*error_);
        auto b = block();
        if (!b) return std::unexpected(b.error());
        s->body = std::move(*b);
        return s;
      }
      if (w == "while") {
        next();
        s->kind = SK::While;
        auto c = expression();
        if (!c) return std::unexpected(c.error());
        s->value = std::move(*c);
        auto b = block();
        if (!b) return std::unexpected(b.error());
        s->body = std::move(*b);
        return s;
      }
      if (w == "break" || w == "continue" || w == "discard") {
        next();
        if (w == "break" && peek_word("if")) return err(t, "'break if' can only end a continuing block");
        s->kind = w == "break" ? SK::Break : w == "continue" ? SK::Continue : SK::Discard;
        if (!expect(";")) return std::unexpected(*error_);
        return s;
      }
      if (w == "const_assert") {
        next();
        s->kind = SK::ConstAssert;
        auto e = expression();
        if (!e) return std::unexpected(e.error());
        s->value = std::move(*e);
        if (!expect(";")) return std::unexpected(*error_);
        return s;
      }
    }
    auto simple_statement = simple();
    if (!simple_statement) return simple_statement;
    if (!expect(";")) return std::unexpected(*error_);
    return simple_statement;
  }

  std::expected<StmtP, Failure> if_statement() {
    auto s = std::make_unique<Stmt>();
    s->line = next().line;  // 'if'
    s->kind = SK::If;
    auto c = expression();
    if (!c) return std::unexpected(c.error());
    s->value = std::move(*c);
    auto b = block();
    if (!b) return std::unexpected(b.error());
    s->body = std::move(*b);
    if (accept_word("else")) {
      if (peek_word("if")) {
        auto e = if_statement();
        if (!e) return e;
        s->otherwise.push_back(std::move(*e));
      } else {
        auto o = block();
        if (!o) return std::unexpected(o.error());
        s->otherwise = std::move(*o);
      }
    }
    return s;
  }

  // Binary operators by precedence, loosest first. WGSL keeps some of them
  // apart (a bitwise operator may not meet a comparison or another bitwise
  // operator unparenthesised); those mixes are refused below.
  static int level(std::string_view op) {
    if (op == "||") return 1;
    if (op == "&&") return 2;
    if (op == "|") return 3;
    if (op == "^") return 4;
    if (op == "&") return 5;
    if (op == "==" || op == "!=") return 6;
    if (op == "<" || op == ">" || op == "<=" || op == ">=") return 7;
    if (op == "<<" || op == ">>") return 8;
    if (op == "+" || op == "-") return 9;
    if (op == "*" || op == "/" || op == "%") return 10;
    return 0;
  }

 public:
  // In a template list a bare '>' closes the list.
  std::expected<ExprP, Failure> expression(bool in_template = false) { return binary(1, in_template); }

 private:
  std::expected<ExprP, Failure> binary(int min, bool in_template) {
    if (++depth_ > MAX_DEPTH) return err(peek(), "the text nests too deeply");
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    auto lhs = unary();
    if (!lhs) return lhs;
    while (true) {
      const Token& op = peek();
      if (op.kind != Tok::Punct) break;
      const int l = level(op.text);
      if (l == 0 || l < min) break;
      if (in_template && (op.text == ">" || op.text == ">=" || op.text == ">>")) break;
      const std::string o = next().text;
      auto rhs = binary(l + 1, in_template);
      if (!rhs) return rhs;
      // WGSL keeps some operators apart: a relation, a shift or a bitwise
      // operator takes no unparenthesised binary operand of its kind or
      // looser (a bitwise one chains only with itself on the left), and
      // '&&' and '||' take relations and tighter.
      const auto bare = [](const Expr& x) { return x.kind == EK::Binary && !x.paren; };
      const auto refused = [&](const Expr& side, bool left) {
        if (!bare(side)) return false;
        const int s = level(side.text);
        if (left && side.text == o && (l <= 5)) return false;
        if (l <= 2) return s < 6;
        if (l <= 5) return true;
        if (l <= 8) return s <= 8;
        return false;
      };
      if (refused(**lhs, true) || refused(**rhs, false))
        return err(op, fmt::format("'{}' needs parentheses to be combined with the expression beside it", o));
      auto e = std::make_unique<Expr>();
      e->kind = EK::Binary;
      e->text = o;
      e->line = op.line;
      e->args.push_back(std::move(*lhs));
      e->args.push_back(std::move(*rhs));
      lhs = std::move(e);
    }
    return lhs;
  }

  std::expected<ExprP, Failure> unary() {
    if (++depth_ > MAX_DEPTH) return err(peek(), "the text nests too deeply");
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    const Token& t = peek();
    if (t.kind == Tok::Punct &&
        (t.text == "-" || t.text == "!" || t.text == "~" || t.text == "&" || t.text == "*")) {
      if (t.text == "&" || t.text == "*") return err(t, "pointers are not supported");
      next();
      auto inner = unary();
      if (!inner) return inner;
      auto e = std::make_unique<Expr>();
      e->kind = EK::Unary;
      e->text = t.text;
      e->line = t.line;
      e->args.push_back(std::move(*inner));
      return e;
    }
    auto p = primary();
    if (!p) return p;
    return postfix(std::move(*p));
  }

  std::expected<ExprP, Failure> postfix(ExprP e) {
    while (true) {
      const Token& t = peek();
      if (accept(".")) {
        if (peek().kind != Tok::Ident)
          return err(peek(), fmt::format("expected a member name, found {}", shown(peek())));
        auto m = std::make_unique<Expr>();
        m->kind = EK::Member;
        m->line = t.line;
        m->text = next().text;
        m->args.push_back(std::move(e));
        e = std::move(m);
      } else if (accept("[")) {
        auto i = expression();
        if (!i) return i;
        if (!expect("]")) return std::unexpected(*error_);
        auto m = std::make_unique<Expr>();
        m->kind = EK::Index;
        m->line = t.line;
        m->args.push_back(std::move(e));
        m->args.push_back(std::move(*i));
        e = std::move(m);
      } else {
        return e;
      }
    }
  }

  std::expected<ExprP, Failure> primary() {
    const Token& t = peek();
    auto e = std::make_unique<Expr>();
    e->line = t.line;
    if (t.kind == Tok::Int || t.kind == Tok::Float) {
      e->kind = t.kind == Tok::Int ? EK::Int : EK::Float;
      e->text = t.text;
      e->suffix = t.suffix;
      next();
      return e;
    }
    if (accept("(")) {
      auto inner = expression();
      if (!inner) return inner;
      if (!expect(")")) return std::unexpected(*error_);
      (*inner)->paren = true;
      return inner;
    }
    if (t.kind != Tok::Ident) return err(t, fmt::format("expected an expression, found {}", shown(t)));
    if (t.text == "true" || t.text == "false") {
      e->kind = EK::Bool;
      e->text = next().text;
      return e;
    }
    if (reserved().contains(t.text))
      return err(t, fmt::format("'{}' is a reserved word and cannot be a name", t.text));
    if (templated(t.text) && peek_punct("<", 1)) {
      auto ty = type();
      if (!ty) return std::unexpected(ty.error());
      e->type = std::move(*ty);
      e->kind = EK::Call;
      e->text = e->type.name;
      if (!peek_punct("("))
        return err(peek(), fmt::format("expected '(' after the type, found {}", shown(peek())));
    } else {
      e->kind = EK::Name;
      e->text = next().text;
    }
    if (accept("(")) {
      e->kind = EK::Call;
      while (!accept(")")) {
        auto a = expression();
        if (!a) return a;
        e->args.push_back(std::move(*a));
        if (!accept(",")) {
          if (!expect(")")) return std::unexpected(*error_);
          break;
        }
      }
    }
    return e;
  }

 public:
  std::vector<ExprP> count_exprs_;
};

}  // namespace

std::expected<Module, Failure> parse(std::string_view text) {
  auto tokens = lex(text);
  if (!tokens) return std::unexpected(tokens.error());
  Parser p(std::move(*tokens));
  auto m = p.module();
  if (!m) return m;
  m->counts = std::move(p.count_exprs_);
  return m;
}

}  // namespace zelmor_shader::wgsl
