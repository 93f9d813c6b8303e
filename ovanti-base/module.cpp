#include "ovanti-base/module.hpp"

#include <dlfcn.h>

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
