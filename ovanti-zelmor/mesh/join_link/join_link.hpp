// Tickets passed around as links: the web join link an invitation hands out,
// the ticket taken back out of an app link ("zelmor://join…"), a web link or
// pasted text, and the check that it has a ticket's shape before the hub
// tries to join with it. The same reading of app links serves the code
// links of `link_url`.
//
// Join links (`join_link`: the invitation's web link on the join page, whose
// host is the build's `ZELMOR_JOIN_HOST`, the fragment's percent-encoding, the
// ticket taken out of an app link, a web link or pasted text, and its shape
// checked by `read`).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelmor-api/mesh/tickets.hpp"

namespace zelmor::join_link {

// What a join link or a pasted ticket carries; the names unescaped.
struct Invite {
  std::string ticket;
  std::string name;       // the inviting hub's
  std::string transport;  // the word between "zelmor-" and the first ":"
  std::string session;
  bool operator==(const Invite&) const = default;
};

// The web page join links open: "https://<the build's host>/zelmor/join".
extern const std::string_view kJoinPage;

// The invitation's answer: the ticket and session as given, and the link
// to paste in a chat, the join page with the encoded ticket after its "#".
zelmor_api::mesh::MeshTicket invite(std::string_view ticket, std::string_view session);

// Percent-encoding for a link's fragment: letters, digits and ",-./:@_~"
// stay, every other byte becomes "%XX".
std::string encode(std::string_view text);
// Its inverse: none for a "%" without two hex digits after it, or bytes
// that are not UTF-8; "+" stays "+".
std::optional<std::string> decode(std::string_view text);

// The ticket of an app join link ("zelmor://join?ticket=…", "zelmor://join#…")
// or of any web link after its "#"; none for any other text.
std::optional<std::string> link_ticket(std::string_view text);
// The value under `key` of an app link "zelmor://<host_word>", or after the
// "#" of a web link whose page is a code page; none otherwise.
std::optional<std::string> carried(std::string_view text, std::string_view host_word, std::string_view key);
// Whether a link's page (up to its first "?", trailing "/" removed) ends
// with "/link".
bool is_code_page(std::string_view text);

// A pasted link or ticket read for joining, or the sentence that says why not.
std::expected<Invite, std::string> read(std::string_view text);

}  // namespace zelmor::join_link
