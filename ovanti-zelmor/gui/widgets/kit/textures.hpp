// Textures whose pictures change under the same GL name (a thumbnail
// uploaded again), for a renderer that redraws only what changed on screen:
// a change of the texture is a change of everything drawn with it. Main
// thread only, as GL is.
#pragma once

#include <cstdint>

namespace zelmor::gui::kit::textures {

void changed(unsigned texture);
// How many times `texture` changed.
std::uint64_t generation(unsigned texture);

}  // namespace zelmor::gui::kit::textures
