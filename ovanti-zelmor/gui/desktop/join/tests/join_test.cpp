/*
 * Feeds JoinAsk links it cannot read and checks that each leaves a refusal worded by the reader.
 */
#include "ovanti-zelmor/gui/desktop/join/join.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::join {
namespace {

TEST(JoinAsk, ALinkThatCannotBeReadIsRefusedWithTheReadersReason) {
  JoinAsk ask;
  for (const char* link : {"zelmor://join?ticket=not-a-ticket", "", "https://example.org/zelmor/join#%zz"}) {
    EXPECT_FALSE(ask.open(link)) << link;
    ASSERT_TRUE(ask.refusal()) << link;
    EXPECT_EQ(ask.refusal()->title, "This link can't join a jam");
    const auto reason = join_link::read(link).error();
    EXPECT_EQ(ask.refusal()->reason, sentence(reason));
    // Without this, a refusal left by one link would satisfy the check for the next.
    ask.close();
  }
  EXPECT_EQ(sentence("no ticket in it"), "No ticket in it");
  EXPECT_EQ(sentence(""), "");
}

}  // namespace
}  // namespace zelmor::gui::join
