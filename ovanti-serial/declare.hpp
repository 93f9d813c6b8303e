// Records described once: the JSON reader with its exact refusals, the JSON
// writers (keys sorted, or in declared order), the JSON Schema and the TOML
// reader all come from one description per type.
//
// This header is the light half, for the header that defines a record: it
// only declares the hooks of a described type. The description itself and
// the generic code behind it (ovanti-serial/define.hpp, heavy) are included
// by the record's own .cpp file alone, so adding a record costs one
// translation unit, not every includer. Callers use ovanti-serial/json.hpp.
//
// ---------------------------------------------------------------------------
// A complete example.
//
// mesh.hpp — the plain value types, and one OVANTI_DESCRIBED line for each:
//
//   #include "ovanti-serial/declare.hpp"
//   namespace zelmor_api::mesh {
//   enum class ClockSource { link, mesh, free };
//   OVANTI_DESCRIBED(ClockSource)
//
//   struct MeshTicket {
//     std::string ticket;
//     std::string session;
//     std::string link;                    // defaults to "" when missing
//     std::optional<std::uint16_t> port;   // optional
//     std::vector<std::string> peers;      // left out when empty
//     ClockSource clock = ClockSource::link;
//     bool operator==(const MeshTicket&) const = default;
//   };
//   OVANTI_DESCRIBED(MeshTicket)
//   }
//
// mesh.cpp — the descriptions: a `describe` function per type, found by
// argument-dependent lookup, then OVANTI_DEFINE, both in the type's namespace:
//
//   #include "zelmor-api/mesh.hpp"
//   #include "ovanti-serial/define.hpp"
//   namespace zelmor_api::mesh {
//   using namespace ovanti_serial::declare;
//
//   constexpr auto describe(type<ClockSource>) {
//     return enumeration<ClockSource>("ClockSource", "Where the beat comes from.",
//         value(ClockSource::link, "link", "The Link session."),
//         value(ClockSource::mesh, "mesh", "Another hub.").alias("peer"),
//         value(ClockSource::free, "free", "Our own clock."));
//   }
//   OVANTI_DEFINE(ClockSource)
//
//   constexpr auto describe(type<MeshTicket>) {
//     return record<MeshTicket>("MeshTicket", "The ticket another hub joins with.",
//         field("ticket", &MeshTicket::ticket, "The ticket text."),
//         field("session", &MeshTicket::session, "The session's name."),
//         field("link", &MeshTicket::link, "The web join link.").defaulted(),
//         field("port", &MeshTicket::port, "The port, when fixed."),
//         field("peers", &MeshTicket::peers, "").defaulted().omit_if_empty(),
//         field("clock", &MeshTicket::clock, "Its clock.").defaulted().omit_if_default());
//   }
//   OVANTI_DEFINE(MeshTicket)
//   }
//
// Then anywhere (ovanti-serial/json.hpp, ovanti-serial/toml.hpp):
//   Result<json> j = ovanti_serial::to_json(ticket);                  // keys sorted
//   Result<ordered_json> o = ovanti_serial::to_ordered_json(ticket);  // declared order
//   std::string text = ovanti_serial::dump(*j);                       // floats shortest, "2.0"
//   Result<std::string> t = ovanti_serial::to_json_text(ticket);      // the same text, no value between
//   Result<MeshTicket> t = ovanti_serial::from_json<MeshTicket>(*j);  // error: the reader's message
//   Result<MeshTicket> u = ovanti_serial::from_json_text<MeshTicket>(text);  // refuses keys given twice
//   json schema = ovanti_serial::schema_of<MeshTicket>();             // a whole draft 2020-12 document
//   auto r = ovanti_serial::from_toml<MeshTicket>(toml_text);         // r->value, r->unread (dotted paths)
// Writing fails only for a float that is not finite where null would be
// refused on reading; make such values finite where they enter the hub.
//
// Field rules (the defaults need no words):
//   reading   required (default for a plain member): missing → "missing field";
//             optional (default for a std::optional member): missing or null →
//               absent; in the array form its element must still be there;
//             .defaulted(): missing → the member's value in a default-constructed
//               record (so the default is the member initialiser); null is still
//               refused unless the member is a std::optional.
//   writing   always (default; an absent std::optional is written as null),
//             .omit_if_absent(), .omit_if_empty(), .omit_if_false(),
//             .omit_if_zero(), .omit_if_default() (equal to the default member).
//   other     .flatten(): the member's keys stand in this record's object
//             (a record, or an internally tagged union); the record is then
//             read from objects only.
//             .usize(): a std::size_t count ("usize", schema format "uint").
//             .skip_refused_entries(): a map whose entries stand alone: an
//             entry whose value is refused is left out (its keys count as
//             read) and the rest is read.
//   An empty description gives no "description" in the schema.
//
// Member types: std::string, std::filesystem::path (a string), bool, std::uint8_t … std::uint64_t,
// std::int8_t … std::int64_t, float ("f32"), double ("f64"), std::optional<T>, std::vector<T>, std::array<T,
// 2> (a pair), std::map<std::string, T>, ovanti_serial::json (free JSON; the record's header then includes
// ovanti-serial/json.hpp), std::monostate (unit: null), and described types.
// std::uint64_t and std::size_t are one type here: mark counts .usize().
//
// Other kinds of described types (all in define.hpp, namespace declare):
//   enumeration<E>(name, description, value(E::x, "x", "description").alias("y"), …)
//       (up to four aliases a value; the refusal lists each value's aliases, then its name;
//       read from a string, or a one-key object holding null, or, from TOML in
//       the JSON words, a one-key table holding an empty table: `kind = { pad = {} }`)
//       .by_position(): also read from its position among the values (JSON only)
//   newtype<T>(name, description, &T::value)       — a bare value with its own $defs entry
//   newtype<T>(name, description, &T::str, &T::make) — a text kept its own way:
//       written from `str()`, read through `make(text)`
//       either newtype: .inline_schema() — its schema stands in place, no $defs entry;
//       .trimmed() — a text read with Unicode white space trimmed off both ends
//   external<U>(name, description, alternative…)   — {"name": payload} or "name" for units
//   internal<U>(name, description, "tag", alternative…) — tag key beside the fields;
//       also read from an array: the tag (or the alternative's position) first,
//       then the alternative's values in its array form
//   untagged<U>(name, description, alternative…)   — tried in order
// where U is a struct deriving from std::variant<…> (`using variant::variant;`),
// and the alternatives are listed in the variant's order:
//   alternative("name", "description")             — payload is the alternative's form
//   alternative("name", "description").unit()      — no payload (an empty struct)
//   alternative("name", "description").inline_fields() — a struct alternative: its
//       record's fields stand in place in the schema (no $defs entry), and the
//       plain-string form is refused as "expected struct variant" (in a call,
//       so is a payload that is neither object nor array); untagged, its
//       schema stands in place titled with its name
//   alternative("name").object_only()               — untagged: a record read from an
//       object only, not from its array form
//   catch_all()                                     — internal only: the alternative
//       type is ovanti_serial::UnknownTag or ovanti_serial::UnknownKind, which
//       keeps any tag not otherwise known (UnknownKind keeps its further keys).
// ---------------------------------------------------------------------------
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ovanti_serial {

class Writer;
class Reader;
class SchemaGen;
class JsonText;
class TextIn;
struct TextMembers;
enum class TextRead : unsigned char;

// The catch-all alternative of an internally tagged union: the tag as given.
struct UnknownTag {
  std::string tag;
  bool operator==(const UnknownTag&) const = default;
};

// The same, also keeping every further key with its value, as compact JSON text,
// so that writing it again gives back the same keys and values.
struct UnknownKind {
  std::string tag;
  std::map<std::string, std::string> fields;
  bool operator==(const UnknownKind&) const = default;
};

// A tag for finding a type's description by argument-dependent lookup.
template <class T>
struct type {};

}  // namespace ovanti_serial

// Declares the hooks of a described type; put it after the type, in its
// namespace. Their definitions come from OVANTI_DEFINE in the type's .cpp.
// A type that is only ever read (a setup file's table) may take
// OVANTI_READ_ONLY and OVANTI_DEFINE_READ_ONLY instead: its name and reader
// alone, at about a third of the compile time; writing it, its schema, or a
// fully described type holding it then fail to compile.
#define OVANTI_DESCRIBED(T)                                                                \
  std::string_view ovanti_serial_name(const T*);                                           \
  bool ovanti_serial_write(const T&, ::ovanti_serial::Writer&, ::nlohmann::json&);         \
  bool ovanti_serial_write(const T&, ::ovanti_serial::Writer&, ::nlohmann::ordered_json&); \
  bool ovanti_serial_write(const T&, ::ovanti_serial::Writer&, ::ovanti_serial::JsonText&); \
  bool ovanti_serial_read(T&, const ::nlohmann::json&, ::ovanti_serial::Reader&);          \
  OVANTI_READS_TEXT(T)                                                                     \
  ::nlohmann::json ovanti_serial_schema(const T*, ::ovanti_serial::SchemaGen&);

#define OVANTI_READ_ONLY(T)                                                       \
  std::string_view ovanti_serial_name(const T*);                                  \
  bool ovanti_serial_read(T&, const ::nlohmann::json&, ::ovanti_serial::Reader&); \
  OVANTI_READS_TEXT(T)

// The readers straight from JSON text that both kinds of declaration have.
#define OVANTI_READS_TEXT(T)                                                                              \
  ::ovanti_serial::TextRead ovanti_serial_read_text(T&, std::string_view, ::ovanti_serial::TextIn&); \
  ::ovanti_serial::TextRead ovanti_serial_read_members(T&, const ::ovanti_serial::TextMembers&,        \
                                                       ::ovanti_serial::TextIn&);
