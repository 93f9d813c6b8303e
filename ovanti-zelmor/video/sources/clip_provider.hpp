// The hub's clip provider: clip files decoded through the clip pictures'
// module, played on the hub's beat clock for clips.
#pragma once

#include <optional>
#include <string>

#include "ovanti-zelmor/video/sources/providers.hpp"

namespace zelmor::video {

Provider clip_provider();

// Why the clip provider would not show this file's pictures (its open
// error, in the decoder's words), or none when it would.
std::optional<std::string> clip_refusal(const std::string& path);

}  // namespace zelmor::video
