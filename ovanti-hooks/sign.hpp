// How a delivery is signed, so that a receiver can tell it came from a hub
// that knows its secret and was not replayed later: "sha256=" and the
// lower-case hex HMAC-SHA256, keyed by the secret, of the X-Timestamp
// header's value, "." and the body exactly as sent.
#pragma once

#include <string>
#include <string_view>

namespace ovanti_hooks {

std::string signature(std::string_view secret, std::string_view timestamp, std::string_view body);

// The lower-case hex SHA-256 of `text`.
std::string sha256_hex(std::string_view text);

// 32 lower-case hex digits from the system's secure random source.
std::string random_hex16();

}  // namespace ovanti_hooks
