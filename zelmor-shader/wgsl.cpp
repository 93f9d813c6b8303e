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
#include "zelmor-shader/wgsl_emit.hpp"

namespace zelmor_shader::wgsl {

namespace emit {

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


}  // namespace emit

using emit::Emitter;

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
