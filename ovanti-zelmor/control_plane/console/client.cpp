#include "ovanti-zelmor/control_plane/console/client.hpp"

#include <fmt/format.h>

#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace zelmor::console::client {

ovanti_base::Result<Outcome> call(const ovanti_platform::host::SockAddr& console, std::string_view method,
                                  const nlohmann::json& params, std::chrono::milliseconds timeout) {
  return call(console, method, params, timeout, timeout);
}

ovanti_base::Result<Outcome> call(const ovanti_platform::host::SockAddr& console, std::string_view method,
                                  const nlohmann::json& params, std::chrono::milliseconds timeout,
                                  std::chrono::milliseconds answer) {
  return call_text(console, method, ovanti_serial::dump(params), timeout, answer);
}

ovanti_base::Result<Outcome> call_text(const ovanti_platform::host::SockAddr& console, std::string_view method,
                                       std::string_view params, std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds answer) {
  const std::string address = console.to_string();
  auto stream = web::Stream::connect(console, timeout);
  if (!stream)
    return std::unexpected(
        stream.error().context(fmt::format("no hub console at {} (is the hub running?)", address)));
  if (auto set = stream->set_read_timeout(answer); !set) return std::unexpected(set.error());
  auto ws = web::WebSocket::connect(std::move(*stream), address, "/ws");
  if (!ws)
    return ovanti_base::fail(fmt::format("websocket handshake with {}: {}", address, ws.error().to_string()));

  const std::string message = R"({"author":"ctl","id":1,"method":)" + ovanti_serial::dump(nlohmann::json(method)) +
                              R"(,"params":)" + std::string(params) + R"(,"t":"call"})";
  if (auto sent = ws->send_text(message); !sent) return std::unexpected(sent.error());

  // Messages that are not the answer use up the same wait: it ends at the
  // deadline, however many came, and the error names the hub and the wait.
  const auto deadline = std::chrono::steady_clock::now() + answer;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      return ovanti_base::fail(
          fmt::format("no answer from {} within {}", address, ovanti_base::text::duration(answer)));
    }
    auto got = ws->read(left);
    if (!got) return std::unexpected(got.error());
    // A read that waited without a message: the loop's head says whether
    // the wait is over.
    if (!*got) continue;
    if ((*got)->kind != web::WsMessage::Kind::text) continue;
    // The answer names its kind, "result"; a page's greeting (a hub that has
    // seen many addresses sends megabytes of them) is only checked for being
    // JSON, not built into a value. A text that is not JSON ends the call at
    // once, in the reader's words. A key given twice is marked, so that an
    // error naming its kind or message twice is refused, not read by its last.
    const bool maybe_answer = (*got)->data.find("\"result\"") != std::string::npos;
    if (!maybe_answer && nlohmann::json::accept((*got)->data)) continue;
    auto read = ovanti_base::read_json((*got)->data, ovanti_base::KeysTwice::marked);
    if (!read) return std::unexpected(read.error());
    if (!maybe_answer) continue;
    const nlohmann::json answer = std::move(*read);
    if (!answer.is_object() || answer.value("t", nlohmann::json()) != "result") continue;
    const auto id = answer.find("id");
    if (id == answer.end() || !id->is_number_integer() || id->get<std::int64_t>() != 1) continue;
    ws->close();
    if (auto error = answer.find("error"); error != answer.end()) {
      auto read = ovanti_serial::from_json<ovanti_api::ApiError>(*error);
      if (!read) return std::unexpected(read.error().context("a malformed error"));
      return Outcome(std::move(*read));
    }
    auto ok = answer.find("ok");
    return Outcome(ok == answer.end() ? nlohmann::json() : *ok);
  }
}

}  // namespace zelmor::console::client
