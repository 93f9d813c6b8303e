// The non-generic half of the record mechanism: the reader's wording, number
// checks, the schema document's root, null admission and the shared walks
// over a record's fields. JSON text is written in json_text.cpp and read
// straight in text_in.cpp.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-serial/define.hpp"

namespace ovanti_serial {
namespace {

// How the reader words a value it did not expect.
std::string found(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return "unit value";
    case json::value_t::boolean:
      return j.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      double v = j.get<double>();
      std::string text = ovanti_base::text::number(v);
      if (std::isfinite(v) && text.find('.') == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      // A long text is quoted in part: the message stays a line.
      return "string " + ovanti_base::text::quoted(ovanti_base::text::excerpt(j.get_ref<const std::string&>(), 60));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The same in TOML's words: the kind of value alone.
std::string_view toml_found(const json& j) {
  switch (j.type()) {
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
      return "an integer";
    case json::value_t::number_float:
      return "a float";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "a table";
    // `json` has no kind of its own for a date-time; here a binary value stands for one.
    case json::value_t::binary:
      return "a date-time";
    default:
      return "a value";
  }
}

// What the generic reader expected, in TOML's words.
std::string toml_expected(std::string_view expected) {
  // These are matched against the exact texts that readers pass as `expected`, so a wording
  // changed there must be changed here too. `u16` becomes `an unsigned integer` and `struct Point`
  // becomes `a table`; a text that matches nothing is passed on as it is.
  static constexpr std::string_view unsigned_names[] = {"u8", "u16", "u32", "u64", "usize"};
  static constexpr std::string_view signed_names[] = {"i8", "i16", "i32", "i64"};
  for (std::string_view n : unsigned_names)
    if (expected == n) return "an unsigned integer";
  for (std::string_view n : signed_names)
    if (expected == n) return "an integer";
  if (expected == "f32" || expected == "f64") return "a number";
  if (expected == "a sequence") return "an array";
  if (expected == "a map" || expected.starts_with("struct ") || expected.starts_with("internally tagged enum "))
    return "a table";
  if (expected == "string or map" || expected == "variant identifier") return "a string";
  // An enumeration's one-key table holds an empty table, TOML having no null.
  if (expected == "unit") return "an empty table";
  return std::string(expected);
}

}  // namespace

// ---- Reader ------------------------------------------------------------------

bool Reader::fail(std::string message) {
  // The result is always false, so that a reader can return the call itself. With tracking on, the
  // path is copied as it stands and must still lead to the refused value, which is why callers
  // leave a step only once its value has been read.
  message_ = std::move(message);
  if (track_) error_path_ = path_;
  return false;
}

bool Reader::invalid_type(const json& j, std::string_view expected) {
  if (toml_) return fail("invalid type: " + std::string(toml_found(j)) + ", expected " + toml_expected(expected));
  return fail("invalid type: " + found(j) + ", expected " + std::string(expected));
}

// For 300 read as `u8`, the generic wording ends in `expected u8`, while TOML's spells the range
// out as `expected 0..=255`.
bool Reader::out_of_range(const json& j, std::string_view name, std::int64_t min, std::uint64_t max) {
  if (!toml_) return invalid_value(j, name);
  return fail("invalid value: " + found(j) + ", expected " + std::to_string(min) + "..=" + std::to_string(max));
}

bool Reader::invalid_value(const json& j, std::string_view expected) {
  return fail("invalid value: " + found(j) + ", expected " + std::string(expected));
}

bool Reader::invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

bool Reader::missing_field(std::string_view key) {
  return fail("missing field `" + std::string(key) + "`");
}

bool Reader::duplicate_field(std::string_view key) {
  return fail("duplicate field `" + std::string(key) + "`");
}

// Three names read ``one of `a`, `b`, `c` `` in the generic wording and `` `a`, `b` or `c` `` in
// TOML's. One or two names read the same in both.
bool Reader::unknown_variant(std::string_view name, const std::vector<std::string_view>& accepted) {
  std::string list;
  if (accepted.empty()) {
    list = "there are no variants";
  } else if (accepted.size() == 1) {
    list = "`" + std::string(accepted[0]) + "`";
  } else if (accepted.size() == 2) {
    list = "`" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  } else if (toml_) {
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) list += i + 1 == accepted.size() ? " or " : ", ";
      list += "`" + std::string(accepted[i]) + "`";
    }
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) list += ", ";
      list += "`" + std::string(accepted[i]) + "`";
    }
  }
  return fail("unknown variant `" + std::string(name) + "`, expected " + list);
}

// The lead byte tells keys from indexes: key `0` gives `\x1e0`, while index 0 gives `\x1f0`. Each
// step has its own lead byte, so neighbouring steps do not run together.
std::string Reader::encode(const std::vector<Step>& path) {
  std::string out;
  for (const auto& step : path) {
    if (step.is_index) {
      out.push_back('\x1f');
      out += std::to_string(step.index);
    } else {
      out.push_back('\x1e');
      out += step.key;
    }
  }
  return out;
}

// Besides extending the path, this records the key as read, under its whole encoded path. Each
// successful `enter` needs a matching `leave`, or later paths come out too long.
void Reader::enter(std::string_view key) {
  path_.push_back(Step{std::string(key)});
  read_.insert(encode(path_));
}

// An index only extends the path. It is not recorded in `read_` by itself, but it is part of the
// encoded path of any key entered below it.
void Reader::enter(std::size_t index) {
  path_.push_back(Step{{}, index, true});
}

// Records every key below the value as read, at any depth, for a value that is taken whole. The
// value's own key must already have been entered by the caller, as the paths are built on the
// current one.
void Reader::mark_all(const json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      enter(it.key());
      mark_all(*it);
      leave();
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      enter(i);
      mark_all(value[i]);
      leave();
    }
  }
}

// The attempt starts at the same path and with the same wording, so its messages and paths can be
// taken over unchanged. The keys it reads stay its own until `adopt`, so a refused alternative
// does not mark keys as read here.
Reader Reader::fork() const {
  Reader attempt(track_);
  attempt.toml_ = toml_;
  attempt.toml_document_ = toml_document_;
  attempt.call_words_ = call_words_;
  attempt.path_ = path_;
  return attempt;
}

void Reader::adopt(const Reader& attempt) {
  read_.insert(attempt.read_.begin(), attempt.read_.end());
}

// Copies the fields instead of calling `fail`, which would replace the attempt's deeper error path
// with this reader's own.
bool Reader::refuse_as(const Reader& attempt) {
  message_ = attempt.message_;
  error_path_ = attempt.error_path_;
  return false;
}

bool Reader::refuse_untagged(std::string_view union_name, const std::vector<Reader>& attempts) {
  if (!call_words_) return fail("data did not match any variant of untagged enum " + std::string(union_name));
  // An attempt refused for more than the value's form (a record's field, a
  // field missing) took that form: what it says is what is wrong.
  for (const Reader& attempt : attempts) {
    const std::string& m = attempt.message_;
    // `refuse_form` also begins its message with `expected `, so a record that was merely given
    // the wrong kind of value counts as a mismatch of form. A missing field does not, and the
    // first such attempt supplies the whole answer.
    const bool form_only = m.starts_with("invalid type: ") || m.starts_with("expected ");
    if (!m.empty() && (attempt.error_path_.size() > path_.size() || !form_only)) return refuse_as(attempt);
  }
  std::vector<std::string> forms;
  for (const Reader& attempt : attempts) {
    constexpr std::string_view expected = "expected ";
    // The last occurrence is taken because a quoted value earlier in the message may contain the
    // word too. Attempts ending in `expected a string` and `expected a sequence` combine to
    // `expected a string or a sequence`; equal forms are named once.
    const std::size_t at = attempt.message_.rfind(expected);
    if (at == std::string::npos) continue;
    std::string form = attempt.message_.substr(at + expected.size());
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
  std::string message = "expected ";
  for (std::size_t i = 0; i < forms.size(); ++i) message += (i ? " or " : "") + forms[i];
  return fail(forms.empty() ? "expected another form of value" : message);
}

// ---- Writer ------------------------------------------------------------------

bool Writer::fail(std::string message) {
  // As with the reader, the result is always false, so a writer can return the call itself.
  error_ = ovanti_base::Error(std::move(message));
  return false;
}

// Callers add their key while the failure travels outward, so the innermost key is added first.
// Without an error there is nothing to wrap, but the result is still false.
bool Writer::context(std::string_view outer) {
  if (error_) error_ = error_->context(std::string(outer));
  return false;
}

// ---- schema ------------------------------------------------------------------

namespace {

// A number's format name ("float", "double") is not standard JSON Schema: a
// 32-bit float says its range instead, a 64-bit one needs none.
void standard_numbers(json& s) {
  if (s.is_object()) {
    // The string test spares a property that is itself called `format`: under `properties` that
    // key holds a schema, not a string.
    if (auto f = s.find("format"); f != s.end() && f->is_string() && (*f == "float" || *f == "double")) {
      // Noted before the erase, which ends the life of the iterator.
      const bool single = *f == "float";
      s.erase(f);
      if (single) {
        // The lower bound is the negated maximum, since `numeric_limits<float>::min()` is the
        // smallest positive normal value, not the lowest one.
        s["minimum"] = -static_cast<double>(std::numeric_limits<float>::max());
        s["maximum"] = static_cast<double>(std::numeric_limits<float>::max());
      }
    }
    for (auto& [key, value] : s.items()) standard_numbers(value);
  } else if (s.is_array()) {
    for (json& value : s) standard_numbers(value);
  }
}

}  // namespace

json SchemaGen::finish_root(std::string_view name, json root) {
  // A boolean schema has no room for keys, so it is returned without title or definitions.
  if (!root.is_object()) return root;
  standard_numbers(root);
  standard_numbers(defs_);
  if (!root.contains("title")) root["title"] = std::string(name);
  root["$schema"] = std::string(schema_uri);
  // The definitions are moved out, after their numbers were put in standard form above, so the
  // generator no longer holds them afterwards.
  if (!defs_.empty()) root["$defs"] = std::move(defs_);
  return root;
}

// Returns a schema that takes null besides what `s` takes. A schema with none of the keys handled
// below, such as an empty one, is returned unchanged.
json admit_null(json s) {
  auto admits_null = [](const json& m) {
    if (!m.is_object() || !m.contains("type")) return false;
    const json& t = m["type"];
    if (t.is_string()) return t == "null";
    if (t.is_array()) return std::find(t.begin(), t.end(), json("null")) != t.end();
    return false;
  };
  // `true` already accepts null. `false` accepts nothing, so with null added only null is left.
  if (s.is_boolean()) return s.get<bool>() ? s : json{{"type", "null"}};
  // Only an `anyOf` standing alone is judged by its members, because any key beside it could still
  // refuse null. This keeps a schema wrapped below from being wrapped again.
  if (s.size() == 1 && s.contains("anyOf") && s["anyOf"].is_array()) {
    for (const auto& m : s["anyOf"])
      if (admits_null(m)) return s;
  }
  for (const char* key : {"$ref", "allOf", "anyOf", "oneOf", "if"}) {
    // These keys constrain a value together with their siblings, so widening `type` would not be
    // enough. A reference becomes one branch of a new `anyOf`, with null as the other.
    if (s.contains(key)) return json{{"anyOf", json::array({std::move(s), json{{"type", "null"}}})}};
  }
  if (s.contains("type")) {
    json& t = s["type"];
    // `"string"` becomes `["string", "null"]`, and a list gains `"null"` unless it has it already.
    if (t.is_string() && t != "null")
      t = json::array({t, "null"});
    else if (t.is_array() && std::find(t.begin(), t.end(), json("null")) == t.end())
      t.push_back("null");
  }
  // Widening `type` alone would still leave null refused by a `const` or `enum`. `"const": "a"`
  // therefore turns into `"enum": ["a", null]`.
  if (s.contains("const") && !s["const"].is_null()) {
    json c = s["const"];
    s.erase("const");
    s["enum"] = json::array({std::move(c), nullptr});
  } else if (s.contains("enum") && s["enum"].is_array()) {
    json& e = s["enum"];
    if (std::find(e.begin(), e.end(), json(nullptr)) == e.end()) e.push_back(nullptr);
  }
  return s;
}

// ---- numbers -------------------------------------------------------------------

namespace detail {

// `out` is written only on success. Floats are refused as a wrong type, even whole ones such as
// 3.0.
bool read_unsigned(std::uint64_t& out, std::uint64_t max, const json& j, Reader& r, std::string_view name) {
  if (j.is_number_unsigned()) {
    std::uint64_t v = j.get<std::uint64_t>();
    if (v > max) return r.out_of_range(j, name, 0, max);
    out = v;
    return true;
  }
  // `is_number_integer` is also true of unsigned values, so those are handled first; a value above
  // the signed maximum would not survive being read as `int64_t`. The sign is tested before the
  // cast, which would turn -1 into a huge number.
  if (j.is_number_integer()) {
    std::int64_t v = j.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return r.out_of_range(j, name, 0, max);
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  return r.invalid_type(j, name);
}

bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const json& j, Reader& r,
                 std::string_view name) {
  if (j.is_number_unsigned()) {
    std::uint64_t v = j.get<std::uint64_t>();
    // `max` must not be negative, since its cast to unsigned would then let nearly everything
    // through. For an `i8`, 200 arrives as unsigned and is refused against 127.
    if (v > static_cast<std::uint64_t>(max)) return r.out_of_range(j, name, min, static_cast<std::uint64_t>(max));
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (j.is_number_integer()) {
    std::int64_t v = j.get<std::int64_t>();
    if (v < min || v > max) return r.out_of_range(j, name, min, static_cast<std::uint64_t>(max));
    out = v;
    return true;
  }
  return r.invalid_type(j, name);
}

// Integers are accepted too, and those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
bool read_number(double& out, const json& j, Reader& r, std::string_view name) {
  if (!j.is_number()) return r.invalid_type(j, name);
  out = j.get<double>();
  return true;
}

// Refuses the write, unlike `dump`, which puts `null` in place of such a number.
bool not_finite(Writer& w, double value) {
  return w.fail(ovanti_base::text::number(value) + " is not a finite number and has no JSON form here");
}

// An integer's range as `minimum` and `maximum`, which every JSON Schema
// client reads; its format name is not standard JSON Schema and is left out.
json integer_schema(std::string_view format, bool, std::uint64_t) {
  struct Range {
    std::string_view format;
    std::int64_t min;
    std::uint64_t max;
  };
  static constexpr Range ranges[] = {
      {"uint8", 0, 255},
      {"uint16", 0, 65535},
      {"uint32", 0, 4294967295u},
      {"uint64", 0, std::numeric_limits<std::uint64_t>::max()},
      {"uint", 0, std::numeric_limits<std::uint64_t>::max()},
      {"int8", -128, 127},
      {"int16", -32768, 32767},
      {"int32", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
      {"int64", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
  };
  // A format that is not in the table gives a plain integer without bounds.
  for (const Range& r : ranges)
    if (r.format == format) return json{{"type", "integer"}, {"minimum", r.min}, {"maximum", r.max}};
  return json{{"type", "integer"}};
}



// Gives the full number of fields, for example `struct Point with 2 elements`, to set against the
// length an array really had.
std::string expected_struct(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

// Without descriptions the result is a single `enum`. With some, `oneOf` holds first one `enum` of
// the undescribed names, then a `const` for each described one. The names must differ, because
// `oneOf` accepts a value only if exactly one branch matches.
void string_values_schema(json& schema,
                          const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  json plain = json::array();
  json described = json::array();
  for (const auto& [name, description] : values) {
    if (description.empty())
      plain.push_back(std::string(name));
    else
      described.push_back(
          json{{"type", "string"}, {"const", std::string(name)}, {"description", std::string(description)}});
  }
  if (described.empty()) {
    schema["type"] = "string";
    schema["enum"] = std::move(plain);
    return;
  }
  json members = json::array();
  if (!plain.empty()) members.push_back(json{{"type", "string"}, {"enum", std::move(plain)}});
  for (auto& m : described) members.push_back(std::move(m));
  schema["oneOf"] = std::move(members);
}

bool read_text(std::string& out, const json& j, Reader& r, bool trim) {
  if (!j.is_string()) return r.invalid_type(j, "a string");
  const std::string& text = j.get_ref<const std::string&>();
  out = trim ? std::string(ovanti_base::text::trim_white_space(text)) : text;
  return true;
}

// A parse failure yields a discarded value and its message is dropped, so callers that need the
// reason cannot get it from here.
json compact_value(std::string_view text) {
  auto value = ovanti_base::read_json(text);
  return value ? std::move(*value) : json(json::value_t::discarded);
}

// Searches depth first and returns the first marked key it meets, without the path to it. Only
// members are tested for the mark: a value that is itself discarded at the top gives no result.
std::optional<std::string> key_given_twice(const json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it->is_discarded()) return it.key();
      if (auto inner = key_given_twice(*it)) return inner;
    }
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (auto inner = key_given_twice(item)) return inner;
  }
  return std::nullopt;
}

// ---- records -------------------------------------------------------------------

namespace {

// Returns `d.count` when no field has the key. Flattened fields are compared as well, so callers
// must test `flat` before they take the index for a member's own field.
std::size_t field_index(const RecordInfo& d, std::string_view key) {
  for (std::size_t i = 0; i < d.count; ++i)
    if (d.fields[i].key == key) return i;
  return d.count;
}

// `write` selects the member of `FieldWrite` that matches `J`, so both map forms share this walk.
// On failure `out` keeps the fields written so far.
template <class J>
bool write_fields(const RecordInfo& d, const FieldWrite* writes, const void* record, Writer& w, J& out,
                  bool (*const FieldWrite::*write)(const void*, Writer&, J&)) {
  // A record written into an object that already holds keys (a flattened
  // part, or an internally tagged alternative) goes through the map.
  const bool flat = out.is_object() ? !out.empty() || d.has_flat : d.has_flat;
  if (!out.is_object()) out = J::object();
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldEntry& f = d.fields[i];
    const FieldWrite& fw = writes[i];
    if (f.flat) {
      // A flattened part has no key at this level, so its error passes on without added context.
      if (!(fw.*write)(record, w, out)) return false;
      continue;
    }
    // A skipped field leaves no key at all, not a null.
    if (fw.skips && fw.skips(record)) continue;
    if constexpr (std::is_same_v<J, ordered_json>) {
      // Keys of one record are distinct unless a flattened part repeats
      // one: append without the ordered map's linear search.
      if (!flat) {
        auto& items = out.template get_ref<ordered_json::object_t&>();
        // The value is written in place through the reference to the last item, which holds as
        // long as nothing is appended to this object meanwhile.
        items.emplace_back(std::string(f.key), ordered_json());
        if (!(fw.*write)(record, w, items.back().second)) return w.context(f.key);
        continue;
      }
    }
    if (!(fw.*write)(record, w, out[std::string(f.key)])) return w.context(f.key);
  }
  return true;
}

// A record's form in a call's words: the object, with the names it needs and
// those it takes besides.
bool refuse_form(const RecordInfo& d, Reader& r) {
  // With `a` and `b` required and `c` not, the message is `expected an object with a and b (it
  // takes a, b, c)`. The bracket is left out when every named field is required. Flattened fields
  // are not named.
  std::vector<std::string_view> required;
  std::string all;
  std::size_t named = 0;
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldEntry& f = d.fields[i];
    if (f.flat) continue;
    if (f.read == ReadRule::required) required.push_back(f.key);
    all += (named++ ? ", " : "") + std::string(f.key);
  }
  std::string message = "expected an object";
  for (std::size_t i = 0; i < required.size(); ++i)
    message += (i == 0 ? " with " : i + 1 == required.size() ? " and " : ", ") + std::string(required[i]);
  if (named > required.size()) message += " (it takes " + all + ")";
  return r.fail(std::move(message));
}

}  // namespace

bool read_record_fields(const RecordInfo& d, void* record, const json& j, Reader& r) {
  const std::size_t n = d.count;
  // A record read from a TOML document in TOML's words (never a request's
  // parameters, the one place the object form is asked for) may also be an
  // array of its values in key order: `sync = [80, 30]`.
  const bool array_form = (r.take_array_form() || r.toml()) && !d.has_flat;
  if (j.is_object()) {
    std::vector<bool> seen(n);
    json rest;
    // Made an object even if no key is left over, so that the flattened parts are given an empty
    // object and not null.
    if (d.has_flat) rest = json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      const std::size_t i = field_index(d, key);
      // Without flattened parts an unknown key is ignored and never entered, so it does not count
      // as read.
      if (i == n || d.fields[i].flat) {
        if (d.has_flat) rest[key] = *it;
        continue;
      }
      if (it->is_discarded()) return r.duplicate_field(key);
      seen[i] = true;
      if (r.tracking()) r.enter(key);
      // On refusal the step is not left; the reader keeps the path of the failing member.
      if (!d.fields[i].read_member(record, *it, r)) return false;
      if (r.tracking()) r.leave();
    }
    for (std::size_t i = 0; i < n; ++i) {
      const FieldEntry& f = d.fields[i];
      // Checked after all the given members, so a wrong value is reported before a missing one.
      // Other absent fields are not touched: the record keeps what it held when it was passed in.
      if (!seen[i] && !f.flat && f.read == ReadRule::required) return r.missing_field(f.key);
    }
    if (d.has_flat) {
      // The flattened parts come last, as the leftover keys are complete only after the whole
      // object has been walked.
      for (std::size_t i = 0; i < n; ++i)
        if (d.fields[i].flat && !d.fields[i].read_member(record, rest, r)) return false;
    }
    return true;
  }
  if (j.is_array() && array_form) {
    const std::size_t len = j.size();
    for (std::size_t i = 0; i < std::min(len, n); ++i) {
      if (r.tracking()) r.enter(i);
      if (!d.fields[i].read_member(record, j[i], r)) return false;
      if (r.tracking()) r.leave();
    }
    // Stricter than the object form: only a defaulted field may be missing from the end, not an
    // optional one. With three fields, one value given, the second defaulted and the third
    // required, the length reported is 2, the index of the first field that cannot be left out.
    for (std::size_t i = len; i < n; ++i) {
      if (d.fields[i].read != ReadRule::defaulted)
        return r.in_call_words() ? refuse_form(d, r) : r.invalid_length(i, expected_struct(d.name, n));
    }
    // The first `n` values have been read by now, so a wrong one among them is reported before the
    // excess.
    if (len > n) return r.in_call_words() ? refuse_form(d, r) : r.invalid_length(len, "fewer elements in array");
    return true;
  }
  if (r.in_call_words()) return refuse_form(d, r);
  return r.invalid_type(j, "struct " + std::string(d.name));
}

bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const void* record, Writer& w,
                         json& out) {
  return write_fields(d, writes, record, w, out, &FieldWrite::write_json);
}

bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const void* record, Writer& w,
                         ordered_json& out) {
  return write_fields(d, writes, record, w, out, &FieldWrite::write_ordered);
}

// `sorted` holds the field indexes in the order of writing. If that is key order, `JsonText` can
// close the object without sorting; members from a flattened part may still make it sort. On
// failure the object is left open, so the text is not usable.
bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const std::uint16_t* sorted,
                         const void* record, Writer& w, JsonText& out) {
  out.begin_object();
  for (std::size_t k = 0; k < d.count; ++k) {
    const std::size_t i = sorted[k];
    const FieldEntry& f = d.fields[i];
    const FieldWrite& fw = writes[i];
    if (f.flat) {
      // The request is used up by the next `begin_object`, so it must come directly before the
      // flattened part's write.
      out.merge_next();
      if (!fw.write_text(record, w, out)) return false;
      continue;
    }
    if (fw.skips && fw.skips(record)) continue;
    out.plain_key(f.key);
    if (!fw.write_text(record, w, out)) return w.context(f.key);
  }
  out.end_object();
  return true;
}

std::string trimmed(std::string_view text) { return std::string(ovanti_base::text::trim_white_space(text)); }

// Nothing here words an error: whatever is irregular returns `fall_back`, possibly with the record
// partly filled.
TextRead read_record_text(const RecordInfo& d, void* record, const TextMembers& members, TextIn& in) {
  const std::size_t n = d.count;
  // `seen` has one bit for each field, so a shift by 64 or more must not happen.
  if (n > 64) return TextRead::fall_back;
  std::uint64_t seen = 0;
  // Every path from here on must reach `close`, which is why the loops stop through `got` and do
  // not return early.
  TextMembers rest = in.open();
  TextRead got = TextRead::read;
  for (std::size_t m = members.begin; m < members.end && got == TextRead::read; ++m) {
    const TextIn::Member member = in.at(m);
    const std::size_t i = field_index(d, member.key);
    if (i == n || d.fields[i].flat) {
      // What no field of its own names is the flattened parts' (or unread).
      if (d.has_flat) in.push(rest, member);
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    // A repeated key is caught before its value is read a second time.
    if ((seen & bit) != 0 || d.fields[i].read_text(record, member.value, in) != TextRead::read)
      got = TextRead::fall_back;
    seen |= bit;
  }
  for (std::size_t i = 0; i < n && got == TextRead::read; ++i)
    if ((seen & (std::uint64_t{1} << i)) == 0 && !d.fields[i].flat && d.fields[i].read == ReadRule::required)
      got = TextRead::fall_back;
  if (d.has_flat && got == TextRead::read) {
    // Keys left over are not covered by `seen`, so repeats among them are looked for before any
    // flattened part reads them.
    if (in.repeats_a_key(rest)) got = TextRead::fall_back;
    for (std::size_t i = 0; i < n && got == TextRead::read; ++i)
      if (d.fields[i].flat && d.fields[i].read_members(record, rest, in) != TextRead::read)
        got = TextRead::fall_back;
  }
  in.close(rest);
  return got;
}

json schema_record_fields(const RecordInfo& d, const FieldSchema* schemas, SchemaGen& gen) {
  json schema{{"type", "object"}};
  json properties = json::object();
  json required = json::array();
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldEntry& f = d.fields[i];
    const FieldSchema& fs = schemas[i];
    if (f.flat) {
      json inner = fs.schema(gen, Hint{});
      // A flattened part's properties and required names move up into this record's own, matching
      // how its members are written. A property name that occurs again replaces the earlier one.
      if (inner.contains("properties"))
        for (auto& [k, s] : inner["properties"].items()) properties[k] = s;
      if (inner.contains("required"))
        for (auto& k : inner["required"]) required.push_back(k);
      for (const char* key : {"anyOf", "oneOf", "allOf"})
        if (inner.contains(key)) schema[key] = inner[key];
      continue;
    }
    json s = fs.schema(gen, Hint{f.is_usize});
    // The field's description takes the place of one that the value's schema brought along.
    if (!f.description.empty()) s["description"] = f.description;
    if (fs.fresh_value) {
      json def;
      // The default is added only if a fresh value could be produced; otherwise the schema says
      // nothing about one.
      if (fs.fresh_value(def)) s["default"] = std::move(def);
    }
    properties[std::string(f.key)] = std::move(s);
    // A document says what reading accepts: a key that may be left out (an
    // optional value, or one with a default) is not required, though it may
    // always be written.
    if (f.read == ReadRule::required) required.push_back(std::string(f.key));
  }
  if (!properties.empty()) schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  if (!d.description.empty()) schema["description"] = d.description;
  return schema;
}

}  // namespace detail

}  // namespace ovanti_serial
