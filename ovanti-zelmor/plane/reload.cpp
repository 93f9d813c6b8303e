// Files changed on disk, taken in as one undoable change.
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {

std::expected<StatePatch, ApiError> Store::reload(zelmor_api::ZelmorApiReloadParams) {
  return std::unexpected(ApiError::not_supported("reload"));
}

}  // namespace zelmor::plane
