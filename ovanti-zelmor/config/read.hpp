// A typed reader over the positioned tree (doc.hpp): each record lists its
// keys once (with their defaults in the record itself), and the reader takes
// what is declared, fails on a wrong type, a value out of its width or an
// unknown name, and notes every key it skips with its dotted path. Only the
// vibe documents still read through it; the configuration's own documents
// read through their record descriptions (typed.hpp).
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
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ovanti-zelmor/config/doc.hpp"

namespace zelmor::config::read {

using doc::Node;
using ovanti_base::Error;
using ovanti_base::Result;

// One reading: the document and the keys skipped so far.
struct Context {
  const doc::Document& document;
  std::vector<std::pair<std::size_t, std::string>> skipped;  // (offset, dotted path)

  Error error_at(std::size_t offset, std::string_view path, std::string_view problem) const {
    return Error(fmt::format("{} for key `{}` at line {} column {}", problem, path, document.line_of(offset),
                             document.column_of(offset)));
  }
};

inline std::size_t place_of(const Node& node, std::size_t fallback) {
  if (node.begin != doc::npos) return node.begin;
  if (node.header_begin != doc::npos) return node.header_begin;
  return fallback;
}

inline std::string join_path(std::string_view base, std::string_view key) {
  return base.empty() ? std::string(key) : fmt::format("{}.{}", base, key);
}

inline std::string_view kind_name(const Node& node) {
  switch (node.kind) {
    case Node::Kind::String: return "a string";
    case Node::Kind::Integer: return "an integer";
    case Node::Kind::Float: return "a float";
    case Node::Kind::Bool: return "a boolean";
    case Node::Kind::Datetime: return "a date-time";
    case Node::Kind::Array: return "an array";
    case Node::Kind::Table: break;
  }
  return "a table";
}

// An enumeration read from its names.
template <typename E>
struct EnumNames;  // static constexpr std::array<std::pair<E, std::string_view>, N> names;

template <typename E>
std::string_view name_of(E value) {
  for (const auto& [v, n] : EnumNames<E>::names) {
    if (v == value) return n;
  }
  return {};
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct is_string_map : std::false_type {};
template <typename T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
template <typename T>
struct is_pair_array : std::false_type {};
template <typename T>
struct is_pair_array<std::array<T, 2>> : std::true_type {};

class Fields;

// A record type provides `Result<void> fields(Fields&, T&)` found by lookup.
template <typename T>
Result<void> get(Context& ctx, const Node& node, const std::string& path, std::size_t at, T& out);

// The keys of one table, read in the record's order of declaration.
class Fields {
 public:
  Fields(Context& ctx, const Node& table, std::string path, std::size_t at)
      : ctx_(ctx), table_(table), path_(std::move(path)), at_(at), seen_(table.entries.size(), false) {}

  // A key with a default: the record already holds it.
  template <typename T>
  Fields& def(std::string_view key, T& out) {
    if (!ok_) return *this;
    if (const doc::Entry* e = take(key)) read_into(*e, out);
    return *this;
  }

  // A key that must be there.
  template <typename T>
  Fields& req(std::string_view key, T& out) {
    if (!ok_) return *this;
    if (const doc::Entry* e = take(key)) {
      read_into(*e, out);
    } else {
      fail(ctx_.error_at(at_, path_, fmt::format("missing field `{}`", key)));
    }
    return *this;
  }

  // A key that takes any value, kept as it stands.
  Fields& any(std::string_view key, std::optional<Node>& out) {
    if (!ok_) return *this;
    if (const doc::Entry* e = take(key)) out = e->value;
    return *this;
  }

  // A key whose value is accepted and dropped: it is reported like a key
  // the record does not declare.
  Fields& dropped(std::string_view) { return *this; }

  Result<void> finish() {
    if (!ok_) return std::unexpected(error_);
    for (std::size_t i = 0; i < table_.entries.size(); ++i) {
      if (!seen_[i]) note_skipped(table_.entries[i]);
    }
    return {};
  }

  Context& context() { return ctx_; }

 private:
  const doc::Entry* take(std::string_view key) {
    for (std::size_t i = 0; i < table_.entries.size(); ++i) {
      if (table_.entries[i].key == key) {
        seen_[i] = true;
        return &table_.entries[i];
      }
    }
    return nullptr;
  }

  template <typename T>
  void read_into(const doc::Entry& e, T& out) {
    std::string path = join_path(path_, e.key);
    if (Result<void> r = get(ctx_, e.value, path, place_of(e.value, e.key_begin), out); !r) fail(r.error());
  }

  void note_skipped(const doc::Entry& e) {
    ctx_.skipped.emplace_back(e.key_begin, join_path(path_, e.key));
  }

  void fail(Error error) {
    if (ok_) error_ = std::move(error);
    ok_ = false;
  }

  Context& ctx_;
  const Node& table_;
  std::string path_;
  std::size_t at_;
  std::vector<bool> seen_;
  bool ok_ = true;
  Error error_;
};

template <typename T>
Result<void> get(Context& ctx, const Node& node, const std::string& path, std::size_t at, T& out) {
  auto wrong = [&](std::string_view expected) {
    return std::unexpected(
        ctx.error_at(at, path, fmt::format("invalid type: {}, expected {}", kind_name(node), expected)));
  };
  if constexpr (std::is_same_v<T, bool>) {
    if (node.kind != Node::Kind::Bool) return wrong("a boolean");
    out = node.boolean;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (node.kind != Node::Kind::String) return wrong("a string");
    out = node.string;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    if (node.kind != Node::Kind::String) return wrong("a string");
    out = node.string;
  } else if constexpr (std::is_integral_v<T>) {
    if (node.kind != Node::Kind::Integer) return wrong(std::is_signed_v<T> ? "an integer" : "an unsigned integer");
    bool fits = !node.integer_overflow;
    if (fits) {
      if constexpr (std::is_unsigned_v<T>) {
        fits = node.integer >= 0 &&
               static_cast<std::uint64_t>(node.integer) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      } else {
        fits = node.integer >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
               node.integer <= static_cast<std::int64_t>(std::numeric_limits<T>::max());
      }
    }
    if (!fits) {
      std::string_view written = ctx.document.text;
      written = node.begin != doc::npos ? written.substr(node.begin, node.end - node.begin) : std::string_view("?");
      return std::unexpected(ctx.error_at(
          at, path,
          fmt::format("invalid value: integer `{}`, expected {}..={}", written,
                      static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                      static_cast<std::uint64_t>(std::numeric_limits<T>::max()))));
    }
    out = static_cast<T>(node.integer);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (node.kind == Node::Kind::Float) {
      out = static_cast<T>(node.floating);
    } else if (node.kind == Node::Kind::Integer && !node.integer_overflow) {
      out = static_cast<T>(node.integer);
    } else {
      return wrong("a number");
    }
  } else if constexpr (std::is_enum_v<T>) {
    if (node.kind != Node::Kind::String) return wrong("a string");
    for (const auto& [value, name] : EnumNames<T>::names) {
      if (name == node.string) {
        out = value;
        return {};
      }
    }
    std::string expected;
    const auto& names = EnumNames<T>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += i + 1 == names.size() ? " or " : ", ";
      expected += fmt::format("`{}`", names[i].second);
    }
    return std::unexpected(
        ctx.error_at(at, path, fmt::format("unknown variant `{}`, expected {}", node.string, expected)));
  } else if constexpr (is_optional<T>::value) {
    typename T::value_type value{};
    if (Result<void> r = get(ctx, node, path, at, value); !r) return r;
    out = std::move(value);
  } else if constexpr (is_pair_array<T>::value) {
    if (node.kind != Node::Kind::Array) return wrong("an array of length 2");
    if (node.items.size() != 2) {
      return std::unexpected(ctx.error_at(
          at, path, fmt::format("invalid length {}, expected an array of length 2", node.items.size())));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (Result<void> r = get(ctx, node.items[i], path, place_of(node.items[i], at), out[i]); !r) return r;
    }
  } else if constexpr (is_vector<T>::value) {
    if (node.kind != Node::Kind::Array) return wrong("an array");
    T items;
    for (const Node& item : node.items) {
      typename T::value_type value{};
      if (Result<void> r = get(ctx, item, path, place_of(item, at), value); !r) return r;
      items.push_back(std::move(value));
    }
    out = std::move(items);
  } else if constexpr (is_string_map<T>::value) {
    if (node.kind != Node::Kind::Table) return wrong("a table");
    T map;
    for (const doc::Entry& e : node.entries) {
      typename T::mapped_type value{};
      if (Result<void> r = get(ctx, e.value, join_path(path, e.key), place_of(e.value, e.key_begin), value); !r) {
        return r;
      }
      map.emplace(e.key, std::move(value));
    }
    out = std::move(map);
  } else {
    if (node.kind != Node::Kind::Table) return wrong("a table");
    Fields f(ctx, node, path, at);
    if (Result<void> r = fields(f, out); !r) return r;
    return f.finish();
  }
  return {};
}

// The skipped keys as the lenient reader lists them: dotted paths in
// document order, repeats folded into "path ×n".
std::vector<std::string> counted_paths(const std::vector<std::string>& dotted_in_order);
std::vector<std::string> skipped_list(Context& ctx);

}  // namespace zelmor::config::read
