// The depth model through the API: its status as `list_shaders` and
// `install_depth_model` show it, and the install, which only asks the
// service's worker and answers at once with where it stands.
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane {

using video_mixes::depth_status;

// Asks the service for the model; answers where it stands now.
std::expected<zelmor_api::shaders::DepthModelStatus, ApiError> parts::Shaders::install_depth_model() {
  want_depth();
  const std::shared_ptr<zelmor_video_depth::Service>& depth = this->depth();
  const zelmor_video_depth::State state =
      depth ? depth->state() : zelmor_video_depth::State{zelmor_video_depth::state::Unsupported{"not set up on this hub"}};
  // A hub that can never install it refuses, so that a script's install
  // before a show fails where it is asked.
  if (std::holds_alternative<zelmor_video_depth::state::Unsupported>(state.value))
    return std::unexpected(ApiError::failed(depth_status(state).line));
  depth->install();
  return depth_status(depth->state());
}

}  // namespace zelmor::plane
