// The hub's API offered to AI agents: one MCP tool per operation that the
// catalogue flags as a tool, each reading its arguments into the operation's
// parameter record, calling the operation on the session's `ZelmorApi` and
// answering structured JSON, "ok", media or an error result.
#pragma once

#include <memory>

#include "ovanti-api/mcp.hpp"

namespace zelmor_api {

class ZelmorApi;

using ZelmorToolRouter = ovanti_api::mcp::ToolRouter<ZelmorApi>;
using ZelmorMcpServer = ovanti_api::mcp::McpApiServer<ZelmorApi>;

// The table of the 158 tools. Every table holds the same immutable routes and
// schemas, so one is built, at the first call, and shared by every session.
std::shared_ptr<const ZelmorToolRouter> zelmor_api_tool_router();

// What the hub's server tells agents at `initialize` and `server/discover`.
const ovanti_api::mcp::ServerInfo& zelmor_server_info();

}  // namespace zelmor_api
