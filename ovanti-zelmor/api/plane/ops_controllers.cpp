// The controller operations: `Exec`'s bridges to the store's controllers,
// each run under the store's lock and answered as the store answers.
#include "ovanti-zelmor/api/plane/exec_run.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"

namespace zelmor::plane {

namespace ctl = zelmor_api::control;

// `run` calls its lambda at the first poll, after the method has returned, so the lambdas below
// own their parameters by moving them into the capture. The name has to last as long, because
// `run` keeps a string_view of it; a string literal does.
ApiFuture<ctl::ControllerList> Exec::list_controllers(zelmor_api::ZelmorApiListControllersParams) {
  return run<ctl::ControllerList>(
      "list_controllers",
      [](Store& s) -> std::expected<ctl::ControllerList, ApiError> { return s.list_controllers(); });
}

ApiFuture<ctl::ControllerMapping> Exec::get_controller_mapping(
    zelmor_api::ZelmorApiGetControllerMappingParams params) {
  return run<ctl::ControllerMapping>("get_controller_mapping", [p = std::move(params)](Store& s) {
    return s.get_controller_mapping(p.controller);
  });
}

// The lambda is `mutable` so that the rows can be moved on to the store instead of copied, which
// uses them up. A missing `reset` counts as false.
ApiFuture<StatePatch> Exec::set_controller_mapping(zelmor_api::ZelmorApiSetControllerMappingParams params) {
  return run<StatePatch>("set_controller_mapping", [p = std::move(params)](Store& s) mutable {
    return s.set_controller_mapping(p.controller, std::move(p.rows), p.reset.value_or(false));
  });
}

ApiFuture<StatePatch> Exec::set_controller_encoders(zelmor_api::ZelmorApiSetControllerEncodersParams params) {
  return run<StatePatch>("set_controller_encoders", [p = std::move(params)](Store& s) {
    return s.set_controller_encoders(p.controller, p.encoders);
  });
}

}  // namespace zelmor::plane
