// The answer to `plugin_scan`: the plug-ins built into the hub, then the
// bundles `ZELMOR_PLUGIN_PATH` names, then the host library's catalogue of
// this machine's plug-in folders, sorted by name.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "halvo-host/catalog.hpp"
#include "halvo-host/host.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::plugins {

// A plug-in compiled into the program, listed under `path`; `make` gives a
// new, inactive instance of it.
struct InProcess {
  using Make = std::function<halvo_host::host::Result<std::unique_ptr<halvo_host::host::PluginInstance>>()>;
  std::string path;
  halvo_host::host::PluginDescriptor descriptor;
  Make make;
};

// A catalogue entry as the hub lists it.
zelmor_api::plugins::PluginInfo info_of(const halvo_host::host::PluginRef& entry);

// The whole scan. `fresh` first drops the failures from the cache, so that
// broken bundles are probed again. With `ZELMOR_PLUGIN_PATH_ONLY=1` only the
// built-in plug-ins and `ZELMOR_PLUGIN_PATH`'s bundles are listed. Every
// bundle probed is probed by `prober`.
zelmor_api::plugins::PluginList scan(
    bool fresh, std::span<const InProcess> built_in = {},
    const halvo_host::catalog::Prober& prober = halvo_host::catalog::Prober(halvo_host::catalog::probe_here));

}  // namespace zelmor::plugins
