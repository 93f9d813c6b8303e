#include "zelmor-api/state/recorder.hpp"

namespace zelmor_api::state {

Recording RecordStatus::recording() const { return Recording{on, take, started_us, off}; }

}  // namespace zelmor_api::state
