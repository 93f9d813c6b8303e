// The depth model through the API: its status as `list_shaders` and
// `install_depth_model` show it, and the install, which only asks the
// service's worker and answers at once with where it stands.
#include "ovanti-zelmor/api/plane/exec_run.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"

namespace zelmor::plane {

using video_mixes::depth_status;

std::expected<zelmor_api::shaders::DepthModelStatus, ApiError> Store::install_depth_model() {
  depth_wanted_ = true;
  if (!depth_) return depth_status({zelmor_video_depth::state::Unsupported{"not set up on this hub"}});
  depth_->install();
  return depth_status(depth_->state());
}

ApiFuture<zelmor_api::shaders::DepthModelStatus> Exec::install_depth_model(
    zelmor_api::ZelmorApiInstallDepthModelParams) {
  return run<zelmor_api::shaders::DepthModelStatus>("install_depth_model",
                                                    [](Store& s) { return s.install_depth_model(); });
}

}  // namespace zelmor::plane
