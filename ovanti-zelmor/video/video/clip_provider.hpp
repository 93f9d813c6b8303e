// The hub's clip provider: clip files decoded through the clip pictures'
// module, played on the hub's beat clock for clips.
#pragma once

#include "ovanti-zelmor/video/video/providers.hpp"

namespace zelmor::video {

Provider clip_provider();

}  // namespace zelmor::video
