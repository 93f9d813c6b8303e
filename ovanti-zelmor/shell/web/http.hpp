// The plain HTTP/1.1 side of the hub's local servers (the console, OSCQuery,
// MCP): one request per connection, heads only, answers written whole.
// Nothing here knows what a server serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/shell/web/stream.hpp"

namespace zelmor::web {

inline constexpr std::size_t kHeadLimit = 16384;
inline constexpr std::size_t kMaxHeaders = 48;
inline constexpr Millis kHeadWait{2000};

// A request head as read: the bytes up to and including the empty line end
// at `end`; what follows (the start of a first WebSocket frame) is kept.
struct Head {
  std::string bytes;
  std::size_t end = 0;
  std::string rest() const { return bytes.substr(end); }
};

// Reads a head, 1024 bytes at a time, waiting at most 2 s for each read.
// Nothing: the peer closed first, or the head passed 16384 bytes (answered
// "431 Request Header Fields Too Large" first).
Result<std::optional<Head>> read_head(Stream& stream);

struct Request {
  std::string method;
  std::string path;
  // The path up to its first "?", and what follows it.
  std::string route;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The request line and at most 48 headers; nothing when the head is not an
// HTTP/1.x request.
std::optional<Request> parse_head(std::string_view head);

// The first header called `lower_name` (ASCII case ignored); its value only
// when it is valid UTF-8.
std::optional<std::string> header(const Request& request, std::string_view lower_name);

// Whether the request asks for a WebSocket: its `upgrade` header is exactly
// "websocket", ASCII case ignored (no lists, no spaces).
bool asks_websocket(const Request& request);

// Who a browser page is, by its Origin header.
enum class Grade : std::uint8_t {
  own,       // this server's own page, or no browser at all
  loopback,  // a page another program on this machine served
  foreign,   // anything else
};
Grade origin_access(const std::optional<std::string>& origin, std::uint16_t port);

// Whether a Host header names this machine: "localhost", "127.0.0.1" or
// "[::1]" (ASCII case ignored), with any port or none. A page whose own host
// name was rebound to 127.0.0.1 names its own.
bool names_this_machine(std::string_view host);

// One complete answer with "Connection: close".
Result<void> respond(Stream& stream, std::string_view status, std::string_view type, std::string_view body);
// The same with more header lines, each "Name: value\r\n".
Result<void> respond_with(Stream& stream, std::string_view status, std::string_view type,
                          std::string_view extra_headers, std::string_view body);
// The head of an answer whose body runs until the connection closes (an event
// stream): written at once, the body's parts follow with `write_all`.
Result<void> respond_open(Stream& stream, std::string_view type, std::string_view extra_headers);

// The request's body of `length` bytes, beginning with what came after the
// head, whole within 2 s. Nothing: the peer closed first, or the 2 s passed
// (answered "408 Request Timeout" first), so that a body sent a byte at a
// time holds its thread no longer than one sent not at all.
inline constexpr Millis kBodyWait{2000};
Result<std::optional<std::string>> read_body(Stream& stream, std::string rest, std::size_t length);

// "200 OK" that any page may read.
Result<void> respond_cors(Stream& stream, std::string_view type, std::string_view body);

// Serves one connection on its own thread: an exception out of it (from a
// library, or a fault of ours) ends that connection with an error, never the
// process.
Result<void> guarded(const std::function<Result<void>()>& serve) noexcept;

// The origin as log lines show it: Some("…") or None.
std::string shown_origin(const std::optional<std::string>& origin);

}  // namespace zelmor::web
