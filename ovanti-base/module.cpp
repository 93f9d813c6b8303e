/*
 * Opens shared objects with their calls bound at once, then gives back memory pages that loading
 * touched. Both ways in go through open_now, which notes the load addresses present before dlopen
 * and trims just the objects that appear after it. load tries file locations in turn and trims
 * read-only segments too; SystemLibrary opens one library on first use, trims relocation tables
 * alone and keeps function pointers in the order of its names. No handle is closed here.
 */
#include "ovanti-base/module.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace ovanti_base::module {

namespace {

// Returning 0 keeps dl_iterate_phdr walking; any other value would end the walk early.
int note_loaded(dl_phdr_info* info, std::size_t, void* seen) {
  static_cast<std::vector<std::uintptr_t>*>(seen)->push_back(info->dlpi_addr);
  return 0;
}

struct Loaded {
  std::vector<std::uintptr_t> before;
  bool read_only = false;
};

int release_new(dl_phdr_info* info, std::size_t, void* loaded) {
  const auto& seen = *static_cast<const Loaded*>(loaded);
  // An object is known by its load address. If dlopen finds the library already loaded, nothing is
  // new and nothing is released.
  if (std::find(seen.before.begin(), seen.before.end(), info->dlpi_addr) != seen.before.end()) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
      release_relocations(info->dlpi_addr,
                          reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr),
                          true);
  if (seen.read_only) release_read_only(*info);
  return 0;
}

// Opens a shared object with every call bound now, and releases the
// relocation tables of each object the opening loaded, and with `read_only`
// the pages of theirs that are never written too.
void* open_now(const char* path, bool read_only) {
  Loaded loaded{.read_only = read_only};
  dl_iterate_phdr(note_loaded, &loaded.before);
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle) dl_iterate_phdr(release_new, &loaded);
  return handle;
}

}  // namespace

void release_relocations(std::uintptr_t base, const ElfW(Dyn) * dynamic, bool bound) {
  if (!dynamic) return;
  // RELA, the calls' (JMPREL) and RELR tables: where each is, and its size.
  std::uintptr_t at[3] = {}, size[3] = {};
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    const ElfW(Sxword) tag = entry->d_tag;
    const std::uintptr_t value = entry->d_un.d_val;
    if (tag == DT_RELA) at[0] = value;
    if (tag == DT_RELASZ) size[0] = value;
    if (tag == DT_JMPREL) at[1] = value;
    if (tag == DT_PLTRELSZ) size[1] = value;
    if (tag == DT_RELR) at[2] = value;
    if (tag == DT_RELRSZ) size[2] = value;
    if (tag == DT_BIND_NOW || (tag == DT_FLAGS && (value & DF_BIND_NOW)) ||
        (tag == DT_FLAGS_1 && (value & DF_1_NOW)))
      bound = true;
  }
  // Calls bound lazily still need the JMPREL table, so a zero size makes the loop below skip it.
  if (!bound) size[1] = 0;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < 3; ++i) {
    if (at[i] == 0 || size[i] == 0) continue;
    // The loader may have moved the entry to the load address already.
    const std::uintptr_t table = at[i] < base ? at[i] + base : at[i];
    // The start rounds up and the end rounds down, so neighbouring data sharing a page is
    // untouched. With 4096-byte pages, a table at 0x1f00 of 0x2200 bytes ends at 0x4100 and
    // releases 0x2000 to 0x4000.
    const std::uintptr_t first = (table + page - 1) & ~(page - 1);
    const std::uintptr_t end = (table + size[i]) & ~(page - 1);
    // Only whole pages of the table.
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  }
}

void release_read_only(const dl_phdr_info& object) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t base = object.dlpi_addr;
  // MADV_DONTNEED drops a private page's changes and the next read gets the file's bytes, so a
  // page the loader or program wrote to must stay out of the ranges released.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> written, kept;
  for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object.dlpi_phdr[i];
    if (segment.p_type == PT_DYNAMIC) {
      // Code the loader wrote into is the process's own copy.
      for (auto* entry = reinterpret_cast<const ElfW(Dyn)*>(base + segment.p_vaddr); entry->d_tag != DT_NULL;
           ++entry)
        if (entry->d_tag == DT_TEXTREL || (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_TEXTREL)))
          return;
    }
    // Every page a written segment touches, rounded out.
    if ((segment.p_type == PT_LOAD && (segment.p_flags & PF_W)) || segment.p_type == PT_GNU_RELRO)
      written.emplace_back((base + segment.p_vaddr) & ~(page - 1),
                           (base + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1));
    // The whole pages of a segment never written, rounded in.
    else if (segment.p_type == PT_LOAD)
      kept.emplace_back((base + segment.p_vaddr + page - 1) & ~(page - 1),
                        (base + segment.p_vaddr + segment.p_filesz) & ~(page - 1));
  }
  // Trims written pages off either end of each range. With 0x1000 to 0x5000 kept and 0x4000 to
  // 0x6000 written, end moves to 0x4000; a range wholly covered by a written one becomes empty.
  for (auto [first, end] : kept) {
    for (const auto& [from, to] : written) {
      if (from <= first && to > first) first = std::min(to, end);
      if (from < end && to >= end) end = std::max(from, first);
    }
    // A written range in the middle keeps the segment whole.
    const bool split = std::any_of(written.begin(), written.end(),
                                   [&](const auto& w) { return w.first > first && w.second < end; });
    if (end > first && !split) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  }
}

std::expected<void*, std::string> load(std::string_view what, std::string_view file_name,
                                       std::string_view built) {
  std::vector<std::filesystem::path> places;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, this candidate is left out and the built path is still tried.
  if (!ec) places.push_back(self.parent_path() / file_name);
  places.emplace_back(built);
  std::string tried;
  for (const auto& place : places) {
    if (!std::filesystem::exists(place, ec)) continue;
    if (void* handle = open_now(place.c_str(), true)) return handle;
    // A file that fails to load does not end the search; a later failure replaces these words. If
    // tried is still empty after the loop, no candidate existed.
    tried = ::dlerror();
  }
  if (tried.empty()) return std::unexpected(std::string(what) + " " + std::string(built) + " is missing");
  return std::unexpected(std::string(what) + " does not load: " + tried);
}

void* symbol(void* handle, const char* name) {
  return ::dlsym(handle, name);
}

}  // namespace ovanti_base::module

namespace ovanti_base::module {

SystemLibrary::SystemLibrary(std::string what, std::string file, std::vector<const char*> names)
    : what_(std::move(what)), file_(std::move(file)), names_(std::move(names)) {}

const std::expected<void, std::string>& SystemLibrary::open() {
  std::call_once(once_, [this] {
    ::dlerror();
    void* handle = open_now(file_.c_str(), false);
    if (!handle) {
      // dlerror may return null, which must not be appended to a string, hence the fallback words.
      const char* why = ::dlerror();
      opened_ = std::unexpected(what_ + " (" + file_ + ") is not installed: " + (why ? why : "not found"));
      return;
    }
    // Pointers gather in a local vector, so functions_ stays empty and ready_ false unless every
    // name resolves.
    std::vector<void*> found;
    found.reserve(names_.size());
    for (const char* name : names_) {
      void* fn = ::dlsym(handle, name);
      if (!fn) {
        // The handle stays: what was opened is kept loaded, as every module is.
        opened_ = std::unexpected(what_ + " (" + file_ + ") lacks " + name);
        return;
      }
      found.push_back(fn);
    }
    functions_ = std::move(found);
    // Stored after functions_ is filled: the release pairs with the acquire load in function(), so
    // a thread that sees true also sees the whole table.
    ready_.store(true, std::memory_order_release);
  });
  return opened_;
}

void* SystemLibrary::function(std::size_t at) {
  // Once ready, calls skip call_once. After a failed open the flag stays false, and open() returns
  // the stored error without trying again.
  if (!ready_.load(std::memory_order_acquire)) {
    if (const auto& opened = open(); !opened) {
      std::fprintf(stderr, "Error: %s\n", opened.error().c_str());
      std::abort();
    }
  }
  // The index is the name's position in names_, and the table does not change once ready_ is set,
  // so no lock is taken.
  return functions_[at];
}

}  // namespace ovanti_base::module
