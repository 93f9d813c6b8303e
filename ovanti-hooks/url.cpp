/*
 * Takes a web address apart through views of the caller's text, cutting off the scheme, then the
 * authority, then the target, and copies just the host and target into the result. The first rule
 * broken ends the reading with its reason, so the order of the checks decides which reason an
 * address with two mistakes gets.
 */
#include "ovanti-hooks/url.hpp"

#include "ovanti-base/text.hpp"

#include <charconv>

namespace ovanti_hooks {

std::expected<Url, std::string> read_url(std::string_view text) {
  Url url;
  constexpr std::string_view kHttp = "http://", kHttps = "https://";
  auto starts = [&](std::string_view prefix) {
    return ovanti_base::text::starts_with_ignoring_ascii_case(text, prefix);
  };
  if (starts(kHttps)) {
    url.tls = true;
    text.remove_prefix(kHttps.size());
  } else if (starts(kHttp)) {
    text.remove_prefix(kHttp.size());
  } else {
    return std::unexpected("the URL must begin with http:// or https://");
  }
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f) return std::unexpected("the URL holds a space or a control character");
  const std::size_t path_at = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, path_at);
  // substr would throw on npos, so an address that ends with its host or port gets an empty rest.
  std::string_view rest = path_at == std::string_view::npos ? std::string_view{} : text.substr(path_at);
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected("the URL names a user: put a token in the path or use the secret");
  std::string_view port;
  // Colons inside the brackets belong to the host: [::1]:9 closes at index 4, which gives host ::1
  // and port 9.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("the URL's host is not closed by ]");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("the URL has text after its host");
      port = after.substr(1);
      if (port.empty()) return std::unexpected("the URL's port is empty");
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    url.host = std::string(authority.substr(0, colon));
    port = authority.substr(colon + 1);
    // Refused here because an empty port further down means that none was given and the default
    // holds.
    if (port.empty()) return std::unexpected("the URL's port is empty");
  } else {
    url.host = std::string(authority);
  }
  if (url.host.empty()) return std::unexpected("the URL has no host");
  url.port = url.tls ? 443 : 80;
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit without an error, so 8o reads as 8 and only the
    // comparison of `end` refuses it.
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
      return std::unexpected("the URL's port is not a number from 1 to 65535");
    url.port = static_cast<std::uint16_t>(value);
  }
  // The fragment stays in the browser: it is not sent.
  rest = rest.substr(0, rest.find('#'));
  // A rest of ?x=1 becomes /?x=1, and an empty one becomes /.
  url.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return url;
}

}  // namespace ovanti_hooks
