// Fuzz driver: any bytes read as an archive give entries or an error, and
// every entry reads to its end or fails, never handing out more bytes than
// its directory declares.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ovanti-zip/zip.hpp"

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("zip-read", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  auto file = std::make_shared<ovanti_base::Fd>(fd);
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  auto reader = ovanti_zip::Reader::over(file);
  if (!reader) return;
  for (const auto& e : reader->entries()) {
    auto all = reader->read_all(e, 1 << 20);
    if (all && all->size() != e.size) std::abort();
  }
}
