#include "halvo-host/vst3/module.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include "halvo-host/loadable.hpp"
#include "halvo-host/opened.hpp"
#include "ovanti-base/utf8.hpp"

namespace halvo_host::vst3::module {

using halvo_host::host::HostError;

namespace {

opened::OpenedOnce<LoadedModule>& registry() {
  static opened::OpenedOnce<LoadedModule> r;
  return r;
}

template <typename F>
F symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

halvo_host::host::Result<ModuleRef> open(const std::string& label, const std::filesystem::path& library) {
  return registry().take(
      opened::key_of(library), [&]() -> halvo_host::host::Result<std::unique_ptr<LoadedModule>> {
        if (auto whole = loadable::check(library); !whole)
          return std::unexpected(HostError::load(std::move(whole.error())));
        dlerror();
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
          const char* why = dlerror();
          return std::unexpected(
              HostError::load(fmt::format("{}: could not load executable: {}", label,
                                          why != nullptr ? why : "the file could not be opened")));
        }
        auto entry = symbol<abi::ModuleEntryProc>(handle, "ModuleEntry");
        auto exit = symbol<abi::ModuleExitProc>(handle, "ModuleExit");
        auto factory = symbol<abi::GetPluginFactoryProc>(handle, "GetPluginFactory");
        if (entry != nullptr && !entry(handle)) {
          // A module that refuses its entry set nothing up: it is closed without its exit.
          dlclose(handle);
          return std::unexpected(HostError::load(fmt::format("{}: ModuleEntry failed", label)));
        }
        // The exit pairs with the entry: a module without an entry gets neither.
        return std::make_unique<LoadedModule>(handle, factory, entry != nullptr ? exit : nullptr);
      });
}

}  // namespace

LoadedModule::~LoadedModule() {
  if (exit_ != nullptr) exit_();
  dlclose(handle_);
}

std::filesystem::path library_of(const std::filesystem::path& bundle) {
  std::error_code ec;
  if (!std::filesystem::is_directory(bundle, ec)) return bundle;
  auto stem = bundle.filename().empty() ? bundle.parent_path().stem() : bundle.stem();
  return bundle / "Contents" / "x86_64-linux" / (stem.string() + ".so");
}

halvo_host::host::Result<Vst3Factory> load(const std::filesystem::path& bundle) {
  const std::string label = bundle.string();
  if (!ovanti_base::utf8::valid(label))
    return std::unexpected(
        HostError::load(fmt::format("{}: non-UTF-8 path", ovanti_base::utf8::lossy(label))));
  const auto library = library_of(bundle);
  std::error_code ec;
  if (library != bundle && !std::filesystem::is_regular_file(library, ec))
    return std::unexpected(HostError::load(fmt::format("{}: could not form bundle URL", label)));
  auto module = open(label, library);
  if (!module) return std::unexpected(std::move(module.error()));
  if ((*module)->factory_proc() == nullptr)
    return std::unexpected(HostError::load(fmt::format("{}: no GetPluginFactory", label)));
  abi::IPluginFactory* factory = (*module)->factory_proc()();
  if (factory == nullptr) return std::unexpected(HostError::load("VST3 returned a null plugin factory"));
  return Vst3Factory{std::move(*module), com::Ref<abi::IPluginFactory>::adopt(factory)};
}

}  // namespace halvo_host::vst3::module
