/*
 * Drives a real server over loopback sockets with handwritten HTTP, so that status codes, headers
 * and JSON-RPC bodies are checked as a client meets them. The fixture starts a server over a fake
 * API on a free port for each test; its helpers build a request, send it on a new connection and
 * read until the server closes that connection. A session lives on between connections through its
 * Mcp-Session-Id header, while requests that carry their own `_meta` do without one, and the two
 * kinds are answered by different rules. Tests of event streams hold the connection themselves and
 * read event by event.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/json.hpp"
#include "ovanti-zelmor/control_plane/mcp/server.hpp"
#include "ovanti-zelmor/shell/web/stream.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::mcp {
namespace {

using nlohmann::json;
using ovanti_api::ApiError;
using ovanti_api::ApiFuture;
using ovanti_platform::host::IpAddr;

// The `_meta` of a request that stands on its own. Tests pass it with an empty session id, so the
// server has no handshake to go by and must take version and capabilities from here.
const json kMeta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                    {"io.modelcontextprotocol/clientCapabilities", json::object()}};

// An API that answers a few operations and refuses the rest.
class FakeApi final : public zelmor_api::ZelmorApiUnsupported {
 public:
  // Counts its calls, so a test can tell that a request really reached the API and was not
  // answered before it.
  ApiFuture<zelmor_api::state::HubState> get_state(zelmor_api::ZelmorApiGetStateParams) override {
    ++calls;
    return ApiFuture<zelmor_api::state::HubState>::ready(zelmor_api::state::HubState{});
  }
  // The name picks the outcome: "gone" fails with a message, any other name succeeds without a
  // value. That gives the tool tests both answers of an operation that returns nothing.
  ApiFuture<std::monostate> delete_take(zelmor_api::ZelmorApiDeleteTakeParams p) override {
    if (p.name == "gone")
      return ApiFuture<std::monostate>::ready(std::unexpected(ApiError::failed("no take \"gone\"")));
    return ApiFuture<std::monostate>::ready(std::monostate{});
  }
  // Atomic because the server handles connections on threads of their own while the test's thread
  // reads the count.
  std::atomic<int> calls{0};
};

// One HTTP answer, split at the blank line. A status of 0 means that no complete head arrived.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  // Parses without exceptions: a body that is not JSON gives a discarded value, so the test fails
  // at its expectation and not by a throw.
  json message() const { return json::parse(body, nullptr, false); }
  // The value from after "name: " up to the end of its line, or empty when the header is missing.
  // The name must be given in the case the server writes.
  std::string header(std::string_view name) const {
    const auto at = head.find(std::string(name) + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 2;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// The time limits keep a server that hangs from hanging the test: a read that gets nothing for 30
// seconds ends.
web::Stream connect(std::uint16_t port) {
  auto stream = web::Stream::connect({IpAddr::v4(127, 0, 0, 1), port}, web::Millis(15000));
  EXPECT_TRUE(stream);
  EXPECT_TRUE(stream->set_read_timeout(web::Millis(30000)));
  return std::move(*stream);
}

// Reads until the server closes the connection and does not look at Content-Length. It therefore
// suits answers after which the server hangs up; on an open event stream it would wait for the
// read timeout.
Reply read_reply(web::Stream& stream) {
  std::string all;
  std::array<char, 4096> chunk{};
  for (;;) {
    auto n = stream.read_some(chunk);
    if (!n || *n == 0) break;
    all.append(chunk.data(), *n);
  }
  Reply reply;
  const auto end = all.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  // Keeps the line end of the last header, so `header` finds an end for that one as well.
  reply.head = all.substr(0, end + 2);
  reply.body = all.substr(end + 4);
  // In "HTTP/1.1 200 OK" the first nine characters are the version and a blank, so the three
  // digits start at offset 9.
  reply.status = std::stoi(all.substr(9, 3));
  return reply;
}

// `extra` holds whole header lines, each with its own "\r\n". When it is empty, the "\r\n" that
// follows it in the format still makes the blank line that ends the head.
std::string request_text(std::string_view method, std::uint16_t port, const std::string& body,
                         const std::string& extra) {
  return fmt::format(
      "{} /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
      "Accept: application/json, text/event-stream\r\nContent-Length: {}\r\n{}\r\n{}",
      method, port, body.size(), extra, body);
}

// GoogleTest makes a new fixture for each test, so sessions, call counts and ids never carry over
// from one test to the next.
class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose, which keeps test runs from colliding; the port really bound
    // is read back from the server below.
    auto started = spawn(api, 0);
    ASSERT_TRUE(started) << started.error().to_string();
    server = std::move(*started);
    port = server->address().port;
  }

  // One request on one connection. The session, if there is one, must come in `extra`, as nothing
  // is remembered between calls.
  Reply send(std::string_view method, const std::string& body, const std::string& extra = {}) {
    auto stream = connect(port);
    EXPECT_TRUE(stream.write_all(request_text(method, port, body, extra)));
    return read_reply(stream);
  }
  // One JSON-RPC request, in the session when there is one.
  json call(const std::string& method, json params = json::object(), std::optional<std::string> in = {}) {
    json message{{"jsonrpc", "2.0"}, {"id", ++next_id}, {"method", method}, {"params", std::move(params)}};
    // Without `in` the fixture's session is used; an empty `in` overrides it and sends no session
    // header, even while a session is open.
    const std::string id = in ? *in : session;
    Reply reply = send("POST", message.dump(), id.empty() ? "" : "Mcp-Session-Id: " + id + "\r\n");
    // JSON-RPC errors in these calls also come with status 200 and are found in the body. Requests
    // that should get another status go through `send`.
    EXPECT_EQ(reply.status, 200) << reply.head << reply.body;
    return reply.message();
  }
  // Does the handshake and returns the new session's id without storing it: the caller assigns it
  // to `session` if later calls should use it. The answer stays in `last_init` for tests that look
  // at the negotiated values.
  std::string open_session(std::string version = "2025-06-18") {
    json message{{"jsonrpc", "2.0"},
                 {"id", 0},
                 {"method", "initialize"},
                 {"params",
                  {{"protocolVersion", version},
                   {"capabilities", json::object()},
                   {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}};
    Reply reply = send("POST", message.dump());
    last_init = reply.message();
    return reply.header("Mcp-Session-Id");
  }

  std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
  std::unique_ptr<McpServer> server;
  std::uint16_t port = 0;
  std::string session;
  json last_init;
  int next_id = 0;
};

// A version the handshake knows is echoed; anything else, newer, unknown or no date at all, is
// answered with 2025-11-25. The version in `kMeta`, 2026-07-28, is among those: it is not agreed
// by handshake but named request by request.
TEST_F(McpServerTest, InitializeNegotiatesTheVersion) {
  const std::pair<const char*, const char*> cases[] = {
      {"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},
      {"2026-07-28", "2025-11-25"}, {"2031-01-01", "2025-11-25"}, {"latest", "2025-11-25"},
  };
  for (const auto& [asked, answered] : cases) {
    EXPECT_FALSE(open_session(asked).empty());
    const json& result = last_init["result"];
    EXPECT_EQ(result["protocolVersion"], answered) << asked;
    EXPECT_EQ(result["capabilities"], json::parse(R"({"tools":{"listChanged":true}})"));
    // Pins the length of the instructions in bytes, so a change to their text has to change this
    // number too.
    EXPECT_EQ(result["instructions"].get<std::string>().size(), 628U);
    EXPECT_FALSE(result["serverInfo"].contains("title"));
    EXPECT_TRUE(result["serverInfo"].contains("name"));
  }
}

// The same method can be answered differently with and without a session: ping works inside one
// and is an unknown method for a request that brings its own `_meta`.
TEST_F(McpServerTest, PingAndTheMetaRules) {
  session = open_session();
  EXPECT_EQ(call("ping")["result"], json::object());
  // Under the per-request rules there is no ping.
  json refused = call("ping", {{"_meta", kMeta}}, "");
  EXPECT_EQ(refused["error"], json::parse(R"({"code":-32601,"message":"ping"})"));

  // A version named in `_meta` is checked even inside a session, and the error tells the client
  // which versions it could use instead.
  json old = call("tools/list", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2024-10-07"}}}});
  EXPECT_EQ(old["error"]["code"], -32022);
  EXPECT_EQ(old["error"]["message"], "Unsupported protocol version");
  EXPECT_EQ(old["error"]["data"]["requested"], "2024-10-07");
  EXPECT_EQ(old["error"]["data"]["supported"].size(), 5U);

  // Without a handshake the request must say who it is.
  json bare = call("tools/list", json::object(), "");
  EXPECT_EQ(bare["error"]["code"], -32602);
  EXPECT_EQ(
      bare["error"]["message"],
      "request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, "
      "io.modelcontextprotocol/clientCapabilities");
  EXPECT_FALSE(bare["error"].contains("data"));
  // An open session does not stand in for `_meta` here: server/discover belongs to the per-request
  // rules and needs the fields in the request itself.
  json discover_in_session = call("server/discover");
  EXPECT_EQ(discover_in_session["error"]["code"], -32602);

  json discover = call("server/discover", {{"_meta", kMeta}}, "");
  EXPECT_EQ(discover["result"]["supportedVersions"].size(), 5U);
  EXPECT_EQ(discover["result"]["resultType"], "complete");
  EXPECT_TRUE(discover["result"]["_meta"].contains("io.modelcontextprotocol/serverInfo"));
}

TEST_F(McpServerTest, ToolsAreListedByNameWithTheirSchemas) {
  session = open_session();
  // The cursor is accepted and has no effect: the whole list comes in one answer, and so there is
  // no nextCursor.
  json listed = call("tools/list", {{"cursor", "next"}});
  ASSERT_TRUE(listed.contains("result")) << listed;
  EXPECT_FALSE(listed["result"].contains("resultType"));
  EXPECT_FALSE(listed["result"].contains("nextCursor"));
  const json& tools = listed["result"]["tools"];
  // The exact count guards against tools that appear or vanish unnoticed; adding or removing one
  // means changing it here.
  ASSERT_EQ(tools.size(), 158U);
  std::vector<std::string> names;
  std::vector<std::string> without_output;
  for (const json& tool : tools) {
    names.push_back(tool["name"]);
    if (!tool.contains("outputSchema")) without_output.push_back(tool["name"]);
    // Clients see just the names and schemas checked here; these optional fields must stay out of
    // every tool.
    for (const char* never : {"title", "annotations", "icons", "_meta"}) EXPECT_FALSE(tool.contains(never));
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_FALSE(tool["inputSchema"].contains("title"));
    EXPECT_FALSE(tool["inputSchema"].contains("description"));
    if (tool.contains("outputSchema")) {
      EXPECT_FALSE(tool["outputSchema"].contains("title"));
      EXPECT_EQ(tool["outputSchema"]["$schema"], "https://json-schema.org/draft/2020-12/schema");
    }
  }
  // The order is part of the contract, so the list does not depend on the order in which tools are
  // defined.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "add_destination");
  EXPECT_EQ(names.back(), "video_status");
  EXPECT_EQ(std::count(names.begin(), names.end(), "show_window"), 0);
  std::sort(without_output.begin(), without_output.end());
  // These five have no output schema. For delete_take that fits its API call, which yields no
  // value and is answered with the text "ok".
  EXPECT_EQ(without_output, (std::vector<std::string>{"delete_take", "layer_delete", "rename_take",
                                                      "resolve_destinations", "screenshot"}));
  // A tool without parameters still has an input schema, an object with no properties listed.
  const auto get_state =
      std::find_if(tools.begin(), tools.end(), [](const json& t) { return t["name"] == "get_state"; });
  EXPECT_EQ((*get_state)["inputSchema"],
            json::parse(R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"})"));
  EXPECT_TRUE((*get_state)["outputSchema"].contains("$defs"));

  // Outside a session the tools are the same, and the result gains the fields that the session's
  // answer must not have, such as resultType.
  json fresh = call("tools/list", {{"_meta", kMeta}}, "");
  EXPECT_EQ(fresh["result"]["tools"], tools);
  EXPECT_EQ(fresh["result"]["resultType"], "complete");
  EXPECT_EQ(fresh["result"]["ttlMs"], 0);
  EXPECT_EQ(fresh["result"]["cacheScope"], "private");
}

// Failures come in two forms: a known tool that fails or gets bad arguments gives a result with
// isError true, while an unknown tool gives a JSON-RPC error.
TEST_F(McpServerTest, ToolCallsAnswerJsonOkOrErrors) {
  session = open_session();
  const json first = call("tools/call", {{"name", "get_state"}})["result"];
  EXPECT_EQ(first["isError"], false);
  ASSERT_TRUE(first["structuredContent"].is_object());
  // The text repeats the structured value as compact JSON, which has no blank after a colon; the
  // next check relies on that.
  EXPECT_EQ(first["content"][0]["text"], first["structuredContent"].dump());
  EXPECT_EQ(first["content"][0]["text"].get<std::string>().find(": "), std::string::npos);
  EXPECT_EQ(call("tools/call", {{"name", "get_state"}, {"arguments", json::object()}})["result"], first);
  // An argument the tool does not take is skipped, as a later client may send it.
  EXPECT_EQ(call("tools/call", {{"name", "get_state"}, {"arguments", json{{"mine", 1}}}})["result"], first);
  // One inside a record too; what the record still lacks is refused.
  const json nested = call("tools/call", {{"name", "add_destination"},
                                          {"arguments", json::parse(R"({"name":"x","target":{"hots":"h"}})")}})["result"];
  EXPECT_EQ(nested["content"][0]["text"], "failed to deserialize parameters: target: missing field `host`")
      << nested.dump();
  // The three get_state calls above all reached the API: with no arguments, with an empty object
  // and with an unknown argument.
  EXPECT_EQ(api->calls, 3);

  // `arguments` of null means that the key is left out of the request. `result` is compared whole,
  // so an extra field such as structuredContent would fail the case.
  struct Case {
    const char* name;
    json arguments;
    json result;
  };
  // Missing fields are reported one at a time: layer_delete without arguments names `layer`, and
  // with a layer given it names `name`. The last case shows what an operation the API refuses
  // looks like to the client.
  const Case cases[] = {
      {"layer_delete",
       nullptr,
       {{"content",
         {{{"type", "text"}, {"text", "failed to deserialize parameters: missing field `layer`"}}}},
        {"isError", true}}},
      {"layer_delete",
       {{"layer", "vibe"}},
       {{"content", {{{"type", "text"}, {"text", "failed to deserialize parameters: missing field `name`"}}}},
        {"isError", true}}},
      {"delete_take",
       {{"name", "kept"}},
       {{"content", {{{"type", "text"}, {"text", "ok"}}}}, {"isError", false}}},
      {"delete_take",
       {{"name", "gone"}},
       {{"content", {{{"type", "text"}, {"text", "no take \"gone\""}}}}, {"isError", true}}},
      {"link_status",
       nullptr,
       {{"content", {{{"type", "text"}, {"text", "link_status is not supported by this service yet"}}}},
        {"isError", true}}},
  };
  for (const Case& c : cases) {
    json params{{"name", c.name}};
    if (!c.arguments.is_null()) params["arguments"] = c.arguments;
    EXPECT_EQ(call("tools/call", params)["result"], c.result) << c.name << " " << c.arguments;
  }
  // A value of the wrong type is reported with the path of its field. Only the start of the
  // message is pinned.
  const json typed = call("tools/call", {{"name", "retry"}, {"arguments", {{"name", 5}}}})["result"];
  EXPECT_EQ(typed["isError"], true);
  EXPECT_TRUE(typed["content"][0]["text"].get<std::string>().starts_with(
      "failed to deserialize parameters: name: invalid type: integer `5`"))
      << typed;

  // show_window gets the same answer as a name that does not exist, which agrees with its absence
  // from the list.
  for (const char* missing : {"show_window", "open_link", "no_such_tool"})
    EXPECT_EQ(call("tools/call", {{"name", missing}})["error"],
              json::parse(R"({"code":-32602,"message":"tool not found"})"));
  EXPECT_EQ(call("tools/call", {{"name", "get_state"}, {"_meta", kMeta}}, "")["result"]["resultType"],
            "complete");
}

// The error's message is the bare method name. subscriptions/listen is among the refused because
// it comes without `_meta` here; with `kMeta` it is served, as the listen test shows.
TEST_F(McpServerTest, MethodsNotServedAreRefusedByName) {
  session = open_session();
  for (const char* method :
       {"prompts/list", "resources/list", "resources/read", "completion/complete", "logging/setLevel",
        "tasks/get", "skills/list", "resources/subscribe", "subscriptions/listen", "made/up"}) {
    EXPECT_EQ(call(method)["error"], (json{{"code", -32601}, {"message", method}}));
  }
  // A notification has no id and gets no JSON-RPC answer, just status 202.
  EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                 "Mcp-Session-Id: " + session + "\r\n")
                .status,
            202);
  EXPECT_EQ(send("POST", "{not json").message()["error"]["code"], -32700);
  EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "Mcp-Session-Id: nobody\r\n").status,
            404);
  // The session must be ended before the next request: the same id that worked above then gets
  // 404, just like one that was never given out.
  EXPECT_EQ(send("DELETE", "", "Mcp-Session-Id: " + session + "\r\n").status, 200);
  EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "Mcp-Session-Id: " + session + "\r\n")
                .status,
            404);
}

// The reader's words quote the bytes it stopped at; the answer is JSON and
// carries them as valid text, even when they are no UTF-8 or half of a
// character, and the server goes on answering.
TEST_F(McpServerTest, BodiesThatAreNotJsonAreAnsweredInTheReadersWords) {
  // "\xef\xbf\xbd" is U+FFFD, which takes the place of bytes that are not valid UTF-8. The last
  // case is a complete "é", but the reader stops after its first byte, so the quote would hold
  // half a character.
  const std::pair<std::string, std::string> cases[] = {
      {"{not json", "Parse error: parse error at line 1, column 3: syntax error while parsing object key - invalid "
                    "literal; last read: '{no'; expected string literal"},
      {"\xff", "Parse error: parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
               "last read: '\xef\xbf\xbd'"},
      {"[\"a\xc3", "Parse error: parse error at line 1, column 5: syntax error while parsing value - invalid "
                  "string: ill-formed UTF-8 byte; last read: '\"a\xef\xbf\xbd'"},
      {"\xc3\xa9", "Parse error: parse error at line 1, column 1: syntax error while parsing value - invalid "
                   "literal; last read: '\xef\xbf\xbd'"},
  };
  for (const auto& [body, words] : cases) {
    // Uses `send` because `call` expects status 200, and a body that cannot be read gets 400.
    const Reply reply = send("POST", body);
    EXPECT_EQ(reply.status, 400) << reply.head;
    EXPECT_EQ(reply.message()["error"]["code"], -32700) << reply.body;
    EXPECT_EQ(reply.message()["error"]["message"], words);
  }
  // That the method is refused here is the expected answer to a ping without a session; it proves
  // that the server still answers after the bad bodies.
  EXPECT_EQ(call("ping", {{"_meta", kMeta}}, "")["error"]["code"], -32601);
}

TEST_F(McpServerTest, ForeignPagesAndHostsAreRefused) {
  // Writes its own head, since `request_text` always sends the right Host. Only the status is
  // compared, whatever the body says about the empty params.
  auto with_head = [&](const std::string& host, const std::string& extra) {
    auto stream = connect(port);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
    EXPECT_TRUE(stream.write_all(fmt::format(
        "POST /mcp HTTP/1.1\r\nHost: {}\r\n{}Content-Length: {}\r\n\r\n{}", host, extra, body.size(), body)));
    return read_reply(stream).status;
  };
  const std::string here = fmt::format("127.0.0.1:{}", port);
  // This machine's names at any port (a tunnel's) are served; every page of
  // a browser is refused, one served on this machine too.
  const std::vector<std::pair<std::string, std::string>> heads = {
      {here, ""},
      {"127.0.0.1:1", ""},
      {"LocalHost", ""},
      {fmt::format("[::1]:{}", port), ""},
  };
  for (const auto& [host, extra] : heads) EXPECT_EQ(with_head(host, extra), 200) << host;
  // The first four pair a good Host with an Origin, so the Origin alone causes the refusal. The
  // others have no Origin and a bad Host: a foreign name, a name that merely begins with
  // localhost, a port that is no number and an unclosed bracket.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {fmt::format("localhost:{}", port), "Origin: http://localhost:3000\r\n"},
      {here, fmt::format("Origin: http://127.0.0.1:{}\r\n", port)},
      {here, "Origin: null\r\n"},
      {here, "Origin: https://evil.example\r\n"},
      {fmt::format("evil.example:{}", port), ""},
      {"localhost.evil.example", ""},
      {"localhost:x", ""},
      {"[::1", ""},
  };
  for (const auto& [host, extra] : refused) EXPECT_EQ(with_head(host, extra), 403) << host << " " << extra;
  // The Host is a good one here, so the 404 comes from the path.
  auto stream = connect(port);
  EXPECT_TRUE(stream.write_all(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n\r\n", here)));
  EXPECT_EQ(read_reply(stream).status, 404);
}

// Reads one event of a stream: its data line as JSON.
json next_event(web::Stream& stream, std::string& pending) {
  std::array<char, 4096> chunk{};
  for (;;) {
    // An event ends at a blank line. Bytes after it stay in `pending` for the next call, so one
    // stream must be read with the same string throughout.
    const auto end = pending.find("\n\n");
    if (end != std::string::npos) {
      std::string event = pending.substr(0, end);
      pending.erase(0, end + 2);
      // The HTTP head ends in "\r\n\r\n", which holds no "\n\n", so it sits in front of the first
      // event and is passed over by this search. Events without a data line are skipped.
      const auto data = event.find("data: ");
      if (data != std::string::npos) return json::parse(event.substr(data + 6), nullptr, false);
      continue;
    }
    auto n = stream.read_some(chunk);
    // A null value stands for a stream that ended or failed before a whole event came.
    if (!n || *n == 0) return nullptr;
    pending.append(chunk.data(), *n);
  }
}

// Follows one subscription from its acknowledgement to its final answer, with the cancellation
// sent over a second connection.
TEST_F(McpServerTest, ListenIsAcknowledgedAndCompletesWhenCancelled) {
  session = open_session();
  auto stream = connect(port);
  json listen{{"jsonrpc", "2.0"},
              {"id", 7},
              {"method", "subscriptions/listen"},
              {"params", {{"toolsListChanged", true}, {"promptsListChanged", true}, {"_meta", kMeta}}}};
  ASSERT_TRUE(
      stream.write_all(request_text("POST", port, listen.dump(), "Mcp-Session-Id: " + session + "\r\n")));
  std::string pending;
  const json ack = next_event(stream, pending);
  EXPECT_EQ(ack["method"], "notifications/subscriptions/acknowledged");
  EXPECT_EQ(ack["params"]["_meta"]["io.modelcontextprotocol/subscriptionId"], 7);
  // Of the two kinds asked for, only toolsListChanged is confirmed: the server has no prompts
  // whose changes it could report.
  EXPECT_EQ(ack["params"]["filter"], json::parse(R"({"toolsListChanged":true})"));
  // Other requests go on meanwhile.
  EXPECT_EQ(call("ping")["result"], json::object());
  // The requestId must equal the id of the listen request, 7. The cancelled request still gets a
  // regular result on its own stream, under that id.
  EXPECT_EQ(send("POST", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})",
                 "Mcp-Session-Id: " + session + "\r\n")
                .status,
            202);
  const json done = next_event(stream, pending);
  EXPECT_EQ(done["id"], 7);
  EXPECT_EQ(done["result"]["resultType"], "complete");
  EXPECT_TRUE(done["result"]["_meta"].contains("io.modelcontextprotocol/serverInfo"));
}

TEST_F(McpServerTest, ReleaseEndsOpenStreams) {
  session = open_session();
  auto stream = connect(port);
  ASSERT_TRUE(stream.write_all(
      fmt::format("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nMcp-Session-Id: {}\r\n\r\n", port, session)));
  std::array<char, 512> chunk{};
  // Waiting for the first bytes makes sure that the stream is open before the server goes;
  // otherwise the test could pass without ever having one.
  auto first = stream.read_some(chunk);
  ASSERT_TRUE(first);
  EXPECT_NE(std::string(chunk.data(), *first).find("text/event-stream"), std::string::npos);
  // Destroying the server returns once its thread has ended, so the reads below look at a
  // connection that it has already dealt with.
  server.reset();
  // Bytes sent before the close may still arrive. A read of 0 is the orderly end; an error, such
  // as the read timeout, fails the test.
  std::size_t more = 1;
  while (more > 0) {
    auto n = stream.read_some(chunk);
    ASSERT_TRUE(n) << "the stream stayed open";
    more = *n;
  }
}

// The first server must stay alive while the second tries its port, or the bind would succeed.
TEST(McpSpawn, BusyPortIsReportedAsInUse) {
  auto first = spawn(std::make_shared<FakeApi>(), 0);
  ASSERT_TRUE(first);
  auto second = spawn(std::make_shared<FakeApi>(), (*first)->address().port);
  ASSERT_FALSE(second);
  EXPECT_TRUE(address_in_use(second.error()));
  EXPECT_EQ((*first)->endpoint(), fmt::format("http://127.0.0.1:{}/mcp", (*first)->address().port));
}

}  // namespace
}  // namespace zelmor::mcp
