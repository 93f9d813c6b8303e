// The controller operations: `Exec`'s bridges to the store's controllers,
// each run under the store's lock and answered as the store answers.
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane {

namespace ctl = zelmor_api::control;

ApiFuture<StatePatch> Exec::set_controller_mapping(zelmor_api::ZelmorApiSetControllerMappingParams p) {
  return call("set_controller_mapping", &Store::set_controller_mapping, std::move(p.controller), std::move(p.rows),
              p.reset.value_or(false));
}

}  // namespace zelmor::plane
