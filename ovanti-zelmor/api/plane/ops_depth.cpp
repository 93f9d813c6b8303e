// The depth model through the API: its status as `list_shaders` and
// `install_depth_model` show it, and the install, which only asks the
// service's worker and answers at once with where it stands.
#include "ovanti-zelmor/api/plane/exec_run.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"

namespace zelmor::plane {

namespace {

zelmor_api::shaders::DepthModelStatus depth_status(const zelmor_video_depth::State& state) {
  namespace st = zelmor_video_depth::state;
  zelmor_api::shaders::DepthModelStatus out{.state = std::string(state.word()), .line = state.line()};
  if (const auto* d = std::get_if<st::Downloading>(&state.value)) {
    out.done = d->done;
    out.total = d->total;
  }
  if (const auto* r = std::get_if<st::Ready>(&state.value)) out.ms = r->ms;
  return out;
}

}  // namespace

std::optional<zelmor_api::shaders::DepthModelStatus> Store::depth_shown(bool read) const {
  if (!depth_ || !(read || depth_wanted_)) return std::nullopt;
  return depth_status(depth_->state());
}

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
