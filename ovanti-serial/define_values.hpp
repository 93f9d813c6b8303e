// The generic reading, writing and schema of single values that the
// descriptions of ovanti-serial/define.hpp stand on. Included through
// define.hpp, in the .cpp file that describes a type.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-serial/json.hpp"

namespace ovanti_serial {

// Converts single C++ values to and from JSON and describes them in JSON Schema, choosing the form
// at compile time from the value's type. Optionals, vectors, pairs and maps recurse into what they
// hold, and a described type hands over to its own `ovanti_serial_*` functions, which is how
// records nest. Reading through `json` reports refusals to a `Reader`; reading from text reports
// no error of its own and only tells the caller to take the `json` path instead. The two readers,
// the two writers and the schema branch over the same kinds of type, so a new kind needs a branch
// in each of them and in `is_value_type`. A false result can leave the output partly filled, so
// callers must drop it.
enum class ReadRule : std::uint8_t { required, optional, defaulted };
enum class WriteRule : std::uint8_t {
  always,
  omit_if_absent,
  omit_if_empty,
  omit_if_false,
  omit_if_zero,
  omit_if_default
};
enum class Tagging : std::uint8_t { external, internal, untagged };

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
// The allocator is left open, so a vector with a custom one is still a vector here.
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_pair_array : std::false_type {};
// Matches length 2 alone: `std::array<T, 3>` is no pair, and `is_value_type` answers false for it
// unless the type is described.
template <class T>
struct is_pair_array<std::array<T, 2>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
// The key must be `std::string`, since JSON object keys are strings; the comparator and allocator
// may be anything.
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

// `std::is_integral_v` counts `bool` as an integer, so it is taken out here. Without that, `bool`
// would match the integer branches of the code below as well as its own.
template <class T>
inline constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Non-template helpers (record.cpp).
bool read_unsigned(std::uint64_t& out, std::uint64_t max, const json& j, Reader& r, std::string_view name);
bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const json& j, Reader& r,
                 std::string_view name);
bool read_number(double& out, const json& j, Reader& r, std::string_view name);
bool not_finite(Writer& w, double value);
json integer_schema(std::string_view format, bool is_unsigned, std::uint64_t max);
std::string expected_struct(std::string_view name, std::size_t fields);
// The schema of an enumeration's string values: {"type":"string","enum":…}
// when none has a description, else a "oneOf" (values without one gathered
// first into one string enumeration).
void string_values_schema(json& schema,
                          const std::vector<std::pair<std::string_view, std::string_view>>& values);
json compact_value(std::string_view text);
// A string, trimmed of Unicode white space at both ends when `trim` is set.
bool read_text(std::string& out, const json& j, Reader& r, bool trim);
// Unicode white space trimmed off both ends.
std::string trimmed(std::string_view text);
// A key that strict parsing found twice somewhere inside `value` (kept whole).
std::optional<std::string> key_given_twice(const json& value);

// The name a refusal gives the type. An integral type that is none of these eight, such as `char`,
// stops the build; the assertion depends on T so that it fires only when that branch is
// instantiated.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else
    static_assert(sizeof(T) == 0, "unsupported integer type");
}

// The schema's spelling of the same types: `std::uint16_t` is "u16" in a refusal and "uint16" in a
// schema's "format".
template <class T>
constexpr std::string_view integer_format() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "uint8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "uint16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "uint32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "uint64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "int8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "int16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "int32";
  else
    return "int64";
}

// Whether the generic code knows how to read, write and describe T.
template <class T>
constexpr bool is_value_type() {
  // A container is as good as what it holds, so the question is passed inwards:
  // `std::vector<std::optional<std::uint16_t>>` asks its optional, which asks `std::uint16_t`,
  // which is arithmetic, so the answer is true. A map asks about its mapped type, because its
  // `value_type` would be the key and value pair.
  if constexpr (Described<T>)
    return true;
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T> ||
                     std::is_same_v<T, json> || std::is_same_v<T, std::monostate> ||
                     std::is_same_v<T, std::filesystem::path>)
    return true;
  else if constexpr (is_optional<T>::value || is_vector<T>::value || is_pair_array<T>::value)
    return is_value_type<typename T::value_type>();
  else if constexpr (is_string_map<T>::value)
    return is_value_type<typename T::mapped_type>();
  else
    return false;
}

template <class A>
inline constexpr bool is_unknown_v = std::is_same_v<A, UnknownTag> || std::is_same_v<A, UnknownKind>;

// What a field's value is read and described as, beyond its C++ type.
struct Hint {
  // Changes names only: a refusal says "usize" and the schema's format is "uint". The accepted
  // range still comes from the C++ type.
  bool usize = false;
  // A map whose entries are read one by one, a refused one left out.
  bool skip_refused = false;
};

// ---- reading ---------------------------------------------------------------

template <class T>
bool read_value(T& out, const json& j, Reader& r, Hint hint = {}) {
  // Tested before the standard types, so a description always wins. The call is unqualified and
  // depends on T, so the function is found in the described type's own namespace when the template
  // is instantiated. The hint goes no further: a described type reads its own fields by its own
  // rules.
  if constexpr (Described<T>) {
    return ovanti_serial_read(out, j, r);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
    if (!j.is_string()) return r.invalid_type(j, "a string");
    out = j.get_ref<const std::string&>();
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return r.invalid_type(j, "a boolean");
    out = j.get<bool>();
    return true;
  } else if constexpr (is_integer_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t v = 0;
    // The limit handed over is that of T, 255 for `std::uint8_t`, so a value that was accepted
    // fits and the narrowing cast after it loses nothing.
    if (!read_unsigned(v, std::numeric_limits<T>::max(), j, r, hint.usize ? "usize" : integer_name<T>()))
      return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (is_integer_v<T>) {
    std::int64_t v = 0;
    // Both ends of T's range are checked in 64 bits before narrowing: -128 to 127 for
    // `std::int8_t`.
    if (!read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), j, r,
                     integer_name<T>()))
      return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    double v = 0;
    if (!read_number(v, j, r, std::is_same_v<T, float> ? "f32" : "f64")) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (is_optional<T>::value) {
    // Null is settled here, before the inner type sees it. In an optional of an optional, null
    // therefore always means the outer one is absent.
    if (j.is_null()) {
      out.reset();
      return true;
    }
    // Read into a fresh value, so a refusal leaves `out` as it was. The inner type must be default
    // constructible, as for the items of a vector or map.
    typename T::value_type v{};
    if (!read_value(v, j, r, hint)) return false;
    out = std::move(v);
    return true;
  } else if constexpr (is_vector<T>::value) {
    if (!j.is_array()) return r.invalid_type(j, "a sequence");
    // Gathered aside and moved into `out` only once the whole array has been read, so a refused
    // item leaves the old contents in place.
    T items;
    items.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (r.tracking()) r.enter(i);
      typename T::value_type v{};
      // Returning without `leave()` is deliberate in effect: the path still ends at the refused
      // item. Anyone who goes on using this `Reader` after a refusal has a path that was not
      // unwound.
      if (!read_value(v, j[i], r, hint)) return false;
      if (r.tracking()) r.leave();
      items.push_back(std::move(v));
    }
    out = std::move(items);
    return true;
  } else if constexpr (is_pair_array<T>::value) {
    if (!j.is_array()) return r.invalid_type(j, "an array of length 2");
    // Too short is refused before any item is read, since the loop below would index past the end
    // of `j`. Too long is refused only after it: for a pair of integers, [80, 30, 5] reads 80 and
    // 30 and is then refused for its length 3, while ["x", 30, 5] is refused for "x".
    if (j.size() < 2) return r.invalid_length(j.size(), "an array of length 2");
    for (std::size_t i = 0; i < 2; ++i) {
      if (r.tracking()) r.enter(i);
      // Items go straight into `out`, so unlike a vector, a pair refused at its second item has
      // already changed its first.
      if (!read_value(out[i], j[i], r, hint)) return false;
      if (r.tracking()) r.leave();
    }
    // The two values read, what is left over is the fault, as for a record.
    if (j.size() > 2) return r.invalid_length(j.size(), "fewer elements in array");
    return true;
  } else if constexpr (is_string_map<T>::value) {
    if (!j.is_object()) return r.invalid_type(j, "a map");
    T items;
    // Only `usize` is passed inwards. Leaving out refused entries applies to this map alone; in a
    // map nested within it, one refused entry refuses that whole inner map.
    const Hint inner{hint.usize};
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type v{};
      if (hint.skip_refused) {
        // The entry is read by a fork, so a refusal lands in the fork and `r` carries on with no
        // error. With the entries {"a": 1, "b": "x"} and integer values, the result holds "a"
        // alone and the read succeeds.
        Reader attempt = r.fork();
        if (attempt.tracking()) attempt.enter(it.key());
        const bool ok = read_value(v, *it, attempt, inner);
        if (r.tracking()) {
          // A refused entry is passed over whole: none of its keys is unread.
          r.adopt(attempt);
          r.enter(it.key());
          if (!ok) r.mark_all(*it);
          r.leave();
        }
        // `v` is stored only when it was read in full; a refused one may be half filled and is
        // dropped here.
        if (ok) items.emplace(it.key(), std::move(v));
        continue;
      }
      if (r.tracking()) r.enter(it.key());
      if (!read_value(v, *it, r, inner)) return false;
      if (r.tracking()) r.leave();
      items.emplace(it.key(), std::move(v));
    }
    out = std::move(items);
    return true;
  } else if constexpr (std::is_same_v<T, json>) {
    // A value kept whole has no record reader behind it to notice a repeated key, so the whole
    // tree is searched here and refused on the first one found.
    if (auto twice = key_given_twice(j)) return r.duplicate_field(*twice);
    // No field reader will visit the keys inside, so they are noted as read in one go; otherwise
    // they would look like keys nobody took.
    if (r.tracking()) r.mark_all(j);
    out = j;
    return true;
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    if (!j.is_null()) return r.invalid_type(j, "unit");
    return true;
  } else {
    static_assert(sizeof(T) == 0, "this type is not described (OVANTI_DESCRIBED) and not a plain value type");
  }
}

// ---- reading straight from text ----------------------------------------------
//
// Each reader takes a value's own text, checked as JSON already. It reads
// only where the value path would take the same value; `not_its_kind` only
// where the value path would refuse the value's kind outright, before
// reading any of it.

inline bool starts_number(std::string_view v) { return v[0] == '-' || (v[0] >= '0' && v[0] <= '9'); }

// Takes no hint and needs none: `usize` only alters the wording of a refusal, which is left to the
// value path, and a map with an entry that does not read falls back as a whole, so that
// `skip_refused` is applied there. `v` must not be empty, as its first character is looked at
// unchecked, and must carry no surrounding space, as literals are compared whole.
template <class T>
TextRead read_text_value(T& out, std::string_view v, TextIn& in) {
  using enum TextRead;
  if constexpr (Described<T>) {
    return ovanti_serial_read_text(out, v, in);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
    if (v[0] != '"') return not_its_kind;
    std::string text;
    if (!in.string(v, text)) return fall_back;
    out = std::move(text);
    return read;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v == "true" || v == "false") {
      out = v[0] == 't';
      return read;
    }
    return not_its_kind;
  } else if constexpr (is_integer_v<T> && std::is_unsigned_v<T>) {
    if (!starts_number(v)) return not_its_kind;
    std::uint64_t n = 0;
    // 300 for a `std::uint8_t` is over 255 and falls back instead of being refused here, so the
    // message about the range comes from one place, the value path.
    if (!TextIn::unsigned_integer(v, n) || n > std::numeric_limits<T>::max()) return fall_back;
    out = static_cast<T>(n);
    return read;
  } else if constexpr (is_integer_v<T>) {
    if (!starts_number(v)) return not_its_kind;
    std::int64_t n = 0;
    if (!TextIn::signed_integer(v, n) || n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
      return fall_back;
    out = static_cast<T>(n);
    return read;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!starts_number(v)) return not_its_kind;
    double n = 0;
    if (!TextIn::number(v, n)) return fall_back;
    out = static_cast<T>(n);
    return read;
  } else if constexpr (is_optional<T>::value) {
    if (v == "null") {
      out.reset();
      return read;
    }
    typename T::value_type item{};
    // `v` is not null at this point, so whatever the inner type says about its kind is true of the
    // optional too, and the answer is handed on unchanged.
    const TextRead got = read_text_value(item, v, in);
    if (got == read) out = std::move(item);
    return got;
  } else if constexpr (is_vector<T>::value || is_pair_array<T>::value) {
    if (v[0] != '[') return not_its_kind;
    TextMembers items;
    if (!in.items(v, items)) return fall_back;
    // Failures are noted in `got` rather than returned, because the items sit on a list shared
    // with the enclosing objects and must be let go by `close` on every way out.
    TextRead got = read;
    if constexpr (is_vector<T>::value) {
      T list;
      list.reserve(items.end - items.begin);
      for (std::size_t i = items.begin; i < items.end && got == read; ++i) {
        typename T::value_type item{};
        // An item of the wrong kind becomes `fall_back`, not `not_its_kind`: the array itself was
        // of the right kind, and the value path would have started reading it. The item's text
        // view is passed by value, so it stays good even if a nested read makes the shared list
        // grow.
        if (read_text_value(item, in.at(i).value, in) != read) got = fall_back;
        list.push_back(std::move(item));
      }
      if (got == read) out = std::move(list);
    } else {
      // Checked before the loop, which would otherwise index past this array's items. Reading here
      // fills `out` directly, so after a fall back `out` may hold one new item; `from_json_text`
      // drops its half-read record and starts a new one.
      if (items.end - items.begin != 2) got = fall_back;
      for (std::size_t i = 0; i < 2 && got == read; ++i)
        if (read_text_value(out[i], in.at(items.begin + i).value, in) != read) got = fall_back;
    }
    // Cuts the list back to where these items began. Nested reads have closed theirs by now, so
    // ranges are let go in the reverse of the order they were opened.
    in.close(items);
    return got;
  } else if constexpr (is_string_map<T>::value) {
    if (v[0] != '{') return not_its_kind;
    TextMembers members;
    if (!in.members(v, members)) return fall_back;
    TextRead got = read;
    T map;
    for (std::size_t i = members.begin; i < members.end && got == read; ++i) {
      typename T::mapped_type item{};
      // A copy, not a reference: reading the item can add nested members to the same list and move
      // its storage, and `m.key` is still used afterwards.
      const TextIn::Member m = in.at(i);
      // `emplace` reports false for a key already in the map, so a repeated key falls back instead
      // of silently keeping the first value.
      if (read_text_value(item, m.value, in) != read || !map.emplace(std::string(m.key), std::move(item)).second)
        got = fall_back;
    }
    in.close(members);
    if (got == read) out = std::move(map);
    return got;
  } else if constexpr (std::is_same_v<T, json>) {
    auto parsed = parse_strict(v);
    // Text that strict parsing refuses, or that names a key twice at any depth, falls back, so
    // that the value path gives the refusal.
    if (!parsed || key_given_twice(*parsed)) return fall_back;
    out = std::move(*parsed);
    return read;
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return v == "null" ? read : not_its_kind;
  } else {
    static_assert(sizeof(T) == 0, "this type is not described (OVANTI_DESCRIBED) and not a plain value type");
  }
}

// ---- writing ---------------------------------------------------------------

template <class T>
concept Writable = requires(const T& v, Writer& w, json& out) { ovanti_serial_write(v, w, out); };

// J is `json` or `ordered_json`. A `JsonText` goes to the overload further down, which is the more
// specialised of the two and so is preferred.
template <class T, class J>
bool write_value(const T& v, Writer& w, J& out) {
  if constexpr (Described<T>) {
    static_assert(Writable<T>, "this type is described to be read only (OVANTI_READ_ONLY)");
    return ovanti_serial_write(v, w, out);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || is_integer_v<T>) {
    out = v;
    return true;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    out = v.native();
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    // A non-finite value would be written as null, which a reader of a plain
    // number refuses: the whole document would become unreadable.
    if (!std::isfinite(v)) return not_finite(w, static_cast<double>(v));
    out = static_cast<double>(v);
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (!v) {
      out = nullptr;
      return true;
    }
    if constexpr (std::is_floating_point_v<typename T::value_type>) {
      // Null reads back as absent here, so it is a faithful enough form.
      if (!std::isfinite(*v)) {
        // NaN in an optional is thus written as null and comes back as absent, while NaN in a
        // plain float refuses the whole write.
        out = nullptr;
        return true;
      }
    }
    return write_value(*v, w, out);
  } else if constexpr (is_vector<T>::value || is_pair_array<T>::value) {
    // Set up before the loop so that an empty vector is written as [] and not as the null a fresh
    // J holds; an empty map likewise becomes {}.
    out = J::array();
    for (std::size_t i = 0; i < v.size(); ++i) {
      J item;
      // Each level puts its own step in front as the failure travels outwards. If the second float
      // under key "a" is not finite, "[1]" is added first and "a" after it.
      if (!write_value(v[i], w, item)) return w.context("[" + std::to_string(i) + "]");
      out.push_back(std::move(item));
    }
    return true;
  } else if constexpr (is_string_map<T>::value) {
    out = J::object();
    for (const auto& [key, item] : v) {
      // `out[key]` creates the member before it is written, so a failure leaves a null or partial
      // member behind; `to_json` returns the error and not this value.
      if (!write_value(item, w, out[key])) return w.context(key);
    }
    return true;
  } else if constexpr (std::is_same_v<T, json>) {
    // For `ordered_json` this converts the tree, and the members keep the order `json` held them
    // in, which is sorted, not the order they were first given in.
    out = J(v);
    return true;
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    out = nullptr;
    return true;
  } else {
    static_assert(sizeof(T) == 0, "this type is not described (OVANTI_DESCRIBED) and not a plain value type");
  }
}

// Straight to text: the same values as the writer above gives `json`, in
// the text `dump` makes of them.
template <class T>
bool write_value(const T& v, Writer& w, JsonText& out) {
  if constexpr (Described<T>) {
    static_assert(Writable<T>, "this type is described to be read only (OVANTI_READ_ONLY)");
    return ovanti_serial_write(v, w, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(v);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(v);
    return true;
  } else if constexpr (is_integer_v<T>) {
    // `JsonText::integer` has one overload for each 64-bit type. A narrower integer would convert
    // to both equally well and the call would be ambiguous, so the cast picks by signedness.
    if constexpr (std::is_unsigned_v<T>)
      out.integer(static_cast<std::uint64_t>(v));
    else
      out.integer(static_cast<std::int64_t>(v));
    return true;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    out.string(v.native());
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v)) return not_finite(w, static_cast<double>(v));
    out.number(static_cast<double>(v));
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (!v) {
      out.null();
      return true;
    }
    if constexpr (std::is_floating_point_v<typename T::value_type>) {
      if (!std::isfinite(*v)) {
        out.null();
        return true;
      }
    }
    return write_value(*v, w, out);
  } else if constexpr (is_vector<T>::value || is_pair_array<T>::value) {
    out.begin_array();
    for (std::size_t i = 0; i < v.size(); ++i) {
      // On failure the opening bracket and earlier items are already in the text. Nothing takes
      // them back: `to_json_text` drops the text and asks `to_json` for the error.
      if (!write_value(v[i], w, out)) return w.context("[" + std::to_string(i) + "]");
    }
    out.end_array();
    return true;
  } else if constexpr (is_string_map<T>::value) {
    out.begin_object();
    for (const auto& [key, item] : v) {
      // `JsonText` keeps a view of the key until the object closes. `key` refers to the string
      // inside the map `v`, which outlives that; a temporary string here would not.
      out.key(key);
      if (!write_value(item, w, out)) return w.context(key);
    }
    out.end_object();
    return true;
  } else if constexpr (std::is_same_v<T, json>) {
    out.value(v);
    return true;
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    out.null();
    return true;
  } else {
    static_assert(sizeof(T) == 0, "this type is not described (OVANTI_DESCRIBED) and not a plain value type");
  }
}

// ---- schema ----------------------------------------------------------------

template <class T>
json schema_value(SchemaGen& gen, Hint hint = {}) {
  if constexpr (Described<T>) {
    static_assert(Writable<T>, "this type is described to be read only (OVANTI_READ_ONLY)");
    // The builder runs only if the type has no definition yet and is not being written already, so
    // a type that contains itself ends in a "$ref" instead of recursing without end. The null
    // pointer is never read; it only selects the overload for T.
    return gen.reference(name_of<T>(),
                         [&] { return ovanti_serial_schema(static_cast<const T*>(nullptr), gen); });
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
    return json{{"type", "string"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return json{{"type", "boolean"}};
  } else if constexpr (is_integer_v<T>) {
    // An upper limit is passed for the two narrow unsigned types only: 255 for `std::uint8_t` and
    // 65535 for `std::uint16_t`. Other integers pass 0 and are told apart by their format.
    constexpr bool small = std::is_unsigned_v<T> && sizeof(T) <= 2;
    return integer_schema(hint.usize ? "uint" : integer_format<T>(), std::is_unsigned_v<T>,
                          small ? std::numeric_limits<T>::max() : 0);
  } else if constexpr (std::is_floating_point_v<T>) {
    return json{{"type", "number"}, {"format", std::is_same_v<T, float> ? "float" : "double"}};
  } else if constexpr (is_optional<T>::value) {
    return admit_null(schema_value<typename T::value_type>(gen, hint));
  } else if constexpr (is_vector<T>::value) {
    return json{{"type", "array"}, {"items", schema_value<typename T::value_type>(gen, hint)}};
  } else if constexpr (is_pair_array<T>::value) {
    // Both bounds are 2, matching the readers above, which refuse a shorter and a longer array
    // alike.
    return json{{"type", "array"},
                {"items", schema_value<typename T::value_type>(gen, hint)},
                {"minItems", 2},
                {"maxItems", 2}};
  } else if constexpr (is_string_map<T>::value) {
    return json{{"type", "object"},
                {"additionalProperties", schema_value<typename T::mapped_type>(gen, hint)}};
  } else if constexpr (std::is_same_v<T, json>) {
    // An empty schema object admits any value. A default `json` would be null, which is not a
    // schema.
    return json::object();
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return json{{"type", "null"}};
  } else {
    static_assert(sizeof(T) == 0, "this type is not described (OVANTI_DESCRIBED) and not a plain value type");
  }
}

// The schema a described type writes for itself, not a reference: what a
// flattened member or a struct alternative puts in place.
template <class T>
json schema_body(SchemaGen& gen) {
  // Skips `gen.reference`, so T gets no entry under "$defs" from this call; described types met
  // inside it still do. A type without a description has no body of its own and gets its usual
  // schema.
  if constexpr (Described<T>)
    return ovanti_serial_schema(static_cast<const T*>(nullptr), gen);
  else
    return schema_value<T>(gen);
}

// Turns an index known at run time into a compile-time constant, so that `f` can use it as a
// template argument. Returns what `f` returned, or false without calling it when `i` is N or more.
template <std::size_t N, class F>
bool with_index(std::size_t i, F&& f) {
  // The fold over `||` stops at the first match. With N = 3 and i = 1, position 0 gives false,
  // position 1 calls `f` and gives true, and position 2 is not tried. `ok` is kept apart from that
  // true, so an `f` that returns false still ends the search and its false is what comes back.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool ok = false;
    (void)((I == i ? (ok = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return ok;
  }
  (std::make_index_sequence<N>{});
}

}  // namespace detail

}  // namespace ovanti_serial
