// The plane's take operations: starting and stopping takes through the
// recording control, its status, and the takes on disk (listed, renamed,
// moved to the trash).
#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "ovanti-zelmor/takes/record/library.hpp"

namespace zelmor::plane::ops {

using zelmor_api::state::RecordStatus;

std::expected<RecordStatus, ApiError> record_status(Store& store, zelmor_api::ZelmorApiRecordStatusParams) {
  return store.takes().status().value_or(RecordStatus{});
}

std::expected<zelmor_api::state::TakeList, ApiError> list_takes(Store& store,
                                                                zelmor_api::ZelmorApiListTakesParams) {
  auto folder = store.takes_dir();
  if (!folder) return std::unexpected(folder.error());
  return takes::catalog(*folder);
}

}  // namespace zelmor::plane::ops
