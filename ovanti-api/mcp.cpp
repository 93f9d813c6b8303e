#include "ovanti-api/mcp.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace ovanti_api::mcp {

namespace {

constexpr std::array<std::string_view, 5> kVersions{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                    "2026-07-28"};

bool supported(std::string_view version) {
  for (std::string_view v : kVersions)
    if (v == version) return true;
  return false;
}

json versions_json() {
  json out = json::array();
  for (std::string_view v : kVersions) out.push_back(v);
  return out;
}

RpcError refused(std::string_view method) {
  return RpcError{kMethodNotFound, std::string(method), std::nullopt};
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto at = object.find(key);
  return at == object.end() ? nullptr : &*at;
}

json with_complete(json result, Lifecycle lifecycle) {
  if (lifecycle == Lifecycle::per_request) result["resultType"] = "complete";
  return result;
}

ApiFuture<Answer> ready(Answer answer) {
  return ApiFuture<Answer>::ready(std::move(answer));
}

}  // namespace

std::span<const std::string_view> supported_protocol_versions() {
  return kVersions;
}

json ToolResult::to_json() const {
  json out = json::object();
  out["content"] = content;
  if (structured) out["structuredContent"] = *structured;
  out["isError"] = is_error;
  return out;
}

json text_block(std::string text) {
  return json{{"type", "text"}, {"text", std::move(text)}};
}

json image_block(std::string base64, std::string mime_type) {
  return json{{"type", "image"}, {"data", std::move(base64)}, {"mimeType", std::move(mime_type)}};
}

ToolResult error_response(ApiError error) {
  ToolResult result;
  result.content.push_back(text_block(std::move(error.message)));
  result.is_error = true;
  return result;
}

ToolResult text_response(std::expected<std::string, ApiError> outcome) {
  if (!outcome) return error_response(std::move(outcome.error()));
  ToolResult result;
  result.content.push_back(text_block(std::move(*outcome)));
  return result;
}

ToolResult unit_response(std::expected<void, ApiError> outcome) {
  if (!outcome) return text_response(std::unexpected(std::move(outcome.error())));
  return text_response(std::string("ok"));
}

ToolOutcome json_response(std::expected<json, ApiError> outcome, std::optional<std::string> write_failure) {
  if (write_failure)
    return std::unexpected(
        RpcError{kInternalError, "result failed to serialize: " + *write_failure, std::nullopt});
  if (!outcome) return error_response(std::move(outcome.error()));
  ToolResult result;
  result.content.push_back(text_block(outcome->dump()));
  result.structured = std::move(*outcome);
  return result;
}

json Tool::to_json() const {
  json out = json::object();
  out["name"] = name;
  out["description"] = description;
  out["inputSchema"] = *input_schema;
  if (output_schema) out["outputSchema"] = *output_schema;
  return out;
}

std::expected<json, std::string> input_schema(json schema) {
  const json* type = member(schema, "type");
  if (!type) return std::unexpected(std::string("the schema's root has no \"type\" \"object\""));
  if (!type->is_string() || *type != "object")
    return std::unexpected(fmt::format("the schema's root is of type {}, not \"object\"", type->dump()));
  schema.erase("title");
  schema.erase("description");
  return schema;
}

Tool tool_spec(std::string_view name, std::string_view description, json params_schema,
               std::optional<json> output_schema) {
  auto input = input_schema(std::move(params_schema));
  if (!input) {
    // A parameter record that is no object cannot become a tool: a fault of
    // the catalogue, found at the first session.
    std::fprintf(stderr, "invalid input schema for tool \"%.*s\": %s\n", static_cast<int>(name.size()),
                 name.data(), input.error().c_str());
    std::abort();
  }
  Tool tool{name, description, std::make_shared<const json>(std::move(*input)), nullptr};
  if (output_schema) tool.output_schema = std::make_shared<const json>(std::move(*output_schema));
  return tool;
}

std::vector<std::string> Tiers::enabled() const {
  std::shared_lock lock(enabled_mutex_);
  std::vector<std::string> out;
  for (std::string_view name : known_) {
    if (enabled_set_.contains(std::string(name))) out.emplace_back(name);
  }
  return out;
}

void Tiers::set_enabled(std::set<std::string> enabled) {
  std::unique_lock lock(enabled_mutex_);
  enabled_set_ = std::move(enabled);
}

json Tiers::list(const std::function<std::optional<json>(std::string_view)>& lookup) const {
  json out = json::array();
  for (const std::string& tier : enabled()) {
    for (const MethodMeta& method : service_->tier(tier)) {
      if (auto tool = lookup(method.name)) out.push_back(std::move(*tool));
    }
  }
  return out;
}

void Tiers::register_peer(std::shared_ptr<ClientPeer> peer) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_.peers, [](const std::shared_ptr<ClientPeer>& p) { return p->closed(); });
  listeners_.peers.push_back(std::move(peer));
}

std::uint64_t Tiers::listen_begin(std::shared_ptr<SubscriptionSink> sink) {
  std::lock_guard lock(listeners_mutex_);
  const std::uint64_t id = listeners_.next_id++;
  listeners_.sinks.insert_or_assign(id, std::move(sink));
  return id;
}

void Tiers::listen_end(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.sinks.erase(id);
}

json initialize(const McpHandler& handler, const json& params, Session& session) {
  if (const json* info = member(params, "clientInfo")) session.client_info = *info;
  if (const json* caps = member(params, "capabilities")) session.client_capabilities = *caps;
  const json* asked = member(params, "protocolVersion");
  std::string chosen = "2025-11-25";
  if (asked && asked->is_string()) {
    const std::string& v = asked->get_ref<const std::string&>();
    if (v < kMetaVersion && supported(v)) chosen = v;
  }
  session.version = chosen;
  const ServerInfo& info = handler.get_info();
  return json{{"protocolVersion", chosen},
              {"capabilities", info.capabilities},
              {"serverInfo", info.server_info},
              {"instructions", info.instructions}};
}

std::expected<Lifecycle, RpcError> check(std::string_view method, const json& params,
                                         const Session* session) {
  const json* meta = member(params, "_meta");
  const json* version = meta ? member(*meta, kMetaProtocolVersion) : nullptr;
  std::optional<std::string> named;
  if (version && version->is_string()) named = version->get<std::string>();
  if (named && !supported(*named)) {
    return std::unexpected(RpcError{kUnsupportedVersion, "Unsupported protocol version",
                                    json{{"requested", *named}, {"supported", versions_json()}}});
  }
  const bool needs_meta =
      method == "server/discover" || session == nullptr || (named && *named >= kMetaVersion);
  if (!needs_meta) return Lifecycle::handshake;
  std::vector<std::string_view> missing;
  if (!named) missing.push_back(kMetaProtocolVersion);
  const json* caps = meta ? member(*meta, kMetaClientCapabilities) : nullptr;
  if (!caps || !caps->is_object()) missing.push_back(kMetaClientCapabilities);
  if (!missing.empty()) {
    return std::unexpected(
        RpcError{kInvalidParams,
                 fmt::format("request _meta is missing or has malformed required fields: {}",
                             fmt::join(missing, ", ")),
                 std::nullopt});
  }
  return Lifecycle::per_request;
}

ApiFuture<Answer> serve(const McpHandler& handler, std::string_view method, json params,
                        Lifecycle lifecycle) {
  const ServerInfo& info = handler.get_info();
  if (method == "ping") {
    if (lifecycle == Lifecycle::per_request) return ready(std::unexpected(refused(method)));
    return ready(json::object());
  }
  if (method == "server/discover") {
    return ready(with_complete(json{{"supportedVersions", versions_json()},
                                    {"capabilities", info.capabilities},
                                    {"instructions", info.instructions},
                                    {"_meta", json{{kMetaServerInfo, info.server_info}}}},
                               lifecycle));
  }
  if (method == "tools/list") {
    json result{{"tools", handler.list_tools()}};
    if (lifecycle == Lifecycle::per_request) {
      result["resultType"] = "complete";
      result["ttlMs"] = 0;
      result["cacheScope"] = "private";
    }
    return ready(std::move(result));
  }
  if (method == "tools/call") {
    const json* name = member(params, "name");
    if (!name || !name->is_string())
      return ready(std::unexpected(RpcError{kInvalidParams, "tool not found", std::nullopt}));
    std::optional<json> arguments;
    if (const json* args = member(params, "arguments"); args && !args->is_null()) arguments = *args;
    auto pending = handler.call_tool(name->get_ref<const std::string&>(), std::move(arguments));
    if (!pending) return ready(std::unexpected(RpcError{kInvalidParams, "tool not found", std::nullopt}));
    return std::move(*pending).then(
        [lifecycle](std::expected<ToolOutcome, ApiError> out) -> std::expected<Answer, ApiError> {
          if (!out)
            return Answer(std::unexpected(RpcError{kInternalError, out.error().message, std::nullopt}));
          if (!*out) {
            RpcError& error = out->error();
            // Arguments that did not fit the record: a failed call the agent
            // can correct, not a failed request.
            if (error.code == kInvalidParams && error.message.starts_with(kBadArguments))
              return Answer(with_complete(error_response(ApiError::invalid_params(error.message)).to_json(),
                                          lifecycle));
            return Answer(std::unexpected(std::move(error)));
          }
          return Answer(with_complete((*out)->to_json(), lifecycle));
        });
  }
  // `subscriptions/listen` reaches here only in handshake sessions; every
  // method the server does not serve is refused with its own name.
  return ready(std::unexpected(refused(method)));
}

json listen_granted(const McpHandler& handler, const json& params) {
  const json* tools = member(params, "toolsListChanged");
  const bool asked = tools && tools->is_boolean() && tools->get<bool>();
  const json& caps = handler.get_info().capabilities;
  const json* tool_caps = member(caps, "tools");
  const json* changes = tool_caps ? member(*tool_caps, "listChanged") : nullptr;
  const bool advertised = changes && changes->is_boolean() && changes->get<bool>();
  return json{{"toolsListChanged", asked && advertised}};
}

json listen_acknowledged(const json& subscription_id, json granted) {
  return json{{"jsonrpc", "2.0"},
              {"method", "notifications/subscriptions/acknowledged"},
              {"params", json{{"filter", std::move(granted)},
                              {"_meta", json{{kMetaSubscriptionId, subscription_id}}}}}};
}

json listen_result(const McpHandler& handler) {
  return json{{"resultType", "complete"}, {"_meta", json{{kMetaServerInfo, handler.get_info().server_info}}}};
}

json response(const json& id, const Answer& answer) {
  json out{{"jsonrpc", "2.0"}, {"id", id}};
  if (answer) {
    out["result"] = *answer;
  } else {
    json error{{"code", answer.error().code}, {"message", answer.error().message}};
    if (answer.error().data) error["data"] = *answer.error().data;
    out["error"] = std::move(error);
  }
  return out;
}

}  // namespace ovanti_api::mcp
