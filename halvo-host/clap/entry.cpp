#include "halvo-host/clap/entry.hpp"

#include <dlfcn.h>

#include "halvo-host/loadable.hpp"
#include "halvo-host/opened.hpp"

namespace halvo_host::clap::entry {

namespace {

opened::OpenedOnce<LoadedEntry>& registry() {
  static opened::OpenedOnce<LoadedEntry> r;
  return r;
}

// The entry initialised with `init_path`; the file closed when it cannot be.
std::expected<std::unique_ptr<LoadedEntry>, std::string> initialised(const std::filesystem::path& init_path,
                                                                     const clap_plugin_entry_t* entry,
                                                                     void* handle) {
  if (entry == nullptr) {
    if (handle != nullptr) dlclose(handle);
    return std::unexpected(std::string("Plugin entry pointer is null"));
  }
  if (entry->init == nullptr || !entry->init(init_path.c_str())) {
    if (handle != nullptr) dlclose(handle);
    return std::unexpected(std::string("Plugin entry initialization failed"));
  }
  return std::make_unique<LoadedEntry>(entry, handle);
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
  return registry().take(
      opened::key_of(path), [&]() -> std::expected<std::unique_ptr<LoadedEntry>, std::string> {
        if (auto whole = loadable::check(path); !whole) return std::unexpected(std::move(whole.error()));
        dlerror();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
          const char* why = dlerror();
          return std::unexpected(std::string(why != nullptr ? why : "the file could not be opened"));
        }
        return initialised(path, static_cast<const clap_plugin_entry_t*>(dlsym(handle, "clap_entry")),
                           handle);
      });
}

std::expected<EntryRef, std::string> in_process(const clap_plugin_entry_t* entry) {
  const std::string key = "built-in:" + std::to_string(reinterpret_cast<std::uintptr_t>(entry));
  return registry().take(key, [&] { return initialised(own_executable(), entry, nullptr); });
}

}  // namespace halvo_host::clap::entry
