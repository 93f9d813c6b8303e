// Errors as values: a message with its chain of context, outermost first.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ovanti_base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The error of a failed system call: the system's own text for `code`.
  static Error system(std::error_code code);
  static Error from_errno(int errno_value);

  // This error seen from one level up: `outer` becomes the outermost message
  // and this error's chain its causes.
  [[nodiscard]] Error context(std::string outer) const&;
  [[nodiscard]] Error context(std::string outer) &&;

  // The outermost message alone.
  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }

  // The whole chain on one line, joined by ": ", as log lines and values show it.
  std::string to_string() const;

  // The report printed when the program ends with this error: the message,
  // then, when it has causes, a blank line, "Caused by:" and the causes one
  // per line, indented.
  std::string report() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace ovanti_base
