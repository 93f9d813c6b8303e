// A CLAP plug-in's saved state through "clap.state".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "halvo-host/clap/plugin.hpp"
#include "halvo-host/host.hpp"

namespace halvo_host::clap::state {

halvo_host::host::Result<std::vector<std::uint8_t>> save(const ClapPlugin& plugin);
halvo_host::host::Status load(const ClapPlugin& plugin, std::span<const std::uint8_t> bytes);

}  // namespace halvo_host::clap::state
