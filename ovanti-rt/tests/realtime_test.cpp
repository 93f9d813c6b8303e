#include "ovanti-rt/realtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-rt/log.hpp"

namespace ovanti_rt {
namespace {

TimeConstraint g_seen;
bool g_grant = false;
bool fake_setter(const TimeConstraint& c) {
  g_seen = c;
  return g_grant;
}

std::vector<std::string> g_lines;
void capture(log::Level, std::string_view target, std::string_view message) {
  g_lines.push_back(std::string(target) + " " + std::string(message));
}

class Realtime : public ::testing::Test {
 protected:
  void TearDown() override {
    set_policy_setter(nullptr);
    log::set_sink(nullptr);
  }
};

TEST_F(Realtime, RequestInTicksFollowsTheTimebase) {
  EXPECT_EQ(time_constraint(1, 1), (TimeConstraint{1'000'000, 100'000, 1'000'000, true}));
  EXPECT_EQ(time_constraint(125, 3), (TimeConstraint{24'000, 2'400, 24'000, true}));
}

TEST_F(Realtime, GrantedAndRefusedBothMarkTheThread) {
  set_policy_setter(fake_setter);
  log::set_sink(capture);
  for (bool grant : {true, false}) {
    g_grant = grant;
    g_lines.clear();
    bool before = true, result = !grant, after = false;
    std::thread([&] {
      before = is_realtime();
      result = realtime_or_warn("router");
      after = is_realtime();
    }).join();
    EXPECT_FALSE(before);
    EXPECT_EQ(result, grant);
    EXPECT_TRUE(after);
    EXPECT_EQ(g_seen, (TimeConstraint{1'000'000, 100'000, 1'000'000, true}));
    if (grant) {
      EXPECT_TRUE(g_lines.empty());
    } else {
      ASSERT_EQ(g_lines.size(), 1u);
      EXPECT_EQ(g_lines[0],
                "ovanti_rt::realtime router: real-time scheduling refused, running with the default policy");
    }
  }
  EXPECT_FALSE(is_realtime());  // the test's own thread was never marked
}

TEST_F(Realtime, LinuxPolicyMayBeRefusedButTheThreadRunsOn) {
  bool granted = false, marked = false;
  std::thread([&] {
    granted = realtime();
    marked = is_realtime();
  }).join();
  EXPECT_TRUE(marked);
  (void)granted;  // depends on the machine's rtprio limit
}

// Hands a pointer to code the optimiser cannot see into, so that a new and
// its delete are not merged away at -O2.
void escape(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

TEST(Allocations, CountsThisThreadsOperatorNewOnly) {
  std::uint64_t fresh = 1, after_vector = 0;
  std::thread([&] {
    fresh = allocations();
    auto* v = new std::vector<int>(100);
    escape(v);
    escape(v->data());
    after_vector = allocations() - fresh;
    delete v;
  }).join();
  EXPECT_EQ(fresh, 0u);
  EXPECT_EQ(after_vector, 2u);  // the vector and its storage
  const std::uint64_t mine = allocations();
  std::thread([] {
    int* one = new int(1);
    escape(one);
    delete one;
  }).join();
  EXPECT_EQ(allocations(), mine + 1);  // only the std::thread state, made here
}

}  // namespace
}  // namespace ovanti_rt
