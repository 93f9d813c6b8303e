// The routing file's top-level keys as they read, before the checks.
#pragma once

#include "ovanti-zelmor/setup/routing/routing.hpp"

namespace zelmor::routing {

struct RoutingFile {
  std::optional<std::uint32_t> format;
  bool locked = false;
  std::vector<config::InputConfig> input;
  std::vector<mixes::MixConfig> mix;
  std::vector<RoutingVideo> video;
  std::vector<Dest> dest;
  std::vector<RoutingPlugin> plugin;
  bool operator==(const RoutingFile&) const = default;
};
OVANTI_DESCRIBED(RoutingFile)

}  // namespace zelmor::routing
