/*
 * Runs `read_url` over a table of addresses, each paired with the exact Url or the exact words of
 * refusal, and compares whole results, so a reworded message fails here too.
 */
#include "ovanti-hooks/url.hpp"

#include <gtest/gtest.h>

namespace ovanti_hooks {
namespace {

TEST(ReadUrl, TakesHttpAndHttpsAddressesAndSaysWhyOthersAreNot) {
  struct Case {
    std::string_view text;
    std::expected<Url, std::string> url;
  };
  const auto no = [](const char* why) { return std::unexpected(std::string(why)); };
  // Several rows sit on an edge: ports 0 and 65536 lie just outside the range, 8o is a digit
  // followed by a letter, and h?x=1#frag gains a / and loses its fragment.
  const Case cases[] = {
      {"http://127.0.0.1:8080/hook?k=1", Url{false, "127.0.0.1", 8080, "/hook?k=1"}},
      {"HTTPS://example.test", Url{true, "example.test", 443, "/"}},
      {"http://h?x=1#frag", Url{false, "h", 80, "/?x=1"}},
      {"http://[::1]:9/p", Url{false, "::1", 9, "/p"}},
      {"ftp://h/", no("the URL must begin with http:// or https://")},
      {"example.test/hook", no("the URL must begin with http:// or https://")},
      {"http://", no("the URL has no host")},
      {"http://:80/", no("the URL has no host")},
      {"http://h:0/", no("the URL's port is not a number from 1 to 65535")},
      {"http://h:65536/", no("the URL's port is not a number from 1 to 65535")},
      {"http://h:8o/", no("the URL's port is not a number from 1 to 65535")},
      {"http://h:/", no("the URL's port is empty")},
      {"http://user:pw@h/", no("the URL names a user: put a token in the path or use the secret")},
      {"http://h/a b", no("the URL holds a space or a control character")},
      {"http://[::1/", no("the URL's host is not closed by ]")},
  };
  // The text is printed on a failure, since one loop covers all rows.
  for (const auto& c : cases) EXPECT_EQ(read_url(c.text), c.url) << c.text;
}

}  // namespace
}  // namespace ovanti_hooks
