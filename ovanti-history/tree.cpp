/*
 * Prints which rule of the tree was broken, then aborts, so the caller never resumes.
 */
#include "ovanti-history/tree.hpp"

#include <cstdio>
#include <cstdlib>

namespace ovanti_history::tree::detail {

void invariant_broken(std::string_view what) {
  // A string_view need not end in a null, so its length is passed along.
  std::fprintf(stderr, "history tree: broken invariant: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ovanti_history::tree::detail
