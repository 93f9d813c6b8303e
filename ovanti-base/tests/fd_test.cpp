#include "ovanti-base/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace ovanti_base {
namespace {

bool open_fd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
};

TEST(Fd, ClosesOnceWhicheverOwnerHoldsItLast) {
  Pipe p;
  const int r = p.ends[0];
  {
    Fd first(r);
    Fd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_FALSE(first);
    Fd third;
    third = std::move(second);
    third = std::move(third);  // assigning to itself keeps it
    EXPECT_EQ(third.get(), r);
    EXPECT_TRUE(open_fd(r));
  }
  EXPECT_FALSE(open_fd(r));
  ::close(p.ends[1]);
}

TEST(Fd, ReleaseHandsItOnAndResetClosesWhatWasHeld) {
  Pipe p;
  {
    Fd fd(p.ends[0]);
    EXPECT_EQ(fd.release(), p.ends[0]);
    EXPECT_EQ(fd.get(), -1);
  }
  EXPECT_TRUE(open_fd(p.ends[0]));
  Fd fd(p.ends[0]);
  fd.reset(p.ends[1]);
  EXPECT_FALSE(open_fd(p.ends[0]));
  EXPECT_EQ(fd.get(), p.ends[1]);
  Fd other(::dup(p.ends[1]));
  const int dup = other.get();
  other = std::move(fd);  // what `other` held is closed, what it takes is kept
  EXPECT_FALSE(open_fd(dup));
  EXPECT_TRUE(open_fd(p.ends[1]));
}

}  // namespace
}  // namespace ovanti_base
