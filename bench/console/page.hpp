// A console client for the benchmarks: a "/ws" page over loopback, and the
// wait for one call's answer.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace zelmor::bench {

inline web::WebSocket open_page(const web::SockAddr& at) {
  using namespace std::chrono_literals;
  auto stream = web::Stream::connect(at, 1s);
  if (!stream) throw std::runtime_error(stream.error().to_string());
  (void)stream->set_read_timeout(5s);
  (void)stream->set_nodelay();
  auto ws = web::WebSocket::connect(std::move(*stream), at.to_string(), "/ws");
  if (!ws) throw std::runtime_error(ws.error().to_string());
  return std::move(*ws);
}

// The answer to call `id`, the pushes before it skipped. A refusal stops the
// bench: timing refusals would measure the wrong path.
inline nlohmann::json await_result(web::WebSocket& ws, int id) {
  using namespace std::chrono_literals;
  for (;;) {
    auto got = ws.read(5s);
    if (!got || !*got) throw std::runtime_error("no answer");
    const std::string& text = (*got)->data;
    if (text.find("\"t\":\"result\"") == std::string::npos) continue;
    auto answer = nlohmann::json::parse(text);
    if (answer["id"] != id) continue;
    if (answer.contains("error"))
      throw std::runtime_error("call " + std::to_string(id) + " refused: " + text);
    return answer;
  }
}

}  // namespace zelmor::bench
