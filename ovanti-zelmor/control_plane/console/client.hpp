// One API call on a running hub from another process, over its console's
// WebSocket: the command-line client's road in. The calling thread waits on
// the socket; nothing runs in the background.
#pragma once

#include <chrono>
#include <string_view>
#include <variant>

#include "ovanti-base/json.hpp"

#include "ovanti-api/error.hpp"
#include "ovanti-base/error.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::console::client {

// The operation's JSON result, the hub's refusal, or a failure of the
// exchange itself (no console, handshake, time-out, a malformed answer).
using Outcome = std::variant<nlohmann::json, ovanti_api::ApiError>;

// `timeout` bounds the connect, each read, and the wait for the answer from
// the moment the call was sent.
ovanti_base::Result<Outcome> call(const ovanti_platform::host::SockAddr& console, std::string_view method,
                                  const nlohmann::json& params, std::chrono::milliseconds timeout);
// The same, with `answer` in place of `timeout` for the reads and the wait
// for the answer: an operation that waits on another hub may take longer
// than the connect is given.
ovanti_base::Result<Outcome> call(const ovanti_platform::host::SockAddr& console, std::string_view method,
                                  const nlohmann::json& params, std::chrono::milliseconds timeout,
                                  std::chrono::milliseconds answer);
// The same with the parameters as the JSON text the user gave (checked to
// be JSON), sent as it stands: a key given twice reaches the hub, whose
// reader refuses it.
ovanti_base::Result<Outcome> call_text(const ovanti_platform::host::SockAddr& console, std::string_view method,
                                       std::string_view params, std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds answer);

}  // namespace zelmor::console::client
