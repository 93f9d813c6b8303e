// The plane's take operations: starting and stopping takes through the
// recording control, its status, and the takes on disk (listed, renamed,
// moved to the trash).
#include <fmt/format.h>

#include "ovanti-zelmor/api/plane/exec_run.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/takes/takes/control.hpp"
#include "ovanti-zelmor/takes/takes/library.hpp"

namespace zelmor::plane {

using zelmor_api::state::RecordStatus;

// Each operation moves what it needs out of its parameters into a `StoreCall` and hands that to
// `run` under the operation's own name; the future carries the value or the `ApiError`. The calls
// own what they captured and refer to nothing in the parameters, which are gone once the method
// returns.
ApiFuture<RecordStatus> Exec::record_start(zelmor_api::ZelmorApiRecordStartParams params) {
  // The `video` switch has no effect: this hub writes no take video.
  StoreCall<RecordStatus> call = [name = std::move(params.name)](Store& s) {
    // The lambda is not mutable, so `name` is const here and is copied into the store's by-value
    // parameter, not moved.
    return s.record_start_with(name);
  };
  return run<RecordStatus>("record_start", std::move(call));
}

ApiFuture<RecordStatus> Exec::record_stop(zelmor_api::ZelmorApiRecordStopParams) {
  StoreCall<RecordStatus> call = [](Store& s) { return s.record_stop(); };
  return run<RecordStatus>("record_stop", std::move(call));
}

ApiFuture<RecordStatus> Exec::record_status(zelmor_api::ZelmorApiRecordStatusParams) {
  StoreCall<RecordStatus> call = [](Store& s) -> std::expected<RecordStatus, ApiError> {
    // Without a recorder the status is none and a default `RecordStatus` is the answer, whereas
    // start and stop fail on such a hub.
    return s.recorder_status().value_or(RecordStatus{});
  };
  return run<RecordStatus>("record_status", std::move(call));
}

ApiFuture<zelmor_api::state::TakeList> Exec::list_takes(zelmor_api::ZelmorApiListTakesParams) {
  StoreCall<zelmor_api::state::TakeList> call =
      [](Store& s) -> std::expected<zelmor_api::state::TakeList, ApiError> {
    auto folder = s.takes_dir();
    // Must come before `*folder`: dereferencing an `expected` that holds an error is undefined.
    if (!folder) return std::unexpected(folder.error());
    return takes::catalog(*folder);
  };
  return run<zelmor_api::state::TakeList>("list_takes", std::move(call));
}

ApiFuture<std::monostate> Exec::rename_take(zelmor_api::ZelmorApiRenameTakeParams params) {
  StoreCall<std::monostate> call =
      [p = std::move(params)](Store& s) -> std::expected<std::monostate, ApiError> {
    // The store answers with no value on success, so only the error is carried over; success
    // becomes `monostate`.
    if (auto done = s.rename_take(p.name, p.custom_name); !done) return std::unexpected(done.error());
    return std::monostate{};
  };
  return run<std::monostate>("rename_take", std::move(call));
}

ApiFuture<std::monostate> Exec::delete_take(zelmor_api::ZelmorApiDeleteTakeParams params) {
  StoreCall<std::monostate> call =
      [name = std::move(params.name)](Store& s) -> std::expected<std::monostate, ApiError> {
    if (auto done = s.delete_take(name); !done) return std::unexpected(done.error());
    return std::monostate{};
  };
  return run<std::monostate>("delete_take", std::move(call));
}

}  // namespace zelmor::plane
