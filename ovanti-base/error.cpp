/*
 * Keeps an error's messages outermost first by adding context at the front, and renders that chain
 * on one line or as a report.
 */
#include "ovanti-base/error.hpp"

#include <cerrno>

#include "ovanti-base/errno_text.hpp"

namespace ovanti_base {

Error Error::system(std::error_code code) { return Error(code.message()); }

std::string errno_text(int errno_value) { return std::error_code(errno_value, std::generic_category()).message(); }

Error Error::from_errno(int errno_value) { return Error(errno_text(errno_value)); }

// The copy is a temporary, so this call picks the && overload and leaves the original unchanged.
Error Error::context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

Error Error::context(std::string outer) && {
  chain_.insert(chain_.begin(), std::move(outer));
  return std::move(*this);
}

std::string Error::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string Error::report() const {
  if (chain_.empty()) return {};
  std::string out = chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  if (chain_.size() == 2) {
    out += "\n    " + chain_[1];
    return out;
  }
  // Numbers start at 0 for chain_[1]: {a, b, c} gives "0: b", then "1: c".
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += "\n    " + std::to_string(i - 1) + ": " + chain_[i];
  }
  return out;
}

}  // namespace ovanti_base
