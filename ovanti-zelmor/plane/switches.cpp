// Vibe switches that land on the next beat or bar line of the shared clock.
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;

std::expected<ly::LayerSwitch, ApiError> Store::switch_late(const std::string&, ly::SwitchAt, std::uint64_t,
                                                            std::uint64_t) {
  return std::unexpected(ApiError::not_supported("layer_switch of a vibe"));
}

void Store::vibe_cancel() { vibe_switch_.reset(); }

}  // namespace zelmor::plane
