#include "zelmor-api/state/settings.hpp"

#include <fmt/format.h>

namespace zelmor_api::state {

std::expected<BufferFrames, std::string> BufferFrames::check(std::uint32_t frames) {
  if (frames >= MIN && frames <= MAX) return BufferFrames{frames};
  return std::unexpected(fmt::format("a buffer is {}..{} frames (128, 256, 512 or 1024), got {}", MIN, MAX, frames));
}

float BufferFrames::ms_at(std::uint32_t rate) const {
  const float per_second = rate == 0 ? 1.0f : static_cast<float>(rate);
  return static_cast<float>(frames) * 1000.0f / per_second;
}

}  // namespace zelmor_api::state
