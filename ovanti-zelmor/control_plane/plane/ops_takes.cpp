// The plane's take operations: starting and stopping takes through the
// recording control, its status, and the takes on disk (listed, renamed,
// moved to the trash).
#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"

namespace zelmor::plane {

using zelmor_api::state::RecordStatus;

ApiFuture<RecordStatus> Exec::record_status(zelmor_api::ZelmorApiRecordStatusParams) {
  StoreCall<RecordStatus> call = [](Store& s) -> std::expected<RecordStatus, ApiError> {
    return s.takes().status().value_or(RecordStatus{});
  };
  return run<RecordStatus>("record_status", std::move(call));
}

ApiFuture<zelmor_api::state::TakeList> Exec::list_takes(zelmor_api::ZelmorApiListTakesParams) {
  StoreCall<zelmor_api::state::TakeList> call =
      [](Store& s) -> std::expected<zelmor_api::state::TakeList, ApiError> {
    auto folder = s.takes_dir();
    if (!folder) return std::unexpected(folder.error());
    return takes::catalog(*folder);
  };
  return run<zelmor_api::state::TakeList>("list_takes", std::move(call));
}

}  // namespace zelmor::plane
