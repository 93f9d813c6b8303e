#!/usr/bin/env python3
"""Expands the hub's one list of operations (operations.toml) into C++.

Usage: generate.py operations.toml OUTPUT_FOLDER [exec | window]

Writes, under OUTPUT_FOLDER/zelmor-api/: operation.hpp (the operations by
index), pending.hpp/.cpp (stand-ins for records not built yet), params.hpp and
params_N.cpp (the parameter records), api.hpp (the interface and the
catalogue's declaration), catalogue.cpp, request.hpp/.cpp, response.hpp/.cpp,
dispatch.cpp and local.hpp/.cpp (the typed client). A file whose text did not
change is left alone, so that a build after an edit of the list recompiles
only what it must.

With `exec`, writes instead the plane's part, under
OUTPUT_FOLDER/ovanti-zelmor/control_plane/plane/: exec_operations.inc (the declarations
of the operations `Exec` carries out, included inside the class),
exec_forwards.cpp (the forwarders of those the store or the plane's code
carries out) and exec_ops.hpp (the declarations of the plane's code each of
those calls). With
`window`, writes the window's edits that are one operation each, under
OUTPUT_FOLDER/ovanti-zelmor/gui/application/: op/api_list.hpp (their list), and
app/send_table.inc and app/lines.inc (their sending and their error lines,
included by the window's application object).
"""
import pathlib
import re
import sys
import tomllib

SCALARS = {
    "string": "std::string",
    "bool": "bool",
    "u16": "std::uint16_t",
    "u32": "std::uint32_t",
    "u64": "std::uint64_t",
    "i32": "std::int32_t",
    "f32": "float",
    "f64": "double",
}
# Parameter records per translation unit: one unit with all 160 is the
# slowest file of the build; a few smaller ones build side by side.
RECORDS_PER_UNIT = 40


def camel(name: str) -> str:
    return "".join(word.capitalize() for word in name.split("_"))


def c_string(text: str) -> str:
    out = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '"' + out + '"'


class Catalogue:
    def __init__(self, data: dict):
        self.types = dict(data.get("types", {}))
        self.pending = list(data.get("pending", []))
        for name in self.pending:
            if name in self.types:
                raise SystemExit(f"{name} is both pending and built")
            self.types[name] = {"cpp": f"zelmor_api::pending::{name}", "header": "zelmor-api/pending.hpp"}
        self.ops = data["op"]
        self.check()

    def check(self) -> None:
        names = [op["name"] for op in self.ops]
        if len(set(names)) != len(names):
            raise SystemExit("an operation is listed twice")
        for op in self.ops:
            if not re.fullmatch(r"[a-z0-9_]{1,23}", op["name"]):
                raise SystemExit(f"bad operation name {op['name']!r}")
            params = [p["name"] for p in op.get("params", [])]
            if len(set(params)) != len(params):
                raise SystemExit(f"{op['name']}: a parameter is listed twice")
            if not op.get("description"):
                raise SystemExit(f"{op['name']}: no description")
            for p in op.get("params", []):
                if not p.get("description"):
                    raise SystemExit(f"{op['name']}.{p['name']}: no description")
                self.cpp_type(p["type"])
                if "max_len" in p and not (isinstance(p["max_len"], int) and p["max_len"] > 0):
                    raise SystemExit(f"{op['name']}.{p['name']}: max_len is a positive number")
            if not (isinstance(op.get("wait", 0), int) and 0 <= op.get("wait", 0) <= 60):
                raise SystemExit(f"{op['name']}: wait is a number of seconds up to 60")
            if op["result"] != "()" and op["result"] not in self.types:
                raise SystemExit(f"{op['name']}: unknown result type {op['result']}")
            if "store" in op and "exec" in op:
                raise SystemExit(f"{op['name']}: carried out by the store or by code of its own, not both")
            if op.get("exec", "own") not in EXEC_KINDS:
                raise SystemExit(f"{op['name']}: exec is one of {', '.join(EXEC_KINDS)}, or absent")
            for p in op.get("params", []):
                if "absent" in p:
                    if not p.get("optional"):
                        raise SystemExit(f"{op['name']}.{p['name']}: absent is for an optional parameter")
                    self.absent_cpp(p)
            if "store" in op:
                self.store_call(op)
            if "window" in op:
                self.window_edit(op)

    def store_call(self, op: dict) -> tuple:
        """The store member an operation forwards to and its arguments: each a
        parameter's name, or `params` for the whole record. `store = true` is
        the member of the operation's own name with every parameter in order;
        `part.member` calls the member of the store's part of that name
        (`s.part().member(...)`), where one part alone carries it out."""
        spec = op["store"]
        params = [p["name"] for p in op.get("params", [])]
        if spec is True:
            return op["name"], params
        m = re.fullmatch(r"((?:\w+\.)?\w+)(?:\(([\w, ]*)\))?", spec) if isinstance(spec, str) else None
        if not m:
            raise SystemExit(f"{op['name']}: store is true, a member's name, part.member, or either with (arguments)")
        args = [a.strip() for a in (m.group(2) or "").split(",") if a.strip()] if m.group(2) is not None else params
        for a in args:
            if a != "params" and a not in params:
                raise SystemExit(f"{op['name']}: store passes {a}, which is no parameter")
        part, _, member = m.group(1).rpartition(".")
        return (f"{part}().{member}" if part else member), args

    def absent_cpp(self, p: dict) -> str:
        """The value a forwarder passes for an optional parameter the request
        left out (`absent`, as the wire writes it): a bool, a number, a
        string, or the name of one of an enumeration's values."""
        value = p["absent"]
        if isinstance(value, bool):
            return "true" if value else "false"
        if isinstance(value, (int, float)):
            return repr(value)
        if isinstance(value, str) and p["type"] == "string":
            return f"std::string({c_string(value)})"
        if isinstance(value, str) and p["type"] in self.types and re.fullmatch(r"[a-z_][a-z0-9_]*", value):
            return f"{self.cpp_type(p['type'])}::{value}"
        raise SystemExit(f"{p['name']}: absent is a bool, a number, a string or an enumeration's value")

    def window_edit(self, op: dict) -> dict:
        """The window's edit that is this operation alone: its name, shape
        (NAMED, ONE or UNIT), fields (a parameter each, in order), the
        parameters it always gives, and the place of its error line."""
        spec = op["window"]
        if isinstance(spec, str):
            spec = {"edit": spec}
        params = {p["name"]: p for p in op.get("params", [])}
        if not re.fullmatch(r"[A-Z][A-Za-z0-9]*", spec.get("edit", "")):
            raise SystemExit(f"{op['name']}: window.edit is the edit's name in PascalCase")
        if "one" in spec and "fields" in spec:
            raise SystemExit(f"{op['name']}: window carries one value or fields, not both")
        fields = [spec["one"]] if "one" in spec else spec.get("fields", list(params))
        for f in fields + spec.get("given", []):
            if f not in params:
                raise SystemExit(f"{op['name']}: window names {f}, which is no parameter")
        for f in spec.get("given", []):
            if not params[f].get("optional"):
                raise SystemExit(f"{op['name']}: window gives {f}, which is required anyway")
        if spec.get("line", "none") not in WINDOW_LINES:
            raise SystemExit(f"{op['name']}: window.line is one of {', '.join(WINDOW_LINES)}")
        shape = "ONE" if "one" in spec else "NAMED" if fields else "UNIT"
        return {"edit": spec["edit"], "shape": shape, "fields": fields, "given": spec.get("given", []),
                "line": spec.get("line", "none"), "params": params}

    def cpp_type(self, spec: str) -> str:
        m = re.fullmatch(r"(list|pair)<(.+)>", spec)
        if m:
            inner = self.cpp_type(m.group(2))
            return f"std::vector<{inner}>" if m.group(1) == "list" else f"std::array<{inner}, 2>"
        if spec == "map<string>":
            return "std::map<std::string, std::string>"
        if spec in SCALARS:
            return SCALARS[spec]
        if spec in self.types:
            return "::" + self.types[spec]["cpp"]
        raise SystemExit(f"unknown parameter type {spec}")

    def named_in(self, spec: str) -> list:
        return [t for t in re.findall(r"[A-Z]\w*", spec) if t in self.types]

    def field_type(self, p: dict) -> str:
        t = self.cpp_type(p["type"])
        return f"std::optional<{t}>" if p.get("optional") else t

    def result_cpp(self, op: dict) -> str:
        return "std::monostate" if op["result"] == "()" else "::" + self.types[op["result"]]["cpp"]

    def param_headers(self) -> list:
        headers = []
        for op in self.ops:
            for p in op.get("params", []):
                for t in self.named_in(p["type"]):
                    h = self.types[t]["header"]
                    if h not in headers:
                        headers.append(h)
        return headers

    def result_types(self) -> list:
        """Each operation's result type once, in the list's order."""
        types = []
        for op in self.ops:
            if self.result_cpp(op) not in types:
                types.append(self.result_cpp(op))
        return types

    def result_headers(self) -> list:
        headers = []
        for op in self.ops:
            if op["result"] != "()":
                h = self.types[op["result"]]["header"]
                if h not in headers:
                    headers.append(h)
        return headers


HEAD = "// Generated by zelmor-api/generate.py from zelmor-api/operations.toml: edit those.\n"


def record_name(op: dict) -> str:
    return f"ZelmorApi{camel(op['name'])}Params"


def gen_operation(c: Catalogue) -> str:
    ops = c.ops
    lines = [HEAD, "// The operations of the hub's API by index, one name each.", "#pragma once", "",
             "#include <cstddef>", "#include <cstdint>", "#include <string_view>", "",
             '#include "ovanti-api/catalogue.hpp"', "", "namespace zelmor_api {", "",
             "// The operations in their fixed order: the index of each is its slot in",
             "// `ZelmorApi`, its variant of `ZelmorRequest` and `ZelmorResponse`, and its",
             "// record in `ZELMOR_API_META`.",
             "enum class Operation : std::uint8_t {"]
    for op in ops:
        lines.append(f"  {camel(op['name'])},")
    lines += ["};", "", f"inline constexpr std::size_t operation_count = {len(ops)};", "",
              "// The catalogue of `ZelmorApi`: its operations' names, descriptions,",
              "// parameters, result names, schema builders and flags, in order.",
              "extern const ovanti_api::ServiceMeta ZELMOR_API_META;", "",
              "// The history class of operation `index` (\"Read\", \"Edit\", \"Gesture\",",
              "// \"HistoryMove\", \"LayerFile\", \"Performance\" or \"SideAction\"); empty",
              "// past the last operation.",
              "std::string_view operation_class_name(std::size_t index);", "",
              "constexpr std::size_t index_of(Operation op) { return static_cast<std::size_t>(op); }", "",
              "}  // namespace zelmor_api", ""]
    return "\n".join(lines)


def gen_pending(c: Catalogue) -> tuple:
    hpp = [HEAD, "// Stand-ins for records the API carries whose own descriptions are not built",
           "// yet: each passes any JSON value through and has its own schema name, so",
           "// that the catalogue, the envelopes and the schemas are whole meanwhile.",
           "#pragma once", "", '#include "ovanti-serial/json.hpp"', "", "namespace zelmor_api::pending {", ""]
    cpp = [HEAD, '#include "zelmor-api/pending.hpp"', "", '#include "ovanti-serial/define.hpp"', "",
           "namespace zelmor_api::pending {", "", "using namespace ovanti_serial::declare;", ""]
    for name in c.pending:
        hpp += [f"struct {name} {{", "  ovanti_serial::json value;",
                f"  bool operator==(const {name}&) const = default;", "};", f"OVANTI_DESCRIBED({name})", ""]
        cpp += [f"constexpr auto describe(type<{name}>) {{",
                f'  return newtype<{name}>("{name}", "", &{name}::value);', "}", f"OVANTI_DEFINE({name})", ""]
    hpp += ["}  // namespace zelmor_api::pending", ""]
    cpp += ["}  // namespace zelmor_api::pending", ""]
    return "\n".join(hpp), "\n".join(cpp)


def gen_params(c: Catalogue) -> tuple:
    hpp = [HEAD, "// The parameter records of the hub's API: one per operation, its fields the",
           "// operation's parameters in order. Read leniently (unknown keys skipped, null",
           "// for an absent optional), written whole (an absent optional as null).",
           "#pragma once", "",
           "#include <array>", "#include <cstdint>", "#include <map>", "#include <optional>",
           "#include <string>", "#include <vector>", "",
           '#include "ovanti-serial/declare.hpp"']
    hpp += [f'#include "{h}"' for h in c.param_headers()]
    hpp += ["", "namespace zelmor_api {", ""]
    for op in c.ops:
        name = record_name(op)
        hpp.append(f"struct {name} {{")
        for p in op.get("params", []):
            hpp.append(f"  {c.field_type(p)} {p['name']}{{}};")
        hpp += [f"  bool operator==(const {name}&) const = default;", "};", f"OVANTI_DESCRIBED({name})", ""]
    hpp += ["}  // namespace zelmor_api", ""]

    units = []
    for start in range(0, len(c.ops), RECORDS_PER_UNIT):
        cpp = [HEAD, '#include "zelmor-api/params.hpp"', "", '#include "ovanti-serial/define.hpp"', "",
               "namespace zelmor_api {", "", "using namespace ovanti_serial::declare;", ""]
        for op in c.ops[start:start + RECORDS_PER_UNIT]:
            name = record_name(op)
            args = [c_string(name), c_string(f"Arguments of [`ZelmorApi::{op['name']}`].")]
            for p in op.get("params", []):
                args.append(f"field({c_string(p['name'])}, &{name}::{p['name']}, {c_string(p['description'])})")
            cpp.append(f"constexpr auto describe(type<{name}>) {{")
            cpp.append(f"  return record<{name}>(" + ",\n      ".join(args) + ");")
            cpp += ["}", f"OVANTI_DEFINE({name})", ""]
        cpp += ["}  // namespace zelmor_api", ""]
        units.append("\n".join(cpp))
    return "\n".join(hpp), units


def gen_api(c: Catalogue) -> str:
    lines = [HEAD, "// The hub's API as an interface: one asynchronous operation per entry of the",
             "// list, in its order, each taking its parameter record and yielding its",
             "// result or an `ApiError`. `ZELMOR_API_META` is the same list as data.",
             "#pragma once", "", "#include <string_view>", "#include <variant>", "",
             '#include "ovanti-api/catalogue.hpp"', '#include "ovanti-api/future.hpp"',
             '#include "zelmor-api/operation.hpp"', '#include "zelmor-api/params.hpp"']
    lines += [f'#include "{h}"' for h in c.result_headers() if h not in c.param_headers()]
    lines += ["", "namespace zelmor_api {", "", "using ovanti_api::ApiError;", "using ovanti_api::ApiFuture;", "",
              "// Every implementation offers all operations; a call's future starts its",
              "// work when first polled. Implementations are shared between threads.",
              "class ZelmorApi {", " public:", "  virtual ~ZelmorApi() = default;", ""]
    for op in c.ops:
        lines.append(f"  virtual ApiFuture<{c.result_cpp(op)}> {op['name']}({record_name(op)} params) = 0;")
    lines += ["};", "",
              "// An implementation that offers nothing: every operation answers",
              "// \"<operation> is not supported by this service yet\". A base for one that",
              "// offers a few.",
              "class ZelmorApiUnsupported : public ZelmorApi {", " public:"]
    for op in c.ops:
        lines.append(f"  ApiFuture<{c.result_cpp(op)}> {op['name']}({record_name(op)} params) override;")
    lines += ["};", "", "}  // namespace zelmor_api", "",
              "// The futures of the results, compiled once with the catalogue: a unit that",
              "// answers many operations (a fake of the whole API) would otherwise build",
              "// a future's machinery again for each result type.",
              "namespace ovanti_api {"]
    lines += [f"extern template class ApiFuture<{r}>;" for r in c.result_types()]
    lines += ["}  // namespace ovanti_api", ""]
    return "\n".join(lines)


def gen_carried(c: Catalogue) -> str:
    lines = [HEAD, "// Which operations an implementation of the API carries out itself.",
             "#pragma once", "", "#include <array>", "#include <type_traits>", "",
             '#include "zelmor-api/api.hpp"', "", "namespace zelmor_api {", "",
             "// Whether `Impl` carries out each operation, by index: false where it keeps",
             "// `ZelmorApiUnsupported`'s answer.",
             "template <class Impl>",
             "constexpr std::array<bool, operation_count> carried_by() {",
             "  return {"]
    for op in c.ops:
        n = op['name']
        lines.append(f"      !std::is_same_v<decltype(&Impl::{n}), decltype(&ZelmorApiUnsupported::{n})>,")
    lines += ["  };", "}", "", "}  // namespace zelmor_api", ""]
    return "\n".join(lines)


def gen_catalogue(c: Catalogue) -> str:
    lines = [HEAD, '#include "zelmor-api/api.hpp"', "", "#include <array>", "",
             '#include "ovanti-api/meta.hpp"', '#include "zelmor-api/pending.hpp"']
    lines += [f'#include "{h}"' for h in c.result_headers()]
    lines += ["", "namespace zelmor_api {", "namespace {", "", "using ovanti_api::MethodMeta;",
              "using ovanti_api::ParamMeta;",
              "using ovanti_api::meta::schema_of;", ""]
    for op in c.ops:
        params = op.get("params", [])
        if not params:
            continue
        lines.append(f"constexpr ParamMeta {op['name']}_params[] = {{")
        for p in params:
            opt = "true" if p.get("optional") else "false"
            lines.append(f"    {{{c_string(p['name'])}, {c_string(p['description'])}, {opt}}},")
        lines.append("};")
    lines += ["", "constexpr MethodMeta methods[] = {"]
    for op in c.ops:
        params = op.get("params", [])
        span = f"{op['name']}_params" if params else "{}"
        lines.append(
            f"    {{{c_string(op['name'])}, {c_string(op['description'])}, {c_string(op.get('tier', ''))}, "
            f"{span}, {c_string(op['result'])}, &schema_of<{record_name(op)}>, "
            f"&schema_of<{c.result_cpp(op)}>, {str(op.get('tool', True)).lower()}, "
            f"{str(op['result'] == '()').lower()}, {str(op.get('media', False)).lower()}, {op.get('wait', 0)}}},")
    lines += ["};", f"static_assert(std::size(methods) == operation_count);", "",
              "constexpr std::string_view classes[] = {"]
    for op in c.ops:
        lines.append(f"    {c_string(op['class'])},")
    lines += ["};", "", "}  // namespace", "",
              'constinit const ovanti_api::ServiceMeta ZELMOR_API_META{"ZelmorApi", methods};', "",
              "std::string_view operation_class_name(std::size_t index) {",
              "  return index < operation_count ? classes[index] : std::string_view();", "}", ""]
    for op in c.ops:
        lines.append(f"ApiFuture<{c.result_cpp(op)}> ZelmorApiUnsupported::{op['name']}({record_name(op)}) {{")
        lines.append(f"  return ApiFuture<{c.result_cpp(op)}>::ready(std::unexpected(ApiError::not_supported({c_string(op['name'])})));")
        lines.append("}")
    lines += ["", "}  // namespace zelmor_api", "", "namespace ovanti_api {"]
    lines += [f"template class ApiFuture<{r}>;" for r in c.result_types()]
    lines += ["}  // namespace ovanti_api", ""]
    return "\n".join(lines)


REQUEST_DESCRIPTION = (
    "Every [`ZelmorApi`] request as one **typed value** — a variant per method carrying the real parameter "
    "types. This is what enters machinery (dispatch, history provenance, journals, replay); JSON exists only "
    "at the transport edge. Wire shape: externally tagged by the method's wire name.")


def flat_union_header(cls: str, alt: str, members: list, copyable: bool) -> list:
    """A tagged union of `members` (field name, C++ type) in the given order,
    written out flat: a 160-way std::variant nests 160 levels deep and makes
    every file that touches it slow to compile."""
    lines = [f"class {cls};", "",
             f"// Alternative K of `{cls}`: its type and its member.",
             f"template <std::size_t K>", f"struct {alt};", "",
             f"class {cls} {{", " public:"]
    if copyable:
        lines += [f"  {cls}(const {cls}& other);", f"  {cls}& operator=(const {cls}& other);"]
    lines += [f"  {cls}({cls}&& other) noexcept;", f"  {cls}& operator=({cls}&& other) noexcept;",
              f"  ~{cls}();", "",
              "  std::size_t index() const { return index_; }",
              f"  template <std::size_t K>", f"  auto& get() & {{ return {alt}<K>::get(*this); }}",
              f"  template <std::size_t K>", f"  const auto& get() const& {{ return {alt}<K>::get(*this); }}",
              f"  template <std::size_t K>", f"  auto&& get() && {{ return std::move({alt}<K>::get(*this)); }}", ""]
    return lines


def flat_union_tail(cls: str, alt: str, members: list, copyable: bool) -> list:
    lines = [" private:", f"  template <std::size_t K>", f"  friend struct {alt};",
             "  void destroy();", f"  void move_from({cls}&& other);"]
    if copyable:
        lines.append(f"  void copy_from(const {cls}& other);")
    lines += ["", "  union Storage {", "    Storage() {}", "    ~Storage() {}"]
    for name, t in members:
        lines.append(f"    {t} {name};")
    lines += ["  } as_;", "  std::uint8_t index_ = 0;", "};", ""]
    for k, (name, t) in enumerate(members):
        lines += [f"template <>", f"struct {alt}<{k}> {{", f"  using type = {t};",
                  f"  static type& get({cls}& u) {{ return u.as_.{name}; }}",
                  f"  static const type& get(const {cls}& u) {{ return u.as_.{name}; }}", "};"]
    return lines


def flat_union_source(cls: str, members: list, copyable: bool) -> list:
    def each(body):
        out = ["  switch (index_) {"]
        for k, (name, t) in enumerate(members):
            out.append(f"    case {k}: {body(name, t)} break;")
        out.append("  }")
        return out
    lines = [f"void {cls}::destroy() {{"]
    lines += each(lambda n, t: f"std::destroy_at(&as_.{n});")
    lines += ["}", "", f"void {cls}::move_from({cls}&& other) {{", "  index_ = other.index_;"]
    lines += [l.replace("switch (index_)", "switch (other.index_)") for l in
              each(lambda n, t: f"std::construct_at(&as_.{n}, std::move(other.as_.{n}));")]
    lines += ["}", ""]
    if copyable:
        lines += [f"void {cls}::copy_from(const {cls}& other) {{", "  index_ = other.index_;"]
        lines += [l.replace("switch (index_)", "switch (other.index_)") for l in
                  each(lambda n, t: f"std::construct_at(&as_.{n}, other.as_.{n});")]
        lines += ["}", "",
                  f"{cls}::{cls}(const {cls}& other) {{ copy_from(other); }}",
                  f"{cls}& {cls}::operator=(const {cls}& other) {{",
                  "  if (this == &other) return *this;",
                  f"  {cls} copy(other);", "  destroy();", "  move_from(std::move(copy));", "  return *this;", "}"]
    lines += [f"{cls}::{cls}({cls}&& other) noexcept {{ move_from(std::move(other)); }}",
              f"{cls}& {cls}::operator=({cls}&& other) noexcept {{",
              "  if (this == &other) return *this;", "  destroy();", "  move_from(std::move(other));",
              "  return *this;", "}", f"{cls}::~{cls}() {{ destroy(); }}", ""]
    return lines


def gen_request(c: Catalogue) -> tuple:
    members = [(op["name"], record_name(op)) for op in c.ops]
    hpp = [HEAD, "// One call of the hub's API held as a value: which operation, with which",
           "// parameters. Its JSON form, the envelope, is an object whose one member is",
           "// named after the operation and holds the parameter object.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "#include <expected>",
           "#include <string>", "#include <string_view>", "#include <utility>", "",
           '#include "nlohmann/json_fwd.hpp"', '#include "ovanti-api/error.hpp"', '#include "ovanti-base/error.hpp"',
           '#include "zelmor-api/operation.hpp"', '#include "zelmor-api/params.hpp"', "",
           "namespace zelmor_api {", "",
           "// Alternative k carries the parameter record of operation k, under the",
           "// operation's name. A request owns all it holds; a copy shares nothing."]
    hpp += flat_union_header("ZelmorRequest", "RequestAlternative", members, True)
    hpp += ["  // A `get_state` request.", "  ZelmorRequest();"]
    for name, t in members:
        hpp.append(f"  ZelmorRequest({t} params);")
    hpp += ["", "  bool operator==(const ZelmorRequest& other) const;", "",
            "  // The operation's name (\"get_state\"), a static text.",
            "  std::string_view method() const;",
            "  Operation operation() const { return static_cast<Operation>(index_); }", "",
            "  // The envelope as compact JSON text, parameters in declared order (a",
            "  // journal line's `request`).",
            "  std::string envelope_text() const;",
            "  // The envelope as a JSON value (members sorted by key).",
            "  nlohmann::json envelope() const;",
            "  // The parameter object alone, every field under its key (an absent",
            "  // optional as null, `{}` for an operation without parameters); fails",
            "  // only for a value that has no JSON form, such as a float that is not",
            "  // finite where null would not read back.",
            "  ovanti_base::Result<nlohmann::json> params() const;",
            "  // Reads an envelope; the error is the JSON reader's message alone.",
            "  static ovanti_base::Result<ZelmorRequest> read(const nlohmann::json& envelope);",
            "  // Reads a call that arrives by name with its parameters (null counts as",
            "  // `{}`): parameters that do not fit a known operation are `invalid_params`",
            "  // (\"invalid parameters for <name>: <reader's message>\"), any other name",
            "  // `failed` (\"unknown method \\\"<name>\\\"; methods: <all names>\").",
            "  static std::expected<ZelmorRequest, ovanti_api::ApiError> from_call(std::string_view name,",
            "                                                                     nlohmann::json params);", ""]
    hpp += flat_union_tail("ZelmorRequest", "RequestAlternative", members, True)
    hpp += ["", "OVANTI_DESCRIBED(ZelmorRequest)", "", "}  // namespace zelmor_api", ""]

    cpp = [HEAD, '#include "zelmor-api/request.hpp"', "", "#include <array>", "#include <memory>", "",
           '#include "ovanti-base/text.hpp"', '#include "ovanti-serial/json.hpp"', '#include "zelmor-api/api.hpp"', '#include "zelmor-api/call_params.hpp"',
           "", "namespace zelmor_api {", "namespace {", "", "using ovanti_serial::json;", "",
           "template <std::size_t K>",
           "bool read_at(ZelmorRequest& out, const json& params, ovanti_serial::Reader& r) {",
           "  typename RequestAlternative<K>::type value{};",
           "  if (!ovanti_serial_read(value, params, r)) return false;",
           "  out = ZelmorRequest(std::move(value));",
           "  return true;", "}", "",
           "template <std::size_t K, class J>",
           "bool write_at(const ZelmorRequest& request, ovanti_serial::Writer& w, J& params) {",
           "  return ovanti_serial_write(request.get<K>(), w, params);", "}", "",
           "// A variant: an object whose one member is the operation's name and holds",
           "// its parameter object, written in place without the record's description.",
           "// Built once here rather than in each operation's schema_at.",
           "json variant_schema(std::size_t k, json params) {",
           "  params.erase(\"description\");",
           "  const std::string name(ZELMOR_API_META.methods[k].name);",
           "  return json{{\"type\", \"object\"},",
           "              {\"properties\", json{{name, std::move(params)}}},",
           "              {\"required\", json::array({name})},",
           "              {\"additionalProperties\", false},",
           "              {\"description\", ZELMOR_API_META.methods[k].description}};", "}", "",
           "template <std::size_t K>",
           "json schema_at(ovanti_serial::SchemaGen& gen) {",
           "  using T = typename RequestAlternative<K>::type;",
           "  return variant_schema(K, ovanti_serial_schema(static_cast<const T*>(nullptr), gen));", "}", "",
           "template <class F>",
           "constexpr auto each_operation(F f) {",
           "  return [&]<std::size_t... K>(std::index_sequence<K...>) {",
           "    return std::array{f(std::integral_constant<std::size_t, K>{})...};",
           "  }(std::make_index_sequence<operation_count>{});", "}", "",
           "constexpr auto readers = each_operation([](auto k) { return &read_at<k()>; });",
           "constexpr auto writers = each_operation([](auto k) { return &write_at<k(), json>; });",
           "constexpr auto ordered_writers = each_operation([](auto k) { return &write_at<k(), ovanti_serial::ordered_json>; });",
           "constexpr auto text_writers = each_operation([](auto k) { return &write_at<k(), ovanti_serial::JsonText>; });",
           "constexpr auto schemas = each_operation([](auto k) { return &schema_at<k()>; });", "",
           "std::vector<std::string_view> all_names() {",
           "  std::vector<std::string_view> names;",
           "  for (const auto& m : ZELMOR_API_META.methods) names.push_back(m.name);",
           "  return names;", "}", "",
           "}  // namespace", ""]
    cpp += flat_union_source("ZelmorRequest", members, True)
    cpp += ["ZelmorRequest::ZelmorRequest() : ZelmorRequest(ZelmorApiGetStateParams{}) {}"]
    for k, (name, t) in enumerate(members):
        cpp.append(f"ZelmorRequest::ZelmorRequest({t} params) : index_({k}) {{ std::construct_at(&as_.{name}, std::move(params)); }}")
    cpp += ["", "bool ZelmorRequest::operator==(const ZelmorRequest& other) const {",
            "  if (index_ != other.index_) return false;", "  switch (index_) {"]
    for k, (name, t) in enumerate(members):
        cpp.append(f"    case {k}: return as_.{name} == other.as_.{name};")
    cpp += ["  }", "  return false;", "}", "",
            "std::string_view ZelmorRequest::method() const { return ZELMOR_API_META.methods[index_].name; }", "",
            "// The hooks of the record mechanism, by hand: the envelope is an external",
            "// tag over the parameter records, whose object is never read in the array",
            "// form a parameter record otherwise also takes.",
            "std::string_view ovanti_serial_name(const ZelmorRequest*) { return \"ZelmorRequest\"; }", "",
            "bool ovanti_serial_write(const ZelmorRequest& v, ovanti_serial::Writer& w, json& out) {",
            "  out = json::object();",
            "  return writers[v.index()](v, w, out[std::string(v.method())]) || w.context(v.method());", "}", "",
            "bool ovanti_serial_write(const ZelmorRequest& v, ovanti_serial::Writer& w, ovanti_serial::ordered_json& out) {",
            "  out = ovanti_serial::ordered_json::object();",
            "  return ordered_writers[v.index()](v, w, out[std::string(v.method())]) || w.context(v.method());", "}", "",
            "bool ovanti_serial_write(const ZelmorRequest& v, ovanti_serial::Writer& w, ovanti_serial::JsonText& out) {",
            "  out.begin_object();",
            "  out.key(v.method());",
            "  if (!text_writers[v.index()](v, w, out)) return w.context(v.method());",
            "  out.end_object();",
            "  return true;", "}", "",
            "// Read through the value, which words the envelope's refusals.",
            "ovanti_serial::TextRead ovanti_serial_read_text(ZelmorRequest&, std::string_view, ovanti_serial::TextIn&) {",
            "  return ovanti_serial::TextRead::fall_back;", "}", "",
            "ovanti_serial::TextRead ovanti_serial_read_members(ZelmorRequest&, const ovanti_serial::TextMembers&,",
            "                                                  ovanti_serial::TextIn&) {",
            "  return ovanti_serial::TextRead::fall_back;", "}", "",
            "bool ovanti_serial_read(ZelmorRequest& out, const json& j, ovanti_serial::Reader& r) {",
            "  const std::string* name = nullptr;",
            "  if (j.is_string()) {",
            "    name = &j.get_ref<const std::string&>();",
            "  } else if (j.is_object()) {",
            "    if (j.size() != 1) return r.invalid_value(json::object(), \"map with a single key\");",
            "    name = &j.begin().key();",
            "  } else {",
            "    return r.invalid_type(j, \"string or map\");", "  }",
            "  auto index = ZELMOR_API_META.index_of(*name);",
            "  if (!index) return r.unknown_variant(*name, all_names());",
            "  // A bare name would be an operation without its parameter object.",
            "  if (j.is_string()) return r.fail(\"invalid type: unit variant, expected struct variant\");",
            "  if (r.tracking()) r.enter(*name);",
            "  r.object_only();",
            "  if (!readers[*index](out, *j.begin(), r)) return false;",
            "  if (r.tracking()) r.leave();",
            "  return true;", "}", "",
            "json ovanti_serial_schema(const ZelmorRequest*, ovanti_serial::SchemaGen& gen) {",
            "  json variants = json::array();",
            "  for (auto schema : schemas) variants.push_back(schema(gen));",
            f"  return json{{{{\"oneOf\", std::move(variants)}}, {{\"description\", {c_string(REQUEST_DESCRIPTION)}}}}};", "}", "",
            "std::string ZelmorRequest::envelope_text() const {",
            "  // Writing a parameter record cannot fail: an optional float that is not",
            "  // finite is written as null, and the required floats come finite.",
            "  auto value = ovanti_serial::to_ordered_json(*this);",
            "  return value ? ovanti_serial::dump(*value) : std::string();", "}", "",
            "ovanti_base::Result<json> ZelmorRequest::params() const {",
            "  ovanti_serial::Writer w;",
            "  json out;",
            "  if (!writers[index_](*this, w, out)) return std::unexpected(*w.error());",
            "  return out;", "}", "",
            "json ZelmorRequest::envelope() const {",
            "  auto value = ovanti_serial::to_json(*this);",
            "  return value ? std::move(*value) : json();", "}", "",
            "ovanti_base::Result<ZelmorRequest> ZelmorRequest::read(const json& envelope) {",
            "  return ovanti_serial::from_json<ZelmorRequest>(envelope);", "}", "",
            "}  // namespace zelmor_api", "", "namespace zelmor_api::call_params {", "",
            "std::span<const Bound> bounds_of(std::size_t index) {",
            "  switch (index) {"] + [
            f"    case {k}: {{ static constexpr Bound b[] = {{" + ", ".join(f"{{{c_string(p['name'])}, {int(p['max_len'])}}}" for p in op.get('params', []) if 'max_len' in p) + "}; return b; }"
            for k, op in enumerate(c.ops) if any('max_len' in p for p in op.get('params', []))] + [
            "  }", "  return {};", "}", "", "}  // namespace zelmor_api::call_params", "", "namespace zelmor_api {", "",
            "std::expected<ZelmorRequest, ovanti_api::ApiError> ZelmorRequest::from_call(std::string_view name, json params) {",
            "  if (const ovanti_api::MethodMeta* method = ZELMOR_API_META.method(name)) {",
            "    auto request = call_params::read(*method, std::move(params));",
            "    if (request) return std::move(*request);",
            "    return std::unexpected(ovanti_api::ApiError::invalid_params(",
            "        \"invalid parameters for \" + std::string(name) + \": \" + request.error().message()));",
            "  }",
            "  std::string all;",
            "  for (std::string_view known : all_names()) {",
            "    if (!all.empty()) all += \", \";",
            "    all += known;", "  }",
            "  return std::unexpected(",
            "      ovanti_api::ApiError::failed(\"unknown method \" + ovanti_base::text::quoted(name) + \"; methods: \" + all));",
            "}", "", "}  // namespace zelmor_api", ""]
    return "\n".join(hpp), "\n".join(cpp)


def gen_response(c: Catalogue) -> tuple:
    members = [(op["name"], c.result_cpp(op)) for op in c.ops]
    hpp = [HEAD, "// The typed answer to one call of the hub's API: alternative k carries the",
           "// result of operation k (`std::monostate` for the operations without one).",
           "// A failed call is an `ApiError` in its place, never an alternative.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "#include <expected>", "#include <memory>",
           "#include <string>", "#include <string_view>", "#include <utility>", "#include <variant>", "",
           '#include "nlohmann/json_fwd.hpp"', '#include "ovanti-api/error.hpp"', '#include "ovanti-base/error.hpp"',
           '#include "zelmor-api/operation.hpp"', '#include "zelmor-api/pending.hpp"']
    hpp += [f'#include "{h}"' for h in c.result_headers()]
    hpp += ["", "namespace zelmor_api {", "",
            "// Made once, moved to its receiver and consumed there; never copied."]
    hpp += flat_union_header("ZelmorResponse", "ResponseAlternative", members, False)
    hpp += ["  // Alternative K from its value: result types repeat across operations, so",
            "  // the index, not the type, says which operation answered.",
            "  template <std::size_t K, class... A>",
            "  explicit ZelmorResponse(std::in_place_index_t<K>, A&&... value);", "",
            "  std::string_view method() const;",
            "  Operation operation() const { return static_cast<Operation>(index_); }", "",
            "  // The answer of a call as JSON: the result's own form (members sorted by",
            "  // key), null for an operation without a result. A result the writer",
            "  // refuses gives `failed`: \"<operation>: response failed to serialize: …\".",
            "  std::expected<nlohmann::json, ovanti_api::ApiError> into_json() &&;",
            "  // The answer of operation `op` read back from that JSON form by the",
            "  // result's own reader (null, and nothing else, for an operation without",
            "  // a result); the error is the reader's message alone.",
            "  static ovanti_base::Result<ZelmorResponse> read(Operation op, const nlohmann::json& answer);",
            "  // The alternative's name (`GetState`), then the value's JSON in declared",
            "  // order in parentheses; an alternative without a value is its bare name.",
            "  std::string debug() const;", ""]
    hpp += flat_union_tail("ZelmorResponse", "ResponseAlternative", members, False)
    hpp += ["", "template <std::size_t K, class... A>",
            "ZelmorResponse::ZelmorResponse(std::in_place_index_t<K>, A&&... value) : index_(K) {",
            "  std::construct_at(&ResponseAlternative<K>::get(*this), std::forward<A>(value)...);", "}", "",
            "}  // namespace zelmor_api", ""]
    camels = ",\n    ".join(c_string(camel(op["name"])) for op in c.ops)
    cpp = [HEAD, '#include "zelmor-api/response.hpp"', "", "#include <array>", "",
           '#include "ovanti-serial/json.hpp"', '#include "zelmor-api/api.hpp"', "",
           "namespace zelmor_api {", "namespace {", "",
           f"constexpr std::array<std::string_view, operation_count> variant_names{{\n    {camels}}};", "",
           "template <std::size_t K>",
           "std::expected<nlohmann::json, ovanti_api::ApiError> into_json_at(ZelmorResponse&& response) {",
           "  using T = typename ResponseAlternative<K>::type;",
           "  if constexpr (std::is_same_v<T, std::monostate>) {",
           "    return nlohmann::json();",
           "  } else {",
           "    const T value = std::move(response).get<K>();",
           "    auto out = ovanti_serial::to_json(value);",
           "    if (!out)",
           "      return std::unexpected(ovanti_api::ApiError::about(ovanti_api::ApiErrorKind::failed,",
           "                                                         ZELMOR_API_META.methods[K].name,",
           "                                                         \"response failed to serialize: \" + out.error().to_string()));",
           "    return std::move(*out);",
           "  }", "}", "",
           "template <std::size_t K>",
           "ovanti_base::Result<ZelmorResponse> read_answer_at(const nlohmann::json& answer) {",
           "  using T = typename ResponseAlternative<K>::type;",
           "  if constexpr (std::is_same_v<T, std::monostate>) {",
           "    if (answer.is_null()) return ZelmorResponse(std::in_place_index<K>);",
           "    ovanti_serial::Reader reader;",
           "    reader.invalid_type(answer, \"null\");",
           "    return ovanti_base::fail(reader.message());",
           "  } else {",
           "    auto value = ovanti_serial::from_json<T>(answer);",
           "    if (!value) return std::unexpected(std::move(value.error()));",
           "    return ZelmorResponse(std::in_place_index<K>, std::move(*value));",
           "  }", "}", "",
           "template <std::size_t K>",
           "std::string debug_at(const ZelmorResponse& response) {",
           "  using T = typename ResponseAlternative<K>::type;",
           "  std::string text(variant_names[K]);",
           "  if constexpr (!std::is_same_v<T, std::monostate>) {",
           "    auto out = ovanti_serial::to_ordered_json(response.get<K>());",
           "    text += \"(\" + (out ? ovanti_serial::dump(*out) : out.error().to_string()) + \")\";",
           "  }",
           "  return text;", "}", "",
           "}  // namespace", ""]
    cpp += flat_union_source("ZelmorResponse", members, False)
    cpp += ["std::string_view ZelmorResponse::method() const { return ZELMOR_API_META.methods[index_].name; }", "",
            "std::expected<nlohmann::json, ovanti_api::ApiError> ZelmorResponse::into_json() && {",
            "  static constexpr auto convert = []<std::size_t... K>(std::index_sequence<K...>) {",
            "    return std::array{&into_json_at<K>...};",
            "  }(std::make_index_sequence<operation_count>{});",
            "  return convert[index_](std::move(*this));", "}", "",
            "ovanti_base::Result<ZelmorResponse> ZelmorResponse::read(Operation op, const nlohmann::json& answer) {",
            "  static constexpr auto readers = []<std::size_t... K>(std::index_sequence<K...>) {",
            "    return std::array{&read_answer_at<K>...};",
            "  }(std::make_index_sequence<operation_count>{});",
            "  return readers[index_of(op)](answer);", "}", "",
            "std::string ZelmorResponse::debug() const {",
            "  static constexpr auto show = []<std::size_t... K>(std::index_sequence<K...>) {",
            "    return std::array{&debug_at<K>...};",
            "  }(std::make_index_sequence<operation_count>{});",
            "  return show[index_](*this);", "}", "",
            "}  // namespace zelmor_api", ""]
    return "\n".join(hpp), "\n".join(cpp)


def gen_dispatch(c: Catalogue) -> str:
    lines = [HEAD, '#include "zelmor-api/dispatch.hpp"', "", "#include <array>", "",
             "namespace zelmor_api {", "namespace {", "",
             "using Output = std::expected<ZelmorResponse, ApiError>;", "",
             "// Polls the future of operation K once; a finished one becomes response",
             "// alternative K, or the operation's error unchanged.",
             "template <std::size_t K>",
             "std::optional<Output> poll_at(ovanti_api::PollerBase& future, const ovanti_api::Waker& waker) {",
             "  using T = typename ResponseAlternative<K>::type;",
             "  auto out = static_cast<typename ApiFuture<T>::Poller&>(future).poll(waker);",
             "  if (!out) return std::nullopt;",
             "  if (!*out) return Output(std::unexpect, std::move(out->error()));",
             "  return Output(std::in_place, std::in_place_index<K>, std::move(**out));",
             "}", "",
             "// Calls the operation of the request's alternative with its fields, moved.",
             "std::unique_ptr<ovanti_api::PollerBase> call(ZelmorApi& api, ZelmorRequest&& request) {",
             "  switch (request.index()) {"]
    for k, op in enumerate(c.ops):
        lines.append(f"    case {k}: return std::move(api.{op['name']}(std::move(request).get<{k}>())).release();")
    lines += ["  }", "  return nullptr;", "}", "", "}  // namespace", "",
              "ZelmorDispatch dispatch(ZelmorRequest request, ZelmorApi& api) {",
              "  return ZelmorDispatch(std::move(request), api);", "}", "",
              "std::optional<Output> ZelmorDispatch::poll(const ovanti_api::Waker& waker) {",
              "  static constexpr auto polls = []<std::size_t... K>(std::index_sequence<K...>) {",
              "    return std::array{&poll_at<K>...};",
              "  }(std::make_index_sequence<operation_count>{});",
              "  if (request_) {",
              "    operation_ = request_->index();",
              "    ZelmorRequest request = std::move(*request_);",
              "    request_.reset();",
              "    future_ = call(*api_, std::move(request));",
              "  }",
              "  if (!future_) return std::nullopt;  // finished before: nothing more comes",
              "  auto out = polls[operation_](*future_, waker);",
              "  if (out) future_.reset();",
              "  return out;", "}", "",
              "}  // namespace zelmor_api", ""]
    return "\n".join(lines)


def gen_local(c: Catalogue) -> tuple:
    hpp = [HEAD, "// The API as typed calls: each operation packed into its request",
           "// alternative, sent through a typed caller, and the matching response",
           "// alternative unpacked. A call sends nothing until its first poll. The",
           "// caller's errors pass unchanged; a response of another alternative is",
           "// `failed`: \"<operation>: unexpected response variant <debug text>\".",
           "// Over the plane's caller it is the in-process client; `RemoteZelmorApi` is",
           "// the same over a caller by name.",
           "#pragma once", "", "#include <memory>", "",
           '#include "zelmor-api/api.hpp"', '#include "zelmor-api/typed_caller.hpp"', "",
           "namespace zelmor_api {", "",
           "class LocalZelmorApi : public ZelmorApi {", " public:",
           "  explicit LocalZelmorApi(std::shared_ptr<ZelmorApiTypedCaller> caller) : caller_(std::move(caller)) {}", ""]
    for op in c.ops:
        hpp.append(f"  ApiFuture<{c.result_cpp(op)}> {op['name']}({record_name(op)} params) final;")
    hpp += ["", " private:", "  std::shared_ptr<ZelmorApiTypedCaller> caller_;", "};", "",
            "}  // namespace zelmor_api", ""]
    cpp = [HEAD, '#include "zelmor-api/local.hpp"', "", '#include "zelmor-api/client_call.hpp"', "",
           "namespace zelmor_api {", "namespace {", "",
           "template <std::size_t K>",
           "typename ResponseAlternative<K>::type take(ZelmorResponse&& response) {",
           "  return std::move(response).get<K>();", "}", "",
           "template <class T>",
           "ApiFuture<T> call(const std::shared_ptr<ZelmorApiTypedCaller>& caller, ZelmorRequest request,",
           "                  T (*take)(ZelmorResponse&&)) {",
           "  return ApiFuture<T>(std::make_unique<detail::Unpack<T>>(caller, std::move(request), take));", "}", "",
           "}  // namespace", ""]
    for k, op in enumerate(c.ops):
        r = c.result_cpp(op)
        cpp += [f"ApiFuture<{r}> LocalZelmorApi::{op['name']}({record_name(op)} params) {{",
                f"  return call<{r}>(caller_, std::move(params), &take<{k}>);", "}"]
    cpp += ["", "}  // namespace zelmor_api", ""]
    return "\n".join(hpp), "\n".join(cpp)


# The window's error lines an edit's refusal can land on, by the edit's kind
# alone (the window's own code routes the others).
WINDOW_LINES = ["none", "main", "output", "mix", "vibe", "folder"]

WINDOW_HEAD = ("// Generated by zelmor-api/generate.py from zelmor-api/operations.toml: edit those,\n"
               "// with `window` (an edit of the window that is that operation alone).\n")


def gen_window(c: Catalogue) -> tuple:
    """The window's edits that are one operation each: their list (in the
    form of gui/application/op/list.hpp), their sending, and their error lines."""
    edits = [(op, c.window_edit(op)) for op in c.ops if "window" in op]
    names = [w["edit"] for _, w in edits]
    if len(set(names)) != len(names):
        raise SystemExit("a window edit is named twice")
    aliases = []
    headers = []

    def field_cpp(w: dict, name: str) -> str:
        p = w["params"][name]
        for t in c.named_in(p["type"]):
            if c.types[t]["header"] not in headers:
                headers.append(c.types[t]["header"])
        cpp = c.cpp_type(p["type"]) if name in w["given"] else c.field_type(p)
        if "," not in cpp:
            return cpp
        if cpp not in aliases:
            aliases.append(cpp)
        return f"wire::Field{aliases.index(cpp)}"

    rows = []
    for op, w in edits:
        fields = "".join(f" F({field_cpp(w, f)}, {'value' if w['shape'] == 'ONE' else f})" for f in w["fields"])
        rows.append(f"  X({w['edit']}, {w['shape']},{fields})")
    hpp = [WINDOW_HEAD, "// The window's edits that are one operation of the hub's API each, in the",
           "// form of list.hpp: X(Name, SHAPE, FIELDS), FIELDS a run of F(type, name).",
           "#pragma once", "", "#include <cstdint>", "#include <optional>", "#include <string>", "#include <vector>", ""]
    hpp += [f'#include "{h}"' for h in headers]
    if aliases:
        hpp += ["", "// Field types with a comma, which F's parentheses cannot hold.",
                "namespace zelmor::gui::op::wire {", ""]
        hpp += [f"using Field{i} = {a};" for i, a in enumerate(aliases)]
        hpp += ["", "}  // namespace zelmor::gui::op::wire"]
    hpp += ["", "#define ZELMOR_GUI_API_OPS(X) \\", " \\\n".join(rows), ""]

    send = [WINDOW_HEAD, "// Sending the window's edits that are one operation each: the edit's fields",
            "// as the operation's parameters, the rest absent; the answer dropped.", ""]
    for op, w in edits:
        v = " v" if w["fields"] else ""
        send.append(f"Done sent(zelmor_api::ZelmorApi& api, const op::{w['edit']}&{v}) {{")
        send.append(f"  zelmor_api::{record_name(op)} p;")
        for f in w["fields"]:
            send.append(f"  p.{f} = v.{'value' if w['shape'] == 'ONE' else f};")
        send += [f"  return done(block_on(api.{op['name']}(std::move(p))));", "}", ""]

    lines = [WINDOW_HEAD, "// The error line of the window's edits that are one operation each, where",
             "// the kind of edit alone says it.", "",
             "enum class EditLine { " + ", ".join(WINDOW_LINES) + " };", "",
             "EditLine line_of_kind(const op::Op& op) {"]
    for place in WINDOW_LINES[1:]:
        kinds = [f"op::{w['edit']}" for _, w in edits if w["line"] == place]
        if kinds:
            lines.append(f"  if (is<{', '.join(kinds)}>(op)) return EditLine::{place};")
    lines += ["  return EditLine::none;", "}", ""]
    return "\n".join(hpp), "\n".join(send), "\n".join(lines)


EXEC_HEAD = ("// Generated by zelmor-api/generate.py from zelmor-api/operations.toml: edit those,\n"
             "// with `store` (forwarded to the store) or `exec` (the plane's own code).\n")

# The plane's own code an operation is: "store", a function of the plane on
# the store under its lock; "apart", one that takes the store's lock itself
# as it needs it (work that waits on a device, a program, the mesh or a
# file, off the lock); "own", a member of `Exec` written by hand.
EXEC_KINDS = ["store", "apart", "own"]


def carried(op: dict) -> bool:
    return "store" in op or "exec" in op


def gen_exec(c: Catalogue) -> tuple:
    """The plane's `Exec`: its operations' declarations, included inside the
    class; the forwarders of those the store or the plane's functions carry
    out; and those functions' declarations."""
    inc = [EXEC_HEAD, "// The operations `Exec` carries out, inside its class; the others keep",
           "// `ZelmorApiUnsupported`'s answer.", ""]
    for op in c.ops:
        if carried(op):
            inc.append(f"ApiFuture<{c.result_cpp(op)}> {op['name']}(zelmor_api::{record_name(op)} params) override;")
    inc.append("")
    hpp = [EXEC_HEAD, "// The plane's code of the operations it carries out itself, one function",
           "// each, named as the operation and defined in the file that owns its work:",
           "// `exec = \"store\"` runs on the store under its lock, `exec = \"apart\"`",
           "// takes the lock itself as it needs it. An exception becomes a `failed`",
           "// error that names the operation (exec_run.hpp).",
           "#pragma once", "", "#include <expected>", "", '#include "ovanti-api/error.hpp"',
           '#include "zelmor-api/api.hpp"', "", "namespace zelmor::plane {", "", "class Exec;", "class Store;", "",
           "namespace ops {", ""]
    cpp = [EXEC_HEAD, "// Each operation the store or the plane's code carries out: ready after its",
           "// first poll, an error or exception naming the operation (exec_run.hpp).",
           '#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"', "", "namespace zelmor::plane {", ""]
    for op in c.ops:
        kind = op.get("exec")
        r = c.result_cpp(op)
        name, rec = op["name"], f"zelmor_api::{record_name(op)}"
        if kind in ("store", "apart"):
            on = "Store& store" if kind == "store" else "Exec& exec"
            hpp.append(f"std::expected<{r}, ::ovanti_api::ApiError> {name}({on}, {rec} params);")
            if kind == "store":
                call = f"run<{r}>({c_string(name)}, [p = std::move(p)](Store& s) mutable {{ return ops::{name}(s, std::move(p)); }})"
            else:
                call = f"detail::unlocked<{r}>({c_string(name)}, [this, p = std::move(p)]() mutable {{ return ops::{name}(*this, std::move(p)); }})"
            cpp += [f"ApiFuture<{r}> Exec::{name}({rec} p) {{", f"  return {call};", "}", ""]
            continue
        if "store" not in op:
            continue
        member, args = c.store_call(op)
        params = {p["name"]: p for p in op.get("params", [])}

        def passed(a: str) -> str:
            if a == "params":
                return "std::move(p)"
            if "absent" in params[a]:
                return f"std::move(p.{a}).value_or({c.absent_cpp(params[a])})"
            return f"std::move(p.{a})"

        named = " p" if args else ""
        capture = "[p = std::move(p)](Store& s) mutable" if args else "[](Store& s)"
        cpp += [f"ApiFuture<{r}> Exec::{name}({rec}{named}) {{",
                f"  return run<{r}>({c_string(name)}, {capture} {{ return s.{member}({', '.join(passed(a) for a in args)}); }});",
                "}", ""]
    hpp += ["", "}  // namespace ops", "}  // namespace zelmor::plane", ""]
    cpp += ["}  // namespace zelmor::plane", ""]
    return "\n".join(inc), "\n".join(cpp), "\n".join(hpp)


def write(path: pathlib.Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.write_text(text, encoding="utf-8")


def main() -> int:
    if len(sys.argv) not in (3, 4) or (len(sys.argv) == 4 and sys.argv[3] not in ("exec", "window")):
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        c = Catalogue(tomllib.load(f))
    if len(sys.argv) == 4 and sys.argv[3] == "window":
        out = pathlib.Path(sys.argv[2]) / "ovanti-zelmor" / "gui" / "application"
        listed, send, lines = gen_window(c)
        write(out / "op" / "api_list.hpp", listed)
        write(out / "app" / "send_table.inc", send)
        write(out / "app" / "lines.inc", lines)
        return 0
    if len(sys.argv) == 4:
        out = pathlib.Path(sys.argv[2]) / "ovanti-zelmor" / "control_plane" / "plane"
        inc, cpp, hpp = gen_exec(c)
        write(out / "exec_operations.inc", inc)
        write(out / "exec_forwards.cpp", cpp)
        write(out / "exec_ops.hpp", hpp)
        return 0
    out = pathlib.Path(sys.argv[2]) / "zelmor-api"
    write(out / "operation.hpp", gen_operation(c))
    hpp, cpp = gen_pending(c)
    write(out / "pending.hpp", hpp)
    write(out / "pending.cpp", cpp)
    hpp, units = gen_params(c)
    write(out / "params.hpp", hpp)
    for i, unit in enumerate(units):
        write(out / f"params_{i}.cpp", unit)
    write(out / "api.hpp", gen_api(c))
    write(out / "carried.hpp", gen_carried(c))
    write(out / "catalogue.cpp", gen_catalogue(c))
    hpp, cpp = gen_request(c)
    write(out / "request.hpp", hpp)
    write(out / "request.cpp", cpp)
    hpp, cpp = gen_response(c)
    write(out / "response.hpp", hpp)
    write(out / "response.cpp", cpp)
    write(out / "dispatch.cpp", gen_dispatch(c))
    hpp, cpp = gen_local(c)
    write(out / "local.hpp", hpp)
    write(out / "local.cpp", cpp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
