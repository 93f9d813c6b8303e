#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "ovanti-base/module.hpp"

namespace {

using ovanti_base::module::SystemLibrary;

}  // namespace

// A library of the system's the test calls the way a layer does: by the
// functions' own names, the library opened at the first call.
#define TEST_ZLIB_FUNCTIONS(F) F(zlibVersion) F(crc32)

namespace module_test {
namespace zlib_library {
OVANTI_SYSTEM_FUNCTIONS(TEST_ZLIB_FUNCTIONS)
OVANTI_SYSTEM_LIBRARY(TEST_ZLIB_FUNCTIONS, "zlib", "libz.so.1")
}  // namespace zlib_library
using namespace zlib_library;

TEST(SystemLibrary, ItsFunctionsAreCalledByTheirOwnNamesAndOpenItAtTheFirstCall) {
  const auto* text = reinterpret_cast<const Bytef*>("abc");
  EXPECT_EQ(crc32(0UL, text, 3U), 0x352441C2UL);
  EXPECT_TRUE(library().open().has_value());
  EXPECT_STREQ(zlibVersion(), ZLIB_VERSION);
  // Handed on as a callback, it is the library's own function.
  uLong (*sum)(uLong, const Bytef*, uInt) = crc32;
  EXPECT_EQ(sum, reinterpret_cast<decltype(sum)>(library().function(1)));
  EXPECT_EQ(sum(0UL, text, 3U), 0x352441C2UL);
}

}  // namespace module_test

TEST(SystemLibrary, SaysWhatIsMissing) {
  struct Case {
    const char* file;
    std::vector<const char*> names;
    std::string words;
  };
  const Case cases[] = {
      {"libz.so.1", {"crc32", "no_such_function"}, "zlib (libz.so.1) lacks no_such_function"},
      {"libzelmor-none.so.7", {"crc32"}, "zlib (libzelmor-none.so.7) is not installed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SystemLibrary lib("zlib", c.file, c.names);
    const auto& opened = lib.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().substr(0, c.words.size()), c.words);
    // Asked again, it answers as it did.
    EXPECT_EQ(lib.open().error(), opened.error());
  }
}

TEST(SystemLibraryDeathTest, ACallIntoALibraryThatCannotOpenEndsTheProcessSayingWhy) {
  SystemLibrary lib("zlib", "libzelmor-none.so.7", {"crc32"});
  EXPECT_DEATH(lib.function(0), "Error: zlib \\(libzelmor-none.so.7\\) is not installed");
}

namespace {

struct Table {
  std::uintptr_t at = 0, size = 0;
};

int find_crypto(dl_phdr_info* info, std::size_t, void* out) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libcrypto.so.3")) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type != PT_DYNAMIC) continue;
    auto* table = static_cast<Table*>(out);
    for (auto* e = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
         e->d_tag != DT_NULL; ++e) {
      if (e->d_tag == DT_RELA)
        table->at = e->d_un.d_ptr < info->dlpi_addr ? e->d_un.d_ptr + info->dlpi_addr : e->d_un.d_ptr;
      if (e->d_tag == DT_RELASZ) table->size = e->d_un.d_val;
    }
  }
  return 1;
}

// Whether the page at `address` is in this process's memory.
bool resident(std::uintptr_t address) {
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  std::uint64_t entry = 0;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const bool read = fd >= 0 && ::pread(fd, &entry, sizeof entry, off_t(address / page * sizeof entry)) ==
                                   ssize_t(sizeof entry);
  if (fd >= 0) ::close(fd);
  return read && (entry >> 63) != 0;
}

}  // namespace

// The loader reads a library's relocations once, as it opens it with every
// call bound: what it read is let go, and the library works on.
TEST(SystemLibrary, ALibraryOpenedKeepsNoPageOfItsRelocationsAndWorks) {
  if (::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD)) GTEST_SKIP() << "libcrypto is loaded already";
  SystemLibrary lib("OpenSSL", "libcrypto.so.3", {"OpenSSL_version_num"});
  if (!lib.open()) GTEST_SKIP() << lib.open().error();
  Table table;
  dl_iterate_phdr(find_crypto, &table);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (table.at + page - 1) / page * page,
                       end = (table.at + table.size) / page * page;
  ASSERT_GT(end, first) << "its relocations fill no whole page";
  std::size_t kept = 0;
  for (std::uintptr_t p = first; p < end; p += page) kept += resident(p) ? 1 : 0;
  EXPECT_EQ(kept, 0u) << "of " << (end - first) / page << " pages";
  EXPECT_NE(reinterpret_cast<unsigned long (*)()>(lib.function(0))(), 0u);
}

namespace {

struct Segments {
  const dl_phdr_info* zlib = nullptr;
  dl_phdr_info copy{};
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> read_only, written;
};

int find_zlib(dl_phdr_info* info, std::size_t, void* out) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libz.so.1")) return 0;
  auto* found = static_cast<Segments*>(out);
  found->copy = *info;
  found->zlib = &found->copy;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const auto& s = info->dlpi_phdr[i];
    if (s.p_type != PT_LOAD) continue;
    const std::uintptr_t first = (info->dlpi_addr + s.p_vaddr + page - 1) / page * page,
                         end = (info->dlpi_addr + s.p_vaddr + s.p_filesz) / page * page;
    if (end > first) ((s.p_flags & PF_W) ? found->written : found->read_only).emplace_back(first, end);
  }
  return 1;
}

std::size_t resident_pages(const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& ranges) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::size_t kept = 0;
  for (auto [first, end] : ranges)
    for (std::uintptr_t p = first; p < end; p += page) kept += resident(p) ? 1 : 0;
  return kept;
}

}  // namespace

// Every page of a library's code and constants read, then released: none
// stays in the process, what it wrote stays, and it works on.
TEST(Module, ALibraryKeepsNoPageItNeverWritesOnceReleasedAndWorks) {
  void* zlib = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(zlib, nullptr) << ::dlerror();
  auto* sum_of = reinterpret_cast<uLong (*)(uLong, const Bytef*, uInt)>(::dlsym(zlib, "crc32"));
  ASSERT_NE(sum_of, nullptr);
  Segments found;
  dl_iterate_phdr(find_zlib, &found);
  ASSERT_NE(found.zlib, nullptr);
  ASSERT_FALSE(found.read_only.empty());
  // The program header table the object's entry points at is in its first
  // page: copied, so that releasing reads none of it again.
  std::vector<ElfW(Phdr)> headers(found.zlib->dlpi_phdr, found.zlib->dlpi_phdr + found.zlib->dlpi_phnum);
  found.copy.dlpi_phdr = headers.data();
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::size_t pages = 0;
  volatile unsigned char sum = 0;
  for (auto [first, end] : found.read_only)
    for (std::uintptr_t p = first; p < end; p += page, ++pages) sum = sum + *reinterpret_cast<const unsigned char*>(p);
  EXPECT_EQ(resident_pages(found.read_only), pages);
  const std::size_t written = resident_pages(found.written);
  ovanti_base::module::release_read_only(found.copy);
  EXPECT_EQ(resident_pages(found.read_only), 0u) << "of " << pages;
  EXPECT_EQ(resident_pages(found.written), written);
  const auto* text = reinterpret_cast<const Bytef*>("abc");
  EXPECT_EQ(sum_of(0UL, text, 3U), 0x352441C2UL);
}
