// A per-thread count of heap allocations made through operator new, and of
// frees through operator delete, so that tests (and the console's status)
// can show that a real-time path allocates and frees nothing.
//
// The count comes from replacing the global operator new and delete; the
// replacement lives in the same object as `allocations`, so it is linked into
// exactly the programs that read the count. It forwards to malloc and free,
// which AddressSanitizer still watches.
#pragma once

#include <cstdint>

namespace ovanti_rt {

// The calling thread's count; 0 on a fresh thread.
std::uint64_t allocations();
// The calling thread's count of blocks given back (null pointers not counted).
std::uint64_t frees();

}  // namespace ovanti_rt
