/*
 * Tests recognition and reading apart: one table sets the bare page test beside the full link test
 * to show where they differ, the other follows links to a normalised code or to the exact sentence
 * for failure.
 */
#include "ovanti-zelmor/mesh/link_url/link_url.hpp"

#include <gtest/gtest.h>

namespace zelmor::link_url {
namespace {

TEST(LinkUrl, KnowsACodeLinkByItsSchemeOrItsPage) {
  struct Case {
    std::string_view text;
    bool page;
    bool link;
  };
  const Case cases[] = {
      {"zelmor://link?code=K7QX", true, true},  // the page test alone looks at no scheme
      {"  ZELMOR://LINK  ", false, true},
      {"zelmor://link/#x", false, true},
      {"zelmor://linked#x", false, false},
      {"zelmor://join#x", false, false},
      {"https://ovanti.app/zelmor/link", true, true},
      {"https://ovanti.app/zelmor/link///", true, true},
      {"https://ovanti.app/zelmor/link/?from=discord#K7QX", true, true},
      {"HTTP://X/LINK", false, true},        // lower-cased for the page test
      {"https://x/link#K7QX", false, true},  // cut at "#" for the page test
      {"https://ovanti.app/zelmor/links", false, false},
      {"https://ovanti.app/zelmor/join#K7QX", false, false},
      {"https://ovanti.app/zelmor/?/link", false, false},
      {"ftp://x/link", true, false},
      {"/link", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_page(c.text), c.page) << c.text;
    EXPECT_EQ(is_link(c.text), c.link) << c.text;
  }
}

TEST(LinkUrl, ReadsTheCodeNormalisedOrSaysWhyNot) {
  const std::string none =
      "this link carries no code: type /zelmor link in the Ovanti Discord for a new code";
  const std::string broken =
      "this link\u2019s code is broken (cut short, or changed on the way): type /zelmor link in the Ovanti "
      "Discord for a new code";
  struct Case {
    std::string_view text;
    std::expected<std::string, std::string> read;
  };
  // Separators go and letters are raised; in the third row "i" and "l" read as 1 and "o" as 0, so
  // "ilo0" gives "1100". "%zz" spoils the decoding and so counts as no code, while eleven
  // characters, or a final "U", decode well and are reported as a broken code.
  const Case cases[] = {
      {"zelmor://link?code=k7qx-2m9p-4rtz", "K7QX2M9P4RTZ"},
      {" zelmor://link/?via=dm&code=K7QX%202M9P%204RTZ ", "K7QX2M9P4RTZ"},
      {"zelmor://link#ilo0-ILO0-abcd", "11001100ABCD"},
      {"https://ovanti.app/zelmor/link/?x=1#K7QX2M9P4RTZ", "K7QX2M9P4RTZ"},
      {"zelmor://link?Code=K7QX2M9P4RTZ", std::unexpected(none)},
      {"zelmor://link", std::unexpected(none)},
      {"https://ovanti.app/zelmor/join#K7QX2M9P4RTZ", std::unexpected(none)},
      {"zelmor://link#K7QX2M9P4RT%zz", std::unexpected(none)},
      {"zelmor://link#K7QX2M9P4RT", std::unexpected(broken)},
      {"zelmor://link#K7QX2M9P4RTU", std::unexpected(broken)},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace zelmor::link_url
