// The store's MCP host: the endpoint for agents, started and stopped as
// `[api] mcp` says, and what went wrong the last time it would not start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ovanti-zelmor/api/mcp/server.hpp"
#include "zelmor-api/state/settings.hpp"

namespace zelmor_api {
class ZelmorApi;
}

namespace zelmor::plane {

struct McpHost {
  // The last start failure, "127.0.0.1:<port>: <error>".
  std::optional<std::string> error;
  std::unique_ptr<mcp::McpServer> server;
  // The API the server calls, given by the console.
  std::shared_ptr<zelmor_api::ZelmorApi> api;
  mcp::McpOptions options;
  // Raised by one while the endpoint runs (a window shows it).
  std::shared_ptr<std::atomic<std::int64_t>> running;

  McpHost() = default;
  McpHost(McpHost&&) noexcept = default;
  McpHost& operator=(McpHost&&) noexcept;
  // Stops the server and waits for it.
  ~McpHost();

  // Turns the endpoint on or off. On while a server runs does nothing, even
  // for another port; a port another process holds is tried every 50 ms for
  // 1 s. Off stops the server on a thread of its own: the plane never waits.
  void apply(bool on, std::uint16_t port);
  zelmor_api::state::McpStatus status() const;
};

}  // namespace zelmor::plane
