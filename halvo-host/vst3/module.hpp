// A loaded VST3 module on Linux: the `.so` inside a `.vst3` bundle
// (`Contents/x86_64-linux/<stem>.so`), or a plain `.so`. Each library is
// opened once while anything holds it: its `ModuleEntry` runs right after
// it is opened, before its factory is asked for, and its `ModuleExit` right
// before it is closed.
#pragma once

#include <filesystem>
#include <memory>

#include "halvo-host/host.hpp"
#include "halvo-host/vst3/abi.hpp"
#include "halvo-host/vst3/com.hpp"

namespace halvo_host::vst3::module {

class LoadedModule {
 public:
  LoadedModule(void* handle, abi::GetPluginFactoryProc factory, abi::ModuleExitProc exit)
      : handle_(handle), factory_(factory), exit_(exit) {}
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  // Calls the module's exit and closes the library.
  ~LoadedModule();

  abi::GetPluginFactoryProc factory_proc() const { return factory_; }

 private:
  void* handle_;
  abi::GetPluginFactoryProc factory_;
  abi::ModuleExitProc exit_;
};

using ModuleRef = std::shared_ptr<const LoadedModule>;

// A module and its class factory. The factory is released before the module
// (members go in the reverse of their order).
struct Vst3Factory {
  ModuleRef module;
  com::Ref<abi::IPluginFactory> factory;
};

// The library a bundle path names: the bundle's Linux library for a folder,
// the path itself otherwise.
std::filesystem::path library_of(const std::filesystem::path& bundle);

// The bundle's factory; every failure is a `Load` error naming the path.
halvo_host::host::Result<Vst3Factory> load(const std::filesystem::path& bundle);

}  // namespace halvo_host::vst3::module
