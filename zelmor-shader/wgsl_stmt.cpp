// The WGSL checker's statements, and what a block of them does to the flow
// of control.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zelmor-shader/wgsl_emit.hpp"

namespace zelmor_shader::wgsl::emit {

// Whether the statements hold a 'break' that leaves the loop they stand in
// (one inside a switch or an inner loop leaves that instead).
bool breaks(const Block& b) {
  // Switch, loop, for and while statements give false here even when they hold a break, because
  // that break leaves the inner construct. For example, a loop whose body is only a switch with a
  // break in a case counts as having no break of its own.
  return std::any_of(b.begin(), b.end(), [](const StmtP& x) {
    return x->kind == SK::Break || (x->kind == SK::Block && breaks(x->body)) ||
           (x->kind == SK::If && (breaks(x->body) || breaks(x->otherwise)));
  });
}

// Whether the statements hold a 'continue' of the loop they stand in.
bool continues(const Block& b) {
  // Unlike a break, a continue inside a switch still belongs to the surrounding loop, so the
  // bodies of the cases are searched too. Inner loops are left out, since they take their own
  // continues.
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
    // A return leaves the whole function from any depth, so this search goes into inner loops and
    // their continuing blocks as well.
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
      // Without an else, the path where the condition is false runs on past the statement, so an
      // if needs both branches to return.
      return !s.otherwise.empty() && returns(s.body) && returns(s.otherwise);
    case SK::Switch:
      // A value that matches no case skips every body, hence the demand for a default beside
      // returning cases.
      return std::all_of(s.cases.begin(), s.cases.end(), [](const Case& c) { return returns(c.body); }) &&
             std::any_of(s.cases.begin(), s.cases.end(), [](const Case& c) { return c.has_default; });
    case SK::Loop:
      // A loop left only by returning returns.
      return !breaks(s.body) && !s.break_if;
    // A for or a while lands here, so a return inside one never counts as ending the statements.
    default:
      return false;
  }
}
// One returning statement at any position is enough, and an empty block does not return.
bool returns(const Block& b) {
  return std::any_of(b.begin(), b.end(), [](const StmtP& s) { return returns(*s); });
}


// Emits the statements in order and stops at the first that fails. After a failure the scope stays
// pushed and the output is half written, so false has to be handed straight up, as the callers
// here do. A caller that passes new_scope as false must have pushed the scope already and must pop
// it itself.
bool Emitter::block(const Block& b, int indent, bool new_scope) {
  if (new_scope) scopes_.emplace_back();
  for (const StmtP& s : b)
    if (!statement(*s, indent)) return false;
  if (new_scope) scopes_.pop_back();
  return true;
}

// Checks a let, var or const, writes its GLSL declaration and enters it in the innermost scope.
// The name is entered only after the value has been processed, so in 'let x = x + 1' the x on the
// right is still the outer one.
bool Emitter::declare(const Stmt& s, int indent, bool in_for) {
  std::optional<Type> declared;
  if (!s.type.empty()) {
    declared = resolve(s.type);
    if (!declared) return false;
    if (!constructible(*declared))
      return err(s.line, fmt::format("'{}' cannot be held in a variable", wgsl_type(*declared))), false;
  }
  // Only the innermost scope is searched, so a name may hide one from an outer scope but may not
  // repeat one in its own.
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
  // A const with no written type and an abstract value gets no GLSL declaration. Its type and
  // value live only in the scope entry, which keeps the abstract type for later uses.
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
    // A written type makes the value convert to it. Otherwise an abstract value must first settle
    // on a concrete type, as GLSL has no abstract ones: 'var n = 1' makes n an i32.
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
    // WGSL starts a variable without a value at zero, while a GLSL local starts undefined, so the
    // zero is written out.
    text = zero(t);
  }
  // This catches a var whose type comes from its value, which the check on a written type does not
  // see.
  if (t.k == K::Texture || t.k == K::Sampler) {
    if (s.kind == SK::Var)
      return err(s.line, fmt::format("'{}' cannot be held in a variable", wgsl_type(t))), false;
  }
  l.glsl = local_name(s.name);
  // A let varies only if its value does. A var also varies when it is declared under varying
  // control flow.
  l.varying = (s.value && varying(*s.value)) || (s.kind == SK::Var && varying_flow());
  l.type = t;
  l.mutable_ = s.kind == SK::Var;
  if (t.k == K::Texture || t.k == K::Sampler) {
    // A let of a texture or a sampler names the same resource.
    l.glsl = text;
    scopes_.back()[s.name] = l;
    return true;
  }
  // Inside a loop with a continuing block, names from the top level of the body must outlive the
  // inner do's braces. The declaration goes to the hoisted text and a plain assignment stays in
  // place, so the variable still gets its starting value on each pass. Deeper blocks have more
  // scopes than hoist_depth_ and declare as usual.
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

// Returns the assignment as text without a semicolon, so that a statement and a for clause can
// share it. An empty string means the statement is valid but has nothing to emit; nullopt means an
// error.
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
    // For a target such as 'a.b[i]' the walk ends at a, so a varying write to one element marks
    // the whole variable. The mark is never taken back here, even by a later uniform write.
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
    // The first character of the operator gives the sign, so 'i++' becomes 'i += 1', or 'i += 1u'
    // for a u32, since GLSL ES does not convert int to uint by itself.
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
  // Dropping the trailing '=' leaves the binary operator: '+=' gives '+', and '<<=' gives '<<'.
  op.text = s.op.substr(0, s.op.size() - 1);
  op.line = s.line;
  // Borrowed, not owned: released before returning.
  op.args.emplace_back(const_cast<Expr*>(s.target.get()));
  op.args.emplace_back(const_cast<Expr*>(s.value.get()));
  auto r = binary(op);
  // Both releases come before the check of r, because an early return would otherwise let op
  // delete nodes that the statement owns.
  op.args[0].release();
  op.args[1].release();
  if (!r) return std::nullopt;
  auto x = as(*r, t->type, s.line, "the value assigned");
  if (!x) return std::nullopt;
  return fmt::format("{} = {}", t->text, *x);
}

bool Emitter::return_statement(const Stmt& s, int indent) {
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

bool Emitter::if_statement(const Stmt& s, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  auto c = expr(*s.value);
  if (!c) return false;
  if (c->type.k != K::Bool)
    return err(s.line, fmt::format("a condition must be bool, not '{}'", wgsl_type(c->type))), false;
  line(s.line, indent);
  out_ += "if (" + c->text + ") {\n";
  // The answer is kept in v because the body may assign to variables of the condition and make
  // them varying. Asking again afterwards could give another answer and leave varying_depth_
  // unbalanced.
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

// Emits each case as its labels followed by a braced body and a 'break', since WGSL cases do not
// fall through and GLSL ones do. A case with selectors 1 and 2 becomes 'case 1: case 2: { ... }
// break;'.
bool Emitter::switch_statement(const Stmt& s, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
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
  // The empty flag makes a break in a case a plain one, even when the surrounding loop uses a
  // flag. Being marked as a switch, the entry does not count as a loop for 'continue'.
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
      // Selectors are compared by value, not by spelling, across all cases of the switch. A long
      // double holds every i32 and u32 exactly.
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
  if (varies && std::any_of(s.cases.begin(), s.cases.end(), [](const Case& k) { return has_return(k.body); }))
    varying_exit_ = true;
  if (defaults != 1)
    return err(s.line, defaults ? "a switch has only one default" : "a switch needs a default"), false;
  out_ += pad + "}\n";
  return true;
}

bool Emitter::loop_statement(const Stmt& s, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  if (!exits(s)) return err(s.line, "the loop never ends: it has no break and no return"), false;
  line(s.line, indent);
  // With nothing to run between passes, GLSL's own break and continue already do the right thing,
  // so a bare endless for is enough.
  if (s.continuing.empty() && !s.break_if) {
    out_ += "for (;;) {\n";
    breakables_.push_back({false, ""});
    // This is asked before the body is emitted and raises the depth for all of it: once some
    // invocations have left, even the statements ahead of the break run for only the rest.
    const bool loop_varies = leaves_on_varying(s.body);
    varying_depth_ += loop_varies;
    if (!block(s.body, indent + 1)) return false;
    varying_depth_ -= loop_varies;
    breakables_.pop_back();
    out_ += pad + "}\n";
    return true;
  }
  return continuing_loop(s, indent);
}

// A loop with a continuing block or a 'break if'.
bool Emitter::continuing_loop(const Stmt& s, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  // The body runs in a one-pass inner loop, so that 'continue' reaches
  // the continuing block; a 'break' of the loop sets a flag and leaves
  // the inner loop first.
  const bool loop_varies = leaves_on_varying(s.body);
  varying_depth_ += loop_varies;
  // The counter gives each such loop its own flag name, so nested loops do not share one.
  const std::string flag = fmt::format("{}brk{}", GEN, ++made_);
  out_ += "for (;;) {\n";
  breakables_.push_back({false, flag});
  scopes_.emplace_back();  // the continuing block sees the body's names
  std::string hoisted, body;
  std::string* const saved_hoist = hoist_;
  const std::size_t saved_depth = hoist_depth_;
  hoist_ = &hoisted;
  // The depth is taken after the push, and the body is then emitted without a scope of its own.
  // Otherwise no declaration in the body would match hoist_depth_ and none would be hoisted.
  hoist_depth_ = scopes_.size();
  // Swapping sends the body's output to a separate string, because the hoisted declarations must
  // come before it but are known only once it has been emitted. The second swap comes before the
  // check of ok, so out_ is whole again on failure too.
  std::swap(body, out_);
  const bool ok = block(s.body, indent + 2, false);
  std::swap(body, out_);
  hoist_ = saved_hoist;
  hoist_depth_ = saved_depth;
  if (!ok) return false;
  breakables_.pop_back();
  // The flag is declared inside the outer for, so each pass starts with it false. The order is
  // flag, hoisted names, inner do with the body, test of the flag, continuing block, then the
  // 'break if' test.
  out_ += fmt::format("{}  bool {} = false;\n{}{}  do {{\n{}", pad, flag, hoisted, pad, body);
  out_ += fmt::format("{}  }} while (false);\n{}  if ({}) break;\n", pad, pad, flag);
  // The continuing block stands after the inner do, directly in the outer for, so a break there
  // needs no flag.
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
  // The two pops match the scopes of the continuing block and of the body, both kept open until
  // the 'break if' condition has been emitted.
  scopes_.pop_back();
  scopes_.pop_back();
  varying_depth_ -= loop_varies;
  out_ += pad + "}\n";
  return true;
}

// The three clauses of a for loop, after its "for (".
bool Emitter::for_header(const Stmt& s, int indent) {
  if (s.init) {
    if (s.init->kind == SK::Let || s.init->kind == SK::Var || s.init->kind == SK::Const) {
      if (!declare(*s.init, indent, true)) return false;
      if (s.init->kind == SK::Const || out_.back() != ';') out_ += ";";
    } else {
      // A call is not an assignment, so t starts empty for it and is filled from the call's
      // expression just below.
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
  return true;
}

bool Emitter::for_statement(const Stmt& s, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  if (!s.value && !exits(s))
    return err(s.line, "the for loop never ends: it has no condition, break or return"), false;
  // This scope holds the names of the init clause, which the condition, the update and the body
  // all see; it is popped after the loop so that they end with it.
  scopes_.emplace_back();
  line(s.line, indent);
  out_ += "for (";
  if (!for_header(s, indent)) return false;
  out_ += ") {\n";
  breakables_.push_back({false, ""});
  // The header has been emitted by now, so the marks set by its init and update clauses already
  // count when the condition is asked whether it varies.
  const bool varies = (s.value && varying(*s.value)) || leaves_on_varying(s.body);
  varying_depth_ += varies;
  if (!block(s.body, indent + 1)) return false;
  varying_depth_ -= varies;
  breakables_.pop_back();
  out_ += pad + "}\n";
  scopes_.pop_back();
  return true;
}

// A GLSL while tests its condition before each pass and again after a continue, as WGSL does, so
// no flag or inner loop is needed.
bool Emitter::while_statement(const Stmt& s, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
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
      // Empty text is a valid statement with no effect, such as assigning a texture to '_', so not
      // even a line mark is written.
      if (text->empty()) return true;
      line(s.line, indent);
      out_ += *text + ";\n";
      return true;
    }
    case SK::Return:
      return return_statement(s, indent);
    case SK::If:
      return if_statement(s, indent);
    case SK::Switch:
      return switch_statement(s, indent);
    case SK::Loop:
      return loop_statement(s, indent);
    case SK::For:
      return for_statement(s, indent);
    case SK::While:
      return while_statement(s, indent);
    case SK::Break:
      if (breakables_.empty()) return err(s.line, "'break' stands outside a loop or switch"), false;
      line(s.line, indent);
      // Only the innermost entry counts. With a flag, the break leaves just the one-pass inner
      // loop, and the test after that loop then leaves the real one.
      if (!breakables_.back().flag.empty())
        out_ += fmt::format("{{ {} = true; break; }}\n", breakables_.back().flag);
      else
        out_ += "break;\n";
      return true;
    case SK::Continue: {
      // The whole stack is searched, since a continue may stand in a switch inside a loop. In a
      // loop with a continuing block it reaches the inner do's false condition and so falls
      // through to that block.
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
    // The assertion is settled during translation and leaves nothing in the output.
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

}  // namespace zelmor_shader::wgsl::emit
