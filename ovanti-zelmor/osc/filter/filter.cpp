/*
 * Turns lines of text into a Filter and decides which addresses pass it. Parsing sorts checked
 * lines into take and exclude rules; an address passes when at least one take rule and no exclude
 * rule matches, so a filter without take rules accepts nothing. Prefix rules can be joined on
 * afterwards, and a preview runs parsed lines over a set of known addresses.
 */
#include "ovanti-zelmor/osc/filter/filter.hpp"

#include <algorithm>

#include "ovanti-base/text.hpp"
#include "ovanti-osc/pattern.hpp"

namespace zelmor::filter {
namespace {

std::string error_a(std::string_view line) {
  return "filter rule " + ovanti_base::text::quoted(line) + ": a rule is an address pattern starting with /";
}

std::string error_b(std::string_view line) {
  return "filter rule " + ovanti_base::text::quoted(line) +
         ": no // or ** (a trailing / already means any depth)";
}

// The first bad line fails the whole list, so no partial Filter gets out. Errors quote the line
// untrimmed, as it was written.
template <typename Lines>
ovanti_base::Result<Filter> parse_lines(const Lines& lines) {
  Filter filter;
  for (std::string_view line : lines) {
    auto rule = ovanti_base::text::trim_white_space(line);
    if (rule.empty()) return ovanti_base::fail(error_a(line));
    bool excluded = rule.front() == '-';
    if (excluded) {
      // Trimmed again so that "- /a/" means the same as "-/a/".
      rule = ovanti_base::text::trim_white_space(rule.substr(1));
      if (rule.empty()) return ovanti_base::fail(error_a(line));
    }
    if (rule.front() != '/') return ovanti_base::fail(error_a(line));
    if (rule.find("//") != std::string_view::npos || rule.find("**") != std::string_view::npos)
      return ovanti_base::fail(error_b(line));
    (excluded ? filter.exclude : filter.take).push_back(Rule::pattern(rule));
  }
  return filter;
}

}  // namespace

Rule Rule::pattern(std::string_view text) {
  Rule rule;
  rule.form = Form::pattern;
  // The trailing slash moves into a flag: "/a/" is stored as "/a" with subtree set. "/" becomes
  // empty text, which matches whatever starts with a slash.
  rule.subtree = !text.empty() && text.back() == '/';
  if (rule.subtree) text.remove_suffix(1);
  rule.literal = text.find_first_of("*?[]{}") == std::string_view::npos;
  rule.text = std::string(text);
  return rule;
}

// Matches strictly below the text: "/a/" takes "/a/x" but neither "/a" nor "/ab/x".
bool subtree_prefix(std::string_view text, bool literal, std::string_view address) {
  if (literal)
    return address.size() > text.size() && address.starts_with(text) && address[text.size()] == '/';
  // Tries the part before each slash: for "/a/b/c" these are "", "/a" and "/a/b", never the full
  // address.
  for (std::size_t slash = address.find('/'); slash != std::string_view::npos;
       slash = address.find('/', slash + 1)) {
    if (ovanti_osc::pattern::matches(text, address.substr(0, slash))) return true;
  }
  return false;
}

bool Rule::matches(std::string_view address) const {
  // Prefix rules compare plain characters, so a prefix must end in a slash if it is to stop at a
  // name boundary.
  if (form == Form::prefix) return address.starts_with(text);
  if (subtree) return subtree_prefix(text, literal, address);
  if (literal) return address == text;
  return ovanti_osc::pattern::matches(text, address);
}

std::string Rule::shown() const {
  if (form == Form::pattern && subtree) return text + "/";
  return text;
}

ovanti_base::Result<Filter> Filter::parse(std::span<const std::string> lines) {
  return parse_lines(lines);
}
ovanti_base::Result<Filter> Filter::parse(std::span<const std::string_view> lines) {
  return parse_lines(lines);
}
ovanti_base::Result<Filter> Filter::parse(std::initializer_list<std::string_view> lines) {
  return parse_lines(lines);
}

bool Filter::accepts(std::string_view address) const {
  auto hit = [&](const Rule& r) { return r.matches(address); };
  return std::any_of(take.begin(), take.end(), hit) && std::none_of(exclude.begin(), exclude.end(), hit);
}

// Works on a copy and leaves this filter unchanged. Added exclusions also override the take rules
// already there.
Filter Filter::join(std::span<const std::string> take_prefixes,
                    std::span<const std::string> exclude_prefixes) const {
  Filter out = *this;
  for (const auto& p : take_prefixes) out.take.push_back(Rule::prefix(p));
  for (const auto& p : exclude_prefixes) out.exclude.push_back(Rule::prefix(p));
  return out;
}

std::vector<std::string> Filter::rules() const {
  std::vector<std::string> rows;
  for (const auto& r : take) rows.push_back(r.shown());
  for (const auto& r : exclude) rows.push_back("-" + r.shown());
  return rows;
}

ovanti_base::Result<FilterPreview> preview(const std::set<std::string>& known,
                                           std::span<const std::string> lines) {
  auto filter = Filter::parse(lines);
  if (!filter) return std::unexpected(filter.error());
  FilterPreview out;
  out.seen = known.size();
  for (const auto& address : known) {
    if (!filter->accepts(address)) continue;
    // The list stops at 100 while the count goes on: 250 matches give 100 addresses, the first in
    // the set's order, and matched = 250.
    if (out.sends.size() < 100) out.sends.push_back(address);
    ++out.matched;
  }
  return out;
}

}  // namespace zelmor::filter
