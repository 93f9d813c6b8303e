#include "zelmor-api/state/channels.hpp"

namespace zelmor_api::state {

std::string channel_id(std::string_view hub, std::string_view name) {
  std::string id;
  id.reserve(hub.size() + 2 + name.size());
  id.append(hub).append("\u00B7").append(name);
  return id;
}

}  // namespace zelmor_api::state
