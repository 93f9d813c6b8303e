#include "zelmor-mesh-kelp/ticket.hpp"

#include <algorithm>

#include "ovanti-base/text.hpp"
#include "zelmor-mesh/crypto.hpp"

namespace zelmor_mesh_kelp {

std::expected<std::string, std::string> relay_url(std::string_view text) {
  const std::size_t sep = text.find("://");
  const auto bad = [&](std::string_view why) {
    return std::unexpected(std::string("not a relay URL (") + std::string(why) + "): " + std::string(text));
  };
  if (sep == std::string_view::npos || sep == 0) return bad("no scheme");
  const std::string_view scheme = text.substr(0, sep);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return bad("bad scheme");
  const std::string_view rest = text.substr(sep + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return bad("empty host");
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return bad("white space or control character");
  return std::string(text);
}

}  // namespace zelmor_mesh_kelp

namespace zelmor_mesh_kelp::ticket {

using zelmor_mesh::Ticket;

std::string addrs(const EndpointAddr& address) {
  std::string out;
  const auto add = [&](std::string_view piece) {
    if (!out.empty()) out += ',';
    out += Ticket::escape(piece);
  };
  for (const auto& url : address.relays) add(url);
  for (const auto& at : address.direct) add(at.text());
  return out;
}

namespace {

bool is_point(const zelmor_mesh::PeerId& key) {
  zelmor_mesh::crypto::PublicKey point{};
  std::copy(key.bytes.begin(), key.bytes.end(), point.begin());
  return zelmor_mesh::crypto::is_valid_point(point);
}

}  // namespace

std::optional<EndpointAddr> parse_addrs(const zelmor_mesh::PeerId& key, std::string_view text) {
  if (!is_point(key)) return std::nullopt;
  EndpointAddr out{key, {}, {}};
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) {
      const std::string plain = Ticket::unescape(piece);
      if (auto at = quic::SocketAddr::parse(plain)) {
        if (std::find(out.direct.begin(), out.direct.end(), *at) == out.direct.end()) out.direct.push_back(*at);
      } else if (auto url = relay_url(plain)) {
        if (std::find(out.relays.begin(), out.relays.end(), *url) == out.relays.end()) out.relays.push_back(*url);
      } else {
        return std::nullopt;
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string make(const Parsed& ticket) {
  return std::string(kPrefix) + std::string(kFormat) + ticket.address.key.to_hex() + ":" + ticket.token.to_hex() +
         "@" + addrs(ticket.address) + "/" + Ticket::escape(ticket.hub) + "/" + Ticket::escape(ticket.session);
}

std::optional<Parsed> parse(std::string_view text) {
  text = ovanti_base::text::trim_white_space(text);
  const std::string head = std::string(kPrefix) + std::string(kFormat);
  if (!text.starts_with(head)) return std::nullopt;
  const std::string_view rest = text.substr(head.size());
  const std::size_t at = rest.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view keys = rest.substr(0, at);
  const std::string_view place = rest.substr(at + 1);
  const std::size_t colon = keys.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto key = zelmor_mesh::PeerId::from_hex(keys.substr(0, colon));
  const auto token = zelmor_mesh::Token::from_hex(keys.substr(colon + 1));
  if (!key || !token) return std::nullopt;
  const std::size_t first = place.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = place.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto address = parse_addrs(*key, place.substr(0, first));
  if (!address) return std::nullopt;
  return Parsed{Ticket::unescape(place.substr(first + 1, second - first - 1)), Ticket::unescape(place.substr(second + 1)),
                std::move(*address), *token};
}

std::optional<zelmor_mesh::PeerId> unusable_key(std::string_view text) {
  text = ovanti_base::text::trim_white_space(text);
  const std::string head = std::string(kPrefix) + std::string(kFormat);
  if (!text.starts_with(head)) return std::nullopt;
  const std::string_view rest = text.substr(head.size());
  const auto key = zelmor_mesh::PeerId::from_hex(rest.substr(0, std::min(rest.find(':'), rest.size())));
  if (!key || is_point(*key)) return std::nullopt;
  return key;
}

}  // namespace zelmor_mesh_kelp::ticket
