// The descriptions a type's .cpp file writes: records with their fields,
// enumerations, newtypes and unions, as constant values that
// ovanti-serial/define.hpp turns into readers, writers and schemas.
#pragma once

#include "ovanti-serial/define_values.hpp"

namespace ovanti_serial {

// ---- descriptions -----------------------------------------------------------

namespace declare {

using ovanti_serial::type;

template <class R, class M>
struct Field {
  using Member = M;
  std::string_view key;
  M R::*member;
  std::string_view description;
  ReadRule read = detail::is_optional<M>::value ? ReadRule::optional : ReadRule::required;
  WriteRule write = WriteRule::always;
  bool flat = false;
  bool is_usize = false;
  bool skip_refused = false;

  constexpr Field defaulted() const {
    return with([](Field& f) { f.read = ReadRule::defaulted; });
  }
  constexpr Field omit_if_absent() const {
    static_assert(detail::is_optional<M>::value, "omit_if_absent is for std::optional members");
    return with([](Field& f) { f.write = WriteRule::omit_if_absent; });
  }
  constexpr Field omit_if_empty() const {
    return with([](Field& f) { f.write = WriteRule::omit_if_empty; });
  }
  constexpr Field omit_if_false() const {
    static_assert(std::is_same_v<M, bool>, "omit_if_false is for flags");
    return with([](Field& f) { f.write = WriteRule::omit_if_false; });
  }
  constexpr Field omit_if_zero() const {
    return with([](Field& f) { f.write = WriteRule::omit_if_zero; });
  }
  constexpr Field omit_if_default() const {
    return with([](Field& f) { f.write = WriteRule::omit_if_default; });
  }
  constexpr Field flatten() const {
    return with([](Field& f) { f.flat = true; });
  }
  constexpr Field usize() const {
    return with([](Field& f) { f.is_usize = true; });
  }
  constexpr Field skip_refused_entries() const {
    static_assert(detail::is_string_map<M>::value, "skip_refused_entries is for maps");
    return with([](Field& f) { f.skip_refused = true; });
  }

 private:
  template <class F>
  constexpr Field with(F f) const {
    Field copy = *this;
    f(copy);
    return copy;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, std::string_view description) {
  return Field<R, M>{key, member, description};
}

template <class R, class... Fs>
struct Record {
  std::string_view name;
  std::string_view description;
  std::tuple<Fs...> fields;
};

template <class R, class... Fs>
constexpr Record<R, Fs...> record(std::string_view name, std::string_view description, Fs... fields) {
  return {name, description, std::tuple<Fs...>(fields...)};
}

template <class E>
struct Value {
  E value;
  std::string_view name;
  std::string_view description;
  std::array<std::string_view, 4> aliases{};
  std::size_t alias_count = 0;

  constexpr Value alias(std::string_view other) const {
    Value copy = *this;
    copy.aliases[copy.alias_count++] = other;
    return copy;
  }
};

template <class E>
constexpr Value<E> value(E v, std::string_view name, std::string_view description = {}) {
  return Value<E>{v, name, description};
}

template <class E, std::size_t N>
struct Enumeration {
  std::string_view name;
  std::string_view description;
  std::array<Value<E>, N> values;
  bool positions = false;

  // Also read from its position among the values, 0 first (JSON only).
  constexpr Enumeration by_position() const {
    Enumeration copy = *this;
    copy.positions = true;
    return copy;
  }
};

template <class E, class... Vs>
constexpr Enumeration<E, sizeof...(Vs)> enumeration(std::string_view name, std::string_view description,
                                                    Vs... values) {
  return {name, description, {values...}};
}

// The flags a newtype of either form takes.
template <class Self>
struct NewtypeRules {
  bool is_inline = false;
  bool trim = false;

  // Its schema stands in place wherever it is used, with no definition of
  // its own (and, as a root, the title of the type's name).
  constexpr Self inline_schema() const {
    Self copy = static_cast<const Self&>(*this);
    copy.is_inline = true;
    return copy;
  }
  // A text read with Unicode white space trimmed off both ends.
  constexpr Self trimmed() const {
    Self copy = static_cast<const Self&>(*this);
    copy.trim = true;
    return copy;
  }
};

template <class T, class M>
struct Newtype : NewtypeRules<Newtype<T, M>> {
  std::string_view name;
  std::string_view description;
  M T::*member;
};

template <class T, class M>
constexpr Newtype<T, M> newtype(std::string_view name, std::string_view description, M T::*member) {
  Newtype<T, M> d;
  d.name = name;
  d.description = description;
  d.member = member;
  return d;
}

// A text newtype that keeps its text its own way (a shared immutable text):
// read through `make`, written and compared through `get`.
template <class T>
struct TextNewtype : NewtypeRules<TextNewtype<T>> {
  std::string_view name;
  std::string_view description;
  const std::string& (T::*get)() const;
  T (*make)(std::string_view);
};

template <class T>
constexpr TextNewtype<T> newtype(std::string_view name, std::string_view description,
                                 const std::string& (T::*get)() const, T (*make)(std::string_view)) {
  TextNewtype<T> d;
  d.name = name;
  d.description = description;
  d.get = get;
  d.make = make;
  return d;
}

struct Alternative {
  std::string_view name;
  std::string_view description;
  bool is_unit = false;
  bool is_catch_all = false;
  bool is_inline = false;
  bool objects_only = false;
  constexpr Alternative unit() const {
    Alternative copy = *this;
    copy.is_unit = true;
    return copy;
  }
  // A struct alternative: its fields are written in place in the schema.
  constexpr Alternative inline_fields() const {
    Alternative copy = *this;
    copy.is_inline = true;
    return copy;
  }
  // Untagged: a record alternative read from an object only, never from
  // its array form.
  constexpr Alternative object_only() const {
    Alternative copy = *this;
    copy.objects_only = true;
    return copy;
  }
};

constexpr Alternative alternative(std::string_view name, std::string_view description = {}) {
  return Alternative{name, description};
}
constexpr Alternative catch_all(std::string_view description = {}) {
  return Alternative{{}, description, false, true};
}

template <class U, std::size_t N>
struct Union {
  std::string_view name;
  std::string_view description;
  Tagging tagging;
  std::string_view tag;
  std::array<Alternative, N> alternatives;
};

template <class U, class... As>
constexpr Union<U, sizeof...(As)> external(std::string_view name, std::string_view description,
                                           As... alternatives) {
  return {name, description, Tagging::external, {}, {alternatives...}};
}
template <class U, class... As>
constexpr Union<U, sizeof...(As)> internal(std::string_view name, std::string_view description,
                                           std::string_view tag, As... alternatives) {
  return {name, description, Tagging::internal, tag, {alternatives...}};
}
template <class U, class... As>
constexpr Union<U, sizeof...(As)> untagged(std::string_view name, std::string_view description,
                                           As... alternatives) {
  return {name, description, Tagging::untagged, {}, {alternatives...}};
}

}  // namespace declare

}  // namespace ovanti_serial
