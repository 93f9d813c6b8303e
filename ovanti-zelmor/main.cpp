// The one executable of the hub and its command-line clients.
#include <elf.h>
#include <link.h>
#include <malloc.h>

#include <cstdint>

#include "ovanti-base/module.hpp"

#include "ovanti-zelmor/audio/capture/capturer.hpp"
#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/cmd/main.hpp"
#include "ovanti-zelmor/shell/quit/quit.hpp"

namespace {

int main_program(dl_phdr_info* info, std::size_t, void* base) {
  *static_cast<std::uintptr_t*>(base) = info->dlpi_addr;
  return 1;  // the program comes first
}

// The loader has applied the program's relocations before `main`: a
// position-independent build holds over a megabyte of them, which a hub
// would otherwise keep resident for its whole life.
void release_relocations() {
  std::uintptr_t base = 0;
  dl_iterate_phdr(main_program, &base);
  ovanti_base::module::release_relocations(base, _DYNAMIC);
}

// Pictures are large and come and go many times a second (a clip's decoded
// ones, a camera's, the engine's uploads). glibc raises its threshold for
// mapping an allocation of its own at the first such free, and from then on
// keeps every picture freed in the heap of the thread that freed it; a fixed
// threshold maps each allocation of 128 KiB or more on its own and gives it
// back at its free.
void return_large_frees() {
  (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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
  return_large_frees();
  zelmor::quit::set_release_capture(&release_capture);
  return zelmor::cmd::main(argc, argv);
}
