/*
 * Recognises the links that carry a linking code and reads the code out of them. Recognition looks
 * only at the scheme and page, while reading leaves the extraction to join_link and then
 * normalises the value, so a text can be a code link and still fail to read.
 */
#include "ovanti-zelmor/mesh/link_url/link_url.hpp"

#include "ovanti-base/text.hpp"
#include "ovanti-hooks/device.hpp"
#include "ovanti-zelmor/mesh/join_link/join_link.hpp"

namespace zelmor::link_url {

namespace {
constexpr std::string_view kHint = "type /zelmor link in the Ovanti Discord for a new code";
}  // namespace

bool web_page(std::string_view text) {
  return join_link::is_code_page(text);
}

bool is_link(std::string_view text) {
  // Lower-cased for matching only; nothing is taken from this copy.
  const std::string lowered = ovanti_base::text::lower_ascii(ovanti_base::text::trim_white_space(text));
  constexpr std::string_view kApp = "zelmor://link";
  if (lowered.starts_with(kApp))
    return lowered.size() == kApp.size() ||
           std::string_view("/?#").find(lowered[kApp.size()]) != std::string_view::npos;
  if (lowered.starts_with("https://") || lowered.starts_with("http://"))
    return web_page(std::string_view(lowered).substr(0, lowered.find('#')));
  return false;
}

std::expected<std::string, std::string> read(std::string_view text) {
  auto value = join_link::carried(ovanti_base::text::trim_white_space(text), "link", "code");
  // A value with a broken percent escape also ends here, as it comes back as none.
  if (!value) return std::unexpected("this link carries no code: " + std::string(kHint));
  auto code = ovanti_hooks::device::normalize_code(*value);
  if (!code)
    return std::unexpected("this link\u2019s code is broken (cut short, or changed on the way): " +
                           std::string(kHint));
  return std::move(*code);
}

}  // namespace zelmor::link_url
