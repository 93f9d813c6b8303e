// A per-thread count of the copies made of whole records that a hot path
// should hand over or edit in place rather than copy: the mix plans, the
// router's sync settings. A record holds a `CopyCount` as its last member;
// copying the record copies it, which counts, while moving counts nothing.
// Benchmarks read the count around one step of a path, as they read
// `allocations`, to show which thread copied what.
#pragma once

#include <cstdint>

namespace ovanti_rt {

namespace detail {
inline thread_local std::uint64_t whole_copies = 0;
}

// The calling thread's count; 0 on a fresh thread.
inline std::uint64_t whole_copies() {
  return detail::whole_copies;
}

// Empty, equal to every other, and counted when copied.
struct CopyCount {
  CopyCount() = default;
  CopyCount(const CopyCount&) noexcept { ++detail::whole_copies; }
  CopyCount& operator=(const CopyCount&) noexcept {
    ++detail::whole_copies;
    return *this;
  }
  CopyCount(CopyCount&&) noexcept = default;
  CopyCount& operator=(CopyCount&&) noexcept = default;
  bool operator==(const CopyCount&) const { return true; }
};

}  // namespace ovanti_rt
