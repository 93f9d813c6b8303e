// The generic reader, writers and schema routine of records, enumerations
// and newtypes. Included through ovanti-serial/define.hpp, which adds the
// unions and the dispatch on the kind of description.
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
  // Decides which text reader `field_entry` sets: a flattened field gets `read_members`, another
  // field `read_text`, and the pointer not chosen stays null. A walk must therefore test this
  // before it calls either one.
  bool flat;
  bool is_usize;
  // The record is passed as `void*` so that one walk can serve all record types. The pointer must
  // be to the very `R` whose table holds this entry, since the function casts it back without a
  // check.
  bool (*read_member)(void* record, const json& j, Reader& r);
  // Straight from a value's text; a flattened member from the members left
  // over (both: see TextIn).
  TextRead (*read_text)(void* record, std::string_view value, TextIn& in);
  TextRead (*read_members)(void* record, const TextMembers& members, TextIn& in);
};

// How one field is written, with one function per kind of output. Entry `i` belongs to the same
// field as `FieldEntry` `i`, because both tables are expanded from the same index sequence; a walk
// reads the key from one and the writer from the other.
struct FieldWrite {
  bool (*write_json)(const void* record, Writer& w, json& out);
  bool (*write_ordered)(const void* record, Writer& w, ordered_json& out);
  bool (*write_text)(const void* record, Writer& w, JsonText& out);
  // Whether the write rule leaves the member out (null: never).
  bool (*skips)(const void* record);
};

// How one field appears in its record's schema, again lined up by index with `FieldEntry`.
struct FieldSchema {
  json (*schema)(SchemaGen& gen, Hint hint);
  // The default a fresh record holds (null: none given).
  bool (*fresh_value)(json& out);
};

// A record's description with its type erased. It owns nothing: `fields` points at the `count`
// entries of `field_table<R>`, a constant that lives as long as the program.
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

// Tells whether the write rule leaves out a member holding `v`. A rule that does not suit the
// member's type omits nothing: `omit_if_empty` on an integer, for instance, ends in `return
// false`. The whole switch is compiled for a member with any rule but `always`, so such a member
// needs `==` for the default case even when its rule is another one.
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
      // `bool` is an arithmetic type too, so `false` counts as zero here. Negative zero equals
      // zero and is left out, while a NaN compares unequal and is written.
      if constexpr (std::is_arithmetic_v<M>) return v == M{};
      return false;
    case WriteRule::omit_if_default: {
      // The comparison is with what a new `R` holds in this member, not with the member type's own
      // zero. If `R` starts the member at 3, then 3 is left out and 0 is written. The fresh record
      // is built once, on first use, and `R` must be default-constructible.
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
  // The hint carries the two traits of the field that its C++ type alone does not show, as
  // `read_value` sees just the member and not its description.
  return read_value(static_cast<R*>(record)->*(f.member), j, r, Hint{f.is_usize, f.skip_refused});
}

template <class R, std::size_t I>
TextRead read_text_member(void* record, std::string_view value, TextIn& in) {
  return read_text_value(static_cast<R*>(record)->*(field_of<R, I>.member), value, in);
}

// Reads a flattened member from members of the enclosing object. This needs a type with a
// description of its own; another type answers `fall_back`, which hands the work to the value
// path.
template <class R, std::size_t I>
TextRead read_members_member(void* record, const TextMembers& members, TextIn& in) {
  auto& member = static_cast<R*>(record)->*(field_of<R, I>.member);
  if constexpr (Described<std::remove_cvref_t<decltype(member)>>) {
    // As the value path reads a flattened member: into a fresh value.
    std::remove_cvref_t<decltype(member)> fresh{};
    const TextRead got = ovanti_serial_read_members(fresh, members, in);
    // The member is replaced on success alone, so a read that gives up halfway leaves no partial
    // value behind in the record.
    if (got == TextRead::read) member = std::move(fresh);
    return got;
  } else {
    return TextRead::fall_back;
  }
}

// Instantiated for each of the three outputs by `field_write`. `write_value` picks the behaviour
// from the type of `out`, so this function need not tell them apart.
template <class R, std::size_t I, class J>
bool write_member(const void* record, Writer& w, J& out) {
  return write_value(static_cast<const R*>(record)->*(field_of<R, I>.member), w, out);
}

template <class R, std::size_t I>
bool member_skips(const void* record) {
  constexpr const auto& f = field_of<R, I>;
  return write_skips<R>(f, static_cast<const R*>(record)->*(f.member));
}

// Produces a field's schema default by writing the member of a newly built `R`. It uses a writer
// of its own, so a failure shows as a false result and does not reach a writer that the caller may
// be using.
template <class R, std::size_t I>
bool fresh_member(json& out) {
  static const R fresh{};
  Writer w;
  return write_value(fresh.*(field_of<R, I>.member), w, out);
}

// A flattened field has no place of its own in the object, so its schema is the body of its type
// rather than what `schema_value` gives for a separate value. The unused hint keeps the signature
// that `FieldSchema::schema` expects.
template <class M>
json flat_schema(SchemaGen& gen, Hint) {
  return schema_body<M>(gen);
}

template <class R, std::size_t I>
constexpr FieldEntry field_entry() {
  constexpr const auto& f = field_of<R, I>;
  FieldEntry e{f.key, f.description, f.read, f.write, f.flat, f.is_usize, &read_member<R, I>, nullptr, nullptr};
  // The test must be `if constexpr`: the reader for the other form is then not instantiated for
  // this field at all.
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
  // A null `skips` spares fields that are always written the call, and spares their types the `==`
  // that `write_skips` asks for.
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
  // A default is stated just for a field that may be missing on reading and is always written. A
  // field with an omission rule gets none, nor does a flattened one, which has no single key to
  // attach it to.
  if constexpr (!f.flat && f.read == ReadRule::defaulted && f.write == WriteRule::always)
    e.fresh_value = &fresh_member<R, I>;
  return e;
}

template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(description_of<R>.fields)>;

// Expanding `I...` puts field `I` at position `I`. The three table builders share this shape,
// which is what allows one index to be used across all of their tables.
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
// A variable of its own, so it is instantiated where a record is written. The check on keys in
// `field_write` runs at that moment, and a record that is just read does not meet it.
template <class R>
inline constexpr auto write_table = field_writes<R>(std::make_index_sequence<field_count<R>>{});
template <class R>
inline constexpr auto schema_table = field_schemas<R>(std::make_index_sequence<field_count<R>>{});

// The positions of a record's fields in the order of their keys, as `json`
// sorts them.
template <class R>
constexpr auto sorted_fields() {
  // Holds positions, not keys: fields declared as `name`, `age`, `id` give {1, 2, 0}. Positions
  // are kept in 16 bits, so a record may have at most 65536 fields before they wrap.
  std::array<std::uint16_t, field_count<R>> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint16_t>(i);
  // Runs at compile time, over the keys in `field_table`. The sort is not stable, so two fields
  // with equal keys would have no defined order between them. A flattened field is placed by its
  // own key like the others.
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
  // Gathered once here, so that a walk can learn from `has_flat` whether there are flattened
  // fields without going through the table.
  for (const auto& f : field_table<R>) flat = flat || f.flat;
  return RecordInfo{d.name, d.description, field_table<R>.data(), field_table<R>.size(), flat};
}

template <class R>
inline constexpr RecordInfo record_info_of = record_info<R>();

// Reads into a new `R` and moves it over `out` at the end. A refused read thus leaves `out` as it
// was, and a successful one keeps nothing of its former contents: a member not set by the walk has
// the value a new `R` gives it.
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
  // The members are closed whether or not the record was read, which is why the result is held in
  // `got` instead of being returned at once.
  in.close(members);
  return got;
}

template <class R, class J, class... Fs>
bool write_record(const Record<R, Fs...>&, const R& v, Writer& w, J& out) {
  return write_record_fields(record_info_of<R>, write_table<R>.data(), &v, w, out);
}
// More specialised than the template above, so it is chosen for `JsonText`. Text is emitted in its
// final order and cannot be sorted afterwards, hence the table of sorted positions.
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

// Finds a value by its name or one of its aliases. The first match in declaration order wins, so a
// name repeated further down is not reached. The result points into `d` and is null when nothing
// matches.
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
    // Both an empty object and one with several keys are refused, so `begin()` below has exactly
    // one entry to point at.
    if (j.size() != 1) {
      if (r.toml()) return r.fail("invalid value: a table of " + std::to_string(j.size()) + " keys, expected a table of one key");
      return r.invalid_value(json::object(), "map with a single key");
    }
    // Points at the key inside `j`, without a copy; it stays usable because `j` is not changed
    // here.
    name = &j.begin().key();
  } else if (d.positions && j.is_number_unsigned() && !r.toml()) {
    const auto k = j.get<std::uint64_t>();
    // Must come before the indexing below. With three values, 2 picks the third and 3 is refused.
    // A negative or fractional number does not reach this point and is refused by its type.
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
  // An unknown name is not refused here: the value path finds the same and words the refusal, with
  // the list of accepted names.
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
    // The first entry with this value supplies the name, so where two entries share a value the
    // later one's name is not written. Aliases are not written either.
    if (value.value == v) {
      put_text(out, value.name);
      return true;
    }
  }
  // Reached when the enumeration holds a number that no entry describes, for example through a
  // cast.
  return w.fail("value " + std::to_string(static_cast<long long>(v)) + " is not one of " +
                std::string(d.name));
}

template <class E, std::size_t N>
json schema_enum(const Enumeration<E, N>& d) {
  json schema = json::object();
  std::vector<std::pair<std::string_view, std::string_view>> values;
  // Aliases are left out of the schema although the readers accept them.
  for (const auto& v : d.values) values.emplace_back(v.name, v.description);
  string_values_schema(schema, values);
  if (!d.description.empty()) schema["description"] = d.description;
  return schema;
}

// ---- newtypes ------------------------------------------------------------------

template <class T, class M>
bool read_newtype(const Newtype<T, M>& d, T& out, const json& j, Reader& r) {
  if constexpr (std::is_same_v<M, std::string>) {
    // Trimming applies to a `std::string` member alone; for another member type `trim` has no
    // effect. The read goes straight into `out`, without the temporary that records use.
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
      // Trims as the value path does for the same description, so both ways of reading yield the
      // same text.
      out.*(d.member) = trimmed(text);
      return TextRead::read;
    }
  }
  return read_text_value(out.*(d.member), v, in);
}

template <class D>
json newtype_schema(const D& d, json schema, SchemaGen& gen) {
  // Set after the inner schema is complete, so the newtype's description replaces one that the
  // wrapped type brought along. With none given, the inner one stays.
  if (!d.description.empty()) schema["description"] = d.description;
  if (d.is_inline) gen.in_place();
  return schema;
}
template <class T, class M>
json schema_newtype(const Newtype<T, M>& d, SchemaGen& gen) {
  return newtype_schema(d, schema_value<M>(gen), gen);
}

// A newtype that is built from text and gives text back, through `make` and `get`, without access
// to its member. `out` is assigned after the text has been read, so a refusal leaves it alone.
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
  // A text that is empty, or becomes empty by trimming, is still handed to `make`.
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
// States a plain string: whatever `make` does with the text does not show in the schema.
template <class T>
json schema_newtype(const TextNewtype<T>& d, SchemaGen& gen) {
  return newtype_schema(d, json{{"type", "string"}}, gen);
}

}  // namespace detail
}  // namespace ovanti_serial
