// The memory stream through which component and controller state travel.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "halvo-host/vst3/com.hpp"

namespace halvo_host::vst3::state {

class HostStream final : public com::Object<abi::IBStream, abi::kIBStreamIid> {
 public:
  HostStream() = default;
  // A stream at position 0 over a copy of `bytes`.
  static com::Ref<HostStream> from_bytes(std::span<const std::uint8_t> bytes);

  abi::tresult read(void* buffer, std::int32_t n, std::int32_t* done) override;
  abi::tresult write(void* buffer, std::int32_t n, std::int32_t* done) override;
  abi::tresult seek(std::int64_t offset, std::int32_t mode, std::int64_t* result) override;
  abi::tresult tell(std::int64_t* pos) override;

  std::vector<std::uint8_t> bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace halvo_host::vst3::state
