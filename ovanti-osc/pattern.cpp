#include "ovanti-osc/pattern.hpp"

namespace ovanti_osc::pattern {

bool in_set(std::string_view set, unsigned char byte) {
  if (set.empty()) return false;
  if (set.front() == '!') return !in_set(set.substr(1), byte);
  std::size_t i = 0;
  while (i < set.size()) {
    if (i + 2 < set.size() && set[i + 1] == '-') {
      auto low = static_cast<unsigned char>(set[i]);
      auto high = static_cast<unsigned char>(set[i + 2]);
      if (low <= byte && byte <= high) return true;
      i += 3;
    } else {
      if (static_cast<unsigned char>(set[i]) == byte) return true;
      i += 1;
    }
  }
  return false;
}

namespace {

bool match_term(std::string_view pattern, std::string_view address, std::size_t p, std::size_t a,
                FailedPairs& failed) {
  const std::size_t entry = p;
  // Plain bytes are walked without recursion, so the call depth grows only
  // with the wildcards.
  while (p < pattern.size()) {
    char c = pattern[p];
    switch (c) {
      case '*': {
        if (p != entry && failed.contains(p, a)) return false;
        std::size_t i = a;
        for (;; ++i) {
          if (match_at(pattern, address, p + 1, i, failed)) return true;
          if (i == address.size() || address[i] == '/') break;
        }
        // The star entered later in this run would try a subset of the same
        // positions: record them all, so each star walks each run once.
        for (std::size_t later = a + 1; later <= i; ++later) failed.insert(p, later);
        if (p != entry) failed.insert(p, a);
        return false;
      }
      case '?':
        if (a == address.size() || address[a] == '/') return false;
        ++p;
        ++a;
        break;
      case '[': {
        auto close = pattern.find(']', p + 1);
        if (close == std::string_view::npos) return false;
        if (a == address.size() || address[a] == '/') return false;
        if (!in_set(pattern.substr(p + 1, close - p - 1), static_cast<unsigned char>(address[a]))) return false;
        p = close + 1;
        ++a;
        break;
      }
      case '{': {
        auto close = pattern.find('}', p + 1);
        if (close == std::string_view::npos) return false;
        std::string_view list = pattern.substr(p + 1, close - p - 1);
        std::string_view rest_of_address = address.substr(a);
        while (true) {
          auto comma = list.find(',');
          std::string_view alternative = list.substr(0, comma);
          if (rest_of_address.starts_with(alternative) &&
              match_at(pattern, address, close + 1, a + alternative.size(), failed)) {
            return true;
          }
          if (comma == std::string_view::npos) return false;
          list.remove_prefix(comma + 1);
        }
      }
      default:
        if (a == address.size() || address[a] != c) return false;
        ++p;
        ++a;
        break;
    }
  }
  return a == address.size();
}

}  // namespace

bool match_at(std::string_view pattern, std::string_view address, std::size_t p, std::size_t a,
              FailedPairs& failed) {
  if (failed.contains(p, a)) return false;
  if (match_term(pattern, address, p, a, failed)) return true;
  failed.insert(p, a);
  return false;
}

bool matches(std::string_view pattern, std::string_view address) {
  // The first pair is never asked again, so its failure is not recorded:
  // a pattern without branches then never allocates.
  FailedPairs failed(pattern.size(), address.size());
  return match_term(pattern, address, 0, 0, failed);
}

}  // namespace ovanti_osc::pattern
