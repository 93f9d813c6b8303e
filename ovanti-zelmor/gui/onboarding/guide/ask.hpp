// One step of the permission guide: a permission the program may need.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelmor::gui::guide {

enum class Ask : std::uint8_t { system_audio_recording, camera, microphone, screen_recording, local_network };

// The step's name as its files write it: "system_audio_recording", ….
std::string_view name(Ask ask);

}  // namespace zelmor::gui::guide
