#include "halvo-host/vst3/state.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace halvo_host::vst3::state {

namespace {
// The most a stream holds: a state of 2 GiB is already past any plug-in's.
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 31;
}  // namespace

com::Ref<HostStream> HostStream::from_bytes(std::span<const std::uint8_t> bytes) {
  auto s = com::make<HostStream>();
  s->bytes_.assign(bytes.begin(), bytes.end());
  return s;
}

abi::tresult HostStream::read(void* buffer, std::int32_t n, std::int32_t* done) {
  std::lock_guard lock(mutex_);
  const std::uint64_t wanted = static_cast<std::uint64_t>(std::max(n, 0));
  const std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  const std::uint64_t count = std::min(wanted, left);
  if (count > 0 && buffer != nullptr) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  if (done != nullptr) *done = static_cast<std::int32_t>(count);
  return abi::kResultOk;
}

abi::tresult HostStream::write(void* buffer, std::int32_t n, std::int32_t* done) {
  std::lock_guard lock(mutex_);
  const std::uint64_t m = buffer != nullptr ? static_cast<std::uint64_t>(std::max(n, 0)) : 0;
  if (position_ > kMaxBytes || m > kMaxBytes - position_) {
    // A write this far out cannot be held; nothing is written.
    if (done != nullptr) *done = 0;
    return abi::kOutOfMemory;
  }
  if (position_ + m > bytes_.size()) bytes_.resize(position_ + m, 0);
  if (m > 0) std::memcpy(bytes_.data() + position_, buffer, m);
  position_ += m;
  if (done != nullptr) *done = static_cast<std::int32_t>(m);
  return abi::kResultOk;
}

abi::tresult HostStream::seek(std::int64_t offset, std::int32_t mode, std::int64_t* result) {
  std::lock_guard lock(mutex_);
  std::int64_t base = 0;
  if (mode == abi::kIBSeekCur) base = static_cast<std::int64_t>(position_);
  if (mode == abi::kIBSeekEnd) base = static_cast<std::int64_t>(bytes_.size());
  // Saturating: a wild offset must not wrap into a huge position.
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target))
    target = offset > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  position_ = static_cast<std::uint64_t>(std::max<std::int64_t>(target, 0));
  if (result != nullptr) *result = static_cast<std::int64_t>(position_);
  return abi::kResultOk;
}

abi::tresult HostStream::tell(std::int64_t* pos) {
  std::lock_guard lock(mutex_);
  if (pos != nullptr) *pos = static_cast<std::int64_t>(position_);
  return abi::kResultOk;
}

std::vector<std::uint8_t> HostStream::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace halvo_host::vst3::state
