#include "ovanti-base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace ovanti_base {
namespace {

TEST(Error, ChainJoinsOutermostFirst) {
  Error e = Error::from_errno(ENOENT).context("reading /tmp/zelmor.toml").context("config");
  EXPECT_EQ(e.message(), "config");
  EXPECT_EQ(e.to_string(), "config: reading /tmp/zelmor.toml: No such file or directory");
}

TEST(Error, ReportListsCauses) {
  EXPECT_EQ(Error("plain").report(), "plain");
  EXPECT_EQ(Error("inner").context("outer").report(), "outer\n\nCaused by:\n    inner");
  EXPECT_EQ(Error("c").context("b").context("a").report(), "a\n\nCaused by:\n    0: b\n    1: c");
}

TEST(Error, CarriedInExpected) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return fail("refused: nothing to do");
    return 7;
  };
  EXPECT_EQ(f(true).value(), 7);
  EXPECT_EQ(f(false).error().to_string(), "refused: nothing to do");
}

}  // namespace
}  // namespace ovanti_base
