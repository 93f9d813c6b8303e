// The console pages' older commands, turned into API requests so that they
// take the same road as every other call.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-zelmor/control_plane/console/protocol.hpp"
#include "zelmor-api/request.hpp"

namespace zelmor::plane::shim {

namespace legacy = console::protocol::command;
using Legacy = console::protocol::Command;

// Requests to run in order; `touched` sets the store's sync-touched mark
// after them.
struct Requests {
  std::vector<zelmor_api::ZelmorRequest> requests;
  bool touched = false;
};
// One request whose answer goes back to the page as a saved message.
struct Saved {
  zelmor_api::ZelmorRequest request;
};
// Not a request: handed back unchanged.
struct Untranslated {
  Legacy command;
};
using Translation = std::variant<Requests, Saved, Untranslated>;

// Delays are held to 5000 ms first.
Translation translate(Legacy command);

}  // namespace zelmor::plane::shim
