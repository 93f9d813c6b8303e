// The API by name: each operation's parameters written as a JSON object, sent
// under the operation's name through a `Caller`, and the JSON answer read back
// into the operation's result type (null, and nothing else, for an operation
// without one). The typed client over a caller that carries each request by
// name: a call sends nothing until its first poll, and the caller's errors
// pass unchanged. Its own failures are `failed` and begin with the
// operation's name: "<operation>: parameters failed to serialize: …" (the
// caller is not called), "<operation>: invalid response: …".
#pragma once

#include <memory>

#include "ovanti-api/caller.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor_api {

class RemoteZelmorApi final : public LocalZelmorApi {
 public:
  explicit RemoteZelmorApi(std::shared_ptr<ovanti_api::Caller> caller);
};

}  // namespace zelmor_api
