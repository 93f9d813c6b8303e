// The MCP server for AI agents: MCP's streamable HTTP transport at "/mcp" on
// 127.0.0.1, over the web module's streams. Its thread "ovanti-zelmor mcp"
// accepts; each connection (one request) gets a thread "ovanti-zelmor mcp
// conn" of its own, so a long tool call or an open event stream holds up no
// other request. Sessions live in memory; each has its own handler over the
// one shared API object.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ovanti-base/error.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor_api {
class ZelmorApi;
}

namespace zelmor::mcp {

using ovanti_base::Result;
using ovanti_platform::host::SockAddr;

// What the server needs besides its API object and port.
struct McpOptions {
  // How long open requests and event streams may go on once the server is
  // told to stop.
  std::chrono::milliseconds stop_guard{250};
  // Sessions kept at most: a new one beyond lets the least recently used go.
  std::size_t max_sessions = 256;
};

struct Shared;

class McpServer {
 public:
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;
  // Stops the server: no new connections; open requests and streams get the
  // stop guard, then their connections are closed; returns once its thread
  // has ended.
  ~McpServer();

  const SockAddr& address() const { return address_; }
  // "http://127.0.0.1:<port>/mcp".
  std::string endpoint() const;

 private:
  friend Result<std::unique_ptr<McpServer>> spawn(std::shared_ptr<zelmor_api::ZelmorApi>, std::uint16_t,
                                                  McpOptions);
  McpServer() = default;
  SockAddr address_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Binds 127.0.0.1 at `port` (0: a free one) and serves there on a thread of
// its own; the bind's error when it cannot.
Result<std::unique_ptr<McpServer>> spawn(std::shared_ptr<zelmor_api::ZelmorApi> api, std::uint16_t port,
                                         McpOptions options = {});

// Whether `spawn` failed because the port is taken.
bool address_in_use(const ovanti_base::Error& error);

}  // namespace zelmor::mcp
