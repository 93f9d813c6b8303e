// When the endpoint's tick loop looks at the host's interfaces again.
#pragma once

#include <chrono>

namespace ovanti_link::net {

// Once more than 4 whole seconds have passed since it last did: at 5 s,
// not at 4.02.
inline bool rescan_due(std::chrono::steady_clock::duration since) {
  return std::chrono::duration_cast<std::chrono::seconds>(since).count() > 4;
}

}  // namespace ovanti_link::net
