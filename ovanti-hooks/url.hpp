// A receiver's web address as the webhooks post to it: http or https, a host,
// a port and the target (path and query). Nothing else is taken: the hooks
// post to a person's own receiver, and an address they cannot reach is said
// at once rather than at the first event.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ovanti_hooks {

struct Url {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
  std::string target;  // "/" at least
  bool operator==(const Url&) const = default;
};

// The address read, or why it is not one the hooks post to. The words never
// repeat the address: it may carry a token.
std::expected<Url, std::string> read_url(std::string_view text);

}  // namespace ovanti_hooks
