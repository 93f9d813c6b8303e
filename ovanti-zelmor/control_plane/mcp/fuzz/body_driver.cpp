// The MCP server over loopback with an API that supports nothing: the input
// after its first byte is a JSON-RPC body POSTed to "/mcp", in a session the
// driver opened once (first byte's low bit) or outside any; with the second
// bit the input after the first byte is sent as it is, head and all. The
// server must answer a whole request in HTTP and close, and may close
// without a word only when no request came whole.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/mcp/server.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/web/fuzz/peer.hpp"
#include "zelmor-api/api.hpp"

using namespace zelmor;

namespace {

struct Served {
  std::unique_ptr<mcp::McpServer> server;
  std::string session;

  Served() {
    logger::set_writer_for_tests([](std::string_view) {});
    auto started = mcp::spawn(std::make_shared<zelmor_api::ZelmorApiUnsupported>(), 0);
    if (!started) std::abort();
    server = std::move(*started);
    const std::string reply =
        post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
             R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})",
             "");
    const auto at = reply.find("Mcp-Session-Id: ");
    if (at == std::string::npos) std::abort();
    session = reply.substr(at + 16, reply.find("\r\n", at) - at - 16);
    (void)post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session);
  }

  std::string send(std::string bytes) const {
    web::fuzz::Peer peer(server->address(), std::move(bytes));
    return peer.answer();
  }
  std::string post(const std::string& body, const std::string& in) const {
    return send(fmt::format(
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
        "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\n{}\r\n{}",
        server->address().port, body.size(), in.empty() ? "" : "Mcp-Session-Id: " + in + "\r\n", body));
  }
};

}  // namespace

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  static const Served served;
  if (size < 1) return;
  const std::string rest = web::fuzz::input_text(data + 1, size - 1);
  const bool raw = (data[0] & 2) != 0;
  const std::string answer = raw ? served.send(rest) : served.post(rest, (data[0] & 1) != 0 ? served.session : "");
  // A request that came whole is always answered.
  if ((!raw || !answer.empty()) && !answer.starts_with("HTTP/1.1 ")) std::abort();
}
