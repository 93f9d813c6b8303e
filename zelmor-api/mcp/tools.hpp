// The hub's API offered to AI agents: one MCP tool per operation that the
// catalogue flags as a tool, each reading its arguments into the operation's
// parameter record, calling the operation on the session's `ZelmorApi` and
// answering structured JSON, "ok", media or an error result.
#pragma once

#include <memory>
#include <span>

#include "ovanti-api/mcp.hpp"

namespace zelmor_api {

class ZelmorApi;

using ZelmorToolRouter = ovanti_api::mcp::ToolRouter<ZelmorApi>;
using ZelmorMcpServer = ovanti_api::mcp::McpApiServer<ZelmorApi>;

// The table of the 158 tools. Every table holds the same immutable routes and
// schemas, so one is built, at the first call, and shared by every session.
// An operation whose flag in the flags given to `offer_carried` (by index)
// is false is described as not in this build yet.
std::shared_ptr<const ZelmorToolRouter> zelmor_api_tool_router();

// Which operations the hub carries out, by index; said once, before the first
// table is made (later calls change nothing).
void offer_carried(std::span<const bool> carried);

// What the hub's server tells agents at `initialize` and `server/discover`.
const ovanti_api::mcp::ServerInfo& zelmor_server_info();

}  // namespace zelmor_api
