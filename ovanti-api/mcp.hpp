// The Model Context Protocol as the API framework speaks it: the tool table
// built from a service's catalogue, the forms of tool results, and the
// protocol layer that answers one JSON-RPC message of a session on behalf of
// an `McpHandler`. Nothing here opens a socket or starts a thread: the
// host's transport carries the messages and owns the sessions.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-api/catalogue.hpp"
#include "ovanti-api/error.hpp"
#include "ovanti-api/future.hpp"

namespace ovanti_api::mcp {

using nlohmann::json;

// The protocol versions this server accepts, oldest first. Versions compare
// as text, which for these dates is their time order.
std::span<const std::string_view> supported_protocol_versions();
// From this version on, a request carries its version and the client's
// capabilities in its own `_meta` and needs no handshake.
inline constexpr std::string_view kMetaVersion = "2026-07-28";
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaSubscriptionId = "io.modelcontextprotocol/subscriptionId";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

// A JSON-RPC error answered instead of a result.
struct RpcError {
  int code = 0;
  std::string message;
  std::optional<json> data;
  bool operator==(const RpcError&) const = default;
};
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kUnsupportedVersion = -32022;

// The answer to a `tools/call`: content blocks in order, structured content
// for JSON results only, and `isError`, always written.
struct ToolResult {
  json content = json::array();
  std::optional<json> structured;
  bool is_error = false;
  json to_json() const;
};
using ToolOutcome = std::expected<ToolResult, RpcError>;

json text_block(std::string text);
json image_block(std::string base64, std::string mime_type);

// The answer functions: one text block, `isError` true, the message alone.
ToolResult error_response(ApiError error);
// The text as one block, or the error's message.
ToolResult text_response(std::expected<std::string, ApiError> outcome);
// "ok", or the error's message.
ToolResult unit_response(std::expected<void, ApiError> outcome);
// A result record already written as JSON (members sorted): compact text and
// structured content alike. A record whose writer failed is no tool result
// but -32603 "result failed to serialize: " and the writer's text.
ToolOutcome json_response(std::expected<json, ApiError> outcome,
                          std::optional<std::string> write_failure = {});

// The message prefix by which the dispatch tells bad arguments from other
// failures of a tool (33 characters, compared exactly).
inline constexpr std::string_view kBadArguments = "failed to deserialize parameters:";

// An MCP tool: what `tools/list` answers for it. The schemas are shared by
// every table and answer that lists the tool.
struct Tool {
  std::string_view name;
  std::string_view description;
  std::shared_ptr<const json> input_schema;
  std::shared_ptr<const json> output_schema;  // none for tools without JSON results
  json to_json() const;
};

// A parameter record's JSON Schema made an input schema: the root must be an
// object schema ("type" "object"), and loses its "title" and "description".
std::expected<json, std::string> input_schema(json schema);
// The tool of one operation; stops the process with "invalid input schema for
// tool "<name>": <reason>" when its record cannot be an input schema.
Tool tool_spec(std::string_view name, std::string_view description, json params_schema,
               std::optional<json> output_schema);

// One server's tools by name, each with the handler that runs it. `Api` is
// the interface the handlers call.
template <class Api>
class ToolRouter {
 public:
  using Handler =
      std::function<ApiFuture<ToolOutcome>(std::shared_ptr<Api> api, std::optional<json> arguments)>;
  struct Route {
    Tool tool;
    Handler handler;
  };

  // A route under a name already present replaces it.
  void add(Route route) {
    const std::string_view name = route.tool.name;
    routes_.insert_or_assign(name, std::move(route));
  }
  const Route* find(std::string_view name) const {
    auto at = routes_.find(name);
    return at == routes_.end() ? nullptr : &at->second;
  }
  // Every tool object, in ascending byte order of the names.
  json list() const {
    json out = json::array();
    for (const auto& [name, route] : routes_) out.push_back(route.tool.to_json());
    return out;
  }
  std::size_t size() const { return routes_.size(); }

 private:
  std::map<std::string_view, Route, std::less<>> routes_;
};

// A client that finished initialising, as its transport holds it.
class ClientPeer {
 public:
  virtual ~ClientPeer() = default;
  virtual bool closed() const = 0;
  // False when the notification could not be sent.
  virtual bool notify(const json& notification) = 0;
};

// An open `subscriptions/listen` stream, as its transport holds it.
class SubscriptionSink {
 public:
  virtual ~SubscriptionSink() = default;
  virtual bool notify(const json& notification) = 0;
};

// Tiers narrow the tools a server offers to those of the tiers switched on,
// and keep the clients and streams that could be told when that changes.
// Several servers may share one. The hub builds none.
class Tiers {
 public:
  struct Listeners {
    std::vector<std::shared_ptr<ClientPeer>> peers;  // oldest first
    std::map<std::uint64_t, std::shared_ptr<SubscriptionSink>> sinks;
    std::uint64_t next_id = 0;
  };
  // The record of listeners, held under its lock until released.
  class Locked {
   public:
    Locked(std::mutex& mutex, Listeners& listeners) : lock_(mutex), listeners_(&listeners) {}
    Listeners* operator->() const { return listeners_; }
    Listeners& operator*() const { return *listeners_; }

   private:
    std::unique_lock<std::mutex> lock_;
    Listeners* listeners_;
  };

  Tiers(const ServiceMeta& service, std::vector<std::string_view> known, std::set<std::string> enabled = {})
      : service_(&service), known_(std::move(known)), enabled_set_(std::move(enabled)) {}

  // The known names that are switched on, in the order of `known`.
  std::vector<std::string> enabled() const;
  void set_enabled(std::set<std::string> enabled);
  // The tools of the enabled tiers: tier by tier, within a tier in catalogue
  // order; `lookup` gives an operation's tool object, or nothing to skip it.
  json list(const std::function<std::optional<json>(std::string_view)>& lookup) const;
  // Forgets the peers whose connection closed, then remembers `peer`.
  void register_peer(std::shared_ptr<ClientPeer> peer);
  Locked lock_listeners() { return Locked(listeners_mutex_, listeners_); }
  // A listen stream's sink is kept from `listen_begin` to `listen_end`.
  std::uint64_t listen_begin(std::shared_ptr<SubscriptionSink> sink);
  void listen_end(std::uint64_t id);

 private:
  const ServiceMeta* service_;
  std::vector<std::string_view> known_;
  mutable std::shared_mutex enabled_mutex_;
  std::set<std::string> enabled_set_;
  std::mutex listeners_mutex_;
  Listeners listeners_;
};

// What `initialize` and `server/discover` answer.
struct ServerInfo {
  json capabilities = json{{"tools", json{{"listChanged", true}}}};
  json server_info = json{{"name", "ovanti-mcp"}, {"version", "1.0.0"}};
  std::string protocol_version = std::string(kMetaVersion);
  std::string instructions;
};

// What the protocol layer calls: one value per session (or per request
// served without one), read only.
class McpHandler {
 public:
  virtual ~McpHandler() = default;
  virtual const ServerInfo& get_info() const = 0;
  virtual json list_tools() const = 0;
  // Nothing when no tool of that name has a route.
  virtual std::optional<ApiFuture<ToolOutcome>> call_tool(std::string_view name,
                                                          std::optional<json> arguments) const = 0;
  // A handshake client finished initialising.
  virtual void on_initialized(std::shared_ptr<ClientPeer> /*peer*/) const {}
  // A listen stream opens and, once cancelled, closes.
  virtual std::optional<std::uint64_t> listen_begin(std::shared_ptr<SubscriptionSink> /*sink*/) const {
    return std::nullopt;
  }
  virtual void listen_end(std::uint64_t /*id*/) const {}
};

// The handler of one session over one API object, with tiers or without.
template <class Api>
class McpApiServer final : public McpHandler {
 public:
  McpApiServer(ServerInfo info, std::shared_ptr<const ToolRouter<Api>> tool_router, std::shared_ptr<Api> api,
               std::shared_ptr<Tiers> tiers = nullptr)
      : info_(std::move(info)),
        tool_router_(std::move(tool_router)),
        api_(std::move(api)),
        tiers_(std::move(tiers)) {}

  const ServerInfo& get_info() const override { return info_; }
  json list_tools() const override {
    if (!tiers_) return tool_router_->list();
    return tiers_->list([this](std::string_view name) -> std::optional<json> {
      const auto* route = tool_router_->find(name);
      if (!route) return std::nullopt;
      return route->tool.to_json();
    });
  }
  void on_initialized(std::shared_ptr<ClientPeer> peer) const override {
    if (tiers_ && peer) tiers_->register_peer(std::move(peer));
  }
  std::optional<std::uint64_t> listen_begin(std::shared_ptr<SubscriptionSink> sink) const override {
    if (!tiers_) return std::nullopt;
    return tiers_->listen_begin(std::move(sink));
  }
  void listen_end(std::uint64_t id) const override {
    if (tiers_) tiers_->listen_end(id);
  }
  std::optional<ApiFuture<ToolOutcome>> call_tool(std::string_view name,
                                                  std::optional<json> arguments) const override {
    const auto* route = tool_router_->find(name);
    if (!route) return std::nullopt;
    return route->handler(api_, std::move(arguments));
  }

 private:
  ServerInfo info_;
  std::shared_ptr<const ToolRouter<Api>> tool_router_;
  std::shared_ptr<Api> api_;
  std::shared_ptr<Tiers> tiers_;
};

// ---- the protocol layer ----

// What a session keeps: the negotiated version and what the client said of
// itself at `initialize`.
struct Session {
  std::string version;
  json client_info;
  json client_capabilities;
};

// Under which rules a request runs: the handshake versions', or those of
// requests that carry their own `_meta`.
enum class Lifecycle : std::uint8_t { handshake, per_request };

// `initialize`: negotiates the version into `session` and answers the server
// information under it.
json initialize(const McpHandler& handler, const json& params, Session& session);

// The checks every other request passes before its handler: the version its
// `_meta` names, and the `_meta` members the per-request rules require.
// `session` is none for a request that came without a handshake.
std::expected<Lifecycle, RpcError> check(std::string_view method, const json& params, const Session* session);

using Answer = std::expected<json, RpcError>;
// Answers one checked request other than `initialize` and a per-request
// `subscriptions/listen` (which the transport streams: `listen_granted`,
// `listen_acknowledged`, `listen_result`).
ApiFuture<Answer> serve(const McpHandler& handler, std::string_view method, json params, Lifecycle lifecycle);

// The filter a listen request is granted: only what the server advertises.
json listen_granted(const McpHandler& handler, const json& params);
// The notification that acknowledges a subscription, with the filter granted.
json listen_acknowledged(const json& subscription_id, json granted);
// The result a listen completes with once cancelled.
json listen_result(const McpHandler& handler);

// A JSON-RPC response to the request `id`.
json response(const json& id, const Answer& answer);

}  // namespace ovanti_api::mcp
