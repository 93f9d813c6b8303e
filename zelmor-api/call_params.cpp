#include "zelmor-api/call_params.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-serial/json.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor_api::call_params {
namespace {

using nlohmann::json;
using ovanti_base::text::characters;
using ovanti_base::text::excerpt;
namespace text = ovanti_base::text;

// The first text under `value` longer than its bound: `bound` for texts,
// kHostMax for a `host` wherever it stands.
std::optional<std::string> too_long(const json& value, std::string_view key, std::size_t bound) {
  if (value.is_string()) {
    const std::string& given = value.get_ref<const std::string&>();
    const std::size_t limit = key == "host" ? kHostMax : bound;
    const std::size_t length = characters(given);
    if (length <= limit) return std::nullopt;
    return fmt::format("{} is {} characters long ({}); {} is at most {}", text::quoted(key), length,
                       excerpt(given, 20), key == "host" ? "a host name" : "it", limit);
  }
  if (value.is_object()) {
    for (const auto& [k, v] : value.items()) {
      if (auto why = too_long(v, k, bound)) return why;
      if (characters(k) > kTextMax) return fmt::format("a name is {} characters long", characters(k));
    }
  } else if (value.is_array()) {
    for (const json& v : value)
      if (auto why = too_long(v, key, bound)) return why;
  }
  return std::nullopt;
}

// A whole-number kind's bounds, in words and as doubles: the 64-bit maxima
// have no double, so the check is against the first number past the top
// (a power of two, exact) and the words keep the exact bounds.
struct Range {
  std::string_view name;
  double min;
  double past_max;
  std::string_view words;
};
constexpr Range kRanges[] = {
    {"u8", 0, 256.0, "a whole number from 0 to 255"},
    {"u16", 0, 65536.0, "a whole number from 0 to 65535"},
    {"u32", 0, 4294967296.0, "a whole number from 0 to 4294967295"},
    {"u64", 0, 18446744073709551616.0, "a whole number from 0 to 18446744073709551615"},
    {"usize", 0, 18446744073709551616.0, "a whole number from 0 to 18446744073709551615"},
    {"i8", -128, 128.0, "a whole number from -128 to 127"},
    {"i16", -32768, 32768.0, "a whole number from -32768 to 32767"},
    {"i32", -2147483648.0, 2147483648.0, "a whole number from -2147483648 to 2147483647"},
    {"i64", -9223372036854775808.0, 9223372036854775808.0,
     "a whole number from -9223372036854775808 to 9223372036854775807"},
};

std::string range_words(const Range& r) {
  return std::string(r.words);
}

}  // namespace

std::optional<std::string> check(const ovanti_api::MethodMeta& method, std::span<const Bound> bounds,
                                 const json& params) {
  // What is not an object is the reader's to refuse, in its words.
  if (!params.is_object()) return std::nullopt;
  for (const auto& [key, value] : params.items()) {
    // A name the operation does not take is skipped with its value, as the
    // reader skips it: a caller may send what a later version reads.
    const bool taken = std::ranges::any_of(method.params, [&](const ovanti_api::ParamMeta& p) { return p.name == key; });
    if (!taken) continue;
    std::size_t bound = kTextMax;
    for (const Bound& b : bounds)
      if (b.name == key) bound = b.max_len;
    if (auto why = too_long(value, key, bound)) return why;
  }
  return std::nullopt;
}

namespace {

using Step = ovanti_serial::Reader::Step;

// Where a value stands inside the parameters: `target.host`, `inputs[0].name`.
std::string path_text(std::span<const Step> steps) {
  std::string out;
  for (const Step& step : steps) {
    if (step.is_index) {
      out += fmt::format("[{}]", step.index);
    } else {
      if (!out.empty()) out += '.';
      out += excerpt(step.key);
    }
  }
  return out;
}

// The reader's refusal with where it stands: every value refused, a
// parameter's own as much as one deep inside it, is said with its path, so
// that a call of several parameters says which one is wrong.
std::string located(const ovanti_serial::Reader& r) {
  const std::vector<Step>& at = r.error_path();
  const std::string& message = r.message();
  if (at.size() < 2) return words(message);
  const std::span<const Step> inside(at.begin() + 1, at.end());
  return path_text(inside) + ": " + words(message);
}

// The name of `method`'s parameter record: `set_buffer_frames` gives
// ZelmorApiSetBufferFramesParams.
std::string record_name(std::string_view method) {
  std::string out = "ZelmorApi";
  bool up = true;
  for (char c : method) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out + "Params";
}

}  // namespace

ovanti_base::Result<ZelmorRequest> read(const ovanti_api::MethodMeta& method, json params) {
  if (params.is_null()) params = json::object();
  // Neither an object nor an array: the record's reader refuses it in its
  // own words, naming the record (`invalid type: integer `5`, expected
  // struct ZelmorApiSetBufferFramesParams`).
  if (!params.is_object() && !params.is_array()) {
    ovanti_serial::Reader r;
    r.invalid_type(params, "struct " + record_name(method.name));
    return ovanti_base::fail(r.message());
  }
  const auto index = static_cast<std::size_t>(&method - ZELMOR_API_META.methods.data());
  if (auto why = check(method, bounds_of(index), params)) return ovanti_base::fail(std::move(*why));
  json envelope = json::object();
  envelope[std::string(method.name)] = std::move(params);
  ovanti_serial::Reader r;
  r.call_words();
  ZelmorRequest request;
  if (!ovanti_serial_read(request, envelope, r)) return ovanti_base::fail(located(r));
  return request;
}

ovanti_base::Result<ZelmorRequest> read_arguments(const ovanti_api::MethodMeta& method, json arguments) {
  if (!arguments.is_array()) return read(method, std::move(arguments));
  // The array form: one value per parameter, in the record's order, an
  // absent optional one as null.
  const std::size_t given = arguments.size();
  const std::size_t wanted = method.params.size();
  if (given < wanted)
    return ovanti_base::fail(fmt::format("invalid length {}, expected struct {} with {} element{}", given,
                                         record_name(method.name), wanted, wanted == 1 ? "" : "s"));
  if (given > wanted) return ovanti_base::fail(fmt::format("invalid length {}, expected fewer elements in array", given));
  json object = json::object();
  for (std::size_t i = 0; i < wanted; ++i) object[std::string(method.params[i].name)] = std::move(arguments[i]);
  return read(method, std::move(object));
}

std::string words(std::string_view reader_message) {
  constexpr std::string_view expected = ", expected ";
  const std::size_t at = reader_message.rfind(expected);
  if (at == std::string_view::npos) return std::string(reader_message);
  const std::string_view head = reader_message.substr(0, at);
  const std::string_view wanted = reader_message.substr(at + expected.size());
  for (const Range& r : kRanges) {
    if (wanted != r.name) continue;
    // "invalid type: floating point `1e20`": a number, said by its range.
    for (std::string_view lead : {"invalid type: ", "invalid value: "}) {
      if (!head.starts_with(lead)) continue;
      std::string_view found = head.substr(lead.size());
      for (std::string_view kind : {"integer `", "floating point `"}) {
        if (!found.starts_with(kind) || !found.ends_with("`")) continue;
        const std::string value(found.substr(kind.size(), found.size() - kind.size() - 1));
        const double v = std::strtod(value.c_str(), nullptr);
        const bool whole = std::isfinite(v) && v == std::floor(v);
        if (whole && (v < r.min || v >= r.past_max))
          return fmt::format("{} is out of range: expected {}", value, range_words(r));
        return fmt::format("{} is not {}", value, range_words(r));
      }
    }
    return std::string(head) + ", expected " + range_words(r);
  }
  if (wanted == "f32" || wanted == "f64") return std::string(head) + ", expected a number";
  if (wanted == "a sequence") return std::string(head) + ", expected a list";
  if (wanted == "a map") return std::string(head) + ", expected an object";
  if (wanted.starts_with("struct ") && (wanted.ends_with(" element") || wanted.ends_with(" elements")))
    return std::string(head) + ", expected an object";
  return std::string(reader_message);
}

}  // namespace zelmor_api::call_params
