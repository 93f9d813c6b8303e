// What the commands to the router share.
#include "ovanti-zelmor/live/router/commands/cmd.hpp"

namespace zelmor::router {

bool is_plain(std::string_view address) {
  if (address.empty() || address.front() != '/') return false;
  // Bytes of multi-byte characters are all above 0x7F, so they never match.
  return address.find_first_of(" #*?[]{}") == std::string_view::npos;
}

}  // namespace zelmor::router
