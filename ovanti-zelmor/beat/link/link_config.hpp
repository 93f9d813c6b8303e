// The [link] table: this machine's beat clock settings, as the configuration
// reads them and the beat clock starts from them.
#pragma once

#include <string>

#include "ovanti-serial/declare.hpp"

namespace zelmor::link {

struct LinkConfig {
  double tempo = 120.0;
  double quantum = 4.0;
  std::string follow;
  bool follow_proposes = false;
  bool operator==(const LinkConfig&) const = default;
};
// Read by the configuration, which describes it (setup/config).
OVANTI_READ_ONLY(LinkConfig)

inline constexpr double kDefaultTempo = 120.0;

}  // namespace zelmor::link
