/*
 * Keeps the due time in step with the write back-off, so a refused or failed write is put off, not
 * dropped.
 */
#include "ovanti-zelmor/control_plane/plane/store_marks.hpp"

#include <utility>

namespace zelmor::plane::parts {

// Flags only add up here: 1,0,0 armed with 0,0,1 hit gives 1,0,1.
void MachineMarks::arm(const std::array<bool, 3>& hit, Instant at) {
  due_.set(at);
  for (std::size_t i = 0; i < armed_.size(); ++i) armed_[i] = armed_[i] || hit[i];
}

bool MachineMarks::may_write(Instant now) {
  if (backoff_.may_try(now)) return true;
  due_.retry_at(backoff_.next);
  return false;
}

void MachineMarks::retry_after(Instant now) {
  backoff_.failed(now);
  due_.retry_at(backoff_.next);
}

// Leaves the armed flags as they are; clearing them takes `set_armed`.
void MachineMarks::all_written() {
  due_.set(std::nullopt);
  backoff_.recovered();
  failures_ = {};
}

}  // namespace zelmor::plane::parts
