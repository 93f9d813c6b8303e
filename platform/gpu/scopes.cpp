#include "platform/gpu/scopes.hpp"

#include <vector>

namespace ovanti_platform::gpu::scopes {

namespace {
// Innermost last.
thread_local std::vector<std::optional<std::string>> open;
}  // namespace

void push() {
  open.emplace_back();
}

std::optional<std::string> pop() {
  if (open.empty()) return "no error scope is open";
  auto words = std::move(open.back());
  open.pop_back();
  return words;
}

bool take(std::string words) {
  if (open.empty()) return false;
  if (!open.back()) open.back() = std::move(words);
  return true;
}

}  // namespace ovanti_platform::gpu::scopes
