/*
 * Runs the tiers and the session handler over a small service table whose tools just answer "ok".
 * Tier settings shape the tool list, while calls go straight to the routes. Fake peers and sinks
 * let the listener bookkeeping be watched without a transport.
 */
#include "ovanti-api/mcp.hpp"

#include <gtest/gtest.h>

namespace ovanti_api::mcp {
namespace {

// The handlers ignore their API argument, which is why the servers below can be built with a null
// one.
struct NoApi {};

json empty_schema() {
  return json{{"type", "object"}};
}

// Five tools over two tiers, and one operation that is no tool.
constexpr MethodMeta kMethods[] = {
    {"zeta", "z", "", {}, "()", &empty_schema, nullptr, true, true, false},
    {"alpha", "a", "live", {}, "()", &empty_schema, nullptr, true, true, false},
    {"beta", "b", "", {}, "()", &empty_schema, nullptr, true, true, false},
    {"hidden", "h", "", {}, "()", &empty_schema, nullptr, false, true, false},
    {"gamma", "g", "live", {}, "()", &empty_schema, nullptr, true, true, false},
};
constexpr ServiceMeta kService{"Test", kMethods};

std::shared_ptr<const ToolRouter<NoApi>> router() {
  auto table = std::make_shared<ToolRouter<NoApi>>();
  for (const MethodMeta& m : kService.tools()) {
    // The table keeps names as views; these point into the constant kMethods and so outlive the
    // router.
    table->add({tool_spec(m.name, m.description, m.params_schema(), std::nullopt),
                [](std::shared_ptr<NoApi>, std::optional<json>) {
                  return ApiFuture<ToolOutcome>::ready(unit_response({}));
                }});
  }
  return table;
}

std::vector<std::string> names(const json& tools) {
  std::vector<std::string> out;
  for (const json& t : tools) out.push_back(t["name"]);
  return out;
}

struct Peer final : ClientPeer {
  bool gone = false;
  bool closed() const override { return gone; }
  bool notify(const json&) override { return !gone; }
};
struct Sink final : SubscriptionSink {
  bool notify(const json&) override { return true; }
};

TEST(Tiers, ListTheEnabledTiersInTheirOrderThenCatalogueOrder) {
  auto tiers = std::make_shared<Tiers>(kService, std::vector<std::string_view>{"live", ""},
                                       std::set<std::string>{"", "live", "unknown"});
  // The answer follows the known order, live before the unnamed tier, not the sorted order of the
  // set, and drops "unknown".
  EXPECT_EQ(tiers->enabled(), (std::vector<std::string>{"live", ""}));
  const McpApiServer<NoApi> tiered(ServerInfo{}, router(), nullptr, tiers);
  // The live tier gives alpha and gamma, then the unnamed one zeta and beta; without tiers, below,
  // the list goes by name.
  EXPECT_EQ(names(tiered.list_tools()), (std::vector<std::string>{"alpha", "gamma", "zeta", "beta"}));
  const McpApiServer<NoApi> plain(ServerInfo{}, router(), nullptr);
  EXPECT_EQ(names(plain.list_tools()), (std::vector<std::string>{"alpha", "beta", "gamma", "zeta"}));

  // A name switched on but unknown, or known but off, lists nothing.
  tiers->set_enabled({"unknown"});
  // The server shares this Tiers object, so the change shows without building a new one.
  EXPECT_EQ(tiered.list_tools(), json::array());
  Tiers off(kService, {"live"}, {});
  // This lookup answers for any name, so the list is empty because of the tiers alone.
  EXPECT_EQ(off.list([](std::string_view) { return json(); }), json::array());
  // Tools stay callable whatever is enabled.
  EXPECT_TRUE(tiered.call_tool("beta", std::nullopt).has_value());
  EXPECT_FALSE(tiered.call_tool("hidden", std::nullopt).has_value());
}

TEST(Tiers, KeepLivePeersAndOpenStreams) {
  Tiers tiers(kService, {""}, {""});
  auto first = std::make_shared<Peer>();
  auto second = std::make_shared<Peer>();
  tiers.register_peer(first);
  // Must come before the second registration, which is what sweeps out closed peers.
  first->gone = true;
  tiers.register_peer(second);
  // The temporary lock ends with this statement, leaving the mutex free for the calls that follow.
  EXPECT_EQ(tiers.lock_listeners()->peers, (std::vector<std::shared_ptr<ClientPeer>>{second}));

  const auto a = tiers.listen_begin(std::make_shared<Sink>());
  const auto b = tiers.listen_begin(std::make_shared<Sink>());
  EXPECT_EQ(b, a + 1);
  tiers.listen_end(a);
  // Keeps the mutex locked until the test ends, so nothing after it may lock the listeners again
  // on this thread.
  auto held = tiers.lock_listeners();
  EXPECT_EQ(held->sinks.size(), 1U);
  EXPECT_TRUE(held->sinks.contains(b));
}

TEST(McpProtocol, ServersWithoutTiersRegisterNothing) {
  // With no tiers passed, the peer is ignored and a stream gets no id.
  const McpApiServer<NoApi> plain(ServerInfo{}, router(), nullptr);
  plain.on_initialized(std::make_shared<Peer>());
  EXPECT_FALSE(plain.listen_begin(std::make_shared<Sink>()).has_value());
}

TEST(McpProtocol, InputSchemasMustBeObjects) {
  const json object{{"type", "object"}};
  EXPECT_EQ(input_schema(json{{"type", "object"}, {"title", "T"}, {"description", "d"}}), object);
  // Refused at the root: here the type is wrong, and below the schema is no JSON object at all.
  EXPECT_FALSE(input_schema(json{{"type", "string"}}).has_value());
  EXPECT_FALSE(input_schema(json::array()).has_value());
}

}  // namespace
}  // namespace ovanti_api::mcp
