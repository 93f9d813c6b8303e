// The plane's recording operations: starting and stopping takes through the
// recording control, and its status.
#include <fmt/format.h>

#include "ovanti-zelmor/plane/store.hpp"
#include "ovanti-zelmor/takes/control.hpp"

namespace zelmor::plane {

using zelmor_api::state::RecordStatus;

namespace {
constexpr const char* kNoRecorder = "this hub has no recorder";
}

ApiFuture<RecordStatus> Exec::record_start(zelmor_api::ZelmorApiRecordStartParams params) {
  // The `video` switch has no effect: this hub writes no take video.
  StoreCall<RecordStatus> call =
      [name = std::move(params.name)](Store& s) -> std::expected<RecordStatus, ApiError> {
    s.touched_flag_ = true;
    if (!s.recorder_) return std::unexpected(ApiError::failed(kNoRecorder));
    auto started = s.recorder_->start_in(name, std::nullopt);
    // Committed either way, so that the recorder's own report shows.
    s.commit_touching(false, false, false);
    if (!started) {
      return std::unexpected(
          ApiError::failed(fmt::format("recording not started: {}", started.error().to_string())));
    }
    return s.recorder_->status();
  };
  return run<RecordStatus>("record_start", std::move(call));
}

ApiFuture<RecordStatus> Exec::record_stop(zelmor_api::ZelmorApiRecordStopParams) {
  StoreCall<RecordStatus> call = [](Store& s) -> std::expected<RecordStatus, ApiError> {
    s.touched_flag_ = true;
    if (!s.recorder_) return std::unexpected(ApiError::failed(kNoRecorder));
    s.recorder_->stop();
    s.commit_touching(false, false, false);
    return s.recorder_->status();
  };
  return run<RecordStatus>("record_stop", std::move(call));
}

ApiFuture<RecordStatus> Exec::record_status(zelmor_api::ZelmorApiRecordStatusParams) {
  StoreCall<RecordStatus> call = [](Store& s) -> std::expected<RecordStatus, ApiError> {
    return s.recorder_ ? s.recorder_->status() : RecordStatus{};
  };
  return run<RecordStatus>("record_status", std::move(call));
}

}  // namespace zelmor::plane
