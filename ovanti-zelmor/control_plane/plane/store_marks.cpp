#include "ovanti-zelmor/control_plane/plane/store_marks.hpp"

#include <utility>

namespace zelmor::plane::parts {

void MachineMarks::arm(const std::array<bool, 3>& hit, Instant at) {
  due_ = at;
  for (std::size_t i = 0; i < armed_.size(); ++i) armed_[i] = armed_[i] || hit[i];
}

bool MachineMarks::may_write(Instant now) {
  if (backoff_.may_try(now)) return true;
  due_ = backoff_.next;
  return false;
}

void MachineMarks::write_failed(Instant now, std::string why) {
  backoff_.failed(now);
  due_ = backoff_.next;
  failure_ = std::move(why);
}

void MachineMarks::written() {
  due_.reset();
  backoff_.recovered();
  failure_.reset();
}

}  // namespace zelmor::plane::parts
