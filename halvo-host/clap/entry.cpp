#include "halvo-host/clap/entry.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace halvo_host::clap::entry {

namespace {

// Opened entries by file with the number of holders. Taking and letting go
// count under the one mutex, which is also held across `init` and `deinit`:
// a file is never initialised again before its last holder's `deinit` ran.
struct Open {
  std::unique_ptr<LoadedEntry> entry;
  std::size_t holders = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Open> open;
};

Registry& registry() {
  static Registry r;
  return r;
}

void let_go(const std::string& key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.open.find(key);
  if (it == r.open.end() || --it->second.holders != 0) return;
  r.open.erase(it);  // deinit and close under the lock
}

EntryRef hold(std::map<std::string, Open>::iterator it) {
  ++it->second.holders;
  std::string key = it->first;
  return EntryRef(it->second.entry.get(), [key = std::move(key)](const LoadedEntry*) { let_go(key); });
}

std::expected<EntryRef, std::string> open_locked(Registry& r, const std::string& key,
                                                 const std::filesystem::path& init_path,
                                                 const clap_plugin_entry_t* entry, void* handle) {
  if (entry == nullptr) {
    if (handle != nullptr) dlclose(handle);
    return std::unexpected(std::string("Plugin entry pointer is null"));
  }
  if (entry->init == nullptr || !entry->init(init_path.c_str())) {
    if (handle != nullptr) dlclose(handle);
    return std::unexpected(std::string("Plugin entry initialization failed"));
  }
  auto [it, made] = r.open.try_emplace(key);
  it->second.entry = std::make_unique<LoadedEntry>(entry, handle);
  return hold(it);
}

}  // namespace

LoadedEntry::~LoadedEntry() {
  if (entry_ != nullptr && entry_->deinit != nullptr) entry_->deinit();
  if (handle_ != nullptr) dlclose(handle_);
}

const clap_plugin_factory_t* LoadedEntry::plugin_factory() const {
  if (entry_ == nullptr || entry_->get_factory == nullptr) return nullptr;
  return static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

std::expected<EntryRef, std::string> load(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  const std::string key = (ec ? path : canonical).string();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.open.find(key); it != r.open.end()) return hold(it);
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(std::string(why != nullptr ? why : "the file could not be opened"));
  }
  auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry"));
  return open_locked(r, key, path, entry, handle);
}

std::expected<EntryRef, std::string> in_process(const clap_plugin_entry_t* entry) {
  const std::string key = "built-in:" + std::to_string(reinterpret_cast<std::uintptr_t>(entry));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.open.find(key); it != r.open.end()) return hold(it);
  return open_locked(r, key, own_executable(), entry, nullptr);
}

}  // namespace halvo_host::clap::entry
