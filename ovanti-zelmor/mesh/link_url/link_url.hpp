// The app's code link ("zelmor://link?code=…", or a web page whose path ends
// in "/link" with the code after its "#"), which brings the one-time code
// that links this machine to a Discord member.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zelmor::link_url {

// Whether a link's page is a code page: up to its first "?", trailing "/"
// removed, it ends with "/link".
bool web_page(std::string_view text);
// Whether the text is a code link at all (it need not carry a code).
bool is_link(std::string_view text);
// The link's code, normalised, or the sentence that says why there is none.
std::expected<std::string, std::string> read(std::string_view text);

}  // namespace zelmor::link_url
