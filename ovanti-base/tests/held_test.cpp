#include "ovanti-base/held.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ovanti_base {
namespace {

std::vector<int> let_go;

struct Record {
  void operator()(int id) const { let_go.push_back(id); }
};
using Handle = Held<int, Record>;

TEST(Held, LetsGoOnceOfWhatItHoldsLast) {
  let_go.clear();
  {
    Handle one(1);
    Handle moved(std::move(one));
    EXPECT_EQ(one.get(), nullptr);
    EXPECT_EQ(*moved.get(), 1);
    std::optional<Handle> kept;
    kept.emplace(std::move(moved));
    EXPECT_TRUE(let_go.empty());
  }
  EXPECT_EQ(let_go, std::vector<int>{1});
}

TEST(Held, AHandleMovedOverAnotherLetsGoOfTheOtherFirst) {
  let_go.clear();
  Handle a(1);
  Handle b(2);
  a = std::move(b);
  EXPECT_EQ(let_go, std::vector<int>{1});
  a = std::move(a);  // onto itself: still held
  EXPECT_EQ(*a.get(), 2);
  Handle empty;
  a = std::move(empty);
  EXPECT_EQ(let_go, (std::vector<int>{1, 2}));
  EXPECT_EQ(a.get(), nullptr);
}

}  // namespace
}  // namespace ovanti_base
