// OSC address patterns: `*`, `?`, `[set]` and `{a,b}`, with one house rule:
// no wildcard ever matches "/". Matching is byte by byte; nothing is
// normalised or lower-cased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ovanti_osc::pattern {

// True when `pattern` matches the whole of `address`.
bool matches(std::string_view pattern, std::string_view address);

// Whether `byte` belongs to the set of a `[...]` term (the text between the
// brackets). A leading "!" negates; "x-y" is a range from x to y inclusive,
// and a "-" first or last is an ordinary member.
bool in_set(std::string_view set, unsigned char byte);

// The pairs (pattern position, address position) already known not to
// match. It keeps the matcher from retrying a pair, so patterns with many
// stars cost at most pattern length times address length steps. It
// allocates only when the first failure is recorded.
class FailedPairs {
 public:
  FailedPairs(std::size_t pattern_size, std::size_t address_size)
      : columns_(address_size + 1), cells_((pattern_size + 1) * (address_size + 1)) {}

  bool contains(std::size_t p, std::size_t a) const {
    if (bits_.empty()) return false;
    std::size_t i = p * columns_ + a;
    return (bits_[i / 64] >> (i % 64)) & 1u;
  }

  void insert(std::size_t p, std::size_t a) {
    if (bits_.empty()) bits_.assign((cells_ + 63) / 64, 0);
    std::size_t i = p * columns_ + a;
    bits_[i / 64] |= std::uint64_t{1} << (i % 64);
  }

 private:
  std::size_t columns_;
  std::size_t cells_;
  std::vector<std::uint64_t> bits_;
};

// Whether the rest of `pattern` from `p` matches the rest of `address` from
// `a`; the recursive step of `matches`. `failed` must have been made for
// these two texts.
bool match_at(std::string_view pattern, std::string_view address, std::size_t p, std::size_t a,
              FailedPairs& failed);

}  // namespace ovanti_osc::pattern
