// A loaded `.clap` file's entry. Each file is opened and its entry
// initialised once while anything holds it, and deinitialised before the
// file is closed.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "halvo-host/clap/abi.hpp"

namespace halvo_host::clap::entry {

class LoadedEntry {
 public:
  LoadedEntry(const clap_plugin_entry_t* entry, void* handle) : entry_(entry), handle_(handle) {}
  LoadedEntry(const LoadedEntry&) = delete;
  LoadedEntry& operator=(const LoadedEntry&) = delete;
  // Deinitialises the entry and closes the file.
  ~LoadedEntry();

  // The file's plug-in factory, or null.
  const clap_plugin_factory_t* plugin_factory() const;

 private:
  const clap_plugin_entry_t* entry_;
  void* handle_;  // null for an entry built into the program
};

using EntryRef = std::shared_ptr<const LoadedEntry>;

// The file's entry, opened and initialised with its path unless something
// holds it already. The error is the bare reason ("Plugin entry pointer is
// null", the loader's own text, …).
std::expected<EntryRef, std::string> load(const std::filesystem::path& path);

// An entry built into the program, initialised with the program's path on
// first use and deinitialised when the last holder lets go.
std::expected<EntryRef, std::string> in_process(const clap_plugin_entry_t* entry);

// The program's own executable, or an empty path.
std::filesystem::path own_executable();

}  // namespace halvo_host::clap::entry
