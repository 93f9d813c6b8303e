// The audio system of this process: the machine's sound server when the
// process may open real devices and one answers, else an empty simulated
// system (which lists nothing and opens nothing until devices are plugged
// into it), so that a hub without real devices runs with the same code.
#pragma once

#include <memory>

#include "platform/audio/audio.hpp"

namespace zelmor::audio_dev {

std::shared_ptr<ovanti_platform::audio::System> process_system();

}  // namespace zelmor::audio_dev
