// Overlay tickets: "zelmor-overlay:3:<key hex>:<token hex>@<address>/<name>/<session>",
// the name and session escaped. The token travels in the clear: whoever
// holds the text can join that session.
//
// "zelmor-overlay:3:…" (`make`, `parse`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host/sock_addr.hpp"
#include "zelmor-mesh/lib.hpp"

namespace zelmor_mesh_overlay::ticket {

inline constexpr std::string_view kPrefix = "zelmor-overlay:";
inline constexpr std::string_view kFormat = "3:";

struct Parsed {
  std::string name;
  std::string session;
  ovanti_platform::host::SockAddr addr;
  zelmor_mesh::PeerId peer;
  zelmor_mesh::Token token;
  bool operator==(const Parsed&) const = default;
};

std::string make(const Parsed& ticket);
// Nothing for any text that is not an overlay ticket of format 3 (white
// space around it is allowed).
std::optional<Parsed> parse(std::string_view text);

}  // namespace zelmor_mesh_overlay::ticket
