/*
 * Counts reported changes per texture name in one function-local map, so a caller can compare
 * counts between frames.
 */
#include "ovanti-zelmor/gui/widgets/kit/textures.hpp"

#include <unordered_map>

namespace zelmor::gui::kit::textures {

namespace {
std::unordered_map<unsigned, std::uint64_t>& generations() {
  static std::unordered_map<unsigned, std::uint64_t> counts;
  return counts;
}
}  // namespace

void changed(unsigned texture) { ++generations()[texture]; }

std::uint64_t generation(unsigned texture) {
  const auto& counts = generations();
  // Looked up without `[]`, so asking about an unknown name adds no entry.
  const auto found = counts.find(texture);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace zelmor::gui::kit::textures
