/*
 * Drives an MCP host through `apply` and checks what `status` and the shared `running` counter
 * show afterwards. A helper listener occupies a loopback port, so one test can free it while the
 * host is starting and the other can hold it until the host gives up.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "ovanti-zelmor/api/plane/mcp_host.hpp"
#include "ovanti-zelmor/shell/web/stream.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::plane {
namespace {

struct Held {
  web::Listener listener;
  std::uint16_t port = 0;
};

Held hold_a_port() {
  // Port 0 lets the system pick a free port, which is then read back from the listener.
  auto listener = web::Listener::bind({ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 0});
  EXPECT_TRUE(listener);
  const std::uint16_t port = listener->local()->port;
  return {std::move(*listener), port};
}

McpHost host() {
  McpHost made;
  made.api = std::make_shared<zelmor_api::ZelmorApiUnsupported>();
  // Shared with the host, so the tests can see the count go up on start and down on stop.
  made.running = std::make_shared<std::atomic<std::int64_t>>(0);
  return made;
}

TEST(McpHostTest, ABusyPortIsTriedAgainUntilItFrees) {
  Held held = hold_a_port();
  McpHost mcp = host();
  std::thread freeing([listener = std::move(held.listener)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Assigning an empty listener closes the held one and frees the port.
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
  // Off a second time must not count down again, or `running` would end at -1.
  mcp.apply(false, held.port);
  EXPECT_EQ(mcp.status(), zelmor_api::state::McpStatus{});
  EXPECT_EQ(*mcp.running, 0);
}

TEST(McpHostTest, APortHeldPastTheSecondIsGivenUpAndShown) {
  Held held = hold_a_port();
  McpHost mcp = host();
  mcp.apply(true, held.port);
  EXPECT_EQ(mcp.status(),
            (zelmor_api::state::McpStatus{false, std::nullopt,
                                          fmt::format("127.0.0.1:{}: Address already in use", held.port)}));
  EXPECT_EQ(*mcp.running, 0);
  // Off clears the failure.
  mcp.apply(false, held.port);
  EXPECT_EQ(mcp.status(), zelmor_api::state::McpStatus{});
}

}  // namespace
}  // namespace zelmor::plane
