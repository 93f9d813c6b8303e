// The plug-in classes a `.clap` file offers.
#pragma once

#include <filesystem>
#include <vector>

#include "halvo-host/host.hpp"

namespace halvo_host::clap::probe {

halvo_host::host::Result<std::vector<halvo_host::host::PluginDescriptor>> probe(
    const std::filesystem::path& path);

}  // namespace halvo_host::clap::probe
