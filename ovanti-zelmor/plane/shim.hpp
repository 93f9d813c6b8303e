// The console pages' older commands, turned into API requests so that they
// take the same road as every other call.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelmor-api/request.hpp"

namespace zelmor::plane::shim {

namespace legacy {
struct Watch {
  std::vector<std::string> addresses;
  bool levels = false;
};
struct SetSync {
  std::optional<std::uint32_t> signal_delay_ms;
  std::optional<std::uint32_t> device_delay_ms;
};
struct SetFollow {
  std::string dest;
  std::string follows;
};
struct SetTempo {
  double bpm = 0;
};
struct SetPlaying {
  bool playing = false;
};
struct LinkStart {};
struct Save {};
struct RecordStart {
  std::optional<std::string> name;
};
struct RecordStop {};
struct Resolve {};
}  // namespace legacy

using Legacy =
    std::variant<legacy::Watch, legacy::SetSync, legacy::SetFollow, legacy::SetTempo, legacy::SetPlaying,
                 legacy::LinkStart, legacy::Save, legacy::RecordStart, legacy::RecordStop, legacy::Resolve>;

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
