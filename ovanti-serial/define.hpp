// The descriptions of records, enumerations, newtypes and unions, and the
// generic reader, writers and schema routine behind them. Include this only
// in the .cpp file that describes a type (see ovanti-serial/declare.hpp for a
// complete example); every other file includes ovanti-serial/json.hpp.
#pragma once

#include "ovanti-serial/define_unions.hpp"

namespace ovanti_serial {
namespace detail {

// ---- dispatch on the kind of description --------------------------------------

template <class T, class D>
bool read_described(const D& d, T& out, const json& j, Reader& r) {
  // The kind of a description is told by the member it has: `fields` for a record, `values` for an
  // enumeration, `alternatives` for a union. Whatever has none of these is taken for a newtype, so
  // a further kind needs its own branch before the last else. The branches not chosen are not
  // instantiated, which is why each reader need only compile for its own kind. An Enumeration, for
  // example, has `values` but no `fields`, so only read_enum is built for it.
  if constexpr (requires { d.fields; })
    return read_record(d, out, j, r);
  else if constexpr (requires { d.values; })
    return read_enum(d, out, j, r);
  else if constexpr (requires { d.alternatives; })
    return read_union(d, out, j, r);
  else
    return read_newtype(d, out, j, r);
}
// The counterpart of read_described for a value still in JSON text: it takes the text as a view
// and answers with a TextRead instead of a bool. Both OVANTI_DEFINE and OVANTI_DEFINE_READ_ONLY
// reach it through ovanti_serial_read_text, so a read-only type has this path too.
template <class T, class D>
TextRead read_described_text(const D& d, T& out, std::string_view v, TextIn& in) {
  // Keep these tests in step with read_described, or one type would follow the rules of two kinds
  // depending on whether it is read from text or from a parsed value. A record goes to
  // read_record_value because v is the whole value here; read_record_members serves the flattened
  // case below.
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
  // Enumerations and newtypes have no keys to place in another record's object, so they end in
  // fall_back with `out` untouched. This must stay a plain return and not become a static_assert:
  // OVANTI_DEFINE_TEXT_READ defines ovanti_serial_read_members for every described type, flattened
  // or not, so the function is instantiated for enumerations as well.
  if constexpr (requires { d.fields; })
    return read_record_members(d, out, members, in);
  else if constexpr (requires { d.alternatives; })
    return read_union_members(d, out, members, in);
  else
    return TextRead::fall_back;
}

// J is json, ordered_json or JsonText, one for each ovanti_serial_write overload that
// OVANTI_DEFINE emits. Every writer called from here therefore has to compile for all three. A
// read-only type does not instantiate any of this.
template <class T, class D, class J>
bool write_described(const D& d, const T& v, Writer& w, J& out) {
  // The choice depends on the description alone and not on J, so a type is written by the same
  // rules into each of the three outputs.
  if constexpr (requires { d.fields; })
    return write_record(d, v, w, out);
  else if constexpr (requires { d.values; })
    return write_enum(d, v, w, out);
  else if constexpr (requires { d.alternatives; })
    return write_union(d, v, w, out);
  else
    return write_newtype(d, v, w, out);
}
// Works from the description without a value of the type. The hook that calls it takes an unnamed
// const T*, which serves only to pick the overload for T and is not read.
template <class D>
json schema_described(const D& d, SchemaGen& gen) {
  // schema_enum gets no generator: an enumeration's names and texts all stand in its description,
  // and it holds no members of other types. The other three kinds can refer to further types, so
  // gen is handed on to them.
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
