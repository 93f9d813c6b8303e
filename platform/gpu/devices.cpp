#include <atomic>

#include "platform/gpu/gpu.hpp"

namespace ovanti_platform::gpu {

namespace {
std::atomic<std::uint64_t> devices_count{0};
}

std::uint64_t devices_made() { return devices_count.load(std::memory_order_relaxed); }
void counted() { devices_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace ovanti_platform::gpu
