/*
 * Replaces the global operator new and delete with versions that count per thread and pass the
 * work to the C allocator. The counters are thread-local, so they need no atomics, and a block
 * made on one thread and deleted on another raises `allocations` on the first and `frees` on the
 * second. Their difference on one thread is therefore not its number of live blocks.
 */
#include "ovanti-rt/alloc_count.hpp"

#include <cstdlib>
#include <new>

namespace {

// constinit: no thread-local initialiser runs, so operator new may touch it
// before anything else of the thread has run.
constinit thread_local std::uint64_t t_allocations = 0;
constinit thread_local std::uint64_t t_frees = 0;

void release(void* p) noexcept {
  if (p != nullptr) ++t_frees;
  // Takes blocks from both malloc and posix_memalign, so one function serves the plain and the
  // aligned deletes.
  std::free(p);
}

void* allocate(std::size_t size) {
  // Counted before the attempt, so a request that fails counts too.
  ++t_allocations;
  // malloc(0) may return null, which the callers would take for exhausted memory; one byte avoids
  // that.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
  void* p = allocate(size);
  // Each handler call must free memory, install another handler, throw or end the program, or this
  // loops forever. The retry calls malloc directly, so one request counts once however many tries
  // it takes.
  while (p == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    p = std::malloc(size == 0 ? 1 : size);
  }
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  ++t_allocations;
  const auto a = static_cast<std::size_t>(align);
  void* p = nullptr;
  // posix_memalign refuses alignments below the size of a pointer: with 8-byte pointers, a request
  // for 4 is raised to 8.
  if (posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size == 0 ? 1 : size) != 0) return nullptr;
  return p;
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t align) {
  void* p = allocate_aligned(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace ovanti_rt {
std::uint64_t allocations() {
  return t_allocations;
}
std::uint64_t frees() {
  return t_frees;
}
}  // namespace ovanti_rt

void* operator new(std::size_t size) {
  return allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_aligned_or_throw(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_aligned_or_throw(size, a);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, a);
}

void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
// The size is not needed, as free finds the block from its pointer alone.
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
// The nothrow deletes run when a constructor throws after the matching nothrow new, so that block
// is counted as freed too.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
