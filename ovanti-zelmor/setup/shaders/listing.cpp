/*
 * Lists a folder's shader files through one cache that the whole process shares behind a mutex. A
 * call reads the folder's modification time, answers from the cache when the kept time equals it,
 * and otherwise walks the folder. The full paths are built on top of the names.
 */
#include "ovanti-zelmor/setup/shaders/listing.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "ovanti-zelmor/setup/shaders/edit.hpp"

namespace zelmor::shaders::edit {

namespace {

namespace fs = std::filesystem;

struct Listed {
  fs::file_time_type changed;
  std::vector<std::string> names;
};

struct Cache {
  std::mutex mutex;
  std::map<std::string, Listed> folders;
};

Cache& listed() {
  static Cache cache;
  return cache;
}

std::vector<std::string> list(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || !is_shader_file(name)) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    out.push_back(name);
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace

std::vector<std::string> shader_names(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  // Read before the listing: a change made while list walks the folder gives it a later time than
  // the kept one, so the next call lists again.
  const fs::file_time_type changed = fs::last_write_time(folder, ec);
  if (ec) return {};
  Cache& cache = listed();
  std::lock_guard lock(cache.mutex);
  const std::string key = folder.string();
  if (auto it = cache.folders.find(key); it != cache.folders.end() && it->second.changed == changed)
    return it->second.names;
  std::vector<std::string> names = list(folder);
  if (fs::file_time_type::clock::now() - changed >= std::chrono::seconds(1)) {
    cache.folders[key] = Listed{changed, names};
  } else {
    // Drops the entry of an earlier time, which this change has made stale.
    cache.folders.erase(key);
  }
  return names;
}

std::vector<std::string> shader_files(const fs::path& folder) {
  std::vector<std::string> out = shader_names(folder);
  for (std::string& name : out) name = (folder / name).string();
  return out;
}

}  // namespace zelmor::shaders::edit
