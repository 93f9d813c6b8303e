// The configuration's documents read through the descriptions of their
// records, in TOML's own words: a refusal reads "{problem} for key `a.b` at
// line L column C", the line counted within the file that the part of a
// joined document came from. Included only by the configuration's sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-record/declare.hpp"
#include "ovanti-zelmor/config/config.hpp"

namespace zelmor::config::typed {

// The two keys at the head of an inputs or outputs file.
struct Head {
  std::optional<std::uint32_t> format;
  bool locked = false;
  bool operator==(const Head&) const = default;
};
OVANTI_READ_ONLY(Head)

// `Config` from a document; with `unread`, the keys it did not read, by
// dotted path in document order, repeats folded into "path ×n". A `[link]
// tempo` that is not a finite number is not taken: 120 stays, with a warning.
Result<Config> read_config(const doc::Document& document, std::vector<std::string>* unread);
Result<Head> read_head(const doc::Document& document);

}  // namespace zelmor::config::typed
