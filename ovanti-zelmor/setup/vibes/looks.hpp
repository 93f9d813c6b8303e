// A vibe's looks as the video mixes' chains, and those chains written back
// into the vibe's `[[look]]` tables in place.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/shaders/mixes.hpp"

namespace zelmor::vibes {

// One look as a chain holds it: no live amount.
zelmor_api::shaders::ShaderSlot slot(const VibeLook& look);
// The chain's look as a `[[look]]` table reads it.
VibeLook look_of(std::string_view mix, const zelmor_api::shaders::ShaderSlot& slot);

// The looks grouped by mix: one entry a mix (its name and its chain), in
// the order the mixes are first met, each chain in document order.
std::vector<zelmor_api::shaders::VideoMix> looks(const std::vector<VibeLook>& looks);
// The chains back as `[[look]]` rows, mix by mix.
std::vector<VibeLook> rows(const std::vector<zelmor_api::shaders::VideoMix>& looks);

// The mix's chain replaced (kept in its place), added at the end, or its
// entry dropped when the chain is empty.
void set_looks(std::vector<zelmor_api::shaders::VideoMix>& looks, std::string_view mix,
               std::vector<zelmor_api::shaders::ShaderSlot> slots);

// The text with its `[[look]]` tables rewritten from the chains: each table
// keeps the keys the hub does not write and its comments when its mix and
// name still match; everything outside the looks stays as it was.
std::expected<std::string, std::string> write_looks(std::string_view text,
                                                    const std::vector<zelmor_api::shaders::VideoMix>& looks);

}  // namespace zelmor::vibes
