// Rows declared twice: named rows of an array of tables whose names must be
// unique. Found with their lines, refused with advice, or repaired in the
// text by taking every later copy out.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::config::doc {
struct Document;
}

namespace zelmor::config::twice {

struct IdKey {
  std::string_view name;
  std::optional<std::string_view> fallback;  // what a row without it counts as
};

struct UniqueRows {
  std::string_view table;                 // the top-level array T
  std::optional<std::string_view> inner;  // S of T › S, rows within each row of T
  std::span<const IdKey> keys;
  bool channels = false;
};

using Lists = std::span<const UniqueRows>;
Lists machine_unique();
Lists inputs_unique();
Lists outputs_unique();
Lists routing_unique();
Lists vibe_unique();

struct RowAt {
  bool nested = false;
  std::string table;
  std::size_t row = 0;  // Top: the row; Nested: the outer row
  std::string inner;
  std::size_t inner_row = 0;
  bool operator==(const RowAt&) const = default;
};

struct Twice {
  std::string what;
  std::string later_text;
  std::size_t first_line = 0;
  std::size_t later_line = 0;
  RowAt at;
  bool same = false;
  bool channels = false;
  bool operator==(const Twice&) const = default;

  // "{label}: {what} is declared twice, at line {} and line {}; {advice}".
  std::string refusal(std::string_view label) const;
};

std::vector<Twice> find(std::string_view text, Lists lists);
std::optional<std::string> refusal(std::string_view label, std::string_view text, Lists lists);
// The same over a document already parsed (or joined from several files).
std::vector<Twice> find(const doc::Document& document, Lists lists);

struct Repaired {
  std::string text;
  std::vector<Twice> removed;
};
std::optional<Repaired> repair(std::string_view text, Lists lists);

}  // namespace zelmor::config::twice
