// The one executable of the hub and its command-line clients.
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "ovanti-zelmor/audio/capture/capturer.hpp"
#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/cmd/main.hpp"
#include "ovanti-zelmor/shell/quit/quit.hpp"

namespace {

int main_program(dl_phdr_info* info, std::size_t, void* base) {
  *static_cast<std::uintptr_t*>(base) = info->dlpi_addr;
  return 1;  // the program comes first
}

// The loader has applied the program's relocations before `main`, and nothing
// reads them again (calls bound late go through the PLT's own table, which
// stays): a position-independent build holds over a megabyte of them, which
// a hub would otherwise keep resident for its whole life.
void release_relocations() {
  std::uintptr_t table = 0;
  std::uintptr_t size = 0;
  for (const ElfW(Dyn)* entry = _DYNAMIC; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag == DT_RELA) table = entry->d_un.d_ptr;
    if (entry->d_tag == DT_RELASZ) size = entry->d_un.d_val;
  }
  if (table == 0 || size == 0) return;
  std::uintptr_t base = 0;
  dl_iterate_phdr(main_program, &base);
  // The loader may have moved the entry to the load address already.
  if (table < base) table += base;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (table + page - 1) & ~(page - 1);
  const std::uintptr_t end = (table + size) & ~(page - 1);
  // Only whole pages of the table; a page read again later is read afresh.
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

// What a running hub's stop actions release: its device captures and the
// app taps, so that none outlives a hub that quits (a window's Quit, a
// signal). Set here, for the program alone: a process that starts and stops
// hubs in turn (the tests) keeps capturing after each.
void release_capture() {
  zelmor::capture::captures().release_capture();
  zelmor::sources::release_app_taps();
}

}  // namespace

int main(int argc, char** argv) {
  release_relocations();
  zelmor::quit::set_release_capture(&release_capture);
  return zelmor::cmd::main(argc, argv);
}
