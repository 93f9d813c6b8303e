#include "ovanti-base/thread_name.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

namespace ovanti_base::threads {
namespace {

TEST(ThreadName, KernelNameIsCutTo15Bytes) {
  EXPECT_EQ(kernel_name("hub"), "hub");
  EXPECT_EQ(kernel_name("ovanti-zelmor router"), "ovanti-zelmor r");
  // "é" takes bytes 14 and 15: it is dropped whole rather than cut in two
  EXPECT_EQ(kernel_name("ovanti-zelmor \xc3\xa9"), "ovanti-zelmor ");
}

TEST(ThreadName, FullNameKeptForTheLogger) {
  std::string seen_full, seen_kernel;
  spawn("ovanti-zelmor audio features", [&] {
    seen_full = name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen_kernel = buf;
  }).join();
  EXPECT_EQ(seen_full, "ovanti-zelmor audio features");
  EXPECT_EQ(seen_kernel, "ovanti-zelmor a");
}

}  // namespace
}  // namespace ovanti_base::threads
