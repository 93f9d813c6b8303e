/*
 * Reads HTTP/1 requests off a stream, judges where they come from and writes the answers. A head
 * is first gathered as raw bytes and then parsed into a request, whose headers feed the checks on
 * origin, host and upgrade. Bytes that came behind the head are handed to the body reader as its
 * start. Failures of the stream travel as errors, while an empty optional means the exchange is
 * over without one. Every answer written here announces that the connection closes.
 */
#include "ovanti-zelmor/shell/web/http.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"

namespace zelmor::web {

namespace {


bool is_token_char(char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 'a' (0x61). The
  // neighbours stay out, as '@' becomes '`', just below 'a', and '[' becomes '{', just above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Result<void> answer(Stream& stream, std::string_view status, std::string_view type, std::string_view body,
                    std::string_view extra_headers) {
  // The extra headers are pasted in as they are, so they must be empty or end each line with its
  // own CRLF, or they would run into Cache-Control.
  std::string out = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Cache-Control: "
      "no-store\r\nConnection: close\r\n\r\n",
      status, type, body.size(), extra_headers);
  out.append(body);
  return stream.write_all(out);
}

}  // namespace

// Empty means that the peer closed before its head was whole, or that it was answered 431 here;
// the caller has nothing left to answer.
Result<std::optional<Head>> read_head(Stream& stream) {
  if (auto set = stream.set_read_timeout(kHeadWait); !set) return std::unexpected(set.error());
  Head head;
  head.bytes.reserve(1024);
  std::array<char, 1024> chunk{};
  for (;;) {
    auto n = stream.read_some(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::optional<Head>();
    head.bytes.append(chunk.data(), *n);
    if (head.bytes.size() >= 4) {
      // The whole buffer is searched after each read, because the blank line may be split between
      // two chunks. `end` points past it, and whatever follows was sent behind the head.
      if (auto at = head.bytes.find("\r\n\r\n"); at != std::string::npos) {
        head.end = at + 4;
        return std::optional<Head>(std::move(head));
      }
    }
    if (head.bytes.size() > kHeadLimit) {
      if (auto sent = respond(stream, "431 Request Header Fields Too Large", "text/plain", "too large\n");
          !sent)
        return std::unexpected(sent.error());
      return std::optional<Head>();
    }
  }
}

std::optional<Request> parse_head(std::string_view head) {
  auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, line_end);
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  // Equal positions mean a single space, as in "GET /", which lacks a version.
  if (first == std::string_view::npos || first == last) return std::nullopt;
  Request request;
  request.method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, last - first - 1);
  std::string_view version = line.substr(last + 1);
  if (!is_token(request.method) || !(version == "HTTP/1.1" || version == "HTTP/1.0")) return std::nullopt;
  // The outer spaces delimit the target, so "GET /a b HTTP/1.1" yields "/a b" and is turned down
  // here.
  if (target.find(' ') != std::string_view::npos) return std::nullopt;
  request.path = target.empty() ? "/" : std::string(target);
  const auto mark = request.path.find('?');
  // "/a?b=1" gives the route "/a" and the query "b=1"; without a mark, npos makes the route the
  // whole path.
  request.route = request.path.substr(0, mark);
  if (mark != std::string::npos) request.query = request.path.substr(mark + 1);

  std::string_view rest = head.substr(line_end + 2);
  for (;;) {
    line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    line = rest.substr(0, line_end);
    rest.remove_prefix(line_end + 2);
    if (line.empty()) break;
    const auto colon = line.find(':');
    // The name is not trimmed, so "Host : x" fails on its space, and so does a folded line that
    // starts with one.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    // Tested before adding, so exactly kMaxHeaders headers still pass.
    if (request.headers.size() == kMaxHeaders) return std::nullopt;
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim_ows(line.substr(colon + 1))));
  }
  return request;
}

std::optional<std::string> header(const Request& request, std::string_view lower_name) {
  for (const auto& [name, value] : request.headers) {
    if (!ovanti_base::text::equal_ignoring_ascii_case(name, lower_name)) continue;
    if (!ovanti_base::utf8::valid(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

bool asks_websocket(const Request& request) {
  const auto upgrade = header(request, "upgrade");
  return upgrade && ovanti_base::text::equal_ignoring_ascii_case(*upgrade, "websocket");
}

Grade origin_access(const std::optional<std::string>& origin, std::uint16_t port) {
  // No Origin: not a browser (a command-line client). "null" comes from
  // sandboxed frames and local files, which are anybody's.
  if (!origin) return Grade::own;
  const std::string& o = *origin;
  if (o == fmt::format("http://127.0.0.1:{}", port) || o == fmt::format("http://localhost:{}", port))
    return Grade::own;
  if (o.size() < 7) return Grade::foreign;
  std::string_view rest = o;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return Grade::foreign;
  }
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    std::string_view digits = rest.substr(colon + 1);
    if (!digits.empty() &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      rest = rest.substr(0, colon);
  }
  return rest == "127.0.0.1" || rest == "localhost" || rest == "[::1]" ? Grade::loopback : Grade::foreign;
}

bool names_this_machine(std::string_view host) {
  std::string_view name;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
  } else {
    name = host.substr(0, host.find(':'));
  }
  // What remains is the port part: "[::1]:80" leaves ":80". It may be missing, but a lone colon or
  // anything besides digits is turned down.
  host.remove_prefix(name.size());
  if (!host.empty()) {
    if (host.front() != ':' || host.size() == 1) return false;
    if (!std::all_of(host.begin() + 1, host.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  }
  using ovanti_base::text::equal_ignoring_ascii_case;
  // The whole name must match, so "localhost.test" does not pass for "localhost".
  return equal_ignoring_ascii_case(name, "127.0.0.1") || equal_ignoring_ascii_case(name, "localhost") ||
         equal_ignoring_ascii_case(name, "[::1]");
}

Result<void> respond(Stream& stream, std::string_view status, std::string_view type, std::string_view body) {
  return answer(stream, status, type, body, "");
}

Result<void> respond_with(Stream& stream, std::string_view status, std::string_view type,
                          std::string_view extra_headers, std::string_view body) {
  return answer(stream, status, type, body, extra_headers);
}

// Sends no Content-Length, so the client takes everything written afterwards as the body until the
// connection closes.
Result<void> respond_open(Stream& stream, std::string_view type, std::string_view extra_headers) {
  return stream.write_all(fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\n{}Cache-Control: no-store\r\nConnection: close\r\n\r\n", type,
      extra_headers));
}

namespace {
// How long a peer that is still sending is given to read an answer that
// came before its request ended.
constexpr Millis kLinger{500};
}  // namespace

// `rest` is what was read behind the head, cut to `length` if longer. An empty result means the
// peer closed early or was answered 408.
Result<std::optional<std::string>> read_body(Stream& stream, std::string rest, std::size_t length) {
  if (rest.size() > length) rest.resize(length);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kBodyWait;
  const auto late = [&]() -> Result<std::optional<std::string>> {
    if (auto sent =
            respond(stream, "408 Request Timeout", "text/plain", "the body did not come whole within 2 s\n");
        !sent)
      return std::unexpected(sent.error());
    stream.finish(kLinger);
    return std::optional<std::string>();
  };
  std::string body = std::move(rest);
  std::array<char, 4096> chunk{};
  while (body.size() < length) {
    // Each read gets only the time left, so a trickle of bytes cannot push the deadline back.
    // Rounding up turns 0.3 ms into 1 ms; rounding down would give zero and end the wait early.
    const auto left = std::chrono::ceil<Millis>(deadline - Clock::now());
    if (left <= Millis{0}) return late();
    if (auto set = stream.set_read_timeout(left); !set) return std::unexpected(set.error());
    // Never asks for bytes past the body: a length of 5000 with nothing in yet asks for at most
    // 4096, and then 904 once those came.
    const std::size_t want = std::min(chunk.size(), length - body.size());
    auto n = stream.read_some(std::span<char>(chunk.data(), want));
    if (!n) {
      if (timed_out(n.error())) return late();
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::optional<std::string>();
    body.append(chunk.data(), *n);
  }
  return std::optional<std::string>(std::move(body));
}

// The wildcard lets a page of any origin read this answer in a browser.
Result<void> respond_cors(Stream& stream, std::string_view type, std::string_view body) {
  return answer(stream, "200 OK", type, body, "Access-Control-Allow-Origin: *\r\n");
}

// An exception leaving a connection's thread would end the whole process, so it becomes an
// ordinary error here.
Result<void> guarded(const std::function<Result<void>()>& serve) noexcept {
  try {
    return serve();
  } catch (const std::exception& e) {
    return ovanti_base::fail(fmt::format("ended on a fault: {}", e.what()));
  } catch (...) {
    return ovanti_base::fail("ended on a fault");
  }
}

std::string shown_origin(const std::optional<std::string>& origin) {
  return ovanti_base::text::debug_optional(origin,
                                           [](const std::string& o) { return ovanti_base::text::quoted(o); });
}

}  // namespace zelmor::web
