// The store's MCP host: the endpoint for agents, started and stopped as
// `[api] mcp` says, and what went wrong the last time it would not start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ovanti-zelmor/control_plane/mcp/server.hpp"
#include "ovanti-zelmor/shell/retry/backoff.hpp"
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
  // What `[api]` asks for: a server that would not start is tried again on
  // the one back-off the OSC ports use, never pausing (nobody asks the
  // endpoint back by name).
  bool wanted = false;
  std::uint16_t port = 0;
  retry::Backoff backoff{std::chrono::seconds(1), false};

  McpHost() = default;
  McpHost(McpHost&&) noexcept = default;
  McpHost& operator=(McpHost&&) noexcept;
  // Stops the server and waits for it.
  ~McpHost();

  // Turns the endpoint on or off. On while a server runs does nothing, even
  // for another port; a port another process holds is tried every 50 ms for
  // 1 s, then left to `retry`. Off stops the server on a thread of its own:
  // the plane never waits.
  void apply(bool on, std::uint16_t port, retry::Clock::time_point now = retry::Clock::now());
  // Tries a wanted server that would not start once more, when its back-off
  // allows; whether it runs now.
  bool retry(retry::Clock::time_point now);
  zelmor_api::state::McpStatus status() const;
  // The banner's line for the endpoint: where agents connect, or, while it
  // would not start, why, as an OSC port says it ("cannot listen on :{}:
  // {}; trying again"); none when it is off.
  std::optional<std::string> shown() const;

 private:
  void took(std::unique_ptr<mcp::McpServer> started);
  void failed(const ovanti_base::Error& why, retry::Clock::time_point now);

  std::optional<std::string> unbound_;
};

}  // namespace zelmor::plane
