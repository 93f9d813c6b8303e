/*
 * Carries a mesh ticket out as a web link and reads one back from whatever was pasted. Going out,
 * the ticket is percent-encoded behind the join page's "#". Coming in, the text is trimmed, tried
 * as an app link, then as a web link, then taken as a bare ticket, and the result must pass the
 * shape check before its names are unescaped. Two layers of escaping meet here, the link's and the
 * ticket's own; each is undone once, the link's first. No state is kept between calls.
 */
#include "ovanti-zelmor/mesh/join_link/join_link.hpp"

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "zelmor-mesh/lib.hpp"

namespace zelmor::join_link {

const std::string_view kJoinPage = "https://" ZELMOR_JOIN_HOST "/zelmor/join";

namespace {

using ovanti_base::text::lower_ascii;
using ovanti_base::text::trim_white_space;

// "%" has to stay out of this set: left as it is, decode would take it for the start of an escape.
bool kept_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(",-./:@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = ovanti_base::utf8::decode(text, i, c);
    // A byte that does not decode is stepped over alone, so the loop still advances and white
    // space further on is still found.
    if (n == 0) {
      ++i;
      continue;
    }
    if (ovanti_base::text::is_white_space(c)) return true;
    i += n;
  }
  return false;
}

// A carried value decoded and trimmed; none when it is unreadable or empty.
std::optional<std::string> finished(std::string_view raw) {
  // Decoding comes before trimming so that escaped white space goes too: "%20%20" becomes two
  // spaces, then nothing, and counts as no value.
  auto decoded = decode(raw);
  if (!decoded) return std::nullopt;
  std::string_view value = trim_white_space(*decoded);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

bool is_web(std::string_view lowered) {
  return lowered.starts_with("https://") || lowered.starts_with("http://");
}

// Whether `text` is an app link "zelmor://<host_word>" (then `value` is what
// it carries under `key`, if anything).
bool app_link(std::string_view text, std::string_view host_word, std::string_view key,
              std::optional<std::string>& value) {
  const std::string prefix = "zelmor://" + std::string(host_word);
  // Only the scheme and host word are matched without regard to case, so `host_word` must be given
  // in lower case. The value is cut from `text` itself and keeps its case, and `key` must match
  // exactly.
  const std::string lowered = lower_ascii(text);
  if (!lowered.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  if (!rest.empty() && std::string_view("/?#").find(rest.front()) == std::string_view::npos) return false;
  value.reset();
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return true;
  if (rest.front() == '#') {
    value = finished(rest.substr(1));
  } else if (rest.front() == '?') {
    std::string_view query = rest.substr(1);
    // With a query present, the fragment is dropped and never searched for the value.
    query = query.substr(0, query.find('#'));
    const std::string wanted = std::string(key) + "=";
    while (true) {
      const std::size_t amp = query.find('&');
      const std::string_view piece = query.substr(0, amp);
      if (piece.starts_with(wanted)) {
        value = finished(piece.substr(wanted.size()));
        // The first piece with the key decides, even when its value is unreadable; a later
        // duplicate is not tried.
        break;
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return true;
}

std::optional<std::string> fragment(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  return finished(text.substr(hash + 1));
}

// The ticket's shape: "zelmor-<transport>:<head>@<addresses>/<name>/<session>",
// the head and addresses without white space, the names not empty.
std::optional<Invite> shaped(std::string_view ticket) {
  constexpr std::string_view kStart = "zelmor-";
  if (!ticket.starts_with(kStart)) return std::nullopt;
  // The transport ends at the first ":"; in "zelmor-kelp:1:…" it is "kelp", and the rest up to "@"
  // is the head, further colons included.
  const std::size_t colon = ticket.find(':', kStart.size());
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view transport = ticket.substr(kStart.size(), colon - kStart.size());
  if (transport.empty()) return std::nullopt;
  for (char c : transport)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  const std::size_t at = ticket.find('@', colon + 1);
  if (at == std::string_view::npos || has_white_space(ticket.substr(0, at + 1))) return std::nullopt;
  const std::string_view after = ticket.substr(at + 1);
  // Only the first two "/" after the "@" separate parts, so "@h/n/s/g" gives the name "n" and the
  // session "s/g". A "/" inside a name has to come escaped, as "%2F".
  const std::size_t first = after.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = after.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view addresses = after.substr(0, first);
  const std::string_view name = after.substr(first + 1, second - first - 1);
  const std::string_view session = after.substr(second + 1);
  // Empty addresses pass; an empty name or session does not. White space is refused in the
  // addresses but allowed in both names.
  if (has_white_space(addresses) || name.empty() || session.empty()) return std::nullopt;
  // The ticket is kept exactly as given, its escapes included; only the copies of the name and
  // session are unescaped, so "Mo 50%25" reads as "Mo 50%".
  return Invite{std::string(ticket), zelmor_mesh::Ticket::unescape(name), std::string(transport),
                zelmor_mesh::Ticket::unescape(session)};
}

}  // namespace

zelmor_api::mesh::MeshTicket invite(std::string_view ticket, std::string_view session) {
  // A "%" already in the ticket is encoded again, "%25" to "%2525", so that one decode gives back
  // the ticket with its own escapes whole.
  return {std::string(ticket), std::string(session), fmt::format("{}#{}", kJoinPage, encode(ticket))};
}

std::string encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that a byte above 0x7F formats as two digits: 0xC3 gives "%C3", not a negative
    // number.
    const auto byte = static_cast<unsigned char>(c);
    if (kept_as_is(byte))
      out += c;
    else
      out += fmt::format("%{:02X}", byte);
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "abc%4" the "%" is at 3 and 3 + 2 reaches the size
    // 5, so it is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes: "%C3%A9" is valid,
  // "%C3" alone is not.
  if (!ovanti_base::utf8::valid(out)) return std::nullopt;
  return out;
}

std::optional<std::string> link_ticket(std::string_view text) {
  std::optional<std::string> value;
  // An app link's answer is final, even when it is none.
  if (app_link(text, "join", "ticket", value)) return value;
  if (is_web(lower_ascii(text))) return fragment(text);
  return std::nullopt;
}

std::optional<std::string> carried(std::string_view text, std::string_view host_word, std::string_view key) {
  std::optional<std::string> value;
  if (app_link(text, host_word, key, value)) return value;
  const std::string lowered = lower_ascii(text);
  // The page is cut at "#" first, because is_code_page cuts only at "?", and is compared in lower
  // case. The fragment comes from `text`, so the value keeps its case.
  if (is_web(lowered) && is_code_page(std::string_view(lowered).substr(0, lowered.find('#'))))
    return fragment(text);
  return std::nullopt;
}

bool is_code_page(std::string_view text) {
  // The query goes before the slashes: "/link//?a=b" becomes "/link//", then "/link".
  std::string_view page = text.substr(0, text.find('?'));
  while (page.ends_with('/')) page.remove_suffix(1);
  return page.ends_with("/link");
}

std::expected<Invite, std::string> read(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::unexpected("the link is empty");
  // Decides which sentence a failure gets: text with "://" is spoken of as a link, anything else
  // as a ticket.
  const bool is_link = trimmed.find("://") != std::string_view::npos;
  std::string ticket;
  if (auto taken = link_ticket(trimmed))
    ticket = std::move(*taken);
  else if (is_link)
    return std::unexpected("this link names no zelmor ticket: ask whoever sent it for a new one");
  else
    ticket = std::string(trimmed);
  // A bare ticket reaches this check without percent-decoding, whereas one from a link has been
  // decoded once; both are then in the same form.
  if (auto invite = shaped(ticket)) return std::move(*invite);
  if (is_link)
    return std::unexpected(
        "this link's ticket is broken (cut short, or changed on the way): ask for a new one");
  return std::unexpected("not a zelmor ticket: it starts zelmor-kelp: or zelmor-overlay:");
}

}  // namespace zelmor::join_link
