// The plug-ins' news as the store keeps it between its turns: batches of
// what each slot's plug-in was heard to do, put here on the plug-ins'
// thread and taken on the plane's.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/audio/plugins/service.hpp"

namespace zelmor::plane {

struct Store::PluginNews {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::vector<plugins::Heard>>> batches;
  // What this turn took, applied one item at a time (plane thread only).
  std::deque<std::pair<std::string, plugins::Heard>> taken;
};

}  // namespace zelmor::plane
