// The descriptions of records, enumerations, newtypes and unions, and the
// generic reader, writers and schema routine behind them. Include this only
// in the .cpp file that describes a type (see ovanti-serial/declare.hpp for a
// complete example); every other file includes ovanti-serial/json.hpp.
#pragma once

#include "ovanti-serial/define_describe.hpp"

namespace ovanti_serial {

namespace detail {

using declare::Enumeration;
using declare::Newtype;
using declare::Record;
using declare::TextNewtype;
using declare::Union;

// ---- records ---------------------------------------------------------------
//
// A record's fields are walked by code compiled once (record.cpp) over a
// table of its fields; each field reaches its member through a few small
// functions. Walking the field tuple in every describing unit instantiated
// a read, a write (twice) and a schema body per field, which made those
// units the slowest of the build.

template <class T>
inline constexpr auto description_of = describe(type<T>{});

// One field as the shared walks see it. Its writers and schema sit in
// tables of their own, made only where the record is written (a record
// described to be read only has none).
struct FieldEntry {
  std::string_view key;
  std::string_view description;
  ReadRule read;
  WriteRule write;
  bool flat;
  bool is_usize;
  bool (*read_member)(void* record, const json& j, Reader& r);
  // Straight from a value's text; a flattened member from the members left
  // over (both: see TextIn).
  TextRead (*read_text)(void* record, std::string_view value, TextIn& in);
  TextRead (*read_members)(void* record, const TextMembers& members, TextIn& in);
};

struct FieldWrite {
  bool (*write_json)(const void* record, Writer& w, json& out);
  bool (*write_ordered)(const void* record, Writer& w, ordered_json& out);
  bool (*write_text)(const void* record, Writer& w, JsonText& out);
  // Whether the write rule leaves the member out (null: never).
  bool (*skips)(const void* record);
};

struct FieldSchema {
  json (*schema)(SchemaGen& gen, Hint hint);
  // The default a fresh record holds (null: none given).
  bool (*fresh_value)(json& out);
};

struct RecordInfo {
  std::string_view name;
  std::string_view description;
  const FieldEntry* fields;
  std::size_t count;
  bool has_flat;
};

// The shared walks (record.cpp); `record` is the record being read or
// written.
bool read_record_fields(const RecordInfo& d, void* record, const json& j, Reader& r);
TextRead read_record_text(const RecordInfo& d, void* record, const TextMembers& members, TextIn& in);
bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const void* record, Writer& w,
                         json& out);
bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const void* record, Writer& w,
                         ordered_json& out);
// Straight to text, the fields taken in `sorted` order (their keys' order).
bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const std::uint16_t* sorted,
                         const void* record, Writer& w, JsonText& out);
json schema_record_fields(const RecordInfo& d, const FieldSchema* schemas, SchemaGen& gen);

template <class R, class F>
bool write_skips(const F& f, const typename F::Member& v) {
  using M = typename F::Member;
  switch (f.write) {
    case WriteRule::always:
      return false;
    case WriteRule::omit_if_absent:
      if constexpr (is_optional<M>::value) return !v.has_value();
      return false;
    case WriteRule::omit_if_empty:
      if constexpr (requires { v.empty(); }) return v.empty();
      return false;
    case WriteRule::omit_if_false:
      if constexpr (std::is_same_v<M, bool>) return !v;
      return false;
    case WriteRule::omit_if_zero:
      if constexpr (std::is_arithmetic_v<M>) return v == M{};
      return false;
    case WriteRule::omit_if_default: {
      static const R fresh{};
      return v == fresh.*(f.member);
    }
  }
  return false;
}

template <class R, std::size_t I>
inline constexpr const auto& field_of = std::get<I>(description_of<R>.fields);

template <class R, std::size_t I>
bool read_member(void* record, const json& j, Reader& r) {
  constexpr const auto& f = field_of<R, I>;
  return read_value(static_cast<R*>(record)->*(f.member), j, r, Hint{f.is_usize, f.skip_refused});
}

template <class R, std::size_t I>
TextRead read_text_member(void* record, std::string_view value, TextIn& in) {
  return read_text_value(static_cast<R*>(record)->*(field_of<R, I>.member), value, in);
}

template <class R, std::size_t I>
TextRead read_members_member(void* record, const TextMembers& members, TextIn& in) {
  auto& member = static_cast<R*>(record)->*(field_of<R, I>.member);
  if constexpr (Described<std::remove_cvref_t<decltype(member)>>) {
    // As the value path reads a flattened member: into a fresh value.
    std::remove_cvref_t<decltype(member)> fresh{};
    const TextRead got = ovanti_serial_read_members(fresh, members, in);
    if (got == TextRead::read) member = std::move(fresh);
    return got;
  } else {
    return TextRead::fall_back;
  }
}

template <class R, std::size_t I, class J>
bool write_member(const void* record, Writer& w, J& out) {
  return write_value(static_cast<const R*>(record)->*(field_of<R, I>.member), w, out);
}

template <class R, std::size_t I>
bool member_skips(const void* record) {
  constexpr const auto& f = field_of<R, I>;
  return write_skips<R>(f, static_cast<const R*>(record)->*(f.member));
}

template <class R, std::size_t I>
bool fresh_member(json& out) {
  static const R fresh{};
  Writer w;
  return write_value(fresh.*(field_of<R, I>.member), w, out);
}

template <class M>
json flat_schema(SchemaGen& gen, Hint) {
  return schema_body<M>(gen);
}

template <class R, std::size_t I>
constexpr FieldEntry field_entry() {
  constexpr const auto& f = field_of<R, I>;
  FieldEntry e{f.key, f.description, f.read, f.write, f.flat, f.is_usize, &read_member<R, I>, nullptr, nullptr};
  if constexpr (f.flat)
    e.read_members = &read_members_member<R, I>;
  else
    e.read_text = &read_text_member<R, I>;
  return e;
}

template <class R, std::size_t I>
constexpr FieldWrite field_write() {
  constexpr const auto& f = field_of<R, I>;
  // Written between quotes as it stands.
  static_assert(needs_no_escape(f.key), "a field's key must need no escaping in JSON");
  FieldWrite e{&write_member<R, I, json>, &write_member<R, I, ordered_json>, &write_member<R, I, JsonText>,
               nullptr};
  if constexpr (f.write != WriteRule::always) e.skips = &member_skips<R, I>;
  return e;
}

template <class R, std::size_t I>
constexpr FieldSchema field_schema() {
  constexpr const auto& f = field_of<R, I>;
  using M = typename std::remove_cvref_t<decltype(f)>::Member;
  FieldSchema e{nullptr, nullptr};
  if constexpr (f.flat)
    e.schema = &flat_schema<M>;
  else
    e.schema = &schema_value<M>;
  if constexpr (!f.flat && f.read == ReadRule::defaulted && f.write == WriteRule::always)
    e.fresh_value = &fresh_member<R, I>;
  return e;
}

template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(description_of<R>.fields)>;

template <class R, std::size_t... I>
constexpr auto field_entries(std::index_sequence<I...>) {
  return std::array<FieldEntry, sizeof...(I)>{field_entry<R, I>()...};
}
template <class R, std::size_t... I>
constexpr auto field_writes(std::index_sequence<I...>) {
  return std::array<FieldWrite, sizeof...(I)>{field_write<R, I>()...};
}
template <class R, std::size_t... I>
constexpr auto field_schemas(std::index_sequence<I...>) {
  return std::array<FieldSchema, sizeof...(I)>{field_schema<R, I>()...};
}

template <class R>
inline constexpr auto field_table = field_entries<R>(std::make_index_sequence<field_count<R>>{});
template <class R>
inline constexpr auto write_table = field_writes<R>(std::make_index_sequence<field_count<R>>{});
template <class R>
inline constexpr auto schema_table = field_schemas<R>(std::make_index_sequence<field_count<R>>{});

// The positions of a record's fields in the order of their keys, as `json`
// sorts them.
template <class R>
constexpr auto sorted_fields() {
  std::array<std::uint16_t, field_count<R>> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
  std::sort(order.begin(), order.end(),
            [](std::uint16_t a, std::uint16_t b) { return field_table<R>[a].key < field_table<R>[b].key; });
  return order;
}
template <class R>
inline constexpr auto sorted_table = sorted_fields<R>();

template <class R>
constexpr RecordInfo record_info() {
  const auto& d = description_of<R>;
  bool flat = false;
  for (const auto& f : field_table<R>) flat = flat || f.flat;
  return RecordInfo{d.name, d.description, field_table<R>.data(), field_table<R>.size(), flat};
}

template <class R>
inline constexpr RecordInfo record_info_of = record_info<R>();

template <class R, class... Fs>
bool read_record(const Record<R, Fs...>&, R& out, const json& j, Reader& r) {
  R tmp{};
  if (!read_record_fields(record_info_of<R>, &tmp, j, r)) return false;
  out = std::move(tmp);
  return true;
}

template <class R, class... Fs>
TextRead read_record_members(const Record<R, Fs...>&, R& out, const TextMembers& members, TextIn& in) {
  // Into a fresh record, as the value path reads one.
  R tmp{};
  const TextRead got = read_record_text(record_info_of<R>, &tmp, members, in);
  if (got == TextRead::read) out = std::move(tmp);
  return got;
}

template <class R, class... Fs>
TextRead read_record_value(const Record<R, Fs...>& d, R& out, std::string_view v, TextIn& in) {
  // The array form is left to the value path.
  if (v[0] != '{') return v[0] == '[' ? TextRead::fall_back : TextRead::not_its_kind;
  TextMembers members;
  if (!in.members(v, members)) return TextRead::fall_back;
  const TextRead got = read_record_members(d, out, members, in);
  in.close(members);
  return got;
}

template <class R, class J, class... Fs>
bool write_record(const Record<R, Fs...>&, const R& v, Writer& w, J& out) {
  return write_record_fields(record_info_of<R>, write_table<R>.data(), &v, w, out);
}
template <class R, class... Fs>
bool write_record(const Record<R, Fs...>&, const R& v, Writer& w, JsonText& out) {
  return write_record_fields(record_info_of<R>, write_table<R>.data(), sorted_table<R>.data(), &v, w, out);
}

template <class R, class... Fs>
json schema_record(const Record<R, Fs...>&, SchemaGen& gen) {
  return schema_record_fields(record_info_of<R>, schema_table<R>.data(), gen);
}

// ---- enumerations -------------------------------------------------------------

template <class E, std::size_t N>
std::vector<std::string_view> accepted_names(const Enumeration<E, N>& d) {
  std::vector<std::string_view> names;
  // A value's aliases come before its own name, as the refusal has always
  // listed them (`now`, `beat`, `next_beat`, …).
  for (const auto& v : d.values) {
    for (std::size_t a = 0; a < v.alias_count; ++a) names.push_back(v.aliases[a]);
    names.push_back(v.name);
  }
  return names;
}

template <class E, std::size_t N>
const declare::Value<E>* find_value(const Enumeration<E, N>& d, std::string_view name) {
  for (const auto& v : d.values) {
    if (v.name == name) return &v;
    for (std::size_t a = 0; a < v.alias_count; ++a)
      if (v.aliases[a] == name) return &v;
  }
  return nullptr;
}

template <class E, std::size_t N>
bool read_enum(const Enumeration<E, N>& d, E& out, const json& j, Reader& r) {
  const std::string* name = nullptr;
  if (j.is_string()) {
    name = &j.get_ref<const std::string&>();
  } else if (j.is_object()) {
    if (j.size() != 1) {
      if (r.toml()) return r.fail("invalid value: a table of " + std::to_string(j.size()) + " keys, expected a table of one key");
      return r.invalid_value(json::object(), "map with a single key");
    }
    name = &j.begin().key();
  } else if (d.positions && j.is_number_unsigned() && !r.toml()) {
    const auto k = j.get<std::uint64_t>();
    if (k >= N) return r.invalid_value(j, "variant index 0 <= i < " + std::to_string(N));
    out = d.values[k].value;
    return true;
  } else {
    return r.invalid_type(j, r.toml() ? "a string" : "string or map");
  }
  const auto* v = find_value(d, *name);
  if (!v) return r.unknown_variant(*name, accepted_names(d));
  if (j.is_object()) {
    // The value under the one key says nothing: null in JSON; TOML, which
    // has no null, writes an empty table.
    const json& unit = *j.begin();
    if (r.tracking()) r.enter(*name);
    if (!unit.is_null() && !(r.from_toml() && unit.is_object() && unit.empty()))
      return r.invalid_type(unit, "unit");
    if (r.tracking()) r.leave();
  }
  out = v->value;
  return true;
}

template <class E, std::size_t N>
TextRead read_enum_text(const Enumeration<E, N>& d, E& out, std::string_view v, TextIn& in) {
  if (v[0] == '{' || starts_number(v)) return TextRead::fall_back;
  if (v[0] != '"') return TextRead::not_its_kind;
  std::string name;
  if (!in.string(v, name)) return TextRead::fall_back;
  const auto* value = find_value(d, name);
  if (!value) return TextRead::fall_back;
  out = value->value;
  return TextRead::read;
}

template <class J>
void put_text(J& out, std::string_view text) {
  if constexpr (std::is_same_v<J, JsonText>)
    out.string(text);
  else
    out = text;
}

template <class E, std::size_t N, class J>
bool write_enum(const Enumeration<E, N>& d, E v, Writer& w, J& out) {
  for (const auto& value : d.values) {
    if (value.value == v) {
      put_text(out, value.name);
      return true;
    }
  }
  return w.fail("value " + std::to_string(static_cast<long long>(v)) + " is not one of " +
                std::string(d.name));
}

template <class E, std::size_t N>
json schema_enum(const Enumeration<E, N>& d) {
  json schema = json::object();
  std::vector<std::pair<std::string_view, std::string_view>> values;
  for (const auto& v : d.values) values.emplace_back(v.name, v.description);
  string_values_schema(schema, values);
  if (!d.description.empty()) schema["description"] = d.description;
  return schema;
}

// ---- newtypes ------------------------------------------------------------------

template <class T, class M>
bool read_newtype(const Newtype<T, M>& d, T& out, const json& j, Reader& r) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (d.trim) return read_text(out.*(d.member), j, r, true);
  }
  return read_value(out.*(d.member), j, r);
}
template <class T, class M, class J>
bool write_newtype(const Newtype<T, M>& d, const T& v, Writer& w, J& out) {
  return write_value(v.*(d.member), w, out);
}
template <class T, class M>
TextRead read_newtype_text(const Newtype<T, M>& d, T& out, std::string_view v, TextIn& in) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (d.trim) {
      if (v[0] != '"') return TextRead::not_its_kind;
      std::string text;
      if (!in.string(v, text)) return TextRead::fall_back;
      out.*(d.member) = trimmed(text);
      return TextRead::read;
    }
  }
  return read_text_value(out.*(d.member), v, in);
}

template <class D>
json newtype_schema(const D& d, json schema, SchemaGen& gen) {
  if (!d.description.empty()) schema["description"] = d.description;
  if (d.is_inline) gen.in_place();
  return schema;
}
template <class T, class M>
json schema_newtype(const Newtype<T, M>& d, SchemaGen& gen) {
  return newtype_schema(d, schema_value<M>(gen), gen);
}

template <class T>
bool read_newtype(const TextNewtype<T>& d, T& out, const json& j, Reader& r) {
  std::string text;
  if (!read_text(text, j, r, d.trim)) return false;
  out = d.make(text);
  return true;
}
template <class T>
TextRead read_newtype_text(const TextNewtype<T>& d, T& out, std::string_view v, TextIn& in) {
  if (v[0] != '"') return TextRead::not_its_kind;
  std::string text;
  if (!in.string(v, text)) return TextRead::fall_back;
  out = d.make(d.trim ? trimmed(text) : text);
  return TextRead::read;
}

template <class T, class J>
bool write_newtype(const TextNewtype<T>& d, const T& v, Writer&, J& out) {
  if constexpr (std::is_same_v<J, JsonText>)
    out.string((v.*(d.get))());
  else
    out = (v.*(d.get))();
  return true;
}
template <class T>
json schema_newtype(const TextNewtype<T>& d, SchemaGen& gen) {
  return newtype_schema(d, json{{"type", "string"}}, gen);
}

// ---- unions --------------------------------------------------------------------

template <class U>
using base_variant = typename U::variant;

template <class U, std::size_t N>
std::vector<std::string_view> alternative_names(const Union<U, N>& d) {
  std::vector<std::string_view> names;
  for (const auto& a : d.alternatives)
    if (!a.is_catch_all) names.push_back(a.name);
  return names;
}

template <class U, std::size_t N>
std::size_t alternative_index(const Union<U, N>& d, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (!d.alternatives[i].is_catch_all && d.alternatives[i].name == name) return i;
  return N;
}

template <class U, std::size_t N>
std::size_t catch_all_index(const Union<U, N>& d) {
  for (std::size_t i = 0; i < N; ++i)
    if (d.alternatives[i].is_catch_all) return i;
  return N;
}

template <class A>
bool read_catch_all(A& out, std::string_view tag, const json& j) {
  if constexpr (std::is_same_v<A, UnknownTag> || std::is_same_v<A, UnknownKind>) {
    auto t = j.find(tag);
    if (t == j.end() || !t->is_string()) return false;
    out.tag = t->template get<std::string>();
    if constexpr (std::is_same_v<A, UnknownKind>) {
      for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != tag) out.fields.emplace(it.key(), it->dump());
    }
    return true;
  } else {
    static_assert(sizeof(A) == 0, "a catch-all alternative is UnknownTag or UnknownKind");
  }
}

template <class U, std::size_t N>
bool read_union(const Union<U, N>& d, U& out, const json& j, Reader& r) {
  using V = base_variant<U>;
  static_assert(std::variant_size_v<V> == N, "list one alternative per variant alternative, in order");
  auto read_payload = [&](std::size_t i, const json& payload) {
    return with_index<N>(i, [&](auto I) {
      using A = std::variant_alternative_t<I, V>;
      A value{};
      if constexpr (is_value_type<A>()) {
        if (!d.alternatives[I].is_unit && !read_value(value, payload, r)) return false;
      }
      out.template emplace<I>(std::move(value));
      return true;
    });
  };
  auto untagged_fail = [&] {
    return r.fail("data did not match any variant of untagged enum " + std::string(d.name));
  };

  switch (d.tagging) {
    case Tagging::external: {
      const std::string* name = nullptr;
      if (j.is_string()) {
        name = &j.get_ref<const std::string&>();
      } else if (j.is_object()) {
        if (j.size() != 1) return r.invalid_value(json::object(), "map with a single key");
        name = &j.begin().key();
      } else {
        return r.invalid_type(j, "string or map");
      }
      std::size_t i = alternative_index(d, *name);
      if (i == N) return r.unknown_variant(*name, alternative_names(d));
      const auto& alt = d.alternatives[i];
      if (j.is_string()) {
        if (!alt.is_unit)
          return r.fail(std::string("invalid type: unit variant, expected ") +
                        (alt.is_inline ? "struct variant" : "newtype variant"));
        return read_payload(i, j);
      }
      const json& payload = *j.begin();
      if (alt.is_unit && !payload.is_null()) return r.invalid_type(payload, "unit");
      if (r.tracking()) r.enter(*name);
      if (!read_payload(i, payload)) return false;
      if (r.tracking()) r.leave();
      return true;
    }
    case Tagging::internal: {
      const std::size_t other = catch_all_index(d);
      // The tag names its alternative, or gives its position among them.
      auto tag_index = [&](const json& t, std::size_t& i) {
        if (t.is_string()) {
          i = alternative_index(d, t.get_ref<const std::string&>());
        } else if (t.is_number_unsigned()) {
          const std::size_t typed = alternative_names(d).size();
          const auto k = t.get<std::uint64_t>();
          if (k >= typed) {
            if (other != N) return true;
            return r.invalid_value(t, "variant index 0 <= i < " + std::to_string(typed));
          }
          for (std::size_t a = 0, seen = 0; a < N; ++a) {
            if (d.alternatives[a].is_catch_all) continue;
            if (seen++ == k) i = a;
          }
        }
        return true;
      };
      if (j.is_array() && r.take_array_form()) {
        // The array form: the tag first, then the alternative's own values.
        if (j.empty()) return r.missing_field(d.tag);
        std::size_t i = N;
        if (!tag_index(j[0], i)) return false;
        if (i == N) {
          if (other != N && j[0].is_string() && j.size() == 1) {
            return with_index<N>(other, [&](auto I) {
              using A = std::variant_alternative_t<I, V>;
              A value{};
              if constexpr (is_unknown_v<A>) value.tag = j[0].template get<std::string>();
              out.template emplace<I>(std::move(value));
              return true;
            });
          }
          if (other != N) return untagged_fail();
          if (!j[0].is_string()) return r.invalid_type(j[0], "variant identifier");
          return r.unknown_variant(j[0].get_ref<const std::string&>(), alternative_names(d));
        }
        return read_payload(i, json(j.begin() + 1, j.end()));
      }
      if (!j.is_object()) {
        if (r.in_call_words()) return r.fail("expected an object with " + std::string(d.tag));
        if (other != N) return untagged_fail();
        return r.invalid_type(j, "internally tagged enum " + std::string(d.name));
      }
      const std::string tag(d.tag);
      if (r.in_call_words()) r.takes(d.tag);
      json::const_iterator t = j.find(tag);
      std::size_t i = N;
      if (t != j.end()) {
        if (r.tracking()) {
          r.enter(tag);
          r.leave();
        }
        if (!tag_index(*t, i)) return false;
      }
      if (i != N) {
        if (r.in_call_words() && t != j.end()) {
          // The alternative's record refuses names it does not take: the tag
          // is the union's.
          json payload = j;
          payload.erase(tag);
          if (d.alternatives[i].is_unit && !payload.empty()) {
            r.enter(payload.begin().key());
            return r.fail(std::string(Reader::no_such_parameter));
          }
          if (read_payload(i, payload)) return true;
        } else if (read_payload(i, j)) {
          return true;
        }
        if (other == N) return false;
      }
      if (other == N) {
        if (t == j.end()) return r.missing_field(d.tag);
        if (!t->is_string()) return r.invalid_type(*t, "variant identifier");
        return r.unknown_variant(t->get_ref<const std::string&>(), alternative_names(d));
      }
      return with_index<N>(other, [&](auto I) {
        using A = std::variant_alternative_t<I, V>;
        if constexpr (is_unknown_v<A>) {
          A value{};
          if (auto twice = key_given_twice(j)) return r.duplicate_field(*twice);
          if (!read_catch_all(value, d.tag, j)) return untagged_fail();
          if (r.tracking()) r.mark_all(j);
          out.template emplace<I>(std::move(value));
          return true;
        } else {
          return untagged_fail();
        }
      });
    }
    case Tagging::untagged: {
      std::vector<Reader> refused;
      for (std::size_t i = 0; i < N; ++i) {
        Reader attempt = r.fork();
        if (d.alternatives[i].objects_only) attempt.object_only();
        bool ok = with_index<N>(i, [&](auto I) {
          using A = std::variant_alternative_t<I, V>;
          A value{};
          if constexpr (is_value_type<A>()) {
            if (!read_value(value, j, attempt)) return false;
          } else if (!j.is_null()) {
            return false;
          }
          out.template emplace<I>(std::move(value));
          return true;
        });
        if (ok) {
          r.adopt(attempt);
          return true;
        }
        if (r.in_call_words()) refused.push_back(std::move(attempt));
      }
      return r.refuse_untagged(d.name, refused);
    }
  }
  return false;
}

// Calls `f(alternative, value)` for the alternative that `v` holds, with its
// description and its value.
template <class U, std::size_t N, class F>
bool with_alternative(const Union<U, N>& d, const U& v, F&& f) {
  const base_variant<U>& base = v;
  return with_index<N>(base.index(), [&](auto I) { return f(d.alternatives[I], std::get<I>(base)); });
}

// An internally tagged union from an object's members: the tag names its
// alternative, whose record reads the same members; an unknown or missing
// tag goes to the catch-all.
template <class U, std::size_t N>
TextRead read_union_members(const Union<U, N>& d, U& out, const TextMembers& members, TextIn& in) {
  using V = base_variant<U>;
  using enum TextRead;
  if (d.tagging != Tagging::internal || in.repeats_a_key(members)) return fall_back;
  const TextIn::Member* tag = in.find(members, d.tag);
  std::string name;
  if (tag && (tag->value[0] != '"' || !in.string(tag->value, name))) return fall_back;
  std::size_t i = tag ? alternative_index(d, name) : N;
  if (i == N) i = catch_all_index(d);
  if (i == N) return fall_back;
  return with_index<N>(i, [&](auto I) {
    using A = std::variant_alternative_t<I, V>;
    A value{};
    if constexpr (is_unknown_v<A>) {
      if (!tag) return false;
      value.tag = name;
      if constexpr (std::is_same_v<A, UnknownKind>) {
        for (std::size_t m = members.begin; m < members.end; ++m) {
          const TextIn::Member& member = in.at(m);
          if (member.key == d.tag) continue;
          if (!TextIn::compact(member.value)) return false;
          value.fields.emplace(std::string(member.key), std::string(member.value));
        }
      }
    } else if constexpr (is_value_type<A>()) {
      if constexpr (Described<A>) {
        if (!d.alternatives[I].is_unit && ovanti_serial_read_members(value, members, in) != read) return false;
      } else if (!d.alternatives[I].is_unit) {
        return false;
      }
    }
    out.template emplace<I>(std::move(value));
    return true;
  }) ? read : fall_back;
}

template <class U, std::size_t N>
TextRead read_union_text(const Union<U, N>& d, U& out, std::string_view v, TextIn& in) {
  using V = base_variant<U>;
  using enum TextRead;
  switch (d.tagging) {
    case Tagging::external: {
      std::string name;
      std::string_view payload;
      const bool as_string = v[0] == '"';
      if (as_string) {
        if (!in.string(v, name)) return fall_back;
      } else if (v[0] == '{') {
        TextMembers members;
        if (!in.members(v, members)) return fall_back;
        const bool one = members.end - members.begin == 1;
        if (one) {
          name = in.at(members.begin).key;
          payload = in.at(members.begin).value;
        }
        in.close(members);
        if (!one) return fall_back;
      } else {
        return not_its_kind;
      }
      const std::size_t i = alternative_index(d, name);
      if (i == N) return fall_back;
      const auto& alt = d.alternatives[i];
      // A unit as its name or over null; anything else as a one-key object.
      if (alt.is_unit ? !as_string && payload != "null" : as_string) return fall_back;
      return with_index<N>(i, [&](auto I) {
        using A = std::variant_alternative_t<I, V>;
        A value{};
        if constexpr (is_value_type<A>()) {
          if (!alt.is_unit && read_text_value(value, payload, in) != read) return false;
        }
        out.template emplace<I>(std::move(value));
        return true;
      }) ? read : fall_back;
    }
    case Tagging::internal: {
      if (v[0] == '[') return fall_back;
      if (v[0] != '{') return not_its_kind;
      TextMembers members;
      if (!in.members(v, members)) return fall_back;
      const TextRead got = read_union_members(d, out, members, in);
      in.close(members);
      return got;
    }
    case Tagging::untagged:
      // The first alternative that takes the value, as the value path tries
      // them; one that might take it here but does not is left to that path.
      for (std::size_t i = 0; i < N; ++i) {
        TextRead got = not_its_kind;
        with_index<N>(i, [&](auto I) {
          using A = std::variant_alternative_t<I, V>;
          A value{};
          if constexpr (is_value_type<A>()) {
            got = read_text_value(value, v, in);
          } else {
            got = v == "null" ? read : not_its_kind;
          }
          if (got == read) out.template emplace<I>(std::move(value));
          return true;
        });
        if (got != not_its_kind) return got;
      }
      return not_its_kind;
  }
  return fall_back;
}

template <class U, std::size_t N, class J>
bool write_union(const Union<U, N>& d, const U& v, Writer& w, J& out) {
  return with_alternative(d, v, [&]<class A>(const auto& alt, const A& value) {
    switch (d.tagging) {
      case Tagging::external:
        if (alt.is_unit) {
          out = alt.name;
          return true;
        }
        out = J::object();
        if constexpr (is_value_type<A>()) {
          if (!write_value(value, w, out[std::string(alt.name)])) return w.context(alt.name);
        } else {
          out[std::string(alt.name)] = nullptr;
        }
        return true;
      case Tagging::internal:
        if (!out.is_object()) out = J::object();
        if constexpr (is_unknown_v<A>) {
          out[std::string(d.tag)] = value.tag;
          if constexpr (std::is_same_v<A, UnknownKind>) {
            for (const auto& [key, text] : value.fields) out[key] = J(compact_value(text));
          }
          return true;
        } else {
          out[std::string(d.tag)] = alt.name;
          if constexpr (is_value_type<A>()) {
            if (!alt.is_unit) return write_value(value, w, out);
          }
          return true;
        }
      case Tagging::untagged:
        if constexpr (is_value_type<A>()) return write_value(value, w, out);
        out = nullptr;
        return true;
    }
    return false;
  });
}

template <class U, std::size_t N>
bool write_union(const Union<U, N>& d, const U& v, Writer& w, JsonText& out) {
  return with_alternative(d, v, [&]<class A>(const auto& alt, const A& value) {
    switch (d.tagging) {
      case Tagging::external:
        if (alt.is_unit) {
          out.string(alt.name);
          return true;
        }
        out.begin_object();
        out.key(alt.name);
        if constexpr (is_value_type<A>()) {
          if (!write_value(value, w, out)) return w.context(alt.name);
        } else {
          out.null();
        }
        out.end_object();
        return true;
      case Tagging::internal:
        out.begin_object();
        out.key(d.tag);
        if constexpr (is_unknown_v<A>) {
          out.string(value.tag);
          if constexpr (std::is_same_v<A, UnknownKind>) {
            for (const auto& [key, text] : value.fields) {
              out.key(key);
              out.reformat(text);
            }
          }
        } else {
          out.string(alt.name);
          if constexpr (is_value_type<A>()) {
            if (!alt.is_unit) {
              out.merge_next();
              if (!write_value(value, w, out)) return false;
            }
          }
        }
        out.end_object();
        return true;
      case Tagging::untagged:
        if constexpr (is_value_type<A>()) return write_value(value, w, out);
        out.null();
        return true;
    }
    return false;
  });
}

template <class U, std::size_t N>
json schema_union(const Union<U, N>& d, SchemaGen& gen) {
  using V = base_variant<U>;
  json schema = json::object();
  json members = json::array();
  auto payload_schema = [&](std::size_t i) {
    json s;
    with_index<N>(i, [&](auto I) {
      using A = std::variant_alternative_t<I, V>;
      if constexpr (!is_value_type<A>() || is_unknown_v<A>) {
        s = json{{"type", "object"}};
      } else if (d.tagging == Tagging::internal || d.alternatives[I].is_inline) {
        s = schema_body<A>(gen);
        s.erase("description");
      } else {
        s = schema_value<A>(gen);
      }
      return true;
    });
    return s;
  };
  switch (d.tagging) {
    case Tagging::external: {
      std::vector<std::pair<std::string_view, std::string_view>> units;
      json plain = json::array();
      for (const auto& alt : d.alternatives)
        if (alt.is_unit && alt.description.empty()) plain.push_back(alt.name);
      if (!plain.empty()) members.push_back(json{{"type", "string"}, {"enum", plain}});
      for (std::size_t i = 0; i < N; ++i) {
        const auto& alt = d.alternatives[i];
        if (alt.is_unit) {
          if (!alt.description.empty())
            members.push_back(
                json{{"type", "string"}, {"const", alt.name}, {"description", alt.description}});
          continue;
        }
        json m{{"type", "object"},
               {"properties", json{{std::string(alt.name), payload_schema(i)}}},
               {"required", json::array({std::string(alt.name)})},
               {"additionalProperties", false}};
        if (!alt.description.empty()) m["description"] = alt.description;
        members.push_back(std::move(m));
      }
      schema["oneOf"] = std::move(members);
      break;
    }
    case Tagging::internal: {
      bool open = false;
      for (std::size_t i = 0; i < N; ++i) {
        const auto& alt = d.alternatives[i];
        json m;
        if (alt.is_catch_all) {
          open = true;
          m = json{{"type", "object"},
                   {"properties", json{{std::string(d.tag), json{{"type", "string"}}}}},
                   {"required", json::array({std::string(d.tag)})}};
        } else {
          m = alt.is_unit ? json{{"type", "object"}} : payload_schema(i);
          m["properties"][std::string(d.tag)] = json{{"type", "string"}, {"const", alt.name}};
          json required = json::array({std::string(d.tag)});
          if (m.contains("required"))
            for (auto& k : m["required"]) required.push_back(k);
          m["required"] = std::move(required);
        }
        if (!alt.description.empty()) m["description"] = alt.description;
        members.push_back(std::move(m));
      }
      schema[open ? "anyOf" : "oneOf"] = std::move(members);
      break;
    }
    case Tagging::untagged:
      for (std::size_t i = 0; i < N; ++i) {
        json m = payload_schema(i);
        // A form written in place is titled with its name.
        if (d.alternatives[i].is_inline) m["title"] = d.alternatives[i].name;
        members.push_back(std::move(m));
      }
      schema["anyOf"] = std::move(members);
      break;
  }
  if (!d.description.empty()) schema["description"] = d.description;
  return schema;
}

// ---- dispatch on the kind of description --------------------------------------

template <class T, class D>
bool read_described(const D& d, T& out, const json& j, Reader& r) {
  if constexpr (requires { d.fields; })
    return read_record(d, out, j, r);
  else if constexpr (requires { d.values; })
    return read_enum(d, out, j, r);
  else if constexpr (requires { d.alternatives; })
    return read_union(d, out, j, r);
  else
    return read_newtype(d, out, j, r);
}
template <class T, class D>
TextRead read_described_text(const D& d, T& out, std::string_view v, TextIn& in) {
  if constexpr (requires { d.fields; })
    return read_record_value(d, out, v, in);
  else if constexpr (requires { d.values; })
    return read_enum_text(d, out, v, in);
  else if constexpr (requires { d.alternatives; })
    return read_union_text(d, out, v, in);
  else
    return read_newtype_text(d, out, v, in);
}
// A flattened part: a record, or an internally tagged union.
template <class T, class D>
TextRead read_described_members(const D& d, T& out, const TextMembers& members, TextIn& in) {
  if constexpr (requires { d.fields; })
    return read_record_members(d, out, members, in);
  else if constexpr (requires { d.alternatives; })
    return read_union_members(d, out, members, in);
  else
    return TextRead::fall_back;
}

template <class T, class D, class J>
bool write_described(const D& d, const T& v, Writer& w, J& out) {
  if constexpr (requires { d.fields; })
    return write_record(d, v, w, out);
  else if constexpr (requires { d.values; })
    return write_enum(d, v, w, out);
  else if constexpr (requires { d.alternatives; })
    return write_union(d, v, w, out);
  else
    return write_newtype(d, v, w, out);
}
template <class D>
json schema_described(const D& d, SchemaGen& gen) {
  if constexpr (requires { d.fields; })
    return schema_record(d, gen);
  else if constexpr (requires { d.values; })
    return schema_enum(d);
  else if constexpr (requires { d.alternatives; })
    return schema_union(d, gen);
  else
    return schema_newtype(d, gen);
}

}  // namespace detail
}  // namespace ovanti_serial

// Defines the hooks that OVANTI_DESCRIBED declared, from the `describe`
// function given just before it; put it in the type's namespace.
#define OVANTI_DEFINE(T)                                                                                    \
  std::string_view ovanti_serial_name(const T*) {                                                           \
    return ::ovanti_serial::detail::description_of<T>.name;                                                 \
  }                                                                                                         \
  bool ovanti_serial_write(const T& v, ::ovanti_serial::Writer& w, ::nlohmann::json& out) {                 \
    return ::ovanti_serial::detail::write_described(::ovanti_serial::detail::description_of<T>, v, w, out); \
  }                                                                                                         \
  bool ovanti_serial_write(const T& v, ::ovanti_serial::Writer& w, ::nlohmann::ordered_json& out) {         \
    return ::ovanti_serial::detail::write_described(::ovanti_serial::detail::description_of<T>, v, w, out); \
  }                                                                                                         \
  bool ovanti_serial_write(const T& v, ::ovanti_serial::Writer& w, ::ovanti_serial::JsonText& out) {        \
    return ::ovanti_serial::detail::write_described(::ovanti_serial::detail::description_of<T>, v, w, out); \
  }                                                                                                         \
  bool ovanti_serial_read(T& out, const ::nlohmann::json& j, ::ovanti_serial::Reader& r) {                  \
    return ::ovanti_serial::detail::read_described(::ovanti_serial::detail::description_of<T>, out, j, r);  \
  }                                                                                                         \
  OVANTI_DEFINE_TEXT_READ(T)                                                                                \
  ::nlohmann::json ovanti_serial_schema(const T*, ::ovanti_serial::SchemaGen& gen) {                        \
    return ::ovanti_serial::detail::schema_described(::ovanti_serial::detail::description_of<T>, gen);      \
  }

// The name and the reader alone, for a type declared OVANTI_READ_ONLY.
#define OVANTI_DEFINE_READ_ONLY(T)                                                                         \
  std::string_view ovanti_serial_name(const T*) {                                                          \
    return ::ovanti_serial::detail::description_of<T>.name;                                                \
  }                                                                                                        \
  bool ovanti_serial_read(T& out, const ::nlohmann::json& j, ::ovanti_serial::Reader& r) {                 \
    return ::ovanti_serial::detail::read_described(::ovanti_serial::detail::description_of<T>, out, j, r); \
  }                                                                                                        \
  OVANTI_DEFINE_TEXT_READ(T)

// The readers straight from text, for both kinds of definition.
#define OVANTI_DEFINE_TEXT_READ(T)                                                                           \
  ::ovanti_serial::TextRead ovanti_serial_read_text(T& out, std::string_view v, ::ovanti_serial::TextIn& in) { \
    return ::ovanti_serial::detail::read_described_text(::ovanti_serial::detail::description_of<T>, out, v, in); \
  }                                                                                                          \
  ::ovanti_serial::TextRead ovanti_serial_read_members(T& out, const ::ovanti_serial::TextMembers& m,         \
                                                       ::ovanti_serial::TextIn& in) {                        \
    return ::ovanti_serial::detail::read_described_members(::ovanti_serial::detail::description_of<T>, out, m, \
                                                           in);                                              \
  }
