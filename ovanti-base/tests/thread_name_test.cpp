#include "ovanti-base/thread_name.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

namespace ovanti_base::threads {
namespace {

TEST(ThreadName, KernelNameIsTheRoleCutTo15Bytes) {
  struct Case {
    std::string_view full, kernel;
  } cases[] = {
      {"hub", "hub"},
      {"ovanti-zelmor router", "router"},
      // Threads whose names the program's prefix made alike stay apart.
      {"ovanti-zelmor audio", "audio"},
      {"ovanti-zelmor audio clock", "audio clock"},
      {"ovanti-zelmor audio levels", "audio levels"},
      {"ovanti-zelmor audio features", "audio features"},
      {"ovanti-zelmor oscquery accept", "oscquery accept"},
      {"ovanti-zelmor console accept", "console accept"},
      {"zelmor camera Desk Cam 1080p", "camera Desk Cam"},
      // The program's name alone is all there is to show.
      {"ovanti-zelmor ", "ovanti-zelmor "},
      {"zelmor-relay", "zelmor-relay"},
      // "é" takes bytes 15 and 16: it is dropped whole rather than cut in two
      {"ovanti-zelmor 12345678901234\xc3\xa9", "12345678901234"},
  };
  for (const Case& c : cases) EXPECT_EQ(kernel_name(c.full), c.kernel) << c.full;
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
  EXPECT_EQ(seen_kernel, "audio features");
}

}  // namespace
}  // namespace ovanti_base::threads
