// The hub's switches (OSCQuery, MCP, video recording, the NDI frame cap and
// the saved sample rate), each setting its field and committing (its file
// is written back after the autosave delay), and the Link operations, which
// offer commands to the generator. `Exec`'s bridges run them under the
// store's lock.
#include <chrono>
#include <cmath>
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
  // The type has no negative values and 0 stands for no cap, so the one bound to test is the top:
  // 240 passes, 241 is refused before the field is written.
  if (fps > 240)
    return std::unexpected(
        ApiError::invalid_params("fps is 1..240 (or 0: no cap), got " + std::to_string(fps)));
  setup_.ndi_max_fps = fps;
  return commit_touching(true, true, false);
}

std::expected<StatePatch, ApiError> Store::set_sample_rate(std::uint32_t rate) {
  // check_rate answers with the text of the refusal, or nothing for a rate it accepts; testing
  // first leaves the saved rate as it was on a refusal.
  if (auto refused = zelmor_api::rates::check_rate(rate))
    return std::unexpected(ApiError::invalid_params(*refused));
  sync_.saved_rate = rate;
  return commit_touching(true, true, false);
}

// ---- Link ----

std::expected<zelmor_api::state::LinkStatus, ApiError> Store::link_status() const {
  // link_ stays empty until a status has been reported, which is a failure here but not in
  // link_send.
  if (!link_) return std::unexpected(ApiError::failed("Link has not reported yet"));
  return *link_;
}

// Offers the command without waiting for its effect. A missing session and a queue that does not
// take the command end in the same error; otherwise the caller gets the last reported status,
// which may not show the change yet.
std::expected<zelmor_api::state::LinkStatus, ApiError> Store::link_send(link::LinkCmd command) {
  if (!link_tx_ || link_tx_.send(std::move(command)) != osc_in::Sent::sent)
    return std::unexpected(ApiError::failed("no Link session to send it to"));
  if (link_) return *link_;
  // Nothing has been reported yet although the command went out: a waiting status is made up,
  // stamped from Clock's own epoch.
  zelmor_api::state::LinkStatus status;
  status.ts = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
  status.mode = zelmor_api::state::LinkMode::waiting;
  return status;
}

// ---- Exec ----

ApiFuture<StatePatch> Exec::set_mcp_enabled(zelmor_api::ZelmorApiSetMcpEnabledParams p) {
  // The lambda takes a copy of the one field it needs, so the parameters need not outlive this
  // function while the call waits for its turn. The other bridges with a parameter do the same.
  return run<StatePatch>("set_mcp_enabled", [on = p.on](Store& s) { return s.set_mcp_enabled(on); });
}

ApiFuture<StatePatch> Exec::set_record_video(zelmor_api::ZelmorApiSetRecordVideoParams p) {
  return run<StatePatch>("set_record_video", [on = p.on](Store& s) { return s.set_record_video(on); });
}

ApiFuture<StatePatch> Exec::set_record_video_cap(zelmor_api::ZelmorApiSetRecordVideoCapParams p) {
  return run<StatePatch>("set_record_video_cap",
                         [cap = p.cap](Store& s) { return s.set_record_video_cap(cap); });
}

// The range check sits in the Store method, so a value that is too high comes back as an error
// through the future.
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

ApiFuture<zelmor_api::state::LinkStatus> Exec::link_status(zelmor_api::ZelmorApiLinkStatusParams) {
  return run<zelmor_api::state::LinkStatus>("link_status", [](Store& s) { return s.link_status(); });
}

ApiFuture<zelmor_api::state::LinkStatus> Exec::link_set_tempo(zelmor_api::ZelmorApiLinkSetTempoParams p) {
  using Status = zelmor_api::state::LinkStatus;
  // Infinity and NaN are turned away before the store is involved: the future is ready on return
  // and no command is queued. Finite values pass without a range check here.
  if (!std::isfinite(p.bpm))
    return ApiFuture<Status>::ready(
        std::expected<Status, ApiError>(std::unexpected(ApiError::invalid_params("bpm must be a number"))));
  return run<Status>("link_set_tempo",
                     [bpm = p.bpm](Store& s) { return s.link_send(link::cmd::Tempo{bpm}); });
}

ApiFuture<zelmor_api::state::LinkStatus> Exec::link_set_playing(zelmor_api::ZelmorApiLinkSetPlayingParams p) {
  return run<zelmor_api::state::LinkStatus>(
      "link_set_playing", [on = p.playing](Store& s) { return s.link_send(link::cmd::Playing{on}); });
}

ApiFuture<zelmor_api::state::LinkStatus> Exec::link_start(zelmor_api::ZelmorApiLinkStartParams) {
  return run<zelmor_api::state::LinkStatus>("link_start",
                                            [](Store& s) { return s.link_send(link::cmd::Start{}); });
}

}  // namespace zelmor::plane
