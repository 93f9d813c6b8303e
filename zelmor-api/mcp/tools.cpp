#include "zelmor-api/mcp/tools.hpp"

#include <mutex>
#include <vector>

#include "zelmor-api/call_params.hpp"

#include "ovanti-api/carried.hpp"
#include "ovanti-api/meta.hpp"
#include "ovanti-serial/json.hpp"
#include "zelmor-api/dispatch.hpp"
#include "zelmor-api/screenshot/screenshot.hpp"

namespace zelmor_api {
namespace {

using ovanti_api::ApiError;
using ovanti_api::MethodMeta;
using ovanti_api::mcp::json;
using ovanti_api::mcp::RpcError;
using ovanti_api::mcp::ToolOutcome;
using ovanti_api::mcp::ToolResult;

constexpr std::string_view kInstructions =
    "zelmor: the OSC/MIDI/audio hub for live performance. `get_state` shows every input (channels and their "
    "offsets), mix and destination (filter, timing). Changes (`set_input_offset`, `set_device_delay`, "
    "`add_destination`, `update_destination`, `remove_destination`, `set_controller_mapping`) apply at once "
    "and "
    "are saved automatically to a user config; on the repo's shipped zelmor.toml they apply live only, until "
    "`create_user_config`. Poll `changes_since` with the cursor it returns to follow changes made by anyone. "
    "`undo` and `redo` need `expect`, the `history.at` you last read; an edit to the `main` mix is a "
    "person's to "
    "undo.";

constexpr std::size_t kScreenshot = index_of(Operation::Screenshot);

// The answer of a finished operation, in the form its catalogue flags give.
ToolOutcome answer(const MethodMeta& method, std::expected<ZelmorResponse, ApiError> outcome) {
  using namespace ovanti_api::mcp;
  if (!outcome) return error_response(std::move(outcome.error()));
  if (method.unit) return unit_response({});
  if (method.media) {
    ToolResult result;
    for (auto& block : screenshot::into_content_blocks(std::move(*outcome).get<kScreenshot>())) {
      result.content.push_back(block.kind == screenshot::ContentBlock::Kind::image
                                   ? image_block(std::move(block.data), std::move(block.mime_type))
                                   : text_block(std::move(block.data)));
    }
    return result;
  }
  auto written = std::move(*outcome).into_json();
  if (!written) return json_response(json(), written.error().message);
  return json_response(std::move(*written));
}

// One tool call: arguments read where they lie into the operation's record,
// the operation called through the API object, its outcome answered.
ovanti_api::ApiFuture<ToolOutcome> call(std::size_t index, std::shared_ptr<ZelmorApi> api,
                                        std::optional<json> arguments) {
  using Future = ovanti_api::ApiFuture<ToolOutcome>;
  return Future::lazy([index, api = std::move(api), arguments = std::move(arguments)]() mutable -> Future {
    const MethodMeta& method = ZELMOR_API_META.methods[index];
    auto request = call_params::read_arguments(method, arguments ? std::move(*arguments) : json::object());
    if (!request)
      return Future::ready(ToolOutcome(
          std::unexpect, ovanti_api::mcp::kInvalidParams,
          std::string(ovanti_api::mcp::kBadArguments) + " " + request.error().message(), std::nullopt));
    auto pending = std::make_shared<ZelmorDispatch>(std::move(*request), *api);
    return Future::from_poll(
        [api, pending,
         m = &method](const ovanti_api::Waker& waker) -> std::optional<std::expected<ToolOutcome, ApiError>> {
          auto out = pending->poll(waker);
          if (!out) return std::nullopt;
          return answer(*m, std::move(*out));
        });
  });
}

}  // namespace

namespace {

std::mutex carried_mutex;
std::vector<bool> carried_flags;

}  // namespace

void offer_carried(std::span<const bool> carried) {
  std::lock_guard lock(carried_mutex);
  if (carried_flags.empty()) carried_flags.assign(carried.begin(), carried.end());
}

std::shared_ptr<const ZelmorToolRouter> zelmor_api_tool_router() {
  static const std::shared_ptr<const ZelmorToolRouter> table = [] {
    std::vector<bool> carried;
    {
      std::lock_guard lock(carried_mutex);
      carried = carried_flags;
    }
    // The tools hold their descriptions by view: the marked ones live here.
    static std::vector<std::string> marked(ZELMOR_API_META.methods.size());
    auto router = std::make_shared<ZelmorToolRouter>();
    for (const MethodMeta& method : ZELMOR_API_META.tools()) {
      const std::size_t index = static_cast<std::size_t>(&method - ZELMOR_API_META.methods.data());
      std::string_view description = method.description;
      if (index < carried.size() && !carried[index]) {
        marked[index] = std::string(ovanti_api::kNotCarried) + " " + std::string(method.description);
        description = marked[index];
      }
      router->add({ovanti_api::mcp::tool_spec(method.name, description, method.params_schema(),
                                              ovanti_api::meta::tool_output_schema(method)),
                   [index](std::shared_ptr<ZelmorApi> api, std::optional<json> arguments) {
                     return call(index, std::move(api), std::move(arguments));
                   }});
    }
    return router;
  }();
  return table;
}

const ovanti_api::mcp::ServerInfo& zelmor_server_info() {
  static const ovanti_api::mcp::ServerInfo info = [] {
    ovanti_api::mcp::ServerInfo made;
    made.instructions = std::string(kInstructions);
    return made;
  }();
  return info;
}

}  // namespace zelmor_api
