#include "ovanti-base/module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace ovanti_base::module {

std::expected<void*, std::string> load(std::string_view what, std::string_view file_name,
                                       std::string_view built) {
  std::vector<std::filesystem::path> places;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) places.push_back(self.parent_path() / file_name);
  places.emplace_back(built);
  std::string tried;
  for (const auto& place : places) {
    if (!std::filesystem::exists(place, ec)) continue;
    if (void* handle = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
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
    void* handle = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      opened_ = std::unexpected(what_ + " (" + file_ + ") is not installed: " + (why ? why : "not found"));
      return;
    }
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
    ready_.store(true, std::memory_order_release);
  });
  return opened_;
}

void* SystemLibrary::function(std::size_t at) {
  if (!ready_.load(std::memory_order_acquire)) {
    if (const auto& opened = open(); !opened) {
      std::fprintf(stderr, "Error: %s\n", opened.error().c_str());
      std::abort();
    }
  }
  return functions_[at];
}

}  // namespace ovanti_base::module
