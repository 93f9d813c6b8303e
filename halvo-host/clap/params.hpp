// A CLAP plug-in's parameters through "clap.params".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo-host/clap/plugin.hpp"
#include "halvo-host/host.hpp"

namespace halvo_host::clap::params {

std::vector<halvo_host::host::ParamInfo> list(const ClapPlugin& plugin);
std::optional<double> value(const ClapPlugin& plugin, std::uint32_t id);
std::optional<std::string> value_to_text(const ClapPlugin& plugin, std::uint32_t id, double value);
std::optional<double> text_to_value(const ClapPlugin& plugin, std::uint32_t id, std::string_view text);

// Flushes an inactive plug-in with at most one change; what it reports goes
// into `pending`. False, doing nothing, without "clap.params" or while active.
bool flush_inactive(ClapPlugin& plugin, std::optional<halvo_host::host::ParamChange> change,
                    notice::Pending& pending);

}  // namespace halvo_host::clap::params
