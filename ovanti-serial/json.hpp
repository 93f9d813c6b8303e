// Reading, writing and describing records as JSON: the calls for everyone who
// holds a described type (see ovanti-serial/declare.hpp for declaring one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-base/error.hpp"
#include "ovanti-serial/declare.hpp"

namespace ovanti_serial {

using nlohmann::json;
using nlohmann::ordered_json;

// The state of one read: the first refusal, and, when a TOML reader asks for
// it, where in the document the reading stands and which keys it took.
class Reader {
 public:
  // One step of the path to the value being read: a key, or an array position.
  struct Step {
    std::string key;
    std::size_t index = 0;
    bool is_index = false;
    bool operator==(const Step&) const = default;
  };

  Reader() = default;
  explicit Reader(bool track) : track_(track) {}

  // Refuses the array form for the outermost record (request parameters
  // inside the request envelope take the object form only).
  void object_only() { object_only_ = true; }
  // Whether the record being read now may come as an array; asked once, by
  // the outermost record.
  bool take_array_form() { return !std::exchange(object_only_, false) && !toml_; }

  // Reads a TOML document as its own kind of text rather than as JSON in
  // disguise: a record is a table or an array of its values in key order
  // (`sync = [80, 30]`), an enumeration a string or a table of one key
  // holding an empty table (`kind = { osc = {} }`), never a number, and
  // refusals use TOML's words ("invalid type: a string, expected an
  // unsigned integer", "expected 0..=65535", "`a`, `b` or `c`").
  void toml_words() { toml_ = true; }
  bool toml() const { return toml_; }
  // The value comes from a TOML document: read as JSON in disguise, an
  // enumeration may then also be a one-key table holding an empty table,
  // `{ pad = {} }`, TOML having no null (in TOML's own words too).
  void toml_document() { toml_document_ = true; }
  bool from_toml() const { return toml_document_; }

  // Reads a call's parameters, which a person or an agent writes by hand:
  // tracks where the reading stands, and a value that is not in a record's
  // or a tagged union's form is refused by that form ("expected an object
  // with host …") rather than by the type's name in this program. Names a
  // record does not take are skipped, as everywhere: a caller may send what
  // a later version reads.
  void call_words() {
    call_words_ = true;
    track_ = true;
  }
  bool in_call_words() const { return call_words_; }

  // Each returns false, so that readers can `return r.fail(…)`.
  bool fail(std::string message);
  bool invalid_type(const json& found, std::string_view expected);
  bool invalid_value(const json& found, std::string_view expected);
  bool invalid_length(std::size_t length, std::string_view expected);
  bool missing_field(std::string_view key);
  bool duplicate_field(std::string_view key);
  bool unknown_variant(std::string_view name, const std::vector<std::string_view>& accepted);
  // An integer outside the range of `name` (u16, i32, …): [min, max].
  bool out_of_range(const json& found, std::string_view name, std::int64_t min, std::uint64_t max);

  const std::string& message() const { return message_; }
  // Where the refused value stands (empty unless tracking).
  const std::vector<Step>& error_path() const { return error_path_; }

  bool tracking() const { return track_; }
  void enter(std::string_view key);
  void enter(std::size_t index);
  void leave() { path_.pop_back(); }
  // Notes every key inside `value` as read (values kept whole).
  void mark_all(const json& value);
  // Whether the key at `path` (every step, array positions included) was read.
  bool was_read(const std::vector<Step>& path) const { return read_.contains(encode(path)); }

  // A reader for one attempt among several, at the same place; `adopt` takes
  // over what a successful attempt read; `refuse_as` takes over a failed
  // attempt's refusal and returns false.
  Reader fork() const;
  void adopt(const Reader& attempt);
  bool refuse_as(const Reader& attempt);
  // Refuses a value that none of an untagged union's alternatives took, from
  // the failed attempts at each: in a call's words by the forms they expected,
  // or by the one attempt that went past the value's form into its insides.
  bool refuse_untagged(std::string_view union_name, const std::vector<Reader>& attempts);

 private:
  static std::string encode(const std::vector<Step>& path);

  bool track_ = false;
  bool object_only_ = false;
  bool toml_ = false;
  bool toml_document_ = false;
  bool call_words_ = false;
  std::string message_;
  std::vector<Step> path_;
  std::vector<Step> error_path_;
  std::set<std::string> read_;
};

// The state of one write: the first value that has no faithful JSON form.
class Writer {
 public:
  bool fail(std::string message);
  // Puts `outer` in front of the error being reported; returns false.
  bool context(std::string_view outer);
  const std::optional<ovanti_base::Error>& error() const { return error_; }

 private:
  std::optional<ovanti_base::Error> error_;
};

// JSON text written straight from records, as `dump` writes their `json`
// value: keys sorted as `json` keeps them (byte order), floats in their
// shortest form, no spaces. An object whose keys do not come in order (a
// flattened part, a tag beside its alternative's fields) is put in order
// when it closes.
class JsonText {
 public:
  JsonText();
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;
  ~JsonText();

  void null() {
    value_start();
    put("null", 4);
  }
  void boolean(bool v) {
    value_start();
    v ? put("true", 4) : put("false", 5);
  }
  void integer(std::int64_t v);
  void integer(std::uint64_t v);
  // A finite number.
  void number(double v);
  void string(std::string_view text);
  // Free JSON, as `dump` writes it.
  void value(const json& v);
  // JSON text, as `dump` writes the value it parses to (null when it does
  // not parse).
  void reformat(std::string_view text);

  void begin_array();
  void end_array();
  void begin_object();
  // The next member; `key` must outlive the object.
  void key(std::string_view key);
  // The same for a key known to need no escaping (a record's field).
  void plain_key(std::string_view key) {
    open_member(key);
    put('"');
    put(key);
    put("\":", 2);
  }
  void end_object();
  // The next object's keys go into the object open now (a flattened part,
  // an internally tagged alternative's fields).
  void merge_next() { merge_ = true; }

  // The text written; the writer is then empty.
  std::string take();

  // For the shared text routines: append raw bytes.
  [[gnu::always_inline]] void put(char c) {
    if (size_ == out_.size()) grow(1);
    out_[size_++] = c;
  }
  void put(const char* text, std::size_t n) {
    if (n > out_.size() - size_) grow(n);
    std::memcpy(out_.data() + size_, text, n);
    size_ += n;
  }
  void put(std::string_view text) { put(text.data(), text.size()); }

 private:
  struct Member {
    std::string_view key;
    std::size_t begin;
  };
  // A member's text while an object is put in order.
  struct Span {
    std::string_view key;
    std::size_t begin, end;
  };
  struct Level {
    std::size_t first_member;
    std::size_t begin;
    std::uint32_t items = 0;
    std::uint32_t merged = 0;
    bool sorted = true;
  };
  // Before a value: the comma between array items.
  void value_start() {
    merge_ = false;
    if (!levels_.empty() && levels_.back().first_member == array_level) {
      if (levels_.back().items++ != 0) put(',');
    }
  }
  void open_member(std::string_view key);
  void grow(std::size_t n);
  void sort_members(Level& level);

  static constexpr std::size_t array_level = static_cast<std::size_t>(-1);
  std::string out_;
  std::size_t size_ = 0;
  std::vector<Member> members_;
  std::vector<Level> levels_;
  // Kept from object to object for putting members in order.
  std::vector<Span> spans_;
  std::string sorted_;
  bool merge_ = false;
};

// ---- reading straight from text ------------------------------------------------
//
// `from_json_text` first reads a record straight from its text, without
// building a value. That reader takes only what it is sure the value path
// takes the same way (records and maps as objects, each key once, texts
// without \u escapes, enumerations by name, …); anything else, and every
// refusal, goes the value path, so that what is accepted and every error
// stay exactly as they are.

// How a read straight from text went.
enum class TextRead : unsigned char {
  read,
  // The value is of a JSON kind this type never reads (a string for a
  // number): the value path would refuse it too.
  not_its_kind,
  // Anything else: read it through the value.
  fall_back,
};

// A range of an object's members, kept by the `TextIn` that split it.
struct TextMembers {
  std::size_t begin = 0, end = 0;
};

// The text being read, and the members of the objects open in it.
class TextIn {
 public:
  struct Member {
    std::string_view key;  // without quotes; a key with escapes is not split
    std::string_view value;
  };

  // Reads the whole of `text` as one value through `read`, which gets the
  // value's own text: false unless it read, and the text is JSON that
  // nests no deeper than the value path takes.
  template <class Read>
  static bool read_whole(std::string_view text, Read&& read) {
    TextIn in;
    const std::string_view value = in.whole(text);
    return !value.empty() && read(value, in) == TextRead::read;
  }

  // An object's members, at the end of the list; `close` lets them go.
  bool members(std::string_view object, TextMembers& out);
  // An array's items, as members without keys.
  bool items(std::string_view array, TextMembers& out);
  // Copies of some members, at the end of the list.
  TextMembers open() const { return {list_.size(), list_.size()}; }
  void push(TextMembers& into, Member m) {
    list_.push_back(m);
    into.end = list_.size();
  }
  void close(const TextMembers& m) { list_.resize(m.begin); }
  const Member& at(std::size_t i) const { return list_[i]; }
  // Whether some key is given twice among `m`.
  bool repeats_a_key(const TextMembers& m) const;
  // The member of `m` named `key`, or none.
  const Member* find(const TextMembers& m, std::string_view key) const;

  // A string value's text (JSON checked already).
  bool string(std::string_view value, std::string& out) const;
  // Numbers as the value path reads them.
  static bool unsigned_integer(std::string_view value, std::uint64_t& out);
  static bool signed_integer(std::string_view value, std::int64_t& out);
  static bool number(std::string_view value, double& out);
  // Compact JSON text of a value, as `dump` writes it, when the value's own
  // text already is that (a literal, a small whole number, a plain string).
  static bool compact(std::string_view value);

 private:
  std::string_view whole(std::string_view text);
  std::vector<Member> list_;
};

// One schema document being built: the definitions met so far and the named
// types being written now (a type met inside its own schema gets only a
// reference).
class SchemaGen {
 public:
  // The reference to a named type, building its definition the first time.
  template <class Build>
  json reference(std::string_view name, Build&& build) {
    std::string key(name);
    if (!defs_.contains(key) && !writing_.contains(key)) {
      writing_.insert(key);
      in_place_ = false;
      json schema = build();
      writing_.erase(key);
      if (std::exchange(in_place_, false)) return schema;
      defs_[key] = std::move(schema);
    }
    return json{{"$ref", "#/$defs/" + key}};
  }
  // Called by a type's schema routine: its schema stands wherever the type
  // is used, with no definition of its own (a name that is only a string).
  void in_place() { in_place_ = true; }
  void begin_root(std::string_view name) { writing_.insert(std::string(name)); }
  // Completes the root document: title, $schema and $defs.
  json finish_root(std::string_view name, json root);

 private:
  json defs_ = json::object();
  std::set<std::string, std::less<>> writing_;
  bool in_place_ = false;
};

inline constexpr std::string_view schema_uri = "https://json-schema.org/draft/2020-12/schema";

// An optional value's schema: `schema` made to admit null.
json admit_null(json schema);

// JSON text of a value, floats in their shortest round-trip form with ".0"
// when whole; compact, keys in the value's own order.
std::string dump(const json& value);
std::string dump(const ordered_json& value);

// Parses JSON text, marking every key that one object names twice, so that a
// record reader refuses it with "duplicate field" when it is one of its keys,
// or lies anywhere inside a value it keeps whole. Refuses text nested deeper
// than 256 levels.
ovanti_base::Result<json> parse_strict(std::string_view text);

template <class T>
concept Described = requires(const T* p) {
  ovanti_serial_name(p);
};

template <Described T>
std::string_view name_of() {
  return ovanti_serial_name(static_cast<const T*>(nullptr));
}

// A record as a JSON value, keys sorted. Fails only for a value that has no
// JSON form that its reader would take back (a non-finite float where null
// would be refused).
template <Described T>
ovanti_base::Result<json> to_json(const T& value) {
  Writer w;
  json out;
  if (!ovanti_serial_write(value, w, out))
    return std::unexpected(w.error()->context(std::string(name_of<T>())));
  return out;
}

// The same with keys in declared order, for text written straight from records.
template <Described T>
ovanti_base::Result<ordered_json> to_ordered_json(const T& value) {
  Writer w;
  ordered_json out;
  if (!ovanti_serial_write(value, w, out))
    return std::unexpected(w.error()->context(std::string(name_of<T>())));
  return out;
}

// Whether a text stands in JSON as it is, between quotes.
constexpr bool needs_no_escape(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
  return true;
}

// The same record as JSON text, byte for byte `dump(*to_json(value))`, written
// without building the value; a refusal is the one `to_json` gives.
template <Described T>
ovanti_base::Result<std::string> to_json_text(const T& value) {
  Writer w;
  JsonText out;
  if (ovanti_serial_write(value, w, out)) return out.take();
  // The value path meets the fields in their declared order: its refusal
  // names the first of them that has no JSON form.
  auto refused = to_json(value);
  if (!refused) return std::unexpected(refused.error());
  return std::unexpected(w.error()->context(std::string(name_of<T>())));
}

enum class Form { object_or_array, object_only };

// A record read from a JSON value; the error is the reader's message alone.
template <Described T>
ovanti_base::Result<T> from_json(const json& value, Form form = Form::object_or_array) {
  Reader r;
  if (form == Form::object_only) r.object_only();
  T out{};
  if (!ovanti_serial_read(out, value, r)) return ovanti_base::fail(r.message());
  return out;
}

// A record read from JSON text, refusing a key given twice.
template <Described T>
ovanti_base::Result<T> from_json_text(std::string_view text) {
  T direct{};
  if (TextIn::read_whole(text, [&](std::string_view v, TextIn& in) { return ovanti_serial_read_text(direct, v, in); }))
    return direct;
  auto value = parse_strict(text);
  if (!value) return std::unexpected(value.error());
  return from_json<T>(*value);
}

// The JSON Schema (draft 2020-12) document of T: a fresh generator per call,
// named types under "$defs", "title" and "$schema" at the root.
template <class T>
json schema_of() {
  SchemaGen gen;
  if constexpr (std::is_same_v<T, std::monostate>) {
    return gen.finish_root("null", json{{"type", "null"}});
  } else {
    gen.begin_root(name_of<T>());
    json root = ovanti_serial_schema(static_cast<const T*>(nullptr), gen);
    return gen.finish_root(name_of<T>(), std::move(root));
  }
}

}  // namespace ovanti_serial
