// One created CLAP plug-in, shared between its instance and, while it is
// activated, its processor. It keeps what the plug-in points into alive: its
// host object and the loaded file.
#pragma once

#include <atomic>
#include <memory>

#include "halvo-host/clap/abi.hpp"
#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/host.hpp"

namespace halvo_host::clap {

class ClapPlugin {
 public:
  ClapPlugin(entry::EntryRef entry, std::unique_ptr<host::HalvoHost> host, const clap_plugin_t* plugin)
      : entry_(std::move(entry)), host_(std::move(host)), plugin_(plugin) {}
  ClapPlugin(const ClapPlugin&) = delete;
  ClapPlugin& operator=(const ClapPlugin&) = delete;
  // Stops and deactivates a plug-in that is still running, then destroys it.
  ~ClapPlugin();

  const clap_plugin_t* raw() const { return plugin_; }
  host::HalvoHost& host() { return *host_; }

  template <typename T>
  const T* extension(const char* id) const {
    if (plugin_->get_extension == nullptr) return nullptr;
    return static_cast<const T*>(plugin_->get_extension(plugin_, id));
  }

  std::atomic<bool> active{false};
  std::atomic<bool> processing{false};

 private:
  entry::EntryRef entry_;
  std::unique_ptr<host::HalvoHost> host_;
  const clap_plugin_t* plugin_;
};

}  // namespace halvo_host::clap
