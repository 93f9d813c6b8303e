// The WGSL front end's inside: tokens, the syntax tree the parser makes and
// the emitter walks. Private to this library.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-shader/translate.hpp"

namespace zelmor_shader::wgsl {

using translate::Failure;

enum class Tok : std::uint8_t { Ident, Int, Float, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // the source text; for literals without their suffix
  char suffix = 0;   // 'i', 'u' or 'f' after a literal, else 0
  std::uint32_t line = 1;
};

// The text as tokens, comments and blanks dropped; the last token is End.
std::expected<std::vector<Token>, Failure> lex(std::string_view text);

struct Attr {
  std::string name;
  std::vector<std::string> args;  // each argument's tokens, joined
  std::uint32_t line = 1;
};

// A type as written: a name with template arguments (types, or an
// expression's text for an array's count).
struct TypeRef {
  std::string name;
  std::vector<TypeRef> args;
  std::uint32_t line = 1;
  bool empty() const { return name.empty(); }
};

struct Expr;
using ExprP = std::unique_ptr<Expr>;

enum class EK : std::uint8_t {
  Int,     // text, suffix
  Float,   // text, suffix
  Bool,    // text "true"/"false"
  Name,    // text
  Call,    // text (callee name) or type (templated), args
  Member,  // args[0], text
  Index,   // args[0], args[1]
  Unary,   // text (op), args[0]
  Binary,  // text (op), args[0], args[1]
};

struct Expr {
  EK kind;
  std::string text;
  char suffix = 0;
  TypeRef type;  // Call: a templated callee such as vec3<f32> or bitcast<u32>
  std::vector<ExprP> args;
  std::uint32_t line = 1;
  bool paren = false;  // written in parentheses
};

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;
using Block = std::vector<StmtP>;

enum class SK : std::uint8_t {
  Let,     // name, type, value
  Var,     // name, type, value (may be empty)
  Const,   // name, type, value
  Assign,  // op ("=", "+=", …, "++", "--"), target (empty for "_ ="), value
  Call,    // value: the call
  Return,  // value (may be empty)
  If,      // value: condition, body, otherwise (one If, or a block)
  Switch,  // value, cases
  Loop,    // body, continuing, break_if (may be empty)
  For,     // init (may be empty), value: condition (may be empty), update, body
  While,   // value, body
  Break,
  Continue,
  Discard,
  Block,        // body
  ConstAssert,  // value
};

struct Case {
  std::vector<ExprP> selectors;  // empty entries stand for `default`
  bool has_default = false;
  Block body;
  std::uint32_t line = 1;
};

struct Stmt {
  SK kind;
  std::string name;
  std::string op;
  TypeRef type;
  ExprP target;
  ExprP value;
  Block body;
  Block otherwise;
  Block continuing;
  ExprP break_if;
  std::vector<Case> cases;
  StmtP init;
  StmtP update;
  std::uint32_t line = 1;
};

struct Member {
  std::string name;
  TypeRef type;
  std::vector<Attr> attrs;
  std::uint32_t line = 1;
};

struct Param {
  std::string name;
  TypeRef type;
  std::vector<Attr> attrs;
  std::uint32_t line = 1;
};

enum class DK : std::uint8_t { Struct, Alias, Const, Var, Fn, ConstAssert };

struct Decl {
  DK kind;
  std::string name;
  std::vector<Attr> attrs;
  std::uint32_t line = 1;
  // Struct
  std::vector<Member> members;
  // Alias, Const, Var: the type; Fn: the result type
  TypeRef type;
  std::string space;  // Var: "uniform", "private", … or empty
  ExprP value;        // Const, Var, ConstAssert
  // Fn
  std::vector<Param> params;
  std::vector<Attr> result_attrs;
  Block body;
  std::uint32_t end_line = 1;  // of the closing brace
};

struct Module {
  std::vector<Decl> decls;
  // The count expressions of array types, named "#<index>" in their TypeRef.
  std::vector<ExprP> counts;
};

std::expected<Module, Failure> parse(std::string_view text);

}  // namespace zelmor_shader::wgsl
