// Listing the audio-effect classes of a VST3 bundle for the catalogue,
// without making an instance.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo-host/host.hpp"

namespace halvo_host::vst3::probe {

// The bytes up to the first zero within `max`, as UTF-8 with invalid
// sequences replaced.
std::string char8_to_string(const char* bytes, std::size_t max);

// A class id as 32 lowercase hex digits, its bytes in memory order.
std::string class_id_text(const char* cid);
// The 16 bytes of a 32-digit class id (either case), or none.
std::optional<std::array<char, 16>> parse_class_id(std::string_view text);

halvo_host::host::Result<std::vector<halvo_host::host::PluginDescriptor>> probe(
    const std::filesystem::path& bundle);

}  // namespace halvo_host::vst3::probe
