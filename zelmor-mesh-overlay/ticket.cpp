/*
 * Writes an overlay ticket as one line of text and reads it back. `make` escapes the free-text
 * parts so that the separators stay unambiguous, and `parse` cuts the text at those separators
 * before undoing the escapes. Anything malformed gives an empty result.
 */
#include "zelmor-mesh-overlay/ticket.hpp"

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "zelmor-mesh-overlay/net.hpp"

namespace zelmor_mesh_overlay::ticket {

using zelmor_mesh::Ticket;

std::string make(const Parsed& ticket) {
  return std::string(kPrefix) + std::string(kFormat) + ticket.peer.to_hex() + ":" + ticket.token.to_hex() +
         "@" + ticket.addr.to_string() + "/" + Ticket::escape(ticket.name) + "/" +
         Ticket::escape(ticket.session);
}

std::optional<Parsed> parse(std::string_view text) {
  if (!ovanti_base::utf8::valid(text)) return std::nullopt;
  text = ovanti_base::text::trim_white_space(text);
  const std::string head = std::string(kPrefix) + std::string(kFormat);
  if (!text.starts_with(head)) return std::nullopt;
  const std::string_view rest = text.substr(head.size());
  // The first '@' ends the keys, so a later one in the name or session does no harm.
  const std::size_t at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view keys = rest.substr(0, at);
  const std::string_view place = rest.substr(at + 1);
  const std::size_t colon = keys.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::size_t first = place.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  // Only two slashes separate; any further ones belong to the session.
  const std::size_t second = place.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto addr = net::parse_sock_addr(place.substr(0, first));
  if (!addr) return std::nullopt;
  // Unescaping has to follow the cutting: a name holding %2F would otherwise gain a slash and be
  // split in the wrong place.
  std::string name = Ticket::unescape(place.substr(first + 1, second - first - 1));
  std::string session = Ticket::unescape(place.substr(second + 1));
  const auto peer = zelmor_mesh::PeerId::from_hex(keys.substr(0, colon));
  const auto token = zelmor_mesh::Token::from_hex(keys.substr(colon + 1));
  if (!peer || !token) return std::nullopt;
  return Parsed{std::move(name), std::move(session), *addr, *peer, *token};
}

}  // namespace zelmor_mesh_overlay::ticket
