// The hub's switches: OSCQuery, MCP, video recording, the NDI frame cap and
// the saved sample rate. Each sets its field, commits (the owning file is
// written back after the autosave delay) and answers the patch; `Exec`'s
// bridges run them under the store's lock.
#include <string>

#include "ovanti-zelmor/plane/exec_run.hpp"
#include "ovanti-zelmor/plane/store.hpp"
#include "zelmor-api/rates/rates.hpp"

namespace zelmor::plane {

std::expected<StatePatch, ApiError> Store::set_oscquery_enabled(bool on) {
  setup_.oscquery = on;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_mcp_enabled(bool on) {
  setup_.mcp = on;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_record_video(bool on) {
  setup_.record_video = on;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_record_video_cap(zelmor_api::state::VideoCap cap) {
  setup_.video_cap = cap;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_ndi_max_fps(std::uint32_t fps) {
  if (fps > 240)
    return std::unexpected(
        ApiError::invalid_params("fps is 1..240 (or 0: no cap), got " + std::to_string(fps)));
  setup_.ndi_max_fps = fps;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_sample_rate(std::uint32_t rate) {
  if (auto refused = zelmor_api::rates::check_rate(rate))
    return std::unexpected(ApiError::invalid_params(*refused));
  sync_.saved_rate = rate;
  return commit_touching(true, true, false);
}

// ---- Exec ----

ApiFuture<StatePatch> Exec::set_mcp_enabled(zelmor_api::ZelmorApiSetMcpEnabledParams p) {
  return run<StatePatch>("set_mcp_enabled", [on = p.on](Store& s) { return s.set_mcp_enabled(on); });
}

ApiFuture<StatePatch> Exec::set_record_video(zelmor_api::ZelmorApiSetRecordVideoParams p) {
  return run<StatePatch>("set_record_video", [on = p.on](Store& s) { return s.set_record_video(on); });
}

ApiFuture<StatePatch> Exec::set_record_video_cap(zelmor_api::ZelmorApiSetRecordVideoCapParams p) {
  return run<StatePatch>("set_record_video_cap",
                         [cap = p.cap](Store& s) { return s.set_record_video_cap(cap); });
}

ApiFuture<StatePatch> Exec::set_ndi_max_fps(zelmor_api::ZelmorApiSetNdiMaxFpsParams p) {
  return run<StatePatch>("set_ndi_max_fps", [fps = p.fps](Store& s) { return s.set_ndi_max_fps(fps); });
}

ApiFuture<StatePatch> Exec::set_oscquery_enabled(zelmor_api::ZelmorApiSetOscqueryEnabledParams p) {
  return run<StatePatch>("set_oscquery_enabled",
                         [on = p.on](Store& s) { return s.set_oscquery_enabled(on); });
}

ApiFuture<StatePatch> Exec::set_sample_rate(zelmor_api::ZelmorApiSetSampleRateParams p) {
  return run<StatePatch>("set_sample_rate", [rate = p.rate](Store& s) { return s.set_sample_rate(rate); });
}

}  // namespace zelmor::plane
