// Address filters: which OSC addresses a destination, an input or a shared
// signal stream takes. People write them as rule lines ("/a/b/" a subtree,
// "/a/*/c" a pattern, "-/x/" an exclusion); subscribe and exclude lists join
// them as plain prefixes. Matching runs on the router's real-time thread:
// prefix, literal and subtree-literal tests are byte comparisons.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"

namespace zelmor::filter {

// One address rewrite, as an input channel's or a destination's row writes
// it: of a row's rules the first whose `from` matches is applied (the router
// applies them; a table only keeps them).
struct Rewrite {
  std::string from;
  std::string to;
  std::optional<std::array<double, 2>> range;
  bool keep = false;
  bool operator==(const Rewrite&) const = default;
};

struct Rule {
  enum class Form : std::uint8_t { prefix, pattern };

  Form form = Form::pattern;
  // A prefix rule's entry as written; a pattern rule's text without its
  // trailing "/".
  std::string text;
  // Pattern rules only: the line ended in "/" (every address below it) …
  bool subtree = false;
  // … and the text holds none of * ? [ ] { }.
  bool literal = false;

  static Rule prefix(std::string entry) { return Rule{Form::prefix, std::move(entry), false, false}; }
  // One trimmed rule text that begins with "/".
  static Rule pattern(std::string_view text);

  bool matches(std::string_view address) const;
  // How the rule shows in a filter's display rows.
  std::string shown() const;

  bool operator==(const Rule&) const = default;
};

// Whether a subtree rule matches: some part of the address before one of its
// "/" (never the whole address) is `text` (literal) or matches it (pattern).
bool subtree_prefix(std::string_view text, bool literal, std::string_view address);

struct FilterPreview {
  std::uint64_t seen = 0;
  std::uint64_t matched = 0;
  std::vector<std::string> sends;

  bool operator==(const FilterPreview&) const = default;
};

class Filter {
 public:
  std::vector<Rule> take;
  std::vector<Rule> exclude;

  // The first failing line stops parsing; its error quotes the line as given.
  static ovanti_base::Result<Filter> parse(std::span<const std::string> lines);
  static ovanti_base::Result<Filter> parse(std::span<const std::string_view> lines);
  static ovanti_base::Result<Filter> parse(std::initializer_list<std::string_view> lines);

  // Some take rule matches and no exclude rule does.
  bool accepts(std::string_view address) const;

  // This filter with `take` entries appended to its take rules and
  // `exclude` entries to its exclusions, each as a prefix rule.
  Filter join(std::span<const std::string> take_prefixes,
              std::span<const std::string> exclude_prefixes) const;

  // The take rules' texts, then "-" and each exclusion's text.
  std::vector<std::string> rules() const;

  bool operator==(const Filter&) const = default;
};

// What a filter text would send of the addresses the hub knows: the first
// 100 accepted in ascending byte order, how many are known and accepted.
ovanti_base::Result<FilterPreview> preview(const std::set<std::string>& known,
                                           std::span<const std::string> lines);

}  // namespace zelmor::filter
