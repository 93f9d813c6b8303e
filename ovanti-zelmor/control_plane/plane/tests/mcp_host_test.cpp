/*
 * Drives McpHost against real loopback sockets, with a listener of the test's own occupying the
 * port that the host is told to serve on. Each test takes the port first, turns the host on with
 * `apply`, and then frees the port to see when the host gets it. Status, shown text and the
 * running count are checked together, since a start, a failure and a stop must move them in step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/mcp_host.hpp"
#include "ovanti-zelmor/shell/web/stream.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::plane::mcp_host_test {
namespace {

struct Held {
  web::Listener listener;
  std::uint16_t port = 0;
};

Held hold_a_port() {
  // Port 0 lets the system pick a free port, so the number has to be read back from the bound
  // listener.
  auto listener = web::Listener::bind({ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 0});
  EXPECT_TRUE(listener);
  const std::uint16_t port = listener->local()->port;
  return {std::move(*listener), port};
}

McpHost host() {
  McpHost made;
  made.api = std::make_shared<zelmor_api::ZelmorApiUnsupported>();
  made.running = std::make_shared<std::atomic<std::int64_t>>(0);
  return made;
}

TEST(McpHostTest, ABusyPortIsTriedAgainUntilItFrees) {
  Held held = hold_a_port();
  McpHost mcp = host();
  std::thread freeing([listener = std::move(held.listener)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Assigning an empty listener drops the bound one and so releases the port, while `apply` is
    // still trying on the main thread.
    listener = web::Listener();
  });
  mcp.apply(true, held.port);
  freeing.join();
  EXPECT_EQ(mcp.status(), (zelmor_api::state::McpStatus{
                              true, fmt::format("http://127.0.0.1:{}/mcp", held.port), std::nullopt}));
  EXPECT_EQ(*mcp.running, 1);

  // On while running keeps the server, whatever the port.
  mcp.apply(true, 1);
  EXPECT_EQ(mcp.status().endpoint, fmt::format("http://127.0.0.1:{}/mcp", held.port));
  EXPECT_EQ(*mcp.running, 1);

  mcp.apply(false, held.port);
  // A second off changes nothing: the count stays at 0 and does not fall to -1.
  mcp.apply(false, held.port);
  EXPECT_EQ(mcp.status(), zelmor_api::state::McpStatus{});
  EXPECT_EQ(*mcp.running, 0);
}

TEST(McpHostTest, APortHeldPastTheSecondIsShownAndTriedAgainOnTheBackOff) {
  Held held = hold_a_port();
  McpHost mcp = host();
  // Retry times are offsets from `t0` handed in by the test, so the back-off runs without sleeping
  // through it.
  const auto t0 = retry::Clock::now();
  mcp.apply(true, held.port, t0);
  EXPECT_EQ(mcp.status(),
            (zelmor_api::state::McpStatus{false, std::nullopt,
                                          fmt::format("127.0.0.1:{}: Address already in use", held.port)}));
  EXPECT_EQ(mcp.shown(), fmt::format("cannot listen on :{}: another app is using the port; trying again", held.port));
  EXPECT_EQ(*mcp.running, 0);

  // Still held: the next try fails and waits longer.
  EXPECT_FALSE(mcp.retry(t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(mcp.retry(t0 + std::chrono::milliseconds(2500)));  // not yet due
  held.listener = web::Listener();
  // The port is free by now, so only the due time can refuse: the failure at 1 s put the next try
  // 2 s later, at 3 s.
  EXPECT_FALSE(mcp.retry(t0 + std::chrono::milliseconds(2500)));
  ASSERT_TRUE(mcp.retry(t0 + std::chrono::seconds(3)));
  const std::string endpoint = fmt::format("http://127.0.0.1:{}/mcp", held.port);
  EXPECT_EQ(mcp.status(), (zelmor_api::state::McpStatus{true, endpoint, std::nullopt}));
  EXPECT_EQ(mcp.shown(), endpoint);
  EXPECT_EQ(*mcp.running, 1);
  mcp.apply(false, held.port);
  EXPECT_EQ(mcp.shown(), std::nullopt);
}

TEST(McpHostTest, OffClearsTheFailureAndEndsTheRetries) {
  Held held = hold_a_port();
  McpHost mcp = host();
  const auto t0 = retry::Clock::now();
  mcp.apply(true, held.port, t0);
  ASSERT_TRUE(mcp.status().error);
  mcp.apply(false, held.port, t0);
  EXPECT_EQ(mcp.status(), zelmor_api::state::McpStatus{});
  // With the port free and an hour gone by, a retry still pending would succeed here.
  held.listener = web::Listener();
  EXPECT_FALSE(mcp.retry(t0 + std::chrono::hours(1)));
  EXPECT_EQ(mcp.shown(), std::nullopt);
}

}  // namespace
}  // namespace zelmor::plane::mcp_host_test
